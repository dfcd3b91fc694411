#include "power_stage.h"

#include "crossing.h"
#include "hermite.h"
#include "switching_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace varnix::plant {

namespace {

int direction_of(CrossingDirection d) {
    switch (d) {
        case CrossingDirection::Rising: return 1;
        case CrossingDirection::Falling: return -1;
        case CrossingDirection::Either: return 0;
    }
    return 0;
}

LegConduction gate_conduction(bool upper, bool lower) {
    if (upper && lower) return LegConduction::ShootThrough;
    if (lower) return LegConduction::LowerSwitch;
    if (upper) return LegConduction::UpperSwitch;
    return LegConduction::Open;
}

}  // namespace

struct PowerStage::ScheduledChange {
    Ticks time_ticks = 0;
    bool is_line = false;
    double rms_V = 0.0;
    double frequency_Hz = 0.0;
    LoadSetting load{};
};

PowerStage::PowerStage(const BoardParameters& board, double max_step_s, bool defer_advances)
    : tick_s_(board.hrpwm_count_s / static_cast<double>(kTicksPerCount)),
      load_grid_ticks_(kTicksPerCount * std::max<Ticks>(1, round_to_ticks(max_step_s / board.hrpwm_count_s))),
      defer_advances_(defer_advances),
      topologies_(CircuitMode::kCount) {
    constants_.board = board;
    constants_.line_angular_frequency_rad_s = 2.0 * std::numbers::pi * board.line_frequency_Hz;
    // Improved Steinmetz: k_i = k / ((2 pi)^(alpha - 1) * integral over 0..2pi of |cos t|^alpha
    // 2^(beta - alpha) dt), and per stretch of constant flux rate within a swing of delta B
    // (here the stretch's own): E / volume = k_i * delta B^beta * duration^(1 - alpha).
    if (board.core_steinmetz_k > 0.0 && board.inductor_core_volume_m3 > 0.0 && board.inductor_turns > 0.0 &&
        board.inductor_core_area_m2 > 0.0) {
        const double alpha = board.core_steinmetz_alpha;
        const double beta = board.core_steinmetz_beta;
        constexpr int kPoints = 4096;
        double integral = 0.0;
        for (int n = 0; n < kPoints; ++n) {
            const double theta = 2.0 * std::numbers::pi * (n + 0.5) / kPoints;
            integral += std::pow(std::fabs(std::cos(theta)), alpha);
        }
        integral *= 2.0 * std::numbers::pi / kPoints * std::pow(2.0, beta - alpha);
        const double k_i =
            board.core_steinmetz_k / (std::pow(2.0 * std::numbers::pi, alpha - 1.0) * integral);
        const double tesla_per_A =
            board.boost_inductance_H / (board.inductor_turns * board.inductor_core_area_m2);
        core_coefficient_ = board.inductor_core_volume_m3 * k_i * std::pow(tesla_per_A, beta);
    }
    line_peak_V_ = board.line_rms_V * std::numbers::sqrt2;
    line_angle_ref_rad_ = board.line_phase_rad;
    z_[kUnity] = 1.0;
    set_line_phasor();
    load_ = board.load;
    constants_.load_conductance_S = load_.kind == LoadKind::Resistive ? 1.0 / load_.value : 0.0;
    resolve_mode();
    update_load_current();
}

PowerStage::~PowerStage() = default;

double PowerStage::time_s() const { return static_cast<double>(reached_ticks_) * tick_s_; }

double PowerStage::circuit_time_s() const { return static_cast<double>(t_ticks_) * tick_s_; }

Ticks PowerStage::to_ticks(double t_s) const { return round_to_ticks(t_s / tick_s_); }

SwitchingState& PowerStage::entry(const CircuitMode& mode) {
    std::unique_ptr<SwitchingState>& slot = topologies_[mode.index()];
    if (!slot) slot = std::make_unique<SwitchingState>(mode, constants_, tick_s_);
    return *slot;
}

void PowerStage::invalidate_topologies() {
    // Steps kept for reads of past instants may still point at the old ones.
    for (auto& slot : topologies_)
        if (slot) retired_.push_back(std::move(slot));
    current_ = &entry(mode_);
    state_changed();
}

// Finds the switching state consistent with the gates and the present state. Conducting diodes
// follow the sign of their current; for currents that are exactly zero the candidate states are
// tried in turn, and an inductor conducts in a direction only if its current would grow that way.
void PowerStage::resolve_mode() {
    CircuitMode base;
    base.relay_closed = contact_closed_;
    base.phase_a = gate_conduction(gates_.phase_a_upper, gates_.phase_a_lower);
    base.phase_b = gate_conduction(gates_.phase_b_upper, gates_.phase_b_lower);
    const LegConduction slow_gate = gate_conduction(gates_.slow_upper, gates_.slow_lower);

    const auto set_flowing = [](LegConduction& leg, bool& active, double i) {
        if (i == 0.0) return;
        active = true;
        if (leg == LegConduction::Open) leg = i > 0.0 ? LegConduction::UpperDiode : LegConduction::LowerDiode;
    };
    set_flowing(base.phase_a, base.phase_a_active, z_[kPhaseACurrent]);
    set_flowing(base.phase_b, base.phase_b_active, z_[kPhaseBCurrent]);
    const double i_conv = z_[kPhaseACurrent] + z_[kPhaseBCurrent];

    const auto rate_of = [this](const CircuitMode& m, std::size_t k) {
        const StateMatrix& rate = entry(m).topo.rate;
        double sum = 0.0;
        for (std::size_t j = 0; j < kStateCount; ++j) sum += rate(k, j) * z_[j];
        return sum;
    };
    const auto settle_idle_inductor = [&](CircuitMode& m, bool phase_a) {
        const std::size_t k = phase_a ? kPhaseACurrent : kPhaseBCurrent;
        LegConduction& leg = phase_a ? m.phase_a : m.phase_b;
        bool& active = phase_a ? m.phase_a_active : m.phase_b_active;
        if (z_[k] != 0.0) return;
        active = false;
        if (m.slow == LegConduction::Open) return;
        if (is_switch(leg)) {
            CircuitMode trial = m;
            (phase_a ? trial.phase_a_active : trial.phase_b_active) = true;
            active = rate_of(trial, k) != 0.0;
            return;
        }
        for (const LegConduction diode : {LegConduction::UpperDiode, LegConduction::LowerDiode}) {
            CircuitMode trial = m;
            (phase_a ? trial.phase_a : trial.phase_b) = diode;
            (phase_a ? trial.phase_a_active : trial.phase_b_active) = true;
            const double d = rate_of(trial, k);
            if ((diode == LegConduction::UpperDiode && d > 0.0) ||
                (diode == LegConduction::LowerDiode && d < 0.0)) {
                leg = diode;
                active = true;
                return;
            }
        }
    };

    // Equal and opposite inductor currents with the slow leg off circulate between the fast legs
    // unless the floating N is pushed beyond a diode drop past a rail, where that diode takes the
    // difference. (Sums within rounding of zero count as zero.)
    const double i_a = z_[kPhaseACurrent];
    const double i_b = z_[kPhaseBCurrent];
    const bool opposite =
        i_a != 0.0 && i_b != 0.0 && std::fabs(i_conv) <= 1e-9 * (std::fabs(i_a) + std::fabs(i_b));
    if (slow_gate == LegConduction::Open && opposite) {
        z_[kPhaseBCurrent] = -i_a;
        CircuitMode m = base;
        m.slow = LegConduction::Open;
        const Topology& open_leg = entry(m).topo;
        const double v_n = dot(open_leg.rows.line_n_voltage, z_);
        const double v_bus = dot(open_leg.rows.bus_voltage, z_);
        const double v_d = board().slow_diode_forward_V;
        if (v_n < -v_d) m.slow = LegConduction::LowerDiode;
        if (v_n > v_bus + v_d) m.slow = LegConduction::UpperDiode;
        enter_mode(m);
        return;
    }

    std::array<LegConduction, 3> candidates{};
    std::size_t candidate_count = 0;
    if (slow_gate != LegConduction::Open) {
        candidates[candidate_count++] = slow_gate;
    } else if (i_conv > 0.0) {
        candidates[candidate_count++] = LegConduction::LowerDiode;
    } else if (i_conv < 0.0) {
        candidates[candidate_count++] = LegConduction::UpperDiode;
    } else {
        candidates = {LegConduction::LowerDiode, LegConduction::UpperDiode, LegConduction::Open};
        candidate_count = 3;
    }

    CircuitMode chosen{};
    bool found = false;
    for (std::size_t c = 0; c < candidate_count && !found; ++c) {
        CircuitMode m = base;
        m.slow = candidates[c];
        settle_idle_inductor(m, true);
        settle_idle_inductor(m, false);
        if (c == 0) chosen = m;  // fallback: the first candidate
        if (candidate_count == 1) {
            found = true;
        } else if (m.slow == LegConduction::Open) {
            found = !m.phase_a_active && !m.phase_b_active;
        } else {
            // With no converter current the slow leg's diode conducts only if the current grows
            // in its direction.
            double d_conv = 0.0;
            if (m.phase_a_active) d_conv += rate_of(m, kPhaseACurrent);
            if (m.phase_b_active) d_conv += rate_of(m, kPhaseBCurrent);
            found = m.slow == LegConduction::LowerDiode ? d_conv > 0.0 : d_conv < 0.0;
        }
        if (found) chosen = m;
    }
    if (!chosen.phase_a_active) z_[kPhaseACurrent] = 0.0;
    if (!chosen.phase_b_active) z_[kPhaseBCurrent] = 0.0;
    enter_mode(chosen);
}

