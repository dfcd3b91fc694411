// Grid synchronisation: the quarter-wave tables, the folded table sine and cosine, the PI limits,
// the angle wrap and locking onto 50 Hz and 60 Hz lines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "control_fixture.h"

namespace varnix::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

class PllTest : public ControlTest {
protected:
    // One synchronisation step as the control step makes it.
    static void step(std::int16_t sample) {
        Vin_sample_value = sample;
        PLL_FUN();
        sintheta = Sine(Ug_info.theta);
        costheta = Cosine(Ug_info.theta);
    }
};

// The decimal rounded to six places, stored as the nearest float.
static float six_decimals(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::round(x * 1e6) / 1e6);
    return std::strtof(text, nullptr);
}

TEST_F(PllTest, TablesHoldSineAndCosineRoundedToSixDecimals) {
    for (unsigned i = 0; i < SIN_TABLE_SIZE; ++i) {
        EXPECT_EQ(sin_table[i], six_decimals(std::sin(i * kPi / 512.0))) << "sin " << i;
        EXPECT_EQ(cos_table[i], six_decimals(std::cos(i * kPi / 512.0))) << "cos " << i;
        EXPECT_EQ(cos_table[i], sin_table[SIN_TABLE_SIZE - 1U - i]) << i;
    }
    const std::pair<unsigned, float> sin_rows[] = {
        {0, 0.0f}, {1, 0.006136f}, {2, 0.012272f}, {3, 0.018407f}, {256, 1.0f}};
    for (const auto& [i, v] : sin_rows) EXPECT_EQ(sin_table[i], v) << i;
    const std::pair<unsigned, float> cos_rows[] = {{0, 1.0f}, {1, 0.999981f}, {255, 0.006136f}, {256, 0.0f}};
    for (const auto& [i, v] : cos_rows) EXPECT_EQ(cos_table[i], v) << i;
}

struct TrigCase {
    float theta;
    float sine;
    float cosine;
};

TEST_F(PllTest, SineAndCosineAtTheQuadrantEdges) {
    const TrigCase cases[] = {
        {0.0f, 0.0f, 1.0f},
        {1.5707964f, 1.0f, -0.0f},
        {3.1415927f, -0.0f, -1.0f},
        {4.712389f, -1.0f, -0.0f},                     // folds to just above pi/2: the negated zero
        {0.5235988f, sin_table[85], cos_table[85]},    // pi/6: 85.33 steps
        {2.6179938f, sin_table[85], -cos_table[85]},   // 5 pi/6
        {3.6651914f, -sin_table[85], -cos_table[85]},  // 7 pi/6
        {5.7595865f, -sin_table[85], cos_table[85]},   // 11 pi/6
        {6.2831850f, -0.0f, 1.0f},                     // just below 2 pi: step 0
        {6.2750000f, -sin_table[1], cos_table[1]},     // 1.33 steps below 2 pi
    };
    for (const auto& c : cases) {
        const float s = Sine(c.theta);
        const float co = Cosine(c.theta);
        EXPECT_EQ(s, c.sine) << c.theta;
        EXPECT_EQ(std::signbit(s), std::signbit(c.sine)) << c.theta;
        EXPECT_EQ(co, c.cosine) << c.theta;
        EXPECT_EQ(std::signbit(co), std::signbit(c.cosine)) << c.theta;
    }
}

