/*
 * Turns a finished RunResult into three outputs: a JSON summary, a CSV with the harmonics of the
 * load plateaus, and a text report on a stream. On the JSON side small builders return one object
 * or array apiece, summary_json joins them, and the val() overloads decide how numbers, optionals
 * and text appear. The text side formats the same figures with printf patterns, so a figure added
 * to one side has to be added to the other by hand. The result is read through const references
 * and nothing is kept between calls, so the writers can run in any order. An empty optional or a
 * negative instant mostly stands for something that did not happen, and becomes null, a dash or a
 * line left out.
 */
#include "report.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "output_file.h"
#include "sample_recorder.h"

namespace varnix::run {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a leg added
// later without a name. A value outside the enumerators falls through to "?", which keeps the
// pointer valid for the printf and JSON callers.
const char* leg_name(plant::Leg leg) {
    switch (leg) {
        case plant::Leg::PhaseA: return "phase A";
        case plant::Leg::PhaseB: return "phase B";
        case plant::Leg::Slow: return "slow leg";
    }
    return "?";
}

// The attribute makes GCC and Clang check the arguments against the pattern, as they do for
// printf. It needs a declaration of its own because GCC does not take it after the parameter list
// of a definition. Arguments go through C varargs, so a std::string has to be passed as c_str().
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer: vsnprintf writes at most 511 characters and the terminating zero,
// and cuts what is longer. Long free text is therefore better streamed directly, as print_summary
// does with the scenario's description.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Subtracts the pass number at a from the one at b: with a in pass 100 and b in pass 340 the
// result is 240. It is negative when b lies before a, and empty when an instant is absent or
// pass_at gives no pass for it.
std::optional<std::int64_t> passes_between(const RunResult& r, std::optional<double> a,
                                           std::optional<double> b) {
    if (!a || !b) return std::nullopt;
    const auto pa = r.pass_at(*a);
    const auto pb = r.pass_at(*b);
    if (!pa || !pb) return std::nullopt;
    return *pb - *pa;
}

// Instants in seconds of simulated time; a field stays empty when the run never got there, which
// the report prints as "not reached" and the JSON as null.
struct KeyMilestones {
    std::optional<double> inside_s, cleared_s, s193_s, s194_s, s195_s, s204_s, relay_s;
};

// The milestones of the start that led to regulation: the states after the input fault cleared.
KeyMilestones key_milestones(const RunResult& r) {
    // The input, relay and running instants are taken straight from the timeline's queries; the
    // states in between need the scan below, because a run can pass through them more than once.
    KeyMilestones k;
    const Timeline& t = r.timeline;
    k.inside_s = t.first_input_inside_s();
    k.cleared_s = t.first({MilestoneKind::InputFaultCleared, 0});
    k.relay_s = t.first({MilestoneKind::RelayClosed, 0});
    k.s204_s = t.first({MilestoneKind::RunState, kRunStateRunning});
    // Later matches overwrite earlier ones, so each state keeps its last entry between the
    // clearing of the fault and the first running state. If a state is entered at 0.5 s and again
    // at 0.9 s, with the clear at 0.3 s and running at 1.2 s, 0.9 s stays. Without a clear there
    // is no lower bound, and without a running state the scan goes to the end.
    for (const TimelineEntry& e : t.entries()) {
        if (e.event != MilestoneEvent::RunState || (k.cleared_s && e.t_s < *k.cleared_s)) continue;
        // Leaving at the first later entry relies on the entries being in time order. It keeps the
        // states of a restart after regulation from replacing those of the start reported here.
        if (k.s204_s && e.t_s > *k.s204_s) break;
        // The indices into kRunStates tie the fields to the states; summary_json and print_summary
        // build their labels from the same indices, so all three places have to change together.
        if (e.value == kRunStates[1]) k.s193_s = e.t_s;
        if (e.value == kRunStates[2]) k.s194_s = e.t_s;
        if (e.value == kRunStates[3]) k.s195_s = e.t_s;
    }
    return k;
}

// Translates the convention of the figures, where a negative instant means "never", into an
// optional. Zero is a real instant and is kept; a NaN fails the comparison and comes out empty as
// well.
std::optional<double> when(double t_s) { return t_s >= 0.0 ? std::optional<double>(t_s) : std::nullopt; }

// summary.json is built with nlohmann::ordered_json (keys in the order written). Numbers carry nine
// significant digits, as the report shows them; a value that is not finite, or not there, is null.
using Json = nlohmann::ordered_json;

// A finite number to nine significant digits (empty when not finite).
std::string nine_digits(double v) {
    // Infinity and NaN have no JSON number, and the empty text becomes an empty field in the CSV,
    // so they are sorted out before to_chars would spell them.
    if (!std::isfinite(v)) return {};
    std::array<char, 40> buf{};
    // Nine significant digits with sign, point and a three-digit exponent need far fewer than 40
    // characters. to_chars ignores the locale, so the decimal separator is always a point, which a
    // comma-separated file depends on.
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, 9);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string();
}

// Rounds by printing to nine digits and reading the text back, so the JSON holds a number and not
// a string. For example 0.12345678949 becomes the double nearest to 0.123456789, which the JSON
// writer can then print in its short form.
Json val(double v) {
    if (!std::isfinite(v)) return nullptr;
    const std::string text = nine_digits(v);
    double rounded = v;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}
