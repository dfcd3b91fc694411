#include "plateau_stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnix::run {

void PlateauStats::Sums::add(const Sums& other) {
    v_sq += other.v_sq;
    i_sq += other.i_sq;
    for (std::size_t k = 0; k <= kHarmonics; ++k) {
        cos_sum[k] += other.cos_sum[k];
        sin_sum[k] += other.sin_sum[k];
    }
    count += other.count;
}

PlateauStats::PlateauStats(const plant::PowerStage& plant)
    : energy_at_start_(plant.energy()), start_s_(plant.time_s()) {}

void PlateauStats::sample(const plant::PowerStage& plant) {
    const plant::PlantSignals s = plant.signals();
    if (bus_count_ == 0) {
        bus_min_V_ = s.bus_voltage_V;
        bus_max_V_ = s.bus_voltage_V;
    }
    bus_sum_V_ += s.bus_voltage_V;
    bus_min_V_ = std::min(bus_min_V_, s.bus_voltage_V);
    bus_max_V_ = std::max(bus_max_V_, s.bus_voltage_V);
    ++bus_count_;

    // The line angle, unwrapped, decides where whole cycles end.
    const double angle = plant.line_angle_rad();
    if (open_cycle_.count == 0 && whole_cycles_.count == 0) first_angle_rad_ = angle;
    if (angle - first_angle_rad_ >= 2.0 * std::numbers::pi * static_cast<double>(whole_cycle_count_ + 1)) {
        whole_cycles_.add(open_cycle_);
        open_cycle_ = Sums{};
        ++whole_cycle_count_;
    }
    open_cycle_.v_sq += s.source_voltage_V * s.source_voltage_V;
    open_cycle_.i_sq += s.line_current_A * s.line_current_A;
    // cos(k a) and sin(k a) by the angle-addition recurrence.
    const double c1 = std::cos(angle);
    const double s1 = std::sin(angle);
    double ck = 1.0;
    double sk = 0.0;
    for (std::size_t k = 1; k <= kHarmonics; ++k) {
        const double c_next = ck * c1 - sk * s1;
        sk = sk * c1 + ck * s1;
        ck = c_next;
        open_cycle_.cos_sum[k] += s.line_current_A * ck;
        open_cycle_.sin_sum[k] += s.line_current_A * sk;
    }
    ++open_cycle_.count;
}

void PlateauStats::sample_reference(double bus_reference_counts) {
    reference_sum_counts_ += bus_reference_counts;
    ++reference_count_;
}

PlateauFigures PlateauStats::finish(const plant::PowerStage& plant) const {
    const plant::BoardParameters& b = plant.board();
    PlateauFigures f;
    f.start_s = start_s_;
    f.end_s = plant.time_s();
    f.samples = bus_count_;
    const double duration_s = f.end_s - f.start_s;
    if (bus_count_ > 0) {
        f.bus_mean_V = bus_sum_V_ / static_cast<double>(bus_count_);
        if (reference_count_ > 0) f.bus_reference_counts = reference_sum_counts_ / static_cast<double>(reference_count_);
        f.bus_peak_to_peak_V = bus_max_V_ - bus_min_V_;
        f.bus_mean_counts = f.bus_mean_V / b.bus_sense_V_per_count;
        f.bus_peak_to_peak_counts = f.bus_peak_to_peak_V / b.bus_sense_V_per_count;
    }
    // Waveform figures over whole cycles when there are any, else over every sample.
    Sums all = whole_cycles_;
    if (all.count == 0) all = open_cycle_;
    if (all.count > 0) {
        const double n = static_cast<double>(all.count);
        f.line_voltage_rms_V = std::sqrt(all.v_sq / n);
        f.line_current_rms_A = std::sqrt(all.i_sq / n);
        double harmonics_sq = 0.0;
        for (std::size_t k = 2; k <= kHarmonics; ++k)
            harmonics_sq += all.cos_sum[k] * all.cos_sum[k] + all.sin_sum[k] * all.sin_sum[k];
        const double fundamental_sq = all.cos_sum[1] * all.cos_sum[1] + all.sin_sum[1] * all.sin_sum[1];
        if (fundamental_sq > 0.0) f.current_thd = std::sqrt(harmonics_sq / fundamental_sq);
    }
    if (duration_s > 0.0) {
        const plant::EnergyLedger e = plant.energy() - energy_at_start_;
        f.input_power_W = e.source_J / duration_s;
        f.output_power_W = e.load_J / duration_s;
        f.losses_W = (e.losses_J() - e.source_resistance_J) / duration_s;
        // Output over output plus the converter's losses: what the bus capacitor gave or took over
        // the plateau (a bus that ends lower or higher than it started) is no conversion loss.
        if (f.output_power_W + f.losses_W > 0.0) f.efficiency = f.output_power_W / (f.output_power_W + f.losses_W);
        const double r = b.boost_inductor_resistance_Ohm;
        if (r > 0.0) {
            f.phase_a_rms_A = std::sqrt(e.phase_a_inductor_J / (r * duration_s));
            f.phase_b_rms_A = std::sqrt(e.phase_b_inductor_J / (r * duration_s));
            if (f.phase_b_rms_A > 0.0) f.phase_balance = f.phase_a_rms_A / f.phase_b_rms_A;
        }
        const double apparent = f.line_voltage_rms_V * f.line_current_rms_A;
        if (apparent > 0.0) f.power_factor = f.input_power_W / apparent;
    }
    return f;
}

}  // namespace varnix::run
