// First stretch of the control step: line polarity and slow-leg choice, grid synchronisation,
// quadrature correction, input averages, feed-forward on-time, conduction-mode estimate with the
// phase-current corrections, bus over-voltage bands and half-cycle timing. Runs every sample.
#include "control.h"
#include "control_steps.h"
#include "convert.h"
#include "hc32f334_device.h"
#include "pwm_timing.h"
#include "quotient.h"

#define POLARITY_BAND (30)          // |L - N| at or below this keeps the previous polarity
#define SLOW_LEG_ON_LEVEL (241U)    // rectified voltage above which a slow-leg switch conducts
#define POLARITY_TAKE_LEVEL (120U)  // polarity flag follows below this rectified voltage
#define ZC_PIN_LEVEL (133U)         // PA5 high below this rectified voltage
#define PLL_INPUT_SCALE (0.166641f)
#define PI_F (3.14159274f)
#define VBUS_VALUE_MAX (43500U)
#define DUTY_LIMIT_MARGIN (300U)
#define FEED_FORWARD_OFF (41000U)  // Vin_value_feedback from which there is no feed-forward
#define VBUS_VALUE_NOMINAL (42000.0f)
#define VBUS_VALUE_NOMINAL_RECIPROCAL (1.0f / VBUS_VALUE_NOMINAL)
#define PERIOD_F (96154.0f)
#define PERIOD_F_RECIPROCAL (1.0f / PERIOD_F)
#define RUN_FEED_FORWARD_SCALE (0.505625f)
#define ZC_CURRENT_OFFSET (35U)
#define ZC_CURRENT_OFFSET_SAMPLES (20U)
#define VBUS_OV_HIGH (379U)  // above VBUS_REF
#define VBUS_OV_LOW (265U)
#define VBUS_OV_CLEAR (152U)
#define HALF_CYCLE_TIMEOUT (1212U)
#define ZC_DETECT_LEVEL (151U)
#define ZC_ARM_LEVEL (211U)
#define ZC_MIN_SAMPLES (80U)
#define DEAD_CNT_MAX (190U)
#define VBUS_GAIN_MIN (1520U)
#define VBUS_GAIN_MAX (VBUS_REF_COUNTS)

// Polarity, rectified voltage and slow-leg requests; inside the +-30 band VinU16 and the polarity
// flag keep their values.
static void Line_Polarity(void)
{
    const int32_t l = Vin_L_U16;
    const int32_t n = Vin_N_U16;
    if (l > n + POLARITY_BAND) {
        Si_GATE_H_flag = 0U;
        VinU16 = (u16)(l - n);
        Si_GATE_L_flag = (VinU16 > SLOW_LEG_ON_LEVEL) ? 1U : 0U;
        if (VinU16 < POLARITY_TAKE_LEVEL) {
            AC_cross_zero_flag = 1U;
        }
    } else if (n > l + POLARITY_BAND) {
        Si_GATE_L_flag = 0U;
        VinU16 = (u16)(n - l);
        if (VinU16 > SLOW_LEG_ON_LEVEL) {
            Si_GATE_H_flag = 1U;
        } else {
            Si_GATE_H_flag = 0U;
            if (VinU16 < POLARITY_TAKE_LEVEL) {
                AC_cross_zero_flag = 0U;
            }
        }
    } else {
        Si_GATE_H_flag = 0U;
        Si_GATE_L_flag = 0U;
    }
}

static void Zero_Cross_Pin(void)
{
    if (VinU16 < ZC_PIN_LEVEL) {
        CM_GPIO->POSRA |= GPIO_PIN_05;
    } else {
        CM_GPIO->PORRA |= GPIO_PIN_05;
    }
}

static void Slow_Leg_Select(void)
{
    if (Si_GATE_L_flag != 0U) {
        DUTY_VALUE_EG = SLOW_LEG_OFF;
        DUTY_VALUE_AC = SLOW_LEG_ON;
    } else {
        DUTY_VALUE_AC = SLOW_LEG_OFF;
        DUTY_VALUE_EG = (Si_GATE_H_flag != 0U) ? SLOW_LEG_ON : SLOW_LEG_OFF;
    }
}