// A conducting switch carrying current in its body diode's direction shares it with the diode
// once its drop passes the diode's. The same sum as the switching state's sharing event
// (`sharing_row` . z, whose other terms are zero), so that both agree at the located crossing.
CircuitMode PowerStage::with_diode_sharing(CircuitMode m) const {
    const BoardParameters& b = board();
    // `current` is the current entering the leg at its node; for the slow leg the sum of the
    // active phase currents, entering with the opposite sign (as in the event's row).
    const auto share = [](LegConduction& leg, double switch_Ohm, double diode_V, double i_first,
                          double i_second) {
        if (switch_Ohm <= 0.0) return;
        const bool lower = leg == LegConduction::LowerSwitch || leg == LegConduction::LowerShared;
        const bool upper = leg == LegConduction::UpperSwitch || leg == LegConduction::UpperShared;
        if (!lower && !upper) return;
        const double r = lower ? -switch_Ohm : switch_Ohm;
        const bool shared = r * i_first + r * i_second - diode_V > 0.0;
        if (lower) leg = shared ? LegConduction::LowerShared : LegConduction::LowerSwitch;
        if (upper) leg = shared ? LegConduction::UpperShared : LegConduction::UpperSwitch;
    };
    const double i_a = m.phase_a_active ? z_[kPhaseACurrent] : 0.0;
    const double i_b = m.phase_b_active ? z_[kPhaseBCurrent] : 0.0;
    if (m.phase_a_active) share(m.phase_a, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V, i_a, 0.0);
    if (m.phase_b_active) share(m.phase_b, b.fast_switch_on_resistance_Ohm, b.fast_diode_forward_V, i_b, 0.0);
    share(m.slow, b.slow_switch_on_resistance_Ohm, b.slow_diode_forward_V, -i_a, -i_b);
    return m;
}

// A change into a state where nothing conducts leaves the line floating from where it was.
void PowerStage::enter_mode(const CircuitMode& unshared) {
    const CircuitMode m = with_diode_sharing(unshared);
    const bool was_floating = nothing_conducts();
    const double n_before_V = was_floating ? 0.0 : dot(current_->topo.rows.line_n_voltage, z_);
    mode_ = m;
    current_ = &entry(mode_);
    state_changed();
    if (core_coefficient_ > 0.0) {
        track_core_segment(true);
        track_core_segment(false);
    }
    if (was_floating || !nothing_conducts()) return;
    float_offset_V_ = n_before_V + 0.5 * z_[kXCapVoltage];
    float_since_ticks_ = t_ticks_;
}

void PowerStage::set_gates(const GateInputs& gates) {
    if (gates == gates_) return;
    cut(true);
    forget_past();
    const auto onset = [&](bool u0, bool l0, bool u1, bool l1, Leg leg) {
        if (u1 && l1 && !(u0 && l0)) shoot_throughs_.push_back({circuit_time_s(), leg});
    };
    onset(gates_.phase_a_upper, gates_.phase_a_lower, gates.phase_a_upper, gates.phase_a_lower, Leg::PhaseA);
    onset(gates_.phase_b_upper, gates_.phase_b_lower, gates.phase_b_upper, gates.phase_b_lower, Leg::PhaseB);
    onset(gates_.slow_upper, gates_.slow_lower, gates.slow_upper, gates.slow_lower, Leg::Slow);
    account_switching(gates);
    gates_ = gates;
    ++counters_.gate_edges;
    log_event(PlantEventKind::GateEdge);
    resolve_mode();
}

// Takes an accounted loss from the bus capacitor's energy (its voltage drops by the energy's
// worth); returns what it could take.
double PowerStage::draw_from_bus(double energy_J) {
    if (!(energy_J > 0.0)) return 0.0;
    const double c = board().bus_capacitance_F;
    const double v = z_[kBusCapVoltage];
    const double stored_J = 0.5 * c * v * v;
    const double taken_J = std::min(energy_J, stored_J);
    z_[kBusCapVoltage] = std::copysign(std::sqrt(2.0 * (stored_J - taken_J) / c), v);
    state_changed();
    return taken_J;
}

// Losses of the fast legs' gate edges, before the switching state changes. A switch turning on
// against the voltage it blocks (its node away from its own rail) switches hard: the overlap of
// that voltage with the current it takes over, the output charge of the leg at that voltage, and
// the recovery charge of its partner's body diode if that diode was carrying the current. A
// switch turning off with current in its forward direction hands it to its partner's diode over
// the turn-off overlap. Edges with the body diode carrying the current (dead-time transitions,
// synchronous switches) cost nothing.
void PowerStage::account_switching(const GateInputs& next) {
    const BoardParameters& b = board();
    const CircuitRows& r = current_->topo.rows;
    const double v_bus = dot(r.bus_voltage, z_);
    const auto leg = [&](bool u0, bool l0, bool u1, bool l1, LegConduction was, double i,
                         const StateRow& node_row, double& overlap_J, double& charge_J, double& recovery_J) {
        if (u0 == u1 && l0 == l1) return;
        const double v_node = dot(node_row, z_);
        double overlap = 0.0;
        double charge = 0.0;
        double recovery = 0.0;
        const auto turn_on = [&](double v_blocked, double i_forward, bool partner_diode_conducted) {
            if (!(v_blocked > 0.0)) return;
            overlap += 0.5 * v_blocked * std::max(i_forward, 0.0) * b.fast_switch_turn_on_overlap_s;
            if (b.fast_switch_output_charge_at_V > 0.0)
                charge += b.fast_switch_output_charge_C *
                          std::sqrt(v_blocked / b.fast_switch_output_charge_at_V) * v_blocked;
            if (partner_diode_conducted) recovery += b.fast_diode_recovery_charge_C * v_blocked;
        };
        const auto turn_off = [&](double i_forward) {
            if (i_forward > 0.0 && v_bus > 0.0)
                overlap += 0.5 * v_bus * i_forward * b.fast_switch_turn_off_overlap_s;
        };
        if (!l0 && l1 && !u1) turn_on(v_node, i, was == LegConduction::UpperDiode);
        if (!u0 && u1 && !l1) turn_on(v_bus - v_node, -i, was == LegConduction::LowerDiode);
        if (l0 && !l1 && was == LegConduction::LowerSwitch) turn_off(i);
        if (u0 && !u1 && was == LegConduction::UpperSwitch) turn_off(-i);
        overlap_J += draw_from_bus(overlap);
        charge_J += draw_from_bus(charge);
        recovery_J += draw_from_bus(recovery);
    };
    leg(gates_.phase_a_upper, gates_.phase_a_lower, next.phase_a_upper, next.phase_a_lower, mode_.phase_a,
        mode_.phase_a_active ? z_[kPhaseACurrent] : 0.0, r.phase_a_node_voltage, energy_.phase_a_overlap_J,
        energy_.phase_a_output_charge_J, energy_.phase_a_recovery_J);
    leg(gates_.phase_b_upper, gates_.phase_b_lower, next.phase_b_upper, next.phase_b_lower, mode_.phase_b,
        mode_.phase_b_active ? z_[kPhaseBCurrent] : 0.0, r.phase_b_node_voltage, energy_.phase_b_overlap_J,
        energy_.phase_b_output_charge_J, energy_.phase_b_recovery_J);
}

