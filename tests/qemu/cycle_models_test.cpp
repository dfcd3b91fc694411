// The cycle estimate's cost table against the independent one (tools/cycle_estimate), on the same
// instruction trace of the emulated bench: the first 3000 samples of the equivalence vectors. Both
// must agree within a few per cent per interrupt run and on the whole, with and without the flash
// model; the flash model must charge code outside RAM and nothing for RAM code beyond its table reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_layout.h"
#include "interrupt_profile.h"
#include "qemu_trace.h"

namespace {

using namespace varnix::cycles;

constexpr std::uint32_t kSamples = 3000;

std::string cut_vectors() {
    std::ifstream in(VARNIX_BENCH_VECTORS_FILE, std::ios::binary);
    varnix::bench::InputHeader h{};
    in.read(reinterpret_cast<char*>(&h), sizeof h);
    if (!in || h.sample_count < kSamples) return {};
    std::vector<char> body(std::size_t{kSamples} * varnix::bench::kInputRecordWords * 4);
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    h.sample_count = kSamples;
    h.operating_samples = std::min(h.operating_samples, kSamples);
    const std::string path = (std::filesystem::path(VARNIX_CYCLE_TEST_DIR) / "vectors_cut.bin").string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    return out ? path : std::string();
}

std::vector<InterruptRun> profile(const FlashModel& flash) {
    const std::string vectors = cut_vectors();
    EXPECT_FALSE(vectors.empty());
    const SourceMap sources = SourceMap::from_elf("arm-none-eabi-objdump", VARNIX_QEMU_BENCH_ELF);
    InterruptProfiler profiler("TMR0_2_Handler", 3);
    if (!sources.empty()) profiler.use_sources(&sources);
    profiler.use_flash(flash);
    const BenchRun run{VARNIX_QEMU_SYSTEM_ARM, VARNIX_QEMU_BENCH_ELF, vectors,
                       (std::filesystem::path(VARNIX_CYCLE_TEST_DIR) / "outputs.bin").string()};
    EXPECT_EQ(run_traced(run, TraceSink{[&](TranslatedBlock&& b) { profiler.translated(std::move(b)); },
                                        [&](std::uint32_t pc) { profiler.executed(pc); }}),
              0);
    return profiler.runs();
}

TEST(CycleModels, IndependentTableAgreesOnTheSameTrace) {
    FlashModel off;
    FlashModel flash;
    flash.wait_cycles = 2;
    FlashModel all_flash = flash;
    all_flash.code_in_flash = true;
    double ram_flash_mean = 0, all_flash_mean = 0;
    for (const FlashModel* model : {&off, &flash, &all_flash}) {
        const std::vector<InterruptRun> runs = profile(*model);
        ASSERT_EQ(runs.size(), kSamples);
        double a = 0, b = 0, worst = 0, flash_sum = 0;
        for (const InterruptRun& r : runs) {
            a += r.cycles;
            b += r.independent_cycles;
            flash_sum += r.flash_cycles;
            worst =
                std::max(worst, std::fabs(static_cast<double>(r.independent_cycles) - r.cycles) / r.cycles);
        }
        std::printf(
            "flash %u%s: mean %.1f (main) vs %.1f (independent), %+.2f %%, worst run %.2f %%, flash %.1f\n",
            model->wait_cycles, model->code_in_flash ? " all code" : "", a / kSamples, b / kSamples,
            100.0 * (b - a) / a, 100.0 * worst, flash_sum / kSamples);
        EXPECT_LT(std::fabs(b - a) / a, 0.03);
        EXPECT_LT(worst, 0.05);
        if (model == &off) {
            EXPECT_EQ(flash_sum, 0.0);
        } else if (model == &flash) {
            ram_flash_mean = flash_sum / kSamples;
        } else {
            all_flash_mean = flash_sum / kSamples;
        }
    }
    // RAM code pays the table reads and the library's lines at most; code in flash pays for every line.
    EXPECT_LT(ram_flash_mean, 0.25 * all_flash_mean);
    EXPECT_GT(all_flash_mean, 100.0);
}

}  // namespace
