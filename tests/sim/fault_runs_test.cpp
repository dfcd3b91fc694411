// Faults in closed-loop runs: the shipped swell scenario's input over-voltage fault with its stop and
// restart, and the board's input-current detector latching the converter off on its third event.
//
// Each test runs a scenario of 7.4 or 12.5 simulated seconds (a few seconds of wall clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "simulation.h"

namespace varnix::run {
namespace {

Scenario shipped(const char* name) {
    Scenario sc = load_scenario(std::string(VARNIX_SCENARIO_DIR) + "/" + name + ".toml");
    sc.output.progress = false;
    return sc;
}

std::optional<double> first_after(const Timeline& t, MilestoneEvent e, std::int64_t value, double after_s) {
    for (const TimelineEntry& x : t.entries())
        if (x.event == e && x.value == value && x.t_s > after_s) return x.t_s;
    return std::nullopt;
}

// The swell to 300 V takes the input level clearly out of its window: the over-voltage fault is
// declared once and stays, the converter stops and opens the relay, and once the line is back it
// restarts from state 192 to 204. It failed at 285 V: the level hovered at the window's edge and
// the fault never came.
TEST(SimFaultRuns, LineSwellDeclaresTheOverVoltageFaultStopsAndRestarts) {
    const RunResult r = run_scenario(shipped("line_swell_fault"), false);
    const Timeline& t = r.timeline;
    const auto running = t.first({MilestoneKind::RunState, 204});
    ASSERT_TRUE(running);
    const auto fault = first_after(t, MilestoneEvent::InputStatus, 0x10, *running);
    ASSERT_TRUE(fault) << "input over-voltage fault";
    EXPECT_GT(*fault, 6.3);
    EXPECT_LT(*fault, 6.45) << "34 passes after the level left the window";
    const auto stop = first_after(t, MilestoneEvent::StopRequest, 1, *running);
    ASSERT_TRUE(stop);
    EXPECT_NEAR(*stop, *fault, 2e-3);
    const auto relay_open = first_after(t, MilestoneEvent::RelayContact, 0, *running);
    ASSERT_TRUE(relay_open);
    EXPECT_GT(*relay_open, *fault);
    // Declared once: no second fault entry and no flicker back to a clear byte while the swell lasts.
    EXPECT_FALSE(first_after(t, MilestoneEvent::InputStatus, 0x10, *fault));
    const auto cleared = first_after(t, MilestoneEvent::InputStatus, 0x00, *fault);
    ASSERT_TRUE(cleared);
    EXPECT_GT(*cleared, 6.65 + 3.6) << "3601 good passes after the line came back";
    const auto restart = first_after(t, MilestoneEvent::RunState, 192, *fault);
    const auto again = first_after(t, MilestoneEvent::RunState, 204, *fault);
    ASSERT_TRUE(restart && again);
    EXPECT_LT(*again, r.end_s);
    EXPECT_EQ(t.count(MilestoneEvent::BusOvComparator), 0U) << "the bus stays below the comparator level";
    EXPECT_EQ(t.count(MilestoneEvent::PortBrake), 0U);
}

// With the input-current detector's threshold at 16 A, below the full-load peak (some 20 A of input
// current at 3.3 kW) and below the peaks of the half-load step's transient, the line peaks brake
// through port 4 from the first load step on; the brake interrupt counts the events and the third
// latches the converter off for good. (With the board's 60 A nothing trips, full load included:
// startup_test.cpp reads that from the default run.)
TEST(SimFaultRuns, InputCurrentDetectorLatchesTheConverterOffOnItsThirdEvent) {
    Scenario sc = shipped("default");
    sc.board.input_current_detector_A = 16.0;
    sc.end_s = 7.4;  // full load from 7.0 s
    const RunResult r = run_scenario(sc, false);
    const Timeline& t = r.timeline;
    const auto latched = first_after(t, MilestoneEvent::PortBrake, 1, 0.0);
    ASSERT_TRUE(latched);
    EXPECT_GT(*latched, 6.0);
    EXPECT_LT(*latched, 6.1) << "within a few line peaks of the load step";
    // The control step keeps the gates braked from then on: the bus falls to what the body
    // diodes rectify from the line (its peak, 325 V, less the drops under load).
    EXPECT_LT(r.final_bus_V, 330.0);
    EXPECT_FALSE(first_after(t, MilestoneEvent::RunState, 192, *latched)) << "nothing restarts it";
}

}  // namespace
}  // namespace varnix::run
