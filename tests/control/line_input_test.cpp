// First stretch of the control step: polarity, slow-leg choice, PLL input, quadrature correction,
// averages, feed-forward on-time, conduction estimate, bus bands and half-cycle timing.
#include "control_fixture.h"

namespace varnix::test {
namespace {

// Runs the first part of the control step on chosen line, bus and current readings and checks the
// globals and port registers it writes. Most tests restore the control state, set the two line
// counts and the history the step depends on, call the step and compare. Others call it repeatedly
// without restoring, because hysteresis, averaging and half-cycle counting only show across steps.
// Two helpers hold the rectified voltage still and pick an angle and RMS figure that produce an
// exact rebuilt input voltage.
class LineInputTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        set_phase_currents(2048, 2048);
        CM_GPIO->POSRA.set_raw(0);
        CM_GPIO->PORRA.set_raw(0);
    }
    static void lines(int l, int n) {
        Vin_L_U16 = static_cast<std::uint16_t>(l);
        Vin_N_U16 = static_cast<std::uint16_t>(n);
    }
    // A line sample of zero (so the PLL turns at exactly 50 Hz) with the rectified voltage held at
    // `vin` by the +-30 band.
    static void quiet_line(std::uint16_t vin) {
        lines(2000, 2000);
        VinU16 = vin;
    }
    // Chooses the RMS figure and the angle so that the rebuilt input of the next step is exactly
    // `feedback`; false if no table step gives it.
    static bool place_feedback(std::uint16_t feedback) {
        // The search runs down from the peak of the sine through the upper half of the first
        // quarter wave. One angle is not enough: a step of t moves the RMS figure by 905 / 64,
        // about 14 counts, so at the peak most feedback values would be skipped.
        for (int index = 256; index > 128; --index) {
            const float s = sin_table[index];
            // Inverts rms = t * 905 / 64 and feedback = rms * s. Both steps truncate, so the guess
            // can be slightly low, and the few neighbours tried below make up for it.
            const long guess = std::lround(feedback * 64.0 / 905.0 / static_cast<double>(s));
            for (long t = guess - 3; t <= guess + 3; ++t) {
                const std::uint32_t rms = (static_cast<std::uint32_t>(t) * 905U) >> 6;
                // Repeats the integer shift and the truncating conversion, so a match here is
                // exact and not merely close.
                if (F32_TO_U32(static_cast<float>(rms) * s) == feedback) {
                    t_state[3].all = static_cast<std::uint16_t>(t);
                    angle_after_next_step_at(index);
                    return true;
                }
            }
        }
        return false;
    }
};

struct PolarityCase {
    int l, n;
    std::uint8_t flag_before;
    // The rectified voltage and polarity from before the step are inputs too, because small line
    // differences leave them as they were.
    std::uint16_t vin_before;
    std::uint16_t vin;
    std::uint8_t flag, gate_l, gate_h;
    std::uint32_t ac, eg;
};

