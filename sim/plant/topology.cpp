#include "topology.h"

namespace varnix::plant {

namespace {

// Terminal law of a leg in one conduction state, with i the current entering the leg at its node:
//   node voltage     = alpha * v_bus + drop_V + r_Ohm * i
//   current into bus = beta * i + gamma_S * v_bus
struct LegLaw {
    double alpha = 0.0;
    double drop_V = 0.0;
    double r_Ohm = 0.0;
    double beta = 0.0;
    double gamma_S = 0.0;
};

LegLaw leg_law(LegConduction c, double switch_Ohm, double diode_V, double diode_Ohm) {
    switch (c) {
        case LegConduction::Open: return {};
        case LegConduction::LowerSwitch: return {0.0, 0.0, switch_Ohm, 0.0, 0.0};
        case LegConduction::UpperSwitch: return {1.0, 0.0, switch_Ohm, 1.0, 0.0};
        case LegConduction::LowerDiode: return {0.0, -diode_V, diode_Ohm, 0.0, 0.0};
        case LegConduction::UpperDiode: return {1.0, diode_V, diode_Ohm, 1.0, 0.0};
        case LegConduction::LowerShared:
        case LegConduction::UpperShared: {
            // Switch resistance in parallel with the diode (drop plus slope resistance): the
            // Thevenin form of the pair while both conduct.
            const double share = switch_Ohm / (switch_Ohm + diode_Ohm);
            const double r = switch_Ohm * diode_Ohm / (switch_Ohm + diode_Ohm);
            return c == LegConduction::LowerShared ? LegLaw{0.0, -diode_V * share, r, 0.0, 0.0}
                                                   : LegLaw{1.0, diode_V * share, r, 1.0, 0.0};
        }
        case LegConduction::ShootThrough:
            // Two equal switches from the node to either rail.
            return {0.5, 0.0, 0.5 * switch_Ohm, 0.5, -0.5 / switch_Ohm};
    }
    return {};
}

struct Evaluation {
    StateVector rate{};
    double bus_voltage = 0.0;
    double line_n_voltage = 0.0;
    double phase_a_node_voltage = 0.0;
    double phase_b_node_voltage = 0.0;
    double phase_a_bus_current = 0.0;
    double phase_b_bus_current = 0.0;
    double slow_bus_current = 0.0;
    double bus_cap_current = 0.0;
    double converter_current = 0.0;
    double load_current = 0.0;
    double line_current = 0.0;
    double damping_voltage = 0.0;
};

// The circuit equations of one switching state; linear in z (constants enter through kUnity).
Evaluation evaluate(const CircuitMode& mode, const CircuitConstants& k, const StateVector& z) {
    const BoardParameters& b = k.board;
    const double unity = z[kUnity];
    const double i_a = mode.phase_a_active ? z[kPhaseACurrent] : 0.0;
    const double i_b = mode.phase_b_active ? z[kPhaseBCurrent] : 0.0;
    const double i_conv = i_a + i_b;
    const double i_slow = -i_conv;  // the converter current returns to N through the slow leg

    const LegLaw a = leg_law(mode.phase_a, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V,
                             b.diode_resistance_Ohm);
    const LegLaw bl = leg_law(mode.phase_b, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V,
                              b.diode_resistance_Ohm);
    const LegLaw s =
        leg_law(mode.slow, b.slow_switch_on_resistance_Ohm, b.slow_diode_forward_V, b.diode_resistance_Ohm);

    // Bus terminal voltage: v_bus = v_c + ESR * (sum of leg currents - load), solved for v_bus.
    const double esr = b.bus_capacitor_esr_Ohm;
    const double injected = a.beta * i_a + bl.beta * i_b + s.beta * i_slow;
    const double gamma = a.gamma_S + bl.gamma_S + s.gamma_S;
    const double v_bus = (z[kBusCapVoltage] + esr * (injected - z[kLoadCurrent])) /
                         (1.0 + esr * (k.load_conductance_S - gamma));

    Evaluation e;
    e.bus_voltage = v_bus;
    const bool slow_open = mode.slow == LegConduction::Open;
    // Both inductors carrying current with the slow leg open: the current circulates from one
    // fast leg to the other through L (the two currents are equal and opposite) and N floats
    // where both inductors see the same rate of change.
    const bool circulating = slow_open && mode.phase_a_active && mode.phase_b_active;
    const double v_a = a.alpha * v_bus + a.drop_V * unity + a.r_Ohm * i_a;
    const double v_b = bl.alpha * v_bus + bl.drop_V * unity + bl.r_Ohm * i_b;
    e.converter_current = circulating ? 0.0 : i_conv;
    if (circulating) {
        e.line_n_voltage =
            0.5 * (v_a + v_b + b.boost_inductor_resistance_Ohm * (i_a + i_b)) - z[kXCapVoltage];
    } else if (slow_open) {
        // No converter current: N is placed symmetric to L about the bus return (the sensing
        // layer clamps it to the body-diode limits).
        e.line_n_voltage = -0.5 * z[kXCapVoltage];
    } else {
        e.line_n_voltage = s.alpha * v_bus + s.drop_V * unity + s.r_Ohm * i_slow;
    }
    const double v_l = e.line_n_voltage + z[kXCapVoltage];
    e.phase_a_node_voltage = mode.phase_a == LegConduction::Open ? v_l : v_a;
    e.phase_b_node_voltage = mode.phase_b == LegConduction::Open ? v_l : v_b;
    e.phase_a_bus_current = a.beta * i_a + a.gamma_S * v_bus;
    e.phase_b_bus_current = bl.beta * i_b + bl.gamma_S * v_bus;
    e.slow_bus_current = s.beta * i_slow + s.gamma_S * v_bus;
    e.load_current = k.load_conductance_S * v_bus + z[kLoadCurrent];
    e.bus_cap_current = e.phase_a_bus_current + e.phase_b_bus_current + e.slow_bus_current - e.load_current;

    // Source: its resistance and the inrush path in series with the line current, then the source
    // inductance with its damping resistor in parallel; z[kSourceCurrent] is the inductor's share.
    const double r_path = mode.relay_closed ? b.relay_contact_resistance_Ohm : b.inrush_resistance_Ohm;
    const double r_series = b.source_resistance_Ohm + r_path;
    const double r_damp = b.source_damping_resistance_Ohm;
    const double share = r_damp > 0.0 ? r_damp / (r_damp + r_series) : 1.0;
    e.damping_voltage = share * (z[kSourceSine] - r_series * z[kSourceCurrent] - z[kXCapVoltage]);
    e.line_current = z[kSourceCurrent] + (r_damp > 0.0 ? e.damping_voltage / r_damp : 0.0);
    e.rate[kSourceCurrent] = e.damping_voltage / b.source_inductance_H;
    e.rate[kXCapVoltage] = (e.line_current - e.converter_current) / b.x_capacitance_F;
    if (mode.phase_a_active) {
        e.rate[kPhaseACurrent] =
            (v_l - e.phase_a_node_voltage - b.boost_inductor_resistance_Ohm * i_a) / b.boost_inductance_H;
    }
    if (mode.phase_b_active) {
        e.rate[kPhaseBCurrent] =
            (v_l - e.phase_b_node_voltage - b.boost_inductor_resistance_Ohm * i_b) / b.boost_inductance_H;
    }
    e.rate[kBusCapVoltage] = e.bus_cap_current / b.bus_capacitance_F;
    e.rate[kSourceSine] = k.line_angular_frequency_rad_s * z[kSourceCosine];
    e.rate[kSourceCosine] = -k.line_angular_frequency_rad_s * z[kSourceSine];
    return e;
}

// node voltage * i - v_bus * bus current, with alpha = beta for every law.
LegDissipation dissipation(const LegLaw& law) { return {law.drop_V, law.r_Ohm, -law.gamma_S}; }

}  // namespace

Topology build_topology(const CircuitMode& mode, const CircuitConstants& constants) {
    const BoardParameters& b = constants.board;
    Topology t;
    t.mode = mode;
    t.phase_a_leg = dissipation(leg_law(mode.phase_a, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V,
                                        b.diode_resistance_Ohm));
    t.phase_b_leg = dissipation(leg_law(mode.phase_b, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V,
                                        b.diode_resistance_Ohm));
    t.slow_leg = dissipation(
        leg_law(mode.slow, b.slow_switch_on_resistance_Ohm, b.slow_diode_forward_V, b.diode_resistance_Ohm));
    // The equations are linear in z: column j of every row is the response to the unit vector e_j.
    for (std::size_t j = 0; j < kStateCount; ++j) {
        StateVector unit{};
        unit[j] = 1.0;
        const Evaluation e = evaluate(mode, constants, unit);
        for (std::size_t r = 0; r < kStateCount; ++r) t.rate(r, j) = e.rate[r];
        t.rows.bus_voltage[j] = e.bus_voltage;
        t.rows.line_n_voltage[j] = e.line_n_voltage;
        t.rows.phase_a_node_voltage[j] = e.phase_a_node_voltage;
        t.rows.phase_b_node_voltage[j] = e.phase_b_node_voltage;
        t.rows.phase_a_bus_current[j] = e.phase_a_bus_current;
        t.rows.phase_b_bus_current[j] = e.phase_b_bus_current;
        t.rows.slow_bus_current[j] = e.slow_bus_current;
        t.rows.bus_cap_current[j] = e.bus_cap_current;
        t.rows.converter_current[j] = e.converter_current;
        t.rows.load_current[j] = e.load_current;
        t.rows.line_current[j] = e.line_current;
        t.rows.damping_voltage[j] = e.damping_voltage;
    }
    return t;
}

}  // namespace varnix::plant
