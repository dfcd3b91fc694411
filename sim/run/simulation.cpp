#include "simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "chip.h"
#include "constants.h"
#include "firmware_probe.h"
#include "firmware_run.h"
#include "hc32f334_device.h"
#include "host_platform.h"
#include "open_loop_driver.h"
#include "plant_environment.h"
#include "protection_model.h"
#include "sample_recorder.h"
#include "snapshot.h"
#include "tmr0.h"

namespace varnix::run {

const double kSamplingPeriod_s = chip::to_seconds(TMR0_2_COMPARE * chip::kTicksPerPclkCycle);
namespace {

constexpr double kNoTime = std::numeric_limits<double>::infinity();
// Progress on stderr once a run has taken this long, then at this interval (wall clock).
constexpr double kProgressAfter_s = 3.0;
// After the firmware moves a comparator's level, its output may follow within its filter time
// (well under a microsecond); changes within this window are no trips.
constexpr double kComparatorCodeSettle_s = 5e-6;

struct PendingEvent {
    double t_s = 0.0;
    std::size_t order = 0;  // tie-break: file order, then internal releases
    EventAction action;
    std::string label;
};

// Everything a run keeps between the plant's stops: events, plateaus, recording, progress.
class RunObserver final : public InstantObserver, public chip::PollObserver, public plant::StepObserver {
public:
    RunObserver(const Scenario& sc, RunResult& result, plant::PowerStage& plant, bool closed_loop,
                bool write_files)
        : sc_(sc),
          result_(result),
          plant_(plant),
          closed_loop_(closed_loop),
          present_load_(sc.board.load),
          line_rms_V_(sc.board.line_rms_V),
          line_frequency_Hz_(sc.board.line_frequency_Hz),
          segment_(std::make_unique<StepAccumulator>(0.0, kNoTime, 0.0)) {
        for (std::size_t i = 0; i < sc.events.size(); ++i) {
            const ScenarioEvent& e = sc.events[i];
            if (!e.after || !closed_loop) {
                pending_.push_back(
                    {e.at_s.value_or(0.0) + (e.after ? 0.0 : e.delay_s), i, e.action, e.label});
            } else {
                waiting_.push_back(i);
            }
        }
        sort_pending();
        record_period_s_ = kSamplingPeriod_s * sc.output.decimation;
        // Closed loop: the sample file is written at the sampling interrupts (ProbeSession), which
        // never stops the plant; plant-only runs stop at whole periods anyway.
        if (write_files && sc.output.csv && !closed_loop) {
            std::filesystem::create_directories(sc.output.directory);
            recorder_ =
                std::make_unique<SampleRecorder>(sc.output.directory / "samples.csv", record_columns(sc));
            next_record_s_ = 0.0;
        }
        plant_.set_step_observer(this);
        if (!closed_loop) begin_plateau(0.0);
        wall_start_ = std::chrono::steady_clock::now();
        progress_ = sc.output.progress;
    }

    void set_environment(PlantEnvironment* env) { env_ = env; }

    void set_chip(chip::Chip* c) { chip_ = c; }

    void set_probes(ProbeSession* probes) { probes_ = probes; }

    // Every step of the plant, into the run's figures and the open plateau's.
    void on_step(const plant::StepEnds& step) override {
        if (dormant_) return;
        segment_->on_step(step);
        if (stats_) stats_->on_step(step);
    }

    // The chip brings the plant along only when an event reads or drives it, so the firmware's
    // changes are dated by the chip's clock: at each advance, the instant of the last event run.
    void at_instant(double t_s) override {
        if (!closed_loop_ || dormant_) return;
        const double at_s = chip_ != nullptr ? chip::to_seconds(chip_->now()) : t_s;
        if (anything_to_observe(at_s)) observe_firmware(at_s);
        apply_due(t_s);
    }

    // After every supervisory pass, at the pass's own instant.
    // A warm start loads the snapshot at the first one (the start-up ran on a fresh chip and plant
    // meanwhile; the observer slept through it), and a requested snapshot is saved at the first one
    // that is due.
    void on_poll(const chip::Chip& c) override {
        if (dormant_) {
            load_snapshot();
            return;
        }
        const double t_s = chip::to_seconds(c.now());
        observe_firmware(t_s);
        if (save_ && !snapshot_saved_s_ &&
            ((save_->at_s && t_s >= *save_->at_s) ||
             (save_->at_milestone && result_.timeline.first(*save_->at_milestone))))
            save_snapshot(t_s);
    }

