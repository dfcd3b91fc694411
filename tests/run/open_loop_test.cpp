// Open-loop operation on the line and the plateau figures (the rectifier's figures on load steps:
// open_loop_run_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "open_loop_driver.h"
#include "plateau_stats.h"
#include "power_stage.h"

namespace varnix::run {
namespace {

// Duty zero: a diode rectifier into a 200 Ohm resistor on the bus.
struct Rectifier {
    plant::BoardParameters board = [] {
        plant::BoardParameters b;
        b.load = {plant::LoadKind::Resistive, 200.0};
        return b;
    }();
    plant::PowerStage plant{board};
    OpenLoopDriver driver{plant, OpenLoopSettings{.duty = 0.0}};

    // A plateau from the present time.
    PlateauFigures measure(double length_s) {
        PlateauStats stats(plant);
        const PlateauStepFeed steps(plant, stats);
        driver.run_until(plant.time_s() + length_s, [&](const plant::PowerStage& p) { stats.mark(p); });
        return stats.finish(plant);
    }
};

TEST(OpenLoop, InterleavedPhasesShareTheLoadAndNothingShootsThrough) {
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous);
        plant::BoardParameters b;
        b.load = {plant::LoadKind::ConstantPower, 3300.0};
        plant::PowerStage plant(b);
        plant.set_state({0.0, 0.0, 0.0, 0.0, 420.0, true});
        OpenLoopSettings s;
        s.duty = synchronous ? 0.5 : 0.25;
        s.synchronous = synchronous;
        OpenLoopDriver driver(plant, s);
        driver.run_until(0.3);
        PlateauStats stats(plant);
        const PlateauStepFeed steps(plant, stats);
        driver.run_until(0.4, [&](const plant::PowerStage& p) { stats.mark(p); });
        const PlateauFigures f = stats.finish(plant);
        EXPECT_TRUE(plant.shoot_throughs().empty());
        EXPECT_NEAR(f.phase_balance, 1.0, 0.05);
        // The constant-power load's current is held over each step: within 1 % of its rating.
        EXPECT_NEAR(f.output_power_W, 3300.0, 33.0);
        EXPECT_LT(f.efficiency, 1.0);
        // Complementary operation at a fixed duty circulates reactive current through the
        // switches; with the synchronous switches off the stage is an efficient boost rectifier.
        if (!synchronous) {
            EXPECT_GT(f.efficiency, 0.95);
        }
    }
}

TEST(OpenLoop, PlateauFiguresCoverWholeLineCyclesAndTheEnergyBalanceCloses) {
    // A plateau of 5.5 line cycles gives its powers and rms values over 5, and input = output +
    // stored + losses; one shorter than a cycle gives no rms values.
    Rectifier r;
    const plant::BoardParameters& b = r.board;
    r.driver.run_until(0.1);
    const PlateauFigures f = r.measure(0.11);
    EXPECT_EQ(f.whole_cycles, 5U);
    EXPECT_NEAR(f.window_end_s - f.start_s, 0.1, 13e-6) << "to the first period start after the fifth cycle";
    EXPECT_NEAR(f.line_voltage_rms_V, b.line_rms_V, 0.001 * b.line_rms_V);
    EXPECT_NEAR(f.balance_W, 0.0, 1e-3 * f.input_power_W);
    EXPECT_NEAR(f.input_power_W, f.source_power_W - f.loss.line_impedance_W, 1e-3 * f.input_power_W);
    EXPECT_NEAR(f.losses_W, f.loss.converter_W(), 1e-9);
    EXPECT_GT(f.bus_max_V, f.bus_mean_V);
    EXPECT_LT(f.bus_min_V, f.bus_mean_V);
    const PlateauFigures short_plateau = r.measure(0.01);
    EXPECT_EQ(short_plateau.whole_cycles, 0U);
    EXPECT_TRUE(std::isnan(short_plateau.line_current_rms_A));
    EXPECT_TRUE(std::isnan(short_plateau.power_factor));
    EXPECT_NEAR(short_plateau.balance_W, 0.0, 1e-3 * short_plateau.input_power_W);
}

}  // namespace
}  // namespace varnix::run
