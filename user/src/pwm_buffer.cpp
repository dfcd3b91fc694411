// Hand-over of the compares to the PWM buffers. A fast-leg set is written only when the hardware
// has taken over the previous one (unit-1 and unit-2 flags both set), and armed only after every
// value is in place, so no half-written set is ever transferred. The slow leg is updated once per
// slow-leg period.
#include "control_steps.h"
#include "hc32f334_device.h"
#include "pwm_timing.h"
#include "variable.h"

#define GBSFLR_FAST_READY (HRPWM_COMMON_GBSFLR_U1BTRENF | HRPWM_COMMON_GBSFLR_U2BTRENF)
#define GBSFLR_CLEAR_U1_U2 (0x3CU)  // 0 written to the unit-1 and unit-2 flags only
#define GBSFLR_CLEAR_U5 (0x2FU)     // 0 written to the unit-5 flag only
#define GBCONR_ARM_FAST                                                                         \
    (HRPWM_COMMON_GBCONR_BTRU1EN | HRPWM_COMMON_GBCONR_BTRU2EN | HRPWM_COMMON_GBCONR_OSTBTRU1 | \
     HRPWM_COMMON_GBCONR_OSTENU1)

static void Fast_Leg_Compares(void)
{
    CM_HRPWM1->HRGCMCR = DUTY_VALUE;
    CM_HRPWM1->HRGCMHR = DUTY_VALUE + PWM_DEAD_TIME;
    CM_HRPWM1->HRGCMGR = DUTY_VALUE_X;
    CM_HRPWM2->HRGCMCR = DUTY_VALUE_B;
    CM_HRPWM2->HRGCMHR = DUTY_VALUE_B + PWM_DEAD_TIME;
    CM_HRPWM2->HRGCMGR = DUTY_VALUE_X2;
    CM_HRPWM1->SCMDR = Ts_Vin_zero;
    CM_HRPWM1->PHSCMP1B = Phase_Vin_zero;
    CM_HRPWM1->SCMCR = DUTY_VALUE_SCMCR;
    CM_HRPWM2->SCMCR = DUTY_VALUE_B_SCMCR;
    CM_HRPWM1->EEFOFFSETBR = PWM_EEF_OFFSET;
    CM_HRPWM2->EEFOFFSETBR = PWM_EEF_OFFSET;
}

static void Fast_Leg_Update(void)
{
    if ((CM_HRPWM_COMMON->GBSFLR & GBSFLR_FAST_READY) != GBSFLR_FAST_READY) [[unlikely]] {
        return;  // previous set still pending: this sample's values are dropped
    }
    CM_HRPWM_COMMON->GBSFLR = GBSFLR_CLEAR_U1_U2;
    Fast_Leg_Compares();
    CM_HRPWM_COMMON->GBCONR |= (u32)GBCONR_ARM_FAST;
}

static void Slow_Leg_Update(void)
{
    if ((CM_HRPWM_COMMON->GBSFLR & HRPWM_COMMON_GBSFLR_U5BTRENF) == 0U) {
        return;
    }
    CM_HRPWM_COMMON->GBSFLR = GBSFLR_CLEAR_U5;
    CM_HRPWM_COMMON->GBCONR &= (u32)~HRPWM_COMMON_GBCONR_BTRU5EN;
    CM_HRPWM5->HRGCMCR = DUTY_VALUE_AC;
    CM_HRPWM5->HRGCMGR = DUTY_VALUE_EG;
    CM_HRPWM_COMMON->GBCONR |= (u32)HRPWM_COMMON_GBCONR_BTRU5EN;
}

void Pwm_Buffer_Write(void)
{
    Fast_Leg_Update();
    Slow_Leg_Update();
}