    // Warm start: sleep until the firmware's first wait, then load `snapshot`.
    void set_warm_start(const Snapshot* snapshot) {
        warm_ = snapshot;
        dormant_ = snapshot != nullptr;
    }
    void set_snapshot_request(const std::optional<SnapshotRequest>& request, std::string identity) {
        save_ = request;
        identity_ = std::move(identity);
    }
    [[nodiscard]] std::optional<double> snapshot_saved_s() const { return snapshot_saved_s_; }

    [[nodiscard]] double next_stop_s() const override {
        if (dormant_) return kNoTime;
        double t = std::min(next_record_s_, pending_.empty() ? kNoTime : pending_.front().t_s);
        if (stats_)
            t = std::min(t, stats_->next_cycle_end_s());
        else if (measure_from_s_ < kNoTime)
            t = std::min(t, measure_from_s_);
        return t;
    }

    void at_stop(double t_s) override {
        if (dormant_) return;
        apply_due(t_s);
        if (!stats_ && measure_from_s_ <= t_s) {
            stats_ = std::make_unique<PlateauStats>(plant_);
            measure_from_s_ = kNoTime;
            if (closed_loop_) stats_->follow_reference(t_s, firmware_.bus_reference);
        }
        if (stats_) stats_->mark(plant_);
        if (recorder_ && next_record_s_ <= t_s) {
            recorder_->record(t_s, ProbeContext{&plant_, nullptr, nullptr});
            next_record_s_ = grid_after(next_record_s_, record_period_s_, t_s);
            report_progress(t_s);
        }
    }

    // Closes the last plateau and the files at the end of the run.
    void finish() {
        end_plateau();
        plant_.set_step_observer(nullptr);
        RunVerdict& v = result_.verdict;
        v.levels = reference_levels(sc_.board);
        v.levels.cbc_level_A = context_.cbc_level_A;
        v.levels.bus_comparator_V = bus_comparator_V_;
        v.figures = run_figures_;
        v.facts.stops = stops_;
        v.facts.restarted = restarted_;
        v.facts.first_regulating_s = first_regulating_s_;
        v.facts.latched_off = closed_loop_ && (firmware_.bus_ov_comparator != 0 || firmware_.port_brake != 0);
        if (closed_loop_ && !first_regulating_s_) {
            std::string reason = never_started_reason(
                firmware_, line_rms_V_, plant_.time_s(), sc_.board,
                result_.timeline.first(MilestoneTrigger{MilestoneKind::InputFaultCleared, STATE_RUN}));
            // Start attempts that the converter began (loops enabled) and a stop ended say more than
            // the state the run ended in.
            if (!stops_.empty()) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "; %zu start attempt%s ended in a stop, the first by %s at %.3f s",
                              stops_.size(), stops_.size() == 1 ? "" : "s", stops_.front().cause.c_str(),
                              stops_.front().t_s);
                reason += text;
            }
            v.facts.never_started_reason = reason;
        }
        v.comparator_latched_s = comparator_latched_s_;
        v.port_latched_s = port_latched_s_;
        for (const std::size_t i : waiting_) {
            const ScenarioEvent& e = sc_.events[i];
            v.events_not_applied.push_back(
                e.label + ": waiting for " + describe(*e.after) + ", which never came" +
                (std::holds_alternative<plant::LoadSetting>(e.action) ? " (load event dropped)" : ""));
        }
        for (const PendingEvent& e : pending_) {
            if (e.order >= sc_.events.size()) continue;  // the end of a port pulse
            std::string due;
            append_number(due, e.t_s, 6);
            v.events_not_applied.push_back(
                e.label + ": due at " + due + " s, after the end of the run" +
                (std::holds_alternative<plant::LoadSetting>(e.action) ? " (load event dropped)" : ""));
        }
        if (recorder_) {
            recorder_->close();
            result_.counters.csv_rows = recorder_->rows();
        }
        if (progress_shown_) std::fputc('\n', stderr);
    }

    // Plant-only runs: the open-loop driver stops at whole periods; events and plateaus follow.
    [[nodiscard]] double next_event_s() const { return pending_.empty() ? kNoTime : pending_.front().t_s; }

private:
    // ---- snapshots ----

