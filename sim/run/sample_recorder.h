#pragma once
// The per-sample file: one CSV row of probe values (plant and chip signals in physical units,
// firmware variables in counts) at each recording instant, under a header of the probes' names.
// Numbers are written in a locale-free fixed form, so the same run gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "probe.h"

namespace varnix::run {

// Appends `v` with `significant` digits in the shortest fixed or scientific form (no locale).
void append_number(std::string& out, double v, int significant = 7);

class SampleRecorder {
public:
    // Columns: t_s, then the catalog's probes `probes` in that order.
    SampleRecorder(const std::filesystem::path& file, std::vector<std::size_t> probes);

    // A row of the probes' values as they stand now.
    void record(double t_s, const ProbeContext& context);
    // A row of values read before, in the column order.
    void write_row(double t_s, std::span<const double> values);
    void flush();  // both throw OutputError when a write has failed
    void close();
    [[nodiscard]] std::uint64_t rows() const { return rows_; }
    [[nodiscard]] std::span<const std::size_t> probes() const { return probes_; }

private:
    std::filesystem::path file_;
    std::ofstream out_;
    std::string line_;
    std::vector<std::size_t> probes_;
    std::vector<double> values_;
    std::uint64_t rows_ = 0;
};

}  // namespace varnix::run
