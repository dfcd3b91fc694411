#pragma once
// What a run reports: summary.json (every figure, machine-readable, identical for identical runs)
// and the summary printed for a reader at the console.

#include <filesystem>
#include <ostream>
#include <string>

#include "simulation.h"

namespace varnix::run {

std::string summary_json(const RunResult& r);
void write_summary_json(const RunResult& r, const std::filesystem::path& file);

// The line current's harmonics of every plateau against the class A limits, one row per plateau
// and order (harmonics.csv).
std::string harmonics_csv(const RunResult& r);
void write_harmonics_csv(const RunResult& r, const std::filesystem::path& file);

// Start-up timeline, per-plateau figures, gate safety; with `speed` the wall-clock figures too.
void print_summary(const RunResult& r, std::ostream& out, bool speed = true);
// The verdict block alone: levels, the worst instance of each kind, the expectations.
void print_verdict(const RunResult& r, std::ostream& out);

}  // namespace varnix::run
