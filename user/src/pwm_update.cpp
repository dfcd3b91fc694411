// Last stretch of the control step, compare part. While started: burst at light load, the gate
// enables of the brake groups, the stop request, the main-switch compares with the feed-forward
// on-time, the single/two-phase switch and the compare limits. Every sample: the zero-crossing
// windows, the synchronous-switch compares, the sampling instants and the history for the next
// sample's conduction estimate.
#include "control_steps.h"
#include "hc32f334_device.h"
#include "pwm_timing.h"
#include "variable.h"

#define BURST_ENTER (6U)         // VotCtrl_sigle below this enters burst
#define BURST_LEAVE (15U)        // above this leaves it
#define SR_OPEN_SAMPLES (4000U)  // gates-on samples before the synchronous switches may run
#define SR_OPEN_CNT_MAX (4001U)
#define ZC_SHORT_PERIOD_SAMPLES (19U)  // half-cycle samples with the short period
#define SLOW_LEG_HOLD_SAMPLES (25U)    // half-cycle samples with the slow leg off
#define SR_WINDOW_END (380U)           // synchronous rectification up to this half-cycle sample
#define ZC_FIXED_SAMPLE_SAMPLES (14U)  // half-cycle samples with the fixed sampling instant
#define SAMPLE_MID_ON_FROM (46153U)    // longer on-times are sampled in their middle
#define SAMPLE_OFF_TIME_OFFSET (50001U)
#define STOP_REQUEST (0x0001U)
#define CURR_REVERSE_BAND (100U)  // a mean beyond zero by more than this on the wrong side

static void Brake_Set(CM_EMB_TypeDef *group)
{
    group->SOE |= EMB_SOE_SOE;
}

static void Brake_Release(CM_EMB_TypeDef *group)
{
    group->SOE &= (u32)~EMB_SOE_SOE;
}

// Burst is entered and left only inside the zero-crossing window, with hysteresis 6 ... 15.
static void Burst_Decision(void)
{
    if ((VotCtrl_sigle < BURST_ENTER) && (VinDeadFlag != 0U)) [[unlikely]] {
        Burst_flag = 1U;
    }
    if ((VotCtrl_sigle > BURST_LEAVE) && (VinDeadFlag != 0U)) {
        Burst_flag = 0U;
    }
}

static u8 Gates_Off_Requested(void)
{
    return ((Burst_flag != 0U) || (Vb_OV_high_flag != 0U) || (Vbus_over_cmp_flag != 0U) ||
            ((OffStateU16 & STOP_REQUEST) != 0U) || (Ibus_over_port_flag != 0U))
               ? 1U
               : 0U;
}

static void Gates_Off(void)
{
    Burst_SR_open_cnt = 0U;
    Burst_SR_open_cnt_B = 0U;
    Brake_Set(CM_EMB2);
    Brake_Set(CM_EMB0);
    Brake_Set(CM_EMB3);
    Temp_KIerr_A = 0;
    Temp_KIerr_B = 0;
    if ((OffStateU16 & STOP_REQUEST) != 0U) {
        OK_Flag = 0U;
        StartFlag = 0U;
        cur_vos = 0U;
        RelyON_Flag = 0U;
        RelyON_Active_flag = 0U;
    }
}

// One more gates-on sample, saturating at 4001.
static u16 Sr_Open_Count_Up(u16 count)
{
    const u32 next = (u32)count + 1U;
    return (u16)((next > SR_OPEN_CNT_MAX) ? SR_OPEN_CNT_MAX : next);
}

// Gates on; in single-phase operation phase B stays braked and its open count stays at 0, so that
// it starts again in diode mode when it is released.
static void Gates_On(void)
{
    Brake_Release(CM_EMB3);
    if (SingleFlag != 0U) {
        Brake_Release(CM_EMB0);
        Brake_Set(CM_EMB2);
        Burst_SR_open_cnt_B = 0U;
    } else {
        Brake_Release(CM_EMB2);
        Brake_Release(CM_EMB0);
        Burst_SR_open_cnt_B = Sr_Open_Count_Up(Burst_SR_open_cnt_B);
    }
    Burst_SR_open_cnt = Sr_Open_Count_Up(Burst_SR_open_cnt);
}