// Core loss per monotone stretch of an inductor's current: a stretch ends where the sign of the
// current's rate changes (switching states change at gate edges and solved events only, so the
// rate's sign is checked there).
void PowerStage::track_core_segment(bool phase_a) {
    const std::size_t k = phase_a ? kPhaseACurrent : kPhaseBCurrent;
    const bool active = phase_a ? mode_.phase_a_active : mode_.phase_b_active;
    const double rate = active ? start_rate()[k] : 0.0;
    const int direction = rate > 0.0 ? 1 : (rate < 0.0 ? -1 : 0);
    CoreSegment& s = core_segments_[phase_a ? 0 : 1];
    if (direction == s.direction) return;
    if (s.direction != 0) {
        const double swing_A = std::fabs(z_[k] - s.start_A);
        const double duration_s = static_cast<double>(t_ticks_ - s.start_ticks) * tick_s_;
        if (swing_A > 0.0 && duration_s > 0.0) {
            const BoardParameters& b = board();
            const double e = core_coefficient_ * std::pow(swing_A, b.core_steinmetz_beta) *
                             std::pow(duration_s, 1.0 - b.core_steinmetz_alpha);
            (phase_a ? energy_.phase_a_core_J : energy_.phase_b_core_J) += draw_from_bus(e);
        }
    }
    s = {z_[k], t_ticks_, direction};
}

void PowerStage::set_relay_coil(bool driven) {
    if (driven == coil_driven_) return;
    cut();
    forget_past();
    la_valid_ = false;  // the contact's movement is a breakpoint
    clearance_.step_start_ticks = -1;
    coil_driven_ = driven;
    // The contact follows the coil after its delay; a coil that returns to its former state
    // before the contact has moved cancels the movement.
    if (driven == contact_closed_) {
        contact_change_ticks_ = -1;
    } else {
        const double delay_s = driven ? board().relay_close_delay_s : board().relay_open_delay_s;
        contact_change_ticks_ = t_ticks_ + to_ticks(delay_s);
    }
}

double PowerStage::line_angle_rad(Ticks t_ticks) const {
    return line_angle_ref_rad_ + constants_.line_angular_frequency_rad_s *
                                     (static_cast<double>(t_ticks - line_angle_ref_ticks_) * tick_s_);
}

void PowerStage::set_line_phasor() {
    const double angle = line_angle_rad(t_ticks_);
    z_[kSourceSine] = line_peak_V_ * std::sin(angle);
    z_[kSourceCosine] = line_peak_V_ * std::cos(angle);
    state_changed();
}

void PowerStage::set_line(double rms_V, double frequency_Hz) {
    cut();
    apply_line(rms_V, frequency_Hz);
}

void PowerStage::apply_line(double rms_V, double frequency_Hz) {
    line_angle_ref_rad_ = line_angle_rad(t_ticks_);
    line_angle_ref_ticks_ = t_ticks_;
    line_peak_V_ = rms_V * std::numbers::sqrt2;
    const double omega = 2.0 * std::numbers::pi * frequency_Hz;
    set_line_phasor();
    if (omega != constants_.line_angular_frequency_rad_s) {
        constants_.line_angular_frequency_rad_s = omega;
        invalidate_topologies();
    }
    log_event(PlantEventKind::LineChange);
}

void PowerStage::shift_line_phase(double shift_rad) {
    cut();
    line_angle_ref_rad_ = line_angle_rad(t_ticks_) + shift_rad;
    line_angle_ref_ticks_ = t_ticks_;
    set_line_phasor();
    log_event(PlantEventKind::LineChange);
}

void PowerStage::set_load(const LoadSetting& load) {
    cut();
    apply_load(load);
}

void PowerStage::apply_load(const LoadSetting& load) {
    load_ = load;
    const double g = load.kind == LoadKind::Resistive ? 1.0 / load.value : 0.0;
    if (g != constants_.load_conductance_S) {
        constants_.load_conductance_S = g;
        invalidate_topologies();
    }
    update_load_current();
    log_event(PlantEventKind::LoadChange);
}

void PowerStage::set_state(const PlantState& state) {
    cut();
    forget_past();
    z_[kSourceCurrent] = state.line_current_A;
    z_[kXCapVoltage] = state.x_cap_voltage_V;
    z_[kPhaseACurrent] = state.phase_a_current_A;
    z_[kPhaseBCurrent] = state.phase_b_current_A;
    z_[kBusCapVoltage] = state.bus_cap_voltage_V;
    state_changed();
    coil_driven_ = state.relay_closed;
    contact_closed_ = state.relay_closed;
    contact_change_ticks_ = -1;
    core_segments_ = {};
    resolve_mode();
    // A state set from outside starts a floating line at its centred position.
    float_offset_V_ = 0.0;
    float_since_ticks_ = t_ticks_;
    update_load_current();
}

void PowerStage::schedule_line(double t_s, double rms_V, double frequency_Hz) {
    ScheduledChange c;
    c.time_ticks = to_ticks(t_s);
    c.is_line = true;
    c.rms_V = rms_V;
    c.frequency_Hz = frequency_Hz;
    schedule_change(c);
}

void PowerStage::schedule_load(double t_s, const LoadSetting& load) {
    ScheduledChange c;
    c.time_ticks = to_ticks(t_s);
    c.load = load;
    schedule_change(c);
}

// In time order, after changes due at the same instant; a new breakpoint for the step in progress.
void PowerStage::schedule_change(const ScheduledChange& c) {
    schedule_.insert(
        std::upper_bound(schedule_.begin(), schedule_.end(), c,
                         [](const auto& a, const auto& b) { return a.time_ticks < b.time_ticks; }),
        c);
    sync();
    la_valid_ = false;
    clearance_.step_start_ticks = -1;
}

