// Fast-leg reconfiguration on a change of line polarity: the channel swap that puts the main-switch
// waveform on the right switch, the comparator event that forces each leg low in this polarity, and
// the phase-A over-current threshold. Each configuration is applied once, in the first sample of
// its polarity.
#include "control_steps.h"
#include "dac.h"
#include "hc32f334_device.h"
#include "variable.h"
#include "varnix_core.h"

// Event filter, compare-out enables and the buffer flag at the counter peak; swap only for L above N.
#define GCONR1_N_ABOVE_L                                                                             \
    ((u32)(HRPWM_GCONR1_EEFM | HRPWM_GCONR1_EEFREF | HRPWM_GCONR1_CMSCAUEN | HRPWM_GCONR1_CMSCBUEN | \
           HRPWM_GCONR1_BFSEL_CNT_PEAK))
#define GCONR1_L_ABOVE_N (GCONR1_N_ABOVE_L | (u32)HRPWM_GCONR1_SWAPEN)
static_assert(GCONR1_L_ABOVE_N == 0x1500C4U && GCONR1_N_ABOVE_L == 0x1500C0U, "polarity configurations");
#define CURR_A_LIMIT_L_ABOVE_N (3599U)
#define CURR_A_LIMIT_N_ABOVE_L (497U)
#define POLARITY_CNT_MAX (16U)

// Samples since the polarity became N above L (cnt1) and L above N (cnt2), saturating at 16.
VARNIX_STATE static u8 cap_pattern_change_cnt1 = 0;
VARNIX_STATE static u8 cap_pattern_change_cnt2 = 0;

// One fast-leg configuration: channel swap, which comparator event of each leg is ignored (hold)
// and which forces the outputs low, and the phase-A over-current threshold.
typedef struct {
    u32 gconr1;
    u32 a_hold_clear;  // phase A (HRPWM1): bits cleared, then the hold bit set
    u32 a_hold_bit;
    u32 a_low_field;   // phase A: action cleared to "low"
    u32 b_hold_clear;  // phase B (HRPWM2)
    u32 b_hold_bit;
    u32 b_low_field;
    u16 threshold;
} PolarityConfig;

// L above N: events 10 (phase A) and 8 (phase B) ignored, 5 and 9 force the outputs low. The hold
// code is restored by clearing and setting its upper bit (the lower one is 0 from configuration).
static const PolarityConfig CONFIG_L_ABOVE_N = {
    GCONR1_L_ABOVE_N,           (u32)HRPWM_PCNAR2_EXEV10UCA_1, (u32)HRPWM_PCNAR2_EXEV10UCA_1,
    (u32)HRPWM_PCNAR2_EXEV5UCA, (u32)HRPWM_PCNAR2_EXEV8UCA_1,  (u32)HRPWM_PCNAR2_EXEV8UCA_1,
    (u32)HRPWM_PCNAR2_EXEV9UCA, CURR_A_LIMIT_L_ABOVE_N,
};

// N above L: events 5 (phase A) and 9 (phase B) ignored, 10 and 8 force the outputs low.
static const PolarityConfig CONFIG_N_ABOVE_L = {
    GCONR1_N_ABOVE_L,
    (u32)HRPWM_PCNAR2_EXEV5UCA,
    (u32)HRPWM_PCNAR2_EXEV5UCA_1,
    (u32)HRPWM_PCNAR2_EXEV10UCA,
    (u32)HRPWM_PCNAR2_EXEV9UCA,
    (u32)HRPWM_PCNAR2_EXEV9UCA_1,
    (u32)HRPWM_PCNAR2_EXEV8UCA,
    CURR_A_LIMIT_N_ABOVE_L,
};

// Event actions of one leg, channel A then channel B: the ignored event first, then the forcing one.
// Each register is read once: between its writes it holds what was written last (software alone
// writes it), so the values written, and their order, are those of a read-modify-write per step.
static void Leg_Event_Actions(CM_HRPWM_TypeDef *unit, u32 hold_clear, u32 hold_bit, u32 low_field)
{
    u32 a = unit->PCNAR2 & (u32)~hold_clear;
    unit->PCNAR2 = a;
    a |= hold_bit;
    unit->PCNAR2 = a;
    u32 b = unit->PCNBR2 & (u32)~hold_clear;
    unit->PCNBR2 = b;
    b |= hold_bit;
    unit->PCNBR2 = b;
    unit->PCNAR2 = a & (u32)~low_field;
    unit->PCNBR2 = b & (u32)~low_field;
}

// Compiled into the interrupt at both places, each with its configuration's values as constants: no
// call, no register saves, no reads of the record.
[[gnu::always_inline]] static inline void Apply_Polarity_Config(const PolarityConfig *config)
{
    CM_HRPWM1->GCONR1 = config->gconr1;
    CM_HRPWM2->GCONR1 = config->gconr1;
    Leg_Event_Actions(CM_HRPWM1, config->a_hold_clear, config->a_hold_bit, config->a_low_field);
    Leg_Event_Actions(CM_HRPWM2, config->b_hold_clear, config->b_hold_bit, config->b_low_field);
    CURR_H_A_DAC1O1(config->threshold);
}

// Counts the samples of the running polarity; returns 1 in its first sample.
static u8 Polarity_Count(u8 *running, u8 *other)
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
            Apply_Polarity_Config(&CONFIG_L_ABOVE_N);
        }
    } else {
        if (Polarity_Count(&cap_pattern_change_cnt1, &cap_pattern_change_cnt2) != 0U) {
            Apply_Polarity_Config(&CONFIG_N_ABOVE_L);
        }
    }
}
