/*
 * Turns TOML text into a Scenario. load_scenario() reads the file and passes its text to
 * parse_scenario(), which screens the characters, runs the TOML reader and gives the root table to
 * from_table(). There a Section for each table checks keys, types and ranges, and a bad entry ends
 * the parse with a ScenarioError that starts with the key's path. Keys left out keep the defaults
 * the Scenario was built with. Checks that compare several tables run last, once the values they
 * need are in. parse_capture_text() sends a single capture through the same steps and checks it
 * against a scenario parsed before.
 */
#include "scenario.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// Pairs each [board] key with the double member it sets and its permitted range: lowest value,
// highest value, unit text. from_table() searches this table for every key of [board], so a new
// member can be set from a scenario only after it has an entry here; until then its key is refused
// as "not a board parameter".
constexpr std::array kBoardFields{
    BoardField{"line_rms_V", &BoardParameters::line_rms_V, kLineRmsRange},
    BoardField{"line_frequency_Hz", &BoardParameters::line_frequency_Hz, kLineFrequencyRange},
    BoardField{
        "line_phase_rad", &BoardParameters::line_phase_rad, {-6.283185307179586, 6.283185307179586, "rad"}},
    BoardField{"source_resistance_Ohm", &BoardParameters::source_resistance_Ohm, {0.0, 100.0, "Ohm"}},
    BoardField{"source_inductance_H", &BoardParameters::source_inductance_H, {1e-7, 0.1, "H"}},
    BoardField{"source_damping_resistance_Ohm",
               &BoardParameters::source_damping_resistance_Ohm,
               {0.0, 1e6, "Ohm (0: none)"}},
    BoardField{"inrush_resistance_Ohm", &BoardParameters::inrush_resistance_Ohm, {0.0, 1000.0, "Ohm"}},
    BoardField{
        "relay_contact_resistance_Ohm", &BoardParameters::relay_contact_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"relay_close_delay_s", &BoardParameters::relay_close_delay_s, {0.0, 1.0, "s"}},
    BoardField{"relay_open_delay_s", &BoardParameters::relay_open_delay_s, {0.0, 1.0, "s"}},
    BoardField{"x_capacitance_F", &BoardParameters::x_capacitance_F, {1e-9, 1e-3, "F"}},
    BoardField{"boost_inductance_H", &BoardParameters::boost_inductance_H, {1e-6, 0.1, "H"}},
    BoardField{
        "boost_inductor_resistance_Ohm", &BoardParameters::boost_inductor_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{
        "fast_switch_on_resistance_Ohm", &BoardParameters::fast_switch_on_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"fast_diode_forward_V", &BoardParameters::fast_diode_forward_V, {0.0, 5.0, "V"}},
    BoardField{
        "slow_switch_on_resistance_Ohm", &BoardParameters::slow_switch_on_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"slow_diode_forward_V", &BoardParameters::slow_diode_forward_V, {0.0, 5.0, "V"}},
    BoardField{"diode_resistance_Ohm", &BoardParameters::diode_resistance_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"bus_capacitance_F", &BoardParameters::bus_capacitance_F, {1e-6, 0.1, "F"}},
    BoardField{"bus_capacitor_esr_Ohm", &BoardParameters::bus_capacitor_esr_Ohm, {0.0, 10.0, "Ohm"}},
    BoardField{"constant_power_min_bus_V", &BoardParameters::constant_power_min_bus_V, {1.0, 1000.0, "V"}},
    BoardField{
        "line_sense_V_per_count", &BoardParameters::line_sense_V_per_count, {1e-3, 10.0, "V per count"}},
    BoardField{"line_float_time_constant_s",
               &BoardParameters::line_float_time_constant_s,
               {0.0, 1.0, "s (0: at once)"}},
    BoardField{"bus_sense_V_per_count", &BoardParameters::bus_sense_V_per_count, {1e-3, 10.0, "V per count"}},
    BoardField{
        "current_sense_zero_counts", &BoardParameters::current_sense_zero_counts, {0.0, 4095.0, "counts"}},
    BoardField{
        "current_sense_A_per_count", &BoardParameters::current_sense_A_per_count, {1e-5, 1.0, "A per count"}},
    BoardField{"adc_full_scale_counts", &BoardParameters::adc_full_scale_counts, {1.0, 4095.0, "counts"}},
    BoardField{"hrpwm_count_s", &BoardParameters::hrpwm_count_s, {1e-12, 1e-8, "s"}},
    BoardField{"phase_current_detector_A", &BoardParameters::phase_current_detector_A, {1.0, 1000.0, "A"}},
    BoardField{"input_current_detector_A", &BoardParameters::input_current_detector_A, {1.0, 1000.0, "A"}},
    BoardField{"detector_filter_s", &BoardParameters::detector_filter_s, {0.0, 1e-3, "s"}},
    // Switching and magnetic losses.
    BoardField{
        "fast_switch_turn_on_overlap_s", &BoardParameters::fast_switch_turn_on_overlap_s, {0.0, 1e-6, "s"}},
    BoardField{
        "fast_switch_turn_off_overlap_s", &BoardParameters::fast_switch_turn_off_overlap_s, {0.0, 1e-6, "s"}},
    BoardField{
        "fast_switch_output_charge_C", &BoardParameters::fast_switch_output_charge_C, {0.0, 1e-6, "C"}},
    BoardField{"fast_switch_output_charge_at_V",
               &BoardParameters::fast_switch_output_charge_at_V,
               {1.0, 1000.0, "V"}},
    BoardField{
        "fast_diode_recovery_charge_C", &BoardParameters::fast_diode_recovery_charge_C, {0.0, 10e-6, "C"}},
    BoardField{"inductor_turns", &BoardParameters::inductor_turns, {1.0, 1000.0, "turns"}},
    BoardField{"inductor_core_area_m2", &BoardParameters::inductor_core_area_m2, {1e-6, 1e-2, "m^2"}},
    BoardField{"inductor_core_volume_m3", &BoardParameters::inductor_core_volume_m3, {0.0, 1e-3, "m^3"}},
    BoardField{"core_steinmetz_k", &BoardParameters::core_steinmetz_k, {0.0, 1e3, ""}},
    BoardField{"core_steinmetz_alpha", &BoardParameters::core_steinmetz_alpha, {1.0, 3.0, ""}},
    BoardField{"core_steinmetz_beta", &BoardParameters::core_steinmetz_beta, {1.5, 3.5, ""}},
};

// The boolean counterpart of kBoardFields. from_table() tries a [board] key against both tables,
// one reading a number and the other true or false, so a name must stand in one of them only.
constexpr std::array kBoardSwitches{
    BoardSwitch{"phase_current_detector", &BoardParameters::phase_current_detector},
    BoardSwitch{"input_current_detector", &BoardParameters::input_current_detector},
};

constexpr double kPi = 3.14159265358979323846;

// Reads one TOML table, remembering where it is for messages and refusing keys it does not know.
class Section {
public:
    // Keeps a reference to `table` and copies only the path. The parsed TOML tree must therefore
    // outlive the Section and the child Sections that table() hands out.
    Section(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

    // Needed because the readers below report a missing key as "not given": without this check a
    // misspelt key would go unnoticed and the default would be used. A key added to a table must
    // be added to its list here as well as read.
    void only(std::initializer_list<std::string_view> known) const {
        for (const auto& [key, node] : table_) {
            bool found = false;
            for (const auto k : known) found = found || key.str() == k;
            if (!found) fail(key.str(), "unknown key");
        }
    }

    [[nodiscard]] bool has(std::string_view key) const { return table_.contains(key); }

    // An absent key gives nullopt, a wrong value throws, so callers can apply a default without
    // hiding a mistake. A TOML integer is converted, so 230 and 230.0 are both accepted; the TOML
    // values inf and nan are refused by the isfinite test.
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
    // The type is tested before the value is taken, because value<std::int64_t>() would also
    // convert a whole floating-point number. So 4 is accepted and 4.0 is refused.
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_integer()) fail(key, "expected an integer");
        return n->value<std::int64_t>();
    }
    // A whole number inside `range`; the message as for ranged().
    [[nodiscard]] std::optional<std::int64_t> ranged_integer(std::string_view key, const Range& range) const {
        const auto v = integer(key);
        if (v) {
            if (const auto msg = range_error(key, static_cast<double>(*v), range))
                throw ScenarioError(path_ + "." + *msg);
        }
        return v;
    }
    // Only a TOML boolean passes; 1 or "true" in quotes is refused rather than converted.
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
    // The child's path grows by the key, so messages show the nesting: a trigger inside the first
    // capture of run.toml reports as run.toml.capture[0].trigger followed by the key at fault.
    [[nodiscard]] std::optional<Section> table(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr) return std::nullopt;
        if (!n->is_table()) fail(key, "expected a table");
        return Section(*n->as_table(), path_ + "." + std::string(key));
    }

    // The callers rely on this never returning: number() ends with it and has no return after it,
    // and parse_load() dereferences its optional right after the call. A bad load kind in run.toml
    // reads "run.toml.load.kind: expected ...".
    [[noreturn]] void fail(std::string_view key, std::string_view why) const {
        throw ScenarioError(path_ + "." + std::string(key) + ": " + std::string(why));
    }

