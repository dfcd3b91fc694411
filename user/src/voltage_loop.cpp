// Second stretch of the control step: the bus voltage loop. A non-linear PI on the notch-filtered
// bus voltage, a low pass and an input-dependent scale give the current-reference amplitude
// VotCtrlI32; in the bus over-voltage bands the integrators are pulled down. Runs while started.
#include "control_steps.h"
#include "variable.h"
#include "wrap.h"

#define VOT_ERR_ABS_MAX (304U)
#define VOT_KI_MAX (2032640)        // 1985 << 10
#define VOT_FLT_DELT_MAX (254080U)  // 1985 << 7
#define VOT_KI_FLOOR (6144)         // 6 << 10
#define VOT_FLT_FLOOR (768)         // 6 << 7
#define VOT_KI_PARK (76950)         // high band: 75 after the shift
#define VOT_FLT_PARK (9750)         // high band: 76 after the shift
#define VOT_CTRL_MAX (992)
#define VOT_CTRL_MIN (6)

// Square-law part up to |error| = 304, linear beyond, plus 9/8 of the error.
static void Vbus_Error_Terms(void)
{
    VotErrI32 = (int32_t)VgainU16 - (int32_t)Notch_Vbus_sample;
    VotErrABS = (u16)((VotErrI32 < 0) ? -VotErrI32 : VotErrI32);
    if (VotErrABS > VOT_ERR_ABS_MAX) {
        VotErrABS = VOT_ERR_ABS_MAX;
    }
    VotKpI32 = (((int32_t)VotErrABS * VotErrI32) >> 7) + ((9 * VotErrI32) >> 3);
}

static void Vbus_Integrator(void)
{
    Temp_KVerr = S32_ADD(Temp_KVerr, VotKpI32);
    if (Temp_KVerr > VOT_KI_MAX) {
        Temp_KVerr = VOT_KI_MAX;
    } else if (Temp_KVerr < 0) {
        Temp_KVerr = 0;
    }
}

static void Pull_Down_Steps(void)
{
    Temp_KVerr_delt = Vin_ton_value * 822U;
    VotFltI32_delt = (Vin_ton_value * 64U) + 310U * (Vin_ton_value >> 3);
    if (Temp_KVerr_delt > (u32)VOT_KI_MAX) [[unlikely]] {
        Temp_KVerr_delt = (u32)VOT_KI_MAX;
    }
    if (VotFltI32_delt > VOT_FLT_DELT_MAX) [[unlikely]] {
        VotFltI32_delt = VOT_FLT_DELT_MAX;
    }
}

// One integrator pulled down by its step, or set to its floor when the step is larger.
static int32_t Pulled_Down(int32_t integrator, u32 step, int32_t floor_value)
{
    return ((u32)integrator > step) ? (int32_t)((u32)integrator - step) : floor_value;
}

static void Over_Voltage_Pull_Down(void)
{
    if (Vb_OV_low_flag != 0U) [[unlikely]] {
        Temp_KVerr = Pulled_Down(Temp_KVerr, Temp_KVerr_delt, VOT_KI_FLOOR);
        VotFltI32 = Pulled_Down(VotFltI32, VotFltI32_delt, VOT_FLT_FLOOR);
    }
    if (Vb_OV_high_flag != 0U) {
        Temp_KVerr = VOT_KI_PARK;
        VotFltI32 = VOT_FLT_PARK;
        Temp_KIerr_A = 0;
        Temp_KIerr_B = 0;
    }
}

static void Vbus_Pi_Filter(void)
{
    VotKiI32 = Temp_KVerr >> 10;
    VotKpiI32 = VotKiI32 + VotKpI32;
    VotFltI32 = S32_ADD(VotFltI32 - (VotFltI32 >> 7), VotKpiI32);
    if (VotFltI32 < 0) {
        VotFltI32 = 0;
    }
}

// Scale by the input-dependent gain (64ths); one phase carries twice the current of each of two.
static void Vbus_Output_Scale(void)
{
    VotCtrlI32 = VotFltI32 >> 7;
    const int32_t scaled = S32_MUL(VotCtrlI32, (int32_t)Power_vin_K_var);
    VotCtrl_sigle = (u32)(scaled >> 6);
    // The shift and the limits as selections, each compiled as a conditional instruction.
    const int32_t amplitude = scaled >> ((SingleFlag != 0U) ? 5 : 6);
    const int32_t limited = (amplitude < VOT_CTRL_MIN) ? VOT_CTRL_MIN : amplitude;
    VotCtrlI32 = (limited > VOT_CTRL_MAX) ? VOT_CTRL_MAX : limited;
}

void Vbus_Voltage_Loop(void)
{
    Vbus_Error_Terms();
    Vbus_Integrator();
    Pull_Down_Steps();
    Over_Voltage_Pull_Down();
    Vbus_Pi_Filter();
    Vbus_Output_Scale();
}
