/*
 * Stores the state of a run in a file and loads it back, so that a later run can start warm from
 * it. An identity string made from the executable and the board parameters goes into the text
 * header, and the reader refuses a file whose identity differs from its own run's. After the
 * header come a byte count, the raw state and a checksum, and the reader checks each before it
 * returns the snapshot. The bytes are in the machine's own layout, so writer and reader must
 * change together.
 */
#include "snapshot.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "output_file.h"
#include "validation.h"

namespace varnix::run {
namespace {

constexpr std::string_view kMagic = "varnix-snapshot";

// Passing an earlier result as h continues that hash, as if the pieces were one block; the
// boundaries between pieces leave no trace. With n = 0 it returns h unchanged, so an empty state
// still has a defined checksum.
std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 1469598103934665603ULL) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ULL;
    }
    return h;
}

// Two digits per byte in memory order, high half first: 0x2f gives "2f".
std::string hex(const unsigned char* b, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[b[i] >> 4];
        s += kDigits[b[i] & 15];
    }
    return s;
}

// The GNU build id of the executable (the linker's hash of what it linked), from its notes.
std::string build_id() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            auto& result = *static_cast<std::string*>(out);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                // p_vaddr is relative to the load bias, so dlpi_addr is added to reach the segment
                // in memory.
                const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
                const unsigned char* end = p + ph.p_memsz;
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, p, sizeof note);
                    const unsigned char* name = p + sizeof note;
                    // Name and description are each padded to 4 bytes: a size of 5 takes 8, while
                    // the 4 bytes of "GNU" with its terminator need no padding.
                    const unsigned char* desc = name + ((note.n_namesz + 3U) & ~3U);
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0) {
                        result = hex(desc, note.n_descsz);
                        return 1;
                    }
                    p = desc + ((note.n_descsz + 3U) & ~3U);
                }
            }
            return 1;  // the executable comes first; libraries say nothing about our build
        },
        &id);
    // The saved control state holds code addresses (the driver's shared-interrupt callbacks), valid
    // only where the executable is loaded at the same address: varnix-sim links position-dependent
    // (fixed addresses, bias 0); a position-independent executable names its load bias, so that
    // another process of it refuses the snapshot instead of calling a stale address.
    const bool found = !id.empty();
    std::uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
            return 1;
        },
        &bias);
    std::string load;
    if (bias != 0) {
        char at[24];
        // A bias of 0x555555554000 gives "+at555555554000". The suffix must stay free of '-',
        // because read_snapshot splits the identity at the first one.
        std::snprintf(at, sizeof at, "+at%jx", static_cast<std::uintmax_t>(bias));
        load = at;
    }
    if (found) return id + load;
    // No build id: a hash of the executable's bytes.
    std::error_code ec;
    std::string bytes(static_cast<std::size_t>(std::filesystem::file_size("/proc/self/exe", ec)), '\0');
    std::ifstream("/proc/self/exe", std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::uint64_t h = fnv1a(bytes.data(), bytes.size());
    return hex(reinterpret_cast<const unsigned char*>(&h), sizeof h) + load;
}

}  // namespace

SnapshotRequest parse_snapshot_request(const std::filesystem::path& file, std::string_view at) {
    SnapshotRequest r;
    r.file = file;
    double t = 0.0;
    const auto [end, ec] = std::from_chars(at.data(), at.data() + at.size(), t);
    // The number must use up the whole text: "0.02" is a time, whereas "0.02x" leaves a rest and
    // is tried as a milestone. A number outside the range is an error and never falls through to
    // the milestones.
    if (ec == std::errc{} && end == at.data() + at.size()) {
        if (const auto msg = range_error("--snapshot-at", t, kEndTimeRange))
            throw std::invalid_argument(*msg);
        r.at_s = t;
        return r;
    }
    std::string error;
    const std::optional<MilestoneTrigger> m = parse_milestone(at, error);
    if (!m)
        throw std::invalid_argument("--snapshot-at '" + std::string(at) +
                                    "': expected seconds or a milestone: " + error);
    r.at_milestone = m;
    return r;
}

