// The control state with its reset values (the start-up copy of initialised data sets them).
#include "variable.h"

// Status byte
VARNIX_STATE u8 apwr_ui_addr_state = 0;

// Measurements of the sampling interrupt
VARNIX_STATE u16 Vin_L_U16_Sample = 0;
VARNIX_STATE u16 Vin_N_U16_Sample = 0;
// Holds four times the filtered value, so 362 stands for an output of 90. A first sample of 100
// gives 362 - 90 + 100 = 372, an output of 93.
VARNIX_STATE u32 SUM_Vin_L_U16 = 362;
VARNIX_STATE u32 SUM_Vin_N_U16 = 362;
VARNIX_STATE u16 Vin_L_U16 = 0;
VARNIX_STATE u16 Vin_N_U16 = 0;
VARNIX_STATE u16 VbusU16 = 0;
VARNIX_STATE u16 A_curr_mean = CURR_MID_SCALE;
VARNIX_STATE u16 A_curr_sample = 0;
VARNIX_STATE u16 B_curr_sample = 0;
VARNIX_STATE bandtrapDef BandtrapCtrl = {};
VARNIX_STATE u16 Notch_Vbus_sample = 0;
// The scaling in Bus_Voltage_Scale fits 16 bits up to VbusU16 = 4969 (result 65528).
VARNIX_STATE u16 Vbus_value = 0;
// Holds 512 times VbtFlt and climbs from zero. RunState_Start builds VpreU16 from VbtFlt, so a
// start before the average has settled takes a lower reference, bounded below by 1140.
VARNIX_STATE u32 Sum_VbtFltU32 = 0;
VARNIX_STATE u16 VbtFlt = 0;

// Grid synchronisation
VARNIX_STATE SOGI U_alpha = SOGI_DEFAULT;
VARNIX_STATE PLL Ug_info = PLL_DEFAULT;
VARNIX_STATE float_t FLL_integrate = 0.0f;
VARNIX_STATE float_t FLL_err = 0.0f;
VARNIX_STATE s16 Vin_sample_value = 0;
VARNIX_STATE float sintheta = 0.0f;
VARNIX_STATE float costheta = 0.0f;

// Line polarity and input measurement
VARNIX_STATE u16 VinU16 = 0;
VARNIX_STATE u8 Si_GATE_L_flag = 0;
VARNIX_STATE u8 Si_GATE_H_flag = 0;
VARNIX_STATE u8 AC_cross_zero_flag = 1;
VARNIX_STATE s16 Vin_sample_LSB = 0;
VARNIX_STATE float sintheta_mod = 0.0f;
VARNIX_STATE float Ic_ref = 0.0f;
VARNIX_STATE u32 Vinav_sum_sample = 0;
VARNIX_STATE u16 Vinav_sample_flt = 0;
VARNIX_STATE u32 VinU16_sample_sum = 0;
VARNIX_STATE volatile u32 VinU16_sample_flt = 0;
VARNIX_STATE u16 Vin_value = 0;
VARNIX_STATE u32 Vin_rms_value = 0;
VARNIX_STATE u16 Vin_value_feedback = 0;
VARNIX_STATE u32 DUTY_VALUE_LIMIT = 0;
VARNIX_STATE u32 DUTY_VALUE_LIMIT_MAX = 0;
VARNIX_STATE u32 Vin_Ton_cmp = 0;
VARNIX_STATE float DCM_CCM_Kd = 0.0f;
VARNIX_STATE float DCM_CCM_Kdp = 0.0f;
VARNIX_STATE u32 CCM_SR_Value = 0;
VARNIX_STATE u32 SR_Value_now = 0;
VARNIX_STATE u32 SR_Value_now_B = 0;
VARNIX_STATE float DCM_CCM_comp = 0.0f;
VARNIX_STATE float DCM_CCM_comp_B = 0.0f;
VARNIX_STATE u8 DCM_CCM_flag = 0;
VARNIX_STATE u16 B_curr_mean = CURR_MID_SCALE;
VARNIX_STATE u8 Vb_OV_low_flag = 0;
VARNIX_STATE u8 Vb_OV_high_flag = 0;
VARNIX_STATE u16 VinCntU16 = 0;
VARNIX_STATE u8 VinDeadFlag = 0;
VARNIX_STATE u16 VinDeadFlag_cnt = 0;

