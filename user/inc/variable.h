// Control state of the converter: type names, record types, the status byte and every global
// variable shared between the supervisory loop, the sampling interrupt and the brake interrupt.
//
// Every variable is defined once, with its reset value, in variable.cpp. Each is read and written in
// single accesses of its own width; each has one writing context except the few cross-context
// clears and presets the loop and the control step agree on (start flags, integrator presets,
// SingleFlag, Vbus_gain_comm).
#ifndef VARNIX_VARIABLE_H
#define VARNIX_VARIABLE_H

#include <stdint.h>

#include "constants.h"
#include "varnix_reg.h"

// ---------------------------------------------------------------------------------------------------
// Integer and floating-point type names
// ---------------------------------------------------------------------------------------------------
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;

typedef volatile uint8_t vu8;
typedef volatile uint16_t vu16;
typedef volatile uint32_t vu32;
typedef volatile int8_t vs8;
typedef volatile int16_t vs16;
typedef volatile int32_t vs32;

typedef const uint8_t uc8;
typedef const uint16_t uc16;
typedef const uint32_t uc32;
typedef const int8_t sc8;
typedef const int16_t sc16;
typedef const int32_t sc32;

typedef float float32_t;
typedef double float64_t;
typedef float float_t;

// ---------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------

// Current-loop coefficients: the single-phase set, then the two-phase set.
typedef struct {
    float Kp_a1_sigle;
    float Kp_a2_sigle;
    float Ki_b1_sigle;
    float Ki_b2_sigle;
    float Kp_a1_double;
    float Kp_a2_double;
    float Ki_b1_double;
    float Ki_b2_double;
} PIREG;

// Second-order generalised integrator of the line voltage.
typedef struct {
    float SOGI_Uin;
    float SOGI_amp;
    float SOGI_dv1;
    float SOGI_err;
    float SOGI_K;
    float SOGI_dv2;
    float SOGI_qv1;
    float SOGI_qv2;
    float SOGI_w;
} SOGI;

#define SOGI_DEFAULT                                                   \
    {                                                                  \
        0.0f, 0.0f, 0.0f, 0.0f, 1.05f, 0.0f, 0.0f, 0.0f, 314.15926536f \
    }

// Phase-locked loop of the line angle.
typedef struct {
    float alpha;
    float beta;
    float fdb;
    float ref;
    float error;
    float kp;
    float ki;
    float up;
    float ui;
    float pi;
    float mode;
    float pi_i;
    float freq;
    float theta;
} PLL;

#define PLL_DEFAULT                                                                              \
    {                                                                                            \
        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.04f, 0.000021f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f \
    }

// Notch filter of the bus voltage: single-precision numerator, double-precision recursion.
typedef struct {
    float32_t u32A0;
    float32_t u32A1;
    float32_t u32A2;
    float32_t u32B1;
    float32_t u32B2;
    float32_t u32X0;
    float32_t u32X1;
    float32_t u32X2;
    float64_t u32Y1;
    float64_t u32Y2;
    float64_t u32Y0;
    float32_t u32Y0_REM;
    float32_t u32Max;
    float32_t u32Min;
} bandtrapDef;

// A 16-bit word that can also be addressed as its two bytes.
typedef union ui_x {
    u16 all;
    struct {
        u8 low;
        u8 high;
    } low_high;
} ui_x;

// ---------------------------------------------------------------------------------------------------
// Status byte: input-voltage, frequency, hardware and address states
// ---------------------------------------------------------------------------------------------------
extern u8 apwr_ui_addr_state;

// Setting one input-voltage state (UI_STATE_BITS) replaces the previous one; likewise the frequency
// states (mask 0x44).
#define UI_OVER_ALARM() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~UI_STATE_BITS) | UI_OVER_ALARM_BIT))
#define UI_OVER_FAULT() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~UI_STATE_BITS) | UI_OVER_FAULT_BIT))
#define UI_LACK_ALARM() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~UI_STATE_BITS) | UI_LACK_ALARM_BIT))
#define UI_LACK_FAULT() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~UI_STATE_BITS) | UI_LACK_FAULT_BIT))
#define UI_OK() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state & ~UI_STATE_BITS))
#define FRQ_ALARM() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~0x44U) | 0x04U))
#define FRQ_FAULT() (apwr_ui_addr_state = (u8)((apwr_ui_addr_state & ~0x44U) | 0x40U))
#define FRQ_OK() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state & ~0x44U))
#define HARD_FAULT() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state | 0x08U))
#define HARD_OK() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state & ~0x08U))
#define ADDR_FAULT() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state | 0x80U))
#define ADDR_OK() (apwr_ui_addr_state = (u8)(apwr_ui_addr_state & ~0x80U))

