/*
 * Carries the plant forward for the chip model, turning each requested advance into as many
 * shorter plant runs as it takes. A run ends at the earliest of the requested time, an observer
 * stop and a port change, or sooner when a watch fires. Chip watches stand first in a shared array
 * and detector watches after them, so a fired index tells whether to return to the caller or to
 * update a detector. A changed port is noted in ports_changed_ and ends the advance before the
 * plant moves again.
 */
#include "plant_environment.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace varnix::run {

namespace {

constexpr double kNoChange = std::numeric_limits<double>::infinity();

plant::SensedSignal sensed(chip::AnalogInput in) {
    switch (in) {
        case chip::AnalogInput::PhaseACurrent: return plant::SensedSignal::PhaseACurrent;
        case chip::AnalogInput::PhaseBCurrent: return plant::SensedSignal::PhaseBCurrent;
        case chip::AnalogInput::LineN: return plant::SensedSignal::LineN;
        case chip::AnalogInput::LineL: return plant::SensedSignal::LineL;
        case chip::AnalogInput::Bus: return plant::SensedSignal::Bus;
    }
    return plant::SensedSignal::Bus;
}

}  // namespace

plant::GateInputs physical_gates(const chip::GateOutputs& pins) {
    plant::GateInputs g;
    g.phase_a_upper = pins.phase_a_ch_a;
    g.phase_a_lower = pins.phase_a_ch_b;
    g.phase_b_upper = pins.phase_b_ch_a;
    g.phase_b_lower = pins.phase_b_ch_b;
    g.slow_lower = pins.slow_ch_a;
    g.slow_upper = pins.slow_ch_b;
    return g;
}

PlantEnvironment::PlantEnvironment(plant::PowerStage& plant) : plant_(plant) {
    const plant::BoardParameters& b = plant_.board();
    filter_s_ = b.detector_filter_s;
    auto setup = [&](Detector& d, bool enabled, double threshold_A,
                     std::initializer_list<plant::SensedSignal> senses) {
        d.enabled = enabled;
        // The window is held in counts so that it can be compared with the watched signal
        // directly. With a zero of 2048 counts, 0.01 A per count and a threshold of 20 A it runs
        // from 48 to 4048 counts.
        d.low_counts = b.current_sense_zero_counts - threshold_A / b.current_sense_A_per_count;
        d.high_counts = b.current_sense_zero_counts + threshold_A / b.current_sense_A_per_count;
        for (const plant::SensedSignal signal : senses)
            d.senses[static_cast<std::size_t>(d.sense_count++)].signal = signal;
    };
    setup(detectors_[0], b.phase_current_detector, b.phase_current_detector_A,
          {plant::SensedSignal::PhaseACurrent, plant::SensedSignal::PhaseBCurrent});
    setup(detectors_[1], b.input_current_detector, b.input_current_detector_A,
          {plant::SensedSignal::InputCurrent});
    start_detectors();
}

// From the plant's state as it is now (a current already beyond the threshold counts as settled).
void PlantEnvironment::start_detectors() {
    const plant::PlantSignals now = plant_.signals();
    const plant::BoardParameters& b = plant_.board();
    for (Detector& d : detectors_) {
        d.raw = false;
        for (int k = 0; k < d.sense_count; ++k) {
            Sense& sense = d.senses[static_cast<std::size_t>(k)];
            const double i_A = sense.signal == plant::SensedSignal::PhaseACurrent   ? now.phase_a_current_A
                               : sense.signal == plant::SensedSignal::PhaseBCurrent ? now.phase_b_current_A
                                                                                    : now.input_current_A;
            const double counts = b.current_sense_zero_counts + i_A / b.current_sense_A_per_count;
            // A current exactly on the threshold counts as inside. A disabled detector gets side 0
            // and no watches, so its raw state and output stay false.
            sense.side = !d.enabled ? 0 : counts > d.high_counts ? 1 : counts < d.low_counts ? -1 : 0;
            d.raw = d.raw || sense.side != 0;
        }
        d.output = d.raw;
    }
}

