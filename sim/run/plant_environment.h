#pragma once
// The chip model's outside world over the switched power stage: gate pins drive the physical
// switches, analog pins and comparator inputs see the plant's sensed signals, the relay pin drives
// the relay coil; the EMB port inputs follow timed levels from the scenario.

#include <array>
#include <vector>

#include "environment.h"
#include "power_stage.h"

namespace varnix::run {

// Reference-board wiring of the gate pins: output A of a fast-leg unit drives the leg's upper
// switch, output B the lower one; slow-leg output A drives the lower switch (it returns the line
// current while L is above N), output B the upper one.
plant::GateInputs physical_gates(const chip::GateOutputs& pins);

class PlantEnvironment final : public chip::Environment {
public:
    explicit PlantEnvironment(plant::PowerStage& plant);

    // The port input takes `level` from t_s on (calls in time order). Unset ports rest at their
    // released level (port 3 low, port 4 high).
    void set_port_input_at(double t_s, chip::EmbPort port, bool level);

    chip::Advance advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) override;
    [[nodiscard]] double analog_counts(chip::AnalogInput in) const override;
    void set_gates(const chip::GateOutputs& gates) override;
    void set_relay_coil(bool on) override { plant_.set_relay_coil(on); }
    [[nodiscard]] bool emb_port_input(chip::EmbPort port) const override;

private:
    struct PortLevel {
        double t_s;
        chip::EmbPort port;
        bool level;
    };
    static constexpr std::size_t kMaxWatches = 8;

    plant::PowerStage& plant_;
    std::vector<PortLevel> port_levels_;
    std::array<plant::Watch, kMaxWatches> watches_{};
};

}  // namespace varnix::run
