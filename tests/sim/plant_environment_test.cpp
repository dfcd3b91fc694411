// The chip's view of the power stage as the co-simulation uses it: which analog pin reads which
// signal, and the observer that sees the chip's instants and gets its own stops.
#include <gtest/gtest.h>

#include <vector>

#include "plant_environment.h"

namespace varnix::run {
namespace {

TEST(SimPlantEnvironment, AnalogPinsReadTheSensedSignals) {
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
    EXPECT_NEAR(env.analog_counts(chip::AnalogInput::Bus), plant.sensed_counts(plant::SensedSignal::Bus), 1e-12);
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineL), plant.sensed_counts(plant::SensedSignal::LineL));
    EXPECT_EQ(env.analog_counts(chip::AnalogInput::LineN), plant.sensed_counts(plant::SensedSignal::LineN));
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
