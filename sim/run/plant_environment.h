#pragma once
// The chip model's outside world over the switched power stage: gate pins drive the physical
// switches, analog pins and comparator inputs see the plant's sensed signals, the relay pin drives
// the relay coil. The EMB port inputs are driven by the board's two current detectors (board.h),
// wired-OR with timed levels from the scenario (fault injection): a port is active while either
// drives it active. An observer, when set, sees every instant at which the chip model acts and can
// have the plant stopped at instants of its own (recording, statistics, scenario events).
//
// A detector is a comparator on the magnitude of its current(s) with an output filter. The plant
// stops at the exact instants its currents cross the threshold (watches next to the chip's
// comparator watches); the output follows once the raw state has held for the filter time, and an
// advance ends at that instant so that the chip sees the port change when it happens.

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

    // The hand-driven level of a port input from t_s on (calls in time order; a time already
    // reached takes effect at once). Unset ports rest at their released level (port 3 low, port 4
    // high).
    void set_port_input_at(double t_s, chip::EmbPort port, bool level);

    chip::Advance advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) override;
    [[nodiscard]] double analog_counts(chip::AnalogInput in) const override;
    // The plant keeps its steps since the last input change and evaluates the state at any instant
    // in them exactly (dense output): the chip resolves its samples lazily.
    [[nodiscard]] bool keeps_past() const override { return true; }
    [[nodiscard]] double analog_counts_at(chip::AnalogInput in, double t_s) const override;
    void set_gates(const chip::GateOutputs& gates) override;
    void set_relay_coil(bool on) override { plant_.set_relay_coil(on); }
    [[nodiscard]] bool emb_port_input(chip::EmbPort port) const override;
    [[nodiscard]] double port_input_delay_s() const override;
    [[nodiscard]] bool reports_port_changes() const override { return true; }  // ports_changed_

    // The detector's filtered output (true = driving its port active).
    [[nodiscard]] bool detector_active(chip::EmbPort port) const { return detector(port).output; }
    [[nodiscard]] std::uint64_t advances() const { return advances_; }

    // The port levels to come, the detectors and their watches (snapshots).
    void state(state::StateArchive& ar);

private:
    struct PortLevel {
        double t_s;
        chip::EmbPort port;
        bool level;
    };
    // One current a detector senses, and on which side of its window it is now.
    struct Sense {
        plant::SensedSignal signal = plant::SensedSignal::PhaseACurrent;
        int side = 0;  // +1 above +threshold, -1 below -threshold, 0 inside
    };
    struct Detector {
        bool enabled = false;
        double low_counts = 0.0;  // -threshold and +threshold on the signal's scale
        double high_counts = 0.0;
        std::array<Sense, 2> senses{};
        int sense_count = 0;
        bool raw = false;     // some sense beyond the threshold
        bool output = false;  // after the filter
        double flip_s = 0.0;  // when the output takes the raw state (while they differ)
    };
    // Which detector sense a plant watch belongs to.
    struct WatchOwner {
        int detector = 0;
        int sense = 0;
        int side_after = 0;  // the sense's side once the watch fires
    };
    static constexpr std::size_t kMaxChipWatches = 4;
    static constexpr std::size_t kMaxWatches = kMaxChipWatches + 6;

    [[nodiscard]] const Detector& detector(chip::EmbPort port) const {
        return detectors_[port == chip::EmbPort::Port3 ? 0 : 1];
    }
    void start_detectors();
    std::size_t add_detector_watches(std::size_t n);
    void on_detector_crossing(std::size_t watch, double t_s);
    [[nodiscard]] double next_port_change_s() const;
    void apply_port_changes(double t_s);

    plant::PowerStage& plant_;
    std::vector<PortLevel> port_levels_;  // hand-driven levels still to come
    std::size_t next_level_ = 0;
    std::array<bool, 2> hand_active_{};  // port 3, port 4
    std::array<Detector, 2> detectors_{};
    bool detectors_started_ = false;
    bool ports_changed_ = false;  // since the chip last saw them
    double filter_s_ = 0.0;
    std::array<plant::Watch, kMaxWatches> watches_{};
    std::array<WatchOwner, kMaxWatches> owners_{};
    // The detector watches stand in watches_ from this index on while their senses keep their sides.
    static constexpr std::size_t kNotBuilt = kMaxWatches;
    std::size_t detector_watches_from_ = kNotBuilt;
    std::size_t detector_watch_count_ = 0;
    InstantObserver* observer_ = nullptr;
    std::uint64_t advances_ = 0;
};

}  // namespace varnix::run