// Constant-power and constant-current loads draw a current set from the bus voltage at the points
// of a fixed grid in time (every step ends at them) and held until the next one, so that where
// else steps end changes nothing; below the minimum bus voltage both turn into the resistor that
// draws their rating at that voltage. A load change sets the current at its own instant.
void PowerStage::update_load_current() {
    double current_A = 0.0;
    if (load_.kind != LoadKind::Resistive) {
        if (!probe_valid_) {
            probe_ = current_->probe(z_);
            probe_valid_ = true;
        }
        const double v_bus = probe_.v[kProbeBusVoltage];
        const double v_min = board().constant_power_min_bus_V;
        if (load_.kind == LoadKind::ConstantPower) {
            current_A = v_bus >= v_min ? load_.value / v_bus : load_.value * v_bus / (v_min * v_min);
        } else {
            current_A = v_bus >= v_min ? load_.value : load_.value * v_bus / v_min;
        }
    }
    // Every probed quantity is linear in the state: move it with the load current.
    const double change_A = current_A - z_[kLoadCurrent];
    if (change_A == 0.0) return;
    z_[kLoadCurrent] = current_A;
    if (probe_valid_) {
        const auto& column = current_->probe_columns[kLoadCurrent];
        for (std::size_t i = 0; i < kProbeSlots; ++i) probe_.v[i] += column[i] * change_A;
    }
    const bool probe_kept = probe_valid_;  // moved with the load current above
    state_changed();
    probe_valid_ = probe_kept;
    // The load current enters the event functions (through the ESR): one that it moves past its
    // crossing changes the switching state here, as the crossing would have.
    const SwitchingState& e = *current_;
    if (!probe_valid_) {
        probe_ = e.probe(z_);
        probe_valid_ = true;
    }
    for (std::size_t i = 0; i < e.event_count; ++i) {
        if (starts_before(e.events[i].direction, probe_.v[kProbeEvents + i])) continue;
        ++counters_.solved_events;
        log_event(e.events[i].kind);
        resolve_mode();
        break;
    }
}

Ticks PowerStage::next_breakpoint_ticks() const {
    Ticks next = contact_change_ticks_;
    if (!schedule_.empty() && (next < 0 || schedule_.front().time_ticks < next))
        next = schedule_.front().time_ticks;
    return next;
}

void PowerStage::apply_due_changes() {
    if (contact_change_ticks_ >= 0 && contact_change_ticks_ <= t_ticks_) {
        contact_change_ticks_ = -1;
        contact_closed_ = coil_driven_;
        log_event(PlantEventKind::RelayContact);
        resolve_mode();
    }
    while (!schedule_.empty() && schedule_.front().time_ticks <= t_ticks_) {
        const ScheduledChange c = schedule_.front();
        schedule_.erase(schedule_.begin());
        if (c.is_line) {
            apply_line(c.rms_V, c.frequency_Hz);
        } else {
            apply_load(c.load);
        }
    }
}

AdvanceResult PowerStage::advance_to(double t_s, std::span<const Watch> watches) {
    const Ticks target_ticks = to_ticks(t_s);
    if (target_ticks <= reached_ticks_) return {time_s(), -1};
    if (watches.empty() || (defer_advances_ && cleared_for(watches, reached_ticks_) &&
                            target_ticks <= clearance_.clear_to_ticks)) {
        reached_ticks_ = target_ticks;
        if (!defer_advances_) settle(reached_ticks_);
        return {time_s(), -1};
    }
    const int fired = resolve_watches(target_ticks, watches);
    return {time_s(), fired};
}

bool PowerStage::cleared_for(std::span<const Watch> watches, Ticks from_ticks) const {
    const WatchClearance& c = clearance_;
    if (c.step_start_ticks != t_ticks_ || !la_valid_ || c.step_end_ticks != la_.end_ticks ||
        from_ticks < c.from_ticks || c.count != watches.size() || c.count > kClearedWatches)
        return false;
    for (std::size_t i = 0; i < c.count; ++i) {
        const Watch& a = c.watches[i];
        const Watch& b = watches[i];
        if (a.signal != b.signal || a.level_counts != b.level_counts || a.direction != b.direction)
            return false;
    }
    return true;
}

// The watches are checked over the rest of the step in progress at once, from the time reached to
// the step's end, and the first crossing is located on the exact solution; the advance stops there
// without ending the step. The check is kept (clearance_): later advances with the same watches
// inside the step need none of their own. A watch that crosses at the very tick of a solved event
// fires with it: the event acts at the time reached, so the next advance could not see the
// crossing.
int PowerStage::resolve_watches(Ticks target_ticks, std::span<const Watch> watches) {
    settle(reached_ticks_);
    while (reached_ticks_ < target_ticks) {
        if (!la_valid_) look_ahead();
        if (!cleared_for(watches, reached_ticks_)) check_rest_of_step(watches);
        const WatchClearance& c = clearance_;
        if (c.crossing >= 0 && c.crossing_ticks <= target_ticks) {
            const int fired = c.crossing;
            reached_ticks_ = c.crossing_ticks;
            // Past its level now: the next check starts from here without it.
            clearance_.step_start_ticks = -1;
            if (reached_ticks_ >= la_.end_ticks) settle(reached_ticks_);
            return fired;
        }
        reached_ticks_ = std::min(target_ticks, la_.end_ticks);
        if (reached_ticks_ >= la_.end_ticks) settle(reached_ticks_);
    }
    return -1;
}

// Checks the watches from the time reached to the end of the step in progress (looked ahead).
// From the step's start both ends are known without a transition (z_ and la_.z); that check
// holds for the time reached when every watch starts before its level there and none crosses up
// to the time reached. Otherwise the check starts from the state at the time reached.
void PowerStage::check_rest_of_step(std::span<const Watch> watches) {
    const SwitchingState& e = *current_;
    const Ticks from = reached_ticks_;
    const Ticks end = la_.end_ticks;
    const StateVector& zb = la_.z;
    // Where each watched signal can be over [base, end]: between its ends, widened by what the
    // cubic through both ends' values and rates departs from their chord and by the cubic's own
    // error (the bounds crossing_inside starts with). A watch whose level lies outside, with a
    // margin for rounding, cannot cross; the others are checked one by one.
    struct Reach {
        bool known = false;
        double lo = 0.0;
        double hi = 0.0;
    };
    std::array<Reach, kSensedSignalCount> reach{};
    const auto reach_of = [&](std::size_t signal, const StateVector& za, Ticks h_ticks) -> const Reach& {
        Reach& r = reach[signal];
        if (r.known) return r;
        const double h = static_cast<double>(h_ticks) * tick_s_;
        const double g0 = dot(e.sensed_rows[signal], za);
        const double g1 = dot(e.sensed_rows[signal], zb);
        const double d0 = dot(e.sensed_rate_rows[signal], za);
        const double d1 = dot(e.sensed_rate_rows[signal], zb);
        const double fourth = std::max(std::fabs(dot(e.sensed_fourth_rate_rows[signal], za)),
                                       std::fabs(dot(e.sensed_fourth_rate_rows[signal], zb)));
        const double h2 = h * h;
        const double widen = 4.0 / 27.0 * h * (std::fabs(d0) + std::fabs(d1)) +
                             4.0 * h2 * h2 / 384.0 * fourth + 1e-6 * (1.0 + std::fabs(g0) + std::fabs(g1));
        r = {true, std::min(g0, g1) - widen, std::max(g0, g1) + widen};
        return r;
    };
    // First crossing after `base`: the watch (-1: none) and its offset; false when a watch does not
    // start before its level at `base` or crosses at or before `not_after` (inconclusive).
    auto first_crossing = [&](Ticks base, const StateVector& za, Ticks not_after, int& best, Ticks& best_at) {
        const Ticks h = end - base;
        best = -1;
        best_at = h + 1;
        reach = {};
        for (std::size_t i = 0; i < watches.size(); ++i) {
            const int direction = direction_of(watches[i].direction);
            const auto signal = static_cast<std::size_t>(watches[i].signal);
            if (watches[i].signal != SensedSignal::LineL && watches[i].signal != SensedSignal::LineN) {
                const Reach& r = reach_of(signal, za, h);
                if (watches[i].level_counts < r.lo || watches[i].level_counts > r.hi) continue;
            }
            StateRow row = e.sensed_rows[signal];
            row[kUnity] -= watches[i].level_counts;
            const double ga = dot(row, za);
            if (!starts_before(direction, ga)) {
                if (not_after > base) return false;
                continue;
            }
            const double gb = dot(row, zb);
            std::optional<Crossing> c;
            if (is_past(direction, ga, gb)) {
                c = locate_crossing(current_->transition, row, e.sensed_rate_rows[signal], direction, za, h,
                                    zb, tick_s_);
            } else {
                c = crossing_inside(
                    current_->transition,
                    {row, e.sensed_rate_rows[signal], e.sensed_fourth_rate_rows[signal], direction}, za, zb,
                    {ga, gb, dot(e.sensed_rate_rows[signal], za), dot(e.sensed_rate_rows[signal], zb)}, h, 0);
            }
            if (!c) continue;
            if (base + c->at_ticks <= not_after) return false;
            if (c->at_ticks < best_at) {
                best_at = c->at_ticks;
                best = static_cast<int>(i);
            }
        }
        return true;
    };
    int best = -1;
    Ticks best_at = 0;
    Ticks base = t_ticks_;
    if (!first_crossing(t_ticks_, z_, from, best, best_at)) {
        base = from;
        StateVector za;
        if (watch_ticks_ == from && watch_ticks_ >= t_ticks_) {
            za = watch_z_;
        } else {
            za = state_in_step(from, Transition::Use::Watches);
        }
        first_crossing(from, za, from, best, best_at);
    }
    WatchClearance& c = clearance_;
    c.step_start_ticks = t_ticks_;
    c.step_end_ticks = end;
    c.from_ticks = from;
    c.crossing = best;
    c.crossing_ticks = best >= 0 ? base + best_at : -1;
    c.clear_to_ticks = best >= 0 ? c.crossing_ticks - 1 : end;
    c.count = watches.size();
    std::copy_n(watches.begin(), std::min(watches.size(), kClearedWatches), c.watches.begin());
    watch_ticks_ = end;
    watch_z_ = zb;
}

