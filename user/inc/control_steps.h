// The stretches of one control step and the steps of the sampling interrupt, in the order they run.
// Only the sampling interrupt and the control step call them.
#ifndef VARNIX_CONTROL_STEPS_H
#define VARNIX_CONTROL_STEPS_H

// Boundary between stretches of the sampling interrupt: the compiler holds no value of the control
// state in a register across it, so the next stretch reads what it needs from memory again. The
// interrupt's stretches are compiled into one function; without the boundary the compiler keeps
// earlier results live across later stretches and spills them to the stack, a store and a load for
// what one load does. It emits no instruction and changes no value.
static inline void Stretch_Boundary(void)
{
    __asm volatile("" ::: "memory");
}

// Bus-voltage notch filter: VbusU16 -> Notch_Vbus_sample.
void Bandtrap_Vbus_Filter(void);

// Line polarity, grid synchronisation, input figures, conduction estimate, bus over-voltage bands
// and half-cycle timing. Runs every sample.
void Line_Input_Measure(void);

// Bus voltage loop: VotCtrlI32 and VotCtrl_sigle. Runs while started.
void Vbus_Voltage_Loop(void);

// Phase current loops: table on-time compares DUTY_VALUE_LIMIT_A/B. Runs while started.
void Phase_Current_Loops(void);

// Burst, gate enables, stop request, main-switch compares, phase mode and limits. Runs while started.
void Pwm_Started_Compares(void);

// Main-switch and synchronous compares while stopped: no on-time.
void Pwm_Stopped_Compares(void);

// Zero-crossing windows, synchronous-switch compares, sampling instants and history. Every sample.
void Pwm_Window_Compares(void);

// Fast-leg output reconfiguration on a change of line polarity. Every sample.
void Pwm_Polarity_Config(void);

// Hands this sample's compares to the PWM buffers when the previous set has been taken over.
void Pwm_Buffer_Write(void);

#endif