TEST_F(LineInputTest, PolarityRectifiedVoltageAndSlowLeg) {
    // The rows sit on both sides of each threshold. A difference of 30 changes nothing and 31 is
    // taken as the new voltage; up to 119 the polarity flag follows the sign, and from 120 it is
    // kept. With N above L, 241 leaves both slow-leg outputs off and 242 turns DUTY_VALUE_EG on.
    const PolarityCase cases[] = {
        {2000, 1970, 0, 500, 500, 0, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},  // within 30: all kept
        {1970, 2000, 1, 77, 77, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2000, 1969, 0, 500, 31, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2241, 2000, 1, 0, 241, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2242, 2000, 0, 0, 242, 0, 1, 0, SLOW_LEG_ON, SLOW_LEG_OFF},  // polarity kept above 119
        {2119, 2000, 0, 0, 119, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2120, 2000, 0, 0, 120, 0, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2000, 2119, 1, 0, 119, 0, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2000, 2120, 1, 0, 120, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2000, 2241, 1, 0, 241, 1, 0, 0, SLOW_LEG_OFF, SLOW_LEG_OFF},
        {2000, 2242, 1, 0, 242, 1, 0, 1, SLOW_LEG_OFF, SLOW_LEG_ON},
        {0, 4095, 1, 0, 4095, 1, 0, 1, SLOW_LEG_OFF, SLOW_LEG_ON},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        AC_cross_zero_flag = c.flag_before;
        VinU16 = c.vin_before;
        // Both gate flags start at 1, so a 0 afterwards shows that the step cleared them.
        Si_GATE_L_flag = 1;
        Si_GATE_H_flag = 1;
        lines(c.l, c.n);
        Line_Input_Measure();
        const auto where = ::testing::Message() << "L " << c.l << " N " << c.n;
        EXPECT_EQ(VinU16, c.vin) << where;
        EXPECT_EQ(AC_cross_zero_flag, c.flag) << where;
        EXPECT_EQ(Si_GATE_L_flag, c.gate_l) << where;
        EXPECT_EQ(Si_GATE_H_flag, c.gate_h) << where;
        EXPECT_EQ(DUTY_VALUE_AC, c.ac) << where;
        EXPECT_EQ(DUTY_VALUE_EG, c.eg) << where;
    }
}

TEST_F(LineInputTest, ZeroCrossingPin) {
    for (const auto& [diff, pin_high] : {std::pair{132, true}, std::pair{133, false}}) {
        // Both registers are emptied on each pass; otherwise the write from the 132 case would
        // still be there when 133 is checked.
        CM_GPIO->POSRA.set_raw(0);
        CM_GPIO->PORRA.set_raw(0);
        lines(2000 + diff, 2000);
        Line_Input_Measure();
        EXPECT_EQ(CM_GPIO->POSRA.raw(), pin_high ? GPIO_PIN_05 : 0U) << diff;
        EXPECT_EQ(CM_GPIO->PORRA.raw(), pin_high ? 0U : GPIO_PIN_05) << diff;
    }
}

TEST_F(LineInputTest, PllInputScaling) {
    // The scale is just under one sixth and truncates toward zero: 6 gives 0, 7 gives 1, and -100
    // gives -16 rather than -17.
    const std::pair<int, std::int16_t> cases[] = {{7, 1},  {6, 0},   {-100, -16},
                                                  {-6, 0}, {-7, -1}, {4095, 682}};
    for (const auto& [diff, value] : cases) {
        // Line counts are unsigned, so a negative difference is made by putting its size on N and
        // leaving L at 0.
        lines(diff >= 0 ? diff : 0, diff >= 0 ? 0 : -diff);
        Line_Input_Measure();
        EXPECT_EQ(Vin_sample_LSB, diff);
        EXPECT_EQ(Vin_sample_value, value) << diff;
    }
}

TEST_F(LineInputTest, ScaledInputVoltageAndRmsFigure) {
    // The factor is about 16.6641 and the result is kept in 16 bits. An input of 3932 still fits
    // as 65523, while 3933 gives 65539, which is stored as 65539 - 65536 = 3.
    const std::pair<int, std::uint16_t> cases[] = {{1000, 16664}, {3932, 65523}, {3933, 3}, {0, 0}};
    for (const auto& [vin, value] : cases) {
        varnix::host::restore_control_state();
        lines(vin + 100, 100);
        Line_Input_Measure();
        EXPECT_EQ(Vin_value, value) << vin;
    }
    t_state[3].all = 2300;
    lines(2000, 2000);
    Line_Input_Measure();
    // 2300 * 905 = 2081500, and shifting right by 6 gives 32523.
    EXPECT_EQ(Vin_rms_value, 32523U);
}

struct FeedForwardCase {
    std::uint16_t vbus_value;
    std::uint16_t feedback;
    std::uint16_t run_state;
    std::uint32_t limit, limit_max, ton;
};

