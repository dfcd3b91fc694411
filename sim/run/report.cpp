#include "report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "output_file.h"
#include "sample_recorder.h"

namespace varnix::run {
namespace {

const char* leg_name(plant::Leg leg) {
    switch (leg) {
        case plant::Leg::PhaseA: return "phase A";
        case plant::Leg::PhaseB: return "phase B";
        case plant::Leg::Slow: return "slow leg";
    }
    return "?";
}

// A small JSON writer: objects and arrays with commas handled, numbers in a fixed locale-free form.
class Json {
public:
    Json& open(char bracket) {
        comma();
        text_ += bracket;
        first_ = true;
        return *this;
    }
    Json& close(char bracket) {
        text_ += bracket;
        first_ = false;
        return *this;
    }
    Json& key(std::string_view k) {
        comma();
        string(k);
        text_ += ':';
        first_ = true;
        return *this;
    }
    Json& value(double v) {
        comma();
        if (std::isfinite(v)) {
            append_number(text_, v, 9);
        } else {
            text_ += "null";
        }
        return *this;
    }
    Json& value(std::int64_t v) {
        comma();
        text_ += std::to_string(v);
        return *this;
    }
    Json& value(std::uint64_t v) {
        comma();
        text_ += std::to_string(v);
        return *this;
    }
    Json& value(bool v) {
        comma();
        text_ += v ? "true" : "false";
        return *this;
    }
    Json& value(std::string_view v) {
        comma();
        string(v);
        return *this;
    }
    Json& value(const std::optional<double>& v) {
        if (v) return value(*v);
        comma();
        text_ += "null";
        return *this;
    }
    Json& value(const std::optional<std::int64_t>& v) {
        if (v) return value(*v);
        comma();
        text_ += "null";
        return *this;
    }
    template <class T>
    Json& field(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }
    std::string take() { return std::move(text_); }

private:
    void comma() {
        if (!first_) text_ += ',';
        first_ = false;
    }
    void string(std::string_view s) {
        text_ += '"';
        for (const char c : s) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                text_ += buf;
            } else {
                text_ += c;
            }
        }
        text_ += '"';
    }

    std::string text_;
    bool first_ = true;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::optional<std::int64_t> passes_between(const RunResult& r, std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return std::nullopt;
    const auto pa = r.pass_at(*a);
    const auto pb = r.pass_at(*b);
    if (!pa || !pb) return std::nullopt;
    return *pb - *pa;
}

struct KeyMilestones {
    std::optional<double> inside_s, cleared_s, s193_s, s194_s, s195_s, s204_s, relay_s;
};

// The milestones of the start that led to regulation: the states after the input fault cleared.
KeyMilestones key_milestones(const RunResult& r) {
    KeyMilestones k;
    const Timeline& t = r.timeline;
    k.inside_s = t.first_input_inside_s();
    k.cleared_s = t.first({MilestoneKind::InputFaultCleared, 0});
    k.relay_s = t.first({MilestoneKind::RelayClosed, 0});
    k.s204_s = t.first({MilestoneKind::RunState, 204});
    for (const TimelineEntry& e : t.entries()) {
        if (e.event != MilestoneEvent::RunState || (k.cleared_s && e.t_s < *k.cleared_s)) continue;
        if (k.s204_s && e.t_s > *k.s204_s) break;
        if (e.value == 193) k.s193_s = e.t_s;
        if (e.value == 194) k.s194_s = e.t_s;
        if (e.value == 195) k.s195_s = e.t_s;
    }
    return k;
}

void plateau_json(Json& j, const PlateauReport& p) {
    const PlateauFigures& f = p.figures;
    j.open('{');
    j.field("label", std::string_view(p.label));
    j.field("begins_s", p.begins_s);
    j.field("converter_stopped_s", p.stopped_s);
    j.field("measured_from_s", f.start_s);
    j.field("measured_to_s", f.end_s);
    j.field("bus_mean_V", f.bus_mean_V);
    j.field("bus_peak_to_peak_V", f.bus_peak_to_peak_V);
    j.field("bus_mean_counts", f.bus_mean_counts);
    j.field("bus_reference_counts", f.bus_reference_counts);
    j.field("bus_peak_to_peak_counts", f.bus_peak_to_peak_counts);
    j.field("line_voltage_rms_V", f.line_voltage_rms_V);
    j.field("line_current_rms_A", f.line_current_rms_A);
    j.field("input_power_W", f.input_power_W);
    j.field("output_power_W", f.output_power_W);
    j.field("losses_W", f.losses_W);
    j.field("power_factor", f.power_factor);
    j.field("current_thd", f.current_thd);
    j.field("phase_a_rms_A", f.phase_a_rms_A);
    j.field("phase_b_rms_A", f.phase_b_rms_A);
    j.field("phase_balance", f.phase_balance);
    j.field("efficiency", f.efficiency);
    j.field("samples", static_cast<std::uint64_t>(f.samples));
    j.close('}');
}

}  // namespace