    // What a scenario's events are, to tell whether a warm start runs the saved run's own.
    static std::string events_fingerprint(const Scenario& sc) {
        std::string f;
        for (const ScenarioEvent& e : sc.events) {
            f += e.label + "|" + describe(e.action) + "|" + (e.at_s ? format_value(*e.at_s) : "-") + "|" +
                 (e.after ? describe(*e.after) : "-") + "|" + format_value(e.delay_s) + "\n";
        }
        return f;
    }

    static void figures_state(state::StateArchive& ar, PlateauFigures& f) {
        ar(f.start_s, f.end_s, f.window_end_s, f.whole_cycles, f.bus_mean_V, f.bus_min_V, f.bus_max_V,
           f.bus_peak_to_peak_V, f.bus_mean_counts, f.bus_peak_to_peak_counts, f.line_voltage_rms_V,
           f.line_current_rms_A, f.source_power_W, f.input_power_W, f.output_power_W, f.stored_power_W,
           f.bus_energy_change_J, f.losses_W, f.balance_W);
        ar.raw(f.loss);
        ar(f.power_factor, f.current_thd, f.phase_a_rms_A, f.phase_b_rms_A, f.phase_balance, f.efficiency,
           f.bus_reference_counts);
        PowerQuality& q = f.power_quality;
        ar(q.measured, q.whole_cycles, q.from_s, q.to_s, q.line_rms_V, q.line_frequency_Hz, q.current_rms_A,
           q.fundamental_A, q.dc_A, q.thd, q.power_factor, q.displacement_factor, q.disregard_below_A,
           q.pohc_A, q.pohc_limit_A, q.windows, q.cycles_per_window);
        const std::size_t n = ar.size(q.harmonics.size());
        q.harmonics.resize(n);
        for (HarmonicFigure& h : q.harmonics) ar.raw(h);
        ar(q.pass, q.in_scope, q.scope_note, q.verdict, q.reason);
    }

    static void action_state(state::StateArchive& ar, EventAction& a) {
        std::uint8_t kind = static_cast<std::uint8_t>(a.index());
        ar(kind);
        if (ar.loading()) {
            if (kind == 0)
                a = LineChange{};
            else if (kind == 1)
                a = plant::LoadSetting{};
            else if (kind == 2)
                a = PortPulse{};
            else
                throw state::StateError("the snapshot holds an unknown event");
        }
        if (auto* line = std::get_if<LineChange>(&a))
            ar(line->rms_V, line->frequency_Hz, line->phase_jump_deg);
        if (auto* load = std::get_if<plant::LoadSetting>(&a)) ar.raw(*load);
        if (auto* port = std::get_if<PortPulse>(&a)) ar(port->port, port->level, port->duration_s);
    }

    // The run layer's part of a snapshot: events to come, plateau, verdict and timeline so far, the
    // recording grid, what was last read of the firmware.
    void state(state::StateArchive& ar) {
        std::string fingerprint = events_fingerprint(sc_);
        std::size_t event_count = sc_.events.size();
        ar(fingerprint, event_count);
        saved_events_fingerprint_ = fingerprint;
        saved_event_count_ = event_count;
        std::size_t n = ar.size(pending_.size());
        pending_.resize(n);
        for (PendingEvent& e : pending_) {
            ar(e.t_s, e.order, e.label);
            action_state(ar, e.action);
        }
        ar(waiting_, released_, changes_seen_, regulating_);
        bool open = open_plateau_.has_value();
        ar(open);
        if (ar.loading()) open_plateau_ = open ? std::optional<PlateauReport>(PlateauReport{}) : std::nullopt;
        if (open) ar(open_plateau_->label, open_plateau_->begins_s, open_plateau_->stopped_s);
        bool stats = stats_ != nullptr;
        ar(stats);
        if (ar.loading()) {
            stats_.reset();
            if (stats) stats_ = std::make_unique<PlateauStats>(plant_);
        }
        if (stats) stats_->state(ar);
        ar(measure_from_s_, next_record_s_);
        ar.raw(present_load_);
        ar(line_rms_V_, line_frequency_Hz_);
        segment_->state(ar);
        ar.raw(run_figures_);
        ar.raw(context_);
        ar.raw(segment_context_);
        ar(started_, first_regulating_s_);
        n = ar.size(stops_.size());
        stops_.resize(n);
        for (RunFacts::Stop& s : stops_) ar(s.t_s, s.cause);
        ar(restarted_, comparator_latched_s_, port_latched_s_, bus_comparator_V_, current_code_,
           comparator_events_seen_, code_changed_s_);
        ar.raw(firmware_);
        result_.timeline.state(ar);
        n = ar.size(result_.events.size());
        result_.events.resize(n);
        for (AppliedEvent& e : result_.events) ar(e.t_s, e.label);
        n = ar.size(result_.plateaus.size());
        result_.plateaus.resize(n);
        for (PlateauReport& p : result_.plateaus) {
            ar(p.label, p.begins_s);
            figures_state(ar, p.figures);
            ar(p.stopped_s);
            ar.raw(p.verdict);
            std::size_t k = ar.size(p.findings.size());
            p.findings.resize(k);
            for (Finding& f : p.findings) ar(f.level, f.kind, f.text, f.t_s, f.bound_by, f.accepted);
        }
    }

