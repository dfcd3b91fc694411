#pragma once
// The allowed range of every number that enters a run: board fields, the line and load, times, and
// the command-line values of varnix-sim and varnix-boot. A value outside its range (or not finite)
// is refused with a message that names the key, the value and the range.

#include <optional>
#include <string>
#include <string_view>

#include "board.h"

namespace varnix::run {

struct Scenario;
struct ScenarioEvent;

// A closed range [min, max] in `unit`; finite values only.
struct Range {
    double min;
    double max;
    std::string_view unit;
    [[nodiscard]] bool contains(double v) const { return v >= min && v <= max; }  // false for NaN
};

// The message for `key` = `v` when it lies outside `range` (or is not finite), else nothing:
// "<key> = <v>: must lie in <min> ... <max> <unit>".
std::optional<std::string> range_error(std::string_view key, double v, const Range& range);

// Shortest round-trip text of a number ("nan", "inf" for the non-finite ones).
std::string format_value(double v);

// The longest run: simulated seconds. The chip's 64-bit tick count holds about 1.6e6 s; an hour of
// simulated time is far beyond any start-up or load test (and hours of wall clock).
inline constexpr double kMaxEndTime_s = 3600.0;

inline constexpr Range kEndTimeRange{1e-6, kMaxEndTime_s, "s"};
inline constexpr Range kDelayRange{0.0, kMaxEndTime_s, "s"};
inline constexpr Range kLineRmsRange{0.0, 400.0, "V rms"};
inline constexpr Range kLineFrequencyRange{40.0, 70.0, "Hz"};
inline constexpr Range kLinePhaseDegRange{-360.0, 360.0, "deg"};
// A step of the line's phase angle (an event): at most one turn either way.
inline constexpr Range kLinePhaseJumpDegRange{-360.0, 360.0, "deg"};
inline constexpr Range kBusVoltageRange{0.0, 600.0, "V"};  // a held bus (varnix-boot)
inline constexpr Range kDutyRange{0.0, 1.0, ""};
inline constexpr Range kResistiveLoadRange{1e-3, 1e6, "Ohm"};
inline constexpr Range kConstantPowerLoadRange{0.0, 10000.0, "W"};
inline constexpr Range kConstantCurrentLoadRange{0.0, 100.0, "A"};
inline constexpr Range kDecimationRange{1.0, 1e6, "sampling periods"};  // whole numbers (varnix-sim)

const Range& load_range(plant::LoadKind kind);

// The range of the board field named `name` (a name of board_fields()); nothing for an unknown name.
std::optional<Range> board_field_range(std::string_view name);

// Every board field inside its range; the message names `path`.<field>.
void check_board(const plant::BoardParameters& board, std::string_view path);

// A closed-loop run puts the chip's gate edges on the power stage's time grid: the board's HRPWM
// count must be the chip model's (12.5 us / 96154). Refused (ScenarioError naming `path`.hrpwm_count_s)
// when it is not; plant-only runs take any count in its range.
void check_closed_loop_time_base(const plant::BoardParameters& board, std::string_view path);

// The earliest instant an event can happen (milestones count from 0).
double earliest_time_s(const ScenarioEvent& e);

// Events of a scenario that cannot happen before its end (a time or a delay beyond end_s): the
// first of them, described for a message, or nothing.
std::optional<std::string> event_beyond_end(const Scenario& sc);

}  // namespace varnix::run
