// Reading the circuit never ends a step: the state at any instant comes from the start of the step
// it lies in, at the time or later (a conversion resolved when its result is read asks for its
// sampling instant, back to the last input change).
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "boost_drive.h"
#include "power_stage.h"

namespace varnix::plant {
namespace {

BoardParameters board() {
    BoardParameters b = test::dc_board(200.0);
    b.load = {LoadKind::ConstantPower, 1500.0};
    return b;
}

struct Read {
    double t_s = 0.0;
    double phase_a = 0.0;
    double bus = 0.0;
    double line_l = 0.0;
};

enum class Reading { None, Recorder, Chip };

// Phase A in continuous conduction, read at 17 instants a period (off the gate edges): not at all,
// as a recorder reads (signals()) or as the chip does (sensed_counts(), in time order).
std::vector<Read> drive(PowerStage& plant, Reading reading, int periods) {
    test::BoostDrive d;
    d.on_fraction = 0.4;
    std::vector<Read> reads;
    plant.set_state({15.0, 200.0, 7.0, 7.0, 330.0, true});
    test::run_periods(plant, d, periods, 17, [&](const PowerStage& p, double, bool at_edge) {
        if (at_edge) return;
        Read r{p.time_s()};
        if (reading == Reading::Recorder) r.phase_a = p.signals().phase_a_current_A;
        if (reading == Reading::Chip)
            r = {r.t_s, p.sensed_counts(SensedSignal::PhaseACurrent), p.sensed_counts(SensedSignal::Bus),
                 p.sensed_counts(SensedSignal::LineL)};
        reads.push_back(r);
    });
    return reads;
}

TEST(PlantDenseOutput, ReadsEndNoStepAndChangeNothing) {
    constexpr int kPeriods = 40;
    PowerStage unread(board());
    (void)drive(unread, Reading::None, kPeriods);
    PowerStage recorded(board());
    (void)drive(recorded, Reading::Recorder, kPeriods);
    PowerStage chip(board());
    (void)drive(chip, Reading::Chip, kPeriods);
    // The same steps, bit for bit: reads use transition matrices of their own.
    for (const PowerStage* p : {&recorded, &chip}) {
        EXPECT_EQ(p->counters().steps, unread.counters().steps);
        EXPECT_EQ(p->signals().phase_a_current_A, unread.signals().phase_a_current_A);
        EXPECT_EQ(p->signals().bus_voltage_V, unread.signals().bus_voltage_V);
        EXPECT_EQ(p->energy().load_J, unread.energy().load_J);
        EXPECT_EQ(p->energy().phase_a_leg_J, unread.energy().phase_a_leg_J);
    }
    // Steps end at gate edges, solved events and the points of the 10 us grid, not at the reads.
    const PlantCounters& c = unread.counters();
    EXPECT_LE(c.steps,
              c.gate_edges + c.solved_events + static_cast<std::uint64_t>(kPeriods * 12.5 / 10.0) + 2U);
}

TEST(PlantDenseOutput, PastInstantsReadAsTheyWereAtTheTime) {
    // Gates held (no input change) while the plant runs through several steps and an event: the
    // phase current falls to zero through the upper diode, then the line's ringing goes on.
    BoardParameters b = test::dc_board(200.0);
    b.load = {LoadKind::Resistive, 100.0};
    const auto start = [&](PowerStage& p) {
        p.set_gates({.slow_lower = true});
        p.set_state({0.0, 200.0, 3.0, 0.0, 330.0, true});
    };
    std::vector<double> instants;
    for (int k = 1; k <= 120; ++k) instants.push_back(k * 0.37e-6);
    // At the time: advanced to each instant and read there.
    PowerStage now(b);
    start(now);
    std::vector<std::array<double, 3>> at_the_time;
    for (const double t : instants) {
        now.advance_to(t);
        at_the_time.push_back({now.sensed_counts(SensedSignal::PhaseACurrent),
                               now.sensed_counts(SensedSignal::Bus), now.sensed_counts(SensedSignal::LineL)});
    }
    // Later: advanced past all of them at once, then read back.
    PowerStage later(b);
    start(later);
    later.advance_to(instants.back());
    EXPECT_GT(later.counters().solved_events, 0U);
    EXPECT_GT(later.counters().steps, 3U);
    for (std::size_t i = 0; i < instants.size(); ++i) {
        SCOPED_TRACE(instants[i]);
        EXPECT_NEAR(later.sensed_counts_at(SensedSignal::PhaseACurrent, instants[i]), at_the_time[i][0],
                    1e-9);
        EXPECT_NEAR(later.sensed_counts_at(SensedSignal::Bus, instants[i]), at_the_time[i][1], 1e-9);
        EXPECT_NEAR(later.sensed_counts_at(SensedSignal::LineL, instants[i]), at_the_time[i][2], 1e-9);
    }
    // Before the last input change the past is gone.
    later.set_gates({.phase_a_lower = true, .slow_lower = true});
    later.advance_to(instants.back() + 1e-6);
    EXPECT_THROW((void)later.sensed_counts_at(SensedSignal::Bus, 0.5 * instants.back()), std::out_of_range);
}

}  // namespace
}  // namespace varnix::plant