TEST_F(LineInputTest, OnTimeEstimateAndFeedForward) {
    // The limit follows 96154 * (bus - feedback) / bus: 21000 of 42000 leaves half, 48077. The
    // maximum is 1.3125 times that, 63101. The on-time estimate drops to 0 once the headroom is
    // down to 1000, as at 41000, although the limit is still 2289; at a headroom of 300 the limits
    // become 0 as well.
    const FeedForwardCase cases[] = {
        {42000, 0, 192, 96154, 126202, 96154},
        {42000, 0, 194, 96154, 126202, 39438},
        {42000, 0, 195, 96154, 126202, 39438},
        {42000, 0, 204, 96154, 126202, 48617},
        {42000, 21000, 192, 48077, 63101, 48077},
        {42000, 40999, 192, 2291, 3006, 2291},
        {42000, 41000, 192, 2289, 3004, 0},
        {42000, 41699, 192, 689, 904, 0},
        {42000, 41700, 192, 0, 0, 0},
        {50000, 0, 192, 96154, 126202, 96154},  // the bus figure is limited to 43500 first
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        quiet_line(1000);
        // A feedback of 0 skips the search and uses the restored state. For other values the test
        // stops if no table step can produce them.
        ASSERT_TRUE(c.feedback == 0 || place_feedback(c.feedback)) << c.feedback;
        Vbus_value = c.vbus_value;
        RunStateU16 = c.run_state;
        Line_Input_Measure();
        const auto where = ::testing::Message() << "bus " << c.vbus_value << " feedback " << c.feedback
                                                << " state " << c.run_state;
        // Confirms the rebuilt input before the on-times are judged, as they are all derived from
        // it.
        ASSERT_EQ(Vin_value_feedback, c.feedback) << where;
        EXPECT_LE(Vbus_value, 43500U);
        EXPECT_EQ(DUTY_VALUE_LIMIT, c.limit) << where;
        EXPECT_EQ(DUTY_VALUE_LIMIT_MAX, c.limit_max) << where;
        EXPECT_EQ(Vin_Ton_cmp, c.ton) << where;
    }
}

TEST_F(LineInputTest, QuadratureCorrectionFollowsTheHalfCycle) {
    struct QuadCase {
        int index;  // landing step in 0 ... 1023 (quarter waves of 256)
        std::uint8_t single;
        float expected;
    };
    const float c171 = cos_table[171];  // cos(pi/3) step
    // The correction changes sign every quarter: with -30 and a cosine near 0.5 it is about +15,
    // -15, +15 and -15. Steps 341, 683 and 853 all mirror onto table entry 171, for example 512 -
    // 341 = 171.
    const QuadCase cases[] = {
        {171, 1, -(-30.0f * c171)},   // first quarter: positive
        {341, 1, -(-30.0f * -c171)},  // second quarter: negative (mirrored step 171)
        {683, 1, -30.0f * -c171},     // third quarter: positive
        {853, 1, -30.0f * c171},      // fourth quarter: negative
        {171, 0, -(-20.0f * c171)},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        quiet_line(1000);
        // The two sources differ, so the result shows which one SingleFlag selected: about 15 for
        // single-phase and 10 for two-phase in the first quarter.
        Ic_ref_single = -30.0f;
        Ic_ref_double = -20.0f;
        SingleFlag = c.single;
        angle_after_next_step_at(c.index);
        Line_Input_Measure();
        EXPECT_FLOAT_EQ(Ic_ref, c.expected) << c.index;
        EXPECT_EQ(sintheta_mod, std::fabs(sintheta));
    }
}

TEST_F(LineInputTest, InputAveragesSettleOnAConstantInput) {
    lines(1300, 100);
    // The averages move slowly, hence the long run. They must land exactly on 1300 - 100 = 1200,
    // so a truncation error left in the filter would show.
    for (int i = 0; i < 120000; ++i) Line_Input_Measure();
    EXPECT_EQ(Vinav_sample_flt, 1200U);
    EXPECT_EQ(VinU16_sample_flt, 1200U);
}