// Tests of the status byte (non-zero means true).
#define IS_UI_OK ((apwr_ui_addr_state & UI_STATE_BITS) == 0U)
#define IS_UI_FRQ_ALARM (apwr_ui_addr_state & 0x07U)
#define IS_UI_FAULT (apwr_ui_addr_state & UI_FAULT_BITS)
#define IS_UI_ALARM_FAULT (apwr_ui_addr_state & UI_STATE_BITS)
#define IS_UI_LACK_FAULT (apwr_ui_addr_state & UI_LACK_FAULT_BIT)
#define IS_FRQ_FAULT (apwr_ui_addr_state & 0x40U)
#define IS_UI_FRQ_FAULT (apwr_ui_addr_state & 0x70U)
#define IS_HARD_FAULT (apwr_ui_addr_state & 0x08U)
#define IS_ADDR_UI_FAULT (apwr_ui_addr_state & 0xF0U)
#define IS_ADDR_UI_ALARM (apwr_ui_addr_state & 0x0FU)

// ---------------------------------------------------------------------------------------------------
// Measurements of the sampling interrupt
// ---------------------------------------------------------------------------------------------------
extern u16 Vin_L_U16_Sample;      // mean of the two newest line-L conversions
extern u16 Vin_N_U16_Sample;      // mean of the two newest line-N conversions
extern u32 SUM_Vin_L_U16;         // line-L low pass, 4 x output
extern u32 SUM_Vin_N_U16;         // line-N low pass, 4 x output
extern u16 Vin_L_U16;             // filtered line L, ADC counts
extern u16 Vin_N_U16;             // filtered line N, ADC counts
extern u16 VbusU16;               // bus voltage, mean of four conversions
extern u16 A_curr_mean;           // phase-A current conversions' mean, ADC counts (2048 = zero)
extern u16 A_curr_sample;         // phase-A current magnitude, ADC counts
extern u16 B_curr_sample;         // phase-B current magnitude, ADC counts
extern bandtrapDef BandtrapCtrl;  // notch filter of the bus voltage
extern u16 Notch_Vbus_sample;     // notch-filtered bus voltage
extern u16 Vbus_value;            // bus voltage x 13.1875
extern u32 Sum_VbtFltU32;         // slow bus average, 512 x output
extern u16 VbtFlt;                // slow bus average, ADC counts

// ---------------------------------------------------------------------------------------------------
// Grid synchronisation
// ---------------------------------------------------------------------------------------------------
extern SOGI U_alpha;
extern PLL Ug_info;
extern float_t FLL_integrate;  // deviation of the SOGI centre frequency from 2 pi 50 rad/s
extern float_t FLL_err;
extern s16 Vin_sample_value;  // scaled line-voltage sample fed to the PLL
extern float sintheta;
extern float costheta;

// ---------------------------------------------------------------------------------------------------
// Line polarity and input measurement
// ---------------------------------------------------------------------------------------------------
extern u16 VinU16;             // rectified line voltage |L - N|
extern u8 Si_GATE_L_flag;      // slow-leg channel A requested
extern u8 Si_GATE_H_flag;      // slow-leg channel B requested
extern u8 AC_cross_zero_flag;  // 1 = L above N in the running half cycle
extern s16 Vin_sample_LSB;     // signed line voltage L - N
extern float sintheta_mod;     // |sintheta|
extern float Ic_ref;           // quadrature correction of the current reference
extern u32 Vinav_sum_sample;   // first input average, 4096 x output
extern u16 Vinav_sample_flt;
extern u32 VinU16_sample_sum;  // second input average, 16 x output
extern volatile u32 VinU16_sample_flt;
extern u16 Vin_value;             // VinU16 in the scale of Vbus_value
extern u32 Vin_rms_value;         // input peak from the loop's RMS figure
extern u16 Vin_value_feedback;    // rectified input rebuilt from the angle
extern u32 DUTY_VALUE_LIMIT;      // boost on-time estimate
extern u32 DUTY_VALUE_LIMIT_MAX;  // 21/16 of it
extern u32 Vin_Ton_cmp;           // feed-forward on-time
extern float DCM_CCM_Kd;          // Vin / (Vbus - Vin)
extern float DCM_CCM_Kdp;         // Vin / Vbus
extern u32 CCM_SR_Value;          // rectifier conduction time of a continuous period
extern u32 SR_Value_now;          // current fall time after phase A's last on-time
extern u32 SR_Value_now_B;        // the same for phase B
extern float DCM_CCM_comp;        // conducting fraction of the period, phase A
extern float DCM_CCM_comp_B;      // the same for phase B
extern u8 DCM_CCM_flag;           // 1 = phase A's last period estimated discontinuous
extern u16 B_curr_mean;           // phase-B current conversions' mean, ADC counts (2048 = zero)
extern u8 Vb_OV_low_flag;         // bus over-voltage, low band
extern u8 Vb_OV_high_flag;        // bus over-voltage, high band
extern u16 VinCntU16;             // samples since the last zero crossing
extern u8 VinDeadFlag;            // zero crossing taken, line not yet above 211
extern u16 VinDeadFlag_cnt;       // samples above 211 since the crossing, up to 190

