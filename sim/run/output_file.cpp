#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace varnix::run {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, std::string_view what, int err) {
    std::string msg = file.string() + ": " + std::string(what);
    if (err != 0) msg += " (" + std::string(std::strerror(err)) + ")";
    throw OutputError(msg);
}

}  // namespace

std::ofstream open_output(const std::filesystem::path& file) {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) fail(file, "cannot be written", errno);
    return out;
}

void check_output(std::ofstream& out, const std::filesystem::path& file, bool close) {
    if (out) {
        errno = 0;
        if (close) {
            out.close();  // flushes; a failed flush or close sets failbit
        } else {
            out.flush();
        }
    }
    // After an earlier failed write, errno still tells why (nothing in between touches the file).
    if (!out) fail(file, "write failed", errno);
}

void write_output(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out = open_output(file);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    check_output(out, file, true);
}

}  // namespace varnix::run
