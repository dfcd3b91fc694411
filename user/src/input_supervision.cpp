// Input supervision and gain scheduling: the current-reference amplitude from the voltage-loop
// output, the input level with the settings scheduled on it, and the input-voltage window.
#include "convert.h"
#include "supervision.h"

// Current-reference amplitude: a = offset - VotCtrlI32 x slope, magnitude limited by whole counts.
#define IC_REF_SINGLE_OFFSET (-20.548388f)
#define IC_REF_SINGLE_SLOPE (0.0967742f)
#define IC_REF_SINGLE_UPPER (42U)
#define IC_REF_SINGLE_LOWER (25U)
#define IC_REF_DOUBLE_OFFSET (-27.032259f)
#define IC_REF_DOUBLE_SLOPE (0.06451613f)
#define IC_REF_DOUBLE_UPPER (45U)
#define IC_REF_DOUBLE_LOWER (30U)
#define IC_REF_DOUBLE_SHARE (0.85f)

// Input level and its schedule
#define VINAV_GAIN (109216U)  // Vinav = VinU16_sample_flt x 109216/65536
#define VINAV_SHIFT (16U)
#define VIN_RMS_FACTOR (1.1f)
#define VIN_TON_MIN (1760U)
#define VIN_TON_MAX (2640U)
#define CUR_PI_K_OFFSET (2.5f)
#define CUR_PI_K_SLOPE (0.00068181817f)
#define CUR_PI_K_MAX (1.0f)
#define CUR_PI_K_MIN (0.7f)

// Input window on Vinav: the limits in constants.h
#define VIN_FAULT_PASSES (33U)
#define VIN_OK_PASSES (3600U)

void Ic_Ref_Amplitude(void)
{
    const float vot = (float)VotCtrlI32;
    float amplitude;
    u8 upper;
    u8 lower;
    if (SingleFlag == 1U) {
        amplitude = IC_REF_SINGLE_OFFSET - vot * IC_REF_SINGLE_SLOPE;
        upper = IC_REF_SINGLE_UPPER;
        lower = IC_REF_SINGLE_LOWER;
    } else {
        amplitude = IC_REF_DOUBLE_OFFSET - vot * IC_REF_DOUBLE_SLOPE;
        upper = IC_REF_DOUBLE_UPPER;
        lower = IC_REF_DOUBLE_LOWER;
    }

    // The limits are tested on the whole-number magnitude, so an amplitude up to one count beyond
    // the upper limit passes unchanged.
    const u8 magnitude = (u8)F32_TO_U32((amplitude < 0.0f) ? -amplitude : amplitude);
    Ic_ref_single_abs = magnitude;
    float limited = amplitude;
    if (magnitude > upper) {
        limited = -(float)upper;
    } else if (magnitude < lower) {
        limited = -(float)lower;
    }
    Ic_ref_single = limited;
    Ic_ref_double = limited * IC_REF_DOUBLE_SHARE;
}

void Vin_Level_Gain(void)
{
    const u16 level = (u16)((VinU16_sample_flt * VINAV_GAIN) >> VINAV_SHIFT);
    Vinav = level;
    const u16 rms = (u16)F32_TO_U32((float)level * VIN_RMS_FACTOR);
    t_state[3].all = rms;

    u32 x = rms;
    if (x > VIN_TON_MAX) {
        x = VIN_TON_MAX;
    }
    if (x < VIN_TON_MIN) {
        x = VIN_TON_MIN;
    }
    Vin_ton_value = x;
    Ton_single_value = 433U - ((x * 219U) >> 11);
    Ton_double_value = 530U - ((x * 135U) >> 10);
    Power_vin_K_var = (u8)(34U - ((x * 37U) >> 12));

    float k = CUR_PI_K_OFFSET - (float)x * CUR_PI_K_SLOPE;
    if (k > CUR_PI_K_MAX) {
        k = CUR_PI_K_MAX;
    }
    if (k < CUR_PI_K_MIN) {
        k = CUR_PI_K_MIN;
    }
    CUR_PI_K_var_vin = k;
}

// Outside: count towards the fault (declared on the 34th pass, then every 34 passes).
static void Vin_Outside(u16 v)
{
    if (fault_cnt == 0U) {
        fault_cnt = VIN_FAULT_PASSES;
        if (v > VIN_OUT_HIGH) {
            UI_OVER_FAULT();
        } else {
            UI_LACK_FAULT();
        }
    } else {
        fault_cnt = (u16)(fault_cnt - 1U);
    }
    ok_cnt = VIN_OK_PASSES;
}

// Inside (or in the band with a clear byte): act every 3601 passes.
static void Vin_Inside(u16 v)
{
    if (ok_cnt == 0U) {
        ok_cnt = VIN_OK_PASSES;
        if (v > VIN_ALARM_HIGH) {
            UI_OVER_ALARM();
        } else if (v < VIN_ALARM_LOW) {
            UI_LACK_ALARM();
        } else if (IS_UI_FAULT) {
            UI_OK();
        } else if ((v > VIN_OK_LOW) && (v < VIN_OK_HIGH)) {
            UI_OK();
        }
    } else {
        ok_cnt = (u16)(ok_cnt - 1U);
    }
    fault_cnt = VIN_FAULT_PASSES;
}

void Vin_Window_Check(void)
{
    const u16 v = Vinav;
    if ((v > VIN_OUT_HIGH) || (v < VIN_OUT_LOW)) {
        Vin_Outside(v);
    } else if (((v <= VIN_BAND_LOW) || (v >= VIN_BAND_HIGH)) && IS_UI_ALARM_FAULT) {
        // in the band with an input state set: both counts pause
    } else {
        Vin_Inside(v);
    }
}
