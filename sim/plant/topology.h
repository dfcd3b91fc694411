#pragma once
// The linear circuit of one switching state: the rate matrix of the augmented state and the
// node voltages and branch currents as rows over the state.

#include "board.h"
#include "circuit_mode.h"
#include "state_space.h"

namespace varnix::plant {

// Quantities of the circuit that are linear in the state within one switching state. Node
// voltages are relative to the bus return.
struct CircuitRows {
    StateRow bus_voltage{};           // bus terminals (capacitor plus ESR drop)
    StateRow line_n_voltage{};        // line N node (centred model when the slow leg is open)
    StateRow phase_a_node_voltage{};  // switching node of phase A
    StateRow phase_b_node_voltage{};
    StateRow phase_a_bus_current{};  // from the leg into the bus rail
    StateRow phase_b_bus_current{};
    StateRow slow_bus_current{};
    StateRow bus_cap_current{};    // into the bus capacitor
    StateRow converter_current{};  // into the boost inductors from the line (A + B)
    StateRow load_current{};       // total load current
    StateRow line_current{};       // from the source into the X capacitor and the converter
    StateRow damping_voltage{};    // across the source inductance and its damping resistor
};

// Power a leg dissipates with current i entering at its node:
//   drop_V * i + r_Ohm * i^2 + short_S * v_bus^2
// (body-diode drop, on-resistance, and the current through both switches in a shoot-through).
struct LegDissipation {
    double drop_V = 0.0;
    double r_Ohm = 0.0;
    double short_S = 0.0;
};

struct Topology {
    CircuitMode mode{};
    StateMatrix rate{};  // z' = rate z
    CircuitRows rows{};
    LegDissipation phase_a_leg{};
    LegDissipation phase_b_leg{};
    LegDissipation slow_leg{};  // with i the current entering at N (minus the converter current)
};

// The electrical constants a topology depends on besides its switching state.
struct CircuitConstants {
    BoardParameters board{};
    double load_conductance_S = 0.0;
    double line_angular_frequency_rad_s = 0.0;
};

Topology build_topology(const CircuitMode& mode, const CircuitConstants& constants);

}  // namespace varnix::plant
