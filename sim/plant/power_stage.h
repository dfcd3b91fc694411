#pragma once
// The switched power stage: line source and impedance, inrush resistor and relay, X capacitor,
// two fast legs with boost inductors, the slow leg, the bus capacitor and the load.
//
// Within a switching state the circuit is linear and is advanced by its exact discretisation
// (see transition.h). Every change of switching state happens at its own instant: gate edges at
// the times they are given, diode turn-on and turn-off and inductor-current zero crossings at the
// instants solved for on the exact solution (safeguarded Newton iteration to one time tick of
// 1/1024 HRPWM count, about 0.13 ps), relay contact
// movements and scheduled line and load changes at their times.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "board.h"
#include "circuit_mode.h"
#include "energy_ledger.h"
#include "plant_event.h"
#include "sensed_signal.h"
#include "switching_state.h"
#include "state_archive.h"
#include "state_space.h"
#include "topology.h"
#include "transition.h"

namespace varnix::plant {

// Gate commands of the six physical switches (true = on).
struct GateInputs {
    bool phase_a_upper = false;
    bool phase_a_lower = false;
    bool phase_b_upper = false;
    bool phase_b_lower = false;
    bool slow_upper = false;
    bool slow_lower = false;
    friend bool operator==(const GateInputs&, const GateInputs&) = default;
};

enum class Leg { PhaseA, PhaseB, Slow };

// Both switches of one leg on at once.
struct ShootThrough {
    double time_s = 0.0;
    Leg leg = Leg::PhaseA;
};

enum class CrossingDirection { Rising, Falling, Either };

// Stop an advance at the first instant `signal` (in counts, unclamped) crosses `level_counts`.
struct Watch {
    SensedSignal signal = SensedSignal::Bus;
    double level_counts = 0.0;
    CrossingDirection direction = CrossingDirection::Either;
};

struct AdvanceResult {
    double time_s = 0.0;
    int watch_index = -1;  // index of the watch that stopped the advance, -1 if none did
};

// Physical signals at the present time. Currents in the boost inductors are positive from the
// line L towards the switching node; the line current is positive out of the source's L terminal.
struct PlantSignals {
    double time_s = 0.0;
    double source_voltage_V = 0.0;  // open-circuit line voltage L - N
    double line_current_A = 0.0;
    double x_cap_voltage_V = 0.0;   // line voltage at the converter, L - N
    double line_l_voltage_V = 0.0;  // relative to the bus return
    double line_n_voltage_V = 0.0;
    double phase_a_current_A = 0.0;
    double phase_b_current_A = 0.0;
    double input_current_A = 0.0;  // returned to the line by the slow leg (bus-return shunt)
    double bus_voltage_V = 0.0;    // at the bus terminals
    double bus_cap_voltage_V = 0.0;
    double load_current_A = 0.0;
    bool relay_contact_closed = false;
};

// Initial conditions of the energy-storing elements.
struct PlantState {
    double line_current_A = 0.0;
    double x_cap_voltage_V = 0.0;
    double phase_a_current_A = 0.0;
    double phase_b_current_A = 0.0;
    double bus_cap_voltage_V = 0.0;
    bool relay_closed = false;  // coil driven and contact closed
};

// The ends of one step of the circuit, for observers that must see every step (peaks and reversals
// happen at switching edges). Within a step the circuit is linear and short (at most the stage's
// largest step), so a straight line between the ends is a faithful picture of it.
struct StepEnds {
    double t0_s = 0.0;
    double t1_s = 0.0;
    std::array<double, 2> phase_a_current_A{};
    std::array<double, 2> phase_b_current_A{};
    std::array<double, 2> line_current_A{};
    std::array<double, 2> x_cap_voltage_V{};  // line voltage at the converter, L - N
    std::array<double, 2> bus_voltage_V{};
    bool relay_closed = false;  // contact closed during the step
};

class StepObserver {
public:
    virtual ~StepObserver() = default;
    virtual void on_step(const StepEnds& step) = 0;
};

// Energy held in the circuit's storage elements.
struct StoredEnergy {
    double source_inductance_J = 0.0;  // the line's own inductance
    double converter_J = 0.0;          // X capacitor and boost inductors
    double bus_capacitor_J = 0.0;
    double total_J() const { return source_inductance_J + converter_J + bus_capacitor_J; }
};

// Lowest and highest bus terminal voltage over the exact solution (extrema inside steps and the
// ESR's steps at switching-state changes included).
struct BusRange {
    double min_V = 0.0;
    double max_V = 0.0;
    bool valid = false;
};

struct PlantCounters {
    std::uint64_t steps = 0;
    std::uint64_t gate_edges = 0;
    std::uint64_t solved_events = 0;  // diode turn-on/off and zero crossings
};

class PowerStage {
public:
    // Steps are at most `max_step_s` long, so that constant-power loads and the energy ledger
    // follow the source's ringing with the X capacitor.
    // An advance that no watch can stop (by bounds on how fast the watched signals can move) is
    // only noted; the circuit is brought up to that time when something looks at it or changes
    // it. `defer_advances` = false integrates every advance at once (same results to rounding).
    explicit PowerStage(const BoardParameters& board = {}, double max_step_s = 1e-6,
                        bool defer_advances = true);
    ~PowerStage();
    PowerStage(const PowerStage&) = delete;
    PowerStage& operator=(const PowerStage&) = delete;

