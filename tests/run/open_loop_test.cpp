// Open-loop operation on the line and the plateau figures.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "open_loop_driver.h"
#include "plateau_stats.h"
#include "power_stage.h"

namespace varnix::run {
namespace {

TEST(OpenLoop, ResistiveLoadOnARectifiedLineGivesUnityFiguresWithoutSwitching) {
    // Duty zero: a diode rectifier into the bus. Check the figures against their definitions.
    plant::BoardParameters b;
    b.load = {plant::LoadKind::Resistive, 200.0};
    plant::PowerStage plant(b);
    OpenLoopSettings s;
    s.duty = 0.0;
    OpenLoopDriver driver(plant, s);
    driver.run_until(0.3);
    PlateauStats stats(plant);
    driver.run_until(0.5, [&](const plant::PowerStage& p) { stats.sample(p); });
    const PlateauFigures f = stats.finish(plant);
    EXPECT_NEAR(f.line_voltage_rms_V, b.line_rms_V, 0.001 * b.line_rms_V);
    EXPECT_NEAR(f.output_power_W, f.bus_mean_V * f.bus_mean_V / 200.0, 0.01 * f.output_power_W);
    EXPECT_GT(f.current_thd, 0.5);  // peak charging: a strongly distorted current
    EXPECT_LT(f.power_factor, 0.9);
    EXPECT_GT(f.efficiency, 0.9);
    EXPECT_LT(f.efficiency, 1.0);
    EXPECT_NEAR(f.phase_balance, 1.0, 0.01);
}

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
        driver.run_until(0.4, [&](const plant::PowerStage& p) { stats.sample(p); });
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

}  // namespace
}  // namespace varnix::run
