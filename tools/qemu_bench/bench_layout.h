// What the equivalence bench feeds into the sampling interrupt and what it reads back, and the
// layout of the two files that carry them between the vector generator, the emulated target and
// the host. Shared by both builds; only names, no firmware declarations (bench_access.h binds them).
//
// Input file:  InputHeader, then per sample: a 64-bit write mask (two words, low first) and one
//              32-bit word per input. An input is written before the interrupt only if its bit is
//              set; unwritten inputs keep whatever the previous samples left. Floats are carried as
//              their bit patterns, narrower integers in the low bits.
// Output file: OutputHeader, then per sample the words of every output in list order (a double
//              takes two words, low word first; a narrower integer its low bits, zero-extended).
#pragma once

#include <cstdint>

// Inputs: (identifier, firmware expression). The loop-owned variables are those the supervisory
// loop writes while the interrupt may run; the integrator and compare presets are the loop's
// restart and fault-reaction stores.
#define VARNIX_BENCH_INPUTS(X)              \
    X(AdcPhaseA0, CM_ADC1->DR0)             \
    X(AdcPhaseA1, CM_ADC1->DR1)             \
    X(AdcLineN0, CM_ADC1->DR2)              \
    X(AdcLineN1, CM_ADC1->DR3)              \
    X(AdcPhaseB0, CM_ADC2->DR4)             \
    X(AdcPhaseB1, CM_ADC2->DR5)             \
    X(AdcLineL0, CM_ADC2->DR6)              \
    X(AdcLineL1, CM_ADC2->DR7)              \
    X(AdcBus0, CM_ADC3->DR0)                \
    X(AdcBus1, CM_ADC3->DR1)                \
    X(AdcBus2, CM_ADC3->DR2)                \
    X(AdcBus3, CM_ADC3->DR3)                \
    X(BufferFlags, CM_HRPWM_COMMON->GBSFLR) \
    X(SamplingTimerFlags, CM_TMR0_2->STFLR) \
    X(StartFlagIn, StartFlag)               \
    X(OkFlagIn, OK_Flag)                    \
    X(SingleFlagIn, SingleFlag)             \
    X(RunStateIn, RunStateU16)              \
    X(VgainIn, VgainU16)                    \
    X(IcRefSingleIn, Ic_ref_single)         \
    X(IcRefDoubleIn, Ic_ref_double)         \
    X(VinTonValueIn, Vin_ton_value)         \
    X(PowerVinKIn, Power_vin_K_var)         \
    X(CurPiKVinIn, CUR_PI_K_var_vin)        \
    X(TonSingleIn, Ton_single_value)        \
    X(TonDoubleIn, Ton_double_value)        \
    X(InputLevelIn, t_state[3].all)         \
    X(OffStateIn, OffStateU16)              \
    X(BusOverCmpIn, Vbus_over_cmp_flag)     \
    X(PortOverIn, Ibus_over_port_flag)      \
    X(BusGainCommIn, Vbus_gain_comm)        \
    X(CurVosIn, cur_vos)                    \
    X(RelayOnIn, RelyON_Flag)               \
    X(RelayActiveIn, RelyON_Active_flag)    \
    X(VoltIntegratorPreset, Temp_KVerr)     \
    X(VoltFilterPreset, VotFltI32)          \
    X(CurrIntegratorAPreset, Temp_KIerr_A)  \
    X(CurrIntegratorBPreset, Temp_KIerr_B)  \
    X(DutyAPreset, DUTY_VALUE)              \
    X(DutyBPreset, DUTY_VALUE_B)

