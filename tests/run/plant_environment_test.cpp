// The chip's view of the plant: pin wiring, sensed signals and comparator watches.
#include <gtest/gtest.h>

#include "plant_environment.h"

namespace varnix::run {
namespace {

TEST(PlantEnvironment, GatePinsDriveTheBoardsSwitches) {
    const struct Case {
        chip::GateOutputs pins;
        plant::GateInputs expected;
    } cases[] = {
        {{.phase_a_ch_a = true}, {.phase_a_upper = true}},
        {{.phase_a_ch_b = true}, {.phase_a_lower = true}},
        {{.phase_b_ch_a = true}, {.phase_b_upper = true}},
        {{.phase_b_ch_b = true}, {.phase_b_lower = true}},
        {{.slow_ch_a = true}, {.slow_lower = true}},
        {{.slow_ch_b = true}, {.slow_upper = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(physical_gates(c.pins), c.expected);
}

TEST(PlantEnvironment, ComparatorWatchStopsAtTheCurrentLimit) {
    plant::BoardParameters b;
    b.line_rms_V = 200.0 / 1.4142135623730951;
    b.line_frequency_Hz = 0.0;
    b.line_phase_rad = 1.5707963267948966;  // a 200 V DC line
    b.load = {plant::LoadKind::Resistive, 1e9};
    b.x_capacitance_F = 1.0;  // a stiff input: the current ramps at exactly V/L
    plant::PowerStage plant(b);
    plant.set_state({0.0, 200.0, 0.0, 0.0, 400.0, true});
    PlantEnvironment env(plant);
    // Phase A's lower switch on with the slow leg's lower switch: the current ramps at V/L.
    env.set_gates({.phase_a_ch_b = true, .slow_ch_a = true});
    const double limit_counts = 2048.0 + 1551.0;
    const chip::ComparatorWatch watches[] = {{chip::AnalogInput::Bus, 3565.0, true},
                                             {chip::AnalogInput::PhaseACurrent, limit_counts, true}};
    const chip::Advance a = env.advance_to(1e-3, watches);
    EXPECT_EQ(a.crossed_watch, 1);
    const double i_limit_A = 1551.0 * b.current_sense_A_per_count;
    EXPECT_NEAR(a.reached_s, i_limit_A * b.boost_inductance_H / 200.0, 0.01 * a.reached_s);  // the resistive drops slow it by under 1 %
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::PhaseACurrent), limit_counts, 1e-3);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), 400.0 / b.bus_sense_V_per_count, 1.0);
}

TEST(PlantEnvironment, PortInputsFollowTheirTimedLevels) {
    plant::PowerStage plant;
    PlantEnvironment env(plant);
    env.set_port_input_at(1e-3, chip::EmbPort::Port3, true);
    env.set_port_input_at(2e-3, chip::EmbPort::Port4, false);
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port3));
    EXPECT_TRUE(env.emb_port_input(chip::EmbPort::Port4));
    env.advance_to(1.5e-3, {});
    EXPECT_TRUE(env.emb_port_input(chip::EmbPort::Port3));
    EXPECT_TRUE(env.emb_port_input(chip::EmbPort::Port4));
    env.advance_to(2e-3, {});
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port4));
}

}  // namespace
}  // namespace varnix::run