// The control step reads both from one table step: bit for bit the values of Sine and Cosine, over
// the whole turn, the quadrant edges and their neighbours, and angles outside it (negative, beyond
// 2 pi, infinite, NaN).
TEST_F(PllTest, SineCosineFromOneStepEqualsSineAndCosine) {
    std::vector<float> angles = {0.0f,
                                 -0.0f,
                                 1.5707964f,
                                 3.1415927f,
                                 4.712389f,
                                 6.2831855f,
                                 -1.0f,
                                 7.0f,
                                 1e30f,
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    for (float edge : {0.0f, 1.5707964f, 3.1415927f, 4.712389f, 6.2831855f}) {
        float below = edge, above = edge;
        for (int i = 0; i < 4; ++i) {
            below = std::nextafter(below, -1.0f);
            above = std::nextafter(above, 10.0f);
            angles.push_back(below);
            angles.push_back(above);
        }
    }
    for (int k = 0; k < 200000; ++k) angles.push_back(static_cast<float>(k) * (6.4f / 200000.0f));
    const auto bits = [](float x) {
        std::uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    for (float theta : angles) {
        float s = 0.0f, c = 0.0f;
        Sine_Cosine(theta, &s, &c);
        ASSERT_EQ(bits(s), bits(Sine(theta))) << theta;
        ASSERT_EQ(bits(c), bits(Cosine(theta))) << theta;
    }
}

TEST_F(PllTest, TableLookupIsWithinHalfAStepEverywhere) {
    for (int k = 0; k < 100000; ++k) {
        const float theta = static_cast<float>(k * (2.0 * kPi / 100000.0));
        if (theta >= 6.2831855f) continue;
        EXPECT_NEAR(Sine(theta), std::sin(theta), kPi / 1024.0 + 1e-6) << theta;
        EXPECT_NEAR(Cosine(theta), std::cos(theta), kPi / 1024.0 + 1e-6) << theta;
    }
}

// Any float, also outside [0, 2 pi), folds to an index within the table.
TEST_F(PllTest, LookupNeverLeavesTheTable) {
    const float odd[] = {-1.0f,    -1e30f,    7.0f, 12.56f,     1e30f,
                         INFINITY, -INFINITY, NAN,  1.5707965f, 4.7123895f};
    for (float theta : odd) {
        const float s = Sine(theta);
        const float c = Cosine(theta);
        EXPECT_LE(std::fabs(s), 1.0f) << theta;
        EXPECT_LE(std::fabs(c), 1.0f) << theta;
    }
}

TEST_F(PllTest, ZeroInputTurnsAtFiftyHertz) {
    step(0);
    EXPECT_EQ(Ug_info.error, 0.0f);
    EXPECT_EQ(Ug_info.freq, 50.0f);
    EXPECT_EQ(Ug_info.theta, 50.0f * 0.00016022123f);
    for (int i = 0; i < 100; ++i) step(0);
    EXPECT_EQ(Ug_info.freq, 50.0f);
}

TEST_F(PllTest, PiOutputIsLimitedWithoutWindUp) {
    struct LimitCase {
        float dv1;
        float limit;
    };
    for (const LimitCase c : {LimitCase{1000.0f, 15.1f}, LimitCase{-1000.0f, -15.1f}}) {
        varnix::host::restore_control_state();
        costheta = 1.0f;
        sintheta = 0.0f;
        U_alpha.SOGI_dv1 = c.dv1;
        Vin_sample_value = static_cast<std::int16_t>(c.dv1);
        PLL_FUN();
        EXPECT_EQ(Ug_info.pi, c.limit);
        EXPECT_EQ(Ug_info.ui, c.limit - Ug_info.up);
        EXPECT_EQ(Ug_info.freq, c.limit + 50.0f);
    }
}

// With the SOGI held at rest on `error` (input equal to the in-phase output, no quadrature part)
// and the angle at 0, the phase detector sees exactly `error`.
static void pll_step_with_error(float error) {
    U_alpha = SOGI SOGI_DEFAULT;
    U_alpha.SOGI_dv1 = error;
    Vin_sample_value = static_cast<std::int16_t>(error);
    costheta = 1.0f;
    sintheta = 0.0f;
    PLL_FUN();
}

TEST_F(PllTest, PiLeavesTheLimitAsSoonAsTheErrorFalls) {
    for (int i = 0; i < 5; ++i) pll_step_with_error(1000.0f);
    EXPECT_EQ(Ug_info.error, 1000.0f);
    EXPECT_EQ(Ug_info.pi, 15.1f);
    EXPECT_EQ(Ug_info.ui, 15.1f - Ug_info.kp * 1000.0f);
    // up falls by 0.04, more than ki x error (0.021): below the limit at once, nothing to unwind.
    const float ui_before = Ug_info.ui;
    pll_step_with_error(999.0f);
    EXPECT_LT(Ug_info.pi, 15.1f);
    EXPECT_GT(Ug_info.pi, 15.0f);
    EXPECT_EQ(Ug_info.ui, ui_before + Ug_info.ki * 999.0f);
}

TEST_F(PllTest, AngleWrapsOnceAndNeverGoesNegative) {
    Ug_info.theta = 6.28f;
    step(0);
    EXPECT_FLOAT_EQ(Ug_info.theta, (6.28f + 50.0f * 0.00016022123f) - 6.2831855f);
    EXPECT_GE(Ug_info.theta, 0.0f);
    Ug_info.theta = -1.0f;
    step(0);
    EXPECT_EQ(Ug_info.theta, 0.0f);
}

// Runs a line of the given frequency; returns the worst angle error over the last 0.2 s.
static double lock_onto(double hz, int samples) {
    double worst = 0.0;
    for (int n = 0; n < samples; ++n) {
        const double phase = 2.0 * kPi * hz * 2.55e-5 * n;
        Vin_sample_value = static_cast<std::int16_t>(std::lround(260.0 * std::sin(phase)));
        PLL_FUN();
        sintheta = Sine(Ug_info.theta);
        costheta = Cosine(Ug_info.theta);
        if (n > samples - 8000) {
            const double err = std::remainder(static_cast<double>(Ug_info.theta) - phase, 2.0 * kPi);
            worst = std::max(worst, std::fabs(err));
        }
    }
    return worst;
}

TEST_F(PllTest, LocksOntoAFiftyHertzLine) {
    const double worst = lock_onto(50.0, 80000);
    EXPECT_LT(worst, 0.1);
    EXPECT_NEAR(Ug_info.freq, 50.0, 0.5);
    EXPECT_NEAR(U_alpha.SOGI_w, 314.159, 3.0);
}

TEST_F(PllTest, LineLossKeepsTheAngleTurning) {
    lock_onto(50.0, 80000);
    for (int i = 0; i < 40000; ++i) step(0);
    EXPECT_LT(std::fabs(U_alpha.SOGI_dv1), 1.0f);
    EXPECT_LT(std::fabs(U_alpha.SOGI_qv1), 1.0f);
    EXPECT_LT(std::fabs(Ug_info.error), 0.5f);
    EXPECT_NEAR(Ug_info.freq, 50.0f + Ug_info.ui, 0.02f);
}

TEST_F(PllTest, FollowsASixtyHertzLine) {
    const double worst = lock_onto(60.0, 160000);
    EXPECT_LT(worst, 0.1);
    EXPECT_NEAR(Ug_info.freq, 60.0, 0.5);
    EXPECT_NEAR(FLL_integrate, 62.8, 4.0);
}

}  // namespace
}  // namespace varnix::test
