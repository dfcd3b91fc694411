#include "plant_environment.h"

#include <stdexcept>

namespace varnix::run {

namespace {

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

PlantEnvironment::PlantEnvironment(plant::PowerStage& plant) : plant_(plant) {}

void PlantEnvironment::set_port_input_at(double t_s, chip::EmbPort port, bool level) {
    port_levels_.push_back({t_s, port, level});
}

chip::Advance PlantEnvironment::advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) {
    if (watches.size() > kMaxWatches) throw std::length_error("PlantEnvironment: too many comparator watches");
    for (std::size_t i = 0; i < watches.size(); ++i) {
        watches_[i] = {sensed(watches[i].input), watches[i].level_counts,
                       watches[i].rising ? plant::CrossingDirection::Rising : plant::CrossingDirection::Falling};
    }
    const std::span<const plant::Watch> plant_watches(watches_.data(), watches.size());
    ++advances_;
    if (observer_ == nullptr) {
        const plant::AdvanceResult r = plant_.advance_to(t_s, plant_watches);
        return {r.time_s, r.watch_index};
    }
    observer_->at_instant(plant_.time_s());
    for (;;) {
        const double stop_s = observer_->next_stop_s();
        const bool stops_there = stop_s < t_s;
        const plant::AdvanceResult r = plant_.advance_to(stops_there ? stop_s : t_s, plant_watches);
        if (r.watch_index >= 0 || !stops_there) return {r.time_s, r.watch_index};
        // The plant's clock is in whole ticks: the stop is served at the instant asked for.
        observer_->at_stop(stop_s);
    }
}

double PlantEnvironment::analog_counts(chip::AnalogInput in) const { return plant_.sensed_counts(sensed(in)); }

void PlantEnvironment::set_gates(const chip::GateOutputs& gates) { plant_.set_gates(physical_gates(gates)); }

bool PlantEnvironment::emb_port_input(chip::EmbPort port) const {
    bool level = port == chip::EmbPort::Port4;  // released levels
    const double now_s = plant_.time_s();
    for (const PortLevel& p : port_levels_) {
        if (p.t_s > now_s) break;
        if (p.port == port) level = p.level;
    }
    return level;
}

}  // namespace varnix::run