    // The whole system, in a fixed order: the run layer first (a plateau's statistics set the
    // plant's bus tracking when they are made), then the plant, its environment, the chip, the
    // register cells and the firmware's control state.
    void system_state(state::StateArchive& ar) {
        state(ar);
        plant_.state(ar);
        env_->state(ar);
        chip_->state(ar);
        std::vector<std::uint32_t> registers =
            ar.loading() ? std::vector<std::uint32_t>{} : host::register_values();
        ar(registers);
        std::span<char> fw = host::control_state();
        std::size_t n = ar.size(fw.size());
        if (n != fw.size()) throw state::StateError("the snapshot's control state has another size");
        ar.bytes_of(fw.data(), fw.size());
        if (ar.loading()) {
            host::load_register_values(registers);
            if (!ar.at_end()) throw state::StateError("the snapshot holds more than this build saves");
        }
    }

    void save_snapshot(double t_s) {
        state::StateArchive ar;
        system_state(ar);
        write_snapshot(save_->file, identity_, Snapshot{t_s, ar.bytes()});
        snapshot_saved_s_ = t_s;
    }

    void load_snapshot() {
        dormant_ = false;
        state::StateArchive ar(warm_->state);
        try {
            system_state(ar);
        } catch (const state::StateError& e) {
            throw SnapshotError(std::string("the snapshot does not fit this run: ") + e.what());
        } catch (const std::length_error& e) {
            throw SnapshotError(std::string("the snapshot does not fit this run: ") + e.what());
        }
        // Another scenario's events: those after the snapshot instant instead of the saved run's
        // (a port pulse's pending release stays).
        if (saved_events_fingerprint_ != events_fingerprint(sc_)) {
            std::vector<PendingEvent> kept;
            for (PendingEvent& e : pending_)
                if (e.order >= saved_event_count_)
                    kept.push_back(
                        {e.t_s, sc_.events.size() + (e.order - saved_event_count_), e.action, e.label});
            pending_ = std::move(kept);
            waiting_.clear();
            for (std::size_t i = 0; i < sc_.events.size(); ++i) {
                const ScenarioEvent& e = sc_.events[i];
                std::optional<double> due;
                if (!e.after) {
                    due = e.at_s.value_or(0.0) + e.delay_s;
                } else if (const auto seen = result_.timeline.first(*e.after)) {
                    due = std::max(e.at_s.value_or(0.0), *seen + e.delay_s);
                } else {
                    waiting_.push_back(i);
                }
                if (due && *due > warm_->t_s) pending_.push_back({*due, i, e.action, e.label});
            }
            sort_pending();
        }
        if (recorder_ && next_record_s_ == kNoTime) next_record_s_ = warm_->t_s;
    }

    static double grid_after(double last, double period, double now) {
        double next = last + period;
        if (next <= now) next = last + period * std::floor((now - last) / period + 1.0);
        return next;
    }

    void sort_pending() {
        std::stable_sort(pending_.begin(), pending_.end(), [](const PendingEvent& a, const PendingEvent& b) {
            return a.t_s < b.t_s || (a.t_s == b.t_s && a.order < b.order);
        });
    }

    // Most advances follow others with no firmware code run in between: the firmware's variables
    // and registers, and so everything observe_firmware derives from them, are as last read. It
    // still looks when the outside moved: the relay contact, the port inputs, a comparator event,
    // or a comparator level the firmware moved shortly before (its outputs may follow it).
    [[nodiscard]] bool anything_to_observe(double t_s) const {
        if (chip_ == nullptr || chip_->firmware_running() || chip_->firmware_left() != firmware_left_seen_)
            return true;
        if (plant_.relay_contact_closed() != contact_seen_) return true;
        if (env_ != nullptr && (context_.port_active[0] != env_->emb_port_input(chip::EmbPort::Port3) ||
                                context_.port_active[1] != !env_->emb_port_input(chip::EmbPort::Port4)))
            return true;
        return comparator_events() != comparator_events_seen_ ||
               t_s - code_changed_s_ <= 2.0 * kComparatorCodeSettle_s;
    }

