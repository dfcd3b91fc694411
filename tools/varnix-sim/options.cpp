#include "options.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "validation.h"

namespace varnix::tools {
namespace {

double to_number(std::string_view opt, std::string_view text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(std::string(text), &used);
        if (used == text.size() && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(std::string(opt) + ": expected a finite number, got '" + std::string(text) + "'");
}

// A number inside `range`; the message names the option, the value and the range.
double to_number(std::string_view opt, std::string_view text, const run::Range& range) {
    const double v = to_number(opt, text);
    if (const auto msg = run::range_error(opt, v, range)) throw std::invalid_argument(*msg);
    return v;
}

bool to_switch(std::string_view opt, std::string_view text, std::string_view on, std::string_view off) {
    if (text == on) return true;
    if (text == off) return false;
    throw std::invalid_argument(std::string(opt) + ": expected " + std::string(on) + " or " + std::string(off));
}

}  // namespace

std::string usage() {
    return "usage: varnix-sim [options]\n"
           "Runs the firmware on the chip model over the power stage and prints a summary.\n"
           "Without options it runs scenarios/default.toml (cold start at 230 V 50 Hz, load steps at 6 s and 7 s).\n"
           "\n"
           "  --scenario FILE     scenario file (TOML)\n"
           "  --out DIR           output directory for summary.json and samples.csv\n"
           "  --end SECONDS       end the run here instead of at the scenario's end_s (up to 3600 s);\n"
           "                      scenario events after it are not applied (a note on stderr lists them)\n"
           "  --decimation N      one CSV row every N sampling periods (25.5 us each)\n"
           "  --no-csv            write no samples.csv\n"
           "  --quiet             no progress line on stderr\n"
           "  --bench             benchmark: run without files and print the speed figures\n"
           "  --open-loop         plant only, no firmware: fixed duty on both interleaved phases\n"
           "    --duty D          main-switch on-time / period (0 ... 1)\n"
           "    --sync on|off     synchronous switches complementary with the dead time, or off\n"
           "    --relay closed|open\n"
           "  --help              this text\n"
           "\n"
           "Exit status: 0 after a clean run, 3 when the plant recorded a shoot-through, 2 for a bad command\n"
           "line, 1 for an unusable scenario, an output file that could not be written or a failed run.\n";
}

SimOptions parse_options(std::span<const char* const> args) {
    SimOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const auto next = [&]() -> std::string_view {
            if (i + 1 >= args.size()) throw std::invalid_argument(std::string(a) + ": missing value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--scenario") {
            o.scenario = std::filesystem::path(next());
        } else if (a == "--out") {
            o.out_dir = std::filesystem::path(next());
        } else if (a == "--end") {
            o.end_s = to_number(a, next(), run::kEndTimeRange);
        } else if (a == "--decimation") {
            const double d = to_number(a, next());
            if (d < 1.0 || d > 1e6 || d != static_cast<double>(static_cast<int>(d)))
                throw std::invalid_argument("--decimation: a whole number from 1 to 1000000");
            o.decimation = static_cast<int>(d);
        } else if (a == "--no-csv") {
            o.no_csv = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--bench") {
            o.bench = true;
        } else if (a == "--open-loop") {
            o.open_loop = true;
        } else if (a == "--duty") {
            o.duty = to_number(a, next(), run::kDutyRange);
        } else if (a == "--sync") {
            o.synchronous = to_switch(a, next(), "on", "off");
        } else if (a == "--relay") {
            o.relay_closed = to_switch(a, next(), "closed", "open");
        } else {
            throw std::invalid_argument("unknown option '" + std::string(a) + "' (see --help)");
        }
    }
    if (!o.open_loop && (o.duty || o.synchronous || o.relay_closed))
        throw std::invalid_argument("--duty, --sync and --relay belong to --open-loop");
    return o;
}

void apply_options(const SimOptions& o, run::Scenario& sc) {
    if (o.out_dir) sc.output.directory = *o.out_dir;
    if (o.end_s) sc.end_s = *o.end_s;
    if (o.decimation) sc.output.decimation = *o.decimation;
    if (o.no_csv || o.bench) sc.output.csv = false;
    if (o.quiet || o.bench) sc.output.progress = false;
    if (o.open_loop) {
        sc.mode = run::RunMode::OpenLoop;
        if (o.duty) sc.open_loop.duty = *o.duty;
        if (o.synchronous) sc.open_loop.synchronous = *o.synchronous;
        if (o.relay_closed) sc.open_loop.relay_on = *o.relay_closed;
    }
    // The scenario's expectations are about the run it describes: another end or mode is another run.
    if (o.end_s || o.open_loop) sc.expect = {};
}

std::filesystem::path default_scenario_path() {
    const std::filesystem::path relative = std::filesystem::path("scenarios") / "default.toml";
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (std::filesystem::exists(dir / relative, ec)) return dir / relative;
            if (dir == dir.parent_path()) break;
        }
    }
    return std::filesystem::path(VARNIX_SCENARIO_DIR) / "default.toml";
}

}  // namespace varnix::tools
