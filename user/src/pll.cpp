// Grid synchronisation: a second-order generalised integrator splits the line sample into an
// in-phase and a quadrature wave, a frequency-locked loop tunes its centre frequency, and a PI
// phase-locked loop turns the phase error into the line frequency and integrates it into the angle.
#include "control.h"

#define PLL_TS (2.55e-5f)           // sampling period, s
#define PLL_W_NOMINAL (314.15927f)  // 2 pi 50 rad/s
#define PLL_FLL_GAIN (-0.5f)
#define PLL_PI_LIMIT (15.1f)  // Hz around 50 Hz
#define PLL_F_NOMINAL (50.0f)
#define PLL_RAD_PER_HZ_STEP (0.00016022123f)  // 2 pi Ts
#define PLL_2PI (6.2831855f)

// SOGI step; the new in-phase and quadrature outputs end in SOGI_dv1 and SOGI_qv1.
static void Sogi_Step(void)
{
    const float v = (float)Vin_sample_value;
    U_alpha.SOGI_err = v - U_alpha.SOGI_dv1;
    const float k = U_alpha.SOGI_w * PLL_TS;
    const float dv = U_alpha.SOGI_dv1 + k * (U_alpha.SOGI_K * U_alpha.SOGI_err - U_alpha.SOGI_qv1);
    const float qv = U_alpha.SOGI_qv1 + k * U_alpha.SOGI_dv1;
    U_alpha.SOGI_dv2 = dv;
    U_alpha.SOGI_qv2 = qv;
    U_alpha.SOGI_dv1 = dv;
    U_alpha.SOGI_qv1 = qv;
}

// FLL: the new centre frequency takes effect in the next step.
static void Fll_Step(void)
{
    FLL_err = U_alpha.SOGI_qv2 * U_alpha.SOGI_err;
    FLL_integrate = FLL_integrate + (FLL_err * PLL_TS) * PLL_FLL_GAIN;
    U_alpha.SOGI_w = FLL_integrate + PLL_W_NOMINAL;
}

// Phase detector with the sine and cosine of the previous step's angle.
static void Phase_Detector(void)
{
    Ug_info.error = U_alpha.SOGI_dv2 * costheta + U_alpha.SOGI_qv2 * sintheta;
}

// PI controller; at the limit the integrator is recomputed from it, so it never winds up.
static void Pll_Pi_Step(void)
{
    Ug_info.up = Ug_info.kp * Ug_info.error;
    Ug_info.ui = Ug_info.ui + Ug_info.ki * Ug_info.error;
    Ug_info.pi = Ug_info.up + Ug_info.ui;
    if (Ug_info.pi >= PLL_PI_LIMIT) [[unlikely]] {
        Ug_info.pi = PLL_PI_LIMIT;
        Ug_info.ui = PLL_PI_LIMIT - Ug_info.up;
    } else if (Ug_info.pi <= -PLL_PI_LIMIT) [[unlikely]] {
        Ug_info.pi = -PLL_PI_LIMIT;
        Ug_info.ui = -PLL_PI_LIMIT - Ug_info.up;
    }
}

// Line frequency and angle, kept in [0, 2 pi).
static void Angle_Step(void)
{
    Ug_info.freq = Ug_info.pi + PLL_F_NOMINAL;
    Ug_info.theta = Ug_info.theta + Ug_info.freq * PLL_RAD_PER_HZ_STEP;
    if (Ug_info.theta >= PLL_2PI) [[unlikely]] {
        Ug_info.theta = Ug_info.theta - PLL_2PI;
    } else if (Ug_info.theta < 0.0f) [[unlikely]] {
        Ug_info.theta = 0.0f;
    }
}

void PLL_FUN(void)
{
    Sogi_Step();
    Fll_Step();
    Phase_Detector();
    Pll_Pi_Step();
    Angle_Step();
}
