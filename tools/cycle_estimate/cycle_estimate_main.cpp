// Estimated Cortex-M4 cycles of the sampling interrupt, from an instruction trace of the emulated
// bench (the control path compiled as for the image). This is an ESTIMATE: the emulator executes
// the real instructions, and each one is charged the cycles of the core's timing table by class
// (instruction_timing.h). Flash wait states behind the cache are an option (FlashModel in
// interrupt_profile.h, with its assumptions); bus and peripheral wait states are not modelled.
//
// varnix_cycle_estimate --elf <bench.elf> --vectors <file> [--label <text>] [--samples <n>]
//                       [--refill <cycles>] [--qemu <qemu-system-arm>] [--objdump <path>]
//                       [--flash-wait <cycles>] [--flash-table-reads <n>] [--code-in-flash on|off]
//                       [--fp-context on|off] [--profile <file>] [--profile-sample <n>]
//                       [--runs <file>]
//
// --profile writes, per code address the interrupt executed, the mean executions and mean cycles per
// operating sample with the instruction and its source file: where the cycles go, line by line.
// With --profile-sample, the profile is that of the one sample n (for instance the worst one).
// --runs writes one line per sample: its total cycles and the cycles of each stretch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_layout.h"
#include "interrupt_profile.h"
#include "qemu_trace.h"
#include "tmr0.h"

namespace {

using namespace varnix::cycles;

// The report header prints "25.5 us" as fixed text, which at 120 MHz is 3060 cycles. A change of
// TMR0_2_COMPARE moves this budget and the percentages but not that text.
constexpr unsigned kBudgetCycles = 2U * TMR0_2_COMPARE;  // the sampling period in 120 MHz core cycles
constexpr unsigned kEntryCycles = 12;                    // exception entry: stacking of eight registers
constexpr unsigned kExitCycles = 10;                     // exception return
constexpr unsigned kFpContextCycles = 36;  // lazy stacking of s0-s15 and FPSCR and their restore,
                                           // when the interrupted code has an active FP context
unsigned kFixedCycles = kEntryCycles + kExitCycles + kFpContextCycles;

// Settings of one run. The ELF and the vector file have no default and must be given; an empty
// profile or runs path means that file is not written.
struct Options {
    std::string elf, vectors, label = "bench", qemu = "qemu-system-arm", objdump = "arm-none-eabi-objdump",
                              profile, runs;
    // Unset means the whole vector file.
    std::optional<std::uint32_t> samples;
    // Optional because 0 is a valid sample index and so can't stand for "not given".
    std::optional<std::size_t> profile_sample;
    // Reaches the main cost table through the profiler; the independent table keeps its own refill
    // of three cycles, so changing this moves the two estimates apart.
    unsigned refill = 3;
    FlashModel flash;
    bool fp_context = true;
};

// Reads the arguments as key and value pairs, so a switch without a value can't be added without
// changing the loop. An unknown key gives nullopt, which main answers with the usage text and
// status 2; a repeated key keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        // The loop condition i + 1 < argc guarantees that the value exists; a trailing key without
        // one is left over for the parity check after the loop.
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--elf")
            o.elf = value;
        else if (key == "--vectors")
            o.vectors = value;
        else if (key == "--label")
            o.label = value;
        else if (key == "--qemu")
            o.qemu = value;
        else if (key == "--objdump")
            o.objdump = value;
        else if (key == "--flash-wait")
            o.flash.wait_cycles = static_cast<unsigned>(std::stoul(value));
        else if (key == "--flash-table-reads")
            o.flash.table_reads = static_cast<unsigned>(std::stoul(value));
        else if (key == "--code-in-flash")
            o.flash.code_in_flash = value == "on";
        else if (key == "--fp-context")
            o.fp_context = value != "off";
        else if (key == "--profile")
            o.profile = value;
        else if (key == "--runs")
            o.runs = value;
        else if (key == "--profile-sample")
            o.profile_sample = std::stoul(value);
        else if (key == "--samples")
            o.samples = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "--refill")
            o.refill = static_cast<unsigned>(std::stoul(value));
        else
            return std::nullopt;
    }
    // argc also counts the program name, so complete pairs make it odd: "--elf a --vectors b"
    // gives 5. An even count means a key has lost its value.
    if (argc % 2 == 0 || o.elf.empty() || o.vectors.empty()) return std::nullopt;
    return o;
}

