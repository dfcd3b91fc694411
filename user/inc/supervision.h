// The supervisory pass of the millisecond loop: start sequence, bus reference, relay, current
// reference amplitude, input level and gains, input window, fault reaction and status LED.
#ifndef VARNIX_SUPERVISION_H
#define VARNIX_SUPERVISION_H

#include "hc32f334_device.h"
#include "variable.h"

// One pass: the ten steps below in this order.
void Supervisory_Pass(void);

// Start sequence and bus reference
void RunState_Step(void);       // 1: run-state sequencer
void Vbus_Target_Update(void);  // 2: target of the bus reference from the input level
void Vbus_Ref_Track(void);      // 3: reference follows the target while the start is complete
void Vbus_Ref_Ramp(void);       // 4: soft-start ramp of the reference
void Rely_Drive(void);          // 5: input relay

// Input supervision and gain scheduling
void Ic_Ref_Amplitude(void);  // 6: current-reference amplitude from the voltage-loop output
void Vin_Level_Gain(void);    // 7: input level and the input-dependent settings
void Vin_Window_Check(void);  // 8: input-voltage window, alarm and fault bits

// Fault reaction and status LED
void Fault_Reaction(void);  // 9: stop on a fault, restart after it
void Led_Status(void);      // 10: status LED

// Outputs of the supervision
void Rely_On(void);
void Rely_Off(void);
void Led_On(void);
void Led_Off(void);
void Emb_Soft_Brake(CM_EMB_TypeDef *emb);
void Emb_Soft_Release(CM_EMB_TypeDef *emb);

// Values one step of the pass reads for a later step of the same pass.
extern u8 Pass_OK_Flag;    // OK_Flag as step 3 read it (used by the recovery of step 9)
extern u8 Pass_ui_state;   // status byte as step 9 read it (used by step 10)
extern u8 Pass_Vbus_over;  // Vbus_over_cmp_flag as step 9 read it (used by step 10)

#endif
