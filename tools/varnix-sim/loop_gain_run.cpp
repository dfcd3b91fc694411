// varnix-sim --loop-gain: the scenario runs to the injection start (its operating point), then the
// injection sweeps the band twice (two amplitudes); the Bode table, margins and plot go to the
// output directory.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "loop_gain.h"
#include "options.h"
#include "simulation.h"

// Measures the gain of one control loop in a single simulation run. The settings come from
// defaults overlaid with options, an injector is hooked into the ADC path for the run, and the
// analysis then works on what that injector holds. The band and the run mode are checked before
// the run, the operating point and any stops after it, so the tables are written only when the
// converter regulated by the injection start and recorded no stop from then on. The CSV must be on
// disk before the plot script starts, since that is a separate process that reads it.
extern char** environ;

namespace varnix::tools {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with matplotlib

std::filesystem::path plot_script_path() {
    return shipped_file(std::filesystem::path("scripts") / "plot_loop_gain.py", VARNIX_SOURCE_DIR);
}

// Runs the plot script on the CSV (no shell: the paths go to the script as they are). Returns a
// note for the user when no plot came of it.
std::optional<std::string> plot(const std::filesystem::path& csv) {
    const std::filesystem::path script = plot_script_path();
    std::error_code ec;
    if (!std::filesystem::exists(script, ec)) return "no plot: " + script.string() + " not found";
    if (!std::filesystem::exists(kPython, ec)) return std::string("no plot: ") + kPython + " not found";
    std::vector<std::string> args = {kPython, script.string(), csv.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, hence the absolute interpreter path. The child inherits
    // this process's environment.
    if (posix_spawn(&pid, kPython, nullptr, nullptr, argv.data(), environ) != 0)
        return "no plot: could not start python";
    int status = 0;
    // WIFEXITED comes before WEXITSTATUS because a child killed by a signal has no exit status to
    // read.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "no plot: " + script.string() + " failed";
    return std::nullopt;
}

// The plateau in force at the injection start, as the reports name it.
std::string operating_point(const run::RunResult& r, double t_s) {
    std::string label;
    // Each match overwrites the one before, so the last plateau in list order wins. With starts at
    // 0, 2 and 6 s and t_s = 5 the label is that of the plateau at 2 s; with no match it stays
    // empty.
    for (const run::PlateauReport& p : r.plateaus)
        if (p.begins_s <= t_s) label = p.label;
    return label;
}

}  // namespace

// The caller must have checked that o.loop_gain is set, as it is dereferenced at once. The
// scenario is taken by value because its end and CSV setting are changed here.
int run_loop_gain(const SimOptions& o, run::Scenario sc, const SnapshotOptions& snapshots) {
    const run::LoopKind loop = *o.loop_gain;
    const double fs = 1.0 / run::kSamplingPeriod_s;
    // Without --inject-at the start is the scenario's end, which apply_options may already have
    // replaced with --end.
    run::LoopGainSettings s = run::default_loop_gain(loop, o.inject_at_s.value_or(sc.end_s), sc.board, fs);
    if (o.amplitude_counts) s.amplitude_counts = *o.amplitude_counts;
    if (o.f_min_Hz) s.f_min_Hz = *o.f_min_Hz;
    if (o.f_max_Hz) s.f_max_Hz = *o.f_max_Hz;
    if (o.points) s.points = *o.points;
    // Checked after the merge with the defaults, because a single --f-min or --f-max can clash
    // with the default of the other.
    if (s.f_min_Hz >= s.f_max_Hz)
        throw std::invalid_argument("--f-min " + run::format_value(s.f_min_Hz) +
                                    " Hz must lie below --f-max " + run::format_value(s.f_max_Hz) + " Hz");
    if (s.f_max_Hz >= fs / 2.0)
        throw std::invalid_argument("--f-max = " + run::format_value(s.f_max_Hz) +
                                    ": must lie below half the sampling rate, " +
                                    run::format_value(fs / 2.0) + " Hz");
    if (sc.mode != run::RunMode::ClosedLoop)
        throw std::invalid_argument("--loop-gain needs the firmware: not with --open-loop");
    run::LoopGainInjector injector(s);
    // Only events with a fixed time can be compared here; the others are passed over. The note
    // does not stop the run.
    for (const run::ScenarioEvent& e : sc.events)
        if (e.at_s && *e.at_s > s.start_s && *e.at_s < injector.end_s())
            std::cerr << "varnix-sim: note: event '" << e.label << "' at " << run::format_value(*e.at_s)
                      << " s falls inside the injection\n";
    // The end moves to the injector's end, otherwise a run whose injection starts at end_s would
    // finish before anything was injected.
    sc.end_s = injector.end_s();
    sc.output.csv = false;
    run::RunOptions options;
    // The run borrows the injector through this pointer, and the analysis reads the same object
    // afterwards.
    options.adc_injection = &injector;
    options.save_snapshot = snapshots.save;
    if (snapshots.warm) options.warm_start = &*snapshots.warm;
    const run::RunResult r = run::run_scenario(sc, options);

    const auto& facts = r.verdict.facts;
    // An empty value means regulation was never reached; a time after the start means the
    // injection began during start-up.
    if (!facts.first_regulating_s || *facts.first_regulating_s > s.start_s) {
        std::cerr << "varnix-sim: the converter was not regulating (state 204) at the injection start, "
                  << run::format_value(s.start_s) << " s: nothing to measure\n";
        return 1;
    }
    for (const run::RunFacts::Stop& stop : facts.stops)
        if (stop.t_s >= s.start_s) {
            std::cerr << "varnix-sim: the converter stopped during the injection (" << stop.cause << " at "
                      << run::format_value(stop.t_s) << " s): no loop gain\n";
            return 1;
        }
    run::LoopGainReport report = run::analyse_loop_gain(injector);
    report.operating_point = operating_point(r, s.start_s);
    std::filesystem::create_directories(sc.output.directory);
    const std::string stem = std::string("loop_gain_") + run::loop_name(loop);
    const std::filesystem::path csv = sc.output.directory / (stem + ".csv");
    const std::filesystem::path json = sc.output.directory / (stem + ".json");
    run::write_loop_gain_csv(report, csv);
    run::write_loop_gain_json(report, json);
    run::print_loop_gain(report, std::cout);
    std::cout << "\nFiles: " << csv.string() << ", " << json.string();
    if (!o.no_plots) {
        if (const auto note = plot(csv)) {
            std::cerr << "varnix-sim: note: " << *note << "\n";
        } else {
            std::cout << ", " << (sc.output.directory / (stem + ".png")).string() << ", "
                      << (sc.output.directory / (stem + ".svg")).string();
        }
    }
    std::cout << "\n";
    // Only status 3 is passed on from the verdict, and it comes with the tables already written.
    return r.verdict.exit_code == 3 ? 3 : 0;
}

}  // namespace varnix::tools