// The vector file's header, and a copy cut to the first n samples if asked.
std::optional<varnix::bench::InputHeader> prepare_vectors(const Options& o, const std::string& cut_path) {
    // Binary mode keeps the bytes as they are; the header is read straight into the struct, so its
    // layout here must equal the one in the file.
    std::ifstream in(o.vectors, std::ios::binary);
    varnix::bench::InputHeader h{};
    // A file too short for the header and one with another magic are both refused, before any
    // count in the header is used.
    if (!in.read(reinterpret_cast<char*>(&h), sizeof h) || h.magic != varnix::bench::kInputMagic)
        return std::nullopt;
    if (!o.samples || *o.samples >= h.sample_count) return h;
    // A record is kInputRecordWords words of 4 bytes, and the records follow the header directly,
    // so the first n samples are one contiguous block.
    std::vector<char> body(std::size_t{*o.samples} * varnix::bench::kInputRecordWords * 4);
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    h.sample_count = *o.samples;
    // Operating samples come first in the file, so a cut takes the later ones away first. With
    // 1000 operating of 1500, a cut to 1200 keeps 1000 operating and 200 others; a cut to 200
    // leaves 200 operating and no others.
    h.operating_samples = std::min(h.operating_samples, h.sample_count);
    // The stream closes on return, so the copy is flushed before main starts the emulator on it.
    std::ofstream out(cut_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    return out ? std::optional(h) : std::nullopt;
}

// The trace yields just the instructions' cycles; entry, exit and FP context are added here. The
// sum depends on kFixedCycles, which main adjusts for --fp-context before the first call.
std::uint32_t total(const InterruptRun& r) { return r.cycles + kFixedCycles; }

// All zero for an empty range. max_index counts from the start of the whole run list, not from the
// start of the range examined.
struct Stats {
    std::uint32_t min = 0, median = 0, max = 0;
    std::size_t max_index = 0;
};

// Works on the half-open range [first, last) of run totals, fixed cycles included.
Stats stats_of(const std::vector<InterruptRun>& runs, std::size_t first, std::size_t last) {
    std::vector<std::uint32_t> t;
    for (std::size_t i = first; i < last; ++i) t.push_back(total(runs[i]));
    Stats s;
    if (t.empty()) return s;
    // Must come before the sort, which loses the link between a total and its sample. Among equal
    // maxima the earliest sample is taken.
    s.max_index = first + static_cast<std::size_t>(std::max_element(t.begin(), t.end()) - t.begin());
    std::sort(t.begin(), t.end());
    s.min = t.front();
    // With an even number of samples this is the upper of the two middle values: 10, 20, 30, 40
    // gives 30, with no averaging.
    s.median = t[t.size() / 2];
    s.max = t.back();
    return s;
}

// Share of the sampling period: 1530 cycles of a 3060-cycle budget give 50.0. The floating-point
// factor comes first so that the division isn't done in integers.
double percent(std::uint32_t cycles) { return 100.0 * cycles / kBudgetCycles; }

void print_range(const char* what, const std::vector<InterruptRun>& runs, std::size_t first,
                 std::size_t last) {
    // An empty group prints no line, so a file holding only operating samples shows no "random
    // extremes" row.
    if (first >= last) return;
    const Stats s = stats_of(runs, first, last);
    std::printf(
        "  %-34s %6zu samples  min %5u (%5.1f%%)  median %5u (%5.1f%%)  max %5u (%5.1f%%, sample %zu)\n",
        what, last - first, s.min, percent(s.min), s.median, percent(s.median), s.max, percent(s.max),
        s.max_index);
}

// The range must hold at least one run, because its length is a divisor and its worst sample is
// looked up in runs. That is why main passes all runs when there are no operating samples.
void print_breakdown(const std::vector<InterruptRun>& runs, std::size_t first, std::size_t last) {
    const double n = static_cast<double>(last - first);
    // The worst sample is the one with the largest total. A single stretch may peak in another
    // sample, so the "max" column can exceed the "worst sample" column, and the column of maxima
    // need not add up to any real interrupt.
    const InterruptRun& worst = runs[stats_of(runs, first, last).max_index];
    // Starting from the fixed cycles makes each share a share of the whole interrupt, entry and
    // exit included. Every run then adds its own nth part, so no final division is needed.
    double mean_total = kFixedCycles;
    std::array<double, kStretchCount> mean{};
    std::array<std::uint32_t, kStretchCount> max{};
    for (std::size_t i = first; i < last; ++i) {
        mean_total += static_cast<double>(runs[i].cycles) / n;
        for (std::size_t k = 0; k < kStretchCount; ++k) {
            mean[k] += static_cast<double>(runs[i].stretch_cycles[k]) / n;
            max[k] = std::max(max[k], runs[i].stretch_cycles[k]);
        }
    }
    std::printf("\n  by stretch (operating samples)       mean cycles  share   max   in the worst sample\n");
    for (std::size_t k = 0; k < kStretchCount; ++k) {
        // A stretch that was charged nothing in the whole range is left out of the table.
        if (max[k] == 0) continue;
        std::printf("    %-34s %7.0f  %5.1f%%  %5u  %5u\n",
                    std::string(stretch_name(static_cast<Stretch>(k))).c_str(), mean[k],
                    100.0 * mean[k] / mean_total, max[k], worst.stretch_cycles[k]);
    }
    // Each sample pays the same fixed cycles, so mean, maximum and worst sample show one value.
    std::printf("    %-34s %7u  %5.1f%%  %5u  %5u\n", "interrupt entry/exit, FP context", kFixedCycles,
                100.0 * kFixedCycles / mean_total, kFixedCycles, kFixedCycles);

    // A second pass for the instruction counts and classes, averaged in the same way but without
    // the fixed cycles, which belong to no instruction.
    double instructions = 0, taken = 0, library = 0;
    std::array<double, static_cast<std::size_t>(InstructionClass::Count)> by_class{};
    for (std::size_t i = first; i < last; ++i) {
        instructions += static_cast<double>(runs[i].instructions) / n;
        taken += static_cast<double>(runs[i].taken_branches) / n;
        library += static_cast<double>(runs[i].library_cycles) / n;
        for (std::size_t c = 0; c < by_class.size(); ++c)
            by_class[c] += static_cast<double>(runs[i].class_cycles[c]) / n;
    }
    std::printf(
        "\n  mean per interrupt: %.0f instructions, %.0f taken branches, %.0f cycles in library routines\n"
        "  (software double arithmetic of the notch filter and conversions)\n",
        instructions, taken, library);
    std::printf("  mean cycles by instruction class:");
    for (std::size_t c = 0; c < by_class.size(); ++c) {
        // Anything below half a cycle would print as 0, so such classes are dropped.
        if (by_class[c] >= 0.5) {
            std::printf(" %s %.0f;", std::string(class_name(static_cast<InstructionClass>(c))).c_str(),
                        by_class[c]);
        }
    }
    std::printf("\n");
}

// One line per sample: its total and the cycles of each stretch, to find the samples near the maximum.
bool write_runs(const std::string& path, const std::vector<InterruptRun>& runs) {
    // If the file can't be opened, the stream stays failed and the writes below do nothing; the
    // returned stream state then tells main.
    std::ofstream out(path);
    out << "# sample  total";
    for (std::size_t k = 0; k < kStretchCount; ++k)
        out << "  '" << stretch_name(static_cast<Stretch>(k)) << "'";
    out << "\n";
    // Covers all runs, operating and random, with the same indices that the report prints after
    // "sample", so a maximum found there can be looked up here.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        out << i << ' ' << total(runs[i]);
        for (const std::uint32_t c : runs[i].stretch_cycles) out << ' ' << c;
        out << '\n';
    }
    return static_cast<bool>(out);
}

