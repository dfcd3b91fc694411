#pragma once
// The chip model's outside world over the switched power stage: gate pins drive the physical
// switches, analog pins and comparator inputs see the plant's sensed signals, the relay pin drives
// the relay coil; the EMB port inputs follow timed levels from the scenario. An observer, when set,
// sees every instant at which the chip model acts and can have the plant stopped at instants of its
// own (recording, statistics, scenario events).

#include <array>
#include <cstdint>
#include <vector>

#include "environment.h"
#include "power_stage.h"

namespace varnix::run {

// Reference-board wiring of the gate pins: output A of a fast-leg unit drives the leg's upper
// switch, output B the lower one; slow-leg output A drives the lower switch (it returns the line
// current while L is above N), output B the upper one.
plant::GateInputs physical_gates(const chip::GateOutputs& pins);

class InstantObserver {
public:
    virtual ~InstantObserver() = default;
    // Called at the start of every advance, at the time reached so far: everything the firmware did
    // since the previous call happened at this instant (handlers and passes take no simulated time).
    virtual void at_instant(double t_s) = 0;
    // The next instant at which the observer wants the plant stopped and `at_stop` called.
    [[nodiscard]] virtual double next_stop_s() const = 0;
    virtual void at_stop(double t_s) = 0;
};

class PlantEnvironment final : public chip::Environment {
public:
    explicit PlantEnvironment(plant::PowerStage& plant);

    void set_observer(InstantObserver* observer) { observer_ = observer; }

    // The port input takes `level` from t_s on (calls in time order). Unset ports rest at their
    // released level (port 3 low, port 4 high).
    void set_port_input_at(double t_s, chip::EmbPort port, bool level);

    chip::Advance advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) override;
    [[nodiscard]] double analog_counts(chip::AnalogInput in) const override;
    void set_gates(const chip::GateOutputs& gates) override;
    void set_relay_coil(bool on) override { plant_.set_relay_coil(on); }
    [[nodiscard]] bool emb_port_input(chip::EmbPort port) const override;

    [[nodiscard]] std::uint64_t advances() const { return advances_; }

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
    InstantObserver* observer_ = nullptr;
    std::uint64_t advances_ = 0;
};

}  // namespace varnix::run
