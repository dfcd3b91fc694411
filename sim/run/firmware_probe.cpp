/*
 * Copies the firmware's globals into a plain snapshot and interprets its input level, as a line
 * voltage and as a class of the input window. The limits and run states come from the firmware's
 * own macros, so reports follow the firmware when those change.
 */
#include "firmware_probe.h"

#include <array>
#include <cmath>

#include "variable.h"

namespace varnix::run {

// The header's extern declarations give these constants external linkage; without them a const
// here would be local to this file.
const std::uint16_t kInputOutsideBelow = VIN_OUT_LOW;
const std::uint16_t kInputOutsideAbove = VIN_OUT_HIGH;
const std::uint16_t kInputBandLow = VIN_BAND_LOW;
const std::uint16_t kInputBandHigh = VIN_BAND_HIGH;
const std::uint16_t kInputClearLow = VIN_ALARM_LOW;
const std::uint16_t kInputClearHigh = VIN_ALARM_HIGH;
const std::array<std::uint16_t, kRunStateCount> kRunStates{STATE_START_DELAY, STATE_START, STATE_PRE_RUN,
                                                           STATE_SETTLING, STATE_RUN};
const std::uint16_t kRunStateRunning = STATE_RUN;

bool FirmwareSnapshot::input_fault() const { return (status_byte & UI_FAULT_BITS) != 0; }

// Each assignment converts to the field's type, so a global that is widened needs its field
// widened too, or high bits are lost.
FirmwareSnapshot read_firmware() {
    FirmwareSnapshot s;
    s.run_state = RunStateU16;
    s.status_byte = apwr_ui_addr_state;
    s.input_level = Vinav;
    s.bus_counts = VbusU16;
    s.bus_slow_counts = VbtFlt;
    s.bus_reference = VgainU16;
    s.bus_target = Vbus_gain_comm;
    s.voltage_loop_out = VotCtrlI32;
    s.current_reference = IgainU16;
    s.phase_a_sample = A_curr_sample;
    s.phase_b_sample = B_curr_sample;
    s.duty_a = DUTY_VALUE;
    s.duty_b = DUTY_VALUE_B;
    s.relay_half_cycle = VinDeadFlag_cnt;
    s.start_flag = StartFlag;
    s.ok_flag = OK_Flag;
    s.single_phase = SingleFlag;
    s.burst = Burst_flag;
    s.relay_requested = RelyON_Flag;
    s.relay_on = RelyON_Active_flag;
    s.stop_request = OffStateU16;
    s.bus_ov_low = Vb_OV_low_flag;
    s.bus_ov_high = Vb_OV_high_flag;
    s.bus_ov_comparator = Vbus_over_cmp_flag;
    s.port_brake = Ibus_over_port_flag;
    s.polarity = AC_cross_zero_flag;
    s.line_l_counts = Vin_L_U16;
    s.line_n_counts = Vin_N_U16;
    s.sample_a = DUTY_VALUE_SCMCR;
    s.sample_b = DUTY_VALUE_B_SCMCR;
    s.bus_integrator = Temp_KVerr;
    s.output_gain = Power_vin_K_var;
    return s;
}

double input_level_rms_V(double vinav, double line_V_per_count) {
    constexpr double kPi = 3.14159265358979323846;
    // At 1 V per count, a level of 300 gives 300 * 0.60006 * 1.11072, about 199.9 V.
    return vinav * 65536.0 / 109216.0 * line_V_per_count * kPi / (2.0 * std::sqrt(2.0));
}

InputLevelClass classify_input_level(std::uint16_t vinav) {
    // Outside is tested first because its levels also satisfy the band comparisons below. A level
    // equal to an outer limit is not Outside.
    if (vinav > kInputOutsideAbove || vinav < kInputOutsideBelow) return InputLevelClass::Outside;
    if (vinav <= kInputBandLow || vinav >= kInputBandHigh) return InputLevelClass::Band;
    return InputLevelClass::Inside;
}

}  // namespace varnix::run
