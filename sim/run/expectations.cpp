/*
 * Turns a scenario's [expect] table into optional, typed expectations and later compares them with
 * the facts of a run. Parsing rejects unknown keys, wrong types and negative numbers by throwing
 * ScenarioError with the dotted path of the key, so the check does no validation of its own. An
 * absent key stays an empty optional, and the check adds a result only for an expectation that is
 * set. An expectation that fails is reported in its result, with a text of what the run did, and
 * is not thrown.
 */
#include "expectations.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <toml++/toml.h>

#include "scenario.h"

namespace varnix::run {
namespace {

// With path "a.regulated" and key "by_s" the message starts with "a.regulated.by_s: ". Because
// this does not return, callers may dereference a value right after the check that calls it.
[[noreturn]] void fail(const std::string& path, std::string_view key, std::string_view why) {
    throw ScenarioError(path + "." + std::string(key) + ": " + std::string(why));
}

// An absent key gives nullopt and leaves the decision to the caller, while a present but unusable
// value throws. TOML can write inf and nan, and neither would work as a limit to compare with.
std::optional<double> number(const toml::table& t, const std::string& path, std::string_view key) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    const auto v = n->value<double>();
    if (!v || !std::isfinite(*v)) fail(path, key, "expected a finite number");
    if (*v < 0.0) fail(path, key, "must not be negative");
    return v;
}

std::optional<bool> boolean(const toml::table& t, const std::string& path, std::string_view key) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_boolean()) fail(path, key, "expected true or false");
    return n->value<bool>();
}

std::optional<std::string> text(const toml::table& t, const std::string& path, std::string_view key) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return std::nullopt;
    if (!n->is_string()) fail(path, key, "expected a string");
    return n->value<std::string>();
}

// Runs before the keys of a table are read, so that a misspelt key stops the parse instead of
// leaving its expectation silently unchecked.
void only(const toml::table& t, const std::string& path, std::initializer_list<std::string_view> known) {
    for (const auto& [key, node] : t) {
        bool found = false;
        for (const auto k : known) found = found || key.str() == k;
        if (!found) fail(path, key.str(), "unknown key");
    }
}

// The arguments arrive as doubles, so the format may hold floating-point conversions only; a run
// state is therefore printed with %.0f. Arguments the format does not use are ignored, and text
// beyond 159 characters is cut.
std::string fmt(const char* f, double a, double b = 0.0, double c = 0.0) {
    std::array<char, 160> buf{};
    std::snprintf(buf.data(), buf.size(), f, a, b, c);
    return buf.data();
}

}  // namespace

// Called by the scenario parser for the [expect] table.
Expectations parse_expectations(const toml::node& node, const std::string& path) {
    const toml::table* t = node.as_table();
    if (t == nullptr) throw ScenarioError(path + ": expected a table");
    only(*t, path,
         {"regulated", "stopped_by", "restarted", "latched_off", "never_started", "reason",
          "max_line_current_A", "max_phase_current_A", "bus_min_V", "bus_max_V", "max_reverse_current_A"});
    Expectations e;
    if (const toml::node* r = t->get("regulated")) {
        const toml::table* rt = r->as_table();
        const std::string rpath = path + ".regulated";
        if (rt == nullptr) fail(path, "regulated", "expected { within_percent = ..., by_s = ... }");
        only(*rt, rpath, {"within_percent", "by_s"});
        RegulatedExpectation reg;
        const auto within = number(*rt, rpath, "within_percent");
        const auto by = number(*rt, rpath, "by_s");
        // Both keys are required, so the defaults of RegulatedExpectation do not reach a parsed
        // expectation.
        if (!within) fail(rpath, "within_percent", "missing");
        if (!by) fail(rpath, "by_s", "missing");
        reg.within_percent = *within;
        reg.by_s = *by;
        e.regulated = reg;
    }
    if (auto s = text(*t, path, "stopped_by")) {
        // A cause that no stop can carry would look like a failure of the run, so it is refused
        // here. The comparison takes the whole string, case included.
        constexpr std::array kCauses{kStopInputOverVoltage, kStopInputUnderVoltage, kStopBusComparator,
                                     kStopPortInput};
        bool known = false;
        for (const char* c : kCauses) known = known || *s == c;
        if (!known)
            fail(path, "stopped_by",
                 "expected \"input over-voltage\", \"input under-voltage\", \"bus over-voltage comparator\" "
                 "or "
                 "\"port input\"");
        e.stopped_by = std::move(*s);
    }
    e.restarted = boolean(*t, path, "restarted");
    e.latched_off = boolean(*t, path, "latched_off");
    e.never_started = boolean(*t, path, "never_started");
    e.reason = text(*t, path, "reason");
    // An empty optional also compares unequal to true, so a reason is refused both when
    // never_started is absent and when it is false.
    if (e.reason && e.never_started != true) fail(path, "reason", "goes with never_started = true");
    e.max_line_current_A = number(*t, path, "max_line_current_A");
    e.max_phase_current_A = number(*t, path, "max_phase_current_A");
    e.bus_min_V = number(*t, path, "bus_min_V");
    e.bus_max_V = number(*t, path, "bus_max_V");
    e.max_reverse_current_A = number(*t, path, "max_reverse_current_A");
    return e;
}

