/*
 * Turns successive firmware snapshots into a dated list of changes, and into the first instants
 * and input-window figures derived from them. observe() compares each snapshot with the previous
 * one and hands the changes to record(), while first() later answers from the instants kept on the
 * way. In parallel, close_level_stretch() sums the time the input level spent inside its window or
 * in the band, which becomes a number of passes when the input fault first clears. Calls have to
 * come in time order, because the stretches are differences between instants. describe() and
 * event_name() only put entries into words.
 */
#include "timeline.h"

#include <cmath>

#include "constants.h"

namespace varnix::run {
namespace {

// A state missing from kRunStates has no slot: its change is still listed, but no first instant is
// kept for it.
std::optional<std::size_t> state_slot(std::int64_t state) {
    for (std::size_t i = 0; i < kRunStates.size(); ++i)
        if (kRunStates[i] == state) return i;
    return std::nullopt;
}

// The order of the tests is a priority: with a fault bit and an alarm bit both set, the text names
// the fault, and under-voltage goes before over-voltage.
std::string input_status_text(std::int64_t bits) {
    if ((bits & UI_LACK_FAULT_BIT) != 0) return "input under-voltage fault";
    if ((bits & UI_OVER_FAULT_BIT) != 0) return "input over-voltage fault";
    if ((bits & UI_LACK_ALARM_BIT) != 0) return "input under-voltage alarm";
    if ((bits & UI_OVER_ALARM_BIT) != 0) return "input over-voltage alarm";
    return "input OK";
}

std::string on_off(const char* what, std::int64_t v) {
    return std::string(what) + (v != 0 ? " set" : " cleared");
}

}  // namespace

const char* event_name(MilestoneEvent e) {
    switch (e) {
        case MilestoneEvent::InputStatus: return "input_status";
        case MilestoneEvent::InputLevelClass: return "input_level";
        case MilestoneEvent::RunState: return "run_state";
        case MilestoneEvent::StartFlag: return "start_flag";
        case MilestoneEvent::StartCompleted: return "ok_flag";
        case MilestoneEvent::RelayRequested: return "relay_requested";
        case MilestoneEvent::RelayOutput: return "relay_output";
        case MilestoneEvent::RelayContact: return "relay_contact";
        case MilestoneEvent::PhaseMode: return "phase_mode";
        case MilestoneEvent::Burst: return "burst";
        case MilestoneEvent::StopRequest: return "stop_request";
        case MilestoneEvent::BusOvLow: return "bus_ov_low";
        case MilestoneEvent::BusOvHigh: return "bus_ov_high";
        case MilestoneEvent::BusOvComparator: return "bus_ov_comparator";
        case MilestoneEvent::PortBrake: return "port_brake";
        case MilestoneEvent::Count: break;
    }
    // Reached by Count, which is the number of kinds and not an event, and by a value outside the
    // enum.
    return "?";
}

std::string describe(const TimelineEntry& e) {
    const std::int64_t v = e.value;
    switch (e.event) {
        case MilestoneEvent::InputStatus: return input_status_text(v);
        case MilestoneEvent::InputLevelClass:
            return v == static_cast<std::int64_t>(InputLevelClass::Inside) ? "input level inside its window"
                   : v == static_cast<std::int64_t>(InputLevelClass::Band)
                       ? "input level in the hysteresis band"
                       : "input level outside its window";
        case MilestoneEvent::RunState: return "state " + std::to_string(v);
        case MilestoneEvent::StartFlag: return v != 0 ? "control loops enabled" : "control loops stopped";
        case MilestoneEvent::StartCompleted: return v != 0 ? "start completed (OK_Flag)" : "OK_Flag cleared";
        case MilestoneEvent::RelayRequested: return v != 0 ? "relay requested" : "relay request withdrawn";
        case MilestoneEvent::RelayOutput: return v != 0 ? "relay output on (PA2)" : "relay output off";
        case MilestoneEvent::RelayContact: return v != 0 ? "relay contact closed" : "relay contact open";
        case MilestoneEvent::PhaseMode: return v != 0 ? "single-phase" : "two-phase";
        case MilestoneEvent::Burst: return v != 0 ? "burst entered" : "burst left";
        case MilestoneEvent::StopRequest:
            return v != 0 ? "stop requested (fault reaction)" : "stop request released";
        case MilestoneEvent::BusOvLow: return on_off("bus over-voltage low band", v);
        case MilestoneEvent::BusOvHigh: return on_off("bus over-voltage high band", v);
        case MilestoneEvent::BusOvComparator: return on_off("bus over-voltage comparator latched", v);
        case MilestoneEvent::PortBrake: return on_off("port-input brake latched", v);
        case MilestoneEvent::Count: break;
    }
    return "?";
}

// The first 24 changes of a kind are listed; the 25th only raises the counters. changes_ grows
// either way, so a caller watching changes() still notices it.
void Timeline::record(double t_s, MilestoneEvent e, std::int64_t value) {
    auto& n = counts_[static_cast<std::size_t>(e)];
    if (n < kListedPerKind) entries_.push_back(TimelineEntry{t_s, e, value});
    ++n;
    ++changes_;
}

// Credits the time since class_since_s_ to the class that is ending, so it must run before
// level_class_ is overwritten. Band time counts only once there has been inside time: band 0.5 to
// 0.6 s, inside to 2.6 s, band to 2.7 s gives 2.0 s inside and 0.1 s in the band, the first band
// stretch being dropped.
void Timeline::close_level_stretch(double t_s) {
    if (level_class_ == InputLevelClass::Inside) inside_s_ += t_s - class_since_s_;
    if (level_class_ == InputLevelClass::Band && inside_s_ > 0.0) band_s_ += t_s - class_since_s_;
    class_since_s_ = t_s;
}

void Timeline::observe(double t_s, const FirmwareSnapshot& fw, bool relay_contact_closed) {
    if (!started_) {
        // The reset values are the reference; the first differences are the first entries.
        started_ = true;
        last_ = FirmwareSnapshot{};
        // The run state is taken over from the first snapshot, so that it is not listed as a
        // change; its slot gets this instant instead.
        last_.run_state = fw.run_state;
        if (const auto slot = state_slot(fw.run_state)) state_s_[*slot] = t_s;
    }
    if (fw == last_ && relay_contact_closed == contact_) return;  // the common case: nothing moved
    // p refers to last_ itself, so last_ may only be replaced after the final comparison below.
    const FirmwareSnapshot& p = last_;
    const auto changed = [&](auto now, auto before, MilestoneEvent e) {
        if (now != before) record(t_s, e, static_cast<std::int64_t>(now));
    };

    if (fw.input_level != p.input_level) {
        const InputLevelClass c = classify_input_level(fw.input_level);
        // A level that moves within its class records nothing and lets the current stretch run on.
        if (c != level_class_) {
            record(t_s, MilestoneEvent::InputLevelClass, static_cast<std::int64_t>(c));
            close_level_stretch(t_s);
            // Cleared after the stretch was closed, otherwise the inside time just added would
            // survive the outside level.
            if (c == InputLevelClass::Outside) inside_s_ = band_s_ = 0.0;
            level_class_ = c;
        }
        if (c == InputLevelClass::Inside && !first_inside_s_) first_inside_s_ = t_s;
    }
    if ((fw.status_byte & UI_STATE_BITS) != (p.status_byte & UI_STATE_BITS)) {
        record(t_s, MilestoneEvent::InputStatus, fw.status_byte & UI_STATE_BITS);
        // Only the first clearing is measured; later faults and clearings are listed but leave
        // these figures alone.
        if (p.input_fault() && !fw.input_fault() && !fault_cleared_s_) {
            fault_cleared_s_ = t_s;
            // Brings the sums up to this instant and restarts the stretch here, so a later close
            // does not add the same time twice. With 3.600 s inside, the count below is 3600 + 1 =
            // 3601 passes. A class change in the same snapshot has already been handled above.
            close_level_stretch(t_s);
            // The clearing pass itself is one more inside pass.
            inside_passes_at_clear_ = std::llround(inside_s_ / kPassPeriod_s) + 1;
            band_passes_before_clear_ = std::llround(band_s_ / kPassPeriod_s);
        }
    }
    if (fw.run_state != p.run_state) {
        record(t_s, MilestoneEvent::RunState, fw.run_state);
        // Keeps the first entry into each state; a restart that passes through it again does not
        // move the instant.
        if (const auto slot = state_slot(fw.run_state); slot && !state_s_[*slot]) state_s_[*slot] = t_s;
    }
    changed(fw.start_flag, p.start_flag, MilestoneEvent::StartFlag);
    changed(fw.ok_flag, p.ok_flag, MilestoneEvent::StartCompleted);
    changed(fw.relay_requested, p.relay_requested, MilestoneEvent::RelayRequested);
    changed(fw.relay_on, p.relay_on, MilestoneEvent::RelayOutput);
    if (relay_contact_closed != contact_) {
        record(t_s, MilestoneEvent::RelayContact, relay_contact_closed ? 1 : 0);
        if (relay_contact_closed && !contact_closed_s_) contact_closed_s_ = t_s;
        contact_ = relay_contact_closed;
    }
    changed(fw.single_phase, p.single_phase, MilestoneEvent::PhaseMode);
    changed(fw.burst, p.burst, MilestoneEvent::Burst);
    // Only bit 0 counts as the stop request, so a change in the other bits alone adds no entry.
    changed(fw.stop_request & 1U, p.stop_request & 1U, MilestoneEvent::StopRequest);
    changed(fw.bus_ov_low, p.bus_ov_low, MilestoneEvent::BusOvLow);
    changed(fw.bus_ov_high, p.bus_ov_high, MilestoneEvent::BusOvHigh);
    changed(fw.bus_ov_comparator, p.bus_ov_comparator, MilestoneEvent::BusOvComparator);
    changed(fw.port_brake, p.port_brake, MilestoneEvent::PortBrake);
    last_ = fw;
}

// An empty result can mean that the milestone has not been seen yet or that the run state asked
// for is not in kRunStates; the caller cannot tell the two apart here.
std::optional<double> Timeline::first(const MilestoneTrigger& m) const {
    switch (m.kind) {
        case MilestoneKind::InputFaultCleared: return fault_cleared_s_;
        case MilestoneKind::RelayClosed: return contact_closed_s_;
        case MilestoneKind::RunState: {
            const auto slot = state_slot(m.run_state);
            return slot ? state_s_[*slot] : std::nullopt;
        }
    }
    return std::nullopt;
}

void Timeline::state(state::StateArchive& ar) {
    ar(started_);
    ar.raw(last_);
    ar(contact_, level_class_);
    // The number of entries goes through the archive before the entries, so that the vector has
    // its size when the loop visits them.
    const std::size_t n = ar.size(entries_.size());
    entries_.resize(n);
    for (TimelineEntry& e : entries_) ar.raw(e);
    ar(counts_, changes_, first_inside_s_, fault_cleared_s_, contact_closed_s_, state_s_, class_since_s_,
       inside_s_, band_s_, inside_passes_at_clear_, band_passes_before_clear_);
}

}  // namespace varnix::run
