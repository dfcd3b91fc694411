// The outside world as simple functions of time, for the boot tool and the chip tests: a sine line
// on the L and N channels as the board's sense dividers show it, a bus held at a fixed voltage,
// fixed phase currents; any input may be replaced by a ramp or sine of its own, and the EMB port
// inputs follow a list of timed levels. Gate and relay outputs are recorded, nothing reacts to them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board.h"
#include "environment.h"

namespace varnix::line {

using chip::Advance;
using chip::AnalogInput;
using chip::ComparatorWatch;
using chip::EmbPort;
using chip::GateOutputs;
using chip::kAnalogInputCount;

// offset + slope t + amplitude sin(2 pi f t + phase), in ADC counts, limited to 0 ... 4095.
struct Signal {
    double offset_counts = 0.0;
    double slope_counts_per_s = 0.0;
    double amplitude_counts = 0.0;
    double frequency_Hz = 0.0;
    double phase_rad = 0.0;
    [[nodiscard]] double at(double t_s) const;
};

struct GateRecord {
    double t_s;
    GateOutputs gates;
};

class LineEnvironment final : public chip::Environment {
public:
    struct Settings {
        plant::BoardParameters board{};  // line source and sensing scales
        std::optional<double> bus_V;     // default: precharged to the line peak
        double phase_a_current_A = 0.0;
        double phase_b_current_A = 0.0;
        bool record_gates = false;
    };

    LineEnvironment() : LineEnvironment(Settings{}) {}
    explicit LineEnvironment(const Settings& settings);

    void override_input(AnalogInput in, const Signal& s) {
        overrides_[index(in)] = s;
        any_override_ = true;
    }
    // The port input takes `level` from t_s on (calls in time order).
    void set_port_input_at(double t_s, EmbPort port, bool level);

    Advance advance_to(double t_s, std::span<const ComparatorWatch> watches) override;
    [[nodiscard]] double analog_counts(AnalogInput in) const override { return value_at(in, t_s_); }
    void set_gates(const GateOutputs& g) override;
    void set_relay_coil(bool on) override { relay_on_ = on; }
    [[nodiscard]] bool emb_port_input(EmbPort port) const override;
    [[nodiscard]] bool keeps_past() const override { return true; }  // every input is a function of time
    [[nodiscard]] bool follows_time_alone() const override { return true; }  // gates and relay act on nothing
    [[nodiscard]] double analog_counts_at(AnalogInput in, double t_s) const override {
        return value_at(in, t_s);
    }

    [[nodiscard]] double value_at(AnalogInput in, double t_s) const;
    // The line voltage L - N of the built-in line, and whether it is at or above zero (exactly as
    // line_V(t_s) >= 0, cheaper away from the zero crossings).
    [[nodiscard]] double line_V(double t_s) const;
    [[nodiscard]] bool line_at_or_above_zero(double t_s) const;
    [[nodiscard]] double time_s() const { return t_s_; }
    [[nodiscard]] bool relay_on() const { return relay_on_; }
    [[nodiscard]] const GateOutputs& gates() const { return gates_; }
    [[nodiscard]] const std::vector<GateRecord>& gate_records() const { return gate_records_; }
    [[nodiscard]] std::uint64_t gate_changes() const { return gate_changes_; }

private:
    static std::size_t index(AnalogInput in) { return static_cast<std::size_t>(in); }
    [[nodiscard]] double line_angle(double t_s) const;
    [[nodiscard]] std::optional<double> first_crossing(const ComparatorWatch& w, double from_s,
                                                       double to_s) const;

    struct PortLevel {
        double t_s;
        EmbPort port;
        bool level;
    };

    Settings settings_;
    double bus_V_;
    std::array<std::optional<Signal>, kAnalogInputCount> overrides_{};
    bool any_override_ = false;
    std::vector<PortLevel> port_levels_;
    double t_s_ = 0.0;
    bool relay_on_ = false;
    GateOutputs gates_{};
    std::vector<GateRecord> gate_records_;
    std::uint64_t gate_changes_ = 0;
};

}  // namespace varnix::line