    double time_s() const;
    const BoardParameters& board() const { return constants_.board; }

    // Advance to t_s, or to the first crossing of a watched signal, whichever comes first.
    AdvanceResult advance_to(double t_s, std::span<const Watch> watches = {});

    // Inputs take effect at the present time.
    void set_gates(const GateInputs& gates);
    void set_relay_coil(bool driven);
    void set_line(double rms_V, double frequency_Hz);  // the line angle runs on continuously
    void shift_line_phase(double shift_rad);
    void set_load(const LoadSetting& load);
    void set_state(const PlantState& state);

    // Timed changes, applied when the advance reaches them.
    void schedule_line(double t_s, double rms_V, double frequency_Hz);
    void schedule_load(double t_s, const LoadSetting& load);

    double sensed_counts(SensedSignal signal) const;
    // Angle of the source voltage (sine phase), unwrapped since the start.
    double line_angle_rad() const {
        sync();
        return line_angle_rad(t_ticks_);
    }
    PlantSignals signals() const;
    GateInputs gates() const { return gates_; }
    const CircuitMode& mode() const {
        sync();
        return mode_;
    }
    // Known without bringing the circuit up to the present time.
    bool relay_contact_closed() const {
        return contact_change_ticks_ >= 0 && contact_change_ticks_ <= reached_ticks_ ? coil_driven_
                                                                                     : contact_closed_;
    }

    const EnergyLedger& energy() const {
        sync();
        return energy_;
    }
    double stored_energy_J() const;
    StoredEnergy stored_energy() const;
    std::span<const ShootThrough> shoot_throughs() const { return shoot_throughs_; }
    // Largest |line current| with the relay open.
    double inrush_peak_A() const {
        sync();
        return inrush_peak_A_;
    }
    // Tracks the bus terminal voltage's range from now on (off: no tracking, no cost).
    void track_bus_range(bool on);
    BusRange bus_range() const {
        sync();
        return bus_range_;
    }
    double line_angular_frequency_rad_s() const { return constants_.line_angular_frequency_rad_s; }

    const PlantCounters& counters() const {
        sync();
        return counters_;
    }

    // Called after every step (nullptr: none). Deferred advances are integrated when something looks
    // at the stage, so the observer sees the steps late but in order and complete.
    void set_step_observer(StepObserver* observer) { step_observer_ = observer; }

    // Saves or loads the circuit's changing state: time, state vector, mode, switches and relay,
    // line and load, scheduled changes, the energy ledger and the records (snapshots). Load only
    // into a stage built from the same board; the discretisations are rebuilt as needed.
    void state(state::StateArchive& ar);

    // Keep a log of every event (for tests and traces; off by default).
    void record_events(bool on) { record_events_ = on; }
    std::span<const PlantEvent> events() const {
        sync();
        return events_;
    }

private:
    struct ScheduledChange;