void PowerStage::start_rates() {
    if (!probe_valid_) {
        probe_ = current_->probe(z_);
        probe_valid_ = true;
    }
    if (!rates_valid_) {
        rates_ = rate_valid_ ? rates_from(rates_.dz) : rates_at(z_);
        rates_valid_ = true;
        rate_valid_ = true;
    }
}

const StateVector& PowerStage::start_rate() {
    if (!rate_valid_) {
        rates_.dz = derivative(current_->topo.rate, z_);
        rate_valid_ = true;
    }
    return rates_.dz;
}

// The second derivatives serve the ledger only: their event slots are zero. (Built whole, member
// by member: nothing is cleared first.)
PowerStage::Rates PowerStage::rates_at(const StateVector& z, bool second) const {
    return rates_from(derivative(current_->topo.rate, z), second);
}

PowerStage::Rates PowerStage::rates_from(const StateVector& dz, bool second) const {
    if (!second) return {dz, current_->probe_rate(dz), StateVector{}, Probe{}};
    const StateVector d2z = derivative_of_rate(current_->topo.rate, dz);
    return {dz, current_->probe_rate(dz), d2z, current_->ledger_probe_rate(d2z)};
}

PowerStage::Rates PowerStage::ledger_rates_at(const StateVector& z) const {
    const StateMatrix& m = current_->topo.rate;
    const StateVector dz = derivative(m, z);
    const StateVector d2z = derivative_of_rate(m, dz);
    return {dz, current_->ledger_probe_rate(dz), d2z, current_->ledger_probe_rate(d2z)};
}

void PowerStage::add_second_rates(Rates& r) const {
    r.d2z = derivative_of_rate(current_->topo.rate, r.dz);
    r.d2p = current_->ledger_probe_rate(r.d2z);
}

// A crossing of an event function inside (0, h] whose ends both lie before it (zero and back):
// the cubic through both ends' values and rates follows g within h^4 / 384 of the largest fourth
// derivative; where it comes within (four times) that of zero, g is evaluated there on the exact
// solution, and either crosses there or the step is split and both parts are checked again.
std::optional<Crossing> PowerStage::crossing_inside(Transition& transition, const CrossingRows& f,
                                                    const StateVector& z0, const StateVector& z1,
                                                    const HermiteEnds& g, Ticks h_ticks, int depth) const {
    if (h_ticks < 2) return std::nullopt;
    const double g0 = g.f0;
    const double g1 = g.f1;
    // u > 0 on the side before the crossing.
    const double s = f.direction > 0   ? -1.0
                     : f.direction < 0 ? 1.0
                                       : (g0 > 0.0   ? 1.0
                                          : g0 < 0.0 ? -1.0
                                                     : 0.0);
    if (s == 0.0) return std::nullopt;
    const double h = static_cast<double>(h_ticks) * tick_s_;
    const HermiteEnds u{s * g0, s * g1, s * g.d0, s * g.d1};
    const double h2 = h * h;
    const auto margin = [&] {
        const double fourth =
            std::max(std::fabs(dot(f.fourth_rate_row, z0)), std::fabs(dot(f.fourth_rate_row, z1)));
        return 4.0 * h2 * h2 / 384.0 * fourth;
    };
    // The cubic departs from the chord between the ends by at most 4/27 of h times both rates.
    const double lowest = std::min(u.f0, u.f1) - 4.0 / 27.0 * h * (std::fabs(u.d0) + std::fabs(u.d1));
    if (lowest > 0.0 && lowest > margin()) return std::nullopt;
    const CubicMinimum m = cubic_interior_minimum(hermite_cubic(h, u));
    if (m.tau < 0.0 || m.value > margin()) return std::nullopt;
    const Ticks tc = std::clamp<Ticks>(round_to_ticks(m.tau * static_cast<double>(h_ticks)), 1, h_ticks - 1);
    StateVector zc = z0;
    transition.advance_uncached(zc, tc);
    const double gc = dot(f.row, zc);
    if (is_past(f.direction, g0, gc))
        return locate_crossing(transition, f.row, f.rate_row, f.direction, z0, tc, zc, tick_s_);
    if (depth >= 4) return std::nullopt;
    const double dc = dot(f.rate_row, zc);
    if (auto c = crossing_inside(transition, f, z0, zc, {g0, gc, g.d0, dc}, tc, depth + 1)) return c;
    if (auto c = crossing_inside(transition, f, zc, z1, {gc, g1, dc, g.d1}, h_ticks - tc, depth + 1)) {
        c->at_ticks += tc;
        return c;
    }
    return std::nullopt;
}

// From the circuit's time to the next grid point or breakpoint, or the first solved event before.
void PowerStage::look_ahead() {
    if (t_ticks_ % load_grid_ticks_ == 0) update_load_current();
    SwitchingState& e = *current_;
    start_rates();
    Ticks end_ticks = next_load_grid_ticks();
    const Ticks breakpoint = next_breakpoint_ticks();
    if (breakpoint > t_ticks_) end_ticks = std::min(end_ticks, breakpoint);
    const Ticks h_ticks = end_ticks - t_ticks_;
    Lookahead& a = la_;
    a.z = z_;
    e.transition.advance(a.z, h_ticks);
    a.p = e.probe(a.z);
    a.r = rates_at(a.z, false);  // the second derivatives only once the step is taken
    a.event = nullptr;
    Ticks best_ticks = h_ticks + 1;
    StateVector best_z{};
    for (std::size_t i = 0; i < e.event_count; ++i) {
        const EventFunction& f = e.events[i];
        const double g0 = probe_.v[kProbeEvents + i];
        if (!starts_before(f.direction, g0)) continue;
        std::optional<Crossing> c;
        if (is_past(f.direction, g0, a.p.v[kProbeEvents + i])) {
            c = locate_crossing(e.transition, f.row, f.rate_row, f.direction, z_, h_ticks, a.z, tick_s_);
        } else {
            const std::size_t k = kProbeEvents + i;
            c = crossing_inside(e.transition, {f.row, f.rate_row, f.fourth_rate_row, f.direction}, z_, a.z,
                                {g0, a.p.v[k], rates_.dp.v[k], a.r.dp.v[k]}, h_ticks, 0);
        }
        if (c && c->at_ticks < best_ticks) {
            best_ticks = c->at_ticks;
            best_z = c->z;
            a.event = &f;
        }
    }
    if (a.event != nullptr) {
        end_ticks = t_ticks_ + best_ticks;
        a.z = best_z;
        a.p = e.probe(a.z);
        a.r = rates_at(a.z, false);
    }
    a.end_ticks = end_ticks;
    la_valid_ = true;
}

