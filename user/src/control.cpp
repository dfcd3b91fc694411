// The control step, once per sample from the sampling interrupt: input measurement always, the
// voltage loop, the current loops and the gated compares while started, then the compare windows,
// the polarity reconfiguration and the buffered write always.
#include "control.h"
#include "control_steps.h"

void Two_phase_pfc_CTRL(void)
{
    Stretch_Boundary();
    Line_Input_Measure();
    Stretch_Boundary();
    if (StartFlag != 0U) {
        Vbus_Voltage_Loop();
        Stretch_Boundary();
        Phase_Current_Loops();
        Pwm_Started_Compares();
    } else {
        Pwm_Stopped_Compares();
    }
    Stretch_Boundary();
    Pwm_Window_Compares();
    Pwm_Polarity_Config();
    Pwm_Buffer_Write();
}
