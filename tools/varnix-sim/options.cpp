/*
 * Defines the command line, lays its values over a loaded scenario, and holds the file search and
 * the benchmark printout. Parsing only fills a SimOptions; its optional members stay empty for
 * options not given, so the scenario's own values survive. apply_options must run before
 * snapshot_options, because the latter checks against the mode, end and board of the changed
 * scenario. Errors in the command line leave here as std::invalid_argument, whatever library or
 * parser raised them, while a snapshot that does not fit keeps its own exception type.
 */
#include "options.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli_options.h"
#include "simulation.h"
#include "validation.h"

namespace varnix::tools {
namespace {

constexpr run::Range kInjectionAmplitudeRange{0.01, 500.0, "counts"};
// A fixed limit for each end of the band on its own. That the lower end lies below the upper, and
// the upper below half the sampling rate, is checked in run_loop_gain, where the defaults are
// known.
constexpr run::Range kInjectionFrequencyRange{0.05, 20000.0, "Hz"};
constexpr run::Range kInjectionPointsRange{2.0, 200.0, "frequencies"};

// The command line: every option writes into `o`.
std::unique_ptr<CLI::App> make_app(SimOptions& o) {
    // The callbacks and flags hold references into `o`, so the app must not be used after that
    // object is gone.
    auto app = std::make_unique<CLI::App>(
        "Runs the firmware on the chip model over the power stage and prints a summary.\n"
        "Without options it runs scenarios/default.toml (cold start at 230 V 50 Hz, load steps at 6 s and 7 "
        "s).",
        "varnix-sim");
    // Set before any option is added, because CLI11 copies these defaults into each option as it
    // is created. With it, "--end 2 --end 5" means 5 instead of an error.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    set_help_layout(
        *app, o.help,
        "Exit status: 0 after a clean run, 3 when the plant recorded a shoot-through, 2 for a bad command\n"
        "line, 1 for an unusable scenario, an output file that could not be written or a failed run.");
    app->add_option_function<std::string>(
           "--scenario", [&o](const std::string& f) { o.scenario = f; }, "scenario file (TOML)")
        ->type_name("FILE");
    app->add_option_function<std::string>(
           "--out", [&o](const std::string& d) { o.out_dir = d; },
           "output directory for summary.json and samples.csv")
        ->type_name("DIR");
    add_number<double>(
        *app, "--end", "--end",
        "end the run here instead of at the scenario's end_s; scenario events after it are not "
        "applied (a note on stderr lists them)",
        run::kEndTimeRange, [&o](double v) { o.end_s = v; })
        ->type_name("SECONDS");
    char period[64];
    // The period is in seconds, so 1e6 makes it microseconds: 20e-6 would print as 20.0 us.
    std::snprintf(period, sizeof period, "one CSV row every N sampling periods (%.1f us each)",
                  run::kSamplingPeriod_s * 1e6);
    add_number<int>(*app, "--decimation", "--decimation", period, run::kDecimationRange, [&o](int v) {
        o.decimation = v;
    })->type_name("N");
    app->add_flag("--no-csv", o.no_csv, "write no samples.csv");
    app->add_flag("--no-plots", o.no_plots,
                  "no dashboard, harmonic chart or report.html (by default written when /usr/bin/python3 has "
                  "matplotlib; a note says why when not)");
    app->add_flag("--list-probes", o.list_probes, "list every probe (name, type, unit) and exit");
    // TakeAll overrides the TakeLast default, so every --probe counts. Without
    // allow_extra_args(false) a vector option would also swallow the plain words that follow its
    // value.
    app->add_option_function<std::vector<std::string>>(
           "--probe",
           [&o](const std::vector<std::string>& p) { o.probes.insert(o.probes.end(), p.begin(), p.end()); },
           "record this probe in samples.csv (repeatable; globs * and ?; replaces "
           "the scenario's [record])")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // The tables are kept as text here and parsed in apply_options, since parsing one needs the
    // loaded scenario.
    app->add_option_function<std::vector<std::string>>(
           "--capture",
           [&o](const std::vector<std::string>& c) {
               o.captures.insert(o.captures.end(), c.begin(), c.end());
           },
           "add a capture, a TOML inline table like a [[capture]] entry (repeatable), "
           "e.g. '{ name = \"step\", trigger = { event = \"100 % load (3.3 kW)\" }, "
           "pre_s = 0.002, post_s = 0.01 }'")
        ->type_name("TABLE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app->add_flag("--quiet", o.quiet, "no progress line on stderr");
    app->add_flag("--bench", o.bench, "benchmark: run without files and print the speed figures");
    app->add_flag(
        "--check", o.check,
        "load and check the scenario with the options given, run nothing: exit 0 when it would run, "
        "1 with the refusal");
    // The pointer is kept so that --duty, --sync and --relay can require this flag; giving one of
    // them without it is a parse error.
    CLI::Option* open = app->add_flag("--open-loop", o.open_loop,
                                      "plant only, no firmware: fixed duty on both interleaved phases");
    add_number<double>(*app, "--duty", "--duty", "main-switch on-time / period", run::kDutyRange,
                       [&o](double v) { o.duty = v; })
        ->type_name("D")
        ->needs(open);
    // The membership check runs before the callback, so anything that is not "on" can only be
    // "off". The empty description keeps CLI11 from printing the choices a second time beside the
    // type name.
    app->add_option_function<std::string>(
           "--sync", [&o](const std::string& v) { o.synchronous = v == "on"; },
           "synchronous switches complementary with the dead time, or off")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off")
        ->needs(open);
    app->add_option_function<std::string>(
           "--relay", [&o](const std::string& v) { o.relay_closed = v == "closed"; }, "the relay contact")
        ->check(CLI::IsMember({"closed", "open"}).description(""))
        ->type_name("closed|open")
        ->needs(open);
    // The check lets only the three listed names through to parse_loop_kind.
    app->add_option_function<std::string>(
           "--loop-gain", [&o](const std::string& v) { o.loop_gain = run::parse_loop_kind(v); },
           "measure a loop's gain by injection at the ADC (Bode CSV, JSON and plot in the output directory)")
        ->check(CLI::IsMember({"voltage", "current-a", "current-b"}).description(""))
        ->type_name("voltage|current-a|current-b");
    add_number<double>(
        *app, "--inject-at", "--inject-at",
        "the injection starts here (default: the scenario's end, the operating point it reaches)",
        run::kEndTimeRange, [&o](double v) { o.inject_at_s = v; })
        ->type_name("SECONDS");
    add_number<double>(
        *app, "--amplitude", "--amplitude",
        "first injection amplitude in ADC counts (the second sweep doubles it; default 4 for the "
        "voltage loop, 8 for a current loop)",
        kInjectionAmplitudeRange, [&o](double v) { o.amplitude_counts = v; })
        ->type_name("COUNTS");
    add_number<double>(*app, "--f-min", "--f-min", "lowest injection frequency", kInjectionFrequencyRange,
                       [&o](double v) { o.f_min_Hz = v; })
        ->type_name("HZ");
    add_number<double>(*app, "--f-max", "--f-max",
                       "highest injection frequency (below half the sampling rate)", kInjectionFrequencyRange,
                       [&o](double v) { o.f_max_Hz = v; })
        ->type_name("HZ");
    add_number<int>(*app, "--points", "--points", "log-spaced injection frequencies", kInjectionPointsRange,
                    [&o](int v) { o.points = v; })
        ->type_name("N");
    // Kept so that --snapshot-at can require it; the opposite requirement follows once that option
    // exists.
    CLI::Option* save = app->add_option_function<std::string>(
                               "--save-snapshot", [&o](const std::string& f) { o.save_snapshot = f; },
                               "save the whole simulated system to FILE at --snapshot-at")
                            ->type_name("FILE");
    app->add_option_function<std::string>(
           "--snapshot-at", [&o](const std::string& v) { o.snapshot_at = v; },
           "when to save: seconds (the first supervisory pass from then on) or a "
           "milestone (\"state 204\", \"input fault cleared\", \"relay closed\")")
        ->type_name("SECONDS|MILESTONE")
        ->needs(save);
    // Looks the option up by name, so it has to come after --snapshot-at is added. Together the
    // two rules make either option alone a parse error.
    save->needs("--snapshot-at");
    app->add_option_function<std::string>(
           "--warm-start", [&o](const std::string& f) { o.warm_start = f; },
           "start from a snapshot of this build and board instead of power-up")
        ->type_name("FILE");
    return app;
}

}  // namespace

std::string usage() {
    // Building the app needs an object to bind to, though the help text takes no value from it.
    SimOptions unused;
    return make_app(unused)->help();
}

SimOptions parse_options(std::span<const char* const> args) {
    SimOptions o;
    const std::unique_ptr<CLI::App> app = make_app(o);
    // The arguments "--end 5" become {"5", "--end"}, and CLI11 consumes them from the back.
    std::vector<std::string> last_first(args.rbegin(), args.rend());  // CLI11 takes the arguments last first
    try {
        app->parse(last_first);
    } catch (const CLI::ParseError& e) {
        // Converted so that callers need not know CLI11's exception types; main answers with
        // status 2 and a pointer to --help.
        throw std::invalid_argument(e.what());
    }
    return o;
}

void apply_options(const SimOptions& o, run::Scenario& sc) {
    if (o.out_dir) sc.output.directory = *o.out_dir;
    if (o.end_s) sc.end_s = *o.end_s;
    if (o.decimation) sc.output.decimation = *o.decimation;
    // A benchmark implies no CSV and no progress line, so neither output weighs on the measured
    // time.
    if (o.no_csv || o.bench) sc.output.csv = false;
    if (o.quiet || o.bench) sc.output.progress = false;
    // Settings not given on the command line keep the values of the scenario's [open_loop] table.
    if (o.open_loop) {
        sc.mode = run::RunMode::OpenLoop;
        if (o.duty) sc.open_loop.duty = *o.duty;
        if (o.synchronous) sc.open_loop.synchronous = *o.synchronous;
        if (o.relay_closed) sc.open_loop.relay_on = *o.relay_closed;
    }
    // The scenario's expectations are about the run it describes: another end or mode is another run.
    if (o.end_s || o.open_loop || o.loop_gain) sc.expect = {};
    // Replaces the scenario's list as a whole, while --capture below adds to what the scenario
    // has.
    if (!o.probes.empty()) {
        sc.record = o.probes;
        sc.record_origin = "--probe";
    }
    try {
        // Runs after the end and mode are final. Numbering starts at 1 for the user: the first
        // table is reported as "--capture #1".
        for (std::size_t i = 0; i < o.captures.size(); ++i)
            sc.captures.push_back(
                run::parse_capture_text(o.captures[i], sc, "--capture #" + std::to_string(i + 1)));
        run::check_captures(sc);  // against the run as the options changed it
    } catch (const run::ScenarioError& e) {
        // A capture the run cannot hold thus counts as a bad command line.
        throw std::invalid_argument(e.what());
    }
}

SnapshotOptions snapshot_options(const SimOptions& o, const run::Scenario& sc) {
    SnapshotOptions out;
    if (o.save_snapshot) out.save = run::parse_snapshot_request(*o.save_snapshot, o.snapshot_at.value_or(""));
    // Everything below concerns the warm start, so a request that only saves is finished here.
    if (!o.warm_start) return out;
    if (sc.mode != run::RunMode::ClosedLoop)
        throw std::invalid_argument("--warm-start needs the firmware: not with --open-loop");
    out.warm = run::read_snapshot(*o.warm_start, run::snapshot_identity(sc.board));
    // Equality is refused too: a snapshot taken at 5 s leaves nothing to simulate in a run that
    // ends at 5 s.
    if (sc.end_s <= out.warm->t_s)
        throw std::invalid_argument("the run ends at " + run::format_value(sc.end_s) +
                                    " s, not after the snapshot's instant " +
                                    run::format_value(out.warm->t_s) + " s");
    // Applies only to a save given in seconds, as a milestone has no time to compare. Saving at
    // the very instant of the warm start is accepted.
    if (out.save && out.save->at_s && *out.save->at_s < out.warm->t_s)
        throw std::invalid_argument("--snapshot-at lies before the warm start's instant");
    return out;
}

std::filesystem::path shipped_file(const std::filesystem::path& relative,
                                   const std::filesystem::path& fallback) {
    std::error_code ec;
    // On Linux this link names the running executable, so the search does not depend on the
    // current directory. If it cannot be read, the error code leads straight to the fallback.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /a/build/bin/varnix-sim the folders tried are /a/build/bin, /a/build, /a and /. The
        // nearest match wins.
        for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (std::filesystem::exists(dir / relative, ec)) return dir / relative;
            // The parent of the root is the root itself, so without this break the loop would
            // never end.
            if (dir == dir.parent_path()) break;
        }
    }
    // Returned without a check that the file exists; the caller finds out when it opens or tests
    // it.
    return fallback / relative;
}