// Levels are taken strictly from the front of the list: after one for 5 ms, a later call for 3 ms
// would also wait until 5 ms. A level already due sets ports_changed_, so the next advance returns
// before moving the plant.
void PlantEnvironment::set_port_input_at(double t_s, chip::EmbPort port, bool level) {
    port_levels_.push_back({t_s, port, level});
    if (t_s <= plant_.time_s()) apply_port_changes(plant_.time_s());
}

// Watches for each enabled detector's senses: inside the window, both edges of it; beyond it, the
// way back.
std::size_t PlantEnvironment::add_detector_watches(std::size_t n) {
    if (detector_watches_from_ == n) return n + detector_watch_count_;  // unchanged since last built
    const std::size_t from = n;
    for (int di = 0; di < 2; ++di) {
        const Detector& d = detectors_[static_cast<std::size_t>(di)];
        if (!d.enabled) continue;
        for (int k = 0; k < d.sense_count; ++k) {
            const Sense& sense = d.senses[static_cast<std::size_t>(k)];
            auto add = [&](double level, plant::CrossingDirection direction, int side_after) {
                watches_[n] = {sense.signal, level, direction};
                owners_[n] = {di, k, side_after};
                ++n;
            };
            // A sense inside the window needs two watches, one outside it a single one. Two senses
            // on the first detector and one on the second thus take at most six entries, the room
            // kMaxWatches leaves beyond the chip's.
            if (sense.side >= 0)
                add(d.high_counts,
                    sense.side == 0 ? plant::CrossingDirection::Rising : plant::CrossingDirection::Falling,
                    sense.side == 0 ? 1 : 0);
            if (sense.side <= 0)
                add(d.low_counts,
                    sense.side == 0 ? plant::CrossingDirection::Falling : plant::CrossingDirection::Rising,
                    sense.side == 0 ? -1 : 0);
        }
    }
    detector_watches_from_ = from;
    detector_watch_count_ = n - from;
    return n;
}

// The raw state follows the senses at once; the output takes it once it has held for the filter
// time (a change back within that time cancels it).
void PlantEnvironment::on_detector_crossing(std::size_t watch, double t_s) {
    const WatchOwner& o = owners_[watch];
    Detector& d = detectors_[static_cast<std::size_t>(o.detector)];
    d.senses[static_cast<std::size_t>(o.sense)].side = o.side_after;
    // The new side calls for other levels and directions, so the next pass of the advance loop
    // must rebuild the detector watches.
    detector_watches_from_ = kNotBuilt;
    bool raw = false;
    for (int k = 0; k < d.sense_count; ++k) raw = raw || d.senses[static_cast<std::size_t>(k)].side != 0;
    // When a second sense leaves its window while the first is still outside, raw stays true and
    // the running filter time is not restarted.
    if (raw == d.raw) return;
    d.raw = raw;
    // With a 2 us filter, a crossing at 10 us sets the flip for 12 us. If the current is back
    // inside at 11 us, raw equals output again and the old flip_s is ignored.
    if (raw != d.output) d.flip_s = t_s + filter_s_;
}

double PlantEnvironment::next_port_change_s() const {
    double t = next_level_ < port_levels_.size() ? port_levels_[next_level_].t_s : kNoChange;
    for (const Detector& d : detectors_)
        if (d.raw != d.output) t = std::min(t, d.flip_s);
    return t;
}

void PlantEnvironment::apply_port_changes(double t_s) {
    for (; next_level_ < port_levels_.size() && port_levels_[next_level_].t_s <= t_s; ++next_level_) {
        const PortLevel& p = port_levels_[next_level_];
        const bool port3 = p.port == chip::EmbPort::Port3;
        // Port 3 is active high and port 4 active low, so a low level on port 4 is stored as true.
        // Keeping activity instead of level lets emb_port_input treat both ports with the same OR.
        hand_active_[port3 ? 0 : 1] = port3 ? p.level : !p.level;
        ports_changed_ = true;
    }
    for (Detector& d : detectors_) {
        if (d.raw == d.output || d.flip_s > t_s) continue;
        d.output = d.raw;
        ports_changed_ = true;
    }
}