void PowerStage::settle(Ticks r_ticks) {
    while (t_ticks_ < r_ticks) {
        if (!la_valid_) look_ahead();
        if (la_.end_ticks > r_ticks) return;
        // Committed in place (commit leaves la_ as it is, only no longer valid).
        add_second_rates(la_.r);
        commit(la_.end_ticks, la_.z, la_.p, la_.r, la_.event);
    }
}

void PowerStage::cut(bool mode_changes) {
    settle(reached_ticks_);
    if (t_ticks_ >= reached_ticks_) return;
    const StateVector z1 = state_in_step(reached_ticks_, Transition::Use::Steps);
    if (mode_changes) {
        commit(reached_ticks_, z1, current_->ledger_probe(z1), ledger_rates_at(z1), nullptr, false);
    } else {
        commit(reached_ticks_, z1, current_->probe(z1), rates_at(z1), nullptr);
    }
}

StateVector PowerStage::state_in_step(Ticks t_ticks, Transition::Use use) const {
    StateVector z = z_;
    if (t_ticks > t_ticks_) current_->transition.advance(z, t_ticks - t_ticks_, use);
    return z;
}

StateVector PowerStage::exact_state_in_step(Ticks t_ticks) const {
    StateVector z = z_;
    if (t_ticks > t_ticks_) current_->transition.advance_uncached(z, t_ticks - t_ticks_);
    return z;
}

// The part [from, to] of the step in progress (or of the step being taken, to = its end), its
// start evaluated on the exact solution when it lies inside the step.
// Hands `use` the piece from `from_ticks` (needs the start's rates, start_rates()).
template <class Use>
void PowerStage::with_piece_from(Ticks from_ticks, Use&& use) const {
    if (from_ticks <= t_ticks_) {
        use(Piece{t_ticks_, z_, probe_, rates_});
        return;
    }
    StateVector z = z_;
    current_->transition.advance_uncached(z, from_ticks - t_ticks_);
    const Probe p = current_->probe(z);
    const Rates r = rates_at(z);
    use(Piece{from_ticks, z, p, r});
}

void PowerStage::commit(Ticks end_ticks, const StateVector& z1, const Probe& p1, const Rates& r1,
                        const EventFunction* event, bool ends_kept) {
    SwitchingState& e = *current_;
    start_rates();
    const Ticks h_ticks = end_ticks - t_ticks_;
    account_energy(energy_, e.topo, z_, z1, probe_, p1, rates_, r1, h_ticks);
    if (step_observer_ != nullptr && observed_to_ticks_ < end_ticks)
        with_piece_from(observed_to_ticks_, [&](const Piece& p) { report_step(p, z1, p1, r1, end_ticks); });
    observed_to_ticks_ = std::max(observed_to_ticks_, end_ticks);
    if (tracking_bus_ && bus_range_from_ticks_ < end_ticks) {
        with_piece_from(bus_range_from_ticks_, [&](const Piece& p) {
            extend_bus_range(bus_range_, e, p.z, z1, p.p.v[kProbeBusVoltage], p1.v[kProbeBusVoltage],
                             end_ticks - p.from_ticks);
        });
    }
    PastStep& past = past_[past_next_];
    past.end_ticks = end_ticks;
    past.start = start_instant();
    past_next_ = (past_next_ + 1) % kPastSteps;
    past_count_ = std::min(past_count_ + 1, kPastSteps);

    z_ = z1;
    probe_ = p1;
    rates_ = r1;
    probe_valid_ = ends_kept;
    rates_valid_ = ends_kept;
    rate_valid_ = ends_kept;
    la_valid_ = false;
    watch_ticks_ = -1;
    clearance_.step_start_ticks = -1;
    t_ticks_ = end_ticks;
    ++counters_.steps;
    if (!contact_closed_) inrush_peak_A_ = std::max(inrush_peak_A_, std::fabs(p1.v[kProbeLineCurrent]));

    if (event != nullptr) {
        if (event->zeroed_state >= 0) z_[static_cast<std::size_t>(event->zeroed_state)] = 0.0;
        if (event->zeroed_state == kConverterCurrentZeroed) {
            if (mode_.phase_a_active && mode_.phase_b_active) {
                z_[kPhaseBCurrent] = -z_[kPhaseACurrent];
            } else {
                z_[kPhaseACurrent] = 0.0;
                z_[kPhaseBCurrent] = 0.0;
            }
        }
        ++counters_.solved_events;
        log_event(event->kind);
        resolve_mode();
    }
    apply_due_changes();
}

void PowerStage::track_bus_range(bool on) {
    if (on) sync();
    tracking_bus_ = on;
    bus_range_ = {};
    bus_range_from_ticks_ = reached_ticks_;  // the range starts at the time advanced to
}

BusRange PowerStage::bus_range() const {
    sync();
    BusRange range = bus_range_;
    if (tracking_bus_ && reached_ticks_ > t_ticks_ && bus_range_from_ticks_ < reached_ticks_) {
        auto& self = const_cast<PowerStage&>(*this);
        self.start_rates();
        const StateVector z1 = exact_state_in_step(reached_ticks_);
        with_piece_from(bus_range_from_ticks_, [&](const Piece& p) {
            extend_bus_range(range, *current_, p.z, z1, p.p.v[kProbeBusVoltage],
                             dot(current_->topo.rows.bus_voltage, z1), reached_ticks_ - p.from_ticks);
        });
    }
    return range;
}

EnergyLedger PowerStage::energy() const {
    sync();
    EnergyLedger ledger = energy_;
    if (reached_ticks_ > t_ticks_) {
        auto& self = const_cast<PowerStage&>(*this);
        self.start_rates();
        const StateVector z1 = exact_state_in_step(reached_ticks_);
        account_energy(ledger, current_->topo, z_, z1, probe_, current_->probe(z1), rates_, rates_at(z1),
                       reached_ticks_ - t_ticks_);
    }
    return ledger;
}

void PowerStage::end_step() {
    sync();
    if (step_observer_ == nullptr || observed_to_ticks_ >= reached_ticks_) return;
    start_rates();
    const StateVector z1 = exact_state_in_step(reached_ticks_);
    with_piece_from(observed_to_ticks_, [&](const Piece& p) {
        report_step(p, z1, current_->probe(z1), rates_at(z1), reached_ticks_);
    });
    observed_to_ticks_ = reached_ticks_;
}

// The bus voltage at both ends of a step and, where its rate changes sign within the step, at the
// extremum (located on the exact solution like an event).
void PowerStage::extend_bus_range(BusRange& range, SwitchingState& e, const StateVector& z0,
                                  const StateVector& z1, double v0, double v1, Ticks h_ticks) const {
    double lo = std::min(v0, v1);
    double hi = std::max(v0, v1);
    const double d0 = dot(e.bus_rate_row, z0);
    const double d1 = dot(e.bus_rate_row, z1);
    if ((d0 > 0.0 && d1 < 0.0) || (d0 < 0.0 && d1 > 0.0)) {
        const Crossing c = locate_crossing(e.transition, e.bus_rate_row, e.bus_rate_rate_row,
                                           d0 > 0.0 ? -1 : 1, z0, h_ticks, z1, tick_s_);
        const double v = dot(e.topo.rows.bus_voltage, c.z);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!range.valid) {
        range = {lo, hi, true};
        return;
    }
    range.min_V = std::min(range.min_V, lo);
    range.max_V = std::max(range.max_V, hi);
}