    [[nodiscard]] std::uint64_t comparator_events() const {
        return chip_ == nullptr
                   ? 0
                   : chip_->events_processed(chip::Chip::kCmp1) + chip_->events_processed(chip::Chip::kCmp2) +
                         chip_->events_processed(chip::Chip::kCmp3);
    }

    void observe_firmware(double t_s) {
        if (chip_ != nullptr) firmware_left_seen_ = chip_->firmware_left();
        contact_seen_ = plant_.relay_contact_closed();
        const std::uint16_t stop_before = firmware_.stop_request;
        const std::uint16_t state_before = firmware_.run_state;
        firmware_ = read_firmware();
        if (stats_ && closed_loop_) stats_->follow_reference(t_s, firmware_.bus_reference);
        observe_protection(t_s, stop_before, state_before);
        result_.timeline.observe(t_s, firmware_, plant_.relay_contact_closed());
        if (!waiting_.empty() && result_.timeline.changes() != changes_seen_) {
            changes_seen_ = result_.timeline.changes();
            resolve_triggers();
        }
        if (open_plateau_ && !open_plateau_->stopped_s && (firmware_.stop_request & 1U) != 0)
            open_plateau_->stopped_s = t_s;
        if (!regulating_ && firmware_.run_state == STATE_RUN) {
            regulating_ = true;
            first_regulating_s_ = t_s;
            begin_plateau(t_s);
        }
    }

    // What the verdict needs of the firmware and the chip at this instant: the reference, the
    // cycle-by-cycle level the firmware set, the comparator outputs and the port inputs as the chip
    // sees them; stops, their causes, restarts and the latched flags.
    void observe_protection(double t_s, std::uint16_t stop_before, std::uint16_t state_before) {
        const plant::BoardParameters& b = sc_.board;
        context_.bus_reference_V = firmware_.bus_reference * b.bus_sense_V_per_count;
        const std::uint32_t code = CM_DAC1->DADR1;
        context_.cbc_level_A =
            std::fabs(double(code) - b.current_sense_zero_counts) * b.current_sense_A_per_count;
        bus_comparator_V_ = double(CM_DAC1->DADR2) * b.bus_sense_V_per_count;
        context_.regulating = firmware_.run_state == STATE_RUN && firmware_.ok_flag != 0;
        context_.single_phase = firmware_.single_phase != 0;
        context_.ov_band = firmware_.bus_ov_low != 0 || firmware_.bus_ov_high != 0;
        context_.burst = firmware_.burst != 0;
        // The comparator outputs change only at the chip's comparator events.
        const std::uint64_t comparator_events = this->comparator_events();
        if (chip_ != nullptr && (comparator_events != comparator_events_seen_ || code != current_code_ ||
                                 t_s - code_changed_s_ <= 2.0 * kComparatorCodeSettle_s)) {
            comparator_events_seen_ = comparator_events;
            // CMP1 and CMP2 trip above the level while L is above N (code above zero current) and
            // below it in the other polarity; right after the firmware moves the code the outputs
            // follow it (through their filters) without a trip.
            if (code != current_code_) {
                current_code_ = code;
                code_changed_s_ = t_s;
            }
            const bool trips_high = double(code) > b.current_sense_zero_counts;
            const bool settled = t_s - code_changed_s_ > kComparatorCodeSettle_s;
            for (int n = 1; n <= 2; ++n) {
                auto& active = context_.comparator_high[static_cast<std::size_t>(n - 1)];
                const bool now = chip_->protection().comparator_output(n) == trips_high;
                active = settled ? now : (active && now);
            }
            context_.comparator_high[2] = chip_->protection().comparator_output(3);
        }
        if (env_ != nullptr) {
            context_.port_active[0] = env_->emb_port_input(chip::EmbPort::Port3);
            context_.port_active[1] = !env_->emb_port_input(chip::EmbPort::Port4);
        }
        if (!(context_ == segment_context_)) {
            segment_->on_context(t_s, context_);
            segment_context_ = context_;
        }

        started_ = started_ || firmware_.start_flag != 0;
        if (firmware_.bus_ov_comparator != 0 && !comparator_latched_s_) comparator_latched_s_ = t_s;
        if (firmware_.port_brake != 0 && !port_latched_s_) {
            port_latched_s_ = t_s;
            if (started_) stops_.push_back({t_s, kStopPortInput});
        }
        if (started_ && (firmware_.stop_request & 1U) != 0 && (stop_before & 1U) == 0) {
            const char* cause = firmware_.bus_ov_comparator != 0       ? kStopBusComparator
                                : (firmware_.status_byte & 0x10U) != 0 ? kStopInputOverVoltage
                                                                       : kStopInputUnderVoltage;
            stops_.push_back({t_s, cause});
        }
        if (!stops_.empty() && firmware_.run_state == STATE_RUN && state_before != STATE_RUN)
            restarted_ = true;
    }

