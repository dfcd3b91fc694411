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
    k.s204_s = t.first({MilestoneKind::RunState, kRunStateRunning});
    for (const TimelineEntry& e : t.entries()) {
        if (e.event != MilestoneEvent::RunState || (k.cleared_s && e.t_s < *k.cleared_s)) continue;
        if (k.s204_s && e.t_s > *k.s204_s) break;
        if (e.value == kRunStates[1]) k.s193_s = e.t_s;
        if (e.value == kRunStates[2]) k.s194_s = e.t_s;
        if (e.value == kRunStates[3]) k.s195_s = e.t_s;
    }
    return k;
}

std::optional<double> when(double t_s) { return t_s >= 0.0 ? std::optional<double>(t_s) : std::nullopt; }

void bus_extreme_json(Json& j, std::string_view key, const std::optional<BusExtreme>& x) {
    j.key(key);
    if (!x) {
        j.value(std::optional<double>());
        return;
    }
    j.open('{');
    j.field("V", x->V);
    j.field("t_s", x->t_s);
    j.field("reference_V", x->reference_V);
    j.field("distance_percent", x->distance_percent());
    j.close('}');
}

void step_figures_json(Json& j, const StepFigures& f) {
    j.open('{');
    j.field("from_s", f.from_s);
    j.field("to_s", f.to_s);
    j.field("relay_closed_seen", f.relay_closed_seen);
    j.key("line_peak").open('{').field("A", f.line_peak.value).field("t_s", f.line_peak.t_s).close('}');
    const char* names[2] = {"phase_a", "phase_b"};
    for (std::size_t k = 0; k < 2; ++k) {
        j.key(std::string(names[k]) + "_peak").open('{');
        j.field("A", f.phase_peak[k].value).field("t_s", f.phase_peak[k].t_s).close('}');
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const ReverseFigures& r = f.reverse[k];
        j.key(std::string(names[k]) + "_reverse").open('{');
        j.field("peak_A", r.peak_A).field("peak_s", r.peak_s).field("events", r.events);
        j.field("duration_s", r.duration_s).field("energy_J", r.energy_J);
        j.field("worst_A", r.worst_A).field("worst_s", when(r.events > 0 ? r.worst_s : -1.0));
        j.close('}');
    }
    bus_extreme_json(j, "bus_min", f.bus_min);
    bus_extreme_json(j, "bus_max", f.bus_max);
    bus_extreme_json(j, "regulated_low", f.regulated_low);
    bus_extreme_json(j, "regulated_high", f.regulated_high);
    j.key("beyond_cbc_s").open('[').value(f.beyond_cbc_s[0]).value(f.beyond_cbc_s[1]).close(']');
    j.key("beyond_cbc_first_s").open('[').value(when(f.beyond_cbc_first_s[0])).value(when(f.beyond_cbc_first_s[1])).close(']');
    j.field("line_cycles", static_cast<std::uint64_t>(f.cycles));
    j.field("cycle_mean_min_V", f.cycle_mean_min_V);
    j.field("cycle_mean_max_V", f.cycle_mean_max_V);
    j.field("cycle_spread_V", f.cycle_spread_V());
    j.field("settled_s", f.settled_s);
    j.field("phase_mode_toggles", f.phase_mode_toggles);
    j.field("ov_band_entries", f.ov_band_entries);
    j.field("burst_entries", f.burst_entries);
    j.key("comparator_events").open('[');
    for (const auto c : f.comparator_events) j.value(c);
    j.close(']');
    j.key("comparator_first_s").open('[');
    for (const double t : f.comparator_first_s) j.value(when(t));
    j.close(']');
    j.key("port_activations").open('[').value(f.port_activations[0]).value(f.port_activations[1]).close(']');
    j.key("port_first_s").open('[').value(when(f.port_first_s[0])).value(when(f.port_first_s[1])).close(']');
    j.close('}');
}

void findings_json(Json& j, const std::vector<Finding>& findings) {
    j.open('[');
    for (const Finding& f : findings) {
        j.open('{');
        j.field("level", std::string_view(level_name(f.level)));
        j.field("kind", std::string_view(f.kind));
        j.field("text", std::string_view(f.text));
        j.field("t_s", when(f.t_s));
        j.field("accepted_by_expectation", f.accepted);
        j.close('}');
    }
    j.close(']');
}