struct ConductionCase {
    std::uint16_t vbus_value;
    std::uint32_t duty_last;
    std::uint16_t a_before;
    std::uint32_t sr_now, ccm_sr;
    std::uint8_t flag;
    std::uint16_t a_after;
};

TEST_F(LineInputTest, ConductionEstimateAndCurrentCorrection) {
    // The fall time is on-time * input / (bus - input): 50000 * 16664 / 25336 = 32886. The
    // boundary it is compared with is 96154 * 16664 / 42000 = 38150. Below it the flag is set and
    // the current sample is scaled down, 100 to 89; the second row's 39463 is above it, so the
    // sample stays at 100.
    const ConductionCase cases[] = {
        {42000, 50000, 100, 32886, 38150, 1, 89},
        {42000, 60000, 100, 39463, 38150, 0, 100},
        {16964, 5000, 100, 5000, 94453, 1, 13},  // Kd = 1: the fall time equals the on-time
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        lines(3000, 2000);  // VinU16 = 1000, Vin_value = 16664
        // A count of 20 or more keeps the offset added just after a zero crossing out of the
        // expected current.
        VinCntU16 = 100;
        Vbus_value = c.vbus_value;
        DUTY_VALUE_last = c.duty_last;
        A_curr_sample = c.a_before;
        Line_Input_Measure();
        EXPECT_EQ(SR_Value_now, c.sr_now) << c.duty_last;
        EXPECT_EQ(CCM_SR_Value, c.ccm_sr) << c.duty_last;
        EXPECT_EQ(DCM_CCM_flag, c.flag) << c.duty_last;
        EXPECT_EQ(A_curr_sample, c.a_after) << c.duty_last;
    }
}

TEST_F(LineInputTest, PhaseBCurrentAndZeroCrossingOffset) {
    struct OffsetCase {
        std::uint16_t previous_count;
        std::uint16_t adc_first, adc_second;
        std::uint16_t a_after, b_after, b_mean;
    };
    // The two conversions are averaged with truncation, and the current is the distance of that
    // mean from 2048: 1947 and 1948 give 1947, hence 101. With a previous count of 19 both phases
    // gain 35, so 50 becomes 85 and 0 becomes 35; at 20 nothing is added.
    const OffsetCase cases[] = {
        {100, 2048, 2049, 50, 0, 2048},   {19, 2048, 2049, 85, 35, 2048},   {20, 2048, 2049, 50, 0, 2048},
        {100, 2148, 2148, 50, 100, 2148}, {100, 1947, 1948, 50, 101, 1947},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        lines(3000, 2000);
        Vbus_value = 42000;
        DUTY_VALUE_last = 60000;  // continuous: no scaling
        // Phase B has its own last on-time, which must also be long enough to leave its sample
        // unscaled.
        DUTY_VALUE_last_B = 60000;
        VinCntU16 = c.previous_count;
        A_curr_sample = 50;
        CM_ADC2->DR4.set_raw(c.adc_first);
        CM_ADC2->DR5.set_raw(c.adc_second);
        Line_Input_Measure();
        EXPECT_EQ(A_curr_sample, c.a_after) << c.previous_count;
        EXPECT_EQ(B_curr_sample, c.b_after) << c.previous_count;
        EXPECT_EQ(B_curr_mean, c.b_mean) << c.previous_count;
    }
}