private:
    // A reference, not a copy: a Section is a short-lived view for parsing and must not be stored
    // in the Scenario.
    const toml::table& table_;
    std::string path_;
};

// Overwrites the target only if the key was given, which is how defaults survive. T is deduced
// from both arguments, so the member and the optional must have exactly the same type; a differing
// pair does not compile and needs a cast by hand.
template <typename T>
void assign(T& target, std::optional<T> v) {
    if (v) target = *v;
}

// Serves both the [load] table and the load of an event. The kind is settled first because it
// decides the range the value is checked against. A missing kind means constant power, but a
// missing value is an error, since no figure would suit all three units.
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

// Adds the key's path to the message of parse_milestone(), which reports errors as text and does
// not throw. `key` is the entry that held the text: "after" for an event, "milestone" for a
// capture trigger.
MilestoneTrigger parse_trigger(const Section& s, std::string_view key, std::string_view text) {
    std::string error;
    const std::optional<MilestoneTrigger> t = parse_milestone(text, error);
    if (!t) s.fail(key, error);
    return *t;
}

// Reads one entry of [[events]]. It needs a time, a milestone or both, and exactly one action. The
// action is read before the label, because an event without a label is named by the description of
// its action.
ScenarioEvent parse_event(const Section& s) {
    s.only({"at_s", "after", "delay_s", "label", "line", "load", "port"});
    ScenarioEvent e;
    e.at_s = s.ranged("at_s", kDelayRange);
    if (const auto after = s.text("after")) e.after = parse_trigger(s, "after", *after);
    e.delay_s = s.ranged("delay_s", kDelayRange).value_or(0.0);
    if (!e.at_s && !e.after) s.fail("at_s", "an event needs at_s, after, or both");

    // Adds up the keys present: none gives 0 and line together with load gives 2, and both are
    // refused. After this test the chain below finds exactly one table, so the action is always
    // set.
    const int actions = int{s.has("line")} + int{s.has("load")} + int{s.has("port")};
    if (actions != 1) s.fail("line", "an event has exactly one of line, load, port");
    if (const auto line = s.table("line")) {
        line->only({"rms_V", "frequency_Hz", "phase_jump_deg"});
        // The three values are passed by position and have the same type, so this order must match
        // LineChange; two swapped entries would still compile. A key left out stays empty, and
        // describe() then leaves it out of the text.
        LineChange change{line->ranged("rms_V", kLineRmsRange),
                          line->ranged("frequency_Hz", kLineFrequencyRange),
                          line->ranged("phase_jump_deg", kLinePhaseJumpDegRange)};
        // An empty line table would make an event that changes nothing, so at least one of the
        // three is required.
        if (!change.rms_V && !change.frequency_Hz && !change.phase_jump_deg)
            line->fail("rms_V", "a line change needs rms_V, frequency_Hz or phase_jump_deg");
        e.action = change;
    } else if (const auto load = s.table("load")) {
        e.action = parse_load(*load);
    } else if (const auto port = s.table("port")) {
        port->only({"port", "level", "duration_s"});
        PortPulse p;
        // The port number is optional and means 3 when missing. The default level below depends on
        // it, so it must be read and checked first: port 3 defaults to high, port 4 to low.
        p.port = static_cast<int>(port->integer("port").value_or(3));
        if (p.port != 3 && p.port != 4) port->fail("port", "EMB port input 3 or 4");
        p.level = port->boolean("level").value_or(p.port == 3);  // the braking level by default
        // No default is filled in: a pulse without duration_s keeps an empty duration, which
        // describe() shows by leaving out the "for ... ms" part.
        p.duration_s = port->ranged("duration_s", kEndTimeRange);
        e.action = p;
    }
    e.label = s.text("label").value_or(describe(e.action));
    return e;
}

