// An environment seen without its past: it forwards everything to the one it wraps but says it keeps
// no past, so the chip brings it to every sampling instant and follows every compare count. Tests
// compare a run through it with a run on the wrapped environment itself.
#pragma once

#include <span>

#include "environment.h"

namespace varnix::chip::testing {

class WithoutPast final : public Environment {
public:
    explicit WithoutPast(Environment& inner) : inner_(inner) {}
    Advance advance_to(double t_s, std::span<const ComparatorWatch> w) override {
        return inner_.advance_to(t_s, w);
    }
    [[nodiscard]] double analog_counts(AnalogInput in) const override { return inner_.analog_counts(in); }
    void set_gates(const GateOutputs& g) override { inner_.set_gates(g); }
    void set_relay_coil(bool on) override { inner_.set_relay_coil(on); }
    [[nodiscard]] bool emb_port_input(EmbPort port) const override { return inner_.emb_port_input(port); }

private:
    Environment& inner_;
};

}  // namespace varnix::chip::testing
