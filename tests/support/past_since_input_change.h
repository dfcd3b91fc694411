// The line as a power stage keeps its past: answerable only from its last input change (gates,
// relay coil) on, and no quiet promises, so the chip looks at it as often as at a power stage. A
// value asked for outside that span is counted: the chip must resolve every sample taken before it
// changes an input, and never ask for one ahead of the time reached.
#pragma once

#include <cstdint>
#include <span>

#include "environment.h"
#include "line_environment.h"

namespace varnix::chip::testing {

class PastSinceInputChange final : public Environment {
public:
    explicit PastSinceInputChange(line::LineEnvironment& inner) : inner_(inner) {}
    Advance advance_to(double t_s, std::span<const ComparatorWatch> w) override {
        Advance a = inner_.advance_to(t_s, w);
        a.quiet_until_s = 0.0;  // no promise: the chip looks as often as without one
        return a;
    }
    [[nodiscard]] double analog_counts(AnalogInput in) const override { return inner_.analog_counts(in); }
    void set_gates(const GateOutputs& g) override {
        inner_.set_gates(g);
        changed_s_ = inner_.time_s();
    }
    void set_relay_coil(bool on) override {
        inner_.set_relay_coil(on);
        changed_s_ = inner_.time_s();
    }
    [[nodiscard]] bool emb_port_input(EmbPort port) const override { return inner_.emb_port_input(port); }
    [[nodiscard]] bool keeps_past() const override { return true; }
    [[nodiscard]] double analog_counts_at(AnalogInput in, double t_s) const override {
        if (t_s < changed_s_ || t_s > inner_.time_s()) ++outside_;
        ++asked_;
        return inner_.value_at(in, t_s);
    }
    [[nodiscard]] std::uint64_t asked_outside() const { return outside_; }
    [[nodiscard]] std::uint64_t asked() const { return asked_; }

private:
    line::LineEnvironment& inner_;
    double changed_s_ = 0.0;
    mutable std::uint64_t outside_ = 0;
    mutable std::uint64_t asked_ = 0;
};

}  // namespace varnix::chip::testing
