// Body-diode sharing of conducting switches, and the switching and core losses the plant accounts
// at gate edges and per flux swing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "boost_drive.h"
#include "power_stage.h"

namespace varnix::plant {
namespace {

using test::dc_board;

// A DC line into phase A with the slow leg's lower switch on, large capacitors so that the
// voltages hold.
BoardParameters stiff_board(double v_in) {
    BoardParameters b = dc_board(v_in);
    b.x_capacitance_F = 1.0;
    b.bus_capacitance_F = 1.0;
    b.bus_capacitor_esr_Ohm = 0.0;
    b.load = {LoadKind::ConstantCurrent, 0.0};
    return b;
}

TEST(PlantLosses, BodyDiodeSharesAConductingSwitchsCurrentBeyondItsDrop) {
    // Phase A's lower switch on carrying current from the bus return into the node (negative
    // phase current): below V_f / R = 22.5 A the switch alone, beyond it the node sits at -V_f.
    const BoardParameters b = without_accounted_losses(stiff_board(100.0));
    const double threshold_A = b.fast_diode_forward_V / b.fast_switch_on_resistance_Ohm;
    const struct Case {
        double i_A;
        LegConduction expected;
        double node_V;
    } cases[] = {
        {-10.0, LegConduction::LowerSwitch, -10.0 * b.fast_switch_on_resistance_Ohm},
        {-40.0, LegConduction::LowerShared, -b.fast_diode_forward_V},
        {10.0, LegConduction::LowerSwitch, 10.0 * b.fast_switch_on_resistance_Ohm},  // forward: no sharing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i_A);
        PowerStage plant(b);
        plant.set_gates({.phase_a_lower = true, .slow_lower = true});
        plant.set_state({0.0, 100.0, c.i_A, 0.0, 400.0, true});
        EXPECT_EQ(plant.mode().phase_a, c.expected);
        // The leg's dissipation over a short interval is its node voltage times its current.
        const double before_J = plant.energy().phase_a_leg_J;
        plant.advance_to(1e-9);
        EXPECT_NEAR((plant.energy().phase_a_leg_J - before_J) / 1e-9, c.node_V * c.i_A,
                    1e-3 * std::fabs(c.node_V * c.i_A));
    }
    // A current rising from -30 A (the line drives it up through the switch) leaves the shared
    // state at the solved instant it passes -22.5 A.
    PowerStage plant(b);
    plant.record_events(true);
    plant.set_gates({.phase_a_lower = true, .slow_lower = true});
    plant.set_state({0.0, 100.0, -30.0, 0.0, 400.0, true});
    ASSERT_EQ(plant.mode().phase_a, LegConduction::LowerShared);
    plant.advance_to(40e-6);
    EXPECT_EQ(plant.mode().phase_a, LegConduction::LowerSwitch);
    double at_s = -1.0;
    for (const PlantEvent& e : plant.events())
        if (e.kind == PlantEventKind::DiodeSharing) at_s = e.time_s;
    // While shared the inductor sees the line plus the slow switch's drop (N above the return by
    // it), V_f and its own resistance's drop, all with the current's mean over the ramp.
    const double i_mean = 0.5 * (30.0 + threshold_A);
    const double v_drive = 100.0 +
                           (b.slow_switch_on_resistance_Ohm + b.boost_inductor_resistance_Ohm) * i_mean +
                           b.fast_diode_forward_V;
    const double expected_s = (30.0 - threshold_A) * b.boost_inductance_H / v_drive;
    EXPECT_NEAR(at_s, expected_s, 1e-3 * expected_s);
}

TEST(PlantLosses, HardEdgesCostOverlapOutputChargeAndRecoverySoftEdgesNothing) {
    const BoardParameters b = stiff_board(100.0);
    const double v_bus = 400.0;
    const double i = 10.0;
    const double v_up = v_bus + b.fast_diode_forward_V;  // node with the upper diode conducting
    const double q = b.fast_switch_output_charge_C * std::sqrt(v_up / b.fast_switch_output_charge_at_V);
    const struct Case {
        const char* name;
        double i_A;
        GateInputs before;
        GateInputs after;
        double overlap_J, charge_J, recovery_J;
    } cases[] = {
        {"hard turn-on from the upper diode",
         i,
         {.slow_lower = true},
         {.phase_a_lower = true, .slow_lower = true},
         0.5 * v_up * i * b.fast_switch_turn_on_overlap_s,
         q * v_up,
         b.fast_diode_recovery_charge_C * v_up},
        {"hard turn-off into the upper diode",
         i,
         {.phase_a_lower = true, .slow_lower = true},
         {.slow_lower = true},
         0.5 * v_bus * i * b.fast_switch_turn_off_overlap_s,
         0.0,
         0.0},
        {"turn-on onto its own conducting diode",
         -i,
         {.slow_lower = true},
         {.phase_a_lower = true, .slow_lower = true},
         0.0,
         0.0,
         0.0},
        {"synchronous switch off, its diode takes over",
         i,
         {.phase_a_upper = true, .slow_lower = true},
         {.slow_lower = true},
         0.0,
         0.0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerStage plant(b);
        plant.set_gates(c.before);
        plant.set_state({0.0, 100.0, c.i_A, 0.0, v_bus, true});
        const EnergyLedger e0 = plant.energy();
        const double stored0 = plant.stored_energy().bus_capacitor_J;
        plant.set_gates(c.after);
        const EnergyLedger e = plant.energy() - e0;
        EXPECT_NEAR(e.phase_a_overlap_J, c.overlap_J, 1e-12);
        EXPECT_NEAR(e.phase_a_output_charge_J, c.charge_J, 1e-12);
        EXPECT_NEAR(e.phase_a_recovery_J, c.recovery_J, 1e-12);
        EXPECT_EQ(e.phase_b_overlap_J + e.phase_b_output_charge_J + e.phase_b_recovery_J, 0.0);
        // The energy comes out of the bus capacitor at the edge.
        EXPECT_NEAR(stored0 - plant.stored_energy().bus_capacitor_J, e.switching_J(), 1e-9);
    }
}

// Core loss of phase A driven with a symmetric triangular current (duty 0.5) at a switching
// frequency f and line voltage V: the swing grows with V / f.
double core_power_W(double f_Hz, double v_in) {
    BoardParameters b = stiff_board(v_in);
    b.boost_inductor_resistance_Ohm = 0.0;
    b.fast_switch_on_resistance_Ohm = 0.0;
    b.slow_switch_on_resistance_Ohm = 0.0;
    PowerStage plant(b);
    plant.set_state({0.0, v_in, 20.0, 0.0, 2.0 * v_in, true});
    const double half_s = 0.5 / f_Hz;
    for (int k = 0; k < 400; ++k) {
        plant.set_gates({.phase_a_lower = true, .slow_lower = true});
        plant.advance_to((2 * k + 1) * half_s);
        plant.set_gates({.phase_a_upper = true, .slow_lower = true});
        plant.advance_to((2 * k + 2) * half_s);
    }
    return plant.energy().phase_a_core_J / plant.time_s();
}

TEST(PlantLosses, CoreLossFollowsTheSteinmetzExponentsOfFluxSwingAndFrequency) {
    const BoardParameters b;
    const double p = core_power_W(80e3, 100.0);
    // Doubling the swing at the same frequency: 2^beta; doubling the frequency at the same swing
    // (twice the voltage): 2^alpha.
    EXPECT_NEAR(core_power_W(80e3, 200.0) / p, std::pow(2.0, b.core_steinmetz_beta), 0.01);
    EXPECT_NEAR(core_power_W(160e3, 200.0) / p, std::pow(2.0, b.core_steinmetz_alpha), 0.01);
    // A swing of 100 V * 6.25 us / 300 uH = 2.08 A, 0.051 T peak-to-peak: the reference core
    // loses some hundred milliwatts there (about 40 mW/cm^3 over 21.3 cm^3 for a sine of the same
    // peak flux).
    EXPECT_GT(p, 0.3);
    EXPECT_LT(p, 3.0);
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

TEST(PlantBusRange, ExtremaInsideAStepAndTheEsrStepsAreSeen) {
    // Phase A's current (10 A) falls through the upper diode into a small bus capacitor that a
    // 5 A load drains: the bus rises while the current exceeds 5 A and falls after, its maximum
    // inside a single 20 us step (both ends of which lie near the start value).
    BoardParameters b = without_accounted_losses(test::dc_board(100.0));
    b.x_capacitance_F = 1.0;
    b.bus_capacitance_F = 10e-6;
    b.bus_capacitor_esr_Ohm = 0.0;
    b.boost_inductor_resistance_Ohm = 0.0;
    b.load = {LoadKind::ConstantCurrent, 5.0};
    PowerStage plant(b, 20e-6, false);
    plant.set_gates({.slow_lower = true});
    plant.set_state({0.0, 100.0, 10.0, 0.0, 400.0, true});
    plant.track_bus_range(true);
    const double rate_A_per_s = (400.0 + b.fast_diode_forward_V - 100.0) / b.boost_inductance_H;
    const double t_zero = 10.0 / rate_A_per_s;
    plant.advance_to(t_zero - 1e-9);
    // The triangle of current above the load's 5 A over the capacitance.
    const double expected_rise = 0.5 * 5.0 * (5.0 / rate_A_per_s) / b.bus_capacitance_F;
    const BusRange r = plant.bus_range();
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.max_V - 400.0, expected_rise, 0.01 * expected_rise);
    EXPECT_NEAR(r.min_V, plant.signals().bus_voltage_V, 1e-3);  // the end, back near the start

    // With an ESR the terminal voltage steps by ESR x the current's change at a gate edge.
    b.bus_capacitance_F = 1.0;
    b.bus_capacitor_esr_Ohm = 0.05;
    PowerStage stepped(b, 20e-6, false);
    stepped.set_gates({.slow_lower = true});
    stepped.set_state({0.0, 100.0, 10.0, 0.0, 400.0, true});
    stepped.track_bus_range(true);
    stepped.advance_to(1e-6);
    stepped.set_gates({.phase_a_lower = true, .slow_lower = true});
    stepped.advance_to(2e-6);
    const BusRange s = stepped.bus_range();
    EXPECT_GT(s.max_V - s.min_V, 0.05 * 9.0);
}

}  // namespace
}  // namespace varnix::plant
