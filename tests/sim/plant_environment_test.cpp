// The chip's view of the power stage: which gate pin drives which switch, which analog pin reads
// which signal, comparator watches stopping an advance, EMB port input levels.
#include <gtest/gtest.h>

#include <vector>

#include "plant_environment.h"

namespace varnix::run {
namespace {

TEST(SimPlantEnvironment, EachGatePinDrivesItsSwitch) {
    struct Case {
        bool chip::GateOutputs::*pin;
        bool plant::GateInputs::*gate;
    };
    // Output A of a fast-leg unit is the upper switch, B the lower one; slow-leg A is the lower
    // switch (it returns the line current while L is above N).
    const Case cases[] = {
        {&chip::GateOutputs::phase_a_ch_a, &plant::GateInputs::phase_a_upper},
        {&chip::GateOutputs::phase_a_ch_b, &plant::GateInputs::phase_a_lower},
        {&chip::GateOutputs::phase_b_ch_a, &plant::GateInputs::phase_b_upper},
        {&chip::GateOutputs::phase_b_ch_b, &plant::GateInputs::phase_b_lower},
        {&chip::GateOutputs::slow_ch_a, &plant::GateInputs::slow_lower},
        {&chip::GateOutputs::slow_ch_b, &plant::GateInputs::slow_upper},
    };
    for (const Case& c : cases) {
        chip::GateOutputs pins{};
        pins.*c.pin = true;
        plant::GateInputs expected{};
        expected.*c.gate = true;
        EXPECT_EQ(physical_gates(pins), expected);
    }
}

TEST(SimPlantEnvironment, AnalogPinsReadTheSensedSignals) {
    plant::PowerStage plant;
    plant.set_state(plant::PlantState{.line_current_A = 0.0,
                                      .x_cap_voltage_V = 0.0,
                                      .phase_a_current_A = 3.0,
                                      .phase_b_current_A = -2.0,
                                      .bus_cap_voltage_V = 400.0,
                                      .relay_closed = false});
    PlantEnvironment env(plant, false, true, nullptr);
    const double counts_per_A = 1.0 / plant.board().current_sense_A_per_count;
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::PhaseACurrent), 2048.0 + 3.0 * counts_per_A, 1e-9);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::PhaseBCurrent), 2048.0 - 2.0 * counts_per_A, 1e-9);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), plant.sensed_counts(plant::SensedSignal::Bus), 1e-12);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), 400.0 / 0.131875, 1.0);
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineL), plant.sensed_counts(plant::SensedSignal::LineL));
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineN), plant.sensed_counts(plant::SensedSignal::LineN));
}

TEST(SimPlantEnvironment, AnAdvanceStopsWhereAWatchedLevelIsCrossed) {
    // From cold, the line charges the bus through the inrush resistor and the body diodes: the bus
    // passes 100 V within the first quarter cycle.
    plant::PowerStage plant;
    PlantEnvironment env(plant, false, true, nullptr);
    const double level = 100.0 / plant.board().bus_sense_V_per_count;
    const std::vector<chip::ComparatorWatch> watches{
        {chip::AnalogInput::PhaseACurrent, 4000.0, true},
        {chip::AnalogInput::Bus, level, true},
    };
    const chip::Advance a = env.advance_to(0.02, watches);
    EXPECT_EQ(a.crossed_watch, 1);
    EXPECT_GT(a.reached_s, 0.0);
    EXPECT_LT(a.reached_s, 0.006);
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), level, 0.5);
    // Without the watch the advance goes all the way.
    const chip::Advance b = env.advance_to(0.02, {});
    EXPECT_EQ(b.crossed_watch, -1);
    EXPECT_DOUBLE_EQ(b.reached_s, 0.02);
}

TEST(SimPlantEnvironment, PortInputsAndRelay) {
    plant::PowerStage plant;
    PlantEnvironment env(plant, false, true, nullptr);
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port3));
    EXPECT_TRUE(env.emb_port_input(chip::EmbPort::Port4));
    env.set_port_input(chip::EmbPort::Port4, false);
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port4));
    EXPECT_FALSE(env.emb_port_input(chip::EmbPort::Port3));

    // The relay contact follows the coil after the board's closing delay.
    env.set_relay_coil(true);
    (void)env.advance_to(plant.board().relay_close_delay_s * 0.9, {});
    EXPECT_FALSE(plant.relay_contact_closed());
    (void)env.advance_to(plant.board().relay_close_delay_s * 1.1, {});
    EXPECT_TRUE(plant.relay_contact_closed());
}

// An observer sees every instant the chip acts at, and gets the stops it asks for.
TEST(SimPlantEnvironment, ObserverInstantsAndStops) {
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
    PlantEnvironment env(plant, false, true, &rec);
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
