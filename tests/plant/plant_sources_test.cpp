// Line and load changes at their scheduled instants.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "power_stage.h"

namespace varnix::plant {
namespace {

// The source angle must stay continuous through a frequency change, so the new frequency only
// changes how fast it grows from there.
TEST(PlantSources, LineChangesKeepTheAngleRunning) {
    BoardParameters b;
    b.load = {LoadKind::Resistive, 1e12};
    PowerStage plant(b);
    const double t_change = 12.3e-3;
    plant.schedule_line(t_change, 100.0, 60.0);
    plant.advance_to(t_change + 1e-3);
    // The two segments add up: 50 Hz for 12.3 ms gives 0.615 of a turn and 60 Hz for 1 ms gives
    // 0.06, so 0.675 in all. An angle restarted at the change would show only 0.06.
    const double angle = 2.0 * std::numbers::pi * (50.0 * t_change + 60.0 * 1e-3);
    EXPECT_NEAR(plant.signals().source_voltage_V, 100.0 * std::numbers::sqrt2 * std::sin(angle), 1e-6);
    EXPECT_NEAR(plant.line_angle_rad(), angle, 1e-9);

    // The shift adds to the running angle at once, and the 60 Hz growth of the next millisecond
    // comes on top of it.
    plant.shift_line_phase(0.5);
    plant.advance_to(t_change + 2e-3);
    EXPECT_NEAR(plant.signals().source_voltage_V,
                100.0 * std::numbers::sqrt2 * std::sin(angle + 0.5 + 2.0 * std::numbers::pi * 60.0 * 1e-3),
                1e-6);
}

TEST(PlantSources, LoadStepsAtItsInstant) {
    // Gates off and no line: the charged bus discharges through the load alone.
    BoardParameters b;
    b.line_rms_V = 0.0;
    const double r1 = 100.0;
    const double r2 = 40.0;
    b.load = {LoadKind::Resistive, r1};
    PowerStage plant(b);
    const double v0 = 400.0;
    plant.set_state({0.0, 0.0, 0.0, 0.0, v0, true});
    const double t1 = 30e-3;
    const double t2 = 70e-3;
    plant.schedule_load(t1, {LoadKind::Resistive, r2});
    plant.advance_to(t2);
    const double c = b.bus_capacitance_F;
    const double esr = b.bus_capacitor_esr_Ohm;
    // Each segment has its own time constant, and the ESR counts in both because it is in series
    // with the load. The voltage reached at t1 is the start value of the second segment.
    const double v_cap = v0 * std::exp(-t1 / ((r1 + esr) * c)) * std::exp(-(t2 - t1) / ((r2 + esr) * c));
    EXPECT_NEAR(plant.signals().bus_cap_voltage_V, v_cap, 1e-6 * v0);
    EXPECT_NEAR(plant.signals().load_current_A, plant.signals().bus_voltage_V / r2, 1e-9);
}

TEST(PlantSources, ConstantPowerAndConstantCurrentLoadsDrawTheirRating) {
    const struct Case {
        LoadSetting load;
        double expected_power_W;  // at 400 V
    } cases[] = {{{LoadKind::ConstantPower, 2000.0}, 2000.0}, {{LoadKind::ConstantCurrent, 3.0}, 1200.0}};
    for (const Case& c : cases) {
        BoardParameters b;
        b.line_rms_V = 0.0;
        b.load = c.load;
        // At 2000 W and 400 V the load draws 5 A, which over 1 ms takes 5 mC and lowers 10 F by
        // only 0.5 mV.
        b.bus_capacitance_F = 10.0;  // holds 400 V over the millisecond measured
        PowerStage plant(b);
        plant.set_state({0.0, 0.0, 0.0, 0.0, 400.0, true});
        plant.advance_to(1e-3);
        EXPECT_NEAR(plant.energy().load_J / 1e-3, c.expected_power_W, 1e-3 * c.expected_power_W);
    }
}

}  // namespace
}  // namespace varnix::plant
