#include "scenario.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <toml++/toml.h>

#include "validation.h"

namespace varnix::run {

Expectations parse_expectations(const toml::node& node, const std::string& path);  // expectations.cpp

namespace {

using plant::BoardParameters;

constexpr std::array kBoardFields{
    BoardField{"line_rms_V", &BoardParameters::line_rms_V, kLineRmsRange},
    BoardField{"line_frequency_Hz", &BoardParameters::line_frequency_Hz, kLineFrequencyRange},
    BoardField{"line_phase_rad", &BoardParameters::line_phase_rad, {-6.283185307179586, 6.283185307179586, "rad"}},
    BoardField{"source_resistance_Ohm", &BoardParameters::source_resistance_Ohm, {0.0, 100.0, "Ohm"}},
    BoardField{"source_inductance_H", &BoardParameters::source_inductance_H, {1e-7, 0.1, "H"}},
    BoardField{"source_damping_resistance_Ohm", &BoardParameters::source_damping_resistance_Ohm, {0.0, 1e6, "Ohm (0: none)"}},
    BoardField{"inrush_resistance_Ohm", &BoardParameters::inrush_resistance_Ohm, {0.0, 1000.0, "Ohm"}},
    BoardField{"relay_contact_resistance_Ohm", &BoardParameters::relay_contact_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"relay_close_delay_s", &BoardParameters::relay_close_delay_s, {0.0, 1.0, "s"}},
    BoardField{"relay_open_delay_s", &BoardParameters::relay_open_delay_s, {0.0, 1.0, "s"}},
    BoardField{"x_capacitance_F", &BoardParameters::x_capacitance_F, {1e-9, 1e-3, "F"}},
    BoardField{"boost_inductance_H", &BoardParameters::boost_inductance_H, {1e-6, 0.1, "H"}},
    BoardField{"boost_inductor_resistance_Ohm", &BoardParameters::boost_inductor_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"fast_switch_on_resistance_Ohm", &BoardParameters::fast_switch_on_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"fast_diode_forward_V", &BoardParameters::fast_diode_forward_V, {0.0, 5.0, "V"}},
    BoardField{"slow_switch_on_resistance_Ohm", &BoardParameters::slow_switch_on_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"slow_diode_forward_V", &BoardParameters::slow_diode_forward_V, {0.0, 5.0, "V"}},
    BoardField{"diode_resistance_Ohm", &BoardParameters::diode_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"bus_capacitance_F", &BoardParameters::bus_capacitance_F, {1e-6, 0.1, "F"}},
    BoardField{"bus_capacitor_esr_Ohm", &BoardParameters::bus_capacitor_esr_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"constant_power_min_bus_V", &BoardParameters::constant_power_min_bus_V, {1.0, 1000.0, "V"}},
    BoardField{"line_sense_V_per_count", &BoardParameters::line_sense_V_per_count, {1e-3, 10.0, "V per count"}},
    BoardField{"line_float_time_constant_s", &BoardParameters::line_float_time_constant_s, {0.0, 1.0, "s (0: at once)"}},
    BoardField{"bus_sense_V_per_count", &BoardParameters::bus_sense_V_per_count, {1e-3, 10.0, "V per count"}},
    BoardField{"current_sense_zero_counts", &BoardParameters::current_sense_zero_counts, {0.0, 4095.0, "counts"}},
    BoardField{"current_sense_A_per_count", &BoardParameters::current_sense_A_per_count, {1e-5, 1.0, "A per count"}},
    BoardField{"adc_full_scale_counts", &BoardParameters::adc_full_scale_counts, {1.0, 4095.0, "counts"}},
    BoardField{"hrpwm_count_s", &BoardParameters::hrpwm_count_s, {1e-12, 1e-8, "s"}},
    BoardField{"phase_current_detector_A", &BoardParameters::phase_current_detector_A, {1.0, 1000.0, "A"}},
    BoardField{"input_current_detector_A", &BoardParameters::input_current_detector_A, {1.0, 1000.0, "A"}},
    BoardField{"detector_filter_s", &BoardParameters::detector_filter_s, {0.0, 1e-3, "s"}},
    // Switching and magnetic losses.
    BoardField{"fast_switch_turn_on_overlap_s", &BoardParameters::fast_switch_turn_on_overlap_s, {0.0, 1e-6, "s"}},
    BoardField{"fast_switch_turn_off_overlap_s", &BoardParameters::fast_switch_turn_off_overlap_s, {0.0, 1e-6, "s"}},
    BoardField{"fast_switch_output_charge_C", &BoardParameters::fast_switch_output_charge_C, {0.0, 1e-6, "C"}},
    BoardField{"fast_switch_output_charge_at_V", &BoardParameters::fast_switch_output_charge_at_V, {1.0, 1000.0, "V"}},
    BoardField{"fast_diode_recovery_charge_C", &BoardParameters::fast_diode_recovery_charge_C, {0.0, 10e-6, "C"}},
    BoardField{"inductor_turns", &BoardParameters::inductor_turns, {1.0, 1000.0, "turns"}},
    BoardField{"inductor_core_area_m2", &BoardParameters::inductor_core_area_m2, {1e-6, 1e-2, "m^2"}},
    BoardField{"inductor_core_volume_m3", &BoardParameters::inductor_core_volume_m3, {0.0, 1e-3, "m^3"}},
    BoardField{"core_steinmetz_k", &BoardParameters::core_steinmetz_k, {0.0, 1e3, ""}},
    BoardField{"core_steinmetz_alpha", &BoardParameters::core_steinmetz_alpha, {1.0, 3.0, ""}},
    BoardField{"core_steinmetz_beta", &BoardParameters::core_steinmetz_beta, {1.5, 3.5, ""}},
};

constexpr std::array kBoardSwitches{
    BoardSwitch{"phase_current_detector", &BoardParameters::phase_current_detector},
    BoardSwitch{"input_current_detector", &BoardParameters::input_current_detector},
};

constexpr double kPi = 3.14159265358979323846;

// Reads one TOML table, remembering where it is for messages and refusing keys it does not know.
class Section {
public:
    Section(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

    void only(std::initializer_list<std::string_view> known) const {
        for (const auto& [key, node] : table_) {
            bool found = false;
            for (const auto k : known) found = found || key.str() == k;
            if (!found) fail(key.str(), "unknown key");
        }
    }

    [[nodiscard]] bool has(std::string_view key) const { return table_.contains(key); }

    [[nodiscard]] std::optional<double> number(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (const auto v = n->value<double>(); v && std::isfinite(*v)) return *v;
        fail(key, "expected a finite number");
    }
    [[nodiscard]] std::optional<double> positive(std::string_view key) const {
        const auto v = number(key);
        if (v && !(*v > 0.0)) fail(key, "must be above 0");
        return v;
    }
    [[nodiscard]] std::optional<double> non_negative(std::string_view key) const {
        const auto v = number(key);
        if (v && !(*v >= 0.0)) fail(key, "must not be negative");
        return v;
    }
    // A finite number inside `range`; the message names the key, the value and the range.
    [[nodiscard]] std::optional<double> ranged(std::string_view key, const Range& range) const {
        const auto v = number(key);
        if (v) {
            if (const auto msg = range_error(key, *v, range)) throw ScenarioError(path_ + "." + *msg);
        }
        return v;
    }
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_integer()) fail(key, "expected an integer");
        return n->value<std::int64_t>();
    }
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_boolean()) fail(key, "expected true or false");
        return n->value<bool>();
    }
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_string()) fail(key, "expected a string");
        return n->value<std::string>();
    }
    [[nodiscard]] std::optional<Section> table(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_table()) fail(key, "expected a table");
        return Section(*n->as_table(), path_ + "." + std::string(key));
    }

    [[noreturn]] void fail(std::string_view key, std::string_view why) const {
        throw ScenarioError(path_ + "." + std::string(key) + ": " + std::string(why));
    }