// Every integral over the step of the cubics through both ends' values and rates (hermite.h).
void PowerStage::account_energy(EnergyLedger& ledger, const Topology& topo, const StateVector& z0,
                                const StateVector& z1, const Probe& p0, const Probe& p1, const Rates& r0,
                                const Rates& r1, Ticks h_ticks) const {
    const BoardParameters& b = board();
    const double h = static_cast<double>(h_ticks) * tick_s_;
    const auto at = [&](std::size_t probe) {
        return HermiteEnds{p0.v[probe],    p1.v[probe],     r0.dp.v[probe],
                           r1.dp.v[probe], r0.d2p.v[probe], r1.d2p.v[probe]};
    };
    const auto state = [&](std::size_t k) {
        return HermiteEnds{z0[k], z1[k], r0.dz[k], r1.dz[k], r0.d2z[k], r1.d2z[k]};
    };
    // Each quantity's scaled ends (x) and those times the mass matrix (k): a product of two is
    // x_f . k_g.
    struct Quantity {
        QuinticEnds x;
        QuinticEnds k;
    };
    const auto quantity = [h](const HermiteEnds& f) {
        const QuinticEnds x = quintic_ends(h, f);
        return Quantity{x, mass_times(x)};
    };
    const auto integral = [h](const QuinticEnds& x, const Quantity& g) { return quintic_product(h, x, g.k); };
    const HermiteEnds v_bus = at(kProbeBusVoltage);
    const Quantity i_s = quantity(at(kProbeLineCurrent));
    const Quantity i_a = quantity(state(kPhaseACurrent));
    const Quantity i_b = quantity(state(kPhaseBCurrent));
    const Quantity v_b = quantity(v_bus);
    const HermiteEnds i_conv = at(kProbeConverterCurrent);
    const HermiteEnds minus_i_conv_ends{-i_conv.f0, -i_conv.f1, -i_conv.d0,
                                        -i_conv.d1, -i_conv.s0, -i_conv.s1};
    const Quantity minus_i_conv = quantity(minus_i_conv_ends);

    ledger.source_J += integral(quintic_ends(h, state(kSourceSine)), i_s);
    const double i_s_sq = integral(i_s.x, i_s);
    const double r_path = topo.mode.relay_closed ? b.relay_contact_resistance_Ohm : b.inrush_resistance_Ohm;
    ledger.input_terminals_J += integral(quintic_ends(h, state(kXCapVoltage)), i_s) + r_path * i_s_sq;
    ledger.source_resistance_J += b.source_resistance_Ohm * i_s_sq;
    if (b.source_damping_resistance_Ohm > 0.0) {
        const Quantity v_d = quantity(at(kProbeDampingVoltage));
        ledger.source_resistance_J += integral(v_d.x, v_d) / b.source_damping_resistance_Ohm;
    }
    if (topo.mode.relay_closed) {
        ledger.relay_contact_J += b.relay_contact_resistance_Ohm * i_s_sq;
    } else {
        ledger.inrush_resistor_J += b.inrush_resistance_Ohm * i_s_sq;
    }
    const double i_a_sq = integral(i_a.x, i_a);
    const double i_b_sq = integral(i_b.x, i_b);
    ledger.phase_a_inductor_J += b.boost_inductor_resistance_Ohm * i_a_sq;
    ledger.phase_b_inductor_J += b.boost_inductor_resistance_Ohm * i_b_sq;
    const double v_bus_sq = integral(v_b.x, v_b);
    const auto leg = [&](const LegDissipation& d, const HermiteEnds& i, double i_sq) {
        return d.drop_V * hermite_integral(h, i) + d.r_Ohm * i_sq + d.short_S * v_bus_sq;
    };
    ledger.phase_a_leg_J += leg(topo.phase_a_leg, state(kPhaseACurrent), i_a_sq);
    ledger.phase_b_leg_J += leg(topo.phase_b_leg, state(kPhaseBCurrent), i_b_sq);
    ledger.slow_leg_J += leg(topo.slow_leg, minus_i_conv_ends, integral(minus_i_conv.x, minus_i_conv));
    const Quantity i_c = quantity(at(kProbeBusCapCurrent));
    ledger.bus_capacitor_esr_J += b.bus_capacitor_esr_Ohm * integral(i_c.x, i_c);
    ledger.load_J += integral(quintic_ends(h, at(kProbeLoadCurrent)), v_b);
    ledger.bus_voltage_Vs += hermite_integral(h, v_bus);
}

void PowerStage::report_step(const Piece& p0, const StateVector& z1, const Probe& p1, const Rates& r1,
                             Ticks end_ticks) {
    const Rates& r0 = p0.r;
    StepEnds s;
    s.t0_s = static_cast<double>(p0.from_ticks) * tick_s_;
    s.t1_s = static_cast<double>(end_ticks) * tick_s_;
    s.phase_a_current_A = {p0.z[kPhaseACurrent], z1[kPhaseACurrent]};
    s.phase_b_current_A = {p0.z[kPhaseBCurrent], z1[kPhaseBCurrent]};
    s.line_current_A = {p0.p.v[kProbeLineCurrent], p1.v[kProbeLineCurrent]};
    s.x_cap_voltage_V = {p0.z[kXCapVoltage], z1[kXCapVoltage]};
    s.bus_voltage_V = {p0.p.v[kProbeBusVoltage], p1.v[kProbeBusVoltage]};
    s.phase_a_rate = {r0.dz[kPhaseACurrent], r1.dz[kPhaseACurrent]};
    s.phase_b_rate = {r0.dz[kPhaseBCurrent], r1.dz[kPhaseBCurrent]};
    s.line_current_rate = {r0.dp.v[kProbeLineCurrent], r1.dp.v[kProbeLineCurrent]};
    s.x_cap_rate = {r0.dz[kXCapVoltage], r1.dz[kXCapVoltage]};
    s.bus_rate = {r0.dp.v[kProbeBusVoltage], r1.dp.v[kProbeBusVoltage]};
    s.relay_closed = current_->topo.mode.relay_closed;
    step_observer_->on_step(s);
}

double PowerStage::stored_energy_J() const { return stored_energy().total_J(); }

StoredEnergy PowerStage::stored_energy() const {
    sync();
    const StateVector z = exact_state_in_step(reached_ticks_);
    const BoardParameters& b = board();
    const auto sq = [](double x) { return x * x; };
    StoredEnergy e;
    e.source_inductance_J = 0.5 * b.source_inductance_H * sq(z[kSourceCurrent]);
    e.converter_J = 0.5 * (b.x_capacitance_F * sq(z[kXCapVoltage]) +
                           b.boost_inductance_H * (sq(z[kPhaseACurrent]) + sq(z[kPhaseBCurrent])));
    e.bus_capacitor_J = 0.5 * b.bus_capacitance_F * sq(z[kBusCapVoltage]);
    return e;
}

void PowerStage::log_event(PlantEventKind kind) {
    if (record_events_) events_.push_back({circuit_time_s(), kind});
}

bool PowerStage::nothing_conducts() const {
    return mode_.slow == LegConduction::Open && !mode_.phase_a_active && !mode_.phase_b_active;
}

PowerStage::Instant PowerStage::start_instant() const {
    return {t_ticks_, z_, current_, nothing_conducts(), float_offset_V_, float_since_ticks_};
}

// The chip's reads chain from one to the next within a step (their lengths recur, so each costs
// one product with a kept matrix); other reads evaluate from the step's start without changing
// anything the chip's reads use.
// From the latest of the chip's earlier reads in the same step at or before the instant (or the
// step's start, where `at` stands on entry).
void PowerStage::chain_from(Instant& at, Ticks step_start_ticks) const {
    const ChainPoint* from = nullptr;
    for (const ChainPoint& c : chain_)
        if (c.step_start_ticks == step_start_ticks && c.t_ticks >= 0 && c.t_ticks <= at.t_ticks &&
            (from == nullptr || c.t_ticks > from->t_ticks))
            from = &c;
    Ticks base_ticks = step_start_ticks;
    if (from != nullptr) {
        at.z = from->z;
        if (from->t_ticks == at.t_ticks) return;
        base_ticks = from->t_ticks;
    }
    at.state->transition.advance(at.z, at.t_ticks - base_ticks, Transition::Use::Reads);
    chain_[chain_next_] = {step_start_ticks, at.t_ticks, at.z};
    chain_next_ = (chain_next_ + 1) % chain_.size();
}