// Overrides the open-loop settings one by one; `o` arrives holding the defaults and keeps those
// whose keys are missing.
void parse_open_loop(const Section& s, OpenLoopSettings& o) {
    s.only(
        {"duty", "synchronous", "relay_closed", "period_counts", "dead_time_counts", "phase_shift_counts"});
    assign(o.duty, s.ranged("duty", kDutyRange));
    o.synchronous = s.boolean("synchronous").value_or(o.synchronous);
    o.relay_on = s.boolean("relay_closed").value_or(o.relay_on);
    // Takes whole numbers only and checks the range before it stores, so a refused value never
    // reaches the settings. 0 and 16777215 are both accepted here.
    const auto counts = [&](std::string_view key, std::int64_t& target) {
        if (const auto v = s.integer(key)) {
            if (*v < 0 || *v > 0xFFFFFF) s.fail(key, "must lie in 0 ... 16777215 counts");
            target = *v;
        }
    };
    counts("period_counts", o.period_counts);
    counts("dead_time_counts", o.dead_time_counts);
    counts("phase_shift_counts", o.phase_shift_counts);
    // The shared check lets 0 through because dead time and phase shift may be 0. The period may
    // not, so it has its own test, which looks at the final value whether it came from the file or
    // from the default.
    if (o.period_counts == 0) s.fail("period_counts", "must be above 0");
}