std::string snapshot_identity(const plant::BoardParameters& board) {
    std::uint64_t h = fnv1a("board", 5);
    for (const BoardField& f : board_fields()) {
        if (f.name.starts_with("line_")) continue;  // the line is an operating condition, not the board
        // Name and value both enter the hash, so renaming, reordering or adding a field also makes
        // older snapshots foreign. Values count by their exact bits; there is no tolerance.
        h = fnv1a(f.name.data(), f.name.size(), h);
        const double v = board.*f.member;
        h = fnv1a(&v, sizeof v, h);
    }
    for (const BoardSwitch& s : board_switches()) {
        h = fnv1a(s.name.data(), s.name.size(), h);
        const bool v = board.*s.member;
        h = fnv1a(&v, sizeof v, h);
    }
    // The build part comes first and holds no '-', and the whole has no spaces, since the header
    // is read back word by word.
    return build_id() + "-" + hex(reinterpret_cast<const unsigned char*>(&h), sizeof h);
}

void write_snapshot(const std::filesystem::path& file, const std::string& identity, const Snapshot& s) {
    std::ofstream out = open_output(file);
    char instant[40];
    // 17 significant digits bring back exactly the same double when the header is read.
    std::snprintf(instant, sizeof instant, "%.17g", s.t_s);
    out << kMagic << ' ' << kSnapshotFormat << ' ' << identity << ' ' << instant << '\n';
    const std::uint64_t n = s.state.size();
    // The checksum covers the state bytes only, not the header or the count.
    const std::uint64_t sum = fnv1a(s.state.data(), s.state.size());
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(reinterpret_cast<const char*>(s.state.data()), static_cast<std::streamsize>(n));
    out.write(reinterpret_cast<const char*>(&sum), sizeof sum);
    check_output(out, file, true);
}

Snapshot read_snapshot(const std::filesystem::path& file, const std::string& identity) {
    const std::string name = file.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw SnapshotError(name + ": no such snapshot file");
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // getline also consumes the newline, which leaves the stream at the first byte of the binary
    // count.
    if (!in || !std::getline(in, line) || line.size() > 4096)
        throw SnapshotError(name + ": not a varnix snapshot");
    std::istringstream header(line);
    std::string magic, their_identity;
    std::uint32_t format = 0;
    Snapshot s;
    if (!(header >> magic) || magic != kMagic) throw SnapshotError(name + ": not a varnix snapshot");
    // A word that is not a number leaves format at 0, and the message then reports format 0.
    if (!(header >> format) || format != kSnapshotFormat)
        throw SnapshotError(name + ": snapshot format " + std::to_string(format) +
                            ", this build reads format " + std::to_string(kSnapshotFormat));
    if (!(header >> their_identity >> s.t_s) || !std::isfinite(s.t_s))
        throw SnapshotError(name + ": damaged snapshot header");
    if (their_identity != identity) {
        // Only the part before the first '-' is compared, to tell the user which half differs:
        // "ab12-01" against "ab12-02" is another board, "cd34-01" another build.
        const bool same_build =
            their_identity.substr(0, their_identity.find('-')) == identity.substr(0, identity.find('-'));
        throw SnapshotError(name + ": snapshot of another " + (same_build ? "board" : "build") + " (" +
                            their_identity + "), this run is " + identity);
    }
    std::uint64_t n = 0;
    const auto size = std::filesystem::file_size(file, ec);
    // The count is held against the file size before the resize, so a damaged count cannot ask for
    // a huge allocation. The header and checksum are not deducted here; a smaller shortfall shows
    // up in the reads below.
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n) || ec || n > size)
        throw SnapshotError(name + ": snapshot cut short");
    s.state.resize(static_cast<std::size_t>(n));
    std::uint64_t sum = 0;
    if (!in.read(reinterpret_cast<char*>(s.state.data()), static_cast<std::streamsize>(n)) ||
        !in.read(reinterpret_cast<char*>(&sum), sizeof sum))
        throw SnapshotError(name + ": snapshot cut short");
    if (sum != fnv1a(s.state.data(), s.state.size()))
        throw SnapshotError(name + ": snapshot damaged (checksum)");
    return s;
}

}  // namespace varnix::run
