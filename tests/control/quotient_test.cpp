// Division by a constant as a multiplication with one fused correction (quotient.h): bit for bit the
// division, for every dividend the control step passes to it.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "pwm_timing.h"
#include "quotient.h"

namespace {

float float_of(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::uint32_t bits_of(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Count {
    std::uint64_t checked = 0;
    std::uint64_t plain_product_differs = 0;  // cases where x * (1/d) alone would be wrong
};

// Compares the quotient with the division for one dividend; false on a difference.
bool same_as_division(float x, float divisor, Count& count) {
    const float reciprocal = 1.0f / divisor;
    ++count.checked;
    if (x * reciprocal != x / divisor) ++count.plain_product_differs;
    return bits_of(F32_Quotient(x, divisor, reciprocal)) == bits_of(x / divisor);
}

// The conducting fraction divides a 32-bit count converted to float by the period: 0 and every float
// from 1 to 2^32 (every value such a conversion can give), 268 million dividends.
TEST(Quotient, EqualsTheDivisionByThePeriodForEveryConvertedCount) {
    const float period = static_cast<float>(PWM_PERIOD);
    Count count;
    ASSERT_TRUE(same_as_division(0.0f, period, count));
    for (std::uint32_t b = bits_of(1.0f); b <= bits_of(4294967296.0f); ++b) {
        ASSERT_TRUE(same_as_division(float_of(b), period, count)) << std::hexfloat << float_of(b);
    }
    EXPECT_EQ(count.checked, 1U + (bits_of(4294967296.0f) - bits_of(1.0f) + 1U));
    // Without the correction about a third of them would be off by one unit in the last place.
    EXPECT_GT(count.plain_product_differs, count.checked / 4U);
}

// The feed-forward on-time divides the rebuilt input (a 16-bit count) by the nominal bus value 42000.
TEST(Quotient, EqualsTheDivisionByTheNominalBusValueForEverySixteenBitCount) {
    Count count;
    for (std::uint32_t v = 0; v <= 0xFFFFU; ++v) {
        ASSERT_TRUE(same_as_division(static_cast<float>(v), 42000.0f, count)) << v;
    }
    EXPECT_GT(count.plain_product_differs, 1000U);
}

}  // namespace
