#include "validation.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>

#include "scenario.h"

namespace varnix::run {
namespace {

struct FieldRange {
    std::string_view name;
    Range range;
};

// Physical ranges of the board fields, generous around the reference board but never zero where the
// model divides by the value or exponentiates its inverse (capacitances, inductances, sense scales,
// the HRPWM count): such a value makes the model meaningless or its matrix exponential infinite.
constexpr std::array kBoardRanges{
    FieldRange{"line_rms_V", kLineRmsRange},
    FieldRange{"line_frequency_Hz", kLineFrequencyRange},
    FieldRange{"line_phase_rad", {-6.283185307179586, 6.283185307179586, "rad"}},
    FieldRange{"source_resistance_Ohm", {0.0, 100.0, "Ohm"}},
    FieldRange{"source_inductance_H", {1e-7, 0.1, "H"}},
    FieldRange{"source_damping_resistance_Ohm", {0.0, 1e6, "Ohm (0: none)"}},
    FieldRange{"inrush_resistance_Ohm", {0.0, 1000.0, "Ohm"}},
    FieldRange{"relay_contact_resistance_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"relay_close_delay_s", {0.0, 1.0, "s"}},
    FieldRange{"relay_open_delay_s", {0.0, 1.0, "s"}},
    FieldRange{"x_capacitance_F", {1e-9, 1e-3, "F"}},
    FieldRange{"boost_inductance_H", {1e-6, 0.1, "H"}},
    FieldRange{"boost_inductor_resistance_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"fast_switch_on_resistance_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"fast_diode_forward_V", {0.0, 5.0, "V"}},
    FieldRange{"slow_switch_on_resistance_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"slow_diode_forward_V", {0.0, 5.0, "V"}},
    FieldRange{"diode_resistance_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"bus_capacitance_F", {1e-6, 0.1, "F"}},
    FieldRange{"bus_capacitor_esr_Ohm", {0.0, 10.0, "Ohm"}},
    FieldRange{"constant_power_min_bus_V", {1.0, 1000.0, "V"}},
    FieldRange{"line_sense_V_per_count", {1e-3, 10.0, "V per count"}},
    FieldRange{"line_float_time_constant_s", {0.0, 1.0, "s (0: at once)"}},
    FieldRange{"bus_sense_V_per_count", {1e-3, 10.0, "V per count"}},
    FieldRange{"current_sense_zero_counts", {0.0, 4095.0, "counts"}},
    FieldRange{"current_sense_A_per_count", {1e-5, 1.0, "A per count"}},
    FieldRange{"adc_full_scale_counts", {1.0, 4095.0, "counts"}},
    FieldRange{"hrpwm_count_s", {1e-12, 1e-8, "s"}},
};

std::string range_text(const Range& r) {
    std::string s = format_value(r.min) + " ... " + format_value(r.max);
    if (!r.unit.empty()) s += " " + std::string(r.unit);
    return s;
}

}  // namespace

std::string format_value(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string("?");
}

std::optional<std::string> range_error(std::string_view key, double v, const Range& range) {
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
    for (const FieldRange& f : kBoardRanges)
        if (f.name == name) return f.range;
    return std::nullopt;
}

void check_board(const plant::BoardParameters& board, std::string_view path) {
    const std::string prefix = path.empty() ? std::string() : std::string(path) + ".";
    for (const BoardField& f : board_fields()) {
        const double v = board.*f.member;
        const std::optional<Range> range = board_field_range(f.name);
        // A field without a stated range must at least be finite.
        const Range r = range.value_or(Range{-HUGE_VAL, HUGE_VAL, ""});
        if (const auto msg = range_error(prefix + std::string(f.name), v, r)) throw ScenarioError(*msg);
    }
    if (const auto msg = range_error(prefix + "load.value", board.load.value, load_range(board.load.kind)))
        throw ScenarioError(*msg);
}

double earliest_time_s(const ScenarioEvent& e) {
    // A timed event happens at at_s + delay_s; one after a milestone at the later of at_s and
    // milestone + delay_s, so never before either.
    const double at = e.at_s.value_or(0.0);
    return e.after ? std::max(at, e.delay_s) : at + e.delay_s;
}

std::optional<std::string> event_beyond_end(const Scenario& sc) {
    for (std::size_t i = 0; i < sc.events.size(); ++i) {
        const ScenarioEvent& e = sc.events[i];
        const double earliest = earliest_time_s(e);
        if (earliest > sc.end_s)
            return "events[" + std::to_string(i) + "] (" + e.label + ") at " + format_value(earliest) +
                   " s comes after the end of the run (end_s = " + format_value(sc.end_s) + " s)";
    }
    return std::nullopt;
}

}  // namespace varnix::run