static void Grid_Synchronisation(void)
{
    Vin_sample_LSB = (s16)((int32_t)Vin_L_U16 - (int32_t)Vin_N_U16);
    Vin_sample_value = (s16)F32_TO_S32((float)Vin_sample_LSB * PLL_INPUT_SCALE);
    PLL_FUN();
    float sine, cosine;
    Sine_Cosine(Ug_info.theta, &sine, &cosine);
    sintheta = sine;
    costheta = cosine;
    sintheta_mod = (sine > 0.0f) ? sine : -sine;
}

// Positive in the first quarter of each half cycle, negative in the second (the amplitude the
// loop sets is negative).
static void Quadrature_Correction(void)
{
    // Both amplitudes are read and one is chosen: no branch.
    const float single = Ic_ref_single;
    const float dual = Ic_ref_double;
    const float amplitude = (SingleFlag != 0U) ? single : dual;
    if (Ug_info.theta <= PI_F) {
        Ic_ref = -(amplitude * costheta);
    } else {
        Ic_ref = amplitude * costheta;
    }
}

static void Input_Averages(void)
{
    Vinav_sum_sample = Vinav_sum_sample - (Vinav_sum_sample >> 12) + VinU16;
    Vinav_sample_flt = (u16)(Vinav_sum_sample >> 12);
    VinU16_sample_sum = VinU16_sample_sum - (VinU16_sample_sum >> 4) + Vinav_sample_flt;
    VinU16_sample_flt = VinU16_sample_sum >> 4;
}

static void Input_Scaled_Values(void)
{
    Vin_value = (u16)(((u32)VinU16 * 1092096U) >> 16);
    Vin_rms_value = ((u32)t_state[3].all * 905U) >> 6;
    Vin_value_feedback = (u16)F32_TO_U32((float)Vin_rms_value * sintheta_mod);
    if (Vbus_value > VBUS_VALUE_MAX) {
        Vbus_value = VBUS_VALUE_MAX;
    }
}

// Boost on-time estimate and the feed-forward on-time of the soft start and of the run state.
static void Feed_Forward_On_Time(void)
{
    if ((u32)Vbus_value > (u32)Vin_value_feedback + DUTY_LIMIT_MARGIN) {
        DUTY_VALUE_LIMIT =
            F32_TO_U32(((float)(Vbus_value - Vin_value_feedback) / (float)Vbus_value) * PERIOD_F);
    } else {
        DUTY_VALUE_LIMIT = 0U;
    }
    DUTY_VALUE_LIMIT_MAX = (DUTY_VALUE_LIMIT * 21U) >> 4;
    if (Vin_value_feedback >= FEED_FORWARD_OFF) {
        Vin_Ton_cmp = 0U;
    } else {
        Vin_Ton_cmp = F32_TO_U32((1.0f - F32_Quotient((float)Vin_value_feedback, VBUS_VALUE_NOMINAL,
                                                      VBUS_VALUE_NOMINAL_RECIPROCAL)) *
                                 PERIOD_F);
    }
    if ((RunStateU16 == STATE_PRE_RUN) || (RunStateU16 == STATE_SETTLING)) {
        Vin_Ton_cmp = (DUTY_VALUE_LIMIT_MAX * 5U) >> 4;
    } else if (RunStateU16 == STATE_RUN) {
        Vin_Ton_cmp = (u32)F32_TO_S32((float)Vin_Ton_cmp * RUN_FEED_FORWARD_SCALE);
    }
}

static u16 Current_Magnitude(u32 mean)
{
    return (u16)((mean > CURR_MID_SCALE) ? (mean - CURR_MID_SCALE) : (CURR_MID_SCALE - mean));
}

// Fall time of the current after an on-time, and the conducting fraction of the period.
static u32 Fall_Time(u32 duty_last)
{
    return F32_TO_U32(DCM_CCM_Kd * (float)duty_last);
}

static float Conducting_Fraction(u32 duty_last, u32 fall_time)
{
    return F32_Quotient((float)(duty_last + fall_time + PWM_DEAD_TIME), PERIOD_F, PERIOD_F_RECIPROCAL);
}

static u16 Scale_Sample(u16 sample, float fraction)
{
    return (u16)F32_TO_U32((float)sample * fraction);
}

