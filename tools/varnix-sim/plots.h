#pragma once
// The plots and the HTML page of a run: varnix-sim hands its output folder to the report script
// (tools/varnix-report/varnix_report.py, run by Debian's /usr/bin/python3 with matplotlib).

#include <filesystem>
#include <string>
#include <vector>

namespace varnix::tools {

struct PlotOutcome {
    bool written = false;
    std::vector<std::filesystem::path> files;  // what the script wrote, when it did
    std::string note;                          // why not, for the user (empty when written)
};

// The interpreter the plots need.
inline constexpr const char* kPlotInterpreter = "/usr/bin/python3";

// The report script: searched upwards from the executable's folder, then in the source tree.
std::filesystem::path report_script_path();

// Removes the plot files of an earlier run from `folder` (they would not belong to the new summary).
void remove_plots(const std::filesystem::path& folder);

// Runs `interpreter script folder` (no shell: the folder is one argument whatever it holds) and
// says what came of it. A missing interpreter, script or matplotlib is a note, not an error.
PlotOutcome write_plots(const std::filesystem::path& folder,
                        const std::filesystem::path& interpreter = kPlotInterpreter,
                        const std::filesystem::path& script = report_script_path());

}  // namespace varnix::tools