void verdict_json(Json& j, const RunVerdict& v) {
    j.key("verdict").open('{');
    j.field("level", std::string_view(level_name(v.level)));
    j.field("exit_code", static_cast<std::int64_t>(v.exit_code));
    const ReferenceLevels& l = v.levels;
    j.key("levels").open('{');
    j.field("rated_power_W", l.rated_power_W);
    j.field("rated_line_peak_A", l.rated_line_peak_A);
    j.field("rated_phase_peak_A", l.rated_phase_peak_A);
    j.field("cycle_by_cycle_A", l.cbc_level_A);
    j.field("adc_full_scale_A", l.adc_full_scale_A);
    j.field("bus_comparator_V", l.bus_comparator_V);
    j.close('}');
    j.key("figures");
    step_figures_json(j, v.figures);
    j.key("findings");
    findings_json(j, v.findings);
    j.key("expectations").open('[');
    for (const ExpectationResult& e : v.expectations) {
        j.open('{');
        j.field("key", std::string_view(e.key));
        j.field("held", e.held);
        j.field("detail", std::string_view(e.detail));
        j.close('}');
    }
    j.close(']');
    j.key("stops").open('[');
    for (const RunFacts::Stop& s : v.facts.stops) {
        j.open('{');
        j.field("t_s", s.t_s);
        j.field("cause", std::string_view(s.cause));
        j.close('}');
    }
    j.close(']');
    j.field("restarted", v.facts.restarted);
    j.field("latched_off", v.facts.latched_off);
    j.field("first_regulating_s", v.facts.first_regulating_s);
    j.key("never_started_reason");
    if (v.facts.never_started_reason) j.value(std::string_view(*v.facts.never_started_reason));
    else j.value(std::optional<double>());
    j.key("events_not_applied").open('[');
    for (const std::string& e : v.events_not_applied) j.value(std::string_view(e));
    j.close(']');
    j.close('}');
}

// The findings worth a line: warnings and dangers, with the instant of the worst instance.
void print_findings(std::ostream& out, const std::vector<Finding>& findings, const char* indent, bool all) {
    for (const Finding& f : findings) {
        if (!all && f.level == Level::Ok) continue;
        const std::string t = f.t_s >= 0.0 ? format("%.6f s", f.t_s) : std::string("-");
        out << format("%s%-8s %-30s %14s  %s%s\n", indent, level_name(f.level), f.kind.c_str(), t.c_str(),
                      f.text.c_str(), f.accepted ? "  [accepted: its [expect] bound held]" : "");
    }
}

void phase_losses_json(Json& j, std::string_view name, const PhaseLosses& l) {
    j.key(name).open('{');
    j.field("conduction_W", l.conduction_W);
    j.field("overlap_W", l.overlap_W);
    j.field("output_charge_W", l.output_charge_W);
    j.field("recovery_W", l.recovery_W);
    j.field("inductor_copper_W", l.copper_W);
    j.field("inductor_core_W", l.core_W);
    j.field("total_W", l.total_W());
    j.close('}');
}

void plateau_json(Json& j, const PlateauReport& p) {
    const PlateauFigures& f = p.figures;
    j.open('{');
    j.field("label", std::string_view(p.label));
    j.field("begins_s", p.begins_s);
    j.field("converter_stopped_s", p.stopped_s);
    j.field("measured_from_s", f.start_s);
    j.field("measured_to_s", f.end_s);
    j.field("whole_line_cycles", static_cast<std::uint64_t>(f.whole_cycles));
    j.field("energy_window_to_s", f.window_end_s);
    j.field("bus_mean_V", f.bus_mean_V);
    j.field("bus_min_V", f.bus_min_V);
    j.field("bus_max_V", f.bus_max_V);
    j.field("bus_peak_to_peak_V", f.bus_peak_to_peak_V);
    j.field("bus_mean_counts", f.bus_mean_counts);
    j.field("bus_reference_counts", f.bus_reference_counts);
    j.field("bus_peak_to_peak_counts", f.bus_peak_to_peak_counts);
    j.field("line_voltage_rms_V", f.line_voltage_rms_V);
    j.field("line_current_rms_A", f.line_current_rms_A);
    j.field("source_power_W", f.source_power_W);
    j.field("input_power_W", f.input_power_W);
    j.field("output_power_W", f.output_power_W);
    j.field("stored_power_W", f.stored_power_W);
    j.field("bus_energy_change_J", f.bus_energy_change_J);
    j.field("losses_W", f.losses_W);
    j.field("balance_W", f.balance_W);
    j.key("loss_breakdown").open('{');
    phase_losses_json(j, "phase_a", f.loss.phase_a);
    phase_losses_json(j, "phase_b", f.loss.phase_b);
    j.field("slow_leg_conduction_W", f.loss.slow_leg_W);
    j.field("bus_capacitor_esr_W", f.loss.bus_capacitor_esr_W);
    j.field("inrush_resistor_W", f.loss.inrush_resistor_W);
    j.field("relay_contact_W", f.loss.relay_contact_W);
    j.field("converter_total_W", f.loss.converter_W());
    j.field("line_impedance_W", f.loss.line_impedance_W);
    j.close('}');
    j.field("power_factor", f.power_factor);
    j.field("current_thd", f.current_thd);
    j.field("phase_a_rms_A", f.phase_a_rms_A);
    j.field("phase_b_rms_A", f.phase_b_rms_A);
    j.field("phase_balance", f.phase_balance);
    j.field("efficiency", f.efficiency);
    j.field("samples", static_cast<std::uint64_t>(f.samples));
    j.key("verdict");
    step_figures_json(j, p.verdict);
    j.key("findings");
    findings_json(j, p.findings);
    j.close('}');
}