// Absent and not finite end up the same: an empty optional gives null here, and a present value
// goes through the double overload, which gives null for infinity or NaN.
Json val(const std::optional<double>& v) { return v ? val(*v) : Json(nullptr); }
Json val(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
// The integer overloads keep counts exact instead of rounding them to nine digits. A plain int
// converts equally well to double, to either 64-bit type and to bool, which makes the call
// ambiguous; that is why callers cast to one of the two types first.
Json val(std::int64_t v) { return v; }
Json val(std::uint64_t v) { return v; }
Json val(bool v) { return v; }
Json val(std::string_view v) { return std::string(v); }
Json val(const char* v) { return std::string(v); }  // not the bool overload

// With no extreme recorded the whole object is null, not an object of null fields, so a reader has
// to test the object before its members.
Json bus_extreme_json(const std::optional<BusExtreme>& x) {
    if (!x) return nullptr;
    Json o = Json::object();
    o["V"] = val(x->V);
    o["t_s"] = val(x->t_s);
    o["reference_V"] = val(x->reference_V);
    o["distance_percent"] = val(x->distance_percent());
    return o;
}

Json peak_json(double A, double t_s) {
    Json o = Json::object();
    o["A"] = val(A);
    o["t_s"] = val(t_s);
    return o;
}

// Builds a JSON array with one element per array slot, in index order, so the position in the
// output is the index in the figures. The caller's function decides whether a slot is a number, a
// count or an instant.
template <class T, std::size_t N, class F>
Json array_json(const std::array<T, N>& a, F each) {
    Json o = Json::array();
    for (const T& x : a) o.push_back(each(x));
    return o;
}

// Serves both the whole run (from verdict_json) and a single plateau (from plateau_json), so a key
// added here appears in both places.
Json step_figures_json(const StepFigures& f) {
    Json o = Json::object();
    o["from_s"] = val(f.from_s);
    o["to_s"] = val(f.to_s);
    o["relay_closed_seen"] = val(f.relay_closed_seen);
    o["line_peak"] = peak_json(f.line_peak.value, f.line_peak.t_s);
    // The order matches the index of phase_peak and reverse: 0 is phase A and 1 is phase B. The
    // names are also the prefixes of the keys, giving "phase_a_peak" and "phase_a_reverse".
    const char* names[2] = {"phase_a", "phase_b"};
    for (std::size_t k = 0; k < 2; ++k)
        o[std::string(names[k]) + "_peak"] = peak_json(f.phase_peak[k].value, f.phase_peak[k].t_s);
    for (std::size_t k = 0; k < 2; ++k) {
        const ReverseFigures& r = f.reverse[k];
        Json x = Json::object();
        x["peak_A"] = val(r.peak_A);
        x["peak_s"] = val(r.peak_s);
        x["events"] = val(r.events);
        x["duration_s"] = val(r.duration_s);
        x["energy_J"] = val(r.energy_J);
        x["worst_A"] = val(r.worst_A);
        // Without an event there is no worst instance, so -1.0 is passed to when(), which makes
        // the key null whatever worst_s holds.
        x["worst_s"] = val(when(r.events > 0 ? r.worst_s : -1.0));
        o[std::string(names[k]) + "_reverse"] = std::move(x);
    }
    o["bus_min"] = bus_extreme_json(f.bus_min);
    o["bus_max"] = bus_extreme_json(f.bus_max);
    o["regulated_low"] = bus_extreme_json(f.regulated_low);
    o["regulated_high"] = bus_extreme_json(f.regulated_high);
    // val is an overloaded name and cannot be handed to a template parameter directly, so these
    // lambdas pick the overload. instant additionally turns a negative time into null, so a
    // comparator that never acted shows a count of 0 and a null first instant.
    const auto number = [](double v) { return val(v); };
    const auto instant = [](double t) { return val(when(t)); };
    const auto count = [](std::uint64_t n) { return val(n); };
    o["beyond_cbc_s"] = array_json(f.beyond_cbc_s, number);
    o["beyond_cbc_first_s"] = array_json(f.beyond_cbc_first_s, instant);
    o["line_cycles"] = val(static_cast<std::uint64_t>(f.cycles));
    o["cycle_mean_min_V"] = val(f.cycle_mean_min_V);
    o["cycle_mean_max_V"] = val(f.cycle_mean_max_V);
    o["cycle_spread_V"] = val(f.cycle_spread_V());
    o["settled_s"] = val(f.settled_s);
    o["phase_mode_toggles"] = val(f.phase_mode_toggles);
    o["ov_band_entries"] = val(f.ov_band_entries);
    o["burst_entries"] = val(f.burst_entries);
    o["comparator_events"] = array_json(f.comparator_events, count);
    o["comparator_first_s"] = array_json(f.comparator_first_s, instant);
    o["port_activations"] = array_json(f.port_activations, count);
    o["port_first_s"] = array_json(f.port_first_s, instant);
    return o;
}

// Writes the findings of every level, the Ok ones included, unlike the plateau part of the text
// report. A finding without an instant keeps its place with a null t_s.
Json findings_json(const std::vector<Finding>& findings) {
    Json a = Json::array();
    for (const Finding& f : findings) {
        Json o = Json::object();
        o["level"] = val(level_name(f.level));
        o["kind"] = val(f.kind);
        o["text"] = val(f.text);
        o["t_s"] = val(when(f.t_s));
        o["accepted_by_expectation"] = val(f.accepted);
        a.push_back(std::move(o));
    }
    return a;
}

// Puts the reference levels next to the figures and findings, so a reader of the JSON can compare
// a peak with its level without knowing the hardware.
Json verdict_json(const RunVerdict& v) {
    Json o = Json::object();
    o["level"] = val(level_name(v.level));
    o["exit_code"] = val(static_cast<std::int64_t>(v.exit_code));
    const ReferenceLevels& l = v.levels;
    Json levels = Json::object();
    levels["rated_power_W"] = val(l.rated_power_W);
    levels["rated_line_peak_A"] = val(l.rated_line_peak_A);
    levels["rated_phase_peak_A"] = val(l.rated_phase_peak_A);
    levels["cycle_by_cycle_A"] = val(l.cbc_level_A);
    levels["adc_full_scale_A"] = val(l.adc_full_scale_A);
    levels["bus_comparator_V"] = val(l.bus_comparator_V);
    o["levels"] = std::move(levels);
    o["figures"] = step_figures_json(v.figures);
    o["findings"] = findings_json(v.findings);
    Json expectations = Json::array();
    for (const ExpectationResult& e : v.expectations) {
        Json x = Json::object();
        x["key"] = val(e.key);
        x["held"] = val(e.held);
        x["detail"] = val(e.detail);
        expectations.push_back(std::move(x));
    }
    o["expectations"] = std::move(expectations);
    Json stops = Json::array();
    for (const RunFacts::Stop& s : v.facts.stops) {
        Json x = Json::object();
        x["t_s"] = val(s.t_s);
        x["cause"] = val(s.cause);
        stops.push_back(std::move(x));
    }
    o["stops"] = std::move(stops);
    o["restarted"] = val(v.facts.restarted);
    o["latched_off"] = val(v.facts.latched_off);
    o["first_regulating_s"] = val(v.facts.first_regulating_s);
    // There is no val() overload for an optional string, so the choice is made here. Both branches
    // of the conditional need the type Json, hence Json(nullptr) and not a bare nullptr.
    o["never_started_reason"] =
        v.facts.never_started_reason ? val(*v.facts.never_started_reason) : Json(nullptr);
    Json not_applied = Json::array();
    for (const std::string& e : v.events_not_applied) not_applied.push_back(e);
    o["events_not_applied"] = std::move(not_applied);
    return o;
}

// The findings worth a line: warnings and dangers, with the instant of the worst instance.
void print_findings(std::ostream& out, const std::vector<Finding>& findings, const char* indent, bool all) {
    // With all set, Ok findings are printed too: print_verdict asks for the complete table,
    // print_plateau only for what stands out.
    for (const Finding& f : findings) {
        if (!all && f.level == Level::Ok) continue;
        const std::string t = f.t_s >= 0.0 ? format("%.6f s", f.t_s) : std::string("-");
        // The column widths (8, 30 and 14) fit the heading that print_verdict writes, so a change
        // to one needs the other. Shorter entries are padded; longer ones push the rest of the
        // line to the right.
        out << format("%s%-8s %-30s %14s  %s%s\n", indent, level_name(f.level), f.kind.c_str(), t.c_str(),
                      f.text.c_str(), f.accepted ? "  [accepted: its [expect] bound held]" : "");
    }
}

// The total comes from the struct's own total_W() and not from a sum here, so the JSON and the
// figures cannot disagree on what it includes.
Json phase_losses_json(const PhaseLosses& l) {
    Json o = Json::object();
    o["conduction_W"] = val(l.conduction_W);
    o["overlap_W"] = val(l.overlap_W);
    o["output_charge_W"] = val(l.output_charge_W);
    o["recovery_W"] = val(l.recovery_W);
    o["inductor_copper_W"] = val(l.copper_W);
    o["inductor_core_W"] = val(l.core_W);
    o["total_W"] = val(l.total_W());
    return o;
}

// The verdict key is written whether or not the harmonics were measured, so "in_scope", "reason"
// and the status of each order have to be read with it. Empty texts become null.
Json power_quality_json(const PowerQuality& q) {
    Json o = Json::object();
    o["standard"] = val("IEC 61000-3-2 class A");
    o["verdict"] = val(q.verdict);
    o["reason"] = q.reason.empty() ? Json(nullptr) : val(q.reason);
    o["in_scope"] = val(q.in_scope);
    o["scope_note"] = q.scope_note.empty() ? Json(nullptr) : val(q.scope_note);
    o["from_s"] = val(q.from_s);
    o["to_s"] = val(q.to_s);
    o["whole_line_cycles"] = val(static_cast<std::uint64_t>(q.whole_cycles));
    o["windows"] = val(static_cast<std::uint64_t>(q.windows));
    o["cycles_per_window"] = val(static_cast<std::uint64_t>(q.cycles_per_window));
    o["line_voltage_rms_V"] = val(q.line_rms_V);
    o["line_frequency_Hz"] = val(q.line_frequency_Hz);
    o["current_rms_A"] = val(q.current_rms_A);
    o["fundamental_A"] = val(q.fundamental_A);
    o["dc_A"] = val(q.dc_A);
    o["thd"] = val(q.thd);
    o["power_factor"] = val(q.power_factor);
    o["displacement_factor"] = val(q.displacement_factor);
    o["disregard_below_A"] = val(q.disregard_below_A);
    o["pohc_A"] = val(q.pohc_A);
    o["pohc_limit_A"] = val(q.pohc_limit_A);
    Json harmonics = Json::array();
    for (const HarmonicFigure& h : q.harmonics) {
        Json x = Json::object();
        x["order"] = val(static_cast<std::int64_t>(h.order));
        x["A"] = val(h.rms_A);
        // The largest value over the windows exists only when at least one window was formed;
        // otherwise the key is null and not a misleading zero.
        x["window_max_A"] = q.windows > 0 ? val(h.window_max_A) : Json(nullptr);
        x["limit_A"] = val(h.limit_A);
        x["margin_A"] = val(h.margin_A);
        x["percent_of_limit"] = val(h.percent_of_limit);
        // Until the measurement has been made the status of an order carries no judgement, so a
        // fixed text replaces it; harmonics_csv does the same.
        x["status"] = val(q.measured ? status_name(h.status) : "not measured");
        harmonics.push_back(std::move(x));
    }
    o["harmonics"] = std::move(harmonics);
    return o;
}

// The harmonics in three columns of 13 orders: the value in mA, the share of its limit, and a mark:
// '-' disregarded, '*' within 150 % by the allowance of orders 21 ... 39, '!' above its limit.
void print_power_quality(std::ostream& out, const PowerQuality& q) {
    // Without a whole line cycle, or without a measurement, the table would consist of meaningless
    // numbers, so only the reason is printed.
    if (q.whole_cycles == 0 || !q.measured) {
        out << "    harmonics  not measured: " << q.reason << "\n";
        return;
    }
    std::string verdict = q.pass ? "PASS" : "FAIL";
    // The note is added to a PASS as well as to a FAIL: the comparison is still shown, with the
    // remark that the limits do not strictly apply.
    if (!q.in_scope) verdict += " (outside the limits' scope: " + q.scope_note + ")";
    out << format("    harmonics  IEC 61000-3-2 class A over %zu whole line cycles: %s\n", q.whole_cycles,
                  verdict.c_str());
    out << format(
        "      THD %.2f %%, PF %.4f, displacement %.4f; fundamental %.3f A of %.3f A rms; "
        "POHC %.4f A (limit %.4f A)\n",
        100.0 * q.thd, q.power_factor, q.displacement_factor, q.fundamental_A, q.current_rms_A, q.pohc_A,
        q.pohc_limit_A);
    out << format(
        "      disregarded below %.1f mA; %zu windows of %zu cycles checked against 150 %% of each limit\n",
        1e3 * q.disregard_below_A, q.windows, q.cycles_per_window);
    if (!q.pass) out << "      fails: " << q.reason << "\n";
    constexpr std::size_t kRows = 13;
    out << "       n      mA  %lim     n      mA  %lim     n      mA  %lim\n";
    // The table is filled column by column but printed row by row, so row 0 takes indices 0, 13
    // and 26 and row 12 takes 12, 25 and 38. That covers 39 entries; a longer list needs more rows
    // or columns.
    for (std::size_t row = 0; row < kRows; ++row) {
        out << "     ";
        for (std::size_t col = 0; col < 3; ++col) {
            const std::size_t i = row + col * kRows;
            // Indices grow from column to column, so once one is past the end the rest of the row
            // is too. A shorter list simply leaves the right-hand columns empty.
            if (i >= q.harmonics.size()) break;
            const HarmonicFigure& h = q.harmonics[i];
            const char mark = h.status == HarmonicStatus::Disregarded ? '-'
                              : h.status == HarmonicStatus::Allowance ? '*'
                              : h.status == HarmonicStatus::Exceeds   ? '!'
                                                                      : ' ';
            // Currents are scaled from A to mA: 0.0123 A prints as 12.3. The mark follows the
            // percentage without a space, so that it takes no column of its own in the heading.
            out << format(" %3d %7.1f %5.1f%c", h.order, 1e3 * h.rms_A, h.percent_of_limit, mark);
        }
        out << "\n";
    }
}

// The "verdict" key of a plateau holds its step figures, not a level; the judgement is in
// "findings". "converter_stopped_s" is null unless the fault reaction stopped the converter during
// the plateau.
Json plateau_json(const PlateauReport& p) {
    const PlateauFigures& f = p.figures;
    Json o = Json::object();
    o["label"] = val(p.label);
    o["begins_s"] = val(p.begins_s);
    o["converter_stopped_s"] = val(p.stopped_s);
    o["measured_from_s"] = val(f.start_s);
    o["measured_to_s"] = val(f.end_s);
    o["whole_line_cycles"] = val(static_cast<std::uint64_t>(f.whole_cycles));
    o["energy_window_to_s"] = val(f.window_end_s);
    o["bus_mean_V"] = val(f.bus_mean_V);
    o["bus_min_V"] = val(f.bus_min_V);
    o["bus_max_V"] = val(f.bus_max_V);
    o["bus_peak_to_peak_V"] = val(f.bus_peak_to_peak_V);
    o["bus_mean_counts"] = val(f.bus_mean_counts);
    o["bus_reference_counts"] = val(f.bus_reference_counts);
    o["bus_peak_to_peak_counts"] = val(f.bus_peak_to_peak_counts);
    o["line_voltage_rms_V"] = val(f.line_voltage_rms_V);
    o["line_current_rms_A"] = val(f.line_current_rms_A);
    o["source_power_W"] = val(f.source_power_W);
    o["input_power_W"] = val(f.input_power_W);
    o["output_power_W"] = val(f.output_power_W);
    o["stored_power_W"] = val(f.stored_power_W);
    o["bus_energy_change_J"] = val(f.bus_energy_change_J);
    o["losses_W"] = val(f.losses_W);
    o["balance_W"] = val(f.balance_W);
    Json loss = Json::object();
    loss["phase_a"] = phase_losses_json(f.loss.phase_a);
    loss["phase_b"] = phase_losses_json(f.loss.phase_b);
    loss["slow_leg_conduction_W"] = val(f.loss.slow_leg_W);
    loss["bus_capacitor_esr_W"] = val(f.loss.bus_capacitor_esr_W);
    loss["inrush_resistor_W"] = val(f.loss.inrush_resistor_W);
    loss["relay_contact_W"] = val(f.loss.relay_contact_W);
    loss["converter_total_W"] = val(f.loss.converter_W());
    loss["line_impedance_W"] = val(f.loss.line_impedance_W);
    o["loss_breakdown"] = std::move(loss);
    o["power_factor"] = val(f.power_factor);
    o["current_thd"] = val(f.current_thd);
    o["phase_a_rms_A"] = val(f.phase_a_rms_A);
    o["phase_b_rms_A"] = val(f.phase_b_rms_A);
    o["phase_balance"] = val(f.phase_balance);
    o["efficiency"] = val(f.efficiency);
    o["power_quality"] = power_quality_json(f.power_quality);
    o["verdict"] = step_figures_json(p.verdict);
    o["findings"] = findings_json(p.findings);
    return o;
}

void print_plateau(std::ostream& out, const PlateauReport& p) {
    const PlateauFigures& f = p.figures;
    out << format("  %s, %.3f ... %.3f s\n", p.label.c_str(), f.start_s, f.end_s);
    out << format(
        "    bus      %7.2f V mean (%6.1f counts), %6.2f V peak-to-peak (%5.1f counts; %.2f ... %.2f V)\n",
        f.bus_mean_V, f.bus_mean_counts, f.bus_peak_to_peak_V, f.bus_peak_to_peak_counts, f.bus_min_V,
        f.bus_max_V);
    // The test keeps a zero reference out of the division. The deviation is the ratio less one: a
    // mean of 2020 counts against a reference of 2000 prints as +1.00 %.
    if (f.bus_reference_counts > 0.0)
        out << format("    firmware bus reference %6.1f counts mean (VgainU16), bus %+.2f %% from it\n",
                      f.bus_reference_counts, 100.0 * (f.bus_mean_counts / f.bus_reference_counts - 1.0));
    if (f.whole_cycles == 0) {
        out << format("    shorter than a line cycle: no rms, PF or THD; powers over %.4f s\n",
                      f.window_end_s - f.start_s);
    } else {
        out << format("    powers and rms values over %zu whole line cycles (to %.4f s)\n", f.whole_cycles,
                      f.window_end_s);
    }
    // Below a watt from the line (burst at standby, the bus capacitor feeding the load) power
    // factor and distortion say nothing.
    const bool drawing = f.input_power_W > 1.0 && f.whole_cycles > 0;
    // This line is left open on purpose: the next statement ends it with the power factor and
    // distortion, or with "n/a" when too little power is drawn.
    out << format(
        "    input    %7.2f V rms, %6.3f A rms, %8.2f W at the converter's terminals (%.2f W from the "
        "source)",
        f.line_voltage_rms_V, f.line_current_rms_A, f.input_power_W, f.source_power_W);
    out << (drawing ? format(", PF %.4f, THD %.2f %%\n", f.power_factor, 100.0 * f.current_thd)
                    : std::string(", PF and THD n/a\n"));
    if (drawing) print_power_quality(out, f.power_quality);
    out << format(
        "    output   %8.2f W, bus capacitor %+.3f J (%+.2f W stored), losses %6.2f W, balance %+.3f W\n",
        f.output_power_W, f.bus_energy_change_J, f.stored_power_W, f.losses_W, f.balance_W);
    // Uses the same one-watt threshold as the power factor, but not the whole-cycle condition,
    // since efficiency is a ratio of powers and these are also given for a plateau shorter than a
    // cycle.
    if (f.input_power_W > 1.0)
        out << format("    efficiency %.2f %% ((output + stored) / input)\n", 100.0 * f.efficiency);
    const LossBreakdown& l = f.loss;
    out << "    losses [W]           phase A  phase B\n";
    // Keeps the two phase columns aligned under the heading above: 18 characters for the name,
    // then two numbers of width 7.
    const auto row = [&](const char* what, double a, double b) {
        out << format("      %-18s %7.2f  %7.2f\n", what, a, b);
    };
    row("switch conduction", l.phase_a.conduction_W, l.phase_b.conduction_W);
    row("V-I overlap", l.phase_a.overlap_W, l.phase_b.overlap_W);
    row("output charge", l.phase_a.output_charge_W, l.phase_b.output_charge_W);
    row("diode recovery", l.phase_a.recovery_W, l.phase_b.recovery_W);
    row("inductor copper", l.phase_a.copper_W, l.phase_b.copper_W);
    row("inductor core", l.phase_a.core_W, l.phase_b.core_W);
    out << format(
        "      slow leg %.2f, bus capacitor ESR %.2f, inrush resistor %.2f, relay contact %.2f; line "
        "impedance %.2f (outside)\n",
        l.slow_leg_W, l.bus_capacitor_esr_W, l.inrush_resistor_W, l.relay_contact_W, l.line_impedance_W);
    out << format("    phases   A %.3f A rms, B %.3f A rms, balance A/B %.3f\n", f.phase_a_rms_A,
                  f.phase_b_rms_A, f.phase_balance);
    // Warns the reader that the averages above cover both switching and standstill, so losses and
    // efficiency do not describe either state alone.
    if (p.stopped_s)
        out << format("    the fault reaction held the converter stopped from %.4f s: the figures mix both\n",
                      *p.stopped_s);
    const StepFigures& v = p.verdict;
    out << format("    peaks    line %.1f A (%.4f s), phase A %.1f A (%.4f s), B %.1f A (%.4f s)\n",
                  v.line_peak.value, v.line_peak.t_s, v.phase_peak[0].value, v.phase_peak[0].t_s,
                  v.phase_peak[1].value, v.phase_peak[1].t_s);
    // Both extremes have to be present before they are dereferenced. This range covers every step
    // from v.from_s, while the bus line at the top of the plateau uses the figures' own measuring
    // interval, so the two can differ.
    if (v.bus_min && v.bus_max)
        out << format("    bus      %.1f ... %.1f V (%.4f s, %.4f s), every step from %.3f s\n", v.bus_min->V,
                      v.bus_max->V, v.bus_min->t_s, v.bus_max->t_s, v.from_s);
    out << format(
        "    reverse  A peak %.1f A, %llu events, %.3f ms, %.3f J; B peak %.1f A, %llu events, %.3f ms, %.3f "
        "J\n",
        v.reverse[0].peak_A, static_cast<unsigned long long>(v.reverse[0].events),
        v.reverse[0].duration_s * 1e3, v.reverse[0].energy_J, v.reverse[1].peak_A,
        static_cast<unsigned long long>(v.reverse[1].events), v.reverse[1].duration_s * 1e3,
        v.reverse[1].energy_J);
    // The counters are cast because %llu expects unsigned long long, while a 64-bit count may be
    // an unsigned long on the platform; the attribute on format() would report the mismatch.
    out << format(
        "    settled  %llu line-cycle means spread %.2f V; phase-mode toggles %llu, OV band entries %llu, "
        "burst entries %llu in %.3f s\n",
        static_cast<unsigned long long>(v.cycles), v.cycle_spread_V(),
        static_cast<unsigned long long>(v.phase_mode_toggles),
        static_cast<unsigned long long>(v.ov_band_entries), static_cast<unsigned long long>(v.burst_entries),
        v.settled_s);
    print_findings(out, p.findings, "    ! ", false);
}

}  // namespace