private:
    const toml::table& table_;
    std::string path_;
};

template <typename T>
void assign(T& target, std::optional<T> v) {
    if (v) target = *v;
}

plant::LoadSetting parse_load(const Section& s) {
    s.only({"kind", "value"});
    plant::LoadSetting load;
    const auto kind = s.text("kind").value_or("constant_power");
    if (kind == "resistive") {
        load.kind = plant::LoadKind::Resistive;
    } else if (kind == "constant_power") {
        load.kind = plant::LoadKind::ConstantPower;
    } else if (kind == "constant_current") {
        load.kind = plant::LoadKind::ConstantCurrent;
    } else {
        s.fail("kind", "expected \"resistive\", \"constant_power\" or \"constant_current\"");
    }
    const auto value = s.ranged("value", load_range(load.kind));
    if (!value) s.fail("value", "missing (ohms, watts or amperes by kind)");
    load.value = *value;
    return load;
}

MilestoneTrigger parse_trigger(const Section& s, std::string_view key, std::string_view text) {
    std::string error;
    const std::optional<MilestoneTrigger> t = parse_milestone(text, error);
    if (!t) s.fail(key, error);
    return *t;
}

ScenarioEvent parse_event(const Section& s) {
    s.only({"at_s", "after", "delay_s", "label", "line", "load", "port"});
    ScenarioEvent e;
    e.at_s = s.ranged("at_s", kDelayRange);
    if (const auto after = s.text("after")) e.after = parse_trigger(s, "after", *after);
    e.delay_s = s.ranged("delay_s", kDelayRange).value_or(0.0);
    if (!e.at_s && !e.after) s.fail("at_s", "an event needs at_s, after, or both");

    const int actions = int{s.has("line")} + int{s.has("load")} + int{s.has("port")};
    if (actions != 1) s.fail("line", "an event has exactly one of line, load, port");
    if (const auto line = s.table("line")) {
        line->only({"rms_V", "frequency_Hz", "phase_jump_deg"});
        LineChange change{line->ranged("rms_V", kLineRmsRange), line->ranged("frequency_Hz", kLineFrequencyRange),
                          line->ranged("phase_jump_deg", kLinePhaseJumpDegRange)};
        if (!change.rms_V && !change.frequency_Hz && !change.phase_jump_deg)
            line->fail("rms_V", "a line change needs rms_V, frequency_Hz or phase_jump_deg");
        e.action = change;
    } else if (const auto load = s.table("load")) {
        e.action = parse_load(*load);
    } else if (const auto port = s.table("port")) {
        port->only({"port", "level", "duration_s"});
        PortPulse p;
        p.port = static_cast<int>(port->integer("port").value_or(3));
        if (p.port != 3 && p.port != 4) port->fail("port", "EMB port input 3 or 4");
        p.level = port->boolean("level").value_or(p.port == 3);  // the braking level by default
        p.duration_s = port->ranged("duration_s", Range{1e-6, kMaxEndTime_s, "s"});
        e.action = p;
    }
    e.label = s.text("label").value_or(describe(e.action));
    return e;
}

