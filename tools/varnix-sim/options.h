#pragma once
// Command line of varnix-sim.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "scenario.h"
#include "simulation.h"

namespace varnix::tools {

struct SimOptions {
    std::optional<std::filesystem::path> scenario;  // default: scenarios/default.toml
    std::optional<std::filesystem::path> out_dir;
    std::optional<double> end_s;
    std::optional<int> decimation;
    bool no_csv = false;
    bool quiet = false;  // no progress line
    bool bench = false;  // benchmark: no files, speed figures
    bool no_plots = false;  // no dashboard, harmonic chart or HTML page
    bool check = false;  // load and check the scenario, run nothing
    bool help = false;
    bool list_probes = false;             // print the probes and exit
    std::vector<std::string> probes;      // --probe: the sample file's columns (names or globs)
    std::vector<std::string> captures;    // --capture: TOML inline tables
    // Plant-only mode and its settings (override the scenario's [open_loop]).
    bool open_loop = false;
    std::optional<double> duty;
    std::optional<bool> synchronous;
    std::optional<bool> relay_closed;
};

// Throws std::invalid_argument with a message for the user.
SimOptions parse_options(std::span<const char* const> args);
// Overrides the scenario; --end and --open-loop change the run, so they drop its [expect] table.
// Throws std::invalid_argument for a --capture that cannot be used or captures the changed run
// cannot hold.
void apply_options(const SimOptions& o, run::Scenario& sc);
std::string usage();

// A file shipped with the sources (`relative` to the source tree): searched upwards from the
// executable's folder, then under `fallback`.
std::filesystem::path shipped_file(const std::filesystem::path& relative, const std::filesystem::path& fallback);

// --bench: simulated seconds per wall-clock second, chip events by source, environment advances,
// plant steps by kind and what the firmware read and drove (counts and per simulated second).
void print_bench(const std::string& name, const run::RunResult& r, std::ostream& out);

// scenarios/default.toml: searched upwards from the executable's folder, then in the source tree.
std::filesystem::path default_scenario_path();

}  // namespace varnix::tools