// Continuous or discontinuous conduction in the last period, and the phase-current samples
// corrected for it and for the short periods after the zero crossing.
static void Conduction_Estimate(void)
{
    const u32 previous_count = VinCntU16;
    if ((u32)Vbus_value > (u32)Vin_value + DUTY_LIMIT_MARGIN) [[likely]] {
        DCM_CCM_Kd = (float)Vin_value / (float)(Vbus_value - Vin_value);
    } else {
        DCM_CCM_Kd = 1.0f;
    }
    DCM_CCM_Kdp = (float)Vin_value / (float)Vbus_value;
    CCM_SR_Value = F32_TO_U32(DCM_CCM_Kdp * PERIOD_F);
    SR_Value_now = Fall_Time(DUTY_VALUE_last);
    SR_Value_now_B = Fall_Time(DUTY_VALUE_last_B);
    DCM_CCM_comp = Conducting_Fraction(DUTY_VALUE_last, SR_Value_now);
    DCM_CCM_comp_B = Conducting_Fraction(DUTY_VALUE_last_B, SR_Value_now_B);
    B_curr_mean = (u16)(((u32)CM_ADC2->DR4 + (u32)CM_ADC2->DR5) >> 1);
    B_curr_sample = Current_Magnitude(B_curr_mean);
    if (SR_Value_now < CCM_SR_Value) {
        DCM_CCM_flag = 1U;
        A_curr_sample = Scale_Sample(A_curr_sample, DCM_CCM_comp);
        B_curr_sample = Scale_Sample(B_curr_sample, DCM_CCM_comp_B);
    } else {
        DCM_CCM_flag = 0U;
    }
    if (previous_count < ZC_CURRENT_OFFSET_SAMPLES) [[unlikely]] {
        A_curr_sample = (u16)(A_curr_sample + ZC_CURRENT_OFFSET);
        B_curr_sample = (u16)(B_curr_sample + ZC_CURRENT_OFFSET);
    }
}

// Bus over-voltage bands with the hysteresis between VBUS_REF + 152 and VBUS_REF + 265.
static void Bus_Over_Voltage_Bands(void)
{
    const u32 vbus = VbusU16;
    const u32 ref = VBUS_REF;
    if (vbus > ref + VBUS_OV_HIGH) [[unlikely]] {
        Vb_OV_high_flag = 1U;
        Vb_OV_low_flag = 1U;
    } else if (vbus > ref + VBUS_OV_LOW) [[unlikely]] {
        Vb_OV_low_flag = 1U;
    } else if (vbus < ref + VBUS_OV_CLEAR) [[likely]] {
        Vb_OV_low_flag = 0U;
        Vb_OV_high_flag = 0U;
    }
}

// A zero crossing is taken once per half cycle, at least 81 samples after the previous one.
static void Zero_Cross_Detect(void)
{
    if ((VinCntU16 > ZC_MIN_SAMPLES) && (VinDeadFlag == 0U)) {
        VinDeadFlag_cnt = 0U;
        VinCntU16 = 0U;
        VinDeadFlag = 1U;
    }
}

static void Half_Cycle_Timing(void)
{
    VinCntU16 = (u16)(VinCntU16 + 1U);
    if (VinCntU16 == HALF_CYCLE_TIMEOUT) [[unlikely]] {
        VinDeadFlag = 0U;
        Zero_Cross_Detect();
    } else if (VinU16 < ZC_DETECT_LEVEL) [[unlikely]] {
        Zero_Cross_Detect();
    } else if (VinU16 > ZC_ARM_LEVEL) {
        VinDeadFlag = 0U;
        const u32 count = (u32)VinDeadFlag_cnt + 1U;
        VinDeadFlag_cnt = (u16)((count < DEAD_CNT_MAX) ? count : DEAD_CNT_MAX);
    }
}

static void Vbus_Gain_Clamp(void)
{
    if (Vbus_gain_comm < VBUS_GAIN_MIN) [[unlikely]] {
        Vbus_gain_comm = VBUS_GAIN_MIN;
    } else if (Vbus_gain_comm > VBUS_GAIN_MAX) [[unlikely]] {
        Vbus_gain_comm = VBUS_GAIN_MAX;
    }
}

void Line_Input_Measure(void)
{
    Line_Polarity();
    Zero_Cross_Pin();
    Slow_Leg_Select();
    Grid_Synchronisation();
    Quadrature_Correction();
    Input_Averages();
    Input_Scaled_Values();
    Feed_Forward_On_Time();
    Conduction_Estimate();
    Bus_Over_Voltage_Bands();
    Half_Cycle_Timing();
    Vbus_Gain_Clamp();
}
