#include "switching_state.h"

namespace varnix::plant {

bool is_switch(LegConduction c) {
    return c == LegConduction::LowerSwitch || c == LegConduction::UpperSwitch ||
           c == LegConduction::LowerShared || c == LegConduction::UpperShared ||
           c == LegConduction::ShootThrough;
}

void SwitchingState::set_sensed_rows(const BoardParameters& b) {
    const auto scaled = [](const StateRow& row, double per_count) {
        StateRow out{};
        for (std::size_t j = 0; j < kStateCount; ++j) out[j] = row[j] / per_count;
        return out;
    };
    for (const bool phase_a : {true, false}) {
        StateRow& r = sensed_rows[static_cast<std::size_t>(phase_a ? SensedSignal::PhaseACurrent
                                                                   : SensedSignal::PhaseBCurrent)];
        r[phase_a ? kPhaseACurrent : kPhaseBCurrent] = 1.0 / b.current_sense_A_per_count;
        r[kUnity] = b.current_sense_zero_counts;
    }
    // The converter's input current: what the slow leg returns to the line (A + B, nothing while
    // the current circulates between the fast legs), through the shunt in the bus return.
    StateRow& input = sensed_rows[static_cast<std::size_t>(SensedSignal::InputCurrent)];
    input = scaled(topo.rows.converter_current, b.current_sense_A_per_count);
    input[kUnity] += b.current_sense_zero_counts;
    sensed_rows[static_cast<std::size_t>(SensedSignal::Bus)] =
        scaled(topo.rows.bus_voltage, b.bus_sense_V_per_count);
    StateRow line_l = topo.rows.line_n_voltage;
    line_l[kXCapVoltage] += 1.0;
    sensed_rows[static_cast<std::size_t>(SensedSignal::LineN)] =
        scaled(topo.rows.line_n_voltage, b.line_sense_V_per_count);
    sensed_rows[static_cast<std::size_t>(SensedSignal::LineL)] = scaled(line_l, b.line_sense_V_per_count);
    for (std::size_t i = 0; i < kSensedSignalCount; ++i) {
        sensed_rate_rows[i] = row_times(sensed_rows[i], topo.rate);
        sensed_fourth_rate_rows[i] =
            row_times(row_times(row_times(sensed_rate_rows[i], topo.rate), topo.rate), topo.rate);
    }
}

void SwitchingState::set_probe_row(std::size_t i, const StateRow& row) {
    for (std::size_t j = 0; j < kStateCount; ++j) probe_columns[j][i] = row[j];
}

SwitchingState::SwitchingState(const CircuitMode& mode, const CircuitConstants& constants, double tick_s)
    : topo(build_topology(mode, constants)), transition(topo.rate, tick_s) {
    set_sensed_rows(constants.board);
    add_inductor_events(mode, constants, true);
    add_inductor_events(mode, constants, false);
    // The slow leg's body diode stops when the converter current through it reaches zero.
    if (mode.slow == LegConduction::LowerDiode)
        add(topo.rows.converter_current, -1, PlantEventKind::CurrentZero, kConverterCurrentZeroed);
    if (mode.slow == LegConduction::UpperDiode)
        add(topo.rows.converter_current, 1, PlantEventKind::CurrentZero, kConverterCurrentZeroed);
    // A current circulating between the fast legs with the slow leg open: one of the slow
    // leg's diodes starts to conduct when the floating N reaches a diode drop beyond its rail.
    if (mode.slow == LegConduction::Open && mode.phase_a_active && mode.phase_b_active) {
        const double v_d = constants.board.slow_diode_forward_V;
        StateRow below = topo.rows.line_n_voltage;
        below[kUnity] += v_d;
        add(below, -1, PlantEventKind::DiodeTurnOn, -1);
        StateRow above = topo.rows.line_n_voltage;
        for (std::size_t j = 0; j < kStateCount; ++j) above[j] -= topo.rows.bus_voltage[j];
        above[kUnity] -= v_d;
        add(above, 1, PlantEventKind::DiodeTurnOn, -1);
    }
    add_sharing_event(mode.phase_a, mode.phase_a_active, unit_row(kPhaseACurrent),
                      constants.board.fast_switch_on_resistance_Ohm, constants.board.fast_diode_forward_V);
    add_sharing_event(mode.phase_b, mode.phase_b_active, unit_row(kPhaseBCurrent),
                      constants.board.fast_switch_on_resistance_Ohm, constants.board.fast_diode_forward_V);
    StateRow slow_current{};  // entering the slow leg at N
    for (std::size_t j = 0; j < kStateCount; ++j) slow_current[j] = -topo.rows.converter_current[j];
    add_sharing_event(mode.slow, mode.slow != LegConduction::Open, slow_current,
                      constants.board.slow_switch_on_resistance_Ohm, constants.board.slow_diode_forward_V);
    bus_rate_row = row_times(topo.rows.bus_voltage, topo.rate);
    bus_rate_rate_row = row_times(bus_rate_row, topo.rate);
    const CircuitRows& r = topo.rows;
    set_probe_row(kProbeBusVoltage, r.bus_voltage);
    set_probe_row(kProbeConverterCurrent, r.converter_current);
    set_probe_row(kProbeBusCapCurrent, r.bus_cap_current);
    set_probe_row(kProbeLoadCurrent, r.load_current);
    set_probe_row(kProbeLineCurrent, r.line_current);
    set_probe_row(kProbeDampingVoltage, r.damping_voltage);
    for (std::size_t i = 0; i < event_count; ++i) set_probe_row(kProbeEvents + i, events[i].row);
}

void SwitchingState::add(const StateRow& row, int direction, PlantEventKind kind, int zeroed_state) {
    EventFunction& f = events[event_count++];
    f.row = row;
    f.rate_row = row_times(row, topo.rate);
    f.fourth_rate_row = row_times(row_times(row_times(f.rate_row, topo.rate), topo.rate), topo.rate);
    f.direction = direction;
    f.kind = kind;
    f.zeroed_state = zeroed_state;
}

StateRow sharing_row(const StateRow& current, double switch_Ohm, double diode_V, bool lower) {
    StateRow g{};
    for (std::size_t j = 0; j < kStateCount; ++j) g[j] = (lower ? -switch_Ohm : switch_Ohm) * current[j];
    g[kUnity] -= diode_V;
    return g;
}

// A switch on with current in its body diode's direction: the diode starts to share when the
// switch's drop passes the diode's and stops when it falls below it again (the drop across the
// pair is continuous there). `current` is the current entering the leg at its node.
void SwitchingState::add_sharing_event(LegConduction leg, bool carries_current, const StateRow& current,
                                       double switch_Ohm, double diode_V) {
    if (!carries_current || switch_Ohm <= 0.0) return;
    const bool lower = leg == LegConduction::LowerSwitch || leg == LegConduction::LowerShared;
    const bool upper = leg == LegConduction::UpperSwitch || leg == LegConduction::UpperShared;
    if (!lower && !upper) return;
    const bool shared = leg == LegConduction::LowerShared || leg == LegConduction::UpperShared;
    add(sharing_row(current, switch_Ohm, diode_V, lower), shared ? -1 : 1, PlantEventKind::DiodeSharing, -1);
}

void SwitchingState::add_inductor_events(const CircuitMode& mode, const CircuitConstants& constants,
                                         bool phase_a) {
    const LegConduction leg = phase_a ? mode.phase_a : mode.phase_b;
    const bool active = phase_a ? mode.phase_a_active : mode.phase_b_active;
    const std::size_t k = phase_a ? kPhaseACurrent : kPhaseBCurrent;
    if (active) {
        // A current through a body diode stops at zero.
        if (leg == LegConduction::UpperDiode)
            add(unit_row(k), -1, PlantEventKind::CurrentZero, static_cast<int>(k));
        if (leg == LegConduction::LowerDiode)
            add(unit_row(k), 1, PlantEventKind::CurrentZero, static_cast<int>(k));
        return;
    }
    // A blocked inductor starts to conduct when the rate its current would have in the
    // conducting state turns towards the conducting direction.
    for (const int direction : {1, -1}) {
        CircuitMode candidate = mode;
        LegConduction& c_leg = phase_a ? candidate.phase_a : candidate.phase_b;
        (phase_a ? candidate.phase_a_active : candidate.phase_b_active) = true;
        if (!is_switch(leg)) c_leg = direction > 0 ? LegConduction::UpperDiode : LegConduction::LowerDiode;
        if (mode.slow == LegConduction::Open)
            candidate.slow = direction > 0 ? LegConduction::LowerDiode : LegConduction::UpperDiode;
        const Topology conducting = build_topology(candidate, constants);
        StateRow row{};
        for (std::size_t j = 0; j < kStateCount; ++j) row[j] = conducting.rate(k, j);
        add(row, direction, PlantEventKind::DiodeTurnOn, -1);
    }
}

}  // namespace varnix::plant