// ---------------------------------------------------------------------------------------------------
// Bus voltage loop
// ---------------------------------------------------------------------------------------------------
extern int32_t VotErrI32;
extern u16 VotErrABS;
extern int32_t VotKpI32;
extern int32_t Temp_KVerr;   // integrator, 10 fractional bits
extern u32 Temp_KVerr_delt;  // low-band pull-down step of Temp_KVerr
extern u32 VotFltI32_delt;   // low-band pull-down step of VotFltI32
extern int32_t VotKiI32;
extern int32_t VotKpiI32;
extern int32_t VotFltI32;   // low pass, 7 fractional bits
extern int32_t VotCtrlI32;  // current-reference amplitude, 6 ... 992
extern u32 VotCtrl_sigle;   // two-phase-equivalent amplitude

// ---------------------------------------------------------------------------------------------------
// Phase current loops
// ---------------------------------------------------------------------------------------------------
extern PIREG CUR_PILoop;
extern u16 IgainU16;            // current reference, ADC counts
extern float CUR_PI_K_var;      // gain scheduled on VotCtrlI32
extern float CUR_PI_K_var_vin;  // gain scheduled on the input level
extern int32_t I_err_A;
extern int32_t I_err_B;
extern u16 I_err_abs;
extern int32_t IotKpI32_A;
extern int32_t IotKpI32_B;
extern int32_t Temp_KIerr_A;  // integrators, 0 ... 45000
extern int32_t Temp_KIerr_B;
extern int32_t IotKiI32_A;
extern int32_t IotKiI32_B;
extern int32_t IotKpiI32_A;  // loop outputs = on-time table indices
extern int32_t IotKpiI32_B;
extern u32 DUTY_VALUE_LIMIT_A;  // table on-time compares
extern u32 DUTY_VALUE_LIMIT_B;

// ---------------------------------------------------------------------------------------------------
// PWM update, phase mode and burst
// ---------------------------------------------------------------------------------------------------
extern u8 Burst_flag;
extern u16 Burst_SR_open_cnt;    // samples since the gates were turned on, up to 4001
extern u16 Burst_SR_open_cnt_B;  // gates-on samples since phase B was released, up to 4001
extern u32 DUTY_VALUE;           // main-switch turn-off, phase A
extern u32 DUTY_VALUE_B;         // main-switch turn-off, phase B
extern u32 DUTY_VALUE_X;         // synchronous-switch turn-off, phase A
extern u32 DUTY_VALUE_X2;        // synchronous-switch turn-off, phase B
extern u32 DUTY_VALUE_SCMCR;     // sampling instant, phase A
extern u32 DUTY_VALUE_B_SCMCR;   // sampling instant, phase B
extern u32 Ts_Vin_zero;          // HRPWM1 counter-clear compare
extern u32 Phase_Vin_zero;       // phase of phase B
extern u32 DUTY_VALUE_last;      // compares of the previous sample
extern u32 DUTY_VALUE_last_B;
extern u32 DUTY_VALUE_AC;  // slow-leg channel A reset compare
extern u32 DUTY_VALUE_EG;  // slow-leg channel B reset compare

// ---------------------------------------------------------------------------------------------------
// Run-state sequencer
// ---------------------------------------------------------------------------------------------------
extern u16 RunStateU16;
extern u16 Start_Delay;
extern u8 StartFlag;
extern u16 VpreU16;
extern u16 PreDlyU16;
extern u8 StartONFlag;
extern u32 vos;
extern u8 SingleFlag;
extern u16 SdLoopDly;
extern u8 RelyON_Flag;
extern u8 RelyON_Active_flag;
extern u8 Rely_Delay;
extern u32 cur_vos;
extern u16 VgainU16;
extern u8 OK_Flag;
extern u16 Vbus_delay_cnt;
extern u16 Vbus_gain_comm;
extern u8 Vref_Cnt;
extern u16 VBUS_REF;      // nominal bus reference (configuration, never written)
extern u16 VBUS_REF_New;  // upper limit of Vbus_gain_comm (configuration, never written)

// ---------------------------------------------------------------------------------------------------
// Input supervision and gain scheduling
// ---------------------------------------------------------------------------------------------------
extern float Ic_ref_single;
extern float Ic_ref_double;
extern u8 Ic_ref_single_abs;
extern volatile u16 Vinav;
extern ui_x t_state[8];
extern u32 Vin_ton_value;
extern u32 Ton_single_value;
extern u32 Ton_double_value;
extern u8 Power_vin_K_var;
extern u16 fault_cnt;
extern u16 ok_cnt;

// ---------------------------------------------------------------------------------------------------
// Fault reaction and status LED
// ---------------------------------------------------------------------------------------------------
extern u16 OffStateU16;  // bit 0: stop requested
extern u8 Fault_Flag;
extern u16 Led_up1_cnt;
extern u16 Led_low1_cnt;
extern u16 LED_Fre;

// ---------------------------------------------------------------------------------------------------
// Protection events latched by the brake interrupt
// ---------------------------------------------------------------------------------------------------
extern u8 Vbus_over_cmp_flag;
extern u8 Ibus_over_port_flag;
extern u8 Hrpwm_cnt;  // port-input-4 brakes, held at 3

#endif