// A list of probe names or globs.
std::vector<std::string> parse_probe_list(const toml::table& table, const Section& s, std::string_view key) {
    std::vector<std::string> out;
    // Looks in the raw table because Section has no reader for arrays; `table` must be the one `s`
    // was built on, or the messages name the wrong place. A missing key returns an empty list,
    // while an array written as [] is refused below, so an empty result always means "not given".
    const toml::node* n = table.get(key);
    if (n == nullptr) return out;
    const toml::array* list = n->as_array();
    if (list == nullptr) s.fail(key, "expected an array of probe names, e.g. [\"bus_V\", \"gate_*\"]");
    for (const toml::node& item : *list) {
        const auto name = item.value<std::string>();
        if (!item.is_string() || !name || name->empty())
            s.fail(key, "expected probe names (non-empty strings)");
        out.push_back(*name);
    }
    if (out.empty()) s.fail(key, "names no probe");
    return out;
}

// Letters, digits, '_', '-' and '.' (not leading): the name becomes part of the file names.
bool valid_capture_name(std::string_view name) {
    // A leading '-' is refused as well as a leading '.', and the length limit counts bytes.
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // The cast matters: std::isalnum is undefined for a negative value, which a plain char can
        // hold for bytes above 0x7F.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
    });
}

// Finds the kind of trigger from the one key present among probe, milestone, event and at_s, then
// refuses keys that belong to another kind, so that a setting without effect is reported and not
// silently dropped.
CaptureTrigger parse_capture_trigger(const Section& s) {
    s.only({"probe", "level", "direction", "change", "milestone", "event", "at_s", "occurrence"});
    CaptureTrigger t;
    const int kinds =
        int{s.has("probe")} + int{s.has("milestone")} + int{s.has("event")} + int{s.has("at_s")};
    if (kinds != 1)
        s.fail("probe", "a trigger has exactly one of probe (with level or change), milestone, event, at_s");
    if (const auto probe = s.text("probe")) {
        if (probe->empty()) s.fail("probe", "expected a probe name");
        t.probe = *probe;
        const bool change = s.boolean("change").value_or(false);
        // Both sides equal means both or neither were given. change = true with a level is
        // refused, and so is a probe with no level and no change; one of the two alone passes.
        if (change == s.has("level"))
            s.fail("level", "a probe trigger has either level (a crossing) or change = true");
        if (change) {
            t.kind = TriggerKind::Change;
            if (s.has("direction")) s.fail("direction", "belongs to a level crossing");
        } else {
            t.kind = TriggerKind::Crossing;
            // The dereference needs the test above: change is false here, so level is present, and
            // number() either returns its value or throws.
            t.level = *s.number("level");
            const std::string direction = s.text("direction").value_or("rising");
            if (direction == "rising")
                t.direction = CrossingDirection::Rising;
            else if (direction == "falling")
                t.direction = CrossingDirection::Falling;
            else if (direction == "either")
                t.direction = CrossingDirection::Either;
            else
                s.fail("direction", "expected \"rising\", \"falling\" or \"either\"");
        }
    } else {
        if (s.has("change") || s.has("level") || s.has("direction"))
            s.fail("level", "level, direction and change belong to a probe trigger");
        if (const auto milestone = s.text("milestone")) {
            t.kind = TriggerKind::Milestone;
            t.milestone = parse_trigger(s, "milestone", *milestone);
        } else if (const auto event = s.text("event")) {
            t.kind = TriggerKind::Event;
            t.event = *event;
        } else {
            t.kind = TriggerKind::Time;
            // at_s is the only key left: the count above was 1 and the other three were not found.
            // The optional therefore holds a value.
            t.at_s = *s.ranged("at_s", kDelayRange);
        }
    }
    // Without the key the trigger keeps its default occurrence. The upper limit also makes the
    // cast to int lossless. For a milestone or an instant the key is refused even with the value
    // 1.
    if (const auto n = s.integer("occurrence")) {
        if (*n < 1 || *n > 1'000'000) s.fail("occurrence", "must lie in 1 ... 1000000");
        if (t.kind == TriggerKind::Milestone || t.kind == TriggerKind::Time)
            s.fail("occurrence", "a milestone or an instant happens once");
        t.occurrence = static_cast<int>(*n);
    }
    return t;
}

