#pragma once
// Snapshots of a closed-loop run and warm starts from them.
//
// A snapshot holds the whole simulated system at one supervisory-pass instant: the firmware's
// control state (every writable global, the section VARNIX_STATE places them in), every register
// cell's value, the chip model (clock, event table, each peripheral model's state), the power stage
// and the run layer's own state (events to come, plateau and verdict accumulators, the timeline, the
// recording grid). A warm start runs the firmware's start-up as usual and, at its first wait for the
// millisecond flag (the same place in the firmware's loop as the pass the snapshot was taken after),
// loads all of it: from there the run continues the saved one, bit for bit.
//
// The file: one text line "varnix-snapshot <format> <identity> <instant>", then the state's length
// (8 bytes), the state and its FNV-1a checksum (8 bytes). The identity is the build's (the GNU build
// id of the executable, else a hash of it) and the board's (every [board] value but the line), so
// a snapshot of another build or board is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "scenario.h"

namespace varnix::run {

inline constexpr std::uint32_t kSnapshotFormat = 1;

// A snapshot that cannot be used (not one, another format, build or board, cut short): the
// message says which, in one line.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// When to save: at the first supervisory pass at or after `at_s`, or once the milestone is seen.
struct SnapshotRequest {
    std::filesystem::path file;
    std::optional<double> at_s;
    std::optional<MilestoneTrigger> at_milestone;
};
// "6.5" (seconds) or a milestone as a scenario's `after` names it ("state 204", "relay closed", ...).
SnapshotRequest parse_snapshot_request(const std::filesystem::path& file, std::string_view at);

struct Snapshot {
    double t_s = 0.0;
    std::vector<std::uint8_t> state;
};

// This build's and this board's identity.
std::string snapshot_identity(const plant::BoardParameters& board);

void write_snapshot(const std::filesystem::path& file, const std::string& identity, const Snapshot& s);
// Throws SnapshotError when the file is no snapshot of this format, build and board.
Snapshot read_snapshot(const std::filesystem::path& file, const std::string& identity);

}  // namespace varnix::run