void parse_open_loop(const Section& s, OpenLoopSettings& o) {
    s.only({"duty", "synchronous", "relay_closed", "period_counts", "dead_time_counts", "phase_shift_counts"});
    assign(o.duty, s.ranged("duty", kDutyRange));
    o.synchronous = s.boolean("synchronous").value_or(o.synchronous);
    o.relay_on = s.boolean("relay_closed").value_or(o.relay_on);
    const auto counts = [&](std::string_view key, std::int64_t& target) {
        if (const auto v = s.integer(key)) {
            if (*v < 0 || *v > 0xFFFFFF) s.fail(key, "must lie in 0 ... 16777215 counts");
            target = *v;
        }
    };
    counts("period_counts", o.period_counts);
    counts("dead_time_counts", o.dead_time_counts);
    counts("phase_shift_counts", o.phase_shift_counts);
    if (o.period_counts == 0) s.fail("period_counts", "must be above 0");
}

void parse_output(const Section& s, OutputOptions& o) {
    s.only({"dir", "csv", "decimation", "progress"});
    if (const auto dir = s.text("dir")) o.directory = *dir;
    o.csv = s.boolean("csv").value_or(o.csv);
    if (const auto d = s.integer("decimation")) {
        if (*d < 1 || *d > 1'000'000) s.fail("decimation", "must lie in 1 ... 1000000");
        o.decimation = static_cast<int>(*d);
    }
    o.progress = s.boolean("progress").value_or(o.progress);
}