// Builds one capture and checks what can be judged from it alone; check_captures() later compares
// it with the events, the run time and the other captures. `table` and `s` must stand for the same
// TOML table, the first being needed for the probe list.
CaptureSpec parse_capture(const toml::table& table, const Section& s, const std::string& origin) {
    s.only({"name", "probes", "trigger", "pre_s", "post_s"});
    CaptureSpec c;
    // Kept in the result because check_captures() runs when the Section is gone and still has to
    // say where the capture came from.
    c.origin = origin;
    const auto name = s.text("name");
    if (!name) s.fail("name", "missing (it names the files capture-<name>.csv and .vcd)");
    if (!valid_capture_name(*name))
        s.fail("name", "'" + *name + "': use 1 to 64 letters, digits, '_', '-' or '.' (not first)");
    c.name = *name;
    c.probes = parse_probe_list(table, s, "probes");
    const auto trigger = s.table("trigger");
    if (!trigger) s.fail("trigger", "missing (e.g. trigger = { event = \"<label>\" })");
    c.trigger = parse_capture_trigger(*trigger);
    c.pre_s = s.ranged("pre_s", kDelayRange).value_or(0.0);
    c.post_s = s.ranged("post_s", kDelayRange).value_or(0.0);
    // Either side may be left out and counts as 0, but not both: pre_s = 0.01 alone is a valid
    // window that ends at the trigger, while a capture with neither key is refused.
    if (!(c.pre_s + c.post_s > 0.0)) s.fail("post_s", "the window (pre_s + post_s) must be longer than 0 s");
    return c;
}

void parse_output(const Section& s, OutputOptions& o) {
    s.only({"dir", "csv", "decimation", "progress"});
    if (const auto dir = s.text("dir")) o.directory = *dir;
    o.csv = s.boolean("csv").value_or(o.csv);
    // The member is an int and the reader gives 64 bits, so assign() cannot be used and the value
    // is cast after its range check.
    if (const auto d = s.ranged_integer("decimation", kDecimationRange)) o.decimation = static_cast<int>(*d);
    o.progress = s.boolean("progress").value_or(o.progress);
}

