// Fault reaction: stop the converter in every pass with an input-voltage fault or a latched bus
// over-voltage comparator event; restart the start sequence in the first pass without one.
#include "pwm_timing.h"
#include "supervision.h"

#define OFF_STATE_STOP (0x0001U)  // OffStateU16 bit 0: stop request to the control step
#define RESTART_DELAY (500U)
#define VOT_FLT_RESTART (3077)

static void Fault_Stop(void)
{
    StartONFlag = 0U;
    OffStateU16 = (u16)(OffStateU16 | OFF_STATE_STOP);
    Fault_Flag = 1U;
    Vbus_delay_cnt = 0U;
    Rely_Off();
    Emb_Soft_Brake(CM_EMB2);
    Emb_Soft_Brake(CM_EMB0);
    Emb_Soft_Brake(CM_EMB3);
    DUTY_VALUE_B = PWM_DEAD_TIME;  // no on-time
    DUTY_VALUE = PWM_DEAD_TIME;
    RelyON_Flag = 0U;
    RelyON_Active_flag = 0U;
}

static void Fault_Restart_Sequence(void)
{
    Start_Delay = RESTART_DELAY;
    RunStateU16 = STATE_START_DELAY;
    Temp_KVerr = 0;
    VotFltI32 = VOT_FLT_RESTART;
    Temp_KIerr_A = 0;
    Temp_KIerr_B = 0;
}

static void Fault_Recover(void)
{
    StartONFlag = 1U;
    if (Fault_Flag != 1U) {
        return;
    }
    if (Pass_OK_Flag == 0U) {
        Fault_Restart_Sequence();
    } else if (StartFlag == 0U) {
        // The start completed (state 195 ran out) while the fault held the converter stopped: the
        // loops are off and nothing else would ever set StartFlag again. Start anew, exactly like
        // a normal recovery, with OK_Flag cleared so that no tracking and no phase-mode switching
        // runs before the new start reaches 204.
        Fault_Restart_Sequence();
        OK_Flag = 0U;
    }
    OffStateU16 = (u16)(OffStateU16 & ~OFF_STATE_STOP);
    Fault_Flag = 0U;
}

void Fault_Reaction(void)
{
    Pass_ui_state = apwr_ui_addr_state;
    Pass_Vbus_over = Vbus_over_cmp_flag;
    if (((Pass_ui_state & UI_FAULT_BITS) != 0U) || (Pass_Vbus_over != 0U)) {
        Fault_Stop();
    } else {
        Fault_Recover();
    }
}
