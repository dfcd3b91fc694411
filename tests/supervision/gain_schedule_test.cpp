// Current-reference amplitude and the settings scheduled on the input level.
#include "pass_bench.h"

namespace varnix::test {
namespace {

struct AmplitudeCase {
    std::int32_t vot;
    std::uint8_t single;
    std::uint8_t magnitude;
    float single_ref;
    float double_ref;
};

class AmplitudeTest : public PassBench, public ::testing::WithParamInterface<AmplitudeCase> {};

TEST_P(AmplitudeTest, LimitsTheAmplitudeByItsWholeNumberMagnitude) {
    const AmplitudeCase c = GetParam();
    VotCtrlI32 = c.vot;
    SingleFlag = c.single;
    Ic_Ref_Amplitude();
    EXPECT_EQ(Ic_ref_single_abs, c.magnitude);
    EXPECT_FLOAT_EQ(Ic_ref_single, c.single_ref);
    EXPECT_FLOAT_EQ(Ic_ref_double, c.double_ref);
}

// Unlimited amplitudes: the two-phase share is 0.85 of the single-phase amplitude in single
// precision, so it is written as that product.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmplitudeTest,
    ::testing::Values(AmplitudeCase{6, 1, 21, -25.0f, -21.25f},  // below the lower limit
                      AmplitudeCase{6, 0, 27, -30.0f, -25.5f},
                      AmplitudeCase{222, 1, 42, -42.032258f, -42.032258f * 0.85f},  // 42.03 passes unchanged
                      AmplitudeCase{232, 1, 43, -42.0f, -35.7f},                    // 43 is above 42
                      AmplitudeCase{500, 0, 59, -45.0f, -38.25f},
                      AmplitudeCase{100, 0, 33, -33.483871f, -33.483871f * 0.85f},
                      AmplitudeCase{293, 0, 45, -45.935486f, -45.935486f * 0.85f},  // below 46: unchanged
                      AmplitudeCase{294, 0, 46, -45.0f, -38.25f},                   // exactly -46.0
                      AmplitudeCase{46, 1, 25, -25.0f, -21.25f},                    // at the lower limit
                      AmplitudeCase{45, 1, 24, -25.0f, -21.25f},
                      AmplitudeCase{992, 1, 116, -42.0f, -35.7f},  // top of the loop output
                      AmplitudeCase{992, 0, 91, -45.0f, -38.25f}),
    [](const ::testing::TestParamInfo<AmplitudeCase>& p) {
        return "Vot" + std::to_string(p.param.vot) + (p.param.single != 0U ? "Single" : "Double");
    });

struct ScheduleCase {
    std::uint32_t sample_flt;
    std::uint16_t vinav;
    std::uint16_t rms;
    std::uint32_t vin_ton;
    std::uint32_t ton_single;
    std::uint32_t ton_double;
    std::uint8_t power_k;
    float cur_k;
};

class ScheduleTest : public PassBench, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleTest, SchedulesOnTheLimitedInputLevel) {
    const ScheduleCase c = GetParam();
    VinU16_sample_flt = c.sample_flt;
    Vin_Level_Gain();
    EXPECT_EQ(Vinav, c.vinav);
    EXPECT_EQ(t_state[3].all, c.rms);
    EXPECT_EQ(Vin_ton_value, c.vin_ton);
    EXPECT_EQ(Ton_single_value, c.ton_single);
    EXPECT_EQ(Ton_double_value, c.ton_double);
    EXPECT_EQ(Power_vin_K_var, c.power_k);
    EXPECT_EQ(CUR_PI_K_var_vin, c.cur_k);  // exact: the limits and the schedule in single precision
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTest,
    ::testing::Values(ScheduleCase{1200, 1999, 2198, 2198, 198, 241, 15, 1.0f},         // k = 1.00136
                      ScheduleCase{1320, 2199, 2418, 2418, 175, 212, 13, 0.85136366f},  // 0.8513637
                      ScheduleCase{0, 0, 0, 1760, 245, 298, 19, 1.0f},                  // floor
                      ScheduleCase{1500, 2499, 2748, 2640, 151, 182, 11, 0.70000005f}),
    [](const ::testing::TestParamInfo<ScheduleCase>& p) {
        return "Filtered" + std::to_string(p.param.sample_flt);
    });

TEST_F(PassBench, AmplitudeOfAPassUsesThePhaseModeTheSequencerLeft) {
    // Pre-run: the pass that requests the relay switches to single-phase before step 6 runs.
    RunStateU16 = STATE_PRE_RUN;
    StartONFlag = 1U;
    PreDlyU16 = 1U;
    VotCtrlI32 = 6;
    Supervisory_Pass();
    EXPECT_EQ(SingleFlag, 1U);
    EXPECT_EQ(Ic_ref_single, -25.0f);
}

}  // namespace
}  // namespace varnix::test