// Bus voltage loop
VARNIX_STATE int32_t VotErrI32 = 0;
// Limited to 304 as the factor of the square-law term, while VotErrI32 keeps the full error. An
// error of 400 gives (304 * 400) >> 7 = 950 plus 450, so VotKpI32 is 1400.
VARNIX_STATE u16 VotErrABS = 0;
VARNIX_STATE int32_t VotKpI32 = 0;
// Integrator in 1024ths, kept within 0 ... 2032640 by Vbus_Integrator, so it adds at most 1985 to
// the loop output.
VARNIX_STATE int32_t Temp_KVerr = 0;
// Grows with Vin_ton_value and reaches its cap from 2473 upwards.
VARNIX_STATE u32 Temp_KVerr_delt = 0;
VARNIX_STATE u32 VotFltI32_delt = 0;
VARNIX_STATE int32_t VotKiI32 = 0;
VARNIX_STATE int32_t VotKpiI32 = 0;
// Low-pass sum at 128 times its output; the start value 3077 therefore gives an amplitude of 24
// before scaling.
VARNIX_STATE int32_t VotFltI32 = 0;
VARNIX_STATE int32_t VotCtrlI32 = 0;
// Taken before the limits and with the two-phase shift whatever SingleFlag says, so unlike
// VotCtrlI32 it can lie outside 6 ... 992.
VARNIX_STATE u32 VotCtrl_sigle = 0;

// Phase current loops
VARNIX_STATE PIREG CUR_PILoop = {0.1190625f, 1.4275f, 0.1190625f, 1.4275f,
                                 0.1690625f, 1.4275f, 0.1690625f, 1.4275f};
VARNIX_STATE u16 IgainU16 = 0;
VARNIX_STATE float CUR_PI_K_var = 1.0f;
VARNIX_STATE float CUR_PI_K_var_vin = 1.0f;
VARNIX_STATE int32_t I_err_A = 0;
VARNIX_STATE int32_t I_err_B = 0;
VARNIX_STATE u16 I_err_abs = 0;
VARNIX_STATE int32_t IotKpI32_A = 0;
VARNIX_STATE int32_t IotKpI32_B = 0;
// Both phase integrators are also cleared by the voltage loop in the high over-voltage band.
VARNIX_STATE int32_t Temp_KIerr_A = 0;
VARNIX_STATE int32_t Temp_KIerr_B = 0;
VARNIX_STATE int32_t IotKiI32_A = 0;
VARNIX_STATE int32_t IotKiI32_B = 0;
VARNIX_STATE int32_t IotKpiI32_A = 0;
VARNIX_STATE int32_t IotKpiI32_B = 0;
VARNIX_STATE u32 DUTY_VALUE_LIMIT_A = 0;
VARNIX_STATE u32 DUTY_VALUE_LIMIT_B = 0;

// PWM update, phase mode and burst
VARNIX_STATE u8 Burst_flag = 0;
VARNIX_STATE u16 Burst_SR_open_cnt = 0;
VARNIX_STATE u16 Burst_SR_open_cnt_B = 0;
VARNIX_STATE u32 DUTY_VALUE = 5384;
VARNIX_STATE u32 DUTY_VALUE_B = 5384;
VARNIX_STATE u32 DUTY_VALUE_X = 0;
VARNIX_STATE u32 DUTY_VALUE_X2 = 0;
VARNIX_STATE u32 DUTY_VALUE_SCMCR = 0;
VARNIX_STATE u32 DUTY_VALUE_B_SCMCR = 0;
VARNIX_STATE u32 Ts_Vin_zero = 0;
VARNIX_STATE u32 Phase_Vin_zero = 0;
VARNIX_STATE u32 DUTY_VALUE_last = 0;
VARNIX_STATE u32 DUTY_VALUE_last_B = 0;
VARNIX_STATE u32 DUTY_VALUE_AC = 3840;
VARNIX_STATE u32 DUTY_VALUE_EG = 3840;

