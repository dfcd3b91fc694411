// The one place where the host build and the chip part: the notch filter's double-precision
// recursion. On the Cortex-M4F it runs in the compiler's software routines, which compute subnormal
// doubles exactly (the FPU's flush-to-zero applies to single precision only); the host's SSE unit,
// which the host build runs with flush-to-zero and denormals-are-zero to match the FPU, flushes
// doubles as well. With the bus at exactly 0 for about 8 s the history decays below 2.2e-308 and the
// two builds differ there. The difference must stay confined to that history, change no other
// output, and vanish once the bus returns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "bench_files.h"
#include "output_compare.h"

namespace varnix::bench {
namespace {

TEST(TargetEquivalenceZeroBus, OnlyTheSubnormalNotchHistoryDiffersAndItHealsWhenTheBusReturns) {
    const auto vectors = read_vector_file(VARNIX_BENCH_VECTORS_FILE);
    ASSERT_TRUE(vectors) << "cannot read " << VARNIX_BENCH_VECTORS_FILE;
    const auto target = read_output_file(VARNIX_BENCH_TARGET_OUTPUT_FILE);
    ASSERT_TRUE(target) << "no output of the emulated bench at " << VARNIX_BENCH_TARGET_OUTPUT_FILE;
    ASSERT_EQ(target->words_per_sample, kOutputWords);
    ASSERT_EQ(target->sample_count, vectors->sample_count);

    const auto tiny_double = [](const OutputField& f, std::uint64_t host_bits, std::uint64_t target_bits) {
        constexpr double kTiny = 1e-300;
        return f.kind == Kind::Double && std::fabs(std::bit_cast<double>(host_bits)) < kTiny &&
               std::fabs(std::bit_cast<double>(target_bits)) < kTiny;
    };
    const Comparison c = compare_outputs(replay_on_host(*vectors), *target, kOutputFields, tiny_double);
    if (c.first_difference) FAIL() << "first difference at " << describe(*c.first_difference);
    EXPECT_EQ(c.samples_compared, vectors->sample_count);
    std::printf(
        "%u samples: %llu notch history values below 1e-300 differ between host and target; every other "
        "output is identical, and all are again after the bus returns\n",
        c.samples_compared, static_cast<unsigned long long>(c.excused));
    if (!HasFailure()) {  // 240 MB; kept for a failure
        std::filesystem::remove(VARNIX_BENCH_TARGET_OUTPUT_FILE);
        std::filesystem::remove(VARNIX_BENCH_VECTORS_FILE);
    }
}

}  // namespace
}  // namespace varnix::bench