void print_plateau(std::ostream& out, const PlateauReport& p) {
    const PlateauFigures& f = p.figures;
    out << format("  %s, %.3f ... %.3f s\n", p.label.c_str(), f.start_s, f.end_s);
    out << format("    bus      %7.2f V mean (%6.1f counts), %6.2f V peak-to-peak (%5.1f counts; %.2f ... %.2f V)\n",
                  f.bus_mean_V, f.bus_mean_counts, f.bus_peak_to_peak_V, f.bus_peak_to_peak_counts, f.bus_min_V,
                  f.bus_max_V);
    if (f.bus_reference_counts > 0.0)
        out << format("    firmware bus reference %6.1f counts mean (VgainU16), bus %+.2f %% from it\n",
                      f.bus_reference_counts, 100.0 * (f.bus_mean_counts / f.bus_reference_counts - 1.0));
    if (f.whole_cycles == 0) {
        out << format("    shorter than a line cycle: no rms, PF or THD; powers over %.4f s\n", f.window_end_s - f.start_s);
    } else {
        out << format("    powers and rms values over %zu whole line cycles (to %.4f s)\n", f.whole_cycles, f.window_end_s);
    }
    // Below a watt from the line (burst at standby, the bus capacitor feeding the load) power
    // factor and distortion say nothing.
    const bool drawing = f.input_power_W > 1.0 && f.whole_cycles > 0;
    out << format("    input    %7.2f V rms, %6.3f A rms, %8.2f W at the converter's terminals (%.2f W from the source)",
                  f.line_voltage_rms_V, f.line_current_rms_A, f.input_power_W, f.source_power_W);
    out << (drawing ? format(", PF %.4f, THD %.2f %%\n", f.power_factor, 100.0 * f.current_thd)
                    : std::string(", PF and THD n/a\n"));
    out << format("    output   %8.2f W, bus capacitor %+.3f J (%+.2f W stored), losses %6.2f W, balance %+.3f W\n",
                  f.output_power_W, f.bus_energy_change_J, f.stored_power_W, f.losses_W, f.balance_W);
    if (f.input_power_W > 1.0) out << format("    efficiency %.2f %% ((output + stored) / input)\n", 100.0 * f.efficiency);
    const LossBreakdown& l = f.loss;
    out << "    losses [W]           phase A  phase B\n";
    const auto row = [&](const char* what, double a, double b) { out << format("      %-18s %7.2f  %7.2f\n", what, a, b); };
    row("switch conduction", l.phase_a.conduction_W, l.phase_b.conduction_W);
    row("V-I overlap", l.phase_a.overlap_W, l.phase_b.overlap_W);
    row("output charge", l.phase_a.output_charge_W, l.phase_b.output_charge_W);
    row("diode recovery", l.phase_a.recovery_W, l.phase_b.recovery_W);
    row("inductor copper", l.phase_a.copper_W, l.phase_b.copper_W);
    row("inductor core", l.phase_a.core_W, l.phase_b.core_W);
    out << format("      slow leg %.2f, bus capacitor ESR %.2f, inrush resistor %.2f, relay contact %.2f; line impedance %.2f (outside)\n",
                  l.slow_leg_W, l.bus_capacitor_esr_W, l.inrush_resistor_W, l.relay_contact_W, l.line_impedance_W);
    out << format("    phases   A %.3f A rms, B %.3f A rms, balance A/B %.3f\n", f.phase_a_rms_A, f.phase_b_rms_A,
                  f.phase_balance);
    if (p.stopped_s)
        out << format("    the fault reaction held the converter stopped from %.4f s: the figures mix both\n", *p.stopped_s);
    const StepFigures& v = p.verdict;
    out << format("    peaks    line %.1f A (%.4f s), phase A %.1f A (%.4f s), B %.1f A (%.4f s)\n", v.line_peak.value,
                  v.line_peak.t_s, v.phase_peak[0].value, v.phase_peak[0].t_s, v.phase_peak[1].value,
                  v.phase_peak[1].t_s);
    if (v.bus_min && v.bus_max)
        out << format("    bus      %.1f ... %.1f V (%.4f s, %.4f s), every step from %.3f s\n", v.bus_min->V,
                      v.bus_max->V, v.bus_min->t_s, v.bus_max->t_s, v.from_s);
    out << format("    reverse  A peak %.1f A, %llu events, %.3f ms, %.3f J; B peak %.1f A, %llu events, %.3f ms, %.3f J\n",
                  v.reverse[0].peak_A, static_cast<unsigned long long>(v.reverse[0].events),
                  v.reverse[0].duration_s * 1e3, v.reverse[0].energy_J, v.reverse[1].peak_A,
                  static_cast<unsigned long long>(v.reverse[1].events), v.reverse[1].duration_s * 1e3,
                  v.reverse[1].energy_J);
    out << format("    settled  %llu line-cycle means spread %.2f V; phase-mode toggles %llu, OV band entries %llu, "
                  "burst entries %llu in %.3f s\n",
                  static_cast<unsigned long long>(v.cycles), v.cycle_spread_V(),
                  static_cast<unsigned long long>(v.phase_mode_toggles),
                  static_cast<unsigned long long>(v.ov_band_entries),
                  static_cast<unsigned long long>(v.burst_entries), v.settled_s);
    print_findings(out, p.findings, "    ! ", false);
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

    verdict_json(j, r.verdict);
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
        const auto line = [&](const std::string& what, std::optional<double> t, const std::string& note = {}) {
            const auto pass = t ? r.pass_at(*t) : std::nullopt;
            if (!t) {
                out << format("  %-36s   not reached\n", what.c_str());
                return;
            }
            out << format("  %-36s %9.4f s  pass %5lld  %s\n", what.c_str(), *t, static_cast<long long>(pass.value_or(-1)),
                          note.c_str());
        };
        const auto inside_passes = r.timeline.inside_passes_at_clear();
        const auto to_run = passes_between(r, k.cleared_s, k.s204_s);
        out << "\nStart-up (the start that led to regulation)\n";
        line("input level inside its window", k.inside_s);
        line("input under-voltage fault cleared", k.cleared_s,
             inside_passes ? format("(inside pass %lld of the window timer)", static_cast<long long>(*inside_passes))
                           : std::string());
        line(format("state %u (loops enabled)", unsigned{kRunStates[1]}), k.s193_s);
        line(format("state %u (pre-run)", unsigned{kRunStates[2]}), k.s194_s);
        line("relay contact closed", k.relay_s);
        line(format("state %u (settling)", unsigned{kRunStates[3]}), k.s195_s);
        line(format("state %u (running)", unsigned{kRunStateRunning}), k.s204_s,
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
    for (const PlateauReport& p : r.plateaus) print_plateau(out, p);

    out << format("\nInrush peak (relay open): %.2f A\n", r.inrush_peak_A);
    out << format("Bus at the end: %.2f V\n", r.final_bus_V);
    out << "Gate safety: " << r.shoot_throughs.size() << " shoot-through" << (r.shoot_throughs.size() == 1 ? "" : "s");
    out << (r.shoot_throughs.empty() ? " (none)\n" : " -- VIOLATION\n");
    for (std::size_t i = 0; i < r.shoot_throughs.size() && i < 5; ++i)
        out << format("  %.9f s %s\n", r.shoot_throughs[i].time_s, leg_name(r.shoot_throughs[i].leg));
    print_verdict(r, out);
}

void print_verdict(const RunResult& r, std::ostream& out) {
    const RunVerdict& v = r.verdict;
    const ReferenceLevels& l = v.levels;
    out << format("\nVerdict: %s (exit status %d)\n", level_name(v.level), v.exit_code);
    out << format("  levels: rated line peak %.1f A (%.0f W at 230 V rms), cycle-by-cycle %.1f A, sense full scale "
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
    for (const Finding& f : v.findings)
        if (f.level > worst && f.t_s >= 0.0) {
            worst = f.level;
            worst_t = f.t_s;
        }
    if (worst_t >= 0.0)
        out << format("  to look closer: rerun with --end %.3f --decimation 1 (every sample in the CSV around %.4f s)\n",
                      worst_t + 0.02, worst_t);
}

}  // namespace varnix::run
