#pragma once
// Output files of a run, checked: a write or a close that fails (a full disk, a folder that cannot
// be written) is an error naming the file and the reason, never a file silently cut short.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace varnix::run {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens `file` for writing (truncated); throws OutputError when it cannot be created.
std::ofstream open_output(const std::filesystem::path& file);

// Throws OutputError when a write to `out` has failed; with `close` the stream is closed first, so
// that the last buffered bytes are written and checked too.
void check_output(std::ofstream& out, const std::filesystem::path& file, bool close = false);

// The whole of `text` into `file`, written, closed and checked.
void write_output(const std::filesystem::path& file, std::string_view text);

}  // namespace varnix::run