std::string summary_json(const RunResult& r) {
    const Scenario& sc = r.scenario;
    const bool closed = sc.mode == RunMode::ClosedLoop;
    Json j;
    j.open('{');
    j.key("scenario").open('{');
    j.field("name", std::string_view(sc.name));
    j.field("description", std::string_view(sc.description));
    j.field("mode", std::string_view(closed ? "closed_loop" : "open_loop"));
    j.field("end_s", r.end_s);
    j.close('}');

    if (closed) {
        const KeyMilestones k = key_milestones(r);
        j.key("milestones").open('{');
        j.field("pass_origin_s", r.pass_origin_s);
        j.field("input_level_inside_s", k.inside_s);
        j.field("input_fault_cleared_s", k.cleared_s);
        j.field("state_193_s", k.s193_s);
        j.field("state_194_s", k.s194_s);
        j.field("state_195_s", k.s195_s);
        j.field("state_204_s", k.s204_s);
        j.field("relay_contact_closed_s", k.relay_s);
        // Passes from the first pass with the input inside its window to the pass that cleared the
        // fault; the inside passes the window timer counted up to and including that pass (band
        // passes pause it); passes from the clearing pass to state 204.
        j.field("passes_first_inside_to_fault_cleared", passes_between(r, k.inside_s, k.cleared_s));
        j.field("inside_passes_at_fault_clear", r.timeline.inside_passes_at_clear());
        j.field("band_passes_before_fault_clear", r.timeline.band_passes_before_clear());
        j.field("passes_fault_cleared_to_state_204", passes_between(r, k.cleared_s, k.s204_s));
        j.close('}');

        j.key("timeline").open('[');
        for (const TimelineEntry& e : r.timeline.entries()) {
            j.open('{');
            j.field("t_s", e.t_s);
            j.field("pass", r.pass_at(e.t_s));
            j.field("event", std::string_view(event_name(e.event)));
            j.field("value", e.value);
            j.field("text", describe(e));
            j.close('}');
        }
        j.close(']');
        j.key("event_counts").open('{');
        for (std::size_t i = 0; i < kMilestoneEventCount; ++i) {
            const auto e = static_cast<MilestoneEvent>(i);
            j.field(event_name(e), r.timeline.count(e));
        }
        j.close('}');
    }

    j.key("scenario_events").open('[');
    for (const AppliedEvent& e : r.events) {
        j.open('{');
        j.field("t_s", e.t_s);
        j.field("label", std::string_view(e.label));
        j.close('}');
    }
    j.close(']');

    j.key("plateaus").open('[');
    for (const PlateauReport& p : r.plateaus) plateau_json(j, p);
    j.close(']');

    j.key("gate_safety").open('{');
    j.field("shoot_throughs", static_cast<std::uint64_t>(r.shoot_throughs.size()));
    j.key("first").open('[');
    for (std::size_t i = 0; i < r.shoot_throughs.size() && i < 20; ++i) {
        j.open('{');
        j.field("t_s", r.shoot_throughs[i].time_s);
        j.field("leg", std::string_view(leg_name(r.shoot_throughs[i].leg)));
        j.close('}');
    }
    j.close(']');
    j.close('}');

    j.field("inrush_peak_A", r.inrush_peak_A);
    j.field("final_bus_V", r.final_bus_V);
    j.key("counters").open('{');
    j.field("chip_events", r.counters.chip_events);
    j.field("environment_advances", r.counters.environment_advances);
    j.field("sampling_interrupts", r.counters.sampling_interrupts);
    j.field("plant_steps", r.counters.plant_steps);
    j.field("plant_gate_edges", r.counters.plant_gate_edges);
    j.field("plant_solved_events", r.counters.plant_solved_events);
    j.field("csv_rows", r.counters.csv_rows);
    j.close('}');
    j.close('}');
    std::string s = j.take();
    s += '\n';
    return s;
}

void write_summary_json(const RunResult& r, const std::filesystem::path& file) {
    write_output(file, summary_json(r));
}

