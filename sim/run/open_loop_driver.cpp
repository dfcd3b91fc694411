/*
 * Drives the power stage with a fixed gate pattern, without firmware. The constructor works out
 * one edge list per line polarity, and run_until replays the fitting list period by period,
 * advancing the plant to each edge before setting the gates. Times are kept as whole timer counts
 * and turned into seconds only for the plant, so rounding does not build up over a long run.
 */
#include "open_loop_driver.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace varnix::run {

namespace {

// Switch states of one fast leg by role; gates_at maps the roles to upper and lower switches.
struct LegWaveform {
    bool main = false;
    bool sync = false;
};

}  // namespace

OpenLoopDriver::OpenLoopDriver(plant::PowerStage& plant, const OpenLoopSettings& settings)
    : plant_(plant), settings_(settings) {
    // Main switch from one dead time into the period to the duty compare, which stays within
    // the period less one dead time.
    const double on_counts =
        std::clamp(settings.duty, 0.0, 1.0) * static_cast<double>(settings.period_counts);
    // With the defaults the on-time is 0.2 x 96154 = 19231 counts, so the main switch turns off at
    // 3077 + 19231 = 22308. The plans below read this value, so it must be set first.
    duty_off_count_ = std::min(settings.dead_time_counts + static_cast<std::int64_t>(std::llround(on_counts)),
                               settings.period_counts - settings.dead_time_counts);
    positive_ = plan_for(true);
    negative_ = plan_for(false);
    start_count_ = std::llround(plant.time_s() / plant.board().hrpwm_count_s);
    plant_.set_relay_coil(settings.relay_on);
}

double OpenLoopDriver::period_s() const {
    return static_cast<double>(settings_.period_counts) * plant_.board().hrpwm_count_s;
}

plant::GateInputs OpenLoopDriver::gates_at(std::int64_t count, bool line_l_above_n) const {
    const auto leg = [this](std::int64_t c) {
        LegWaveform w;
        w.main = c >= settings_.dead_time_counts && c < duty_off_count_;
        w.sync = settings_.synchronous && c >= duty_off_count_ + settings_.dead_time_counts &&
                 c < settings_.period_counts;
        return w;
    };
    const LegWaveform a = leg(count);
    // Phase B reads the same waveform delayed by the shift. Adding a period before the modulo
    // keeps the argument from going negative for shifts up to one period.
    const LegWaveform b =
        leg((count - settings_.phase_shift_counts + settings_.period_counts) % settings_.period_counts);
    // While L is above N the lower switches boost and the slow leg's lower switch returns the
    // current; in the other half-wave the roles change over.
    plant::GateInputs g;
    g.phase_a_lower = line_l_above_n ? a.main : a.sync;
    g.phase_a_upper = line_l_above_n ? a.sync : a.main;
    g.phase_b_lower = line_l_above_n ? b.main : b.sync;
    g.phase_b_upper = line_l_above_n ? b.sync : b.main;
    g.slow_lower = line_l_above_n;
    g.slow_upper = !line_l_above_n;
    return g;
}

// Collects every count at which a gate can change, for both phases, and stores the gate state from
// there on. Two starts plus three marks per phase make at most 8 edges, which fits kMaxEdges;
// another kind of mark needs that bound checked again.
OpenLoopDriver::PeriodPlan OpenLoopDriver::plan_for(bool line_l_above_n) const {
    const std::int64_t shift = settings_.phase_shift_counts;
    const std::int64_t period = settings_.period_counts;
    std::vector<std::int64_t> marks{0, shift};
    for (const std::int64_t m :
         {settings_.dead_time_counts, duty_off_count_, duty_off_count_ + settings_.dead_time_counts}) {
        if (m < period) marks.push_back(m);
        marks.push_back((m + shift) % period);
    }
    std::sort(marks.begin(), marks.end());
    PeriodPlan plan;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Coinciding marks, such as those of a zero dead time, become one edge.
        if (i > 0 && marks[i] == marks[i - 1]) continue;
        plan.edges[plan.count++] = {marks[i], gates_at(marks[i], line_l_above_n)};
    }
    return plan;
}

void OpenLoopDriver::run_until(double t_end_s,
                               const std::function<void(const plant::PowerStage&)>& on_period) {
    const double count_s = plant_.board().hrpwm_count_s;
    while (true) {
        const std::int64_t period_start = start_count_ + period_index_ * settings_.period_counts;
        // A period runs only if it ends by t_end_s; half a count of tolerance keeps rounding from
        // dropping the last one.
        if (static_cast<double>(period_start + settings_.period_counts) * count_s > t_end_s + 0.5 * count_s)
            break;
        plant_.advance_to(static_cast<double>(period_start) * count_s);
        if (on_period) on_period(plant_);
        const double v_line = plant_.signals().x_cap_voltage_V;
        // Polarity is sampled once per period, so the roles never change in mid-period. At exactly
        // zero volts the previous polarity stays.
        if (v_line != 0.0) line_l_above_n_ = v_line > 0.0;
        const PeriodPlan& plan = line_l_above_n_ ? positive_ : negative_;
        for (std::size_t i = 0; i < plan.count; ++i) {
            plant_.advance_to(static_cast<double>(period_start + plan.edges[i].count) * count_s);
            plant_.set_gates(plan.edges[i].gates_after);
        }
        ++period_index_;
    }
    // Completes the last period with its final gates held. period_index_ persists, so a later call
    // continues from here.
    plant_.advance_to(static_cast<double>(start_count_ + period_index_ * settings_.period_counts) * count_s);
}

}  // namespace varnix::run
