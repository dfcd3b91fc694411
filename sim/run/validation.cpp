/*
 * Checks the numbers of a run against their ranges and words the refusals. range_error() builds
 * the message, and check_board() throws it as a ScenarioError for the first value that fails. The
 * time-base and event checks cover what a single range cannot: agreement with the chip model, and
 * events that start too late.
 */
#include "validation.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>

#include "scenario.h"
#include "sim_time.h"

namespace varnix::run {
namespace {

std::string range_text(const Range& r) {
    std::string s = format_value(r.min) + " ... " + format_value(r.max);
    if (!r.unit.empty()) s += " " + std::string(r.unit);
    return s;
}

}  // namespace

std::string format_value(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The shortest round-trip text of a double takes at most 24 characters, so 32 are enough.
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string("?");
}

std::optional<std::string> range_error(std::string_view key, double v, const Range& range) {
    // NaN fails both comparisons in contains(), so it is refused like any value outside the range.
    if (range.contains(v)) return std::nullopt;
    return std::string(key) + " = " + format_value(v) + ": must lie in " + range_text(range);
}

const Range& load_range(plant::LoadKind kind) {
    switch (kind) {
        case plant::LoadKind::Resistive: return kResistiveLoadRange;
        case plant::LoadKind::ConstantCurrent: return kConstantCurrentLoadRange;
        case plant::LoadKind::ConstantPower: break;
    }
    return kConstantPowerLoadRange;
}

std::optional<Range> board_field_range(std::string_view name) {
    for (const BoardField& f : board_fields())
        if (f.name == name) return f.range;
    return std::nullopt;
}

void check_board(const plant::BoardParameters& board, std::string_view path) {
    const std::string prefix = path.empty() ? std::string() : std::string(path) + ".";
    for (const BoardField& f : board_fields()) {
        const double v = board.*f.member;
        if (const auto msg = range_error(prefix + std::string(f.name), v, f.range)) throw ScenarioError(*msg);
    }
    // The load is checked apart from the table because its range depends on its kind: 0 is allowed
    // as a constant power but not as a resistance.
    if (const auto msg = range_error(prefix + "load.value", board.load.value, load_range(board.load.kind)))
        throw ScenarioError(*msg);
}

void check_closed_loop_time_base(const plant::BoardParameters& board, std::string_view path) {
    // The plant's tick is a 1024th of the board's count, the chip's a 750th of its own: the two
    // meet only when the counts are one length (to rounding of the decimal figure).
    if (std::abs(board.hrpwm_count_s - chip::kHrpwmCount_s) <= 1e-9 * chip::kHrpwmCount_s) return;
    throw ScenarioError(std::string(path) + (path.empty() ? "" : ".") +
                        "hrpwm_count_s = " + format_value(board.hrpwm_count_s) +
                        ": a closed-loop run needs the chip's HRPWM count, " +
                        format_value(chip::kHrpwmCount_s) + " s (12.5 us / 96154)");
}

double earliest_time_s(const ScenarioEvent& e) {
    // A timed event happens at at_s + delay_s; one after a milestone at the later of at_s and
    // milestone + delay_s, so never before either.
    const double at = e.at_s.value_or(0.0);
    // With at_s = 2 and delay_s = 0.5, a timed event gives 2.5 s. After a milestone it gives 2 s,
    // since the milestone may come as early as 0.
    return e.after ? std::max(at, e.delay_s) : at + e.delay_s;
}

std::optional<std::string> event_beyond_end(const Scenario& sc) {
    for (std::size_t i = 0; i < sc.events.size(); ++i) {
        const ScenarioEvent& e = sc.events[i];
        const double earliest = earliest_time_s(e);
        // An event exactly at end_s is accepted. For one after a milestone this is only a lower
        // bound, so passing here does not mean that it will happen.
        if (earliest > sc.end_s)
            return "events[" + std::to_string(i) + "] (" + e.label + ") at " + format_value(earliest) +
                   " s comes after the end of the run (end_s = " + format_value(sc.end_s) + " s)";
    }
    return std::nullopt;
}

}  // namespace varnix::run
