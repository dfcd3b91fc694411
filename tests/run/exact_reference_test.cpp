// The plant against an independent solution of the same circuit (exact_reference.h): open-loop
// cases heavy enough that the body diodes share the current of conducting switches (cold start
// onto a discharged bus with hundreds of amperes, then currents beyond 22.5 A in the fast legs
// and 45 A in the slow leg near the line peak).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "exact_reference.h"
#include "open_loop_driver.h"
#include "power_stage.h"

namespace varnix::run {
namespace {

struct HeavyCase {
    const char* name;
    double line_rms_V;
    double duty;
    double load_Ohm;
    bool synchronous;
    // Two line cycles once the bus has charged, unless a case says otherwise.
    double window_start_s = 0.10;
    double window_end_s = 0.14;
};

reference::Figures plant_figures(const HeavyCase& c) {
    // The reference has the circuit's conduction losses only: no accounted switching or core losses
    // (these draw their energy from the bus and would move it).
    plant::BoardParameters b = plant::without_accounted_losses({});
    b.line_rms_V = c.line_rms_V;
    b.load = {plant::LoadKind::Resistive, c.load_Ohm};
    plant::PowerStage plant(b);
    plant.set_state({0.0, 0.0, 0.0, 0.0, 0.0, true});
    OpenLoopSettings s;
    s.duty = c.duty;
    s.synchronous = c.synchronous;
    OpenLoopDriver driver(plant, s);
    driver.run_until(c.window_start_s);
    const plant::EnergyLedger e0 = plant.energy();
    const double t0 = plant.time_s();
    driver.run_until(c.window_end_s);
    const plant::EnergyLedger e = plant.energy() - e0;
    const double r = b.boost_inductor_resistance_Ohm;
    reference::Integrals i;
    i.duration_s = plant.time_s() - t0;
    i.converter_loss_J = e.converter_losses_J();
    i.phase_a_sq_A2s = e.phase_a_inductor_J / r;
    i.phase_b_sq_A2s = e.phase_b_inductor_J / r;
    i.bus_Vs = e.bus_voltage_Vs;
    i.load_J = e.load_J;
    return reference::figures(i);
}

reference::Figures reference_figures(const HeavyCase& c) {
    reference::Circuit circuit;
    circuit.line_rms_V = c.line_rms_V;
    circuit.load_Ohm = c.load_Ohm;
    reference::Drive drive;
    drive.duty = c.duty;
    drive.synchronous = c.synchronous;
    return reference::figures(reference::run(circuit, drive, c.window_start_s, c.window_end_s));
}

TEST(ExactReference, HeavyOpenLoopCasesAgreeWithDiodeSharing) {
    const HeavyCase cases[] = {
        {"230 V, D 0.2, 53.45 Ohm", 230.0, 0.2, 53.45, false},
        {"230 V, D 0.3, 53.45 Ohm", 230.0, 0.3, 53.45, false},
        {"230 V, D 0.3, 53.45 Ohm, synchronous", 230.0, 0.3, 53.45, true},
        {"90 V, D 0.7, 107 Ohm", 90.0, 0.7, 107.0, false},
        // The first line cycle: the relay closed onto a discharged bus, hundreds of amperes through
        // the slow leg's switch and its body diode.
        {"230 V, D 0.2, 53.45 Ohm, cold start", 230.0, 0.2, 53.45, false, 0.0, 0.02},
    };
    // The synchronous case drives the fast legs' synchronous switches with currents far beyond
    // 22.5 A in their body diodes' direction.
    for (const HeavyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const reference::Figures p = plant_figures(c);
        const reference::Figures x = reference_figures(c);
        const auto rel = [](double a, double b) { return (a - b) / b; };
        std::printf(
            "%-40s losses %8.3f W (ref %8.3f, %+.4f %%)  rms A %7.3f A (%+.4f %%)  B %7.3f A (%+.4f %%)  bus "
            "%8.3f V (%+.4f %%)\n",
            c.name, p.converter_losses_W, x.converter_losses_W,
            100.0 * rel(p.converter_losses_W, x.converter_losses_W), p.phase_a_rms_A,
            100.0 * rel(p.phase_a_rms_A, x.phase_a_rms_A), p.phase_b_rms_A,
            100.0 * rel(p.phase_b_rms_A, x.phase_b_rms_A), p.bus_mean_V,
            100.0 * rel(p.bus_mean_V, x.bus_mean_V));
        EXPECT_NEAR(p.converter_losses_W, x.converter_losses_W, 0.005 * x.converter_losses_W);
        EXPECT_NEAR(p.phase_a_rms_A, x.phase_a_rms_A, 0.005 * x.phase_a_rms_A);
        EXPECT_NEAR(p.phase_b_rms_A, x.phase_b_rms_A, 0.005 * x.phase_b_rms_A);
        EXPECT_NEAR(p.bus_mean_V, x.bus_mean_V, 0.005 * x.bus_mean_V);
    }
}

}  // namespace
}  // namespace varnix::run
