// Fast-leg and slow-leg waveforms produced from the action, compare and buffer registers that the
// firmware's HRTIM_Config programs, driven through the control step's buffered update protocol.
#include <gtest/gtest.h>

#include "adc.h"
#include "adc_model.h"
#include "case_name.h"
#include "hrpwm_fixture.h"
#include "hrpwm_model.h"

namespace varnix::chip::testing {
namespace {

constexpr std::int64_t P = PWM_PERIOD;
constexpr std::int64_t DT = PWM_DEAD_TIME;
constexpr std::int64_t B_SHIFT = PWM_PHASE_SHIFT;

using FastLegs = ConfiguredLegs;

TEST_F(FastLegs, ConfigurationValuesGiveNoPulseOnAnyPin) {
    start_legs();
    CM_HRPWM_COMMON->SSTAR = 0x10;
    run_counts(10 * P);
    EXPECT_EQ(env_.gate_changes(), 0U);
    EXPECT_EQ(chip_.gates(), GateOutputs{});
}

struct LegCase {
    const char* name;
    std::uint32_t duty;
    std::uint32_t sync_off;
    std::vector<Pulse> main;  // in counts from the period start
    std::vector<Pulse> sync;
};

class FastLegCompares : public FastLegs, public ::testing::WithParamInterface<LegCase> {};

// The set is handed over in period 0 and transferred at its end; periods 1 and 2 show it. Phase B
// takes it at its own next period end, which is half a period later.
TEST_P(FastLegCompares, BothPhasesFollowTheHandedOverCompares) {
    const LegCase& c = GetParam();
    start_legs();
    hand_over(CompareSet{c.duty, c.sync_off, c.duty, c.sync_off});
    run_to_count(4 * P);
    for (std::int64_t k : {1, 2}) {
        auto shifted = [](std::vector<Pulse> v, std::int64_t by) {
            for (Pulse& p : v) p = Pulse{p.on + by, p.off + by};
            return v;
        };
        EXPECT_EQ(pulses(kMainA, k * P, (k + 1) * P), shifted(c.main, k * P)) << c.name << " period " << k;
        EXPECT_EQ(pulses(kSyncA, k * P, (k + 1) * P), shifted(c.sync, k * P)) << c.name << " period " << k;
        const std::int64_t b = k * P + B_SHIFT;
        EXPECT_EQ(pulses(kMainB, b, b + P), shifted(c.main, b)) << c.name << " phase B period " << k;
        EXPECT_EQ(pulses(kSyncB, b, b + P), shifted(c.sync, b)) << c.name << " phase B period " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FastLegCompares,
    ::testing::Values(
        LegCase{"no on-time", 3077, 6154, {}, {}},
        LegCase{"longest pulse, synchronous turn-on on the period end", 93077, 96154, {{DT, 93077}}, {}},
        LegCase{"synchronous switch suppressed", 30000, 33077, {{DT, 30000}}, {}},
        LegCase{"synchronous switch to the period end", 30000, 96154, {{DT, 30000}}, {{33077, P}}},
        LegCase{"synchronous switch to its own turn-off", 30000, 60000, {{DT, 30000}}, {{33077, 60000}}}),
    [](const ::testing::TestParamInfo<LegCase>& param) { return varnix::test::case_name(param.param.name); });

TEST_F(FastLegs, ShortenedPeriodInterleavesHalfAShortPeriodApartAndTheNormalPeriodComesBack) {
    start_legs();
    CompareSet zc{10000, 13077, 10000, 13077, PWM_ZC_PERIOD, PWM_ZC_PHASE_SHIFT};
    hand_over(zc);
    run_to_count(P);  // transferred at the end of period 0
    constexpr std::int64_t Z = PWM_ZC_PERIOD;
    run_counts(6 * Z);
    for (std::int64_t k = 1; k < 5; ++k) {
        const std::int64_t a = P + k * Z;
        EXPECT_EQ(pulses(kMainA, a, a + Z), (std::vector<Pulse>{{a + DT, a + 10000}})) << k;
        const std::int64_t b = a + PWM_ZC_PHASE_SHIFT;
        EXPECT_EQ(pulses(kMainB, b, b + Z), (std::vector<Pulse>{{b + DT, b + 10000}})) << k;
    }
    // Normal period and half-period interleave again.
    const std::int64_t back = P + 6 * Z;
    hand_over(CompareSet{30000, 33077, 30000, 33077});
    run_to_count(back + 4 * P);
    const std::int64_t a = back + Z - (back - P) % Z;  // the short period in progress ends here
    EXPECT_EQ(pulses(kMainA, a + P, a + 2 * P), (std::vector<Pulse>{{a + P + DT, a + P + 30000}}));
    EXPECT_EQ(pulses(kMainB, a + P + B_SHIFT, a + 2 * P + B_SHIFT),
              (std::vector<Pulse>{{a + P + B_SHIFT + DT, a + P + B_SHIFT + 30000}}));
}

TEST_F(FastLegs, BuffersTransferOnlyAfterArmingAndFlagTheHandOver) {
    start_legs();
    CM_HRPWM_COMMON->GBSFLR = 0x3C;
    write_buffers(CompareSet{30000, 33077, 30000, 33077});
    run_to_count(3 * P);
    EXPECT_TRUE(pulses(kMainA, 0, 3 * P).empty());
    EXPECT_TRUE(pulses(kMainB, 0, 3 * P).empty());
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0U);

    run_to_count(3 * P + 1000);
    arm();
    run_to_count(4 * P - 1);
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0U);  // pending until the period end
    run_to_count(4 * P);
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0x1U);  // unit 1 took it over
    EXPECT_EQ(CM_HRPWM_COMMON->GBCONR.raw() & HRPWM_COMMON_GBCONR_OSTBTRU1, 0U);
    run_to_count(4 * P + B_SHIFT);
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0x3U);  // unit 2 at its own period end
    run_to_count(6 * P);
    EXPECT_EQ(pulses(kMainA, 0, 6 * P),
              (std::vector<Pulse>{{4 * P + DT, 4 * P + 30000}, {5 * P + DT, 5 * P + 30000}}));
    EXPECT_EQ(pulses(kMainB, 0, 6 * P).front(), (Pulse{4 * P + B_SHIFT + DT, 4 * P + B_SHIFT + 30000}));
}

