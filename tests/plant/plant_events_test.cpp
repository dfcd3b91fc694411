// Event instants, shoot-through, comparator watches, relay timing and the sensed signals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "boost_drive.h"
#include "power_stage.h"

namespace varnix::plant {
namespace {

using test::dc_board;

// A board without resistances and with capacitors so large that their voltages hold still over a
// few microseconds: inductor currents are straight lines with known slopes.
BoardParameters ideal_board(double v_in) {
    BoardParameters b = without_accounted_losses(dc_board(v_in));
    b.source_resistance_Ohm = 0.0;
    b.boost_inductor_resistance_Ohm = 0.0;
    b.fast_switch_on_resistance_Ohm = 0.0;
    b.slow_switch_on_resistance_Ohm = 0.0;
    b.bus_capacitor_esr_Ohm = 0.0;
    b.x_capacitance_F = 1.0;
    b.bus_capacitance_F = 1.0;
    b.load = {LoadKind::ConstantCurrent, 0.0};
    return b;
}

TEST(PlantEvents, InductorCurrentStopsAtTheAnalyticInstant) {
    const double v_in = 100.0;
    const double v_bus = 200.0;
    const double t_on = 5e-6;
    const BoardParameters b = ideal_board(v_in);
    PowerStage plant(b);
    plant.record_events(true);
    plant.set_state({0.0, v_in, 0.0, 0.0, v_bus, true});
    plant.set_gates({.phase_a_lower = true, .slow_lower = true});
    plant.advance_to(t_on);
    const double i_peak = v_in * t_on / b.boost_inductance_H;
    EXPECT_NEAR(plant.signals().phase_a_current_A, i_peak, 1e-7 * i_peak);  // the 1 F capacitors move by µV
    plant.set_gates({.slow_lower = true});
    plant.advance_to(20e-6);

    // The upper diode carries the current into the bus until it reaches zero.
    const double t_zero = t_on + i_peak * b.boost_inductance_H / (v_bus + b.fast_diode_forward_V - v_in);
    int zeros = 0;
    for (const PlantEvent& e : plant.events()) {
        if (e.kind != PlantEventKind::CurrentZero) continue;
        ++zeros;
        EXPECT_NEAR(e.time_s, t_zero, 1e-12);
    }
    EXPECT_EQ(zeros, 1);
    EXPECT_EQ(plant.signals().phase_a_current_A, 0.0);
    EXPECT_FALSE(plant.mode().phase_a_active);
}

TEST(PlantEvents, WatchStopsTheAdvanceAtTheCrossing) {
    const double v_in = 100.0;
    const BoardParameters b = ideal_board(v_in);
    PowerStage plant(b);
    plant.set_state({0.0, v_in, 0.0, 0.0, 200.0, true});
    plant.set_gates({.phase_b_lower = true, .slow_lower = true});
    const double level_counts = 2048.0 + 1.0 / b.current_sense_A_per_count;  // 1 A
    const Watch watches[] = {{SensedSignal::Bus, 4000.0, CrossingDirection::Rising},
                             {SensedSignal::PhaseBCurrent, level_counts, CrossingDirection::Rising}};
    const AdvanceResult r = plant.advance_to(10e-6, watches);
    EXPECT_EQ(r.watch_index, 1);
    EXPECT_NEAR(r.time_s, 1.0 * b.boost_inductance_H / v_in, 1e-12);
    EXPECT_NEAR(plant.sensed_counts(SensedSignal::PhaseBCurrent), level_counts,
                1e-5);  // within one time tick
    // Already past the level: the next advance runs to its end.
    const AdvanceResult rest = plant.advance_to(10e-6, watches);
    EXPECT_EQ(rest.watch_index, -1);
    EXPECT_NEAR(rest.time_s, 10e-6, 1e-13);
}

TEST(PlantEvents, ShootThroughIsRecordedAndShortsTheBus) {
    BoardParameters b = dc_board(0.0);
    b.load = {LoadKind::Resistive, 1e9};
    PowerStage plant(b);
    const double v_bus = 400.0;
    plant.set_state({0.0, 0.0, 0.0, 0.0, v_bus, true});
    plant.advance_to(1e-3);
    plant.set_gates({.phase_b_upper = true, .phase_b_lower = true});
    plant.advance_to(1e-3 + 100e-9);
    plant.set_gates({});
    plant.advance_to(2e-3);
    ASSERT_EQ(plant.shoot_throughs().size(), 1u);
    EXPECT_EQ(plant.shoot_throughs()[0].leg, Leg::PhaseB);
    EXPECT_DOUBLE_EQ(plant.shoot_throughs()[0].time_s, 1e-3);
    // The bus capacitor discharges through both switches and its ESR for 100 ns.
    const double loop_Ohm = 2.0 * b.fast_switch_on_resistance_Ohm + b.bus_capacitor_esr_Ohm;
    const double i_short = v_bus / loop_Ohm;
    EXPECT_NEAR(plant.energy().phase_b_leg_J,
                i_short * i_short * 2.0 * b.fast_switch_on_resistance_Ohm * 100e-9,
                0.01 * plant.energy().phase_b_leg_J);
    EXPECT_EQ(plant.energy().phase_a_leg_J, 0.0);
}

TEST(PlantEvents, ComplementaryGatesWithDeadTimeAreNoShootThrough) {
    PowerStage plant(dc_board(200.0));
    plant.set_state({0.0, 200.0, 0.0, 0.0, 360.0, true});
    test::BoostDrive d;
    test::run_periods(plant, d, 200);
    EXPECT_TRUE(plant.shoot_throughs().empty());
}

TEST(PlantEvents, RelayContactFollowsTheCoilAfterItsDelays) {
    PowerStage plant;
    plant.set_relay_coil(true);
    plant.advance_to(7.999e-3);
    EXPECT_FALSE(plant.relay_contact_closed());
    plant.advance_to(8e-3);
    EXPECT_TRUE(plant.relay_contact_closed());
    plant.set_relay_coil(false);
    plant.advance_to(11.999e-3);
    EXPECT_TRUE(plant.relay_contact_closed());
    plant.advance_to(12e-3);
    EXPECT_FALSE(plant.relay_contact_closed());
    // A coil pulse shorter than the closing delay never closes the contact.
    plant.set_relay_coil(true);
    plant.advance_to(17e-3);
    plant.set_relay_coil(false);
    plant.advance_to(40e-3);
    EXPECT_FALSE(plant.relay_contact_closed());
}

TEST(PlantEvents, LineChannelsFollowTheConductingReturnPath) {
    BoardParameters b = dc_board(100.0);
    b.load = {LoadKind::Resistive, 1e12};
    const double v_bus = 300.0;
    const struct Case {
        const char* name;
        double v_line;
        GateInputs gates;
        double n_V;  // expected N, relative to the bus return
    } cases[] = {
        {"slow lower switch", 100.0, {.slow_lower = true}, 0.0},
        {"slow upper switch", -100.0, {.slow_upper = true}, v_bus},
        {"nothing conducts", 1.0, {}, -0.5},
        {"nothing conducts, diode clamp", 50.0, {}, -b.slow_diode_forward_V},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerStage plant(b);
        plant.set_gates(c.gates);
        plant.set_state({0.0, c.v_line, 0.0, 0.0, v_bus, true});
        EXPECT_NEAR(plant.signals().line_n_voltage_V, c.n_V, 1e-9);
        EXPECT_NEAR(plant.sensed_counts(SensedSignal::LineL),
                    std::max(0.0, (c.n_V + c.v_line) / b.line_sense_V_per_count), 1e-6);
        EXPECT_NEAR(plant.sensed_counts(SensedSignal::LineN), std::max(0.0, c.n_V / b.line_sense_V_per_count),
                    1e-6);
        EXPECT_NEAR(plant.sensed_counts(SensedSignal::Bus), v_bus / b.bus_sense_V_per_count, 1e-6);
        EXPECT_DOUBLE_EQ(plant.sensed_counts(SensedSignal::PhaseACurrent), 2048.0);
    }
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

TEST(PlantEvents, CurrentCirculatesBetweenTheFastLegsWithTheSlowLegOff) {
    // Phase A's lower and phase B's upper switch on, the slow leg off: the bus drives a current
    // from B to A through L alone, N floating halfway, and the two currents stay opposite.
    const double v_in = 100.0;
    const double v_bus = 300.0;
    BoardParameters b = ideal_board(v_in);
    PowerStage plant(b);
    plant.set_state({0.0, v_in, 5.0, -5.0, v_bus, true});
    plant.set_gates({.phase_a_lower = true, .phase_b_upper = true});
    EXPECT_EQ(plant.mode().slow, LegConduction::Open);
    EXPECT_NEAR(plant.signals().line_n_voltage_V, 0.5 * v_bus - v_in, 1e-9);
    plant.advance_to(5e-6);
    const PlantSignals s = plant.signals();
    EXPECT_NEAR(s.phase_a_current_A, 5.0 + 0.5 * v_bus * 5e-6 / b.boost_inductance_H, 1e-6);
    EXPECT_NEAR(s.phase_a_current_A + s.phase_b_current_A, 0.0, 1e-12);
    EXPECT_EQ(plant.counters().solved_events, 0u);
}

TEST(PlantEvents, SlowDiodeTakesOverWhenTheFloatingNeutralPassesARail) {
    // As above with a line high enough that N would fall below the bus return: the slow leg's
    // lower diode conducts and the phase currents separate.
    const double v_in = 200.0;
    const double v_bus = 300.0;
    BoardParameters b = ideal_board(v_in);
    PowerStage plant(b);
    plant.set_state({0.0, v_in, 5.0, -5.0, v_bus, true});
    plant.set_gates({.phase_a_lower = true, .phase_b_upper = true});
    EXPECT_EQ(plant.mode().slow, LegConduction::LowerDiode);
    plant.advance_to(5e-6);
    const PlantSignals s = plant.signals();
    // N at one diode drop below the bus return: each inductor sees its own voltage.
    EXPECT_NEAR(s.phase_a_current_A, 5.0 + (v_in - b.slow_diode_forward_V) * 5e-6 / b.boost_inductance_H,
                1e-6);
    EXPECT_NEAR(s.phase_b_current_A,
                -5.0 + (v_in - b.slow_diode_forward_V - v_bus) * 5e-6 / b.boost_inductance_H, 1e-6);
    EXPECT_LT(plant.counters().solved_events, 3u);
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

// Advances the way the chip does (many short advances with comparator watches), records every
// stop, and returns the state at the end.
struct WatchedRun {
    std::vector<AdvanceResult> stops;
    PlantSignals end{};
    EnergyLedger energy{};
};

WatchedRun run_watched(bool defer) {
    BoardParameters b = dc_board(200.0);
    b.load = {LoadKind::Resistive, 48.0};
    PowerStage plant(b, 2e-6, defer);
    plant.set_state({16.0, 200.0, 8.0, 8.0, 390.0, true});
    test::BoostDrive d;
    // Phase A's current crosses 9 A twice a period; the bus level is never reached.
    const Watch watches[] = {
        {SensedSignal::PhaseACurrent, 2048.0 + 9.0 / b.current_sense_A_per_count, CrossingDirection::Rising},
        {SensedSignal::Bus, 3565.0, CrossingDirection::Rising}};
    WatchedRun r;
    const double slice_s = d.period_s / 40.0;
    test::run_periods(plant, d, 400, 0, {});
    for (int k = 0; k < 400 * 40; ++k) {
        const double tau = std::fmod(k * slice_s, d.period_s);
        const double target = plant.time_s() + slice_s;
        AdvanceResult a = plant.advance_to(target, watches);
        while (a.watch_index >= 0) {
            r.stops.push_back(a);
            a = plant.advance_to(target, watches);
        }
        plant.set_gates(test::boost_gates(d, tau + 0.5 * slice_s));
    }
    r.end = plant.signals();
    r.energy = plant.energy();
    return r;
}

TEST(PlantEvents, DeferredAdvancesGiveTheSameCrossingsAndState) {
    const WatchedRun eager = run_watched(false);
    const WatchedRun lazy = run_watched(true);
    ASSERT_GT(eager.stops.size(), 100u);
    ASSERT_EQ(lazy.stops.size(), eager.stops.size());
    for (std::size_t i = 0; i < eager.stops.size(); ++i) {
        EXPECT_EQ(lazy.stops[i].watch_index, eager.stops[i].watch_index);
        EXPECT_NEAR(lazy.stops[i].time_s, eager.stops[i].time_s, 1e-12);
    }
    EXPECT_NEAR(lazy.end.phase_a_current_A, eager.end.phase_a_current_A, 1e-9);
    EXPECT_NEAR(lazy.end.bus_voltage_V, eager.end.bus_voltage_V, 1e-9);
    // The ledger integrates over the steps taken, which differ: equal to its own accuracy.
    EXPECT_NEAR(lazy.energy.load_J, eager.energy.load_J, 1e-6 * eager.energy.load_J);
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

// The slow leg opens with no current flowing (the line's zero crossing): the line keeps the
// potential the slow leg left it at and drifts towards the centred position only with the sense
// dividers' time constant, so the two single-ended line channels move together and L - N stays
// the line voltage whenever each is sampled. A time constant of 0 centres the line at once (within
// the body diodes' reach).
TEST(PlantEvents, LineFloatsFromWhereTheSlowLegLeftIt) {
    const double v_line = -100.0;  // N above L
    const double v_bus = 300.0;
    BoardParameters b = dc_board(-v_line);
    b.line_phase_rad = -0.5 * std::numbers::pi;
    b.load = {LoadKind::Resistive, 1e12};
    const double centred_V = -0.5 * v_line;
    const struct Case {
        const char* name;
        double tau_s;
        double held_s;
        double n_V;
    } cases[] = {
        {"just opened", 2e-3, 0.0, v_bus},
        {"one time constant later", 2e-3, 2e-3, centred_V + (v_bus - centred_V) / std::numbers::e},
        {"centred at once, L held a diode drop below the return", 0.0, 0.0, -b.fast_diode_forward_V - v_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.line_float_time_constant_s = c.tau_s;
        PowerStage plant(b);
        plant.set_gates({.slow_upper = true});
        plant.set_state({0.0, v_line, 0.0, 0.0, v_bus, true});
        ASSERT_NEAR(plant.signals().line_n_voltage_V, v_bus, 1e-9);
        plant.set_gates({});
        plant.advance_to(c.held_s);
        const PlantSignals s = plant.signals();
        EXPECT_NEAR(s.line_n_voltage_V, c.n_V, 1e-6);
        EXPECT_NEAR(s.line_l_voltage_V - s.line_n_voltage_V, s.x_cap_voltage_V, 1e-9);
        EXPECT_NEAR(plant.sensed_counts(SensedSignal::LineN), c.n_V / b.line_sense_V_per_count, 1e-6);
    }
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

// With both fast legs' lower switches and the slow leg's on, the X capacitor (from 100 V, the
// source at 0 V, no damping resistor) rings through the boost inductors: after 30 us phase A's
// current rises from -1.9 A to a peak of 1.98 A near 48 us and falls back to 1.89 A at the grid
// point 50 us (one step runs from 40 to 50 us, both its ends below 1.95 A). A rising watch at
// 1.95 A must stop the advance at the crossing near 47 us whatever slices the advances come in,
// deferred or not: a check of the step that trusted only its ends, or a reach of the signal over
// the step that left out its turn between them, would miss it.
TEST(PlantEvents, WatchFindsACrossingThatTurnsBackInsideAStep) {
    BoardParameters b = without_accounted_losses(dc_board(0.0));
    b.source_damping_resistance_Ohm = 0.0;
    b.load = {LoadKind::Resistive, 1e9};
    b.fast_switch_on_resistance_Ohm = 0.0;
    b.slow_switch_on_resistance_Ohm = 0.0;
    const double level_A = 1.95;
    const double level_counts = b.current_sense_zero_counts + level_A / b.current_sense_A_per_count;
    const double watch_from_s = 30e-6;
    const auto start = [&](PowerStage& plant) {
        plant.set_state({0.0, 100.0, 0.0, 0.0, 400.0, true});
        plant.set_gates({.phase_a_lower = true, .phase_b_lower = true, .slow_lower = true});
        plant.advance_to(watch_from_s);
    };
    // Where the current first comes above the level after 30 us, on a fine grid.
    PowerStage reference(b, 10e-6);
    start(reference);
    double t_ref = -1.0;
    for (int k = 1; k <= 4000 && t_ref < 0.0; ++k) {
        const double t = watch_from_s + k * 5e-9;
        reference.advance_to(t);
        if (reference.signals().phase_a_current_A > level_A) t_ref = t;
    }
    ASSERT_GT(t_ref, 45e-6);
    ASSERT_LT(t_ref, 48e-6);
    reference.advance_to(50e-6);
    ASSERT_LT(reference.signals().phase_a_current_A, level_A);
    const Watch watches[] = {{SensedSignal::Bus, 3565.0, CrossingDirection::Rising},
                             {SensedSignal::PhaseACurrent, level_counts, CrossingDirection::Rising}};
    struct Case {
        double slice_s;
        bool defer;
    };
    for (const Case c : {Case{0.3e-6, true}, Case{1e-6, true}, Case{2.5e-6, true}, Case{1e-6, false},
                         Case{7e-6, true}, Case{20e-6, true}}) {
        SCOPED_TRACE(testing::Message() << "slice " << c.slice_s << " s, defer " << c.defer);
        PowerStage plant(b, 10e-6, c.defer);
        start(plant);
        AdvanceResult r{};
        for (int k = 1; k * c.slice_s < 30e-6 && r.watch_index < 0; ++k)
            r = plant.advance_to(watch_from_s + k * c.slice_s, watches);
        EXPECT_EQ(r.watch_index, 1);
        EXPECT_NEAR(r.time_s, t_ref, 6e-9);
        EXPECT_GE(plant.sensed_counts(SensedSignal::PhaseACurrent), level_counts);
    }
}

}  // namespace
}  // namespace varnix::plant

namespace varnix::plant {
namespace {

// A line change scheduled after the watches were checked over the rest of the step ends the step
// there: the check no longer holds beyond it. From 0 V the source steps to 200 V at 2 us, phase
// A's lower switch and the slow leg's on, so phase A's current starts to rise only then; the
// watch must fire at the same instant as when the change was known before the check.
TEST(PlantEvents, ChangeScheduledAfterACheckEndsWhatTheCheckCovers) {
    BoardParameters b = without_accounted_losses(dc_board(0.0));
    b.load = {LoadKind::Resistive, 1e9};
    const Watch watches[] = {{SensedSignal::PhaseACurrent,
                              b.current_sense_zero_counts + 0.05 / b.current_sense_A_per_count,
                              CrossingDirection::Rising}};
    const auto run = [&](bool schedule_first) {
        PowerStage plant(b, 10e-6);
        plant.set_state({0.0, 0.0, 0.0, 0.0, 400.0, true});
        plant.set_gates({.phase_a_lower = true, .slow_lower = true});
        if (schedule_first) plant.schedule_line(2e-6, 200.0 / std::numbers::sqrt2, 0.0);
        AdvanceResult r = plant.advance_to(1e-6, watches);
        EXPECT_EQ(r.watch_index, -1);
        if (!schedule_first) plant.schedule_line(2e-6, 200.0 / std::numbers::sqrt2, 0.0);
        plant.sensed_counts(SensedSignal::Bus);  // looks the step ahead to the new breakpoint
        for (int k = 2; k <= 20 && r.watch_index < 0; ++k) r = plant.advance_to(k * 1e-6, watches);
        return r;
    };
    const AdvanceResult known = run(true);
    const AdvanceResult late = run(false);
    ASSERT_EQ(known.watch_index, 0);
    EXPECT_GT(known.time_s, 2e-6);
    EXPECT_LT(known.time_s, 10e-6);
    EXPECT_EQ(late.watch_index, 0);
    EXPECT_EQ(late.time_s, known.time_s);
}

}  // namespace
}  // namespace varnix::plant
