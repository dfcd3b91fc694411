// Fast-leg reconfiguration on a change of line polarity: the channel swap that puts the main-switch
// waveform on the right switch, the comparator event that forces each leg low in this polarity, and
// the phase-A over-current threshold. Each configuration is applied once, in the first sample of
// its polarity.
#include "control_steps.h"
#include "dac.h"
#include "hc32f334_device.h"
#include "variable.h"

#define GCONR1_L_ABOVE_N (0x1500C4U)   // swap on, event filter, compare-out enables, peak buffer flag
#define GCONR1_N_ABOVE_L (0x1500C0U)   // the same without the swap
#define CURR_A_LIMIT_L_ABOVE_N (3599U)
#define CURR_A_LIMIT_N_ABOVE_L (497U)
#define POLARITY_CNT_MAX (16U)

// Samples since the polarity became N above L (cnt1) and L above N (cnt2), saturating at 16.
VARNIX_STATE static u8 cap_pattern_change_cnt1 = 0;
VARNIX_STATE static u8 cap_pattern_change_cnt2 = 0;

static void Event_Hold_Bit_Set(CM_HRPWM_TypeDef* unit, u32 field, u32 hold_bit)
{
    unit->PCNAR2 &= (u32)~field;
    unit->PCNAR2 |= hold_bit;
    unit->PCNBR2 &= (u32)~field;
    unit->PCNBR2 |= hold_bit;
}

static void Event_Low(CM_HRPWM_TypeDef* unit, u32 field)
{
    unit->PCNAR2 &= (u32)~field;
    unit->PCNBR2 &= (u32)~field;
}

// L above N: events 10 (phase A) and 8 (phase B) ignored, 5 and 9 force the outputs low.
static void Config_L_Above_N(void)
{
    CM_HRPWM1->GCONR1 = GCONR1_L_ABOVE_N;
    CM_HRPWM2->GCONR1 = GCONR1_L_ABOVE_N;
    Event_Hold_Bit_Set(CM_HRPWM1, (u32)HRPWM_PCNAR2_EXEV10UCA_1, (u32)HRPWM_PCNAR2_EXEV10UCA_1);
    Event_Low(CM_HRPWM1, (u32)HRPWM_PCNAR2_EXEV5UCA);
    Event_Hold_Bit_Set(CM_HRPWM2, (u32)HRPWM_PCNAR2_EXEV8UCA_1, (u32)HRPWM_PCNAR2_EXEV8UCA_1);
    Event_Low(CM_HRPWM2, (u32)HRPWM_PCNAR2_EXEV9UCA);
    CURR_H_A_DAC1O1(CURR_A_LIMIT_L_ABOVE_N);
}

// N above L: events 5 (phase A) and 9 (phase B) ignored, 10 and 8 force the outputs low.
static void Config_N_Above_L(void)
{
    CM_HRPWM1->GCONR1 = GCONR1_N_ABOVE_L;
    CM_HRPWM2->GCONR1 = GCONR1_N_ABOVE_L;
    Event_Hold_Bit_Set(CM_HRPWM1, (u32)HRPWM_PCNAR2_EXEV5UCA, (u32)HRPWM_PCNAR2_EXEV5UCA_1);
    Event_Low(CM_HRPWM1, (u32)HRPWM_PCNAR2_EXEV10UCA);
    Event_Hold_Bit_Set(CM_HRPWM2, (u32)HRPWM_PCNAR2_EXEV9UCA, (u32)HRPWM_PCNAR2_EXEV9UCA_1);
    Event_Low(CM_HRPWM2, (u32)HRPWM_PCNAR2_EXEV8UCA);
    CURR_H_A_DAC1O1(CURR_A_LIMIT_N_ABOVE_L);
}

// Counts the samples of the running polarity; returns 1 in its first sample.
static u8 Polarity_Count(u8* running, u8* other)
{
    *other = 0U;
    if (*running < POLARITY_CNT_MAX) {
        *running = (u8)(*running + 1U);
    }
    return (*running == 1U) ? 1U : 0U;
}

void Pwm_Polarity_Config(void)
{
    if (AC_cross_zero_flag != 0U) {
        if (Polarity_Count(&cap_pattern_change_cnt2, &cap_pattern_change_cnt1) != 0U) {
            Config_L_Above_N();
        }
    } else {
        if (Polarity_Count(&cap_pattern_change_cnt1, &cap_pattern_change_cnt2) != 0U) {
            Config_N_Above_L();
        }
    }
}