// The polarity change rewrites GCONR1 whole: swap off and the flag source at the counter peak.
// Phase B's period end is its restart at unit 1's phase compare, so both flags keep coming.
TEST_F(FastLegs, AfterAPolarityChangeTheSwapMovesTheMainPulseAndFlagsComeAtEachPeriodEnd) {
    start_legs();
    run_to_count(1000);
    CM_HRPWM1->GCONR1 = 0x1500C0;
    CM_HRPWM2->GCONR1 = 0x1500C0;
    hand_over(CompareSet{30000, 33077, 30000, 33077});
    run_to_count(3 * P);
    EXPECT_EQ(pulses(&GateOutputs::phase_a_ch_a, P, 3 * P),
              (std::vector<Pulse>{{P + DT, P + 30000}, {2 * P + DT, 2 * P + 30000}}));
    EXPECT_TRUE(pulses(&GateOutputs::phase_a_ch_b, 0, 3 * P).empty());
    EXPECT_EQ(pulses(&GateOutputs::phase_b_ch_a, P + B_SHIFT, 2 * P + B_SHIFT),
              (std::vector<Pulse>{{P + B_SHIFT + DT, P + B_SHIFT + 30000}}));
    for (std::int64_t k : {3, 4, 5}) {
        run_to_count(k * P + 1000);
        CM_HRPWM_COMMON->GBSFLR = 0x3C;
        run_to_count(k * P + B_SHIFT - 1);
        EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0U) << k;
        run_to_count(k * P + B_SHIFT);
        EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0x2U) << k;
        run_to_count((k + 1) * P);
        EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw() & 0x3U, 0x3U) << k;
    }
}

TEST_F(FastLegs, SpecialCompareAStartsEachPhasesConversionsAtTheSamplingInstant) {
    Adc_Init();
    start_legs();
    CompareSet c{30000, 33077, 30000, 33077};
    c.sample_a = 20000;
    c.sample_b = 25000;
    hand_over(c);
    run_to_count(2 * P - 1);
    const Ticks first_channel = 0x20 * ChipOptions{}.adc_clock_cycle;
    EXPECT_EQ(chip_.adc().last_sample_time(1, 0), start_ + hrpwm_counts(P + 20000) + first_channel);
    // ADC2's sequence starts with channel 4; its trigger comes from unit 2's own counter.
    chip_.run_until(start_ + hrpwm_counts(P + B_SHIFT + 25000) + first_channel);
    EXPECT_EQ(chip_.adc().last_sample_time(2, 4), start_ + hrpwm_counts(P + B_SHIFT + 25000) + first_channel);
}

// The sampling instant on a count where other compares act (their actions and the trigger meet in
// one entry of the period plan): phase A's synchronous turn-off, its main turn-on and turn-off, the
// synchronous turn-on, unit 2's restart. The edges stay where they are and each phase's sequence
// starts at its sampling instant.
class SamplingOnAnEdge : public FastLegs, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SamplingOnAnEdge, EdgesStayAndTheSequenceStartsThere) {
    const std::uint32_t sample = GetParam();
    Adc_Init();
    start_legs();
    CompareSet c{30000, 60000, 30000, 60000};
    c.sample_a = sample;
    c.sample_b = sample;
    hand_over(c);
    run_to_count(P + sample);
    const Ticks first_channel = 0x20 * ChipOptions{}.adc_clock_cycle;
    chip_.run_until(start_ + hrpwm_counts(P + sample) + first_channel);
    EXPECT_EQ(chip_.adc().last_sample_time(1, 0), start_ + hrpwm_counts(P + sample) + first_channel);
    run_to_count(P + B_SHIFT + sample);
    chip_.run_until(start_ + hrpwm_counts(P + B_SHIFT + sample) + first_channel);
    EXPECT_EQ(chip_.adc().last_sample_time(2, 4),
              start_ + hrpwm_counts(P + B_SHIFT + sample) + first_channel);
    run_to_count(4 * P);
    for (const std::int64_t k : {1, 2}) {
        EXPECT_EQ(pulses(kMainA, k * P, (k + 1) * P), (std::vector<Pulse>{{k * P + DT, k * P + 30000}})) << k;
        EXPECT_EQ(pulses(kSyncA, k * P, (k + 1) * P), (std::vector<Pulse>{{k * P + 33077, k * P + 60000}}))
            << k;
        const std::int64_t b = k * P + B_SHIFT;
        EXPECT_EQ(pulses(kMainB, b, b + P), (std::vector<Pulse>{{b + DT, b + 30000}})) << k;
        EXPECT_EQ(pulses(kSyncB, b, b + P), (std::vector<Pulse>{{b + 33077, b + 60000}})) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, SamplingOnAnEdge,
                         ::testing::Values(3077U, 30000U, 33077U, 60000U,
                                           static_cast<std::uint32_t>(B_SHIFT)),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                             return "At" + std::to_string(p.param);
                         });