    void resolve_triggers() {
        bool added = false;
        std::erase_if(waiting_, [&](std::size_t i) {
            const ScenarioEvent& e = sc_.events[i];
            const auto seen = result_.timeline.first(*e.after);
            if (!seen) return false;
            pending_.push_back({std::max(e.at_s.value_or(0.0), *seen + e.delay_s), i, e.action, e.label});
            added = true;
            return true;
        });
        if (added) sort_pending();
    }

    void apply_due(double t_s) {
        while (!pending_.empty() && pending_.front().t_s <= t_s) {
            const PendingEvent e = pending_.front();
            pending_.erase(pending_.begin());
            apply(t_s, e);
        }
    }

    void apply(double t_s, const PendingEvent& e) {
        result_.events.push_back({t_s, e.label});
        if (probes_ != nullptr && e.order < sc_.events.size()) probes_->on_event(t_s, e.label);
        if (const auto* line = std::get_if<LineChange>(&e.action)) {
            if (stats_) stats_->mark(plant_);  // the source voltage's integral up to the change
            if (line->rms_V || line->frequency_Hz) {
                line_rms_V_ = line->rms_V.value_or(line_rms_V_);
                line_frequency_Hz_ = line->frequency_Hz.value_or(line_frequency_Hz_);
                plant_.set_line(line_rms_V_, line_frequency_Hz_);
            }
            if (line->phase_jump_deg)
                plant_.shift_line_phase(*line->phase_jump_deg * std::numbers::pi / 180.0);
            if (stats_) stats_->mark(plant_);  // ... and on from it with the new line
            if (regulating_ || !closed_loop_) begin_plateau(t_s);
        } else if (const auto* load = std::get_if<plant::LoadSetting>(&e.action)) {
            plant_.set_load(*load);
            present_load_ = *load;
            if (regulating_ || !closed_loop_) begin_plateau(t_s);
        } else if (const auto* port = std::get_if<PortPulse>(&e.action)) {
            if (env_ != nullptr)
                env_->set_port_input_at(t_s, port->port == 3 ? chip::EmbPort::Port3 : chip::EmbPort::Port4,
                                        port->level);
            if (port->duration_s) {
                PortPulse release{port->port, !port->level, std::nullopt};
                pending_.push_back({t_s + *port->duration_s, sc_.events.size() + released_++, release,
                                    describe(EventAction{release})});
                sort_pending();
            }
        }
    }

    void begin_plateau(double t_s) {
        end_plateau();
        segment_ =
            std::make_unique<StepAccumulator>(t_s, t_s + sc_.plateau_settle_s, 1.0 / line_frequency_Hz_);
        segment_->on_context(t_s, context_);
        PlateauReport p;
        p.label = plateau_label();
        p.begins_s = t_s;
        open_plateau_ = p;
        measure_from_s_ = t_s + sc_.plateau_settle_s;
    }

    std::string plateau_label() const {
        std::string s = describe(EventAction{present_load_});
        return s.substr(5) + " at " + line_text();
    }

    std::string line_text() const {
        std::string s;
        append_number(s, line_rms_V_, 6);
        s += " V ";
        append_number(s, line_frequency_Hz_, 6);
        return s + " Hz";
    }

    // Closes the open plateau, if any, and the segment of steps it had; the steps up to the next
    // plateau go to a segment of their own. Every segment's figures go into the run's.
    void end_plateau() {
        plant_.end_step();  // the observers see every step up to now, the one in progress too
        const double t_s = plant_.time_s();
        const StepFigures segment = segment_->finish(t_s);
        merge(run_figures_, segment);
        segment_ = std::make_unique<StepAccumulator>(t_s, kNoTime, 0.0);
        segment_->on_context(t_s, context_);
        if (open_plateau_ && stats_) {
            stats_->mark(plant_);  // a plateau that ends on a cycle boundary keeps its last cycle
            open_plateau_->figures = stats_->finish(plant_);
            open_plateau_->verdict = segment;
            result_.plateaus.push_back(*open_plateau_);
        }
        open_plateau_.reset();
        stats_.reset();
        measure_from_s_ = kNoTime;
    }