Scenario from_table(const toml::table& root, std::string_view origin) {
    const Section top(root, std::string(origin));
    top.only({"name", "description", "end_s", "mode", "plateau_settle_s", "line", "load", "board", "ports", "events",
              "open_loop", "output", "expect"});
    Scenario sc;
    sc.name = top.text("name").value_or(sc.name);
    sc.description = top.text("description").value_or("");
    assign(sc.end_s, top.ranged("end_s", kEndTimeRange));
    assign(sc.plateau_settle_s, top.ranged("plateau_settle_s", kDelayRange));
    if (const auto mode = top.text("mode")) {
        if (*mode == "closed_loop") {
            sc.mode = RunMode::ClosedLoop;
        } else if (*mode == "open_loop") {
            sc.mode = RunMode::OpenLoop;
        } else {
            top.fail("mode", "expected \"closed_loop\" or \"open_loop\"");
        }
    }
    // Board overrides first, so that [line] and [load] have the last word.
    if (const auto board = top.table("board")) {
        for (const auto& [key, node] : root["board"].ref<toml::table>()) {
            bool found = false;
            for (const auto& f : kBoardFields) {
                if (key.str() != f.name) continue;
                found = true;
                const auto range = board_field_range(f.name);
                assign(sc.board.*f.member, range ? board->ranged(f.name, *range) : board->number(f.name));
            }
            for (const auto& f : kBoardSwitches) {
                if (key.str() != f.name) continue;
                found = true;
                assign(sc.board.*f.member, board->boolean(f.name));
            }
            if (!found) board->fail(key.str(), "not a board parameter");
        }
    }
    if (const auto line = top.table("line")) {
        line->only({"rms_V", "frequency_Hz", "phase_deg"});
        assign(sc.board.line_rms_V, line->ranged("rms_V", kLineRmsRange));
        assign(sc.board.line_frequency_Hz, line->ranged("frequency_Hz", kLineFrequencyRange));
        if (const auto deg = line->ranged("phase_deg", kLinePhaseDegRange)) sc.board.line_phase_rad = *deg * kPi / 180.0;
    }
    if (const auto load = top.table("load")) sc.board.load = parse_load(*load);
    if (const auto ports = top.table("ports")) {
        ports->only({"port3", "port4"});
        sc.port3_level = ports->boolean("port3").value_or(sc.port3_level);
        sc.port4_level = ports->boolean("port4").value_or(sc.port4_level);
    }
    if (const toml::node* events = root.get("events")) {
        const toml::array* list = events->as_array();
        if (list == nullptr) top.fail("events", "expected an array of tables ([[events]])");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::table* t = (*list)[i].as_table();
            const std::string path = std::string(origin) + ".events[" + std::to_string(i) + "]";
            if (t == nullptr) throw ScenarioError(path + ": expected a table");
            sc.events.push_back(parse_event(Section(*t, path)));
        }
    }
    if (const auto o = top.table("open_loop")) parse_open_loop(*o, sc.open_loop);
    if (const auto o = top.table("output")) parse_output(*o, sc.output);
    if (const toml::node* expect = root.get("expect")) sc.expect = parse_expectations(*expect, std::string(origin) + ".expect");
    check_board(sc.board, std::string(origin) + ".board");
    if (const auto late = event_beyond_end(sc)) throw ScenarioError(std::string(origin) + "." + *late);
    return sc;
}

std::string format_number(double v) {
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string("?");
}

// The TOML reader (toml++ 3.3) reaches a point it declares unreachable - undefined behaviour - when
// its white-space test meets U+00A1 ... U+0499, U+2D6E ... U+3167 (but U+3000) or U+FB26 ... U+FEFE,
// which it does in many places (after a value, after a backslash in a multi-line string, ...; found
// by fuzzing). Such characters are refused wherever they stand; in a string they can be written as
// the escape \uXXXX, which the reader decodes without that test.
bool trips_white_space_test(std::uint32_t cp) {
    return (cp >= 0xA1U && cp <= 0x499U) || (cp >= 0x2D6EU && cp <= 0x3167U && cp != 0x3000U) ||
           (cp >= 0xFB26U && cp <= 0xFEFEU);
}