PowerStage::Instant PowerStage::instant_at(Ticks t_ticks, bool chip_read) const {
    t_ticks = std::min(t_ticks, reached_ticks_);
    if (t_ticks >= t_ticks_) {
        Instant at = start_instant();
        at.t_ticks = t_ticks;
        if (t_ticks == t_ticks_) return at;
        if (!chip_read) {
            current_->transition.advance_uncached(at.z, t_ticks - t_ticks_);
            return at;
        }
        chain_from(at, t_ticks_);
        return at;
    }
    for (std::size_t n = 1; n <= past_count_; ++n) {
        const PastStep& s = past_[(past_next_ + kPastSteps - n) % kPastSteps];
        if (s.start.t_ticks > t_ticks) continue;
        Instant at = s.start;
        at.t_ticks = t_ticks;
        if (chip_read) {
            chain_from(at, s.start.t_ticks);
        } else {
            at.state->transition.advance_uncached(at.z, t_ticks - s.start.t_ticks);
        }
        return at;
    }
    throw std::out_of_range("PowerStage: an instant before the last input change or the steps kept");
}

// With the slow leg open the line floats. Its node capacitance holds N where the last conducting
// path left it, and the sense dividers pull it towards the position symmetric about the bus return
// with the board's time constant; the body diodes keep both N (slow leg) and L (fast legs, through
// the inductors) within a diode drop of either rail, so that L - N stays the line voltage.
double PowerStage::line_n_voltage_V(const Instant& at, double bus_voltage_V) const {
    if (!at.floating) return dot(at.state->topo.rows.line_n_voltage, at.z);
    const BoardParameters& b = board();
    const double v = at.z[kXCapVoltage];
    const double tau_s = b.line_float_time_constant_s;
    const double held_s = static_cast<double>(at.t_ticks - at.float_since_ticks) * tick_s_;
    const double offset_V = tau_s > 0.0 ? at.float_offset_V * std::exp(-held_s / tau_s) : 0.0;
    const double low = std::max(-b.slow_diode_forward_V, -b.fast_diode_forward_V - v);
    const double high =
        std::min(bus_voltage_V + b.slow_diode_forward_V, bus_voltage_V + b.fast_diode_forward_V - v);
    return std::clamp(-0.5 * v + offset_V, low, std::max(low, high));
}

PlantSignals PowerStage::signals_of(const Instant& at) const {
    const CircuitRows& r = at.state->topo.rows;
    const StateVector& z = at.z;
    PlantSignals s;
    s.time_s = static_cast<double>(at.t_ticks) * tick_s_;
    s.source_voltage_V = z[kSourceSine];
    s.line_current_A = dot(r.line_current, z);
    s.x_cap_voltage_V = z[kXCapVoltage];
    s.phase_a_current_A = z[kPhaseACurrent];
    s.phase_b_current_A = z[kPhaseBCurrent];
    s.input_current_A = dot(r.converter_current, z);
    s.bus_voltage_V = dot(r.bus_voltage, z);
    s.bus_cap_voltage_V = z[kBusCapVoltage];
    s.load_current_A = dot(r.load_current, z);
    s.relay_contact_closed = at.state->topo.mode.relay_closed;
    s.line_n_voltage_V = line_n_voltage_V(at, s.bus_voltage_V);
    s.line_l_voltage_V = s.line_n_voltage_V + s.x_cap_voltage_V;
    return s;
}

PlantSignals PowerStage::signals() const {
    sync();
    return signals_of(instant_at(reached_ticks_, false));
}

double PowerStage::counts_at(const Instant& at, SensedSignal signal) const {
    const BoardParameters& b = board();
    double counts = 0.0;
    if (signal == SensedSignal::LineL || signal == SensedSignal::LineN) {
        // The line channels need the model of a floating line (as in signals(), without the
        // quantities these channels do not use).
        const double n_V = line_n_voltage_V(at, dot(at.state->topo.rows.bus_voltage, at.z));
        counts = (signal == SensedSignal::LineL ? n_V + at.z[kXCapVoltage] : n_V) / b.line_sense_V_per_count;
    } else {
        counts = dot(at.state->sensed_rows[static_cast<std::size_t>(signal)], at.z);
    }
    return std::clamp(counts, 0.0, b.adc_full_scale_counts);
}

double PowerStage::sensed_counts(SensedSignal signal) const {
    sync();
    return counts_at(instant_at(reached_ticks_, true), signal);
}

double PowerStage::sensed_counts_at(SensedSignal signal, double t_s) const {
    sync();
    return counts_at(instant_at(to_ticks(t_s), true), signal);
}

// Deferred advances stay deferred (the state at t_ticks_ and the time reached are both kept), so
// saving changes nothing of the run's own course.
void PowerStage::state(state::StateArchive& ar) {
    ar(t_ticks_, reached_ticks_, z_);
    ar.raw(mode_);
    ar(float_offset_V_, float_since_ticks_, probe_.v, probe_valid_);
    ar.raw(gates_);
    ar(coil_driven_, contact_closed_, contact_change_ticks_, line_peak_V_, line_angle_ref_rad_,
       line_angle_ref_ticks_);
    ar.raw(load_);
    std::size_t n = ar.size(schedule_.size());
    schedule_.resize(n);
    for (ScheduledChange& c : schedule_) ar.raw(c);
    ar.raw(energy_);
    for (CoreSegment& c : core_segments_) ar.raw(c);
    n = ar.size(shoot_throughs_.size());
    shoot_throughs_.resize(n);
    for (ShootThrough& s : shoot_throughs_) ar.raw(s);
    ar(inrush_peak_A_, tracking_bus_);
    ar.raw(bus_range_);
    ar.raw(counters_);
    if (ar.loading()) current_ = &entry(mode_);
    // The step in progress as it was looked ahead, the chip's chain of reads and the steps kept for
    // past instants: a loaded run goes on with the same steps.
    ar(rates_valid_, la_valid_, la_.end_ticks, la_.z, la_.p.v);
    if (ar.loading()) rate_valid_ = rates_valid_;
    for (Rates* r : {&rates_, &la_.r}) ar(r->dz, r->dp.v, r->d2z, r->d2p.v);
    std::ptrdiff_t event = la_.event != nullptr ? la_.event - current_->events.data() : -1;
    ar(event);
    if (ar.loading()) la_.event = event >= 0 ? &current_->events[static_cast<std::size_t>(event)] : nullptr;
    ar(chain_next_, watch_ticks_, watch_z_, bus_range_from_ticks_, observed_to_ticks_);
    ar(clearance_.step_start_ticks, clearance_.step_end_ticks, clearance_.from_ticks,
       clearance_.clear_to_ticks, clearance_.crossing_ticks, clearance_.crossing, clearance_.count);
    ar.raw(clearance_.watches);
    for (ChainPoint& c : chain_) ar(c.step_start_ticks, c.t_ticks, c.z);
    ar(past_count_);
    if (past_count_ > kPastSteps) throw state::StateError("the snapshot keeps more steps than the stage");
    for (std::size_t k = 1; k <= past_count_; ++k) {
        PastStep& step = past_[(past_next_ + kPastSteps - k) % kPastSteps];
        CircuitMode mode = step.start.state != nullptr ? step.start.state->topo.mode : mode_;
        ar(step.end_ticks, step.start.t_ticks, step.start.z, step.start.floating, step.start.float_offset_V,
           step.start.float_since_ticks);
        ar.raw(mode);
        if (ar.loading()) step.start.state = &entry(mode);
    }
}

}  // namespace varnix::plant
