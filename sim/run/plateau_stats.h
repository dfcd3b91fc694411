#pragma once
// Figures of one operating plateau, as a power engineer reads them: bus voltage, line current and
// power, power factor, current distortion, phase sharing and efficiency.
//
// Mean powers and phase rms currents come from the plant's energy ledger (exact integrals).
// Waveform figures (bus mean and ripple, line rms, harmonics) come from samples taken at a fixed
// rate; harmonics are evaluated over the whole line cycles of the plateau.

#include <array>
#include <cstddef>

#include "power_stage.h"

namespace varnix::run {

struct PlateauFigures {
    double start_s = 0.0;
    double end_s = 0.0;
    double bus_mean_V = 0.0;
    double bus_peak_to_peak_V = 0.0;
    double bus_mean_counts = 0.0;
    double bus_peak_to_peak_counts = 0.0;
    double line_voltage_rms_V = 0.0;  // at the source
    double line_current_rms_A = 0.0;
    double input_power_W = 0.0;       // delivered by the source
    double output_power_W = 0.0;      // into the load
    double losses_W = 0.0;            // every modelled loss of the converter (not the source impedance)
    double power_factor = 0.0;
    double current_thd = 0.0;         // ratio of harmonics 2..N to the fundamental
    double phase_a_rms_A = 0.0;
    double phase_b_rms_A = 0.0;
    double phase_balance = 0.0;       // phase A rms / phase B rms
    double efficiency = 0.0;          // output / (output + losses)
    double bus_reference_counts = 0.0;  // mean of the firmware's bus reference (VgainU16); 0 without firmware
    std::size_t samples = 0;
};

class PlateauStats {
public:
    static constexpr std::size_t kHarmonics = 40;

    // Starts a plateau at the plant's present time.
    explicit PlateauStats(const plant::PowerStage& plant);

    // One sample of the waveforms; call at a fixed rate.
    void sample(const plant::PowerStage& plant);
    // The firmware's bus reference at the same instant (closed loop only).
    void sample_reference(double bus_reference_counts);

    PlateauFigures finish(const plant::PowerStage& plant) const;

private:
    struct Sums {
        double v_sq = 0.0;
        double i_sq = 0.0;
        std::array<double, kHarmonics + 1> cos_sum{};
        std::array<double, kHarmonics + 1> sin_sum{};
        std::size_t count = 0;
        void add(const Sums& other);
    };

    plant::EnergyLedger energy_at_start_{};
    double start_s_ = 0.0;
    double bus_sum_V_ = 0.0;
    double reference_sum_counts_ = 0.0;
    std::size_t reference_count_ = 0;
    double bus_min_V_ = 0.0;
    double bus_max_V_ = 0.0;
    std::size_t bus_count_ = 0;
    double first_angle_rad_ = 0.0;
    std::size_t whole_cycle_count_ = 0;
    Sums whole_cycles_{};  // completed line cycles
    Sums open_cycle_{};    // the cycle in progress
};

}  // namespace varnix::run
