#pragma once
// Energy bookkeeping of the power stage since the start of the run, in joules. Reports take
// differences between two snapshots to get mean powers over a plateau.

namespace varnix::plant {

struct EnergyLedger {
    double source_J = 0.0;             // delivered by the ideal line source
    double input_terminals_J = 0.0;    // into the converter's input terminals (after the line's impedance)
    double source_resistance_J = 0.0;  // lost in the source impedance (resistance and damping resistor)
    double inrush_resistor_J = 0.0;    // lost in the inrush resistor (relay open)
    double relay_contact_J = 0.0;      // lost in the relay contact (relay closed)
    double phase_a_inductor_J = 0.0;   // inductor DC resistance (copper)
    double phase_b_inductor_J = 0.0;
    double phase_a_leg_J = 0.0;  // conduction of the switches and body diodes of the fast legs
    double phase_b_leg_J = 0.0;
    double slow_leg_J = 0.0;
    double bus_capacitor_esr_J = 0.0;
    double load_J = 0.0;  // delivered to the load
    // Losses accounted at the instants they arise and drawn from the bus capacitor there (the
    // waveforms keep their instantaneous edges).
    double phase_a_overlap_J = 0.0;  // voltage-current overlap of hard-switched edges
    double phase_b_overlap_J = 0.0;
    double phase_a_output_charge_J = 0.0;  // switches' output capacitance at hard turn-on
    double phase_b_output_charge_J = 0.0;
    double phase_a_recovery_J = 0.0;  // reverse recovery of the commutating body diode
    double phase_b_recovery_J = 0.0;
    double phase_a_core_J = 0.0;  // inductor core (improved Steinmetz, per flux swing)
    double phase_b_core_J = 0.0;
    // Not an energy: the time integral of the bus terminal voltage (V s), for exact means.
    double bus_voltage_Vs = 0.0;

    double switching_J() const {
        return phase_a_overlap_J + phase_b_overlap_J + phase_a_output_charge_J + phase_b_output_charge_J +
               phase_a_recovery_J + phase_b_recovery_J;
    }
    double core_J() const { return phase_a_core_J + phase_b_core_J; }

    // Every loss of the converter, from its input terminals to the bus terminals.
    double converter_losses_J() const {
        return inrush_resistor_J + relay_contact_J + phase_a_inductor_J + phase_b_inductor_J + phase_a_leg_J +
               phase_b_leg_J + slow_leg_J + bus_capacitor_esr_J + switching_J() + core_J();
    }
    double losses_J() const { return source_resistance_J + converter_losses_J(); }

    friend EnergyLedger operator-(const EnergyLedger& a, const EnergyLedger& b) {
        EnergyLedger d;
        d.source_J = a.source_J - b.source_J;
        d.input_terminals_J = a.input_terminals_J - b.input_terminals_J;
        d.source_resistance_J = a.source_resistance_J - b.source_resistance_J;
        d.inrush_resistor_J = a.inrush_resistor_J - b.inrush_resistor_J;
        d.relay_contact_J = a.relay_contact_J - b.relay_contact_J;
        d.phase_a_inductor_J = a.phase_a_inductor_J - b.phase_a_inductor_J;
        d.phase_b_inductor_J = a.phase_b_inductor_J - b.phase_b_inductor_J;
        d.phase_a_leg_J = a.phase_a_leg_J - b.phase_a_leg_J;
        d.phase_b_leg_J = a.phase_b_leg_J - b.phase_b_leg_J;
        d.slow_leg_J = a.slow_leg_J - b.slow_leg_J;
        d.bus_capacitor_esr_J = a.bus_capacitor_esr_J - b.bus_capacitor_esr_J;
        d.load_J = a.load_J - b.load_J;
        d.phase_a_overlap_J = a.phase_a_overlap_J - b.phase_a_overlap_J;
        d.phase_b_overlap_J = a.phase_b_overlap_J - b.phase_b_overlap_J;
        d.phase_a_output_charge_J = a.phase_a_output_charge_J - b.phase_a_output_charge_J;
        d.phase_b_output_charge_J = a.phase_b_output_charge_J - b.phase_b_output_charge_J;
        d.phase_a_recovery_J = a.phase_a_recovery_J - b.phase_a_recovery_J;
        d.phase_b_recovery_J = a.phase_b_recovery_J - b.phase_b_recovery_J;
        d.phase_a_core_J = a.phase_a_core_J - b.phase_a_core_J;
        d.phase_b_core_J = a.phase_b_core_J - b.phase_b_core_J;
        d.bus_voltage_Vs = a.bus_voltage_Vs - b.bus_voltage_Vs;
        return d;
    }
};

}  // namespace varnix::plant