// One line per code address: mean executions and cycles per profiled run, source file, function and
// instruction.
bool write_profile(const std::string& path, const InterruptProfiler& profiler, const SourceMap& sources,
                   std::size_t profiled_runs) {
    // The rows point at the profiler's costs instead of copying them, so the profiler must stay
    // alive and unchanged until the listing is written.
    std::vector<std::pair<std::uint32_t, const InterruptProfiler::AddressCost*>> rows;
    for (const auto& [address, cost] : profiler.address_costs()) rows.emplace_back(address, &cost);
    // Pairs compare by address first, which puts the listing in code order.
    std::sort(rows.begin(), rows.end());
    std::ofstream out(path);
    out << "# address  mean-executions  mean-cycles  source  function  instruction (per profiled sample)\n";
    // Must be the number of runs the profiler was told to profile; any other divisor would scale
    // every mean wrongly. 500 executions over 250 runs print as 2.000.
    const double n = static_cast<double>(profiled_runs);
    char line[160];
    for (const auto& [address, cost] : rows) {
        const std::string_view file = sources.file_at(address);
        // The buffer bounds only the numbers and the source name, and snprintf cuts a name too
        // long for it. Function and instruction text go straight to the stream, so their length
        // doesn't matter.
        std::snprintf(line, sizeof line, "%08x %8.3f %8.3f  %-20s ", address,
                      static_cast<double>(cost->executions) / n, static_cast<double>(cost->cycles) / n,
                      file.empty() ? "-" : std::string(file).c_str());
        out << line << cost->function << "  " << cost->text << "\n";
    }
    return static_cast<bool>(out);
}

}  // namespace

