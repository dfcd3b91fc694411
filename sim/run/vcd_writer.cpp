/*
 * Writes signal changes as a VCD text file. begin() has to come first, since it sizes the tables
 * that change() indexes; change() then drops repeated values and writes a time stamp only when
 * time has advanced, and close() reports a failed write.
 */
#include "vcd_writer.h"

#include <cmath>

#include "output_file.h"

namespace varnix::run {

namespace {

// Rounds the magnitude and keeps the low `width` bits; the sign is lost. With width 3, 2.6 becomes
// 3 and 9 becomes 1.
std::uint64_t masked(double v, int width) {
    const auto bits = static_cast<std::uint64_t>(std::llround(std::fabs(v)));
    if (width == 1) return bits != 0 ? 1U : 0U;
    return width >= 64 ? bits : bits & ((std::uint64_t{1} << width) - 1U);
}

}  // namespace

VcdWriter::VcdWriter(const std::filesystem::path& file) : file_(file), out_(open_output(file)) {}

std::string VcdWriter::id_code(std::size_t index) {
    constexpr std::size_t kCodes = '~' - '!' + 1;  // the printable characters VCD allows
    std::string code;
    do {
        code += static_cast<char>('!' + index % kCodes);
        index /= kCodes;
    } while (index-- > 0);
    return code;
}

void VcdWriter::begin(std::span<const VcdSignal> signals, std::int64_t t_ps,
                      std::span<const double> initial) {
    signals_.assign(signals.begin(), signals.end());
    last_.assign(signals_.size(), 0);
    out_ << "$version varnix-sim $end\n$timescale 1ps $end\n$scope module varnix $end\n";
    for (std::size_t i = 0; i < signals_.size(); ++i)
        out_ << "$var " << (signals_[i].width == 1 ? "wire" : "reg") << ' ' << signals_[i].width << ' '
             << id_code(i) << ' ' << signals_[i].name << " $end\n";
    out_ << "$upscope $end\n$enddefinitions $end\n#" << t_ps << "\n$dumpvars\n";
    now_ps_ = t_ps;
    // Signals without an initial value start at 0. These writes bypass change(), so they are not
    // counted in changes().
    for (std::size_t i = 0; i < signals_.size(); ++i) value(i, i < initial.size() ? initial[i] : 0.0);
    out_ << "$end\n";
    if (!out_) check_output(out_, file_);
}

void VcdWriter::value(std::size_t index, double v) {
    const std::uint64_t bits = masked(v, signals_[index].width);
    last_[index] = bits;
    line_.clear();
    const int width = signals_[index].width;
    if (width == 1) {
        line_ += bits != 0 ? '1' : '0';
    } else {
        line_ += 'b';
        // Stops at bit 0, so that zero is still written with one digit.
        int top = width - 1;
        while (top > 0 && ((bits >> top) & 1U) == 0) --top;  // leading zeros left out
        for (int b = top; b >= 0; --b) line_ += ((bits >> b) & 1U) != 0 ? '1' : '0';
        line_ += ' ';
    }
    line_ += id_code(index);
    line_ += '\n';
    out_ << line_;
}

void VcdWriter::change(std::int64_t t_ps, std::size_t index, double v) {
    // Compares the value after rounding and masking, so a change too small to show in the file is
    // dropped.
    if (masked(v, signals_[index].width) == last_[index]) return;
    if (t_ps > now_ps_) {
        out_ << '#' << t_ps << '\n';
        now_ps_ = t_ps;
    }
    value(index, v);
    ++changes_;
    if (!out_) check_output(out_, file_);
}

void VcdWriter::close() { check_output(out_, file_, true); }

}  // namespace varnix::run
