// Run-state sequencer: start delay, start, pre-run with the relay request,
// settling and run (the STATE_ values); and the drive of the input relay.
#include "ll_pwc.h"
#include "supervision.h"

#define VPRE_OFFSET (114U)  // start value of the reference above the slow bus average
#define VPRE_MIN (1140U)
#define VPRE_MAX (VBUS_REF_COUNTS)
#define VOT_FLT_START (3077)  // voltage-loop low pass at the start
#define PRE_RUN_PASSES (50U)
#define SETTLING_PASSES (1000U)
#define RELAY_ON_PASSES (19U)        // passes with the relay on before settling, minus one
#define RELAY_HALF_CYCLE_MIN (150U)  // samples above the input threshold in this half cycle

// Counts a state's delay down by one pass; true while it has not run out. A delay that has run
// out stays at 0, so the rest of the state runs in that pass and in every later one.
static bool Delay_Running(u16 *delay)
{
    if (*delay == 0U) {
        return false;
    }
    *delay = (u16)(*delay - 1U);
    return *delay != 0U;
}

// 192: wait out Start_Delay, then enter the start with the supply monitor's detect flag cleared.
static void RunState_StartDelay(void)
{
    if (Start_Delay != 0U) {
        Start_Delay = (u16)(Start_Delay - 1U);
        return;
    }
    RunStateU16 = STATE_START;
    PWC_REG_Unlock(PWC_UNLOCK_CODE2);
    PWC_LVD_ClearStatus(PWC_LVD1_FLAG_DETECT);
    PWC_REG_Lock(PWC_UNLOCK_CODE2);
}

// 193: release phase A and the slow leg, enable the loops and take the reference start value.
static void RunState_Start(void)
{
    Emb_Soft_Release(CM_EMB0);
    Emb_Soft_Release(CM_EMB3);
    StartFlag = 1U;

    u16 vpre = (u16)(VbtFlt + VPRE_OFFSET);
    if (vpre > VPRE_MAX) {
        vpre = VPRE_MAX;
    }
    if (vpre < VPRE_MIN) {
        vpre = VPRE_MIN;
    }
    VpreU16 = vpre;

    RunStateU16 = STATE_PRE_RUN;
    Temp_KVerr = 0;
    VotFltI32 = VOT_FLT_START;
    PreDlyU16 = PRE_RUN_PASSES;
    StartONFlag = 1U;
}

// 194: after PreDlyU16 passes request the relay; 20 passes after it is on, go to settling.
static void RunState_PreRun(void)
{
    if (StartONFlag == 0U) {
        return;
    }
    if (Delay_Running(&PreDlyU16)) {
        return;
    }
    vos = VBUS_REF;
    SingleFlag = 1U;
    SdLoopDly = SETTLING_PASSES;
    RelyON_Flag = 1U;
    if (RelyON_Active_flag == 0U) {
        return;
    }
    Rely_Delay = (u8)(Rely_Delay + 1U);
    if (Rely_Delay <= RELAY_ON_PASSES) {
        return;
    }
    Rely_Delay = 0U;
    RunStateU16 = STATE_SETTLING;
    Emb_Soft_Release(CM_EMB0);
    Emb_Soft_Release(CM_EMB3);
}

// 195: wait out SdLoopDly, then the start is complete.
static void RunState_Settling(void)
{
    if (Delay_Running(&SdLoopDly)) {
        return;
    }
    cur_vos = VBUS_REF;
    OK_Flag = 1U;
    RunStateU16 = STATE_RUN;
}

void RunState_Step(void)
{
    switch (RunStateU16) {
    case STATE_START_DELAY:
        RunState_StartDelay();
        break;
    case STATE_START:
        RunState_Start();
        break;
    case STATE_PRE_RUN:
        RunState_PreRun();
        break;
    case STATE_SETTLING:
        RunState_Settling();
        break;
    default:  // STATE_RUN and anything else: nothing to do
        break;
    }
}

// The relay closes only once the running line half cycle has shown enough samples above the input
// threshold; without a request it is driven open in every pass.
void Rely_Drive(void)
{
    const u8 request = RelyON_Flag;
    if (request == 1U) {
        if (VinDeadFlag_cnt > RELAY_HALF_CYCLE_MIN) {
            Rely_On();
            RelyON_Active_flag = 1U;
        }
    } else if (request == 0U) {
        Rely_Off();
    }
}
