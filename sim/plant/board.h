#pragma once
// The reference board, revision 2: every physical default of the power stage, of the sensing chain
// and of the board's own protection detectors in one place (docs/board.md describes the board).
// A scenario may override any field.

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
    double current_sense_zero_counts = 2048.0;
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
};

}  // namespace varnix::plant
