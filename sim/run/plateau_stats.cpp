/*
 * Builds the figures of one plateau from differences between snapshots of the plant's running
 * energy totals, taken at the start and at the last closed line cycle. In between, mark extends
 * the source voltage's integral and closes cycles, on_step feeds the harmonics, and
 * follow_reference weights the bus reference by time. finish changes none of these sums, so it can
 * be called midway, but its energy window reaches only to the last cycle that mark has closed.
 */
#include "plateau_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace varnix::run {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A stop within this much of a cycle boundary counts as at it (the plant's ticks are 0.13 ps).
constexpr double kBoundaryTolerance_s = 1e-9;
}  // namespace

// The plant must outlive this object, whose destructor calls back into it. The voltage integral
// starts at the same instant as the energy snapshot, so both windows begin together.
PlateauStats::PlateauStats(plant::PowerStage& plant)
    : plant_(&plant),
      harmonics_(plant.time_s(), plant.line_angle_rad(), plant.line_angular_frequency_rad_s()) {
    plant.track_bus_range(true);
    start_ = {plant.time_s(), plant.energy(), plant.stored_energy()};
    last_cycle_end_ = start_;
    const double omega = plant.line_angular_frequency_rad_s();
    if (omega > 0.0) cycle_s_ = 2.0 * std::numbers::pi / omega;
    line_t_s_ = start_.t_s;
    line_angle_rad_ = plant.line_angle_rad();
}

PlateauStats::~PlateauStats() { plant_->track_bus_range(false); }

double PlateauStats::next_cycle_end_s() const {
    if (cycle_s_ <= 0.0) return std::numeric_limits<double>::infinity();
    // Counted from the start and not from the last stop, so late stops do not add up. Starting at
    // 0.1 s on a 50 Hz line, with two cycles closed, the next boundary is 0.1 + 3 x 0.02 = 0.16 s.
    return start_.t_s + static_cast<double>(whole_cycle_count_ + 1) * cycle_s_;
}

void PlateauStats::mark(const plant::PowerStage& plant) {
    // The source is peak sin(angle) with the angle running at omega since the last call: the
    // integral of its square is peak^2 (dt / 2 - (sin 2 angle1 - sin 2 angle0) / (4 omega)).
    const double t_s = plant.time_s();
    const double angle = plant.line_angle_rad();
    const double dt_s = t_s - line_t_s_;
    if (dt_s > 0.0) {
        // The present omega and peak are applied to the whole interval since the last call, so a
        // line change needs a call before it. The call just after adds no time but takes over the
        // new angle.
        const double omega = plant.line_angular_frequency_rad_s();
        const double peak = plant.line_peak_V();
        // Over a full 50 Hz cycle the sine terms cancel and leave 0.01 s. A 325 V peak then gives
        // 325^2 x 0.01 / 0.02 = 52812 V^2, about 230 V rms. At omega 0 the source is constant and
        // its square is just multiplied by the time.
        const double unit_square_s =
            omega > 0.0
                ? 0.5 * dt_s - (std::sin(2.0 * angle) - std::sin(2.0 * line_angle_rad_)) / (4.0 * omega)
                : dt_s * std::sin(angle) * std::sin(angle);
        open_cycle_.v_sq_V2s += peak * peak * unit_square_s;
        open_cycle_.duration_s += dt_s;
    }
    line_t_s_ = t_s;
    line_angle_rad_ = angle;
    // At most one cycle closes per call, so a jump across two boundaries would count as one cycle.
    // On a line that does not alternate the boundary is infinite and none closes.
    if (t_s < next_cycle_end_s() - kBoundaryTolerance_s) return;
    whole_cycles_.v_sq_V2s += open_cycle_.v_sq_V2s;
    whole_cycles_.duration_s += open_cycle_.duration_s;
    open_cycle_ = Sums{};
    ++whole_cycle_count_;
    last_cycle_end_ = {t_s, plant.energy(), plant.stored_energy()};
}

// Each value counts until the next call: 2000 counts for 1 ms and then 2100 for 3 ms average to
// (2000 + 6300) / 4 = 2075. A call at an earlier or equal time adds nothing and only replaces the
// value.
void PlateauStats::follow_reference(double t_s, double bus_reference_counts) {
    if (reference_from_s_ < 0.0) {
        reference_start_s_ = t_s;
    } else if (t_s > reference_from_s_) {
        reference_integral_counts_s_ += reference_counts_ * (t_s - reference_from_s_);
    }
    reference_from_s_ = std::max(reference_from_s_, t_s);
    reference_counts_ = bus_reference_counts;
}

