#pragma once
// Probes by name: every variable of the firmware's control state (from the host build's own debug
// information, firmware_symbols.h) and the plant's and the chip's signals in physical units. A probe
// reads its value at the instant the run stands at; the sample file and the captures choose probes
// by name or by glob (`*` any run of characters, `?` one character).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_symbols.h"

namespace varnix::plant {
class PowerStage;
struct PlantSignals;
}  // namespace varnix::plant
namespace varnix::chip {
class Chip;
class Environment;
}  // namespace varnix::chip

namespace varnix::run {

// A probe name that matches nothing: the message names it and the closest names there are. The
// command line and the scenario's [record] and [[capture]] tables refuse it with exit status 2.
class UnknownProbe : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class ProbeSource : std::uint8_t { Firmware, Plant, Chip };

struct ProbeInfo {
    std::string name;
    std::string type;  // the firmware's declared type; "double" for plant signals, "bool" for levels
    std::string unit;  // "counts" for firmware variables (the firmware keeps no unit), V, A, "level"
    ProbeSource source = ProbeSource::Firmware;
    bool digital = false;  // a level (gates, pins, comparator outputs, contact): recorded at every edge
    std::string description;
};

// What a probe reads from: the power stage always; the chip and its environment in closed loop.
// With `signals` set, the plant's signals come from there (taken at an instant the plant stood at
// anyway) instead of from the plant, which would have to integrate up to the time it has reached.
struct ProbeContext {
    const plant::PowerStage* plant = nullptr;
    const chip::Chip* chip = nullptr;
    const chip::Environment* environment = nullptr;
    const plant::PlantSignals* signals = nullptr;
};

class ProbeCatalog {
public:
    // Every probe: the plant's and the chip's signals, then the firmware's variables in address order.
    // Reads the debug information on first use (throws std::runtime_error when there is none).
    static const ProbeCatalog& get();

    [[nodiscard]] std::size_t size() const { return probes_.size(); }
    [[nodiscard]] const ProbeInfo& info(std::size_t i) const { return probes_[i].info; }
    [[nodiscard]] double read(std::size_t i, const ProbeContext& c) const;
    // Integers print as integers, float as 9 significant digits, double firmware values as 17,
    // plant signals as 7.
    void append_value(std::string& out, std::size_t i, double v) const;

    // The probes a name or glob selects, in catalog order; throws UnknownProbe when it selects
    // none. `where` names the option or key in the message.
    [[nodiscard]] std::vector<std::size_t> select(std::string_view pattern, std::string_view where) const;
    // Every pattern's selection in order, each probe once.
    [[nodiscard]] std::vector<std::size_t> select_all(std::span<const std::string> patterns,
                                                      std::string_view where) const;
    [[nodiscard]] std::size_t find(std::string_view name, std::string_view where) const;  // one exact name
    // Up to `count` names closest to `name` (edit distance, case ignored).
    [[nodiscard]] std::vector<std::string> closest(std::string_view name, std::size_t count = 3) const;

    // The listing --list-probes prints: one line per probe, arrays of one type on one line.
    void list(std::string& out) const;

    // The sample file's columns when neither the command line nor [record] chooses.
    static std::span<const std::string_view> default_columns();
    // `plant_t_s`: the instant the plant's signals of a row were taken at.
    [[nodiscard]] std::size_t plant_time() const { return 0; }
    // A plant signal that comes from the plant's state (not a level, not the plant's time).
    [[nodiscard]] bool is_plant_state(std::size_t i) const {
        return probes_[i].info.source == ProbeSource::Plant && !probes_[i].info.digital && i != plant_time();
    }

private:
    struct Entry {
        ProbeInfo info;
        ScalarKind kind = ScalarKind::F64;  // firmware variables
        const void* address = nullptr;
        int signal = -1;  // plant and chip signals
    };
    ProbeCatalog();
    std::vector<Entry> probes_;
};

// `*` matches any run of characters (none included), `?` one; everything else itself.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace varnix::run
