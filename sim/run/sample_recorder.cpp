/*
 * Writes probe values as CSV text, one row per call. The constructor opens the file and writes the
 * header; record() reads the probes into a buffer and passes them to write_row(), which also takes
 * values read earlier. write_row() builds the whole line in a reused string before it goes to the
 * stream.
 */
#include "sample_recorder.h"

#include <array>
#include <charconv>

#include "output_file.h"

namespace varnix::run {

void append_number(std::string& out, double v, int significant) {
    std::array<char, 40> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, significant);
    if (ec == std::errc{}) out.append(buf.data(), end);
}

SampleRecorder::SampleRecorder(const std::filesystem::path& file, std::vector<std::size_t> probes)
    : file_(file), out_(open_output(file)), probes_(std::move(probes)), values_(probes_.size()) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    out_ << "t_s";
    for (const std::size_t p : probes_) out_ << ',' << catalog.info(p).name;
    out_ << '\n';
}

void SampleRecorder::record(double t_s, const ProbeContext& context) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    for (std::size_t k = 0; k < probes_.size(); ++k) values_[k] = catalog.read(probes_[k], context);
    write_row(t_s, values_);
}

void SampleRecorder::write_row(double t_s, std::span<const double> values) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    line_.clear();
    append_number(line_, t_s, 12);
    // The shorter list ends the row, so fewer values than probes give fewer columns than the
    // header has.
    for (std::size_t k = 0; k < probes_.size() && k < values.size(); ++k) {
        line_ += ',';
        catalog.append_value(line_, probes_[k], values[k]);
    }
    line_ += '\n';
    out_ << line_;
    // check_output() runs here only once the stream reports a failure.
    if (!out_) check_output(out_, file_);
    ++rows_;
}

void SampleRecorder::flush() { check_output(out_, file_); }

void SampleRecorder::close() { check_output(out_, file_, true); }

}  // namespace varnix::run
