#include "sample_recorder.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "output_file.h"

namespace varnix::run {

void append_number(std::string& out, double v, int significant) {
    std::array<char, 40> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, significant);
    if (ec == std::errc{}) out.append(buf.data(), end);
}

SampleRecorder::SampleRecorder(const std::filesystem::path& file, bool with_firmware)
    : file_(file), out_(open_output(file)), with_firmware_(with_firmware) {
    out_ << "t_s,source_V,line_current_A,x_cap_V,line_l_V,line_n_V,phase_a_A,phase_b_A,bus_V,load_A,relay_closed,"
            "gate_a_upper,gate_a_lower,gate_b_upper,gate_b_lower,gate_slow_upper,gate_slow_lower";
    if (with_firmware_)
        for (const auto name : firmware_column_names()) out_ << ',' << name;
    out_ << '\n';
}

void SampleRecorder::record(const plant::PowerStage& plant, const FirmwareSnapshot* firmware) {
    const plant::PlantSignals s = plant.signals();
    const plant::GateInputs g = plant.gates();
    line_.clear();
    append_number(line_, s.time_s, 10);
    for (const double v : {s.source_voltage_V, s.line_current_A, s.x_cap_voltage_V, s.line_l_voltage_V,
                           s.line_n_voltage_V, s.phase_a_current_A, s.phase_b_current_A, s.bus_voltage_V,
                           s.load_current_A}) {
        line_ += ',';
        append_number(line_, v);
    }
    for (const bool b : {s.relay_contact_closed, g.phase_a_upper, g.phase_a_lower, g.phase_b_upper, g.phase_b_lower,
                         g.slow_upper, g.slow_lower}) {
        line_ += ',';
        line_ += b ? '1' : '0';
    }
    if (with_firmware_ && firmware != nullptr) {
        std::array<std::int64_t, kFirmwareColumnCount> values{};
        firmware_column_values(*firmware, values);
        for (std::size_t i = 0; i < values.size(); ++i) {
            line_ += ',';
            line_ += std::to_string(values[i]);
        }
    }
    line_ += '\n';
    out_ << line_;
    if (!out_) check_output(out_, file_);
    ++rows_;
}

void SampleRecorder::flush() { check_output(out_, file_); }

void SampleRecorder::close() { check_output(out_, file_, true); }

}  // namespace varnix::run