    void report_progress(double t_s) {
        if (!progress_) return;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
        if (wall < kProgressAfter_s || wall < next_progress_wall_s_) return;
        next_progress_wall_s_ = wall + 0.5;
        std::fprintf(stderr, "\r  simulated %.3f of %.3f s  (%.2f s/s)   ", t_s, sc_.end_s, t_s / wall);
        progress_shown_ = true;
    }

    const Scenario& sc_;
    RunResult& result_;
    // Snapshots: the request, this run's identity, the warm start and whether it is still to load.
    std::optional<SnapshotRequest> save_;
    std::string identity_;
    std::optional<double> snapshot_saved_s_;
    const Snapshot* warm_ = nullptr;
    bool dormant_ = false;
    std::string saved_events_fingerprint_;
    std::size_t saved_event_count_ = 0;
    plant::PowerStage& plant_;
    PlantEnvironment* env_ = nullptr;
    chip::Chip* chip_ = nullptr;
    bool closed_loop_;
    FirmwareSnapshot firmware_{};
    std::vector<PendingEvent> pending_;
    std::vector<std::size_t> waiting_;
    std::size_t released_ = 0;
    std::uint64_t changes_seen_ = 0;
    bool regulating_ = false;
    std::optional<PlateauReport> open_plateau_;
    std::unique_ptr<PlateauStats> stats_;
    double measure_from_s_ = kNoTime;
    std::unique_ptr<SampleRecorder> recorder_;
    ProbeSession* probes_ = nullptr;
    double record_period_s_ = 0.0;
    double next_record_s_ = kNoTime;
    std::chrono::steady_clock::time_point wall_start_;
    double next_progress_wall_s_ = 0.0;
    bool progress_ = true;
    bool progress_shown_ = false;
    // The load and line in force (kept here: the plant does not report them back).
    plant::LoadSetting present_load_;
    double line_rms_V_;
    double line_frequency_Hz_;
    // The verdict's accumulators and what it needs of the firmware.
    // The steps since the last plateau change (the open plateau's, or those before the first), and
    // the figures of every closed segment.
    std::unique_ptr<StepAccumulator> segment_;
    StepFigures run_figures_{};
    FirmwareContext context_{};
    FirmwareContext segment_context_{};
    bool started_ = false;
    std::optional<double> first_regulating_s_;
    std::vector<RunFacts::Stop> stops_;
    bool restarted_ = false;
    std::optional<double> comparator_latched_s_;
    std::optional<double> port_latched_s_;
    double bus_comparator_V_ = 0.0;  // the firmware's bus comparator level, in volts
    std::uint32_t current_code_ = 0;
    std::uint64_t comparator_events_seen_ = ~std::uint64_t{0};
    double code_changed_s_ = -1.0;
    std::uint64_t firmware_left_seen_ = ~std::uint64_t{0};
    bool contact_seen_ = false;
};

void collect_plant(RunResult& r, const plant::PowerStage& plant) {
    const auto st = plant.shoot_throughs();
    r.shoot_throughs.assign(st.begin(), st.end());
    r.inrush_peak_A = plant.inrush_peak_A();
    r.final_bus_V = plant.signals().bus_voltage_V;
    r.counters.plant_steps = plant.counters().steps;
    r.counters.plant_gate_edges = plant.counters().gate_edges;
    r.counters.plant_solved_events = plant.counters().solved_events;
}

