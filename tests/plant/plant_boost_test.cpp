// Open-loop boost operation against averaged-circuit and DCM results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "boost_drive.h"
#include "power_stage.h"

namespace varnix::plant {
namespace {

using test::BoostDrive;
using test::dc_board;
using test::run_periods;

struct Window {
    double bus_mean_V = 0.0;
    double phase_a_min_A = 1e9;
    double phase_a_max_A = -1e9;
};

// Averages the bus over whole periods and takes phase A's current at the main switch's edges.
Window observe(PowerStage& plant, const BoostDrive& d, int periods) {
    Window w;
    double sum = 0.0;
    int n = 0;
    const double on_start = d.dead_time_s;
    const double on_end = on_start + d.on_fraction * d.period_s;
    run_periods(plant, d, periods, 64, [&](const PowerStage& p, double tau_s, bool at_edge) {
        const PlantSignals s = p.signals();
        if (!at_edge) {
            sum += s.bus_voltage_V;
            ++n;
        }
        // The current's extremes are at the main switch's edges.
        if (at_edge && (tau_s == on_start || tau_s == on_end)) {
            w.phase_a_min_A = std::min(w.phase_a_min_A, s.phase_a_current_A);
            w.phase_a_max_A = std::max(w.phase_a_max_A, s.phase_a_current_A);
        }
    });
    w.bus_mean_V = sum / n;
    return w;
}

TEST(PlantBoost, ContinuousConductionFollowsTheLossyAveragedModel) {
    const double v_in = 200.0;
    const double r_load = 48.0;
    const struct Case {
        double duty;
        bool synchronous;
    } cases[] = {{0.5, true}, {0.35, true}, {0.6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duty);
        BoardParameters b = dc_board(v_in);
        b.load = {LoadKind::Resistive, r_load};
        PowerStage plant(b);
        BoostDrive d;
        d.on_fraction = c.duty;
        d.synchronous = c.synchronous;
        const double v_ideal = v_in / (1.0 - c.duty);
        const double i_phase = v_ideal / (2.0 * r_load * (1.0 - c.duty));
        plant.set_state({2.0 * i_phase, v_in, i_phase, i_phase, v_ideal, true});
        run_periods(plant, d, 8000);  // 100 ms: settled
        const Window w = observe(plant, d, 400);

        // Averaged circuit with every resistance, the dead-time (or whole off-time) diode drop.
        const double dead = d.dead_time_s / d.period_s;
        const double diode_fraction = c.synchronous ? 2.0 * dead : 1.0 - c.duty;
        const double series_Ohm = 2.0 * (b.source_resistance_Ohm + b.slow_switch_on_resistance_Ohm) +
                                  b.boost_inductor_resistance_Ohm +
                                  b.fast_switch_on_resistance_Ohm * (1.0 - diode_fraction);
        const double d_off = 1.0 - c.duty;
        const double v_model =
            (v_in - diode_fraction * b.fast_diode_forward_V) / (d_off + series_Ohm / (2.0 * r_load * d_off));
        EXPECT_LT(w.bus_mean_V, v_ideal);
        EXPECT_NEAR(w.bus_mean_V, v_model, 0.002 * v_model);

        // Ripple: the inductor sees the input less its resistive drops during the on-time.
        const double i_mean = w.bus_mean_V / (2.0 * r_load * d_off);
        const double v_on = v_in -
                            2.0 * i_mean * (b.source_resistance_Ohm + b.slow_switch_on_resistance_Ohm) -
                            i_mean * (b.boost_inductor_resistance_Ohm + b.fast_switch_on_resistance_Ohm);
        const double ripple_model = v_on * c.duty * d.period_s / b.boost_inductance_H;
        EXPECT_NEAR(w.phase_a_max_A - w.phase_a_min_A, ripple_model, 0.01 * ripple_model);
        EXPECT_GT(w.phase_a_min_A, 0.0);  // continuous conduction
        EXPECT_TRUE(plant.shoot_throughs().empty());
    }
}

TEST(PlantBoost, DiscontinuousConductionMatchesTheDcmConversionRatio) {
    // One phase, synchronous switch off: the inductor current falls to zero every period.
    const double v_in = 100.0;
    const double r_load = 500.0;
    for (const double duty : {0.15, 0.2, 0.25}) {
        SCOPED_TRACE(duty);
        BoardParameters b = dc_board(v_in);
        b.load = {LoadKind::Resistive, r_load};
        b.x_capacitance_F = 100e-6;  // a stiff input, as the textbook ratio assumes
        PowerStage plant(b);
        plant.record_events(true);
        BoostDrive d;
        d.on_fraction = duty;
        d.synchronous = false;
        d.phase_b = false;
        plant.set_state({0.0, v_in, 0.0, 0.0, 1.3 * v_in, true});
        run_periods(plant, d, 40000);  // 0.5 s
        const Window w = observe(plant, d, 800);

        // Peak current V D T / L falls at (V_out + V_diode - V_in) / L; its mean flow feeds R.
        const double t = d.period_s;
        const double c = r_load * v_in * v_in * duty * duty * t / (2.0 * b.boost_inductance_H);
        const double a = b.fast_diode_forward_V - v_in;
        const double v_dcm = 0.5 * (-a + std::sqrt(a * a + 4.0 * c));
        EXPECT_NEAR(w.bus_mean_V, v_dcm, 0.005 * v_dcm);
        EXPECT_EQ(w.phase_a_min_A, 0.0);  // held at exactly zero between pulses

        std::size_t zeros = 0;
        for (const PlantEvent& e : plant.events()) zeros += e.kind == PlantEventKind::CurrentZero ? 1u : 0u;
        EXPECT_GE(zeros, 40000u);
    }
}

TEST(PlantBoost, EnergyIsConserved) {
    BoardParameters b = dc_board(230.0);
    b.load = {LoadKind::ConstantPower, 2000.0};
    PowerStage plant(b);
    BoostDrive d;
    d.on_fraction = 0.45;
    plant.set_relay_coil(true);
    plant.set_state({0.0, 230.0, 0.0, 0.0, 380.0, true});
    const double stored0 = plant.stored_energy_J();
    run_periods(plant, d, 4000);
    const EnergyLedger& e = plant.energy();
    const double balance = e.source_J - e.losses_J() - e.load_J - (plant.stored_energy_J() - stored0);
    EXPECT_NEAR(balance, 0.0, 1e-4 * e.source_J);
    EXPECT_GT(e.phase_a_leg_J, 0.0);
    EXPECT_GT(e.slow_leg_J, 0.0);
    EXPECT_GT(e.bus_capacitor_esr_J, 0.0);
    // Once settled, the interleaved phases share the current evenly.
    const EnergyLedger settled = plant.energy();
    run_periods(plant, d, 2000);
    const EnergyLedger window = plant.energy() - settled;
    EXPECT_NEAR(window.phase_a_inductor_J, window.phase_b_inductor_J, 0.01 * window.phase_a_inductor_J);
    EXPECT_NEAR(window.phase_a_leg_J, window.phase_b_leg_J, 0.01 * window.phase_a_leg_J);
}

TEST(PlantBoost, SameInputsGiveIdenticalResults) {
    const auto run = [] {
        PowerStage plant(dc_board(200.0));
        BoostDrive d;
        d.on_fraction = 0.4;
        d.synchronous = false;
        plant.set_state({0.0, 200.0, 0.0, 0.0, 320.0, true});
        run_periods(plant, d, 3000);
        return std::pair{plant.signals(), plant.energy()};
    };
    const auto first = run();
    const auto second = run();
    EXPECT_EQ(std::memcmp(&first.first, &second.first, sizeof first.first), 0);
    EXPECT_EQ(std::memcmp(&first.second, &second.second, sizeof first.second), 0);
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

TEST(PlantBoost, SlowLegBodyDiodesReturnTheCurrentInEitherPolarity) {
    // Slow leg held off, phase A pulsed in DCM: the line current returns through the slow leg's
    // body diode (lower one while L is above N, upper one while N is above L), which then
    // dissipates its forward drop times the charge that passed.
    for (const double v_in : {100.0, -100.0}) {
        SCOPED_TRACE(v_in);
        BoardParameters b = dc_board(v_in);
        b.load = {LoadKind::Resistive, 2000.0};
        // The charge below is read off the source's energy, which needs the whole line current
        // in the source inductance (no damping resistor beside it).
        b.source_damping_resistance_Ohm = 0.0;
        PowerStage plant(b);
        plant.set_state({0.0, v_in, 0.0, 0.0, 250.0, true});
        const double period_s = 12.5e-6;
        const double on_s = 2e-6;
        const double v_x0 = plant.signals().x_cap_voltage_V;
        for (int p = 0; p < 2000; ++p) {
            plant.advance_to(p * period_s);
            // The main switch is the lower one while L is above N, else the upper one.
            plant.set_gates({.phase_a_upper = v_in<0.0, .phase_a_lower = v_in> 0.0});
            plant.advance_to(p * period_s + on_s);
            plant.set_gates({});
        }
        plant.advance_to(2000 * period_s);
        const EnergyLedger& e = plant.energy();
        // Charge through the converter: what the source delivered less what the X capacitor kept.
        const double charge_C =
            std::fabs(e.source_J / v_in - b.x_capacitance_F * (plant.signals().x_cap_voltage_V - v_x0));
        EXPECT_NEAR(e.slow_leg_J, b.slow_diode_forward_V * charge_C, 1e-3 * e.slow_leg_J);
        EXPECT_TRUE(plant.shoot_throughs().empty());
    }
}

}  // namespace
}  // namespace varnix::plant
