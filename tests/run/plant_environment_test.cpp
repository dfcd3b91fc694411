// The chip's view of the plant: pin wiring, sensed signals, comparator watches, the port inputs and
// their detectors, and the observer that sees the chip's instants.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "plant_environment.h"

namespace varnix::run {
namespace {

// A 200 V DC line into a stiff input (the currents ramp at V/L), relay closed, bus at 400 V.
plant::BoardParameters dc_line_board() {
    plant::BoardParameters b;
    b.line_rms_V = 200.0 / 1.4142135623730951;
    b.line_frequency_Hz = 0.0;
    b.line_phase_rad = 1.5707963267948966;
    b.load = {plant::LoadKind::Resistive, 1e9};
    b.x_capacitance_F = 1.0;
    return b;
}

TEST(PlantEnvironment, GatePinsDriveTheBoardsSwitches) {
    const struct Case {
        chip::GateOutputs pins;
        plant::GateInputs expected;
    } cases[] = {
        {{.phase_a_ch_a = true}, {.phase_a_upper = true}}, {{.phase_a_ch_b = true}, {.phase_a_lower = true}},
        {{.phase_b_ch_a = true}, {.phase_b_upper = true}}, {{.phase_b_ch_b = true}, {.phase_b_lower = true}},
        {{.slow_ch_a = true}, {.slow_lower = true}},       {{.slow_ch_b = true}, {.slow_upper = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(physical_gates(c.pins), c.expected);
}

TEST(PlantEnvironment, AnalogPinsReadTheSensedSignals) {
    plant::PowerStage plant;
    plant.set_state(plant::PlantState{.line_current_A = 0.0,
                                      .x_cap_voltage_V = 0.0,
                                      .phase_a_current_A = 3.0,
                                      .phase_b_current_A = -2.0,
                                      .bus_cap_voltage_V = 400.0,
                                      .relay_closed = false});
    PlantEnvironment env(plant);
    const double counts_per_A = 1.0 / plant.board().current_sense_A_per_count;
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::PhaseACurrent), 2048.0 + 3.0 * counts_per_A, 1e-9);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::PhaseBCurrent), 2048.0 - 2.0 * counts_per_A, 1e-9);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), plant.sensed_counts(plant::SensedSignal::Bus),
                1e-12);
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineL), plant.sensed_counts(plant::SensedSignal::LineL));
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineN), plant.sensed_counts(plant::SensedSignal::LineN));
}

TEST(PlantEnvironment, ComparatorWatchStopsAtTheCurrentLimit) {
    const plant::BoardParameters b = dc_line_board();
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
    EXPECT_NEAR(a.reached_s, i_limit_A * b.boost_inductance_H / 200.0,
                0.01 * a.reached_s);  // the resistive drops slow it by under 1 %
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

// The detectors at power-up see the currents as they are: beyond the threshold in either direction
// on either phase (port 3, active high) or of the input current (port 4, active low), by 0.1 A.
TEST(PlantEnvironment, DetectorsTripBeyondTheirThresholdsInEitherDirection) {
    struct Case {
        double i_a, i_b;
        bool port3, port4;  // pin levels
    };
    const Case cases[] = {
        {44.9, 0.0, false, true},   {45.1, 0.0, true, true},    {-44.9, 0.0, false, true},
        {-45.1, 0.0, true, true},   {0.0, 44.9, false, true},   {0.0, -45.1, true, true},
        {29.9, 30.0, false, true},  {30.0, 30.1, false, false}, {-30.1, -30.0, false, false},
        {44.0, 17.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "A " << c.i_a << " A, B " << c.i_b << " A");
        plant::PowerStage plant(dc_line_board());
        plant.set_state({0.0, c.i_a + c.i_b < 0.0 ? -200.0 : 200.0, c.i_a, c.i_b, 400.0, true});
        ASSERT_NEAR(plant.signals().input_current_A, c.i_a + c.i_b, 1e-9) << "the slow leg returns both";
        PlantEnvironment env(plant);
        EXPECT_EQ(env.emb_port_input(chip::EmbPort::Port3), c.port3);
        EXPECT_EQ(env.emb_port_input(chip::EmbPort::Port4), c.port4);
    }
}

// Phase A's current ramps up through 45 A from 44.9 A; the lower switch turns off after `on_s` and
// the current falls back through the upper diode. The port goes active only when the current has
// stayed beyond 45 A for the 0.5 us filter, at that very instant (the advance ends there); shorter
// excursions are swallowed. It goes inactive 0.5 us after the current is back below 45 A.
TEST(PlantEnvironment, PhaseCurrentDetectorFiltersItsExcursions) {
    const plant::BoardParameters b = dc_line_board();
    // Ramps with the drops at 45 A (inductor, switch or diode, slow-leg switch, bus ESR).
    const double rise = (200.0 - 45.0 * (0.03 + 0.04 + 0.02)) / b.boost_inductance_H;
    const double fall = (400.0 + 0.9 + 45.0 * (0.03 + 0.02 + 0.05) - 200.0) / b.boost_inductance_H;
    const double cross_s = 0.1 / rise;  // about 0.15 us
    struct Case {
        double on_s;
        bool trips;
    };
    // Beyond 45 A for (on - cross) (1 + rise / fall): 0.30 and 0.46 us, then 0.60 us and longer.
    for (const Case& c : {Case{0.3e-6, false}, Case{0.38e-6, false}, Case{0.45e-6, true}, Case{2e-6, true}}) {
        SCOPED_TRACE(c.on_s);
        plant::PowerStage plant(b);
        plant.set_state({0.0, 200.0, 44.9, 0.0, 400.0, true});
        PlantEnvironment env(plant);
        std::vector<std::pair<double, bool>> changes;  // instant, port 3 level
        auto run_to = [&](double t_s) {
            for (;;) {
                const chip::Advance a = env.advance_to(t_s, {});
                if (!a.port_changed) return;
                changes.emplace_back(a.reached_s, env.emb_port_input(chip::EmbPort::Port3));
                EXPECT_TRUE(env.emb_port_input(chip::EmbPort::Port4));
            }
        };
        env.set_gates({.phase_a_ch_b = true, .slow_ch_a = true});
        run_to(c.on_s);
        env.set_gates({.slow_ch_a = true});
        run_to(20e-6);
        if (!c.trips) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        ASSERT_EQ(changes.size(), 2U);
        EXPECT_TRUE(changes[0].second);
        EXPECT_NEAR(changes[0].first, cross_s + b.detector_filter_s, 5e-9);
        const double back_s = c.on_s + (44.9 + rise * c.on_s - 45.0) / fall;
        EXPECT_FALSE(changes[1].second);
        EXPECT_NEAR(changes[1].first, back_s + b.detector_filter_s, 0.02 * (back_s - cross_s) + 5e-9);
    }
}

// Both phases ramp up together from 29.95 A: the input current (A + B through the slow leg) passes
// 60 A and port 4 goes low one filter time later; the phase-current detector stays quiet.
TEST(PlantEnvironment, InputCurrentDetectorTripsAfterItsFilter) {
    const plant::BoardParameters b = dc_line_board();
    plant::PowerStage plant(b);
    plant.set_state({0.0, 200.0, 29.95, 29.95, 400.0, true});
    PlantEnvironment env(plant);
    env.set_gates({.phase_a_ch_b = true, .phase_b_ch_b = true, .slow_ch_a = true});
    const double rise = (200.0 - 30.0 * (0.03 + 0.04) - 60.0 * 0.02) / b.boost_inductance_H;  // each phase
    const chip::Advance a = env.advance_to(10e-6, {});
    EXPECT_TRUE(a.port_changed);
    EXPECT_NEAR(a.reached_s, 0.1 / (2.0 * rise) + b.detector_filter_s, 5e-9);
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port4));
    EXPECT_TRUE(env.detector_active(chip::EmbPort::Port4));
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port3));
}

