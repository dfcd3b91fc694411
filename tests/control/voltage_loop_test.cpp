// Bus voltage loop: the non-linear proportional term, the integrator limits, the over-voltage
// pull-down and park, the low pass and the output scaling with its limits.
#include "control_fixture.h"

namespace varnix::test {
namespace {

class VoltageLoopTest : public ControlTest {
protected:
    // Reference and notch output that give the error `error`.
    static void error_of(int error) {
        // Errors from -2000 to 2000 keep the notch output between 0 and 4000, so the cast to 16
        // bits loses nothing.
        VgainU16 = 2000;
        Notch_Vbus_sample = static_cast<std::uint16_t>(2000 - error);
    }
};

struct ErrorCase {
    int error;
    std::uint16_t magnitude;
    std::int32_t kp;
};

// The magnitude saturates at 304 while the error itself does not: 400 and 2000 both meet a gain of
// 3.5 and give 1400 and 7000. Negative values round towards minus infinity, so -100 gives -192
// where 100 gives 190.
TEST_F(VoltageLoopTest, ProportionalTermTakesTheFloorOnNegativeErrors) {
    const ErrorCase cases[] = {
        {100, 100, 190},  {-100, 100, -192},  {1, 1, 1},        {-1, 1, -3},       {0, 0, 0},
        {400, 304, 1400}, {-400, 304, -1400}, {304, 304, 1064}, {2000, 304, 7000},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        error_of(c.error);
        Vbus_Voltage_Loop();
        EXPECT_EQ(VotErrI32, c.error);
        EXPECT_EQ(VotErrABS, c.magnitude) << c.error;
        EXPECT_EQ(VotKpI32, c.kp) << c.error;
    }
}

// The upper limit 2032640 is 1985 << 10; starting 640 below it makes the positive error run into
// it.
TEST_F(VoltageLoopTest, IntegratorStaysWithinItsLimits) {
    error_of(400);
    Temp_KVerr = 2032000;
    Vbus_Voltage_Loop();
    EXPECT_EQ(Temp_KVerr, 2032640);
    error_of(-400);
    Temp_KVerr = 100;
    Vbus_Voltage_Loop();
    EXPECT_EQ(Temp_KVerr, 0);
}

struct StepCase {
    std::uint32_t vin_ton;
    std::uint32_t ki_step, flt_step;
};

// The integrator step is 822 * Vin_ton_value, capped at 1985 << 10, and the filter step is an
// eighth of it. 2200 gives 1808400 and 226050; 2640 would give 2170080 and is cut to 2032640.
TEST_F(VoltageLoopTest, PullDownStepsAndTheirCaps) {
    const StepCase cases[] = {{2200, 1808400, 226050}, {2640, 2032640, 254080}, {1760, 1446720, 180840}};
    for (const auto& c : cases) {
        Vin_ton_value = c.vin_ton;
        Vbus_Voltage_Loop();
        EXPECT_EQ(Temp_KVerr_delt, c.ki_step) << c.vin_ton;
        EXPECT_EQ(VotFltI32_delt, c.flt_step) << c.vin_ton;
    }
}

struct PullDownCase {
    std::int32_t ki_before, flt_before;
    std::int32_t ki_after, flt_before_filter;
};

// A state above its step loses the step (2000000 - 1808400 = 191600). One at or below it drops to
// the floor, 6 << 10 for the integrator and 6 << 7 for the filter.
TEST_F(VoltageLoopTest, LowBandPullsTheIntegratorsDown) {
    const PullDownCase cases[] = {
        {1000000, 200000, 6144, 768},
        {2000000, 250000, 191600, 23950},
        {1808400, 226050, 6144, 768},  // equal to the step: the floor
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        error_of(0);
        Vin_ton_value = 2200;
        Vb_OV_low_flag = 1;
        Temp_KVerr = c.ki_before;
        VotFltI32 = c.flt_before;
        Vbus_Voltage_Loop();
        EXPECT_EQ(Temp_KVerr, c.ki_after) << c.ki_before;
        // With zero error the proportional term is 0, so the filter's input is the integrator
        // alone: 23950 - 187 + 187 stays 23950.
        const std::int32_t ki = c.ki_after >> 10;
        EXPECT_EQ(VotFltI32, c.flt_before_filter - (c.flt_before_filter >> 7) + ki) << c.ki_before;
    }
}

// Both flags are set, so the high band has to win: the low band would leave the integrator at its
// floor of 6144, since 1500000 is below the step.
TEST_F(VoltageLoopTest, HighBandParksTheLoopAndClearsTheCurrentIntegrators) {
    error_of(0);
    Vin_ton_value = 2200;
    Vb_OV_low_flag = 1;
    Vb_OV_high_flag = 1;
    Temp_KVerr = 1500000;
    VotFltI32 = 200000;
    Temp_KIerr_A = 1234;
    Temp_KIerr_B = 4321;
    Vbus_Voltage_Loop();
    EXPECT_EQ(Temp_KVerr, 76950);
    EXPECT_EQ(VotKiI32, 75);
    EXPECT_EQ(VotFltI32, 9750 - (9750 >> 7) + 75);
    EXPECT_EQ(Temp_KIerr_A, 0);
    EXPECT_EQ(Temp_KIerr_B, 0);
}

TEST_F(VoltageLoopTest, LowPassSettlesAtTheInput) {
    error_of(0);
    Temp_KVerr = 100 << 10;
    VotFltI32 = 0;
    // The filter gains 100 - (VotFltI32 >> 7) a call, so its last 128 counts come one at a time
    // and it stops exactly at 100 << 7.
    for (int i = 0; i < 3000; ++i) Vbus_Voltage_Loop();
    EXPECT_EQ(VotFltI32, 12800);
    EXPECT_EQ(VotFltI32 >> 7, 100);
}

TEST_F(VoltageLoopTest, NeverGoesNegative) {
    error_of(-2000);
    VotFltI32 = 100;
    Vbus_Voltage_Loop();
    EXPECT_EQ(VotFltI32, 0);
    EXPECT_EQ(VotCtrlI32, 6);
}

struct ScaleCase {
    std::int32_t filter_output;
    std::uint8_t gain;
    std::uint8_t single;
    std::uint32_t sigle;
    std::int32_t ctrl;
};

// The rows fit gain / 64, doubled by SingleFlag before truncation: 1000 * 19 / 64 gives 296, but
// 1000 * 19 / 32 gives 593, not 592. VotCtrlI32 is then held within 6 ... 992, while VotCtrl_sigle
// stays unlimited and undoubled.
TEST_F(VoltageLoopTest, OutputScalingAndLimits) {
    const ScaleCase cases[] = {
        {100, 13, 0, 20, 20},    {100, 13, 1, 20, 40},    {24, 13, 0, 4, 6},       {1000, 19, 1, 296, 593},
        {1985, 19, 1, 589, 992}, {1985, 11, 0, 341, 341}, {1985, 19, 0, 589, 589},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        // A filter at rest on its input: the output before scaling is c.filter_output.
        error_of(0);
        Temp_KVerr = c.filter_output << 10;
        VotFltI32 = c.filter_output << 7;
        Power_vin_K_var = c.gain;
        SingleFlag = c.single;
        Vbus_Voltage_Loop();
        ASSERT_EQ(VotFltI32, c.filter_output << 7);
        EXPECT_EQ(VotCtrl_sigle, c.sigle) << c.filter_output;
        EXPECT_EQ(VotCtrlI32, c.ctrl) << c.filter_output;
    }
}

// 3077 >> 7 is 24, equal to the integrator's 24, so the filter neither gains nor loses and keeps
// its remainder of 5.
TEST_F(VoltageLoopTest, StartPresetHoldsWithItsOwnInput) {
    error_of(0);
    Temp_KVerr = 24 << 10;
    VotFltI32 = 3077;
    Vbus_Voltage_Loop();
    EXPECT_EQ(VotFltI32, 3077);
    EXPECT_EQ(VotCtrl_sigle, 4U);
    EXPECT_EQ(VotCtrlI32, 6);
}

}  // namespace
}  // namespace varnix::test