chip::Advance PlantEnvironment::advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) {
    if (watches.size() > kMaxChipWatches)
        throw std::length_error("PlantEnvironment: too many comparator watches");
    for (std::size_t i = 0; i < watches.size(); ++i) {
        watches_[i] = {
            sensed(watches[i].input), watches[i].level_counts,
            watches[i].rising ? plant::CrossingDirection::Rising : plant::CrossingDirection::Falling};
    }
    const std::size_t chip_watches = watches.size();
    ++advances_;
    if (observer_ != nullptr) observer_->at_instant(plant_.time_s());
    for (;;) {
        if (ports_changed_) {  // the chip polls the ports at this instant before going on
            ports_changed_ = false;
            return {plant_.time_s(), -1, true};
        }
        const std::span<const plant::Watch> plant_watches(watches_.data(),
                                                          add_detector_watches(chip_watches));
        const double stop_s = observer_ != nullptr ? observer_->next_stop_s() : kNoChange;
        const double port_s = next_port_change_s();
        // A stop exactly at t_s is left for the next advance, while a port change at t_s is still
        // served in this one, so that the chip sees it at that instant.
        const bool stops_there = stop_s < t_s;
        const bool port_there = port_s <= t_s;
        const double to_s = std::min({t_s, stops_there ? stop_s : t_s, port_there ? port_s : t_s});
        const plant::AdvanceResult r = plant_.advance_to(to_s, plant_watches);
        if (r.watch_index >= 0) {
            const auto w = static_cast<std::size_t>(r.watch_index);
            if (w < chip_watches) return {r.time_s, r.watch_index};
            on_detector_crossing(w, r.time_s);
            continue;
        }
        // The plant's clock is in whole ticks: a stop is served at the instant asked for.
        if (port_there && port_s <= to_s) apply_port_changes(port_s);
        // The observer has to move its next_stop_s on during this call, or the loop would keep
        // coming back to the same stop. Port changes due by this instant are already applied when
        // it runs.
        if (stops_there && stop_s <= to_s) observer_->at_stop(stop_s);
        // After a port change at t_s the loop goes round once more, and the return at its top
        // reports the change with the flag set.
        if (to_s >= t_s && !ports_changed_) return {r.time_s, -1};
    }
}

double PlantEnvironment::analog_counts(chip::AnalogInput in) const {
    return plant_.sensed_counts(sensed(in));
}

double PlantEnvironment::analog_counts_at(chip::AnalogInput in, double t_s) const {
    return plant_.sensed_counts_at(sensed(in), t_s);
}

void PlantEnvironment::set_gates(const chip::GateOutputs& gates) { plant_.set_gates(physical_gates(gates)); }

bool PlantEnvironment::emb_port_input(chip::EmbPort port) const {
    const bool port3 = port == chip::EmbPort::Port3;
    const bool active = hand_active_[port3 ? 0 : 1] || detector(port).output;  // wired-OR
    return port3 ? active : !active;
}

// A threshold crossing reaches a port no sooner than the filter time. With both detectors off no
// current can move a port, and a fixed 1 s is given. Hand-driven levels are not considered.
double PlantEnvironment::port_input_delay_s() const {
    return detectors_[0].enabled || detectors_[1].enabled ? filter_s_ : 1.0;
}

// The count goes first so that the list has its size before its entries are handled. The filter
// time, the plant and the observer are not archived; they come from the object's own setup.
void PlantEnvironment::state(state::StateArchive& ar) {
    const std::size_t n = ar.size(port_levels_.size());
    port_levels_.resize(n);
    for (PortLevel& p : port_levels_) ar.raw(p);
    ar(next_level_, hand_active_);
    for (Detector& d : detectors_) ar.raw(d);
    ar(detectors_started_, ports_changed_);
    for (plant::Watch& w : watches_) ar.raw(w);
    for (WatchOwner& o : owners_) ar.raw(o);
    ar(detector_watches_from_, detector_watch_count_, advances_);
}

}  // namespace varnix::run
