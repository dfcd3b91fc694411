// The control path gives the same numbers on the Cortex-M4F as on the host: the emulated target
// bench (mps2-an386, compiled as the image) and the host build run the same input vectors through
// the same firmware sources, and every output of every sample must match bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "bench_access.h"
#include "bench_files.h"
#include "constants.h"
#include "output_compare.h"

namespace varnix::bench {
namespace {

// Checks two recordings made from the same input vectors: one replayed by the host build in this
// process, one read from the file the emulated bench left behind. The first test compares the two
// and deletes the bench's file on success. The second searches the host recording alone for
// samples that reach given control paths. The third feeds small hand-made recordings to the
// comparison itself. Vectors and host recording are function statics filled on first use, so the
// tests share them and may run in either order.
constexpr std::uint32_t kMinSamples = 100000;

const VectorFile& vectors() {
    static const VectorFile file = [] {
        auto f = read_vector_file(VARNIX_BENCH_VECTORS_FILE);
        if (!f) ADD_FAILURE() << "cannot read " << VARNIX_BENCH_VECTORS_FILE;
        // A failed read is recorded once, by whichever test asks first; later callers get the same
        // default-constructed file.
        return f.value_or(VectorFile{});
    }();
    return file;
}

// The host's outputs, computed once per process (the run starts from the reset state).
const OutputFile& host_outputs() {
    static const OutputFile outputs = replay_on_host(vectors());
    return outputs;
}

TEST(TargetEquivalence, EveryOutputOfEverySampleMatchesTheHostBitForBit) {
    ASSERT_GE(vectors().sample_count, kMinSamples);
    // The test does not start the emulator: the bench must have run before and left this file.
    const auto target = read_output_file(VARNIX_BENCH_TARGET_OUTPUT_FILE);
    ASSERT_TRUE(target) << "no output of the emulated bench at " << VARNIX_BENCH_TARGET_OUTPUT_FILE;
    // The layout is checked before the sample count and both before the comparison, because words
    // can only be paired when the two recordings have the same shape.
    ASSERT_EQ(target->words_per_sample, kOutputWords) << "the bench was built from another output list";
    ASSERT_EQ(target->sample_count, vectors().sample_count) << "the emulated run stopped early";

    const Comparison c = compare_outputs(host_outputs(), *target);
    // FAIL returns from the test, so the removal at the end is skipped and the recording stays for
    // inspection.
    if (c.first_difference) FAIL() << "first difference at " << describe(*c.first_difference);
    EXPECT_EQ(c.samples_compared, vectors().sample_count);
    std::printf(
        "%u samples x %zu outputs identical on host and target; %llu float outputs were NaN on "
        "both sides and count as equal (%llu of them with different NaN bits)\n",
        c.samples_compared, std::size(kOutputFields), static_cast<unsigned long long>(c.nan_pairs),
        static_cast<unsigned long long>(c.nan_payload_differences));
    // Also covers a failed count check above, which does not return. After a removal the emulated
    // bench has to run again before this test can pass.
    if (!HasFailure())
        std::filesystem::remove(VARNIX_BENCH_TARGET_OUTPUT_FILE);  // 100 MB; kept for a failure
}

// Reads one output of one sample; fails the test if the name is not in the list.
std::uint64_t output(const OutputFile& out, std::uint32_t sample, std::string_view name) {
    // Outputs lie packed in list order, one or two words each, so a field's place is found by
    // adding up the sizes of those before it.
    const std::uint32_t* w = &out.words[std::size_t{sample} * out.words_per_sample];
    for (const OutputField& f : kOutputFields) {
        // Two-word outputs are stored low word first: the double 1.5 is w[0] = 0 and w[1] =
        // 0x3FF80000.
        if (name == f.name) return f.words == 2 ? (w[0] | (std::uint64_t{w[1]} << 32)) : w[0];
        w += f.words;
    }
    // Without the failure, a misspelt name would look like an output that is 0 and could satisfy a
    // condition such as "flag == 0".
    ADD_FAILURE() << "no output named " << name;
    return 0;
}

// Returns the recorded word whether or not the sample writes that input, so a caller that depends
// on the write must ask for `written`.
std::uint32_t input(std::uint32_t sample, Input in, bool* written = nullptr) {
    const std::uint32_t* r = &vectors().records[std::size_t{sample} * kInputRecordWords];
    const auto i = static_cast<unsigned>(in);
    // The first two words form a 64-bit mask with one bit per input, and the values follow from
    // word 2. Input 33 has its mask bit in bit 1 of r[1] and its value in r[35].
    if (written != nullptr) *written = ((r[0] | (std::uint64_t{r[1]} << 32)) >> i) & 1U;
    return r[2 + i];
}

// Keeps the low 32 bits, so it suits one-word float outputs and not doubles.
float as_float(std::uint64_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }

// An equivalence run only proves something for the paths the vectors reach: each of these must
// occur in the host's run at least once.
TEST(TargetEquivalence, VectorsReachTheWrapSaturationAndFaultPaths) {
    const OutputFile& out = host_outputs();
    ASSERT_GE(out.sample_count, kMinSamples);
    struct Path {
        const char* what;
        // Gets a sample index and may look at the sample before it, which is how transitions are
        // recognised.
        std::function<bool(std::uint32_t)> reached;
    };
    // Synchronous rectification open for phase A in this sample: continuous, inside the half-cycle
    // window, outside soft start and past phase A's open count; phase B also past its own count,
    // in two-phase operation and continuous by its own fall time.
    const auto open_a = [&](std::uint32_t s) {
        bool written = false;
        const std::uint32_t run_state = input(s, Input::RunStateIn, &written);
        const auto c = output(out, s, "VinCntU16");
        // The run state counts only if this sample writes it. Both window ends are included:
        // counts 25 and 380 qualify, 24 and 381 do not.
        return written && run_state == STATE_RUN && c >= 25 && c <= 380 &&
               output(out, s, "DCM_CCM_flag") == 0 && output(out, s, "Burst_SR_open_cnt") >= 4000;
    };
    const auto open_b = [&](std::uint32_t s) {
        // Builds on open_a, so phase B never counts as open in a sample where phase A is not.
        return open_a(s) && output(out, s, "SingleFlag") == 0 &&
               output(out, s, "Burst_SR_open_cnt_B") >= 4000 &&
               output(out, s, "SR_Value_now_B") >= output(out, s, "CCM_SR_Value");
    };
    const auto sync_off = [&](std::uint32_t s, const char* sync, const char* main) {
        // Off means that the synchronous compare value sits exactly 3077 above the main one: with
        // a main value of 20000 it is 23077. The conducting case is tested as 96154 instead.
        return output(out, s, sync) == output(out, s, main) + 3077;
    };
    // The reverse-current guard at one edge: the mean of one phase at `mean` in one line polarity,
    // its synchronous switch held off (reversed) or conducting to the period end (not reversed).
    struct GuardEdge {
        const char* what;
        bool phase_b;
        // Compared directly with AC_cross_zero_flag: 1 for L above N, 0 for N above L.
        std::uint8_t l_above_n;
        std::uint64_t mean;
        bool reversed;
    };
    // Each pair takes neighbouring means, so a limit moved by one count is noticed. The limits
    // mirror each other about 2048: 1947 lies 101 below and 2149 lies 101 above and both are held
    // off, while 1948 and 2148, at a distance of 100, conduct.
    const GuardEdge edges[] = {
        {"reverse guard: phase A, L above N, mean 1947 held off", false, 1, 1947, true},
        {"reverse guard: phase A, L above N, mean 1948 conducts", false, 1, 1948, false},
        {"reverse guard: phase A, N above L, mean 2149 held off", false, 0, 2149, true},
        {"reverse guard: phase A, N above L, mean 2148 conducts", false, 0, 2148, false},
        {"reverse guard: phase B, L above N, mean 1947 held off", true, 1, 1947, true},
        {"reverse guard: phase B, L above N, mean 1948 conducts", true, 1, 1948, false},
        {"reverse guard: phase B, N above L, mean 2149 held off", true, 0, 2149, true},
        {"reverse guard: phase B, N above L, mean 2148 conducts", true, 0, 2148, false},
    };
    const auto guard_edge = [&](const GuardEdge& e) {
        // The row is copied into the returned predicate; the helper lambdas are taken by reference
        // and must outlive it, which they do until the test ends.
        return [&, e](std::uint32_t s) {
            const char* sync = e.phase_b ? "DUTY_VALUE_X2" : "DUTY_VALUE_X";
            const char* main = e.phase_b ? "DUTY_VALUE_B" : "DUTY_VALUE";
            return output(out, s, "AC_cross_zero_flag") == e.l_above_n &&
                   output(out, s, e.phase_b ? "B_curr_mean" : "A_curr_mean") == e.mean &&
                   (e.phase_b ? open_b(s) : open_a(s)) &&
                   (e.reversed ? sync_off(s, sync, main) : output(out, s, sync) == 96154);
        };
    };
    const Path paths[] = {
        {edges[0].what, guard_edge(edges[0])},
        {edges[1].what, guard_edge(edges[1])},
        {edges[2].what, guard_edge(edges[2])},
        {edges[3].what, guard_edge(edges[3])},
        {edges[4].what, guard_edge(edges[4])},
        {edges[5].what, guard_edge(edges[5])},
        {edges[6].what, guard_edge(edges[6])},
        {edges[7].what, guard_edge(edges[7])},
        {"switch to two phases while continuous: phase B released without a synchronous pulse",
         [&](auto s) {
             bool written = false;
             input(s, Input::SingleFlagIn, &written);
             // `!written` leaves out samples where the vectors set SingleFlag themselves, so the
             // change from 1 to 0 came from the control path. `s > 0` keeps s - 1 from wrapping at
             // the first sample.
             return !written && s > 0 && output(out, s - 1, "SingleFlag") == 1 &&
                    output(out, s, "SingleFlag") == 0 && open_a(s) &&
                    output(out, s, "DUTY_VALUE_X") == 96154 && sync_off(s, "DUTY_VALUE_X2", "DUTY_VALUE_B");
         }},
        {"phase B's open count 3999 holds its synchronous switch off, 4000 releases it",
         [&](auto s) {
             // Looks at two consecutive samples, so the release is tied to the step from 3999 to
             // 4000 and not just to some larger count.
             return s > 0 && output(out, s - 1, "Burst_SR_open_cnt_B") == 3999 &&
                    sync_off(s - 1, "DUTY_VALUE_X2", "DUTY_VALUE_B") &&
                    output(out, s, "Burst_SR_open_cnt_B") == 4000 && open_b(s) &&
                    output(out, s, "DUTY_VALUE_X2") == 96154;
         }},
        {"continuous, phase B's own fall time below a continuous period's: B in diode mode",
         [&](auto s) {
             // Repeats open_b's conditions with the fall-time comparison turned round, so phase A
             // conducts while phase B is held off in the same sample.
             return open_a(s) && output(out, s, "SingleFlag") == 0 &&
                    output(out, s, "Burst_SR_open_cnt_B") >= 4000 &&
                    output(out, s, "SR_Value_now_B") < output(out, s, "CCM_SR_Value") &&
                    output(out, s, "DUTY_VALUE_X") == 96154 && sync_off(s, "DUTY_VALUE_X2", "DUTY_VALUE_B");
         }},
        {"discontinuous with an on-time: phase A in diode mode",
         [&](auto s) {
             bool written = false;
             const std::uint32_t run_state = input(s, Input::RunStateIn, &written);
             const auto c = output(out, s, "VinCntU16");
             // open_a cannot be reused, as it demands DCM_CCM_flag 0. The run state, window and
             // open count are the same, so the discontinuous flag is what sets this case apart.
             return written && run_state == STATE_RUN && c >= 25 && c <= 380 &&
                    output(out, s, "DCM_CCM_flag") == 1 && output(out, s, "Burst_SR_open_cnt") >= 4000 &&
                    output(out, s, "DUTY_VALUE") > 3077 && sync_off(s, "DUTY_VALUE_X", "DUTY_VALUE");
         }},
        {"VinU16 above 3932 (Vin_value product wraps)",
         [&](auto s) { return output(out, s, "VinU16") > 3932; }},
        {"Vbus_value 0 with Vin_value > 0 (Kdp infinite, CCM_SR_Value saturates)",
         [&](auto s) { return output(out, s, "CCM_SR_Value") == 0xFFFFFFFFU; }},
        {"Vbus_value 0 with Vin_value 0 (Kdp NaN)",
         [&](auto s) { return std::isnan(as_float(output(out, s, "DCM_CCM_Kdp"))); }},
        {"Vin_value_feedback beyond 16 bits keeps its low bits",
         [&](auto s) { return output(out, s, "Vin_rms_value") > 65535; }},
        {"Vbus_value clamped at 43500", [&](auto s) { return output(out, s, "Vbus_value") == 43500; }},
        {"negative notch output converted to 0",
         [&](auto s) { return std::bit_cast<double>(output(out, s, "BandtrapCtrl.u32Y0")) < -0.5; }},
        {"high over-voltage band", [&](auto s) { return output(out, s, "Vb_OV_high_flag") == 1; }},
        {"burst pause", [&](auto s) { return output(out, s, "Burst_flag") == 1; }},
        {"current loop output at the table end",
         [&](auto s) { return output(out, s, "IotKpiI32_A") == 22500; }},
        {"voltage loop output at its upper limit",
         [&](auto s) { return output(out, s, "VotCtrlI32") == 992; }},
        {"stop request clears StartFlag",
         [&](auto s) {
             bool written = false;
             // The call to input() fills `written`, so it has to stand to the left of it in the &&
             // chain. The vectors wrote 1 and the output is 0, so the flag was cleared within this
             // sample.
             return input(s, Input::StartFlagIn, &written) == 1 && written &&
                    output(out, s, "StartFlag") == 0;
         }},
        {"phase mode switched to single phase by the control step",
         [&](auto s) {
             bool written = false;
             input(s, Input::SingleFlagIn, &written);
             return !written && s > 0 && output(out, s - 1, "SingleFlag") == 0 &&
                    output(out, s, "SingleFlag") == 1;
         }},
        {"fast-leg compare set still pending: nothing written",
         [&](auto s) {
             // Either bit still clear is enough: flags of 1 or 2 count as pending, 3 does not. The
             // inequality is needed too, since equal values could not show whether a write took
             // place.
             return (input(s, Input::BufferFlags) & 3U) != 3U &&
                    output(out, s, "CM_HRPWM1->HRGCMCR") != output(out, s, "DUTY_VALUE");
         }},
        {"slow-leg compare set still pending: nothing written",
         [&](auto s) {
             // Here a single flag bit decides, so it is tested for 0 and not against a mask of
             // two.
             return (input(s, Input::BufferFlags) & 0x10U) == 0U &&
                    output(out, s, "CM_HRPWM5->HRGCMCR") != output(out, s, "DUTY_VALUE_AC");
         }},
        {"polarity reconfiguration to N above L",
         [&](auto s) { return output(out, s, "CM_DAC1->DADR1") == 497; }},
        {"integrator wind-up limit", [&](auto s) { return output(out, s, "Temp_KIerr_A") == 45000; }},
    };
    for (const Path& p : paths) {
        bool reached = false;
        // Stops at the first hit, so a path that is never reached costs a scan of the whole
        // recording.
        for (std::uint32_t s = 0; s < out.sample_count && !reached; ++s) reached = p.reached(s);
        // EXPECT lets the loop go on, so one run lists every path the vectors miss.
        EXPECT_TRUE(reached) << "no sample reaches: " << p.what;
    }
}

// The comparison itself: it must name the first differing sample and output, and excuse only NaN
// against NaN.
TEST(OutputComparison, NamesTheFirstDifferenceAndExcusesOnlyNanPairsAndNamedCases) {
    // A private list of one field per kind, four words a sample, keeps these cases independent of
    // the real output list.
    static constexpr OutputField kFields[] = {
        {"count", Kind::Integer, 1}, {"gain", Kind::Float, 1}, {"history", Kind::Double, 2}};
    const auto f32 = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const std::uint64_t d = std::bit_cast<std::uint64_t>(1.5);
    const std::uint64_t dnan = std::bit_cast<std::uint64_t>(std::nan(""));
    const auto file = [](std::initializer_list<std::uint32_t> words) {
        // The 4 must equal the sizes in kFields added up (1 + 1 + 2); eight words therefore make
        // two samples.
        return OutputFile{4, static_cast<std::uint32_t>(words.size() / 4), std::vector<std::uint32_t>(words)};
    };
    const auto lo = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
    const auto hi = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
    // Sample 0 holds plain numbers. Sample 1 holds a NaN in both the float and the double, which
    // gives the two NaN pairs expected of an equal recording.
    const OutputFile host = file({7, f32(0.25f), lo(d), hi(d), 8, f32(std::nanf("")), lo(dnan), hi(dnan)});

    struct Case {
        const char* what;
        OutputFile target;
        // Empty means that no difference is expected. Only then is nan_pairs checked; in the other
        // rows it is a filler.
        std::optional<std::uint32_t> sample;
        const char* field;
        std::uint64_t nan_pairs;
    };
    // The excuse checks at the end pick rows 2 and 3 by index, so new rows belong after them. In
    // row 2 the + 1 acts on the bit pattern and gives the next float above 0.25, the smallest
    // change possible.
    const Case cases[] = {
        {"identical", host, std::nullopt, nullptr, 2},
        {"one integer bit", file({7, f32(0.25f), lo(d), hi(d), 9, f32(std::nanf("")), lo(dnan), hi(dnan)}), 1,
         "count", 0},
        {"float last bit", file({7, f32(0.25f) + 1, lo(d), hi(d), 8, f32(std::nanf("")), lo(dnan), hi(dnan)}),
         0, "gain", 0},
        {"double high word",
         file({7, f32(0.25f), lo(d), hi(d) ^ 1, 8, f32(std::nanf("")), lo(dnan), hi(dnan)}), 0, "history", 0},
        {"NaN payloads differ", file({7, f32(0.25f), lo(d), hi(d), 8, 0x7FC00001U, lo(dnan) ^ 5, hi(dnan)}),
         std::nullopt, nullptr, 2},
        {"NaN against a number", file({7, f32(0.25f), lo(d), hi(d), 8, f32(0.0f), lo(dnan), hi(dnan)}), 1,
         "gain", 0},
    };
    for (const Case& c : cases) {
        const Comparison r = compare_outputs(host, c.target, kFields);
        // ASSERT, because the optional is dereferenced below when a sample is expected.
        ASSERT_EQ(r.first_difference.has_value(), c.sample.has_value()) << c.what;
        if (c.sample) {
            EXPECT_EQ(r.first_difference->sample, *c.sample) << c.what;
            EXPECT_STREQ(r.first_difference->field->name, c.field) << c.what;
            // The equivalence test prints this text on a mismatch, so it has to contain the
            // output's name.
            EXPECT_NE(describe(*r.first_difference).find(c.field), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(r.nan_pairs, c.nan_pairs) << c.what;
            // Shows that the result comes from both samples and not from a comparison that ended
            // early.
            EXPECT_EQ(r.samples_compared, 2U) << c.what;
        }
    }

    // An excuse accepts exactly the differences it names, and counts them.
    const Excuse doubles_only = [](const OutputField& f, std::uint64_t, std::uint64_t) {
        // Decides by kind alone and ignores the two values, so a difference in a float or integer
        // is still reported.
        return f.kind == Kind::Double;
    };
    // Row 3 differs in one double only, so one excuse is counted and no difference remains. Row 2
    // differs in a float, which this excuse does not accept.
    EXPECT_EQ(compare_outputs(host, cases[3].target, kFields, doubles_only).excused, 1U);
    EXPECT_FALSE(compare_outputs(host, cases[3].target, kFields, doubles_only).first_difference);
    EXPECT_TRUE(compare_outputs(host, cases[2].target, kFields, doubles_only).first_difference);
}

}  // namespace
}  // namespace varnix::bench