void run_closed_loop(const Scenario& sc, RunResult& r, const RunOptions& run_options) {
    check_closed_loop_time_base(sc.board, sc.name + ".board");
    const bool write_files = run_options.write_files;
    host::set_chip_fp_mode();  // the plant's set-up too runs in the mode the firmware will run in
    // Every probe name is resolved and every file opened before the run starts.
    std::unique_ptr<ProbeSession> probes;
    if (write_files && (sc.output.csv || !sc.captures.empty()))
        probes = std::make_unique<ProbeSession>(sc, sc.output.csv);
    plant::PowerStage plant(sc.board);
    RunObserver observer(sc, r, plant, true, write_files);
    PlantEnvironment env(plant);
    env.set_port_input_at(0.0, chip::EmbPort::Port3, sc.port3_level);
    env.set_port_input_at(0.0, chip::EmbPort::Port4, sc.port4_level);
    env.set_observer(&observer);
    observer.set_environment(&env);
    // Levels are looked at wherever the chip drives or reads the outside, the plant's signals
    // wherever it stands at the time it has reached.
    std::optional<WatchedEnvironment> watched;
    if (probes) watched.emplace(env, plant, *probes);
    chip::Environment& chip_env = watched ? static_cast<chip::Environment&>(*watched) : env;
    const chip::VectorTable vectors =
        probes ? probes->hook_sampling_interrupt(host::firmware_vectors()) : host::firmware_vectors();
    chip::ChipOptions options;
    options.end_time = chip::from_seconds(sc.end_s);
    chip::FirmwareRun firmware(chip_env, options, vectors);
    chip::Chip& chip = firmware.chip();
    observer.set_chip(&chip);
    observer.set_snapshot_request(run_options.save_snapshot,
                                  run_options.save_snapshot ? snapshot_identity(sc.board) : std::string{});
    observer.set_warm_start(run_options.warm_start);
    observer.set_probes(probes.get());
    if (probes) probes->set_context(ProbeContext{&plant, &chip, &env}, &chip, &r.timeline);
    chip.set_poll_observer(&observer);
    chip.set_gate_observer(run_options.gate_observer);
    chip.set_adc_injection(run_options.adc_injection);
    firmware.run();
    env.advance_to(sc.end_s, {});  // the plant up to the end time, the last changes observed
    observer.finish();
    if (probes) probes->finish(r.captures, r.counters.csv_rows);
    r.snapshot_saved_s = observer.snapshot_saved_s();
    if (run_options.save_snapshot && !r.snapshot_saved_s)
        throw std::runtime_error("no snapshot saved: the run ended before its instant or milestone");
    collect_plant(r, plant);
    r.end_s = plant.time_s();
    for (const chip::TraceEntry& e : chip.trace())
        if (e.kind == chip::TraceKind::Timer0Start && e.unit == 1) r.pass_origin_s = chip::to_seconds(e.at);
    r.counters.chip_events = chip.events_processed();
    for (int s = 0; s < chip::Chip::kSlotCount; ++s) {
        const auto slot = static_cast<chip::Chip::Slot>(s);
        r.counters.chip_events_by_kind.push_back({chip::Chip::slot_name(slot), chip.events_processed(slot)});
    }
    r.counters.environment_advances = env.advances();
    r.counters.sampling_interrupts = chip.interrupts_taken(chip::kSamplingTimerIrq);
    r.counters.gate_changes = chip.firmware_io().gate_changes;
    r.counters.adc_reads = chip.firmware_io().adc_reads;
    r.counters.firmware_io_digest = chip.firmware_io().digest;
}

void run_open_loop(const Scenario& sc, RunResult& r, bool write_files) {
    plant::PowerStage plant(sc.board);
    RunObserver observer(sc, r, plant, false, write_files);
    OpenLoopDriver driver(plant, sc.open_loop);
    // The driver stops at every period start; the observer's stops (records, plateau samples,
    // events) are served at the first period start at or after them.
    driver.run_until(sc.end_s, [&](const plant::PowerStage& p) {
        while (observer.next_stop_s() <= p.time_s()) observer.at_stop(p.time_s());
    });
    observer.finish();
    collect_plant(r, plant);
    r.end_s = plant.time_s();
}

}  // namespace

std::optional<std::int64_t> RunResult::pass_at(double t_s) const {
    if (!pass_origin_s) return std::nullopt;
    return std::llround((t_s - *pass_origin_s) / 1e-3);
}

RunResult run_scenario(const Scenario& scenario, bool write_files) {
    RunOptions options;
    options.write_files = write_files;
    return run_scenario(scenario, options);
}

RunResult run_scenario(const Scenario& scenario, const RunOptions& options) {
    RunResult r;
    r.scenario = scenario;
    const auto wall_start = std::chrono::steady_clock::now();
    // Probe names are checked even when no file will show them.
    if (!scenario.record.empty()) (void)record_columns(scenario);
    if (scenario.mode == RunMode::ClosedLoop) {
        run_closed_loop(scenario, r, options);
    } else {
        run_open_loop(scenario, r, options.write_files);
    }
    conclude_verdict(r);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return r;
}

}  // namespace varnix::run