std::filesystem::path default_scenario_path() {
    // The relative path already starts with "scenarios", so the fallback has to be the folder
    // above the scenario directory.
    return shipped_file(std::filesystem::path("scenarios") / "default.toml",
                        std::filesystem::path(VARNIX_SCENARIO_DIR).parent_path());
}

void print_bench(const std::string& name, const run::RunResult& r, std::ostream& out) {
    // The tiny substitutes keep the ratios below from dividing by a zero duration.
    const double wall = r.wall_s > 0.0 ? r.wall_s : 1e-9;
    const double sim = r.end_s > 0.0 ? r.end_s : 1e-9;
    char line[160];
    auto row = [&](const char* label, std::uint64_t n, int indent) {
        // Indent and label together fill 26 columns, so the counts line up at any depth: an indent
        // of 4 leaves 22 for the label. The casts match %llu on platforms where std::uint64_t is
        // another type.
        std::snprintf(line, sizeof line, "%*s%-*s %12llu  (%.0f per simulated s)\n", indent, "", 26 - indent,
                      label, static_cast<unsigned long long>(n), static_cast<double>(n) / sim);
        out << line;
    };
    std::snprintf(line, sizeof line, "benchmark: %s, %.3f simulated s in %.3f s wall clock\n", name.c_str(),
                  r.end_s, r.wall_s);
    out << line;
    // The factor is turned round for slow runs so that the word carries the direction: 8 s
    // simulated in 4 s is "2.00x faster", 4 s in 8 s is "2.00x slower".
    std::snprintf(line, sizeof line, "  %.3f simulated s per wall-clock s (%.2fx %s than real time)\n",
                  r.end_s / wall, r.end_s >= wall ? r.end_s / wall : wall / r.end_s,
                  r.end_s >= wall ? "faster" : "slower");
    out << line;
    const run::RunCounters& c = r.counters;
    row("chip events", c.chip_events, 2);
    // Kinds that never occurred get no row.
    for (const run::CountByKind& k : c.chip_events_by_kind)
        if (k.count != 0) row(k.kind.c_str(), k.count, 4);
    // Guards the division; a run without sampling interrupts has no such average.
    if (c.sampling_interrupts != 0) {
        std::snprintf(line, sizeof line, "    %-22s %12.1f\n", "per sampling interrupt",
                      static_cast<double>(c.chip_events) / static_cast<double>(c.sampling_interrupts));
        out << line;
    }
    row("environment advances", c.environment_advances, 2);
    row("plant steps", c.plant_steps, 2);
    row("at gate edges", c.plant_gate_edges, 4);
    row("at solved events", c.plant_solved_events, 4);
    const std::uint64_t edges_and_events = c.plant_gate_edges + c.plant_solved_events;
    // The steps left over after edges and solved events: 100 steps with 30 and 20 of those give
    // 50. The comparison comes first because an unsigned difference below zero would wrap to a
    // huge count.
    row("at grid points, inputs", c.plant_steps > edges_and_events ? c.plant_steps - edges_and_events : 0, 4);
    row("sampling interrupts", c.sampling_interrupts, 2);
    row("ADC results read", c.adc_reads, 2);
    row("gate patterns driven", c.gate_changes, 2);
}

}  // namespace varnix::tools