void print_summary(const RunResult& r, std::ostream& out, bool speed) {
    const Scenario& sc = r.scenario;
    const bool closed = sc.mode == RunMode::ClosedLoop;
    out << "Varnix " << (closed ? "closed-loop" : "plant-only open-loop") << " run: " << sc.name << "\n";
    if (!sc.description.empty()) out << "  " << sc.description << "\n";
    if (speed && r.wall_s > 0.0)
        out << format("  simulated %.3f s in %.1f s wall clock (%.3f simulated s per s; %.0f chip events/s)\n",
                      r.end_s, r.wall_s, r.end_s / r.wall_s, static_cast<double>(r.counters.chip_events) / r.wall_s);

    if (closed) {
        const KeyMilestones k = key_milestones(r);
        const auto line = [&](const char* what, std::optional<double> t, const std::string& note = {}) {
            const auto pass = t ? r.pass_at(*t) : std::nullopt;
            if (!t) {
                out << format("  %-36s   not reached\n", what);
                return;
            }
            out << format("  %-36s %9.4f s  pass %5lld  %s\n", what, *t, static_cast<long long>(pass.value_or(-1)),
                          note.c_str());
        };
        const auto inside_passes = r.timeline.inside_passes_at_clear();
        const auto to_run = passes_between(r, k.cleared_s, k.s204_s);
        out << "\nStart-up (the start that led to regulation)\n";
        line("input level inside its window", k.inside_s);
        line("input under-voltage fault cleared", k.cleared_s,
             inside_passes ? format("(inside pass %lld of the window timer)", static_cast<long long>(*inside_passes))
                           : std::string());
        line("state 193 (loops enabled)", k.s193_s);
        line("state 194 (pre-run)", k.s194_s);
        line("relay contact closed", k.relay_s);
        line("state 195 (settling)", k.s195_s);
        line("state 204 (running)", k.s204_s,
             to_run ? format("(%lld passes after the clear)", static_cast<long long>(*to_run)) : std::string());

        out << "\nTimeline of every change                                 time [s]    pass\n";
        for (const TimelineEntry& e : r.timeline.entries()) {
            if (e.event == MilestoneEvent::StartFlag || e.event == MilestoneEvent::RelayRequested) continue;
            const auto pass = r.pass_at(e.t_s);
            out << format("  %-52s %9.4f  %6s\n", describe(e).c_str(), e.t_s,
                          pass ? std::to_string(*pass).c_str() : "-");
        }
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

    out << format("\nLoad plateaus (measured from %.2f s after each change to the next)\n", sc.plateau_settle_s);
    if (r.plateaus.empty()) out << "  none\n";
    for (const PlateauReport& p : r.plateaus) {
        const PlateauFigures& f = p.figures;
        out << format("  %s, %.3f ... %.3f s\n", p.label.c_str(), f.start_s, f.end_s);
        out << format("    bus      %7.2f V mean (%6.1f counts), %6.2f V peak-to-peak (%5.1f counts)\n", f.bus_mean_V,
                      f.bus_mean_counts, f.bus_peak_to_peak_V, f.bus_peak_to_peak_counts);
        if (f.bus_reference_counts > 0.0)
            out << format("    firmware bus reference %6.1f counts mean (VgainU16), bus %+.2f %% from it\n",
                          f.bus_reference_counts, 100.0 * (f.bus_mean_counts / f.bus_reference_counts - 1.0));
        // Below a watt from the line (burst at standby, the bus capacitor feeding the load) power
        // factor, distortion and efficiency say nothing.
        const bool drawing = f.input_power_W > 1.0;
        out << format("    input    %7.2f V rms, %6.3f A rms, %8.1f W", f.line_voltage_rms_V, f.line_current_rms_A,
                      f.input_power_W);
        out << (drawing ? format(", PF %.4f, THD %.2f %%\n", f.power_factor, 100.0 * f.current_thd)
                        : std::string(", PF and THD n/a (no power drawn)\n"));
        out << format("    output   %8.1f W, losses %6.1f W", f.output_power_W, f.losses_W);
        out << (drawing ? format(", efficiency %.2f %%\n", 100.0 * f.efficiency) : std::string("\n"));
        out << format("    phases   A %.3f A rms, B %.3f A rms, balance A/B %.3f\n", f.phase_a_rms_A, f.phase_b_rms_A,
                      f.phase_balance);
        if (p.stopped_s)
            out << format("    the fault reaction held the converter stopped from %.4f s: the figures mix both\n",
                          *p.stopped_s);
    }

    out << format("\nInrush peak (relay open): %.2f A\n", r.inrush_peak_A);
    out << format("Bus at the end: %.2f V\n", r.final_bus_V);
    out << "Gate safety: " << r.shoot_throughs.size() << " shoot-through" << (r.shoot_throughs.size() == 1 ? "" : "s");
    out << (r.shoot_throughs.empty() ? " (OK)\n" : " -- VIOLATION\n");
    for (std::size_t i = 0; i < r.shoot_throughs.size() && i < 5; ++i)
        out << format("  %.9f s %s\n", r.shoot_throughs[i].time_s, leg_name(r.shoot_throughs[i].leg));
}

}  // namespace varnix::run
