// The stretches of one control step and the steps of the sampling interrupt, in the order they run.
// Only the sampling interrupt and the control step call them.
#ifndef VARNIX_CONTROL_STEPS_H
#define VARNIX_CONTROL_STEPS_H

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
