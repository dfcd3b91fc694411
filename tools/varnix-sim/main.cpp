// varnix-sim: runs a scenario of the converter on the host and prints what a power engineer looks
// at first (start-up timeline, per-plateau figures, gate safety); summary.json and samples.csv go to
// the output directory.
#include <cstdio>
#include <exception>
#include <iostream>
#include <span>

#include "options.h"
#include "plots.h"
#include "probe.h"
#include "report.h"
#include "simulation.h"
#include "validation.h"

// Turns the command line into one simulation run and an exit status. Help and the probe list are
// answered before any scenario is loaded. Otherwise the scenario is loaded, the options change it,
// and the snapshot options are checked against the changed scenario; --check stops there and
// --loop-gain branches off. An ordinary run writes its summary files first, then clears old plots
// and lets the report script work on the finished folder. Refusals arrive as exceptions, and the
// handlers at the end turn them into status 2 or 1.
int main(int argc, char** argv) {
    using namespace varnix;
    try {
        const tools::SimOptions opt =
            tools::parse_options(std::span<const char* const>(argv + 1, argv + argc));
        if (opt.help) {
            std::cout << tools::usage();
            return 0;
        }
        if (opt.list_probes) {
            std::string text;
            run::ProbeCatalog::get().list(text);
            std::cout << text;
            return 0;
        }
        run::Scenario sc = run::load_scenario(opt.scenario.value_or(tools::default_scenario_path()));
        // Taken before apply_options, which may empty the table. Comparing before and after tells
        // a dropped table from a scenario that never had one.
        const bool expected = sc.expect.any();
        tools::apply_options(opt, sc);
        const bool expectations_dropped = expected && !sc.expect.any();
        const tools::SnapshotOptions snapshots = tools::snapshot_options(opt, sc);
        // Placed after snapshot_options, so a warm-start file that does not fit is refused under
        // --check as well.
        if (opt.check) return 0;  // the scenario loaded, passed every check and took the options
        if (opt.loop_gain) return tools::run_loop_gain(opt, sc, snapshots);
        // --end may cut a scenario short: its events beyond the new end are not applied, and said so.
        for (const run::ScenarioEvent& e : sc.events)
            if (run::earliest_time_s(e) > sc.end_s)
                std::cerr << "varnix-sim: note: event '" << e.label << "' (not before "
                          << run::format_value(run::earliest_time_s(e))
                          << " s) lies after --end, not applied\n";
        run::RunOptions options;
        options.write_files = !opt.bench;
        options.save_snapshot = snapshots.save;
        // The run gets a pointer into snapshots, which therefore has to outlive the call.
        if (snapshots.warm) options.warm_start = &*snapshots.warm;
        const run::RunResult r = run::run_scenario(sc, options);
        // Returns before the output directory is created, and with status 0 whatever the verdict
        // says.
        if (opt.bench) {
            tools::print_bench(sc.name, r, std::cout);
            return 0;
        }
        std::filesystem::create_directories(sc.output.directory);
        run::write_summary_json(r, sc.output.directory / "summary.json");
        run::write_harmonics_csv(r, sc.output.directory / "harmonics.csv");
        run::print_summary(r, std::cout);
        std::cout << "\nFiles: " << (sc.output.directory / "summary.json").string() << ", "
                  << (sc.output.directory / "harmonics.csv").string();
        if (sc.output.csv) std::cout << ", " << (sc.output.directory / "samples.csv").string();
        for (const run::CaptureReport& c : r.captures)
            for (const std::filesystem::path& f : c.files) std::cout << ", " << f.string();
        std::cout << "\n";
        // Done under --no-plots too, so an earlier run's plots never stay beside the new summary.
        tools::remove_plots(sc.output.directory);
        if (!opt.no_plots) {
            // The script shares this process's output streams. Without the flush its messages
            // could appear ahead of the buffered summary.
            std::cout.flush();
            const tools::PlotOutcome plots = tools::write_plots(sc.output.directory);
            if (plots.written) {
                std::cout << "Plots:";
                for (std::size_t i = 0; i < plots.files.size(); ++i)
                    std::cout << (i == 0 ? " " : ", ") << plots.files[i].string();
                std::cout << "\n";
            } else {
                std::cerr << "varnix-sim: note: " << plots.note << "\n";
            }
        }
        // The time is filled only when a snapshot was really saved, so a milestone that never came
        // prints nothing here. The line relies on snapshots.save being set in that case.
        if (r.snapshot_saved_s)
            std::cout << "Snapshot at " << run::format_value(*r.snapshot_saved_s)
                      << " s: " << snapshots.save->file.string() << "\n";
        if (snapshots.warm)
            std::cout << "Started warm from " << opt.warm_start->string() << " ("
                      << run::format_value(snapshots.warm->t_s) << " s).\n";
        if (expectations_dropped)
            std::cout
                << "The scenario's [expect] table was not checked: --end or --open-loop changed the run.\n";
        return r.verdict.exit_code;
    } catch (const run::SnapshotError& e) {
        // Handlers are tried in order, so the specific types must stand above std::exception,
        // which would otherwise catch them and return 1 instead of 2.
        std::cerr << "varnix-sim: " << e.what() << "\n";
        return 2;
    } catch (const run::UnknownProbe& e) {
        std::cerr << "varnix-sim: " << e.what() << "\n";
        return 2;
    } catch (const std::invalid_argument& e) {
        std::cerr << "varnix-sim: " << e.what() << " (see --help)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "varnix-sim: " << e.what() << "\n";
        return 1;
    }
}
