// Plant-only runs through the scenario layer: the open-loop driver with the main switches held off
// makes the stage a diode rectifier with a capacitor, whose figures physics fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "simulation.h"
#include "validation.h"

namespace varnix::run {
namespace {

// The plant alone as a diode rectifier: main switches held off, relay closed, no files. `head` gives
// the run's length, load and events.
RunResult rectifier_run(const std::string& head) {
    return run_scenario(parse_scenario("mode = \"open_loop\"\n" + head + R"(
        [open_loop]
        duty = 0.0
        synchronous = false
        relay_closed = true
        [output]
        csv = false
        progress = false
    )"),
                        false);
}

TEST(OpenLoopRun, RectifierPlateausFollowTheLoadSteps) {
    const RunResult r = rectifier_run(R"(
        end_s = 0.6
        plateau_settle_s = 0.15
        [load]
        kind = "resistive"
        value = 200.0
        [[events]]
        at_s = 0.3
        load = { kind = "resistive", value = 100.0 }
    )");
    ASSERT_EQ(r.events.size(), 1U);
    EXPECT_NEAR(r.events[0].t_s, 0.3, 13e-6) << "applied at the first switching period from its time";
    ASSERT_EQ(r.plateaus.size(), 2U);
    const double peak_V = 230.0 * std::sqrt(2.0);
    const double resistances[] = {200.0, 100.0};
    for (std::size_t i = 0; i < 2; ++i) {
        const PlateauFigures& f = r.plateaus[i].figures;
        SCOPED_TRACE(r.plateaus[i].label);
        // Peak charging: the bus sits below the line peak by the diode drops and the ripple.
        EXPECT_LT(f.bus_mean_V, peak_V);
        EXPECT_GT(f.bus_mean_V, 0.85 * peak_V);
        EXPECT_NEAR(f.output_power_W, f.bus_mean_V * f.bus_mean_V / resistances[i], 0.02 * f.output_power_W);
        // Steady state: the line delivers the load's power and the losses.
        EXPECT_NEAR(f.input_power_W, f.output_power_W + f.losses_W, 0.02 * f.input_power_W);
        // Current in short pulses near the peaks: a poor power factor and a distorted current.
        EXPECT_LT(f.power_factor, 0.8);
        EXPECT_GT(f.current_thd, 0.5);
        // The figures by their definitions: the line's rms over whole cycles, the losses of the
        // diodes and the line path only, and both legs conducting alike with no switching.
        EXPECT_NEAR(f.line_voltage_rms_V, r.scenario.board.line_rms_V, 0.001 * r.scenario.board.line_rms_V);
        EXPECT_GT(f.efficiency, 0.9);
        EXPECT_LT(f.efficiency, 1.0);
        EXPECT_NEAR(f.phase_balance, 1.0, 0.01);
    }
    EXPECT_LT(r.plateaus[1].figures.bus_mean_V, r.plateaus[0].figures.bus_mean_V)
        << "the heavier load pulls it down";
    EXPECT_GT(r.plateaus[1].figures.bus_peak_to_peak_V, r.plateaus[0].figures.bus_peak_to_peak_V);
    EXPECT_TRUE(r.shoot_throughs.empty());
}

TEST(OpenLoopRun, PhaseJumpSwingsTheLineAtItsInstant) {
    // The rectifier with the relay closed at a light load: the line's positive peak at 0.305 s. A
    // jump of 180 degrees there swings the source from +325 V to -325 V at once: the X capacitor and
    // the bus are recharged through the line's inductance in the other polarity, a line current
    // many times the light load's. The same run without the jump (0 degrees) is the reference.
    const auto run = [](double jump_deg) {
        return rectifier_run(R"(
            end_s = 0.34
            plateau_settle_s = 0.01
            [load]
            kind = "resistive"
            value = 2000.0
            [[events]]
            at_s = 0.305
            line = { phase_jump_deg = )" +
                             format_value(jump_deg) + " }");
    };
    const RunResult still = run(0.0);
    const RunResult jumped = run(180.0);
    ASSERT_EQ(jumped.events.size(), 1U);
    EXPECT_EQ(jumped.events[0].label, "line phase jump 180 deg");
    EXPECT_NEAR(jumped.events[0].t_s, 0.305, 13e-6);
    // The plateau that begins at the event (the first one holds the power-up inrush).
    ASSERT_EQ(jumped.plateaus.size(), 2U);
    ASSERT_EQ(still.plateaus.size(), 2U);
    const Peak& jump_peak = jumped.plateaus[1].verdict.line_peak;
    EXPECT_GT(jump_peak.value, 5.0 * still.plateaus[1].verdict.line_peak.value);
    EXPECT_GE(jump_peak.t_s, 0.305);
    EXPECT_LT(jump_peak.t_s, 0.315) << "within the half-cycle after the jump";
}

}  // namespace
}  // namespace varnix::run
