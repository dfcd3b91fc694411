#pragma once
// The reference board, revision 2: every physical default of the power stage, of the sensing chain
// and of the board's own protection detectors in one place (docs/board.md describes the board).
// A scenario may override any field.

#include "constants.h"  // the firmware's own counts (headers only, nothing linked)

namespace varnix::plant {

enum class LoadKind { Resistive, ConstantPower, ConstantCurrent };

// What the bus feeds. `value` is in ohms, watts or amperes according to `kind`.
struct LoadSetting {
    LoadKind kind = LoadKind::ConstantPower;
    double value = 3300.0;
};

struct BoardParameters {
    // Line source (sine, phase measured at t = 0) and its impedance.
    double line_rms_V = 230.0;
    double line_frequency_Hz = 50.0;
    double line_phase_rad = 0.0;
    double source_resistance_Ohm = 0.1;
    double source_inductance_H = 50e-6;
    // High-frequency losses of the line inductance (line, cabling and the filter's differential-mode
    // inductance), as the usual resistor in parallel with it (our choice). It damps the ringing of
    // the source inductance with the X capacitor (22.5 kHz) and draws next to nothing at the line
    // frequency. 0: no such resistor (a lossless inductance).
    double source_damping_resistance_Ohm = 10.0;

    // Inrush path: resistor in series with the line, bypassed by the relay contact.
    double inrush_resistance_Ohm = 20.0;
    double relay_contact_resistance_Ohm = 0.0;  // our choice: an ideal contact
    double relay_close_delay_s = 8e-3;          // coil driven -> contact closed
    double relay_open_delay_s = 4e-3;           // coil released -> contact open

    // Input X capacitor across the line after the relay.
    double x_capacitance_F = 1e-6;

    // Fast legs (phase A and phase B are identical).
    double boost_inductance_H = 300e-6;
    double boost_inductor_resistance_Ohm = 0.030;
    double fast_switch_on_resistance_Ohm = 0.040;
    double fast_diode_forward_V = 0.9;

    // Slow (line-frequency) leg.
    double slow_switch_on_resistance_Ohm = 0.020;
    double slow_diode_forward_V = 0.9;

    // Body diodes conduct as a constant forward drop plus this slope resistance (our choice).
    double diode_resistance_Ohm = 0.0;

    // Bus capacitor.
    double bus_capacitance_F = 1000e-6;
    double bus_capacitor_esr_Ohm = 0.050;

    // Load at the bus. Below `constant_power_min_bus_V` a constant-power load behaves as the
    // resistor that draws its rated power at that voltage (our choice, so that it stays bounded
    // while the bus is low).
    LoadSetting load{};
    double constant_power_min_bus_V = 100.0;

    // Sensing: 12-bit ADC counts.
    double line_sense_V_per_count = 0.16664;  // L and N each, single-ended against the bus return
    // While nothing conducts, the line floats: the capacitance of its nodes (the switches' output
    // capacitance) holds the potential the last conducting path left, and the sense dividers pull it
    // towards the centred position with this time constant (our choice: about 2 MOhm of divider
    // against 1 nF of node capacitance). 0 centres the line at once.
    double line_float_time_constant_s = 2e-3;
    double bus_sense_V_per_count = 0.131875;
    double current_sense_zero_counts = CURR_MID_SCALE;  // the count the firmware takes for zero current
    // Phase currents: zero + i / scale counts, i > 0 from the line into the bus while L is above N.
    // Revision 2: 25 mA per count (revision 1 had 20 mA, which capped the input near 2.8 kW).
    double current_sense_A_per_count = 0.025;
    double adc_full_scale_counts = 4095.0;

    // HRPWM time base: one count of the high-resolution counter.
    double hrpwm_count_s = 12.5e-6 / 96154.0;

    // Board protection on the EMB port inputs, each detector a comparator with an output filter:
    // its output goes active once the sensed current has been beyond the threshold for the filter
    // time, and inactive again once it has been back inside for the filter time.
    //  - port 3 (PA0, active high): the magnitude of either fast-leg phase current;
    //  - port 4 (PA1, active low): the magnitude of the converter's input current, the current the
    //    slow leg returns to the line (phase A plus phase B), which is what the shunt in the bus
    //    return carries; the X capacitor's current does not pass it.
    double phase_current_detector_A = 45.0;
    double input_current_detector_A = 60.0;
    double detector_filter_s = 0.5e-6;
    bool phase_current_detector = true;  // false: port 3 follows the scenario's level alone
    bool input_current_detector = true;  // false: port 4 likewise

    // ---- Switching and magnetic losses ----
    // Accounted at the instants they arise and drawn from the bus capacitor's energy there; the
    // switching transitions themselves are not in the waveforms (edges stay instantaneous). Every
    // field at 0 removes its loss. Defaults: a 650 V, 40 mOhm silicon-carbide MOSFET class device
    // in the fast legs at 80 kHz and 400 V (the only class that switches a totem-pole leg hard in
    // continuous conduction: a silicon superjunction body diode's recovery charge is some
    // microcoulombs), and a powder-core boost inductor; see docs/plant-model.md for the reasoning.
    //
    // Voltage-current overlap of a hard-switched edge: E = 1/2 * V * I * t for the time the
    // switch's voltage and current overlap (gate drive of a few ohms: current rise plus voltage
    // fall at turn-on, voltage rise plus current fall at turn-off).
    double fast_switch_turn_on_overlap_s = 12e-9;  // range 0 ... 1e-6 s
    double fast_switch_turn_off_overlap_s = 8e-9;  // range 0 ... 1e-6 s
    // Output charge of one fast-leg switch at the reference voltage (junction-like: Q grows with
    // the square root of the voltage). A hard turn-on against V loses Q(V) * V: the switch's own
    // output energy and the charging loss of its partner's.
    double fast_switch_output_charge_C = 65e-9;     // range 0 ... 1e-6 C
    double fast_switch_output_charge_at_V = 400.0;  // range 1 ... 1000 V
    // Reverse-recovery charge of a fast-leg body diode that was conducting when its partner switch
    // turns on hard (the commutating path): E = Qrr * V.
    double fast_diode_recovery_charge_C = 60e-9;  // range 0 ... 10e-6 C
    // Boost inductor core (each phase): turns, effective cross-section and volume, and the
    // Steinmetz coefficients P_v = k * f^alpha * B_peak^beta (W/m^3, f in Hz, B in T), used in
    // their improved form over the flux swing of every switching period.
    double inductor_turns = 61.0;              // range 1 ... 1000
    double inductor_core_area_m2 = 1.99e-4;    // range 1e-6 ... 1e-2 m^2
    double inductor_core_volume_m3 = 21.3e-6;  // range 0 ... 1e-3 m^3
    double core_steinmetz_k = 1.86;            // range 0 ... 1e3
    double core_steinmetz_alpha = 1.46;        // range 1 ... 3
    double core_steinmetz_beta = 2.0;          // range 1.5 ... 3.5
};

// The board with no switching or core losses: only what the circuit's waveforms dissipate.
inline BoardParameters without_accounted_losses(BoardParameters b) {
    b.fast_switch_turn_on_overlap_s = 0.0;
    b.fast_switch_turn_off_overlap_s = 0.0;
    b.fast_switch_output_charge_C = 0.0;
    b.fast_diode_recovery_charge_C = 0.0;
    b.core_steinmetz_k = 0.0;
    return b;
}

}  // namespace varnix::plant