// Fills a Scenario table by table on top of its defaults. `origin` starts the path in the
// messages: the file name for a scenario read from disk.
Scenario from_table(const toml::table& root, std::string_view origin) {
    const Section top(root, std::string(origin));
    // A new top-level table or key must be added to this list too, or the scenario that uses it is
    // refused before its parser is reached.
    top.only({"name", "description", "end_s", "mode", "plateau_settle_s", "line", "load", "board", "ports",
              "events", "open_loop", "output", "expect", "record", "capture"});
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
        // Walks the keys given in the file, not the table of fields, so that a key matching
        // neither list is noticed. ref() does not check the type by itself; it relies on
        // top.table("board") having confirmed a table just above.
        for (const auto& [key, node] : root["board"].ref<toml::table>()) {
            bool found = false;
            for (const auto& f : kBoardFields) {
                if (key.str() != f.name) continue;
                found = true;
                // A field for which board_field_range() gives no range is still required to be a
                // finite number.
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
        // The board stores radians, the scenario gives degrees: phase_deg = 90 becomes 90 * pi /
        // 180, about 1.571. It replaces a line_phase_rad set under [board].
        if (const auto deg = line->ranged("phase_deg", kLinePhaseDegRange))
            sc.board.line_phase_rad = *deg * kPi / 180.0;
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
            // Entries are counted from 0 in messages, so the second [[events]] block is events[1].
            const std::string path = std::string(origin) + ".events[" + std::to_string(i) + "]";
            if (t == nullptr) throw ScenarioError(path + ": expected a table");
            sc.events.push_back(parse_event(Section(*t, path)));
        }
    }
    if (const auto o = top.table("open_loop")) parse_open_loop(*o, sc.open_loop);
    if (const auto o = top.table("output")) parse_output(*o, sc.output);
    // Passed on as a bare node, without checking here that it is a table; parse_expectations()
    // gets the path for its own messages.
    if (const toml::node* expect = root.get("expect"))
        sc.expect = parse_expectations(*expect, std::string(origin) + ".expect");
    if (const auto record = top.table("record")) {
        record->only({"probes"});
        // The cast to a table holds because top.table("record") has already checked the type. A
        // [record] table without probes gives an empty list.
        sc.record = parse_probe_list(*root["record"].as_table(), *record, "probes");
        sc.record_origin = std::string(origin) + ".record.probes";
    }
    if (const toml::node* captures = root.get("capture")) {
        const toml::array* list = captures->as_array();
        if (list == nullptr) top.fail("capture", "expected an array of tables ([[capture]])");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const toml::table* t = (*list)[i].as_table();
            const std::string path = std::string(origin) + ".capture[" + std::to_string(i) + "]";
            if (t == nullptr) throw ScenarioError(path + ": expected a table");
            sc.captures.push_back(parse_capture(*t, Section(*t, path), path));
        }
    }
    // Runs after [board], [line] and [load] have all been applied, so it judges the values the run
    // will use. Its messages point to .board even if the value came from one of the other two
    // tables.
    check_board(sc.board, std::string(origin) + ".board");
    // Needs the final end_s and the complete event list. The text it returns continues the path,
    // so it is joined to the origin with a dot.
    if (const auto late = event_beyond_end(sc)) throw ScenarioError(std::string(origin) + "." + *late);
    // Last, because it compares the captures with the mode, the run time and the labels of the
    // events.
    check_captures(sc);
    return sc;
}

// Without a precision, std::to_chars gives the shortest text that reads back as the same double,
// whatever the locale: 200.0 becomes "200" and 0.1 stays "0.1". The result goes into labels as
// well as messages, so changing the format would change the default labels that captures refer to.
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
    // For example U+00B0 (degree sign) lies in the first range and is refused, U+20AC (euro sign)
    // lies between the first two and passes, and U+3000 is the one exception inside the second.
    return (cp >= 0xA1U && cp <= 0x499U) || (cp >= 0x2D6EU && cp <= 0x3167U && cp != 0x3000U) ||
           (cp >= 0xFB26U && cp <= 0xFEFEU);
}

// Works on the raw bytes before any TOML parsing, so a comment in the scenario is screened like
// everything else. It decodes UTF-8 only as far as the range test needs and does not check that
// the encoding is valid; line and column start at 1.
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
        // Skipping them also keeps the column a count of characters, not bytes.
        if ((b & 0xC0U) == 0x80U) continue;  // continuation bytes belong to the character before
        const std::size_t length = b >= 0xF0U ? 4 : b >= 0xE0U ? 3 : b >= 0xC0U ? 2 : 1;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. The bytes C2 B0 give 0x02, then (0x02 << 6) | 0x30 = 0xB0. The
        // loop below stops at the end of the text if the last character is cut short.
        std::uint32_t cp = length == 1 ? b : b & (0x7FU >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        if (length > 1 && trips_white_space_test(cp)) {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "%04X", static_cast<unsigned>(cp));
            throw ScenarioError(std::string(origin) + ":" + std::to_string(line) + ":" +
                                std::to_string(column) + ": character U+" + hex.data() +
                                " is not accepted (in a string write it as \\u" + hex.data() + ")");
        }
        ++column;
    }
}

}  // namespace

// The span points to a table with static storage, so it stays valid for the whole program; the
// order is that of the list above.
std::span<const BoardField> board_fields() { return kBoardFields; }
std::span<const BoardSwitch> board_switches() { return kBoardSwitches; }

