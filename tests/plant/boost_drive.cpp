/*
 * Turns a fixed-duty boost timing into gate states and steps the plant through them. The run first
 * builds one period's sorted list of edge and sample instants with the gates that follow each,
 * then replays that list every period. At each instant the plant is advanced, sampled and only
 * then switched, so a callback at an edge still sees the old gates.
 */
#include "boost_drive.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace varnix::plant::test {

namespace {

struct LegState {
    bool main = false;
    bool sync = false;
};

// Intervals are half open. With the default timing the main switch is on from 0.4 to 6.65 us and
// the synchronous one from 7.05 to 12.5 us.
LegState leg_state(const BoostDrive& d, double tau_s) {
    const double on_start = d.dead_time_s;
    const double on_end = on_start + d.on_fraction * d.period_s;
    LegState s;
    s.main = tau_s >= on_start && tau_s < on_end;
    s.sync = d.synchronous && tau_s >= on_end + d.dead_time_s && tau_s < d.period_s;
    return s;
}

}  // namespace

GateInputs boost_gates(const BoostDrive& d, double tau_s) {
    const LegState a = leg_state(d, tau_s);
    double tau_b = tau_s - 0.5 * d.period_s;
    if (tau_b < 0.0) tau_b += d.period_s;
    const LegState b = d.phase_b ? leg_state(d, tau_b) : LegState{};
    GateInputs g;
    g.phase_a_lower = a.main;
    g.phase_a_upper = a.sync;
    g.phase_b_lower = b.main;
    g.phase_b_upper = b.sync;
    g.slow_lower = true;
    return g;
}

void run_periods(PowerStage& plant, const BoostDrive& d, int periods, int samples_per_period,
                 const BoostSample& sample) {
    const double on_end = d.dead_time_s + d.on_fraction * d.period_s;
    struct Mark {
        double tau_s;
        bool is_sample;
    };
    std::vector<Mark> marks;
    for (const double m : {0.0, d.dead_time_s, on_end, on_end + d.dead_time_s}) {
        marks.push_back({m, false});
        double shifted = m + 0.5 * d.period_s;
        if (shifted >= d.period_s) shifted -= d.period_s;
        marks.push_back({shifted, false});
    }
    for (int k = 0; k < samples_per_period; ++k) marks.push_back({d.period_s * k / samples_per_period, true});
    // A stable sort keeps an edge ahead of a sample at the same instant, as edges were added
    // first.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Mark& a, const Mark& b) { return a.tau_s < b.tau_s; });
    // The gates after an edge are those in the middle of the interval it opens (robust against
    // rounding of the edge times).
    std::vector<GateInputs> after(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const double next = i + 1 < marks.size() ? marks[i + 1].tau_s : d.period_s;
        after[i] = boost_gates(d, 0.5 * (marks[i].tau_s + next));
    }
    const double start_s = plant.time_s();
    for (int p = 0; p < periods; ++p) {
        // Multiplying from the start time keeps rounding errors from adding up over many periods.
        const double period_start_s = start_s + p * d.period_s;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            plant.advance_to(period_start_s + marks[i].tau_s);
            if (sample) sample(plant, marks[i].tau_s, !marks[i].is_sample);
            plant.set_gates(after[i]);
        }
    }
    // The last mark lies before the period's end, so the remaining stretch is run here.
    plant.advance_to(start_s + periods * d.period_s);
}

BoardParameters dc_board(double volts) {
    BoardParameters b;
    // Dividing by sqrt(2) makes the peak equal `volts`; a negative value puts N above L.
    b.line_rms_V = volts / std::numbers::sqrt2;
    b.line_frequency_Hz = 0.0;
    b.line_phase_rad = 0.5 * std::numbers::pi;
    return b;
}

}  // namespace varnix::plant::test
