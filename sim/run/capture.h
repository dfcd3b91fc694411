#pragma once
// Recording by probe name during a closed-loop run: the sample file (every `decimation`-th
// sampling interrupt) and the captures, each with its trigger, pre- and post-trigger window, ring
// buffer and files (capture-<name>.csv: every sampling interrupt; capture-<name>.vcd: every edge of
// the levels and every change of the run state).
//
// Samples are taken at the end of each sampling interrupt: the firmware's variables as the handler
// left them; the plant's signals as they were at the last instant the plant was brought up to
// anyway (an ADC conversion or a gate change, a few microseconds before; the column plant_t_s
// gives that instant). Levels are looked at wherever the chip drives or reads the outside (every
// gate change at its instant). Nothing here stops the plant or makes it integrate: a run with
// recording computes exactly what the same run without it does.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip.h"
#include "probe.h"
#include "sample_recorder.h"
#include "scenario.h"
#include "sim_time.h"
#include "vcd_writer.h"

namespace varnix::run {

class Timeline;

// What a capture recorded, for the summary.
struct CaptureReport {
    std::string name;
    std::string trigger;  // described
    double pre_s = 0.0;
    double post_s = 0.0;
    std::optional<double> trigger_s;  // unset: the trigger never came
    double first_sample_s = 0.0;
    double last_sample_s = 0.0;
    std::uint64_t samples = 0;
    std::uint64_t level_changes = 0;
    bool complete = false;  // the window ended before the run did
    std::vector<std::string> columns;
    std::vector<std::filesystem::path> files;
};

// The sample file's columns: --probe / [record] when given, else the default columns; firmware
// and chip probes only in closed loop, where plant_t_s comes last whenever a plant signal is
// recorded. Throws UnknownProbe, or ScenarioError for a probe an open-loop run cannot read.
std::vector<std::size_t> record_columns(const Scenario& sc);

class ProbeSession {
public:
    // Resolves every probe name (throws UnknownProbe) and opens the files (throws OutputError).
    // `csv`: the sample file is written here (closed loop).
    ProbeSession(const Scenario& sc, bool csv);
    ~ProbeSession();
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    void set_context(const ProbeContext& context, const chip::Chip* chip, const Timeline* timeline);
    // Whether levels must be watched at every instant the chip drives or reads the outside.
    [[nodiscard]] bool watches_levels() const { return !captures_.empty(); }

    void on_sample();        // the end of a sampling interrupt
    void on_instant();       // the chip drives or reads the outside (levels)
    void on_plant_synced();  // the plant stands at the time it has reached: its signals now
    void on_event(double t_s, const std::string& label);  // a scenario event applied

    // Closes the files; captures whose trigger never came leave none.
    void finish(std::vector<CaptureReport>& reports, std::uint64_t& csv_rows);

    // The chip's vector table with the sampling interrupt's entry calling `on_sample` after the
    // firmware's handler. One session at a time (one closed-loop run at a time).
    chip::VectorTable hook_sampling_interrupt(const chip::VectorTable& firmware);

private:
    struct Capture;
    void trigger(Capture& c, chip::Ticks at);
    void feed_level(std::size_t level, chip::Ticks t, double v);

    ProbeContext context_{};
    plant::PlantSignals plant_now_{};
    bool csv_plant_state_ = false;       // the sample file records plant signals
    bool captures_plant_state_ = false;  // a capture records them or triggers on one
    bool plant_needed_ = false;          // the next sample reads the plant's signals
    const chip::Chip* chip_ = nullptr;
    const Timeline* timeline_ = nullptr;
    std::unique_ptr<SampleRecorder> csv_;
    int decimation_ = 1;
    int until_row_ = 0;
    std::vector<std::unique_ptr<Capture>> captures_;
    std::vector<std::size_t> levels_;  // the probes the VCD files carry
    std::vector<double> level_values_;
    bool levels_started_ = false;
};

// The chip's environment with every drive and every advance shown to the session (levels change
// only there), and every instant at which the plant stands at the time it has reached (an analog
// read, a gate change). Forwards everything to `inner`.
class WatchedEnvironment final : public chip::Environment {
public:
    WatchedEnvironment(chip::Environment& inner, const plant::PowerStage& plant, ProbeSession& session)
        : inner_(inner), plant_(plant), session_(session) {}
    chip::Advance advance_to(double t_s, std::span<const chip::ComparatorWatch> watches) override {
        session_.on_instant();
        return inner_.advance_to(t_s, watches);
    }
    [[nodiscard]] double analog_counts(chip::AnalogInput in) const override {
        const double counts = inner_.analog_counts(in);
        session_.on_plant_synced();
        return counts;
    }
    // A past instant: the plant stands where it has reached all the same.
    [[nodiscard]] bool keeps_past() const override { return inner_.keeps_past(); }
    [[nodiscard]] double analog_counts_at(chip::AnalogInput in, double t_s) const override {
        const double counts = inner_.analog_counts_at(in, t_s);
        session_.on_plant_synced();
        return counts;
    }
    void set_gates(const chip::GateOutputs& gates) override {
        const plant::GateInputs before = plant_.gates();
        inner_.set_gates(gates);
        if (!(plant_.gates() == before)) session_.on_plant_synced();  // the plant stepped up to the edge
        session_.on_instant();
    }
    void set_relay_coil(bool on) override {
        inner_.set_relay_coil(on);
        session_.on_instant();
    }
    [[nodiscard]] bool emb_port_input(chip::EmbPort port) const override {
        return inner_.emb_port_input(port);
    }
    [[nodiscard]] double port_input_delay_s() const override { return inner_.port_input_delay_s(); }
    [[nodiscard]] bool reports_port_changes() const override { return inner_.reports_port_changes(); }

private:
    chip::Environment& inner_;
    const plant::PowerStage& plant_;
    ProbeSession& session_;
};

}  // namespace varnix::run
