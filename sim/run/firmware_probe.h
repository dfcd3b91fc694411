#pragma once
// Reads the firmware variables the run's reports and verdict follow, in one snapshot (the sample
// file and the captures read any variable by name: probe.h).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnix::run {

struct FirmwareSnapshot {
    std::uint16_t run_state = 0;          // RunStateU16
    std::uint8_t status_byte = 0;         // apwr_ui_addr_state
    std::uint16_t input_level = 0;        // Vinav
    std::uint16_t bus_counts = 0;         // VbusU16
    std::uint16_t bus_slow_counts = 0;    // VbtFlt
    std::uint16_t bus_reference = 0;      // VgainU16
    std::uint16_t bus_target = 0;         // Vbus_gain_comm
    std::int32_t voltage_loop_out = 0;    // VotCtrlI32
    std::uint16_t current_reference = 0;  // IgainU16
    std::uint16_t phase_a_sample = 0;     // A_curr_sample
    std::uint16_t phase_b_sample = 0;     // B_curr_sample
    std::uint32_t duty_a = 0;             // DUTY_VALUE
    std::uint32_t duty_b = 0;             // DUTY_VALUE_B
    std::uint16_t relay_half_cycle = 0;   // VinDeadFlag_cnt
    std::uint8_t start_flag = 0;          // StartFlag
    std::uint8_t ok_flag = 0;             // OK_Flag
    std::uint8_t single_phase = 0;        // SingleFlag
    std::uint8_t burst = 0;               // Burst_flag
    std::uint8_t relay_requested = 0;     // RelyON_Flag
    std::uint8_t relay_on = 0;            // RelyON_Active_flag
    std::uint16_t stop_request = 0;       // OffStateU16
    std::uint8_t bus_ov_low = 0;          // Vb_OV_low_flag
    std::uint8_t bus_ov_high = 0;         // Vb_OV_high_flag
    std::uint8_t bus_ov_comparator = 0;   // Vbus_over_cmp_flag
    std::uint8_t port_brake = 0;          // Ibus_over_port_flag
    std::uint8_t polarity = 0;            // AC_cross_zero_flag
    std::uint16_t line_l_counts = 0;      // Vin_L_U16
    std::uint16_t line_n_counts = 0;      // Vin_N_U16
    std::uint32_t sample_a = 0;           // DUTY_VALUE_SCMCR
    std::uint32_t sample_b = 0;           // DUTY_VALUE_B_SCMCR

    [[nodiscard]] bool input_fault() const;  // an input-voltage fault bit of the status byte
    friend bool operator==(const FirmwareSnapshot&, const FirmwareSnapshot&) = default;
    std::int32_t bus_integrator = 0;  // Temp_KVerr
    std::uint8_t output_gain = 0;     // Power_vin_K_var
};

FirmwareSnapshot read_firmware();

// The firmware's input-voltage window on its input level `Vinav` (its own limits): outside below
// kInputOutsideBelow or above kInputOutsideAbove, hysteresis bands up to kInputBandLow and from
// kInputBandHigh; an input fault clears to normal when the level lies within kInputClearLow ...
// kInputClearHigh as the window timer expires.
extern const std::uint16_t kInputOutsideBelow;
extern const std::uint16_t kInputOutsideAbove;
extern const std::uint16_t kInputBandLow;
extern const std::uint16_t kInputBandHigh;
extern const std::uint16_t kInputClearLow;
extern const std::uint16_t kInputClearHigh;

// The firmware's run states (RunStateU16) in the order the start sequence passes them, and the
// running state.
inline constexpr std::size_t kRunStateCount = 5;
extern const std::array<std::uint16_t, kRunStateCount> kRunStates;
extern const std::uint16_t kRunStateRunning;

// The line rms voltage of a sine whose input level is `vinav`: the level is 109216/65536 times the
// mean rectified line in counts of the line channels, and a sine's rms is pi / (2 sqrt 2) times its
// rectified mean.
double input_level_rms_V(double vinav, double line_V_per_count);

// Input level classes of the input-voltage window (by the firmware's `Vinav`).
enum class InputLevelClass { Outside, Band, Inside };
InputLevelClass classify_input_level(std::uint16_t vinav);

}  // namespace varnix::run
