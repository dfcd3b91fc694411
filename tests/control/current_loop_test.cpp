// Phase current loops: the reference, the gain schedule, the non-linear PI of both phases with
// their conversion order, the limits and the table look-up.
#include "control_fixture.h"

namespace varnix::test {
namespace {

// Drives the phase current loops one step at a time and checks each stage, from the current
// reference through the scheduled gain, clamped error, proportional part and integrator to the
// on-time read from a table. Tests write the loop's global inputs, call the step once and read the
// globals it leaves behind. Because the integrators live in those globals, cases either restore
// the control state or set the integrator before stepping. The shared helper fixes the gain at 1
// so that expected values depend only on reference, sample and phase mode.
class CurrentLoopTest : public ControlTest {
protected:
    // An amplitude of 62 gives a scheduled gain of exactly 1.0; with the rectified sine at 1 the
    // reference is 62 - Ic_ref.
    static void reference_with_unit_gain(std::uint16_t reference) {
        VotCtrlI32 = 62;
        sintheta_mod = 1.0f;
        // The loop forms amplitude * sine - Ic_ref, so a wanted reference of 300 needs Ic_ref = 62
        // - 300 = -238, which gives 62 + 238 = 300.
        Ic_ref = static_cast<float>(62 - reference);
    }
};

struct ReferenceCase {
    std::int32_t amplitude;
    float sine;
    float correction;
    std::uint16_t reference;
};

TEST_F(CurrentLoopTest, CurrentReference) {
    // The first row is 500 * 0.5 - 10 = 240. A negative difference such as 250 - 300 ends at 0,
    // and so does a NaN correction.
    const ReferenceCase cases[] = {
        {500, 0.5f, 10.0f, 240}, {500, 0.5f, 300.0f, 0}, {992, 1.0f, -40.0f, 1032},
        {500, 0.5f, 250.0f, 0},  {6, 0.0f, 0.0f, 0},     {500, 0.5f, NAN, 0},
    };
    for (const auto& c : cases) {
        VotCtrlI32 = c.amplitude;
        sintheta_mod = c.sine;
        Ic_ref = c.correction;
        Phase_Current_Loops();
        EXPECT_EQ(IgainU16, c.reference) << c.amplitude << " " << c.sine << " " << c.correction;
    }
}

TEST_F(CurrentLoopTest, GainScheduleOnTheAmplitude) {
    const std::pair<std::int32_t, float> cases[] = {
        {6, 1.0903226f},
        {100, 0.9387097f},
        {557, 0.2016129f},
        {62, 1.0f},
    };
    for (const auto& [amplitude, gain] : cases) {
        VotCtrlI32 = amplitude;
        Phase_Current_Loops();
        EXPECT_FLOAT_EQ(CUR_PI_K_var, gain) << amplitude;
    }
    // Compared exactly this time, because the tests that use the unit-gain helper rely on a gain
    // of precisely 1.
    VotCtrlI32 = 62;
    Phase_Current_Loops();
    EXPECT_EQ(CUR_PI_K_var, 1.0f);
    VotCtrlI32 = 558;
    Phase_Current_Loops();
    EXPECT_GT(CUR_PI_K_var, 0.2f);  // 0.20000005: kept
    EXPECT_FLOAT_EQ(CUR_PI_K_var, 0.20000005f);
    for (std::int32_t amplitude : {559, 992, 5000}) {
        VotCtrlI32 = amplitude;
        Phase_Current_Loops();
        EXPECT_EQ(CUR_PI_K_var, 0.2f) << amplitude;
    }
    VotCtrlI32 = -100;  // never reached from the voltage loop: the upper clamp
    Phase_Current_Loops();
    EXPECT_EQ(CUR_PI_K_var, 1.1f);
}

struct LoopCase {
    const char* what;
    std::uint8_t single;
    std::uint16_t reference;
    std::uint16_t sample;
    std::int32_t integrator_before;
    // The error is the clamped one, limited to +-186, while err_abs keeps the full distance: 500 -
    // 200 gives 186 and 300.
    std::int32_t error, kp, integrator, output;
    std::uint16_t err_abs;
};

TEST_F(CurrentLoopTest, PhaseALoopWithUnitGains) {
    // In the first row the integrator rises by the proportional part, 0 + 1832, and the output is
    // 1832 + 1832 / 2 = 2748. In the last row 44000 + 9698 is cut to 45000, and 9698 + 22500 is
    // then cut to the output limit of 22500.
    const LoopCase cases[] = {
        {"two-phase, error 100", 0, 300, 200, 0, 100, 1832, 1832, 2748, 100},
        {"single-phase, error 100", 1, 300, 200, 0, 100, 1332, 1332, 1998, 100},
        {"error beyond the limit", 0, 500, 200, 0, 186, 9698, 9698, 14547, 300},
        {"negative error", 0, 0, 300, 10000, -186, -9698, 302, 0, 300},
        {"error -1", 0, 300, 301, 0, -1, -1, 0, 0, 1},
        {"integrator limit", 0, 500, 200, 44000, 186, 9698, 45000, 22500, 300},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        reference_with_unit_gain(c.reference);
        SingleFlag = c.single;
        A_curr_sample = c.sample;
        B_curr_sample = c.sample;
        Temp_KIerr_A = c.integrator_before;
        Phase_Current_Loops();
        // Stops the test if the reference is off, since the figures below all follow from it.
        ASSERT_EQ(IgainU16, c.reference) << c.what;
        EXPECT_EQ(I_err_A, c.error) << c.what;
        EXPECT_EQ(I_err_abs, c.err_abs) << c.what;
        EXPECT_EQ(IotKpI32_A, c.kp) << c.what;
        EXPECT_EQ(Temp_KIerr_A, c.integrator) << c.what;
        EXPECT_EQ(IotKiI32_A, c.integrator >> 1) << c.what;
        EXPECT_EQ(IotKpiI32_A, c.output) << c.what;
        // The output is the table index, so its limits of 0 and 22500 also keep the look-up in
        // range.
        EXPECT_EQ(DUTY_VALUE_LIMIT_A, Ton_table[c.output]) << c.what;
    }
}

TEST_F(CurrentLoopTest, PhaseBAlwaysUsesTheTwoPhaseSet) {
    // Phase A drops to 1332 for the same error in single-phase mode; phase B must stay at 1832 for
    // both flag values.
    for (int single : {0, 1}) {
        varnix::host::restore_control_state();
        reference_with_unit_gain(300);
        SingleFlag = static_cast<std::uint8_t>(single);
        A_curr_sample = 200;
        B_curr_sample = 200;
        Phase_Current_Loops();
        EXPECT_EQ(I_err_B, 100);
        EXPECT_EQ(IotKpI32_B, 1832) << single;
        EXPECT_EQ(Temp_KIerr_B, 1832) << single;
        EXPECT_EQ(IotKpiI32_B, 2748) << single;
        EXPECT_EQ(DUTY_VALUE_LIMIT_B, Ton_table[2748]);
    }
}

TEST_F(CurrentLoopTest, ScheduledGainsAndConversionOrder) {
    VotCtrlI32 = 300;  // K = 0.6161290
    sintheta_mod = 1.0f;
    Ic_ref = 0.0f;
    // The second gain is lowered too, so the error of 300 - 200 = 100 gives 816 where unit gains
    // give 1832.
    CUR_PI_K_var_vin = 0.7f;
    A_curr_sample = 200;
    B_curr_sample = 200;
    Phase_Current_Loops();
    EXPECT_FLOAT_EQ(CUR_PI_K_var, 0.6161290f);
    EXPECT_EQ(IotKpI32_A, 816);
    EXPECT_EQ(IotKpI32_B, 816);
}

TEST_F(CurrentLoopTest, TableEndsForTheOutputLimits) {
    reference_with_unit_gain(500);
    A_curr_sample = 0;
    Temp_KIerr_A = 45000;
    Phase_Current_Loops();
    EXPECT_EQ(IotKpiI32_A, 22500);
    EXPECT_EQ(DUTY_VALUE_LIMIT_A, 93077U);
    reference_with_unit_gain(0);
    A_curr_sample = 1000;
    // No state is restored between the two halves, so the integrator is cleared by hand. Left at
    // 45000 it would only fall to 35302, and 17651 - 9698 would keep the output above 0.
    Temp_KIerr_A = 0;
    Phase_Current_Loops();
    EXPECT_EQ(IotKpiI32_A, 0);
    EXPECT_EQ(DUTY_VALUE_LIMIT_A, 3077U);
}

}  // namespace
}  // namespace varnix::test