// The hand-driven level and the detector's output combine as a wired-OR of the active levels; a
// detector switched off leaves its port to the hand-driven level alone.
TEST(PlantEnvironment, HandDrivenPortsAndDetectorsCombine) {
    struct Case {
        bool detector_on;
        double i_a;        // phase A and B alike: both detectors see it (2 x i_a of input current)
        bool hand_active;  // port 3 high, port 4 low by hand
        bool active;       // expected: pin at the active level
    };
    const Case cases[] = {
        {true, 10.0, false, false}, {true, 10.0, true, true},    {true, 46.0, false, true},
        {true, 46.0, true, true},   {false, 46.0, false, false}, {false, 46.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.detector_on << " " << c.i_a << " " << c.hand_active);
        plant::BoardParameters b = dc_line_board();
        b.phase_current_detector = b.input_current_detector = c.detector_on;
        plant::PowerStage plant(b);
        plant.set_state({0.0, 200.0, c.i_a, c.i_a, 400.0, true});
        PlantEnvironment env(plant);
        env.set_port_input_at(0.0, chip::EmbPort::Port3, c.hand_active);
        env.set_port_input_at(0.0, chip::EmbPort::Port4, !c.hand_active);
        EXPECT_EQ(env.emb_port_input(chip::EmbPort::Port3), c.active);
        EXPECT_EQ(env.emb_port_input(chip::EmbPort::Port4), !c.active);
        // A later hand-driven change ends the advance at its instant.
        env.set_port_input_at(1e-6, chip::EmbPort::Port3, !c.hand_active);
        chip::Advance a = env.advance_to(5e-6, {});
        EXPECT_TRUE(a.port_changed);
        if (a.reached_s == 0.0) a = env.advance_to(5e-6, {});  // the levels set at the start came first
        EXPECT_TRUE(a.port_changed);
        EXPECT_NEAR(a.reached_s, 1e-6, 1e-12);
        EXPECT_EQ(env.emb_port_input(chip::EmbPort::Port3),
                  c.detector_on && c.i_a > 45.0 ? true : !c.hand_active);
    }
}

// An observer sees every instant the chip acts at, and gets the stops it asks for.
TEST(PlantEnvironment, ObserverInstantsAndStops) {
    struct Recorder final : InstantObserver {
        std::vector<double> instants, stops;
        double next = 1e-3;
        void at_instant(double t_s) override { instants.push_back(t_s); }
        double next_stop_s() const override { return next; }
        void at_stop(double t_s) override {
            stops.push_back(t_s);
            next += 1e-3;
        }
    } rec;
    plant::PowerStage plant;
    PlantEnvironment env(plant);
    env.set_observer(&rec);
    (void)env.advance_to(2.5e-3, {});
    (void)env.advance_to(4.0e-3, {});
    ASSERT_EQ(rec.instants.size(), 2U);
    EXPECT_DOUBLE_EQ(rec.instants[0], 0.0);
    EXPECT_NEAR(rec.instants[1], 2.5e-3, 1e-15);
    ASSERT_EQ(rec.stops.size(), 3U);
    EXPECT_DOUBLE_EQ(rec.stops[0], 1e-3);
    EXPECT_DOUBLE_EQ(rec.stops[2], 3e-3);
    EXPECT_NEAR(plant.time_s(), 4.0e-3, 1e-15);
}

}  // namespace
}  // namespace varnix::run