    SwitchingState& entry(const CircuitMode& mode);
    void invalidate_topologies();
    void resolve_mode();
    void take_step(Ticks end_ticks, std::span<const Watch> watches, int& fired_watch);
    int integrate_to(Ticks target_ticks, std::span<const Watch> watches);
    bool can_defer(Ticks target_ticks, std::span<const Watch> watches);
    void catch_up();
    // Brings the circuit up to the time last advanced to (logically const: the circuit's state at
    // that time is determined already).
    void sync() const {
        if (t_ticks_ < reached_ticks_) const_cast<PowerStage*>(this)->catch_up();
    }
    void apply_due_changes();
    void apply_line(double rms_V, double frequency_Hz);
    void apply_load(const LoadSetting& load);
    Ticks next_breakpoint_ticks() const;
    void update_load_current();
    void set_line_phasor();
    void account_energy(const Topology& topo, const StateVector& z0, const StateVector& z1, const Probe& p0,
                        const Probe& p1, Ticks h_ticks);
    void report_step(const StateVector& z0, const StateVector& z1, const Probe& p0, const Probe& p1,
                     Ticks h_ticks);
    void log_event(PlantEventKind kind);
    double line_angle_rad(Ticks t_ticks) const;
    [[nodiscard]] bool nothing_conducts() const;
    void enter_mode(const CircuitMode& unshared);
    void account_switching(const GateInputs& next);
    void track_core_segment(bool phase_a);
    double draw_from_bus(double energy_J);
    CircuitMode with_diode_sharing(CircuitMode m) const;
    [[nodiscard]] double line_n_voltage_V(double bus_voltage_V) const;
    double circuit_time_s() const;
    Ticks to_ticks(double t_s) const;

    CircuitConstants constants_;
    double tick_s_;
    Ticks max_step_ticks_;
    bool defer_advances_;
    // Board constants of the bounds that decide whether an advance can be deferred.
    struct DeferralBounds {
        double per_x_capacitance = 0.0;
        double damping_S = 0.0;  // line current beyond the source inductor's, per volt across it
        double per_inductance = 0.0;
        double per_bus_capacitance = 0.0;
        double drop_V = 0.0;      // diode drops, resistive drops at 1 A, margin
        double series_Ohm = 0.0;  // resistive drops per ampere of phase current
        double esr_Ohm = 0.0;
        double current_zero_counts = 0.0;
        double counts_per_A = 0.0;
        double counts_per_bus_V = 0.0;
    } deferral_{};
    Ticks t_ticks_ = 0;        // time the circuit's state is at
    Ticks reached_ticks_ = 0;  // time advanced to (>= t_ticks_)
    StateVector z_{};
    CircuitMode mode_{};
    SwitchingState* current_ = nullptr;
    // Floating line: N's offset from the centred position when the last conducting path opened.
    double float_offset_V_ = 0.0;
    Ticks float_since_ticks_ = 0;
    Probe probe_{};
    bool probe_valid_ = false;  // probe_ holds the quantities at z_ in the present topology
    std::vector<std::unique_ptr<SwitchingState>> topologies_;

    GateInputs gates_{};
    bool coil_driven_ = false;
    bool contact_closed_ = false;
    Ticks contact_change_ticks_ = -1;  // pending contact movement, -1 if none

    double line_peak_V_ = 0.0;
    double line_angle_ref_rad_ = 0.0;
    Ticks line_angle_ref_ticks_ = 0;
    LoadSetting load_{};

    std::vector<ScheduledChange> schedule_;

    EnergyLedger energy_{};
    // Core loss: E = core_coefficient_ * |delta i|^beta * duration^(1 - alpha) per monotone
    // stretch of an inductor's current (improved Steinmetz over its flux swing).
    double core_coefficient_ = 0.0;
    struct CoreSegment {
        double start_A = 0.0;
        Ticks start_ticks = 0;
        int direction = 0;  // sign of the current's rate, 0 while it holds
    };
    std::array<CoreSegment, 2> core_segments_{};
    std::vector<ShootThrough> shoot_throughs_;
    double inrush_peak_A_ = 0.0;
    bool tracking_bus_ = false;
    BusRange bus_range_{};
    void extend_bus_range(SwitchingState& e, const StateVector& z0, const StateVector& z1, double v0,
                          double v1, Ticks h_ticks);
    PlantCounters counters_{};
    bool record_events_ = false;
    std::vector<PlantEvent> events_;
    StepObserver* step_observer_ = nullptr;
};

}  // namespace varnix::plant