// Reads the text form that describe(const MilestoneTrigger&) writes, so the two must be changed
// together. It does not throw: on failure it returns nullopt and sets `error`, which is left
// untouched on success. The match is exact, including case and spaces.
std::optional<MilestoneTrigger> parse_milestone(std::string_view text, std::string& error) {
    MilestoneTrigger t;
    if (text == "input fault cleared") {
        t.kind = MilestoneKind::InputFaultCleared;
    } else if (text == "relay closed") {
        t.kind = MilestoneKind::RelayClosed;
    } else if (text.starts_with("state ")) {
        // 6 is the length of "state " with its space.
        const std::string_view number = text.substr(6);
        int state = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), state);
        // Comparing `end` with the end of the text refuses trailing characters such as "state 4x",
        // which from_chars alone would accept as 4. It skips no leading blanks either, so a second
        // space after "state" is an error, as is a missing number.
        if (ec != std::errc{} || end != number.data() + number.size() ||
            std::find(kRunStates.begin(), kRunStates.end(), state) == kRunStates.end()) {
            std::string states;
            for (const std::uint16_t r : kRunStates)
                states += (states.empty() ? "" : ", ") + std::to_string(r);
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
    // Must come before toml::parse(), since these characters would cause trouble inside the reader
    // itself, where no exception could report them.
    refuse_unreadable_characters(toml_text, origin);
    try {
        // The tree lives until from_table() has returned, which the Sections need; the Scenario
        // holds its own strings. A ScenarioError thrown there passes the handler below unchanged,
        // because only syntax errors of the reader are converted.
        const toml::table root = toml::parse(toml_text, origin);
        return from_table(root, origin);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        // The same origin:line:column form as in refuse_unreadable_characters(), so both kinds of
        // error read alike.
        msg << origin << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
            << e.description();
        throw ScenarioError(msg.str());
    }
}

// Adds the checks that concern a file to parse_scenario(): it must exist, be a regular file, be
// readable and hold more than white space. The file's path as given becomes the start of every
// path in the messages.
Scenario load_scenario(const std::filesystem::path& file) {
    // A folder, a device (/dev/null) or a pipe is no scenario: only a regular file is read.
    std::error_code ec;
    // The overloads with an error_code report a failure by their result, so an inaccessible path
    // ends in a ScenarioError and not in a filesystem exception.
    if (!std::filesystem::is_regular_file(file, ec))
        throw ScenarioError(file.string() + ": " +
                            (std::filesystem::exists(file, ec) ? "not a regular file" : "no such file"));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScenarioError(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ScenarioError(file.string() + ": cannot be read");
    // An empty file would silently run every default (a full-load cold start).
    if (text.str().find_first_not_of(" \t\r\n") == std::string::npos)
        throw ScenarioError(file.string() + ": empty scenario file");
    Scenario sc = parse_scenario(text.str(), file.string());
    // A scenario still called "scenario" takes the file's name without its extension: cold.toml
    // becomes "cold". This also applies if the file itself sets the name to "scenario".
    if (sc.name == "scenario") sc.name = file.stem().string();
    return sc;
}

// One call operator for each kind of action; std::visit does not compile if a kind has none.
// parse_event() uses the text as the default label, so a change of wording here can break captures
// that name an event by it.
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
            // Reached only if the kind is none of the three named values.
            return "load";
        }
        std::string operator()(const PortPulse& p) const {
            std::string s = "port input " + std::to_string(p.port) + (p.level ? " high" : " low");
            // The duration is stored in seconds and shown in milliseconds: port 4, low, with
            // duration_s = 0.01 reads "port input 4 low for 10 ms".
            if (p.duration_s) s += " for " + format_number(*p.duration_s * 1e3) + " ms";
            return s;
        }
    };
    return std::visit(Describe{}, action);
}

