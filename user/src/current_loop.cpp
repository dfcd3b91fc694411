// Third stretch of the control step: the phase current loops. The reference is the amplitude times
// the rectified sine less the quadrature correction; each phase runs a non-linear PI whose output
// indexes the on-time table. Phase A uses the coefficient set of the operating mode, phase B always
// the two-phase set. Runs while started.
#include "control.h"
#include "control_steps.h"
#include "convert.h"
#include "wrap.h"

#define CUR_K_BASE (1.1f)
#define CUR_K_SLOPE (0.0016129032f)  // 1/620 per count of VotCtrlI32
#define CUR_K_MIN (0.2f)
#define CUR_K_MAX (1.1f)
#define CUR_ERR_MAX (186)
#define CUR_KI_MAX (45000)
#define CUR_OUT_MAX (22500)

static void Current_Reference(void)
{
    const float reference = (float)VotCtrlI32 * sintheta_mod;
    if (Ic_ref < reference) {
        IgainU16 = (u16)F32_TO_U32(reference - Ic_ref);
    } else {
        IgainU16 = 0U;  // also when the comparison is unordered
    }
}

// Gain falls linearly with the amplitude, from 1.09 down to 0.2.
static void Current_Gain_Schedule(void)
{
    const float k = CUR_K_BASE - (float)VotCtrlI32 * CUR_K_SLOPE;
    CUR_PI_K_var = (k > CUR_K_MIN) ? k : CUR_K_MIN;
    if (CUR_PI_K_var > CUR_K_MAX) {
        CUR_PI_K_var = CUR_K_MAX;
    }
}

// Error of one phase: the error limited to +-186 (returned), its magnitude before the limit in
// I_err_abs and the non-linear product |error| x limited error in *product.
static int32_t Current_Error(u16 sample, int32_t *product)
{
    int32_t error = (int32_t)IgainU16 - (int32_t)sample;
    I_err_abs = (u16)((error < 0) ? -error : error);
    if (error > CUR_ERR_MAX) {
        error = CUR_ERR_MAX;
    } else if (error < -CUR_ERR_MAX) {
        error = -CUR_ERR_MAX;
    }
    *product = (int32_t)I_err_abs * error;
    return error;
}

// Proportional and integral terms with the coefficients of one set: int(P a1 K [Kv]) and
// int(a2 e K). The non-linear term carries Kv only in the two-phase set.
static int32_t Nonlinear_Term(int32_t product, float coefficient, float k, float k_vin)
{
    return F32_TO_S32((float)product * coefficient * k * k_vin);
}

static int32_t Nonlinear_Term_Single(int32_t product, float coefficient, float k)
{
    return F32_TO_S32((float)product * coefficient * k);
}

static int32_t Linear_Term(int32_t error, float coefficient, float k)
{
    return F32_TO_S32(coefficient * (float)error * k);
}

// The limits as selections, compiled as conditional instructions: the integrator sits at its upper
// limit in some samples and within it in others, and neither should cost a branch.
static void Limit_Integrator(int32_t *integrator)
{
    const int32_t value = *integrator;
    const int32_t above_zero = (value < 0) ? 0 : value;
    *integrator = (above_zero > CUR_KI_MAX) ? CUR_KI_MAX : above_zero;
}

// Loop output: proportional plus integral term, held within the table.
static int32_t Loop_Output(int32_t proportional, int32_t integral)
{
    int32_t output = S32_ADD(proportional, integral);
    if (output < 0) {
        output = 0;
    } else if (output > CUR_OUT_MAX) {
        output = CUR_OUT_MAX;
    }
    return output;
}

static void Phase_A_Single_Terms(int32_t e, int32_t p, float k)
{
    IotKpI32_A =
        Nonlinear_Term_Single(p, CUR_PILoop.Kp_a1_sigle, k) + Linear_Term(e, CUR_PILoop.Kp_a2_sigle, k);
    Temp_KIerr_A = S32_ADD(S32_ADD(Temp_KIerr_A, Nonlinear_Term_Single(p, CUR_PILoop.Ki_b1_sigle, k)),
                           Linear_Term(e, CUR_PILoop.Ki_b2_sigle, k));
}

// Two-phase set on phase A: the linear product joins the converted non-linear term in single
// precision before the one conversion.
static void Phase_A_Double_Terms(int32_t e, int32_t p, float k, float k_vin)
{
    const int32_t t = Nonlinear_Term(p, CUR_PILoop.Kp_a1_double, k, k_vin);
    IotKpI32_A = F32_TO_S32((float)t + (CUR_PILoop.Kp_a2_double * (float)e) * k);
    Temp_KIerr_A = S32_ADD(S32_ADD(Temp_KIerr_A, Nonlinear_Term(p, CUR_PILoop.Ki_b1_double, k, k_vin)),
                           Linear_Term(e, CUR_PILoop.Ki_b2_double, k));
}

static void Phase_A_Loop(void)
{
    int32_t p = 0;
    I_err_A = Current_Error(A_curr_sample, &p);
    const int32_t e = I_err_A;
    const float k = CUR_PI_K_var;
    if (SingleFlag != 0U) [[unlikely]] {
        Phase_A_Single_Terms(e, p, k);
    } else {
        Phase_A_Double_Terms(e, p, k, CUR_PI_K_var_vin);
    }
    Limit_Integrator(&Temp_KIerr_A);
    IotKiI32_A = Temp_KIerr_A >> 1;
    IotKpiI32_A = Loop_Output(IotKpI32_A, IotKiI32_A);
}

// Phase B: always the two-phase set, two conversions summed as integers.
static void Phase_B_Loop(void)
{
    int32_t p = 0;
    I_err_B = Current_Error(B_curr_sample, &p);
    const int32_t e = I_err_B;
    const float k = CUR_PI_K_var;
    const float k_vin = CUR_PI_K_var_vin;
    IotKpI32_B = S32_ADD(Nonlinear_Term(p, CUR_PILoop.Kp_a1_double, k, k_vin),
                         Linear_Term(e, CUR_PILoop.Kp_a2_double, k));
    Temp_KIerr_B = S32_ADD(S32_ADD(Temp_KIerr_B, Nonlinear_Term(p, CUR_PILoop.Ki_b1_double, k, k_vin)),
                           Linear_Term(e, CUR_PILoop.Ki_b2_double, k));
    Limit_Integrator(&Temp_KIerr_B);
    IotKiI32_B = Temp_KIerr_B >> 1;
    IotKpiI32_B = Loop_Output(IotKpI32_B, IotKiI32_B);
}

static void On_Time_Lookup(void)
{
    DUTY_VALUE_LIMIT_A = Ton_table[(u16)IotKpiI32_A];
    DUTY_VALUE_LIMIT_B = Ton_table[(u16)IotKpiI32_B];
}

void Phase_Current_Loops(void)
{
    Current_Reference();
    Current_Gain_Schedule();
    Phase_A_Loop();
    Phase_B_Loop();
    On_Time_Lookup();
}