// Prepares the vectors, traces the emulated run into the profiler, then prints the report. Status
// 2 means bad arguments, 1 a failed input, run or output file, and 0 success.
int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: %s --elf <bench.elf> --vectors <file> [--label <text>] [--samples <n>] [--refill "
            "<cycles>] "
            "[--qemu <path>] [--objdump <path>] [--flash-wait <cycles>] [--flash-table-reads <n>] "
            "[--code-in-flash on|off] [--fp-context on|off] [--profile <file>] [--profile-sample <n>] "
            "[--runs <file>]\n",
            argv[0]);
        return 2;
    }
    // The process id in the name keeps tools running at the same time from overwriting each
    // other's files.
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("varnix-cycles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const std::string cut = (work / "vectors.bin").string();
    const auto header = prepare_vectors(*options, cut);
    if (!header) {
        std::fprintf(stderr, "cannot read the vector file %s\n", options->vectors.c_str());
        return 1;
    }
    BenchRun run{options->qemu, options->elf, options->samples ? cut : options->vectors,
                 (work / "outputs.bin").string()};
    // The name selects the interrupt to be profiled and must be that of the handler in the bench
    // ELF.
    InterruptProfiler profiler("TMR0_2_Handler", options->refill);
    const SourceMap sources = SourceMap::from_elf(options->objdump, options->elf);
    if (!sources.empty()) profiler.use_sources(&sources);
    profiler.use_flash(options->flash);
    // Number of runs the profile is averaged over: one for a chosen sample, otherwise the
    // operating samples, or all samples if none is marked operating.
    const std::size_t profiled_runs = options->profile_sample         ? 1U
                                      : header->operating_samples > 0 ? header->operating_samples
                                                                      : header->sample_count;
    // Requested before the trace because costs are gathered while it runs. The arguments are a
    // count and the first sample: --profile-sample 40 gives 1 and 40, no choice gives the leading
    // samples from 0.
    if (!options->profile.empty())
        profiler.profile_addresses(profiled_runs, options->profile_sample.value_or(0));
    // 12 + 10 + 36 = 58 cycles with an FP context, 22 without. Set before any total is formed,
    // since all the statistics read it.
    kFixedCycles = kEntryCycles + kExitCycles + (options->fp_context ? kFpContextCycles : 0U);
    // The profiler is fed block by block and address by address during the run, so no trace has to
    // be stored. Both callbacks capture it by reference, and it outlives the call.
    const int status =
        run_traced(run, TraceSink{[&](TranslatedBlock&& b) { profiler.translated(std::move(b)); },
                                  [&](std::uint32_t pc) { profiler.executed(pc); }});
    // Done before the result is checked, so that a failed trace also leaves no files behind; the
    // emulator's outputs are not needed for the estimate.
    std::filesystem::remove_all(work);
    const auto& runs = profiler.runs();
    // Runs are matched to samples purely by position, so one missing or extra interrupt would
    // shift the boundary between operating and random samples. The counts must therefore agree
    // exactly.
    if (status != 0 || runs.size() != header->sample_count) {
        std::fprintf(stderr, "traced run failed (status %d, %zu of %u interrupts seen)\n", status,
                     runs.size(), header->sample_count);
        return 1;
    }

    // Runs below this index are the operating sequences; those from it on are the random extremes.
    const std::size_t operating = header->operating_samples;
    std::printf("ESTIMATED Cortex-M4 cycles per sampling interrupt: %s\n", options->label.c_str());
    std::printf(
        "  (not a measurement: instructions executed under qemu-system-arm -M mps2-an386, each charged by\n"
        "   class from the core's timing table, taken-branch refill %u, no bus wait states;\n"
        "   plus %u cycles of interrupt entry/exit%s; budget %u cycles = 25.5 us at 120 MHz)\n",
        options->refill, kFixedCycles, options->fp_context ? " with FP context stacking" : ", no FP context",
        kBudgetCycles);
    if (options->flash.wait_cycles == 0) {
        std::printf("  flash model: off (no flash wait states)\n");
    } else {
        std::printf(
            "  flash model: %u wait cycles per 16-byte line, cold cache per interrupt, %u table reads; code "
            "%s\n",
            options->flash.wait_cycles, options->flash.table_reads,
            options->flash.code_in_flash ? "ALL in flash (as without the RAM placement)"
                                         : "in RAM where the image places it");
    }
    print_range("operating sequences", runs, 0, operating);
    print_range("random extremes", runs, operating, runs.size());
    print_range("all", runs, 0, runs.size());
    print_breakdown(runs, 0, operating > 0 ? operating : runs.size());
    if (!profiler.helper_functions().empty()) {
        std::printf("  out-of-line helpers charged to their caller's stretch:");
        for (const std::string& f : profiler.helper_functions()) std::printf(" %s", f.c_str());
        std::printf("\n");
    }
    // The same trace charged by the independent cost table (independent_timing.h).
    {
        // These sums leave out the fixed cycles, which both tables share; they are added for the
        // printed means and the maximum.
        double main_sum = 0, independent_sum = 0, flash_sum = 0;
        std::uint32_t independent_max = 0;
        for (const InterruptRun& r : runs) {
            main_sum += r.cycles;
            independent_sum += r.independent_cycles;
            flash_sum += r.flash_cycles;
            independent_max = std::max(independent_max, r.independent_cycles + kFixedCycles);
        }
        const double n = static_cast<double>(runs.size());
        // The percentage compares instruction cycles alone, so the shared fixed part doesn't
        // dilute it: 1020 against 1000 gives +2.00%, where adding 58 to both would show 1.89%.
        std::printf(
            "  independent cost table on the same trace: mean %.0f vs %.0f cycles (%+.2f%%), max %u\n",
            independent_sum / n + kFixedCycles, main_sum / n + kFixedCycles,
            100.0 * (independent_sum - main_sum) / main_sum, independent_max);
        if (options->flash.wait_cycles != 0)
            std::printf("  mean flash wait cycles per interrupt: %.0f\n", flash_sum / n);
    }
    // The files are written after the report, so a failure here leaves the report printed but ends
    // with status 1 and no SUMMARY line.
    if (!options->profile.empty() && !write_profile(options->profile, profiler, sources, profiled_runs)) {
        std::fprintf(stderr, "cannot write %s\n", options->profile.c_str());
        return 1;
    }
    if (!options->runs.empty() && !write_runs(options->runs, runs)) {
        std::fprintf(stderr, "cannot write %s\n", options->runs.c_str());
        return 1;
    }
    const Stats all = stats_of(runs, 0, runs.size());
    const Stats op = stats_of(runs, 0, operating > 0 ? operating : runs.size());
    // One line in fixed order for scripts: minimum, median and maximum of the operating samples,
    // then the maximum over all samples. Without operating samples the first three also cover all
    // runs.
    std::printf("SUMMARY %u %u %u %u\n", op.min, op.median, op.max, all.max);
    return 0;
}