TEST_F(LineInputTest, BusOverVoltageBandsWithHysteresis) {
    const int ref = VBUS_REF;
    struct Step {
        int vbus;
        std::uint8_t low, high;
    };
    // The order matters, because each step starts from the flags the previous one left. From
    // clear, the low flag sets at 266 above the reference and the high flag at 380; both hold down
    // to 152 and clear at 151. That is why 265 reads 1 while coming down but 0 after the drop to
    // 100.
    const Step steps[] = {
        {ref + 380, 1, 1}, {ref + 200, 1, 1}, {ref + 152, 1, 1}, {ref + 151, 0, 0}, {ref + 266, 1, 0},
        {ref + 379, 1, 0}, {ref + 265, 1, 0}, {ref + 100, 0, 0}, {ref + 265, 0, 0},
    };
    for (const auto& s : steps) {
        VbusU16 = static_cast<std::uint16_t>(s.vbus);
        Line_Input_Measure();
        EXPECT_EQ(Vb_OV_low_flag, s.low) << s.vbus - ref;
        EXPECT_EQ(Vb_OV_high_flag, s.high) << s.vbus - ref;
    }
}

TEST_F(LineInputTest, ZeroCrossingTakenOncePerHalfCycle) {
    lines(2100, 2000);  // VinU16 = 100: below the detection level
    VinDeadFlag = 0;
    VinDeadFlag_cnt = 57;
    // A crossing is accepted only if the count had already reached 80 before the step. From 79 the
    // first call merely counts to 80, and the second one detects.
    VinCntU16 = 79;
    Line_Input_Measure();
    EXPECT_EQ(VinCntU16, 80U);
    EXPECT_EQ(VinDeadFlag, 0U);
    Line_Input_Measure();
    EXPECT_EQ(VinCntU16, 0U);
    EXPECT_EQ(VinDeadFlag, 1U);
    EXPECT_EQ(VinDeadFlag_cnt, 0U);
    // Still low and the window flag set: counting on, no second detection.
    for (int i = 0; i < 200; ++i) Line_Input_Measure();
    EXPECT_EQ(VinCntU16, 200U);
    // Above 211 arms the detection and counts up to 190.
    lines(2300, 2000);
    // 500 steps are far more than 190, so the check below proves that the window counter stops
    // there instead of running on.
    for (int i = 0; i < 500; ++i) Line_Input_Measure();
    EXPECT_EQ(VinDeadFlag, 0U);
    EXPECT_EQ(VinDeadFlag_cnt, 190U);
    lines(2150, 2000);  // 150: the next crossing
    // The count has run on to about 700 by now and the window flag is clear, so both conditions
    // for a new crossing hold and a single step is enough.
    Line_Input_Measure();
    EXPECT_EQ(VinCntU16, 0U);
    EXPECT_EQ(VinDeadFlag, 1U);
}

TEST_F(LineInputTest, HalfCycleTimesOutWithoutZeroCrossing) {
    lines(2180, 2000);  // 180: neither below 151 nor above 211
    VinDeadFlag = 1;
    // Starts away from 0 so that the reset at the timeout can be seen.
    VinDeadFlag_cnt = 12;
    for (int expected = 1; expected <= 1211; ++expected) {
        Line_Input_Measure();
        // Stops at the first wrong count, which avoids over a thousand follow-on failures.
        ASSERT_EQ(VinCntU16, expected);
    }
    // Step 1212 is the timeout: the count goes from 1211 back to 0 instead of to 1212, and the
    // window counter restarts as it does after a real crossing.
    Line_Input_Measure();
    EXPECT_EQ(VinCntU16, 0U);
    EXPECT_EQ(VinDeadFlag, 1U);
    EXPECT_EQ(VinDeadFlag_cnt, 0U);
}

TEST_F(LineInputTest, BusReferenceTargetClamp) {
    // The target is held within 1520 to 3186, both ends included. The rows test each end, its
    // neighbour outside and the extremes of the 16-bit range.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1519, 1520}, {1520, 1520}, {3186, 3186},
                                                             {3187, 3186}, {0, 1520},    {65535, 3186}};
    for (const auto& [before, after] : cases) {
        Vbus_gain_comm = before;
        Line_Input_Measure();
        EXPECT_EQ(Vbus_gain_comm, after) << before;
    }
}

}  // namespace
}  // namespace varnix::test
