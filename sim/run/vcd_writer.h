#pragma once
// Value change dump (IEEE 1364 VCD) of levels and small integers, as GTKWave and PulseView read
// it: a header declaring each signal in one scope, the values at the first instant, then every
// change at its instant. Times are written in picoseconds of simulated time.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace varnix::run {

struct VcdSignal {
    std::string name;
    int width = 1;  // 1: a level (wire); more: an unsigned integer (reg) of that many bits
};

class VcdWriter {
public:
    explicit VcdWriter(const std::filesystem::path& file);  // opens it (throws OutputError)

    // Declarations and the values at `t_ps`.
    void begin(std::span<const VcdSignal> signals, std::int64_t t_ps, std::span<const double> initial);
    // A change of signal `index` at `t_ps` (not before the previous one); a value equal to the
    // last written one is left out.
    void change(std::int64_t t_ps, std::size_t index, double value);
    void close();  // throws OutputError when a write has failed
    [[nodiscard]] std::uint64_t changes() const { return changes_; }

    // A short identifier code for signal `index` ("!", "\"", ..., then two characters).
    static std::string id_code(std::size_t index);

private:
    void value(std::size_t index, double v);

    std::filesystem::path file_;
    std::ofstream out_;
    std::vector<VcdSignal> signals_;
    std::vector<std::uint64_t> last_;
    std::int64_t now_ps_ = -1;
    std::string line_;
    std::uint64_t changes_ = 0;
};

}  // namespace varnix::run
