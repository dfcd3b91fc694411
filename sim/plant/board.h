#pragma once
// The reference board: every physical default of the power stage and of the sensing chain in one
// place. A scenario may override any field.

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
    double current_sense_A_per_count = 0.02;
    double adc_full_scale_counts = 4095.0;

    // HRPWM time base: one count of the high-resolution counter.
    double hrpwm_count_s = 12.5e-6 / 96154.0;
};

}  // namespace varnix::plant
