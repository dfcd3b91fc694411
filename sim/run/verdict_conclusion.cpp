// The run's verdict from its figures: findings per plateau and over the run (the worst instance of
// each kind), the checks of the scenario's expectations and the exit status.
#include <algorithm>

#include "simulation.h"

namespace varnix::run {
namespace {

// Keeps, per kind, the worst finding (ties: the first).
void keep_worst(std::vector<Finding>& into, const Finding& f) {
    for (Finding& g : into) {
        if (g.kind != f.kind) continue;
        if (f.level > g.level) g = f;
        return;
    }
    into.push_back(f);
}

}  // namespace

void conclude_verdict(RunResult& r) {
    RunVerdict& v = r.verdict;
    const Expectations& expect = r.scenario.expect;
    // Plateau findings; the kinds only a plateau has go into the run's list by their worst plateau.
    std::vector<Finding> plateau_worst;
    for (std::size_t i = 0; i < r.plateaus.size(); ++i) {
        PlateauReport& p = r.plateaus[i];
        const double ref_V = p.figures.bus_reference_counts * v.levels.bus_V_per_count;
        p.findings = judge(p.verdict, v.levels, p.figures.output_power_W, p.figures.bus_mean_V, ref_V);
        for (Finding f : p.findings) {
            if (f.kind != "bus mean" && f.kind != "bus oscillation" && f.kind != "mode changes while loaded")
                continue;
            f.text = "plateau " + std::to_string(i + 1) + " (" + p.label + "): " + f.text;
            keep_worst(plateau_worst, f);
        }
        v.facts.plateaus.push_back(
            {p.label, p.figures.start_s, p.figures.bus_mean_V, ref_V, p.stopped_s.has_value()});
    }
    v.findings = judge(v.figures, v.levels, 0.0, 0.0, 0.0);
    for (const Finding& f : plateau_worst) v.findings.push_back(f);
    if (!r.shoot_throughs.empty())
        v.findings.push_back({Level::Danger, "shoot-through",
                              std::to_string(r.shoot_throughs.size()) + " (both switches of a leg on)",
                              r.shoot_throughs.front().time_s, "", false});
    if (v.comparator_latched_s)
        v.findings.push_back({Level::Warning, "latched off",
                              "bus over-voltage comparator flag (Vbus_over_cmp_flag)",
                              *v.comparator_latched_s, "latched_off", false});
    if (v.port_latched_s)
        v.findings.push_back({Level::Warning, "latched off", "port input brake flag (Ibus_over_port_flag)",
                              *v.port_latched_s, "latched_off", false});
    if (v.facts.never_started_reason)
        v.findings.push_back(
            {Level::Warning, "never started", *v.facts.never_started_reason, -1.0, "never_started", false});
    for (const std::string& e : v.events_not_applied)
        v.findings.push_back({Level::Warning, "event not applied", e, -1.0, "", false});

    // Facts for the expectations.
    RunFacts& facts = v.facts;
    const StepFigures& f = v.figures;
    facts.relay_closed_seen = f.relay_closed_seen;
    facts.line_peak_A = f.line_peak.value;
    facts.phase_peak_A = std::max(f.phase_peak[0].value, f.phase_peak[1].value);
    facts.reverse_peak_A = std::max(f.reverse[0].peak_A, f.reverse[1].peak_A);
    facts.bus_min_V = f.bus_min ? f.bus_min->V : 0.0;
    facts.bus_max_V = f.bus_max ? f.bus_max->V : 0.0;
    v.expectations = check_expectations(expect, facts);

    // A finding a stated bound covers is accepted when that bound held.
    bool expectation_failed = false;
    for (const ExpectationResult& e : v.expectations) expectation_failed = expectation_failed || !e.held;
    bool unaccepted_danger = false;
    for (Finding& fd : v.findings) {
        for (const ExpectationResult& e : v.expectations)
            if (fd.level != Level::Ok && !fd.bound_by.empty() && e.key == fd.bound_by && e.held)
                fd.accepted = true;
        if (fd.level == Level::Danger && !fd.accepted && fd.kind != "shoot-through") unaccepted_danger = true;
    }
    v.level = worst_level(v.findings);
    v.exit_code = !r.shoot_throughs.empty() ? 3 : expectation_failed ? 4 : unaccepted_danger ? 5 : 0;
}

}  // namespace varnix::run
