// A simulation scenario: the board, the line and load at power-up, the EMB port inputs, timed and
// milestone-triggered events, the end time, the mode (closed loop with the firmware, or the plant
// alone driven open loop) and the output options. Read from a TOML file (see scenarios/*.toml and
// docs/scenarios.md for the keys).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board.h"
#include "expectations.h"
#include "firmware_probe.h"
#include "open_loop_driver.h"
#include "validation.h"

namespace varnix::run {

// A scenario file that cannot be used: the message names the key and the reason.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Firmware milestones an event can wait for.
enum class MilestoneKind { RunState, InputFaultCleared, RelayClosed };

struct MilestoneTrigger {
    MilestoneKind kind = MilestoneKind::RunState;
    int run_state = kRunStateRunning;  // for MilestoneKind::RunState
    friend bool operator==(const MilestoneTrigger&, const MilestoneTrigger&) = default;
};

// New line settings; an unset field keeps its present value. `phase_jump_deg` steps the line's
// angle at the event's instant (after any new amplitude or frequency): the voltage jumps from
// sin(angle) to sin(angle + jump) and runs on from there.
struct LineChange {
    std::optional<double> rms_V;
    std::optional<double> frequency_Hz;
    std::optional<double> phase_jump_deg;
};

// EMB port input level for a while (or for good when `duration_s` is not set).
struct PortPulse {
    int port = 3;  // 3 (PA0, brakes while high) or 4 (PA1, brakes while low)
    bool level = true;
    std::optional<double> duration_s;
};

using EventAction = std::variant<LineChange, plant::LoadSetting, PortPulse>;

// An event happens at `at_s`, or `delay_s` after a firmware milestone, or - with both - at the later
// of the two (a timed step that must not come before the converter is up).
struct ScenarioEvent {
    std::optional<double> at_s;
    std::optional<MilestoneTrigger> after;
    double delay_s = 0.0;
    EventAction action;
    std::string label;  // for reports; derived from the action when the file gives none
};

enum class RunMode { ClosedLoop, OpenLoop };

// What starts a capture: a probe crossing a level (in a direction), any change of a probe, a
// firmware milestone, a scenario event (by its label) or an instant. `occurrence` counts the
// triggers that qualify (1: the first).
enum class TriggerKind { Crossing, Change, Milestone, Event, Time };
enum class CrossingDirection { Rising, Falling, Either };
struct CaptureTrigger {
    TriggerKind kind = TriggerKind::Time;
    std::string probe;  // Crossing, Change
    double level = 0.0;
    CrossingDirection direction = CrossingDirection::Rising;
    MilestoneTrigger milestone{};
    std::string event;  // the event's label
    double at_s = 0.0;
    int occurrence = 1;
};

// A capture ([[capture]] or --capture): the chosen probes at every sampling interrupt and every
// edge of the levels, from `pre_s` before the trigger to `post_s` after it, into
// capture-<name>.csv and capture-<name>.vcd in the output folder.
struct CaptureSpec {
    std::string name;                 // letters, digits, '_', '-', '.'; names the files
    std::vector<std::string> probes;  // names or globs; empty: the sample file's columns
    CaptureTrigger trigger;
    double pre_s = 0.0;
    double post_s = 0.0;
    std::string origin;  // where it was given, for messages
};

struct OutputOptions {
    std::filesystem::path directory = "varnix-sim-out";
    bool csv = true;
    // One CSV row every `decimation` sampling periods (25.5 us each). The default, 10, gives about
    // 78 rows per 50 Hz line cycle and 8 MB for the 8 s default run; 1 gives every sample (80 MB).
    int decimation = 10;
    bool progress = true;  // progress line on stderr for runs longer than a few seconds
};

struct Scenario {
    std::string name = "scenario";
    std::string description;
    plant::BoardParameters board{};  // includes the line and the load at power-up
    bool port3_level = false;        // EMB port input levels at power-up (neither brakes)
    bool port4_level = true;
    std::vector<ScenarioEvent> events;
    double end_s = 8.0;
    RunMode mode = RunMode::ClosedLoop;
    OpenLoopSettings open_loop{};  // plant-only mode
    OutputOptions output{};
    // Plateau statistics skip this long after each load or line change before measuring.
    double plateau_settle_s = 0.2;
    Expectations expect{};  // [expect]: what the run must show (see expectations.h)
    // [record] probes (or --probe): the sample file's columns by name or glob; empty: the default
    // columns. `record_origin` names where they were given, for messages.
    std::vector<std::string> record;
    std::string record_origin;
    std::vector<CaptureSpec> captures;
};

// A capture given as a TOML inline table (--capture '{ name = "x", trigger = { ... }, ... }'),
// checked against the scenario it joins; throws ScenarioError.
CaptureSpec parse_capture_text(std::string_view text, const Scenario& sc, std::string_view origin);
// The captures against the run: unique names, windows no longer than the run, event triggers that
// name an event of the scenario. Throws ScenarioError.
void check_captures(const Scenario& sc);
std::string describe(const CaptureTrigger& trigger);

// Parse a scenario from TOML text; `origin` names it in error messages.
Scenario parse_scenario(std::string_view toml_text, std::string_view origin = "scenario");
Scenario load_scenario(const std::filesystem::path& file);

// Board fields a scenario may override, by the name used in [board].
struct BoardField {
    std::string_view name;
    double plant::BoardParameters::*member;
    Range range;  // the physical range a scenario may set it to
};
std::span<const BoardField> board_fields();
// The board's on/off settings (the protection detectors), by the name used in [board].
struct BoardSwitch {
    std::string_view name;
    bool plant::BoardParameters::*member;
};
std::span<const BoardSwitch> board_switches();

// A milestone as a scenario's `after` names it ("state 204", "input fault cleared", "relay
// closed"); nothing, with the reason in `error`, for any other text.
std::optional<MilestoneTrigger> parse_milestone(std::string_view text, std::string& error);

std::string describe(const EventAction& action);
std::string describe(const MilestoneTrigger& trigger);

}  // namespace varnix::run