// Run-state sequencer
VARNIX_STATE u16 RunStateU16 = STATE_START_DELAY;
// Counted to 0 in 500 passes; the state changes in the pass after that, the 501st.
VARNIX_STATE u16 Start_Delay = 500;
VARNIX_STATE u8 StartFlag = 0;
VARNIX_STATE u16 VpreU16 = 0;
// Loaded with 50 on entering the pre-run. Delay_Running reports the end in the pass that reaches
// 0, so the relay request comes in the 50th pass.
VARNIX_STATE u16 PreDlyU16 = 0;
VARNIX_STATE u8 StartONFlag = 0;
VARNIX_STATE u32 vos = 2958;
VARNIX_STATE u8 SingleFlag = 0;
// Pre-run reloads this with 1000 in each pass that waits for the relay, so settling begins with
// the full count and not with the reset value.
VARNIX_STATE u16 SdLoopDly = 300;
VARNIX_STATE u8 RelyON_Flag = 0;
// Set by Rely_Drive, which runs after the sequencer; pre-run therefore sees it one pass later.
VARNIX_STATE u8 RelyON_Active_flag = 0;
VARNIX_STATE u8 Rely_Delay = 0;
VARNIX_STATE u32 cur_vos = 0;
VARNIX_STATE u16 VgainU16 = 0;
VARNIX_STATE u8 OK_Flag = 0;
VARNIX_STATE u16 Vbus_delay_cnt = 0;
VARNIX_STATE u16 Vbus_gain_comm = VBUS_REF_COUNTS;
VARNIX_STATE u8 Vref_Cnt = 0;
VARNIX_STATE u16 VBUS_REF = VBUS_REF_COUNTS;
VARNIX_STATE u16 VBUS_REF_New = VBUS_REF_COUNTS;

// Input supervision and gain scheduling
VARNIX_STATE float Ic_ref_single = 0.0f;
VARNIX_STATE float Ic_ref_double = 0.0f;
VARNIX_STATE u8 Ic_ref_single_abs = 0;
VARNIX_STATE volatile u16 Vinav = 0;
VARNIX_STATE ui_x t_state[8] = {};
VARNIX_STATE u32 Vin_ton_value = 0;
VARNIX_STATE u32 Ton_single_value = 139;
VARNIX_STATE u32 Ton_double_value = 179;
// Gain in 64ths. With a filter output of 128, 13 gives 1664, which becomes 26 for two phases or 52
// for a single one.
VARNIX_STATE u8 Power_vin_K_var = 13;
VARNIX_STATE u16 fault_cnt = 33;
VARNIX_STATE u16 ok_cnt = 3600;

// Fault reaction and status LED
VARNIX_STATE u16 OffStateU16 = 0;
VARNIX_STATE u8 Fault_Flag = 0;
VARNIX_STATE u16 Led_up1_cnt = 0;
// Must stay below Led_up1_cnt, or the blink has no dark part. With 500 and 1000 the LED goes low
// at count 501 and high again when the count wraps at 1001.
VARNIX_STATE u16 Led_low1_cnt = 0;
// Keeps its count when the blink rate changes; at 700, a switch from slow to fast exceeds 500 and
// restarts the period at once.
VARNIX_STATE u16 LED_Fre = 0;

// Protection events
VARNIX_STATE u8 Vbus_over_cmp_flag = 0;
VARNIX_STATE u8 Ibus_over_port_flag = 0;
VARNIX_STATE u8 Hrpwm_cnt = 0;