PlateauFigures PlateauStats::finish(const plant::PowerStage& plant) const {
    const plant::BoardParameters& b = plant.board();
    PlateauFigures f;
    f.start_s = start_.t_s;
    f.end_s = plant.time_s();
    f.whole_cycles = whole_cycle_count_;
    if (reference_from_s_ >= 0.0) {
        const double to_s = std::max(f.end_s, reference_from_s_);
        const double integral = reference_integral_counts_s_ + reference_counts_ * (to_s - reference_from_s_);
        f.bus_reference_counts =
            to_s > reference_start_s_ ? integral / (to_s - reference_start_s_) : reference_counts_;
    }

    // The bus over the whole plateau, on the exact solution.
    const double duration_s = f.end_s - f.start_s;
    if (duration_s > 0.0)
        f.bus_mean_V = (plant.energy().bus_voltage_Vs - start_.energy.bus_voltage_Vs) / duration_s;
    const plant::BusRange range = plant.bus_range();
    if (range.valid) {
        f.bus_min_V = range.min_V;
        f.bus_max_V = range.max_V;
        f.bus_peak_to_peak_V = range.max_V - range.min_V;
    }
    f.bus_mean_counts = f.bus_mean_V / b.bus_sense_V_per_count;
    f.bus_peak_to_peak_counts = f.bus_peak_to_peak_V / b.bus_sense_V_per_count;

    // Waveform figures over whole line cycles only.
    f.line_voltage_rms_V = kNaN;
    f.line_current_rms_A = kNaN;
    f.current_thd = kNaN;
    f.power_factor = kNaN;
    if (whole_cycles_.duration_s > 0.0)
        f.line_voltage_rms_V = std::sqrt(whole_cycles_.v_sq_V2s / whole_cycles_.duration_s);
    const double frequency_Hz = cycle_s_ > 0.0 ? 1.0 / cycle_s_ : 0.0;
    f.power_quality = assess_power_quality(harmonics_, f.line_voltage_rms_V, frequency_Hz);
    if (f.power_quality.whole_cycles > 0) {
        f.line_current_rms_A = f.power_quality.current_rms_A;
        f.current_thd = f.power_quality.thd;
    }

    // Energy figures over the whole cycles (the whole window if there are none).
    const Snapshot end = whole_cycle_count_ > 0
                             ? last_cycle_end_
                             : Snapshot{plant.time_s(), plant.energy(), plant.stored_energy()};
    f.window_end_s = end.t_s;
    const double window_s = end.t_s - start_.t_s;
    if (window_s > 0.0) {
        const plant::EnergyLedger e = end.energy - start_.energy;
        const auto per_s = [window_s](double j) { return j / window_s; };
        f.source_power_W = per_s(e.source_J);
        f.input_power_W = per_s(e.input_terminals_J);
        f.output_power_W = per_s(e.load_J);
        // The converter's storage: bus capacitor, X capacitor and boost inductors (the line's own
        // inductance lies outside the input terminals).
        f.bus_energy_change_J = end.stored.bus_capacitor_J - start_.stored.bus_capacitor_J;
        f.stored_power_W = per_s(f.bus_energy_change_J + end.stored.converter_J - start_.stored.converter_J);
        f.losses_W = per_s(e.converter_losses_J());
        f.balance_W = f.input_power_W - f.output_power_W - f.stored_power_W - f.losses_W;
        // Power going into storage counts as useful: 1000 W in, 950 W out and 20 W stored give
        // 0.97. Without a positive input the figure stays 0.
        if (f.input_power_W > 0.0) f.efficiency = (f.output_power_W + f.stored_power_W) / f.input_power_W;

        LossBreakdown& l = f.loss;
        // Filled by position, so the order must follow the fields of PhaseLosses; a swap would
        // still compile and put losses under the wrong name.
        l.phase_a = {per_s(e.phase_a_leg_J),           per_s(e.phase_a_overlap_J),
                     per_s(e.phase_a_output_charge_J), per_s(e.phase_a_recovery_J),
                     per_s(e.phase_a_inductor_J),      per_s(e.phase_a_core_J)};
        l.phase_b = {per_s(e.phase_b_leg_J),           per_s(e.phase_b_overlap_J),
                     per_s(e.phase_b_output_charge_J), per_s(e.phase_b_recovery_J),
                     per_s(e.phase_b_inductor_J),      per_s(e.phase_b_core_J)};
        l.slow_leg_W = per_s(e.slow_leg_J);
        l.bus_capacitor_esr_W = per_s(e.bus_capacitor_esr_J);
        l.inrush_resistor_W = per_s(e.inrush_resistor_J);
        l.relay_contact_W = per_s(e.relay_contact_J);
        l.line_impedance_W = per_s(e.source_resistance_J);

        const double r = b.boost_inductor_resistance_Ohm;
        if (r > 0.0 && whole_cycle_count_ > 0) {
            // The winding's loss energy is rms^2 x r x time, solved here for the rms: 0.5 J in
            // 0.05 ohm over 0.1 s gives 10 A.
            f.phase_a_rms_A = std::sqrt(e.phase_a_inductor_J / (r * window_s));
            f.phase_b_rms_A = std::sqrt(e.phase_b_inductor_J / (r * window_s));
            if (f.phase_b_rms_A > 0.0) f.phase_balance = f.phase_a_rms_A / f.phase_b_rms_A;
        }
        const double apparent = f.line_voltage_rms_V * f.line_current_rms_A;
        // A NaN in either rms value makes this comparison false, so the power factor keeps its
        // NaN.
        if (apparent > 0.0) f.power_factor = f.source_power_W / apparent;
    }
    return f;
}

void PlateauStats::state(state::StateArchive& ar) {
    ar.raw(start_);
    ar.raw(last_cycle_end_);
    ar(cycle_s_, reference_integral_counts_s_, reference_from_s_, reference_counts_, reference_start_s_,
       whole_cycle_count_, line_t_s_, line_angle_rad_);
    ar.raw(whole_cycles_);
    ar.raw(open_cycle_);
    harmonics_.state(ar);
}

}  // namespace varnix::run