std::vector<ExpectationResult> check_expectations(const Expectations& e, const RunFacts& f) {
    std::vector<ExpectationResult> out;
    const auto add = [&](std::string key, bool held, std::string detail) {
        out.push_back({std::move(key), held, std::move(detail)});
    };
    if (e.regulated) {
        const RegulatedExpectation& r = *e.regulated;
        // Reaching the running state in time is necessary but not sufficient: the steps below can
        // only turn this to false.
        bool held = f.first_regulating_s && *f.first_regulating_s <= r.by_s;
        std::string detail = f.first_regulating_s
                                 ? fmt("state %.0f at %.3f s", kRunStateRunning, *f.first_regulating_s)
                                 : fmt("never reached state %.0f", kRunStateRunning);
        std::size_t judged = 0;
        for (const RunFacts::Plateau& p : f.plateaus) {
            // A plateau measured from before by_s is not judged, while one measured from exactly
            // by_s is. A reference of zero would divide by zero below.
            if (p.measured_from_s < r.by_s || p.reference_V <= 0.0) continue;
            ++judged;
            // The sign is kept for the detail text and dropped for the comparison. A mean of 390 V
            // on a reference of 400 V gives -2.5 %, which fails a limit of 2 and holds a limit of
            // 3.
            const double d = 100.0 * (p.bus_mean_V - p.reference_V) / p.reference_V;
            if (p.stopped || std::fabs(d) > r.within_percent) {
                held = false;
                detail +=
                    "; " + p.label + (p.stopped ? ": stopped" : fmt(": bus %+.2f %% from the reference", d));
            }
        }
        // Without this, a run that reached the state in time but had no plateau to judge would
        // pass on no evidence.
        if (held && judged == 0) {
            held = false;
            detail += fmt("; no plateau measured after %.3f s", r.by_s);
        }
        add("regulated", held,
            detail + fmt(" (expected within %.2f %% by %.3f s)", r.within_percent, r.by_s));
    }
    if (e.stopped_by) {
        bool held = false;
        std::string causes;
        for (const RunFacts::Stop& s : f.stops) {
            // One matching stop is enough, whatever other causes occurred; the detail still lists
            // all stops.
            held = held || s.cause == *e.stopped_by;
            causes += (causes.empty() ? "" : ", ") + s.cause + fmt(" at %.3f s", s.t_s);
        }
        add("stopped_by", held, "stops: " + (causes.empty() ? std::string("none") : causes));
    }
    // This tests whether the key was given, not its value: restarted = false is an expectation
    // too, and fails when the run did restart.
    if (e.restarted)
        add("restarted", f.restarted == *e.restarted, f.restarted ? "restarted" : "not restarted");
    if (e.latched_off)
        add("latched_off", f.latched_off == *e.latched_off,
            f.latched_off ? "latched off" : "not latched off");
    if (e.never_started) {
        const bool never = f.never_started_reason.has_value();
        add("never_started", never == *e.never_started,
            never ? "never started: " + *f.never_started_reason : "started");
    }
    if (e.reason) {
        // The expected text needs to occur only somewhere in the run's reason. A run that started
        // has no reason and fails.
        const bool held =
            f.never_started_reason && f.never_started_reason->find(*e.reason) != std::string::npos;
        add("reason", held, f.never_started_reason ? *f.never_started_reason : std::string("started"));
    }
    // The limit is inclusive: a peak equal to it holds.
    const auto at_most = [&](const char* key, std::optional<double> limit, double value, const char* what) {
        if (limit) add(key, value <= *limit, std::string(what) + fmt(" %.2f (limit %.2f)", value, *limit));
    };
    at_most("max_line_current_A", e.max_line_current_A, f.line_peak_A, "line current peak, A");
    at_most("max_phase_current_A", e.max_phase_current_A, f.phase_peak_A, "phase current peak, A");
    at_most("max_reverse_current_A", e.max_reverse_current_A, f.reverse_peak_A, "reverse current peak, A");
    at_most("bus_max_V", e.bus_max_V, f.bus_max_V, "bus maximum, V");
    // If the relay was not seen closed, there is no minimum to judge and the expectation holds.
    // Otherwise the field's initial 0.0 would fail any positive limit.
    if (e.bus_min_V)
        add("bus_min_V", !f.relay_closed_seen || f.bus_min_V >= *e.bus_min_V,
            fmt("bus minimum, V %.2f (at least %.2f)", f.bus_min_V, *e.bus_min_V));
    return out;
}

}  // namespace varnix::run
