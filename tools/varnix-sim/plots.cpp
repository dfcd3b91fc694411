/*
 * Runs the report script on a run's output folder as a child process and reports either the
 * complete set of plot files or a note saying why there is none. write_plots checks interpreter
 * and script, starts the child, waits for it, and then confirms that each expected file exists.
 * One list of names serves both that check and the removal of old plots, so it must match what the
 * script writes.
 */
#include "plots.h"

#include "options.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace varnix::tools {
namespace {

// The script's exit status when matplotlib cannot be imported (nothing written).
constexpr int kNoMatplotlib = 3;

const char* const kPlotFiles[] = {"dashboard.png", "dashboard.svg", "harmonics.png", "harmonics.svg",
                                  "report.html"};

}  // namespace

std::filesystem::path report_script_path() {
    return shipped_file(std::filesystem::path("tools") / "varnix-report" / "varnix_report.py",
                        VARNIX_SOURCE_DIR);
}

void remove_plots(const std::filesystem::path& folder) {
    for (const char* name : kPlotFiles) {
        std::error_code ec;
        // The error code keeps a file that cannot be removed from throwing, and a missing file is
        // no error at all.
        std::filesystem::remove(folder / name, ec);
    }
}

PlotOutcome write_plots(const std::filesystem::path& folder, const std::filesystem::path& interpreter,
                        const std::filesystem::path& script) {
    PlotOutcome out;
    // Tested ahead of the spawn so that the note can tell the user what to install.
    if (access(interpreter.c_str(), X_OK) != 0) {
        out.note = "no plots: " + interpreter.string() +
                   " is not there (install Debian's python3 and python3-matplotlib)";
        return out;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(script, ec)) {
        out.note = "no plots: the report script " + script.string() + " is not there";
        return out;
    }
    std::string a0 = interpreter.string(), a1 = script.string(), a2 = folder.string();
    // The array points into a0, a1 and a2, which must live until the spawn returns.
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the note uses that value and not errno.
    const int spawned = posix_spawn(&pid, a0.c_str(), nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        out.note = "no plots: cannot start " + a0 + ": " + std::strerror(spawned);
        return out;
    }
    int status = 0;
    // A signal can interrupt the wait; only EINTR is retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            out.note = std::string("no plots: lost the report script: ") + std::strerror(errno);
            return out;
        }
    }
    // Must precede the general failure test, which would also match this status and hide the
    // cause.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMatplotlib) {
        out.note = "no plots: matplotlib is not installed for " + a0 + " (Debian package python3-matplotlib)";
        return out;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.note = "no plots: the report script failed (" +
                   (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status))) +
                   ", its message above)";
        return out;
    }
    for (const char* name : kPlotFiles) {
        const std::filesystem::path file = folder / name;
        if (!std::filesystem::is_regular_file(file, ec)) {
            // All or nothing: files already collected are dropped, so the caller never sees a
            // partial set.
            out.files.clear();
            out.note = "no plots: the report script did not write " + file.string();
            return out;
        }
        out.files.push_back(file);
    }
    out.written = true;
    return out;
}

}  // namespace varnix::tools
