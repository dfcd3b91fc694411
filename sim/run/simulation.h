#pragma once
// One run of a scenario: closed loop (the unmodified firmware `main` on the chip model, over the
// power stage) or plant only (the open-loop driver). The run is deterministic: the same scenario
// gives the same results and the same output files, byte for byte.
//
// The chip model binds the register cells of the process, so only one closed-loop run may exist at
// a time; each run starts from the firmware's reset state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "chip.h"
#include "plateau_stats.h"
#include "power_stage.h"
#include "scenario.h"
#include "snapshot.h"
#include "timeline.h"
#include "verdict.h"

namespace varnix::run {

// A load or line plateau: from a change (or the start of regulation) to the next change.
struct PlateauReport {
    std::string label;                // the load and line of the plateau
    double begins_s = 0.0;            // when the plateau's load and line took effect
    PlateauFigures figures;           // measured from begins_s + the settling time to the plateau's end
    std::optional<double> stopped_s;  // the fault reaction stopped the converter during the plateau
    StepFigures verdict;              // every step from begins_s to the plateau's end
    std::vector<Finding> findings;
};

// The run's verdict: figures over every step, findings with levels and instants, the checks of the
// scenario's expectations, and the exit status they give (docs/simulation.md).
struct RunVerdict {
    ReferenceLevels levels;
    StepFigures figures;            // the whole run
    std::vector<Finding> findings;  // the worst instance of each kind over the run
    RunFacts facts;
    std::optional<double> comparator_latched_s;  // Vbus_over_cmp_flag set
    std::optional<double> port_latched_s;        // Ibus_over_port_flag set
    std::vector<std::string> events_not_applied;
    std::vector<ExpectationResult> expectations;
    Level level = Level::Ok;
    int exit_code = 0;  // 0, 3 shoot-through, 4 an expectation failed, 5 a danger no expectation covers
};

struct AppliedEvent {
    double t_s = 0.0;
    std::string label;
};

struct CountByKind {
    std::string kind;
    std::uint64_t count = 0;
};

struct RunCounters {
    std::uint64_t chip_events = 0;
    std::vector<CountByKind> chip_events_by_kind;  // by event source ("HRPWM1", "ADC3", ...)
    std::uint64_t environment_advances = 0;
    std::uint64_t plant_steps = 0;
    std::uint64_t plant_gate_edges = 0;
    std::uint64_t plant_solved_events = 0;
    std::uint64_t sampling_interrupts = 0;
    std::uint64_t csv_rows = 0;
    // Gate patterns the chip drove and ADC results the firmware read, and their digest (chip.h).
    std::uint64_t gate_changes = 0;
    std::uint64_t adc_reads = 0;
    std::uint64_t firmware_io_digest = 0;
};

struct RunResult {
    Scenario scenario;
    double end_s = 0.0;
    Timeline timeline;                    // closed loop only
    std::optional<double> pass_origin_s;  // Timer0 unit 1 start: pass n runs at origin + n ms
    std::vector<PlateauReport> plateaus;
    std::vector<AppliedEvent> events;
    std::vector<plant::ShootThrough> shoot_throughs;
    double inrush_peak_A = 0.0;
    double final_bus_V = 0.0;
    RunCounters counters;
    RunVerdict verdict;
    std::vector<CaptureReport> captures;     // [[capture]] and --capture, in the order given
    double wall_s = 0.0;                     // not part of any output file
    std::optional<double> snapshot_saved_s;  // the instant a requested snapshot was taken

    // Pass number of an instant of the supervisory loop (closed loop only).
    [[nodiscard]] std::optional<std::int64_t> pass_at(double t_s) const;
};

// Runs the scenario; writes the output directory's files when `write_files` is set (the sample CSV
// as the scenario's output options say; summary.json is written by the caller, see report.h).
RunResult run_scenario(const Scenario& scenario, bool write_files = true);

// What a run may add to the scenario (closed loop only): an injection into the ADC's conversions
// (a loop-gain measurement, loop_gain.h), an observer of the gates, a snapshot to save, a warm
// start.
struct RunOptions {
    bool write_files = true;
    chip::AdcInjection* adc_injection = nullptr;
    chip::GateObserver* gate_observer = nullptr;  // sees every gate pattern the chip drives
    // Save the whole system once the request is due (snapshot.h); start warm from a snapshot read
    // and checked with read_snapshot.
    std::optional<SnapshotRequest> save_snapshot;
    const Snapshot* warm_start = nullptr;
};
RunResult run_scenario(const Scenario& scenario, const RunOptions& options);

// Draws the findings, checks the expectations and sets the exit status of a finished run
// (verdict_conclusion.cpp).
void conclude_verdict(RunResult& r);

// The firmware's sampling period: its Timer0 unit 2 compare value in PCLK1 cycles.
extern const double kSamplingPeriod_s;

}  // namespace varnix::run