// Reads a capture written as an inline table, without a file. The result is returned and not
// added: `sc` stays as it is, and the caller has to append the capture.
CaptureSpec parse_capture_text(std::string_view text, const Scenario& sc, std::string_view origin) {
    refuse_unreadable_characters(text, origin);
    // The prefix makes the inline table a complete TOML document. It also shifts the reader's
    // columns by ten characters, so the handler below gives only the description. The character
    // screen ran on the text without the prefix, so its column fits what was typed.
    const std::string document = "capture = " + std::string(text);
    try {
        const toml::table root = toml::parse(document, origin);
        const toml::table* t = root["capture"].as_table();
        if (t == nullptr)
            throw ScenarioError(std::string(origin) +
                                ": expected an inline table { name = ..., trigger = { ... } }");
        CaptureSpec c = parse_capture(*t, Section(*t, std::string(origin)), std::string(origin));
        // A copy with the new capture in last place goes through the same checks as captures from
        // a file, so a name already in use or an unknown event label is found here too.
        Scenario joined = sc;
        joined.captures.push_back(c);
        check_captures(joined);
        return c;
    } catch (const toml::parse_error& e) {
        throw ScenarioError(std::string(origin) +
                            ": expected a TOML inline table { name = \"...\", trigger = { ... }, "
                            "post_s = ... } (" +
                            std::string(e.description()) + ")");
    }
}

// Checks that need more than one part of the scenario; it throws at the first conflict and changes
// nothing. It must be run again whenever a capture is added or the events, the mode or end_s
// change.
void check_captures(const Scenario& sc) {
    if (!sc.captures.empty() && sc.mode == RunMode::OpenLoop)
        throw ScenarioError(sc.captures.front().origin +
                            ": a capture needs the firmware's sampling interrupt; an open-loop run has none");
    for (std::size_t i = 0; i < sc.captures.size(); ++i) {
        const CaptureSpec& c = sc.captures[i];
        // Each capture is compared only with those before it, so the message points to the later
        // of two equal names. The names go into file names, where a duplicate would mean the same
        // files for both.
        for (std::size_t k = 0; k < i; ++k)
            if (sc.captures[k].name == c.name)
                throw ScenarioError(c.origin + ".name: '" + c.name + "' names two captures");
        // Equal lengths pass: with end_s = 1, a window of 0.25 + 0.75 s is accepted and 0.5 + 0.75
        // s is refused.
        if (c.pre_s + c.post_s > sc.end_s)
            throw ScenarioError(c.origin + ": the window (pre_s " + format_number(c.pre_s) + " + post_s " +
                                format_number(c.post_s) + " s) is longer than the run (" +
                                format_number(sc.end_s) + " s)");
        if (c.trigger.kind == TriggerKind::Time && c.trigger.at_s > sc.end_s)
            throw ScenarioError(c.origin + ".trigger.at_s = " + format_number(c.trigger.at_s) +
                                ": after the end of the run (" + format_number(sc.end_s) + " s)");
        if (c.trigger.kind == TriggerKind::Event) {
            std::string labels;
            bool found = false;
            // Goes through all events even after a match, since the same pass collects the labels
            // for the message. Several events may share a label.
            for (const ScenarioEvent& e : sc.events) {
                found = found || e.label == c.trigger.event;
                labels += (labels.empty() ? "'" : ", '") + e.label + "'";
            }
            if (!found)
                throw ScenarioError(
                    c.origin + ".trigger.event: no event labelled '" + c.trigger.event + "' (" +
                    (labels.empty() ? std::string("the scenario has no events") : "events: " + labels) + ")");
        }
    }
}

// Gives the trigger as readable text, e.g. "bus_V rising through 400 (occurrence 2)". Milestone
// and Time return at once because they have no occurrence; the others go on to the common end,
// which mentions the occurrence only above 1.
std::string describe(const CaptureTrigger& t) {
    std::string s;
    switch (t.kind) {
        case TriggerKind::Crossing:
            s = t.probe +
                (t.direction == CrossingDirection::Rising    ? " rising through "
                 : t.direction == CrossingDirection::Falling ? " falling through "
                                                             : " crossing ") +
                format_number(t.level);
            break;
        case TriggerKind::Change: s = t.probe + " changes"; break;
        case TriggerKind::Milestone: return describe(t.milestone);
        case TriggerKind::Event: s = "event '" + t.event + "'"; break;
        case TriggerKind::Time: return "at " + format_number(t.at_s) + " s";
    }
    if (t.occurrence > 1) s += " (occurrence " + std::to_string(t.occurrence) + ")";
    return s;
}

// The texts are those parse_milestone() accepts, so a trigger written out here can be read back.
// "?" is left for a kind outside the three named values.
std::string describe(const MilestoneTrigger& trigger) {
    switch (trigger.kind) {
        case MilestoneKind::RunState: return "state " + std::to_string(trigger.run_state);
        case MilestoneKind::InputFaultCleared: return "input fault cleared";
        case MilestoneKind::RelayClosed: return "relay closed";
    }
    return "?";
}

}  // namespace varnix::run
