#pragma once
// An independent solution of the power stage in open-loop operation, for checking the plant's
// exact discretisation: the same circuit written out again as plain differential equations and
// integrated with classical fixed-step Runge-Kutta (4th order, steps of at most 10 ns, landing on
// every gate edge). It shares no code with the plant: no switching states, no matrix exponential,
// no event functions.
//
// Circuit: line source (sine from t = 0), source resistance, source inductance with its damping
// resistor in parallel, relay contact closed (no resistance), X capacitor, two fast legs (boost
// inductor with DC resistance, two switches with body diodes), the slow leg with one switch on
// per polarity, bus capacitor with ESR, resistive load. A switch that is on is its resistance in
// parallel with its body diode (forward drop plus slope resistance): the pair's voltage is a
// continuous piecewise-linear function of its current, evaluated as such in every stage. A leg
// with both switches off conducts through a body diode while its inductor carries current; a
// current that reaches zero there is located by linear interpolation within the step, the step is
// repeated up to that instant and the inductor stays blocked until the voltage across it would
// drive current through one of the diodes.

#include <cstdint>

namespace varnix::run::reference {

struct Circuit {
    double line_rms_V = 230.0;
    double line_frequency_Hz = 50.0;
    double source_Ohm = 0.1;
    double source_H = 50e-6;
    double damping_Ohm = 10.0;
    double x_F = 1e-6;
    double inductor_H = 300e-6;
    double inductor_Ohm = 0.030;
    double fast_switch_Ohm = 0.040;
    double fast_diode_V = 0.9;
    double slow_switch_Ohm = 0.020;
    double slow_diode_V = 0.9;
    double diode_Ohm = 0.0;
    double bus_F = 1000e-6;
    double esr_Ohm = 0.050;
    double load_Ohm = 53.45;
};

struct Drive {
    double duty = 0.2;
    bool synchronous = false;
    double count_s = 12.5e-6 / 96154.0;
    std::int64_t period_counts = 96154;
    std::int64_t dead_time_counts = 3077;
    std::int64_t phase_shift_counts = 48077;
};

// Integrals over a window, from which the compared figures follow.
struct Integrals {
    double duration_s = 0.0;
    double converter_loss_J = 0.0;  // inductor resistances, legs, ESR
    double phase_a_sq_A2s = 0.0;
    double phase_b_sq_A2s = 0.0;
    double bus_Vs = 0.0;  // bus terminal voltage
    double load_J = 0.0;
};

struct Figures {
    double converter_losses_W = 0.0;
    double phase_a_rms_A = 0.0;
    double phase_b_rms_A = 0.0;
    double bus_mean_V = 0.0;
    double output_W = 0.0;
};

Figures figures(const Integrals& i);

// Runs from rest (everything discharged, relay closed) whole switching periods up to
// `window_end_s`, and integrates over the periods that start at or after `window_start_s`.
Integrals run(const Circuit& c, const Drive& d, double window_start_s, double window_end_s,
              double max_step_s = 10e-9);

}  // namespace varnix::run::reference