static void Gate_Enables(void)
{
    if (Gates_Off_Requested() != 0U) {
        Gates_Off();
    } else {
        Gates_On();
    }
}

// Table on-time plus feed-forward on-time; phase B idles in single-phase operation.
static void Main_Switch_Compares(void)
{
    if (SingleFlag != 0U) {
        DUTY_VALUE_B = PWM_DEAD_TIME;
        Temp_KIerr_B = (int32_t)PWM_DEAD_TIME;
        DUTY_VALUE = DUTY_VALUE_LIMIT_A + Vin_Ton_cmp;
    } else {
        DUTY_VALUE = DUTY_VALUE_LIMIT_A + Vin_Ton_cmp;
        DUTY_VALUE_B = Vin_Ton_cmp + DUTY_VALUE_LIMIT_B;
    }
}

// Single phase below Ton_single_value, two phases above Ton_double_value, once started up.
static void Phase_Mode(void)
{
    if (OK_Flag != 0U) {
        if (VotCtrl_sigle < Ton_single_value) {
            SingleFlag = 1U;
        } else if (VotCtrl_sigle > Ton_double_value) {
            SingleFlag = 0U;
        }
    }
}

// A main-switch compare is either 3077 (no pulse) or within 3100 ... 93077.
static u32 Main_Compare_Limited(u32 compare)
{
    if (compare > PWM_DUTY_MAX) {
        compare = PWM_DUTY_MAX;
    }
    if (compare < PWM_DUTY_MIN_PULSE) {
        compare = PWM_DEAD_TIME;
    }
    return compare;
}

void Pwm_Started_Compares(void)
{
    Burst_Decision();
    Gate_Enables();
    Main_Switch_Compares();
    Phase_Mode();
    DUTY_VALUE = Main_Compare_Limited(DUTY_VALUE);
    DUTY_VALUE_B = Main_Compare_Limited(DUTY_VALUE_B);
}

void Pwm_Stopped_Compares(void)
{
    DUTY_VALUE = PWM_DEAD_TIME;
    DUTY_VALUE_B = PWM_DEAD_TIME;
    DUTY_VALUE_X = PWM_STOP_SR;
    DUTY_VALUE_X2 = PWM_STOP_SR;
}

// Synchronous switch held off: its turn-off equals its turn-on.
static u32 Sync_Off(u32 main_compare)
{
    return main_compare + PWM_DEAD_TIME;
}

// Near the zero crossing: short period with capped on-time.
static void Zero_Cross_Window(u32 c)
{
    if (c < ZC_SHORT_PERIOD_SAMPLES) {
        if (DUTY_VALUE > PWM_ZC_DUTY_MAX) {
            DUTY_VALUE = PWM_ZC_DUTY_MAX;
        }
        if (DUTY_VALUE_B > PWM_ZC_DUTY_MAX) {
            DUTY_VALUE_B = PWM_ZC_DUTY_MAX;
        }
        Ts_Vin_zero = PWM_ZC_PERIOD;
        Phase_Vin_zero = PWM_ZC_PHASE_SHIFT;
    }
}

// A phase current whose mean lies more than 100 counts on the wrong side of zero for the line
// polarity flows backwards. The current loops see only its magnitude, take it for a large forward
// current and cut the main-switch on-time, so a synchronous switch left conducting for the rest of
// the period would only drive the reverse current further; no comparator watches that direction.
static u8 Current_Reversed(u32 mean)
{
    if (AC_cross_zero_flag != 0U) {
        return (mean < (CURR_MID_SCALE - CURR_REVERSE_BAND)) ? 1U : 0U;
    }
    return (mean > (CURR_MID_SCALE + CURR_REVERSE_BAND)) ? 1U : 0U;
}