TEST_F(FastLegs, SoftwareBrakeCutsAtOnceAndReleasesAtTheValley) {
    start_legs();
    hand_over(CompareSet{30000, 96154, 30000, 96154});
    run_to_count(P + 10000);
    EXPECT_TRUE(chip_.gates().phase_a_ch_b);
    CM_EMB0->SOE = CM_EMB0->SOE | EMB_SOE_SOE;
    EXPECT_FALSE(chip_.gates().phase_a_ch_b);
    run_to_count(P + 50000);
    CM_EMB0->SOE = CM_EMB0->SOE & ~EMB_SOE_SOE;
    run_to_count(2 * P - 1);
    EXPECT_FALSE(chip_.gates().phase_a_ch_a);  // synchronous switch would be on: still held
    run_to_count(3 * P);
    EXPECT_EQ(pulses(kMainA, P, 3 * P),
              (std::vector<Pulse>{{P + DT, P + 10000}, {2 * P + DT, 2 * P + 30000}}));
    EXPECT_EQ(pulses(kSyncA, P, 3 * P), (std::vector<Pulse>{{2 * P + 33077, 3 * P}}));
    // Group 0 brakes phase A only: phase B's pulse during the hold is whole.
    EXPECT_EQ(pulses(kMainB, P + B_SHIFT, 2 * P + B_SHIFT),
              (std::vector<Pulse>{{P + B_SHIFT + DT, P + B_SHIFT + 30000}}));
}

TEST_F(FastLegs, SlowLegFollowsItsBufferPerPeriodAndReleasesItsBrakeAtThePeak) {
    start_legs();
    CM_HRPWM_COMMON->SSTAR = 0x10;  // unit 5 starts here too
    constexpr std::int64_t S = SLOW_LEG_PERIOD;
    const Ticks slow_start = chip_.now();
    auto slow_update = [](std::uint32_t a, std::uint32_t b) {
        CM_HRPWM_COMMON->GBSFLR = 0x2F;
        CM_HRPWM_COMMON->GBCONR = CM_HRPWM_COMMON->GBCONR & ~HRPWM_COMMON_GBCONR_BTRU5EN;
        CM_HRPWM5->HRGCMCR = a;
        CM_HRPWM5->HRGCMGR = b;
        CM_HRPWM_COMMON->GBCONR = CM_HRPWM_COMMON->GBCONR | HRPWM_COMMON_GBCONR_BTRU5EN;
    };
    slow_update(SLOW_LEG_ON, SLOW_LEG_OFF);
    chip_.run_until(slow_start + hrpwm_counts(S + 3840 - 1));
    EXPECT_FALSE(chip_.gates().slow_ch_a);
    EXPECT_NE(CM_HRPWM_COMMON->GBSFLR.raw() & HRPWM_COMMON_GBSFLR_U5BTRENF, 0U);
    chip_.run_until(slow_start + hrpwm_counts(S + 3840));
    EXPECT_TRUE(chip_.gates().slow_ch_a);
    EXPECT_FALSE(chip_.gates().slow_ch_b);
    chip_.run_until(slow_start + hrpwm_counts(3 * S));
    EXPECT_TRUE(chip_.gates().slow_ch_a);  // held on across period ends

    CM_EMB3->SOE = EMB_SOE_SOE;
    EXPECT_FALSE(chip_.gates().slow_ch_a);
    chip_.run_until(slow_start + hrpwm_counts(3 * S + 1000));
    CM_EMB3->SOE = 0;
    chip_.run_until(slow_start + hrpwm_counts(4 * S - 1));
    EXPECT_FALSE(chip_.gates().slow_ch_a);
    chip_.run_until(slow_start + hrpwm_counts(4 * S));
    EXPECT_TRUE(chip_.gates().slow_ch_a);

    slow_update(SLOW_LEG_OFF, SLOW_LEG_OFF);
    chip_.run_until(slow_start + hrpwm_counts(6 * S));
    EXPECT_FALSE(chip_.gates().slow_ch_a);
    EXPECT_FALSE(chip_.gates().slow_ch_b);
}

}  // namespace
}  // namespace varnix::chip::testing
