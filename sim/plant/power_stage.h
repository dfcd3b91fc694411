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
#include <optional>
#include <span>
#include <vector>

#include "board.h"
#include "crossing.h"
#include "circuit_mode.h"
#include "energy_ledger.h"
#include "hermite.h"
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
// happen at switching edges). Within a step the circuit is linear and smooth; with the values and
// their rates (per second) at both ends, the cubic through them (hermite.h) follows it within a
// step to a fraction of the ringing of the line's inductance with the X capacitor.
struct StepEnds {
    double t0_s = 0.0;
    double t1_s = 0.0;
    std::array<double, 2> phase_a_current_A{};
    std::array<double, 2> phase_b_current_A{};
    std::array<double, 2> line_current_A{};
    std::array<double, 2> x_cap_voltage_V{};  // line voltage at the converter, L - N
    std::array<double, 2> bus_voltage_V{};
    // Rates at both ends (per second).
    std::array<double, 2> phase_a_rate{};
    std::array<double, 2> phase_b_rate{};
    std::array<double, 2> line_current_rate{};
    std::array<double, 2> x_cap_rate{};
    std::array<double, 2> bus_rate{};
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
    // Steps end at inputs (gates, relay, line and load changes), at solved events and at the
    // points of a fixed grid of `max_step_s` (rounded to whole HRPWM counts), on which
    // constant-power and constant-current loads set their current; nothing else ends a step.
    // Reading the state inside a step evaluates it there (dense output) without ending the step.
    // An advance that no watch can stop (the watches are checked on the exact solution once over
    // the rest of the step in progress, and the check is kept for the advances after it) is only
    // noted; the circuit is brought up to that time when something looks at it or changes it.
    // `defer_advances` = false resolves every advance at once (same steps).
    explicit PowerStage(const BoardParameters& board = {}, double max_step_s = 10e-6,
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

    // At the time advanced to: the chip's reads (in time order they chain from one to the next
    // within a step; other reads never change the chip's numbers).
    double sensed_counts(SensedSignal signal) const;
    // The same at an earlier instant: from the last input change (gates, relay coil, line, load,
    // state) up to the time advanced to, exactly (the steps since are kept).
    double sensed_counts_at(SensedSignal signal, double t_s) const;
    // Angle of the source voltage (sine phase), unwrapped since the start.
    double line_angle_rad() const { return line_angle_rad(reached_ticks_); }
    // Peak of the source voltage as set now (the source is peak sin(angle)).
    double line_peak_V() const { return line_peak_V_; }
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

    // Up to the time advanced to (the part of the step in progress integrated like a step).
    EnergyLedger energy() const;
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
    BusRange bus_range() const;
    double line_angular_frequency_rad_s() const { return constants_.line_angular_frequency_rad_s; }

    const PlantCounters& counters() const {
        sync();
        return counters_;
    }

    // Ends the step in progress at the time advanced to, so that the step observer has seen every
    // step up to there (the end of a plateau or of the run). Not for reading: reads never end a
    // step.
    void end_step();

    // Called after every step (nullptr: none). Steps are taken when something looks at the stage or
    // changes it, so the observer sees them late but in order and complete.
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
    void schedule_change(const ScheduledChange& c);

    SwitchingState& entry(const CircuitMode& mode);
    void invalidate_topologies();
    void resolve_mode();
    // First and second derivatives of the state and of the probed quantities at one instant.
    struct Rates {
        StateVector dz{};
        Probe dp{};
        StateVector d2z{};
        Probe d2p{};
    };
    Rates rates_at(const StateVector& z, bool second = true) const;
    // The same from the first derivative of the state.
    Rates rates_from(const StateVector& dz, bool second = true) const;
    void add_second_rates(Rates& r) const;
    // Only what the ledger and the observers take (no event slots): the end of a step after which
    // the switching state changes.
    Rates ledger_rates_at(const StateVector& z) const;
    // The state at one instant with what the sensed signals need besides it.
    struct Instant {
        Ticks t_ticks = 0;
        StateVector z{};
        SwitchingState* state = nullptr;
        bool floating = false;  // nothing conducts: the line floats
        double float_offset_V = 0.0;
        Ticks float_since_ticks = 0;
    };
    // The step from the circuit's time as far as it goes when no input changes: to the next grid
    // point or breakpoint, or to the first solved event before (z there before the event acts).
    struct Lookahead {
        Ticks end_ticks = 0;
        StateVector z{};
        Probe p{};
        Rates r{};  // rates at the end
        const EventFunction* event = nullptr;
    };
    // A step taken since the last input change (for reads of past instants).
    struct PastStep {
        Ticks end_ticks = 0;
        Instant start{};
    };
    static constexpr std::size_t kPastSteps = 64;
    // The start of a part of a step, with the quantities the ledger and the observers take there:
    // the step's own (nothing copied) or one inside it, evaluated on the exact solution.
    struct Piece {
        Ticks from_ticks;
        const StateVector& z;
        const Probe& p;
        const Rates& r;
    };
    template <class Use>
    void with_piece_from(Ticks from_ticks, Use&& use) const;
    // A linear function of the state whose crossings are looked for, with its derivatives' rows.
    struct CrossingRows {
        const StateRow& row;
        const StateRow& rate_row;
        const StateRow& fourth_rate_row;
        int direction;
    };
    // g: the function's values and rates at both ends.
    std::optional<Crossing> crossing_inside(Transition& transition, const CrossingRows& f,
                                            const StateVector& z0, const StateVector& z1,
                                            const HermiteEnds& g, Ticks h_ticks, int depth) const;
    void look_ahead();
    // `ends_kept`: p1 and r1 are whole and start the next step; false when they hold only the
    // ledger's slots (the switching state changes right after).
    void commit(Ticks end_ticks, const StateVector& z1, const Probe& p1, const Rates& r1,
                const EventFunction* event, bool ends_kept = true);
    // Takes every step that ends at or before r_ticks (the step in progress then ends after it).
    void settle(Ticks r_ticks);
    // Ends the step in progress at the time advanced to (an input is about to change;
    // `mode_changes`: the switching state is resolved anew right after).
    void cut(bool mode_changes = false);
    int resolve_watches(Ticks target_ticks, std::span<const Watch> watches);
    void start_rates();
    // The rate of the state at z_ in the present switching state (kept in rates_.dz).
    const StateVector& start_rate();
    // Brings the steps up to the time last advanced to (logically const: the circuit's state at
    // that time is determined already).
    void sync() const {
        if (t_ticks_ < reached_ticks_ && !(la_valid_ && la_.end_ticks > reached_ticks_))
            const_cast<PowerStage*>(this)->settle(reached_ticks_);
    }
    // The state at t_ticks inside the step in progress (settled), evaluated from its start.
    StateVector state_in_step(Ticks t_ticks, Transition::Use use) const;
    // The same without any kept matrix of a recurring length (reads that change nothing).
    StateVector exact_state_in_step(Ticks t_ticks) const;
    Instant instant_at(Ticks t_ticks, bool chip_read) const;
    Instant start_instant() const;
    double counts_at(const Instant& at, SensedSignal signal) const;
    PlantSignals signals_of(const Instant& at) const;
    // z_ (or the switching state) changed: what was derived from it is stale.
    void state_changed() {
        probe_valid_ = false;
        rates_valid_ = false;
        rate_valid_ = false;
        la_valid_ = false;
        forget_chain_in_step();
        watch_ticks_ = -1;
        clearance_.step_start_ticks = -1;
    }
    // The chip's reads in the step in progress no longer hold (its start changed).
    void forget_chain_in_step() {
        for (ChainPoint& c : chain_)
            if (c.step_start_ticks == t_ticks_) c.t_ticks = -1;
    }
    void chain_from(Instant& at, Ticks step_start_ticks) const;
    // An input changes: past instants are no longer asked for.
    void forget_past() { past_count_ = 0; }
    void apply_due_changes();
    void apply_line(double rms_V, double frequency_Hz);
    void apply_load(const LoadSetting& load);
    Ticks next_breakpoint_ticks() const;
    void update_load_current();
    void set_line_phasor();
    void account_energy(EnergyLedger& ledger, const Topology& topo, const StateVector& z0,
                        const StateVector& z1, const Probe& p0, const Probe& p1, const Rates& r0,
                        const Rates& r1, Ticks h_ticks) const;
    void report_step(const Piece& p0, const StateVector& z1, const Probe& p1, const Rates& r1,
                     Ticks end_ticks);
    void log_event(PlantEventKind kind);
    double line_angle_rad(Ticks t_ticks) const;
    [[nodiscard]] bool nothing_conducts() const;
    void enter_mode(const CircuitMode& unshared);
    void account_switching(const GateInputs& next);
    void track_core_segment(bool phase_a);
    double draw_from_bus(double energy_J);
    CircuitMode with_diode_sharing(CircuitMode m) const;
    [[nodiscard]] double line_n_voltage_V(const Instant& at, double bus_voltage_V) const;
    double circuit_time_s() const;
    Ticks to_ticks(double t_s) const;

    CircuitConstants constants_;
    double tick_s_;
    // The grid at whose points every step ends and constant-power and constant-current loads set
    // their current.
    Ticks load_grid_ticks_;
    Ticks next_load_grid_ticks() const { return (t_ticks_ / load_grid_ticks_ + 1) * load_grid_ticks_; }
    bool defer_advances_;
    Ticks t_ticks_ = 0;        // time the circuit's state is at
    Ticks reached_ticks_ = 0;  // time advanced to (>= t_ticks_)
    StateVector z_{};
    CircuitMode mode_{};
    SwitchingState* current_ = nullptr;
    // Floating line: N's offset from the centred position when the last conducting path opened.
    double float_offset_V_ = 0.0;
    Ticks float_since_ticks_ = 0;
    Probe probe_{};
    Rates rates_{};             // at z_
    bool probe_valid_ = false;  // probe_ holds the quantities at z_ in the present topology
    bool rates_valid_ = false;  // rates_ too
    bool rate_valid_ = false;   // rates_.dz at least (the core loss's tracking shares it)
    Lookahead la_{};
    bool la_valid_ = false;
    // The chip's latest reads, each with the start of its step, from which the next ones in the
    // same step are evaluated (t_ticks < 0: none).
    struct ChainPoint {
        Ticks step_start_ticks = -1;
        Ticks t_ticks = -1;
        StateVector z{};
    };
    mutable std::array<ChainPoint, 8> chain_{};
    mutable std::size_t chain_next_ = 0;
    // The end of the last check of watches (a step's state there).
    Ticks watch_ticks_ = -1;
    StateVector watch_z_{};
    // The last check of watches over the rest of the step in progress: for those watches, none
    // crosses from `from_ticks` up to `clear_to_ticks` (the step's end, or the tick before the
    // first crossing, `crossing` at `crossing_ticks`). Advances with the same watches inside that
    // stretch need no check of their own.
    static constexpr std::size_t kClearedWatches = 16;
    struct WatchClearance {
        Ticks step_start_ticks = -1;  // -1: none
        Ticks step_end_ticks = -1;    // as looked ahead (a new breakpoint moves it)
        Ticks from_ticks = 0;
        Ticks clear_to_ticks = 0;
        Ticks crossing_ticks = -1;
        int crossing = -1;
        std::size_t count = 0;
        std::array<Watch, kClearedWatches> watches{};
    };
    WatchClearance clearance_{};
    bool cleared_for(std::span<const Watch> watches, Ticks from_ticks) const;
    void check_rest_of_step(std::span<const Watch> watches);
    std::array<PastStep, kPastSteps> past_{};  // a ring, newest at past_next_ - 1
    std::size_t past_next_ = 0;
    std::size_t past_count_ = 0;
    std::vector<std::unique_ptr<SwitchingState>> retired_;  // kept for past steps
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
    Ticks bus_range_from_ticks_ = 0;
    Ticks observed_to_ticks_ = 0;  // the step observer has seen every step up to here
    void extend_bus_range(BusRange& range, SwitchingState& e, const StateVector& z0, const StateVector& z1,
                          double v0, double v1, Ticks h_ticks) const;
    PlantCounters counters_{};
    bool record_events_ = false;
    std::vector<PlantEvent> events_;
    StepObserver* step_observer_ = nullptr;
};

}  // namespace varnix::plant