// Synchronous rectification runs from sample 25 up to sample 380 of the half cycle, in continuous
// conduction only, and only where the current is estimated to stay positive for the whole period: a
// synchronous switch still on after the current has reached zero drives it backwards. Phase A goes by
// the shared conduction flag; phase B also by its own fall time. In discontinuous conduction, in the
// short periods and with the slow leg held off, both phases run in diode mode.
static u8 Sync_Window_Open(u32 c)
{
    return ((c >= SLOW_LEG_HOLD_SAMPLES) && (c <= SR_WINDOW_END) && (DCM_CCM_flag == 0U)) ? 1U : 0U;
}

// Soft start and the first 4000 samples after the gates come on: main switches only.
static u8 Sync_Held_Off(void)
{
    return ((RunStateU16 == STATE_PRE_RUN) || (RunStateU16 == STATE_SETTLING) ||
            (Burst_SR_open_cnt < SR_OPEN_SAMPLES))
               ? 1U
               : 0U;
}

// Phase B's synchronous switch stays off in single-phase operation and for its first 4000 samples
// after it is released: its first period starts from zero current, and a synchronous pulse without a
// main pulse would drive that current backwards.
static u8 Sync_B_Allowed(void)
{
    return ((SR_Value_now_B >= CCM_SR_Value) && (SingleFlag == 0U) &&
            (Burst_SR_open_cnt_B >= SR_OPEN_SAMPLES))
               ? 1U
               : 0U;
}

// Each synchronous switch conducts to the period end where all of the above allow it and its phase
// current does not read reversed; otherwise it is held off. Each compare is written once.
static void Sync_Compares(u32 c)
{
    const u8 open = ((Sync_Window_Open(c) != 0U) && (Sync_Held_Off() == 0U)) ? 1U : 0U;
    const u8 a_on = ((open != 0U) && (Current_Reversed(A_curr_mean) == 0U)) ? 1U : 0U;
    const u8 b_on =
        ((open != 0U) && (Sync_B_Allowed() != 0U) && (Current_Reversed(B_curr_mean) == 0U)) ? 1U : 0U;
    DUTY_VALUE_X = (a_on != 0U) ? PWM_SR_FULL : Sync_Off(DUTY_VALUE);
    DUTY_VALUE_X2 = (b_on != 0U) ? PWM_SR_FULL : Sync_Off(DUTY_VALUE_B);
}

// Discontinuous: the middle of the falling current after the dead time; continuous: the middle of a
// long on-time, else D/2 + 50001 in the off-time.
static u32 Sampling_Instant(u32 main_compare, u32 fall_time)
{
    if (main_compare > SAMPLE_MID_ON_FROM) {
        return main_compare >> 1;
    }
    if (DCM_CCM_flag != 0U) {
        return main_compare + (fall_time >> 1) + PWM_DEAD_TIME;
    }
    return (main_compare >> 1) + SAMPLE_OFF_TIME_OFFSET;
}

// Right after the zero crossing both phases are sampled at a fixed instant.
static void Sampling_Instants(u32 c)
{
    if (c < ZC_FIXED_SAMPLE_SAMPLES) {
        DUTY_VALUE_SCMCR = PWM_ZC_SAMPLE;
        DUTY_VALUE_B_SCMCR = PWM_ZC_SAMPLE;
    } else {
        DUTY_VALUE_SCMCR = Sampling_Instant(DUTY_VALUE, SR_Value_now);
        DUTY_VALUE_B_SCMCR = Sampling_Instant(DUTY_VALUE_B, SR_Value_now_B);
    }
}

void Pwm_Window_Compares(void)
{
    const u32 c = VinCntU16;
    Ts_Vin_zero = PWM_NO_CLEAR;
    Phase_Vin_zero = PWM_PHASE_SHIFT;
    if (c < SLOW_LEG_HOLD_SAMPLES) [[unlikely]] {
        DUTY_VALUE_AC = SLOW_LEG_OFF;
        DUTY_VALUE_EG = SLOW_LEG_OFF;
    }
    Zero_Cross_Window(c);
    Sync_Compares(c);
    Sampling_Instants(c);
    DUTY_VALUE_last = DUTY_VALUE;
    DUTY_VALUE_last_B = DUTY_VALUE_B;
}
