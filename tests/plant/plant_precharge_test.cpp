// Precharge of the bus through the inrush resistor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "boost_drive.h"
#include "power_stage.h"

namespace varnix::plant {
namespace {

TEST(PlantPrecharge, DcPrechargeIsAnRcChargeToTheSourceLessTwoDiodeDrops) {
    const double v_in = 300.0;
    BoardParameters b = test::dc_board(v_in);
    b.load = {LoadKind::Resistive, 1e12};
    PowerStage plant(b);
    plant.record_events(true);
    // Charging path: source, inrush resistor, both boost inductors in parallel through their upper
    // diodes, the bus capacitor with its ESR, and the slow leg's lower diode.
    const double r_Ohm = b.source_resistance_Ohm + b.inrush_resistance_Ohm +
                         0.5 * b.boost_inductor_resistance_Ohm + b.bus_capacitor_esr_Ohm;
    const double tau_s = r_Ohm * b.bus_capacitance_F;
    const double v_final = v_in - b.fast_diode_forward_V - b.slow_diode_forward_V;
    for (const double multiple : {0.5, 1.0, 3.0}) {
        plant.advance_to(multiple * tau_s);
        EXPECT_NEAR(plant.signals().bus_cap_voltage_V, v_final * (1.0 - std::exp(-multiple)),
                    0.002 * v_final);
        // Past the first microseconds of ringing the line current decays with the same time constant.
        EXPECT_NEAR(plant.signals().line_current_A, v_final / r_Ohm * std::exp(-multiple),
                    0.002 * v_final / r_Ohm);
    }
    bool diode_turn_on = false;
    for (const PlantEvent& e : plant.events()) diode_turn_on |= e.kind == PlantEventKind::DiodeTurnOn;
    EXPECT_TRUE(diode_turn_on);
}

TEST(PlantPrecharge, LinePrechargeSettlesAtThePeakLessTwoDiodeDrops) {
    BoardParameters b;
    b.load = {LoadKind::Resistive, 1e12};
    PowerStage plant(b);
    plant.advance_to(3.0);  // the last volt comes in ever shorter pulses at the line peaks
    const double v_peak = b.line_rms_V * std::numbers::sqrt2;
    const double v_limit = v_peak - b.fast_diode_forward_V - b.slow_diode_forward_V;
    const double v_bus = plant.signals().bus_voltage_V;
    EXPECT_LE(v_bus, v_limit + 1e-6);
    EXPECT_GT(v_bus, v_limit - 1.0);
    // The first charging pulse is limited by the inrush resistor.
    const double r_Ohm = b.source_resistance_Ohm + b.inrush_resistance_Ohm;
    EXPECT_LT(plant.inrush_peak_A(), v_peak / r_Ohm);
    EXPECT_GT(plant.inrush_peak_A(), 0.5 * v_peak / r_Ohm);
    // Both half-waves charge the bus: the line current has both signs.
    EXPECT_GT(plant.energy().slow_leg_J, 0.0);
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

// Gates off with the relay closed under a constant-power load (a latched-off converter): the bus
// sags between the line's peaks and the body diodes recharge it at every peak, whatever the grid
// of the steps; the grid is the load's, so finer grids agree to its hold.
TEST(PlantPrecharge, BodyDiodesRechargeAConstantPowerLoadAtEveryPeakOnAnyGrid) {
    const auto run = [](double grid_s) {
        BoardParameters b;
        b.load = {LoadKind::ConstantPower, 3300.0};
        PowerStage plant(b, grid_s);
        plant.set_state({0.0, 0.0, 0.0, 0.0, 320.0, true});
        plant.track_bus_range(true);
        for (int k = 1; k <= 200; ++k) {
            plant.advance_to(k * 0.2e-3);  // 40 ms
            if (k == 50) plant.shift_line_phase(-0.5 * std::numbers::pi);
            if (k == 120) plant.set_line(230.0, 60.0);
        }
        return std::pair{plant.bus_range(), plant.energy().slow_leg_J};
    };
    const auto [fine, fine_J] = run(1e-6);
    for (const double grid_s : {5e-6, 10e-6}) {
        SCOPED_TRACE(grid_s);
        const auto [r, slow_J] = run(grid_s);
        EXPECT_GT(r.min_V, 180.0) << "recharged at every line peak";
        EXPECT_NEAR(r.min_V, fine.min_V, 0.5);
        EXPECT_NEAR(r.max_V, fine.max_V, 0.5);
        EXPECT_NEAR(slow_J, fine_J, 0.01 * fine_J);
    }
}

}  // namespace
}  // namespace varnix::plant