// Builds the whole document in memory and returns it as a single line with a newline at its end.
// Keys appear in the order of assignment, so moving a block changes the file even when no value
// changes.
std::string summary_json(const RunResult& r) {
    const Scenario& sc = r.scenario;
    const bool closed = sc.mode == RunMode::ClosedLoop;
    Json j = Json::object();
    Json scenario = Json::object();
    scenario["name"] = val(sc.name);
    scenario["description"] = val(sc.description);
    scenario["mode"] = val(closed ? "closed_loop" : "open_loop");
    scenario["end_s"] = val(r.end_s);
    j["scenario"] = std::move(scenario);

    // Milestones, timeline and event counts come from the firmware's passes and states, so an
    // open-loop run leaves these keys out altogether instead of writing them as null.
    if (closed) {
        const KeyMilestones k = key_milestones(r);
        // The key carries the state's number, so a state of 204 gives "state_204_s". Readers of
        // the file depend on these names, which follow the constants when they change.
        const auto state_key = [](std::uint16_t state) { return "state_" + std::to_string(state) + "_s"; };
        Json m = Json::object();
        m["pass_origin_s"] = val(r.pass_origin_s);
        m["input_level_inside_s"] = val(k.inside_s);
        m["input_fault_cleared_s"] = val(k.cleared_s);
        m[state_key(kRunStates[1])] = val(k.s193_s);
        m[state_key(kRunStates[2])] = val(k.s194_s);
        m[state_key(kRunStates[3])] = val(k.s195_s);
        m[state_key(kRunStateRunning)] = val(k.s204_s);
        m["relay_contact_closed_s"] = val(k.relay_s);
        // Passes from the first pass with the input inside its window to the pass that cleared the
        // fault; the inside passes the window timer counted up to and including that pass (band
        // passes pause it); passes from the clearing pass to the running state.
        m["passes_first_inside_to_fault_cleared"] = val(passes_between(r, k.inside_s, k.cleared_s));
        m["inside_passes_at_fault_clear"] = val(r.timeline.inside_passes_at_clear());
        m["band_passes_before_fault_clear"] = val(r.timeline.band_passes_before_clear());
        m["passes_fault_cleared_to_state_" + std::to_string(kRunStateRunning)] =
            val(passes_between(r, k.cleared_s, k.s204_s));
        j["milestones"] = std::move(m);

        Json timeline = Json::array();
        for (const TimelineEntry& e : r.timeline.entries()) {
            Json x = Json::object();
            x["t_s"] = val(e.t_s);
            x["pass"] = val(r.pass_at(e.t_s));
            x["event"] = val(event_name(e.event));
            x["value"] = val(e.value);
            x["text"] = val(describe(e));
            timeline.push_back(std::move(x));
        }
        j["timeline"] = std::move(timeline);
        Json counts = Json::object();
        // Casting the index to the enum relies on the enumerators running from 0 without gaps.
        // Kinds that never occurred are written with 0, and the counts can exceed the entries in
        // "timeline", where a kind is listed only up to a limit.
        for (std::size_t i = 0; i < kMilestoneEventCount; ++i) {
            const auto e = static_cast<MilestoneEvent>(i);
            counts[std::string(event_name(e))] = val(r.timeline.count(e));
        }
        j["event_counts"] = std::move(counts);
    }

    Json events = Json::array();
    for (const AppliedEvent& e : r.events) {
        Json x = Json::object();
        x["t_s"] = val(e.t_s);
        x["label"] = val(e.label);
        events.push_back(std::move(x));
    }
    j["scenario_events"] = std::move(events);

    Json plateaus = Json::array();
    for (const PlateauReport& p : r.plateaus) plateaus.push_back(plateau_json(p));
    j["plateaus"] = std::move(plateaus);

    Json gate = Json::object();
    gate["shoot_throughs"] = val(static_cast<std::uint64_t>(r.shoot_throughs.size()));
    Json first = Json::array();
    // The count above covers every shoot-through; the list stops after 20, so that a run with a
    // faulty gate pattern does not swell the file.
    for (std::size_t i = 0; i < r.shoot_throughs.size() && i < 20; ++i) {
        Json x = Json::object();
        x["t_s"] = val(r.shoot_throughs[i].time_s);
        x["leg"] = val(leg_name(r.shoot_throughs[i].leg));
        first.push_back(std::move(x));
    }
    gate["first"] = std::move(first);
    j["gate_safety"] = std::move(gate);

    j["verdict"] = verdict_json(r.verdict);
    Json captures = Json::array();
    for (const CaptureReport& c : r.captures) {
        Json x = Json::object();
        x["name"] = c.name;
        x["trigger"] = c.trigger;
        x["trigger_s"] = val(c.trigger_s);
        x["pre_s"] = val(c.pre_s);
        x["post_s"] = val(c.post_s);
        // The sample instants are plain doubles and hold nothing useful without a trigger, so
        // trigger_s decides whether they are written or null.
        x["first_sample_s"] = c.trigger_s ? val(c.first_sample_s) : Json(nullptr);
        x["last_sample_s"] = c.trigger_s ? val(c.last_sample_s) : Json(nullptr);
        x["samples"] = val(c.samples);
        x["level_changes"] = val(c.level_changes);
        x["complete"] = c.complete;
        x["columns"] = c.columns;
        Json files = Json::array();
        // Only the file name is stored, without its directory, so the summary does not depend on
        // where the run wrote its output.
        for (const std::filesystem::path& f : c.files) files.push_back(f.filename().string());
        x["files"] = std::move(files);
        captures.push_back(std::move(x));
    }
    j["captures"] = std::move(captures);
    j["inrush_peak_A"] = val(r.inrush_peak_A);
    j["final_bus_V"] = val(r.final_bus_V);
    Json counters = Json::object();
    counters["chip_events"] = val(r.counters.chip_events);
    counters["environment_advances"] = val(r.counters.environment_advances);
    counters["sampling_interrupts"] = val(r.counters.sampling_interrupts);
    counters["plant_steps"] = val(r.counters.plant_steps);
    counters["plant_gate_edges"] = val(r.counters.plant_gate_edges);
    counters["plant_solved_events"] = val(r.counters.plant_solved_events);
    counters["csv_rows"] = val(r.counters.csv_rows);
    j["counters"] = std::move(counters);
    // Invalid UTF-8 in a scenario's texts is replaced rather than refused.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// The text is complete before write_output is called, so an exception while building it leaves the
// file unopened.
void write_summary_json(const RunResult& r, const std::filesystem::path& file) {
    write_output(file, summary_json(r));
}

// One row per plateau and harmonic order, with the plateau's verdict repeated in each row so that
// a row can be read alone. A plateau without harmonics contributes no row.
std::string harmonics_csv(const RunResult& r) {
    std::string text =
        "plateau,label,order,rms_A,window_max_A,limit_A,margin_A,percent_of_limit,status,plateau_verdict\n";
    // Uses the digits directly and not val(): a value that is not finite becomes an empty field
    // here, where the JSON has null.
    const auto number = nine_digits;
    // Labels are free text and may contain commas, so they are always quoted, and a quote inside
    // is doubled: 50 "W" becomes "50 ""W""".
    const auto quoted = [](const std::string& s) {
        std::string q = "\"";
        for (const char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    for (std::size_t i = 0; i < r.plateaus.size(); ++i) {
        const PowerQuality& q = r.plateaus[i].figures.power_quality;
        for (const HarmonicFigure& h : q.harmonics) {
            // Plateaus are numbered from 1 in the file, while the JSON array counts from 0:
            // plateau 1 here is element 0 there.
            text += std::to_string(i + 1) + ',' + quoted(r.plateaus[i].label) + ',' +
                    std::to_string(h.order) + ',' + number(h.rms_A) + ',' +
                    (q.windows > 0 ? number(h.window_max_A) : std::string()) + ',' + number(h.limit_A) + ',' +
                    number(h.margin_A) + ',' + number(h.percent_of_limit) + ',' +
                    (q.measured ? status_name(h.status) : "not measured") + ',' + q.verdict + '\n';
        }
    }
    return text;
}

void write_harmonics_csv(const RunResult& r, const std::filesystem::path& file) {
    write_output(file, harmonics_csv(r));
}

// Prints from the general to the particular: start-up, timeline, plateaus, run-wide figures and
// captures, with the verdict last so that it stands at the end of the terminal output.
void print_summary(const RunResult& r, std::ostream& out, bool speed) {
    const Scenario& sc = r.scenario;
    const bool closed = sc.mode == RunMode::ClosedLoop;
    out << "Varnix " << (closed ? "closed-loop" : "plant-only open-loop") << " run: " << sc.name << "\n";
    if (!sc.description.empty()) out << "  " << sc.description << "\n";
    // This line depends on the speed of the machine, so it is printed only on request; the test of
    // wall_s also guards the divisions. A run of 2 s simulated in 10 s shows 0.200 simulated s per
    // s.
    if (speed && r.wall_s > 0.0)
        out << format(
            "  simulated %.3f s in %.1f s wall clock (%.3f simulated s per s; %.0f chip events/s)\n", r.end_s,
            r.wall_s, r.end_s / r.wall_s, static_cast<double>(r.counters.chip_events) / r.wall_s);

    if (closed) {
        const KeyMilestones k = key_milestones(r);
        // Prints one milestone, or "not reached" without its note. A pass of -1 means that the
        // instant is known but pass_at gave no pass for it.
        const auto line = [&](const std::string& what, std::optional<double> t,
                              const std::string& note = {}) {
            const auto pass = t ? r.pass_at(*t) : std::nullopt;
            if (!t) {
                out << format("  %-36s   not reached\n", what.c_str());
                return;
            }
            out << format("  %-36s %9.4f s  pass %5lld  %s\n", what.c_str(), *t,
                          static_cast<long long>(pass.value_or(-1)), note.c_str());
        };
        const auto inside_passes = r.timeline.inside_passes_at_clear();
        const auto to_run = passes_between(r, k.cleared_s, k.s204_s);
        out << "\nStart-up (the start that led to regulation)\n";
        line("input level inside its window", k.inside_s);
        line("input under-voltage fault cleared", k.cleared_s,
             inside_passes
                 ? format("(inside pass %lld of the window timer)", static_cast<long long>(*inside_passes))
                 : std::string());
        line(format("state %u (loops enabled)", unsigned{kRunStates[1]}), k.s193_s);
        // The braces convert the state's number to unsigned, which is what %u expects, and would
        // refuse a conversion that could lose digits.
        line(format("state %u (pre-run)", unsigned{kRunStates[2]}), k.s194_s);
        line("relay contact closed", k.relay_s);
        line(format("state %u (settling)", unsigned{kRunStates[3]}), k.s195_s);
        line(format("state %u (running)", unsigned{kRunStateRunning}), k.s204_s,
             to_run ? format("(%lld passes after the clear)", static_cast<long long>(*to_run))
                    : std::string());

        out << "\nTimeline of every change                                 time [s]    pass\n";
        for (const TimelineEntry& e : r.timeline.entries()) {
            // These two kinds are left out of the printed table only: the JSON timeline keeps
            // them, and the note on shortened lists below still covers them.
            if (e.event == MilestoneEvent::StartFlag || e.event == MilestoneEvent::RelayRequested) continue;
            const auto pass = r.pass_at(e.t_s);
            // The strings behind both c_str() calls are temporaries that live until the end of
            // this statement, so the calls have to stay inside it; a pointer stored beforehand
            // would dangle.
            out << format("  %-52s %9.4f  %6s\n", describe(e).c_str(), e.t_s,
                          pass ? std::to_string(*pass).c_str() : "-");
        }
        // Tells the reader that the table is incomplete for a kind that changed more often than is
        // listed, and gives the true number.
        for (std::size_t i = 0; i < kMilestoneEventCount; ++i) {
            const auto e = static_cast<MilestoneEvent>(i);
            if (r.timeline.count(e) > Timeline::kListedPerKind)
                out << format("  (%s: %llu changes, the first %zu listed)\n", event_name(e),
                              static_cast<unsigned long long>(r.timeline.count(e)), Timeline::kListedPerKind);
        }
    }

    if (!r.events.empty()) {
        out << "\nScenario events\n";
        for (const AppliedEvent& e : r.events) out << format("  %9.4f s  %s\n", e.t_s, e.label.c_str());
    }

    out << format("\nLoad plateaus (measured from %.2f s after each change to the next)\n",
                  sc.plateau_settle_s);
    if (r.plateaus.empty()) out << "  none\n";
    for (const PlateauReport& p : r.plateaus) print_plateau(out, p);

    out << format("\nInrush peak (relay open): %.2f A\n", r.inrush_peak_A);
    out << format("Bus at the end: %.2f V\n", r.final_bus_V);
    out << "Gate safety: " << r.shoot_throughs.size() << " shoot-through"
        << (r.shoot_throughs.size() == 1 ? "" : "s");
    out << (r.shoot_throughs.empty() ? " (none)\n" : " -- VIOLATION\n");
    // Five instances are enough for the terminal; the JSON lists up to 20, and the number printed
    // above is the full count in both.
    for (std::size_t i = 0; i < r.shoot_throughs.size() && i < 5; ++i)
        out << format("  %.9f s %s\n", r.shoot_throughs[i].time_s, leg_name(r.shoot_throughs[i].leg));
    if (!r.captures.empty()) out << "\nCaptures\n";
    for (const CaptureReport& c : r.captures) {
        // A capture without a trigger has no instant and no samples, so it is dealt with first;
        // the line below dereferences trigger_s.
        if (!c.trigger_s) {
            out << format("  %-16s %s: never triggered, no files\n", c.name.c_str(), c.trigger.c_str());
            continue;
        }
        out << format("  %-16s %s at %.6f s: %llu samples %.6f ... %.6f s, %llu level changes%s\n",
                      c.name.c_str(), c.trigger.c_str(), *c.trigger_s,
                      static_cast<unsigned long long>(c.samples), c.first_sample_s, c.last_sample_s,
                      static_cast<unsigned long long>(c.level_changes),
                      c.complete ? "" : " (the run ended inside the window)");
    }
    print_verdict(r, out);
}

// Also usable without print_summary, which calls it as its last step. It shows every finding, the
// Ok ones included, so that the reader sees what was checked and not only what failed.
void print_verdict(const RunResult& r, std::ostream& out) {
    const RunVerdict& v = r.verdict;
    const ReferenceLevels& l = v.levels;
    out << format("\nVerdict: %s (exit status %d)\n", level_name(v.level), v.exit_code);
    out << format(
        "  levels: rated line peak %.1f A (%.0f W at 230 V rms), cycle-by-cycle %.1f A, sense full scale "
        "%.1f A, bus comparator %.1f V\n",
        l.rated_line_peak_A, l.rated_power_W, l.cbc_level_A, l.adc_full_scale_A, l.bus_comparator_V);
    out << "  level    kind                           worst instance  figure\n";
    print_findings(out, v.findings, "  ", true);
    if (!v.expectations.empty()) {
        out << "Expectations ([expect])\n";
        for (const ExpectationResult& e : v.expectations)
            out << format("  %-6s %-22s %s\n", e.held ? "held" : "FAILED", e.key.c_str(), e.detail.c_str());
    }
    double worst_t = -1.0;
    Level worst = Level::Ok;
    // The strict comparison keeps the first finding of the highest level, and those without an
    // instant are passed over. With warnings at 1.2 s and 0.8 s and a danger at 2.5 s, 1.2 s is
    // taken first and then 2.5 s. This relies on Level being ordered by severity with Ok lowest,
    // so a run with nothing above Ok gives no hint.
    for (const Finding& f : v.findings)
        if (f.level > worst && f.t_s >= 0.0) {
            worst = f.level;
            worst_t = f.t_s;
        }
    // The suggested end lies 0.02 s after the instant, so the 0.01 s recorded after the trigger
    // fits into the run: for 2.5 s the command says --end 2.520 and the window is 2.49 ... 2.51 s.
    if (worst_t >= 0.0)
        out << format(
            "  to look closer: rerun with --end %.3f --capture '{ name = \"worst\", "
            "trigger = { at_s = %.6f }, pre_s = 0.01, post_s = 0.01 }' "
            "(every sampling interrupt and gate edge around it)\n",
            worst_t + 0.02, worst_t);
}

}  // namespace varnix::run
