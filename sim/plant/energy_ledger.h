#pragma once
// Energy bookkeeping of the power stage since the start of the run, in joules. Reports take
// differences between two snapshots to get mean powers over a plateau.

namespace varnix::plant {

struct EnergyLedger {
    double source_J = 0.0;             // delivered by the ideal line source
    double source_resistance_J = 0.0;  // lost in the source impedance
    double inrush_resistor_J = 0.0;    // lost in the inrush resistor (relay open)
    double relay_contact_J = 0.0;      // lost in the relay contact (relay closed)
    double phase_a_inductor_J = 0.0;   // inductor DC resistance
    double phase_b_inductor_J = 0.0;
    double phase_a_leg_J = 0.0;        // switches and body diodes of the fast legs
    double phase_b_leg_J = 0.0;
    double slow_leg_J = 0.0;
    double bus_capacitor_esr_J = 0.0;
    double load_J = 0.0;               // delivered to the load

    double losses_J() const {
        return source_resistance_J + inrush_resistor_J + relay_contact_J + phase_a_inductor_J +
               phase_b_inductor_J + phase_a_leg_J + phase_b_leg_J + slow_leg_J + bus_capacitor_esr_J;
    }

    friend EnergyLedger operator-(const EnergyLedger& a, const EnergyLedger& b) {
        return {a.source_J - b.source_J,
                a.source_resistance_J - b.source_resistance_J,
                a.inrush_resistor_J - b.inrush_resistor_J,
                a.relay_contact_J - b.relay_contact_J,
                a.phase_a_inductor_J - b.phase_a_inductor_J,
                a.phase_b_inductor_J - b.phase_b_inductor_J,
                a.phase_a_leg_J - b.phase_a_leg_J,
                a.phase_b_leg_J - b.phase_b_leg_J,
                a.slow_leg_J - b.slow_leg_J,
                a.bus_capacitor_esr_J - b.bus_capacitor_esr_J,
                a.load_J - b.load_J};
    }
};

}  // namespace varnix::plant