void refuse_unreadable_characters(std::string_view text, std::string_view origin) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if ((b & 0xC0U) == 0x80U) continue;  // continuation bytes belong to the character before
        const std::size_t length = b >= 0xF0U ? 4 : b >= 0xE0U ? 3 : b >= 0xC0U ? 2 : 1;
        std::uint32_t cp = length == 1 ? b : b & (0x7FU >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        if (length > 1 && trips_white_space_test(cp)) {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "%04X", static_cast<unsigned>(cp));
            throw ScenarioError(std::string(origin) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                                ": character U+" + hex.data() + " is not accepted (in a string write it as \\u" +
                                hex.data() + ")");
        }
        ++column;
    }
}

}  // namespace

std::span<const BoardField> board_fields() { return kBoardFields; }
std::span<const BoardSwitch> board_switches() { return kBoardSwitches; }

std::optional<MilestoneTrigger> parse_milestone(std::string_view text, std::string& error) {
    MilestoneTrigger t;
    if (text == "input fault cleared") {
        t.kind = MilestoneKind::InputFaultCleared;
    } else if (text == "relay closed") {
        t.kind = MilestoneKind::RelayClosed;
    } else if (text.starts_with("state ")) {
        const std::string_view number = text.substr(6);
        int state = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), state);
        if (ec != std::errc{} || end != number.data() + number.size() ||
            std::find(kRunStates.begin(), kRunStates.end(), state) == kRunStates.end()) {
            std::string states;
            for (const std::uint16_t r : kRunStates) states += (states.empty() ? "" : ", ") + std::to_string(r);
            error = "state must be one of " + states;
            return std::nullopt;
        }
        t.kind = MilestoneKind::RunState;
        t.run_state = state;
    } else {
        error = "expected \"state N\", \"input fault cleared\" or \"relay closed\"";
        return std::nullopt;
    }
    return t;
}

Scenario parse_scenario(std::string_view toml_text, std::string_view origin) {
    refuse_unreadable_characters(toml_text, origin);
    try {
        const toml::table root = toml::parse(toml_text, origin);
        return from_table(root, origin);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << origin << ":" << e.source().begin.line << ":" << e.source().begin.column << ": " << e.description();
        throw ScenarioError(msg.str());
    }
}

Scenario load_scenario(const std::filesystem::path& file) {
    // A folder, a device (/dev/null) or a pipe is no scenario: only a regular file is read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw ScenarioError(file.string() + ": " + (std::filesystem::exists(file, ec) ? "not a regular file" : "no such file"));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScenarioError(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ScenarioError(file.string() + ": cannot be read");
    // An empty file would silently run every default (a full-load cold start).
    if (text.str().find_first_not_of(" \t\r\n") == std::string::npos)
        throw ScenarioError(file.string() + ": empty scenario file");
    Scenario sc = parse_scenario(text.str(), file.string());
    if (sc.name == "scenario") sc.name = file.stem().string();
    return sc;
}

std::string describe(const EventAction& action) {
    struct Describe {
        std::string operator()(const LineChange& c) const {
            std::string s = "line";
            if (c.rms_V) s += " " + format_number(*c.rms_V) + " V";
            if (c.frequency_Hz) s += " " + format_number(*c.frequency_Hz) + " Hz";
            if (c.phase_jump_deg) s += " phase jump " + format_number(*c.phase_jump_deg) + " deg";
            return s;
        }
        std::string operator()(const plant::LoadSetting& l) const {
            switch (l.kind) {
                case plant::LoadKind::Resistive: return "load " + format_number(l.value) + " Ohm";
                case plant::LoadKind::ConstantPower: return "load " + format_number(l.value) + " W";
                case plant::LoadKind::ConstantCurrent: return "load " + format_number(l.value) + " A";
            }
            return "load";
        }
        std::string operator()(const PortPulse& p) const {
            std::string s = "port input " + std::to_string(p.port) + (p.level ? " high" : " low");
            if (p.duration_s) s += " for " + format_number(*p.duration_s * 1e3) + " ms";
            return s;
        }
    };
    return std::visit(Describe{}, action);
}

std::string describe(const MilestoneTrigger& trigger) {
    switch (trigger.kind) {
        case MilestoneKind::RunState: return "state " + std::to_string(trigger.run_state);
        case MilestoneKind::InputFaultCleared: return "input fault cleared";
        case MilestoneKind::RelayClosed: return "relay closed";
    }
    return "?";
}

}  // namespace varnix::run
