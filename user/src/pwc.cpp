// Low-voltage detector 1: level 4, both edges, output to the brake unit, no interrupt or reset.
#include "pwc.h"

#include "ll_pwc.h"
#include "ll_system.h"
#include "variable.h"

#define LVD_SETTLE_US (100U)

static void Pwc_ClearDetectFlags(void)
{
    PWC_LVD_ClearStatus(PWC_LVD1_FLAG_DETECT);
    PWC_LVD_ClearStatus(PWC_LVD2_FLAG_DETECT);
}

void Pwc_Init(void)
{
    stc_pwc_lvd_init_t stcPwcLvdInit;

    // ORed onto the current value so that register groups already unlocked stay unlocked; it
    // precedes the detector's register writes.
    CM_PWC->FPRC = (u16)(CM_PWC->FPRC | PWC_UNLOCK_CODE2);
    Pwc_ClearDetectFlags();
    (void)PWC_LVD_StructInit(&stcPwcLvdInit);
    stcPwcLvdInit.u32State = PWC_LVD_ON;
    stcPwcLvdInit.u32CompareOutputState = PWC_LVD_CMP_ON;
    stcPwcLvdInit.u32ExceptionType = PWC_LVD_EXP_TYPE_NONE;
    stcPwcLvdInit.u32ThresholdVoltage = PWC_LVD_THRESHOLD_LVL4;
    stcPwcLvdInit.u32TriggerEdge = PWC_LVD_TRIG_BOTH;
    (void)PWC_LVD_Init(PWC_LVD_CH1, &stcPwcLvdInit);
    DDL_DelayUS(LVD_SETTLE_US);
    // Cleared again only after the delay, so that an edge latched while the detector was being
    // switched on does not remain as a detection.
    Pwc_ClearDetectFlags();
}