// Outputs: every variable the interrupt writes, the loop-owned values it clears or limits, and every
// register it writes.
// The lists keep their own layout (one entry per line, or rows of a kind).
// clang-format off
#define VARNIX_BENCH_OUTPUTS(X)                                                                    \
    /* measurement filters and notch */                                                            \
    X(Vin_L_U16_Sample) X(Vin_N_U16_Sample) X(SUM_Vin_L_U16) X(SUM_Vin_N_U16) X(Vin_L_U16)         \
    X(Vin_N_U16) X(VbusU16) X(A_curr_mean) X(A_curr_sample) X(B_curr_sample) X(BandtrapCtrl.u32X0)  \
    X(BandtrapCtrl.u32X1) X(BandtrapCtrl.u32X2) X(BandtrapCtrl.u32Y0) X(BandtrapCtrl.u32Y1)        \
    X(BandtrapCtrl.u32Y2) X(Notch_Vbus_sample) X(Vbus_value) X(Sum_VbtFltU32) X(VbtFlt)            \
    /* grid synchronisation */                                                                     \
    X(U_alpha.SOGI_dv1) X(U_alpha.SOGI_err) X(U_alpha.SOGI_dv2) X(U_alpha.SOGI_qv1)                \
    X(U_alpha.SOGI_qv2) X(U_alpha.SOGI_w) X(Ug_info.error) X(Ug_info.up) X(Ug_info.ui)             \
    X(Ug_info.pi) X(Ug_info.freq) X(Ug_info.theta) X(FLL_integrate) X(FLL_err)                     \
    X(Vin_sample_value) X(sintheta) X(costheta)                                                    \
    /* line polarity and input measurement */                                                      \
    X(VinU16) X(Si_GATE_L_flag) X(Si_GATE_H_flag) X(AC_cross_zero_flag) X(Vin_sample_LSB)          \
    X(sintheta_mod) X(Ic_ref) X(Vinav_sum_sample) X(Vinav_sample_flt) X(VinU16_sample_sum)         \
    X(VinU16_sample_flt) X(Vin_value) X(Vin_rms_value) X(Vin_value_feedback) X(DUTY_VALUE_LIMIT)   \
    X(DUTY_VALUE_LIMIT_MAX) X(Vin_Ton_cmp) X(DCM_CCM_Kd) X(DCM_CCM_Kdp) X(CCM_SR_Value)            \
    X(SR_Value_now) X(SR_Value_now_B) X(DCM_CCM_comp) X(DCM_CCM_comp_B) X(DCM_CCM_flag) X(B_curr_mean) \
    X(Vb_OV_low_flag) X(Vb_OV_high_flag) X(VinCntU16) X(VinDeadFlag) X(VinDeadFlag_cnt)            \
    X(Vbus_gain_comm)                                                                              \
    /* bus voltage loop */                                                                         \
    X(VotErrI32) X(VotErrABS) X(VotKpI32) X(Temp_KVerr) X(Temp_KVerr_delt) X(VotFltI32_delt)       \
    X(VotKiI32) X(VotKpiI32) X(VotFltI32) X(VotCtrlI32) X(VotCtrl_sigle)                           \
    /* phase current loops */                                                                      \
    X(IgainU16) X(CUR_PI_K_var) X(I_err_A) X(I_err_B) X(I_err_abs) X(IotKpI32_A) X(IotKpI32_B)     \
    X(Temp_KIerr_A) X(Temp_KIerr_B) X(IotKiI32_A) X(IotKiI32_B) X(IotKpiI32_A) X(IotKpiI32_B)      \
    X(DUTY_VALUE_LIMIT_A) X(DUTY_VALUE_LIMIT_B)                                                    \
    /* PWM update, phase mode, burst, stop request */                                              \
    X(Burst_flag) X(Burst_SR_open_cnt) X(Burst_SR_open_cnt_B) X(SingleFlag) X(StartFlag) X(OK_Flag)  \
    X(cur_vos) X(RelyON_Flag) X(RelyON_Active_flag) X(DUTY_VALUE) X(DUTY_VALUE_B) X(DUTY_VALUE_X)  \
    X(DUTY_VALUE_X2) X(DUTY_VALUE_SCMCR) X(DUTY_VALUE_B_SCMCR) X(Ts_Vin_zero) X(Phase_Vin_zero)    \
    X(DUTY_VALUE_last) X(DUTY_VALUE_last_B) X(DUTY_VALUE_AC) X(DUTY_VALUE_EG)                      \
    /* registers */                                                                                \
    X(CM_TMR0_2->STFLR) X(CM_GPIO->POSRA) X(CM_GPIO->PORRA) X(CM_HRPWM1->HRGCMCR)                  \
    X(CM_HRPWM1->HRGCMHR) X(CM_HRPWM1->HRGCMGR) X(CM_HRPWM1->SCMCR) X(CM_HRPWM1->SCMDR)            \
    X(CM_HRPWM1->PHSCMP1B) X(CM_HRPWM1->EEFOFFSETBR) X(CM_HRPWM1->GCONR1) X(CM_HRPWM1->PCNAR2)     \
    X(CM_HRPWM1->PCNBR2) X(CM_HRPWM2->HRGCMCR) X(CM_HRPWM2->HRGCMHR) X(CM_HRPWM2->HRGCMGR)         \
    X(CM_HRPWM2->SCMCR) X(CM_HRPWM2->EEFOFFSETBR) X(CM_HRPWM2->GCONR1) X(CM_HRPWM2->PCNAR2)        \
    X(CM_HRPWM2->PCNBR2) X(CM_HRPWM5->HRGCMCR) X(CM_HRPWM5->HRGCMGR) X(CM_HRPWM_COMMON->GBSFLR)    \
    X(CM_HRPWM_COMMON->GBCONR) X(CM_EMB0->SOE) X(CM_EMB2->SOE) X(CM_EMB3->SOE) X(CM_DAC1->DADR1)
// clang-format on

namespace varnix::bench {

enum class Input : unsigned {
#define VARNIX_BENCH_INPUT_ID(id, expr) id,
    VARNIX_BENCH_INPUTS(VARNIX_BENCH_INPUT_ID)
#undef VARNIX_BENCH_INPUT_ID
        Count
};
inline constexpr unsigned kInputCount = static_cast<unsigned>(Input::Count);
static_assert(kInputCount <= 64, "the write mask has 64 bits");

inline constexpr std::uint32_t kInputMagic = 0x4E495856U;   // "VXIN"
inline constexpr std::uint32_t kOutputMagic = 0x54555856U;  // "VXUT"

struct InputHeader {
    std::uint32_t magic;
    std::uint32_t input_count;  // words of values per sample (the mask comes on top)
    std::uint32_t sample_count;
    std::uint32_t operating_samples;  // the leading samples that follow operating sequences; the
                                      // rest are random extremes
};

struct OutputHeader {
    std::uint32_t magic;
    std::uint32_t words_per_sample;
    std::uint32_t sample_count;  // written by the producer once it knows it (the bench: 0, unknown)
    std::uint32_t reserved;
};

inline constexpr unsigned kInputRecordWords = 2 + kInputCount;

}  // namespace varnix::bench
