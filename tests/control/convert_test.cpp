// Float-to-integer conversions as the Cortex-M4F does them: truncation toward zero, saturation at
// the target type's limits, 0 for NaN.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "convert.h"

namespace {

// Table-driven checks that a float or double converts to a 32-bit integer by dropping the
// fraction, pinning to the target's limits and mapping NaN to 0. Each test walks rows of input and
// expected output through one conversion helper, and the last test stores such a result in a
// 16-bit variable. The tests share only the NaN and infinity constants.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNanD = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

struct F32U32Case {
    float in;
    std::uint32_t out;
};

TEST(Convert, F32ToU32TruncatesAndSaturates) {
    // Negative inputs give 0 and do not wrap: -1.0f must not come out as 0xFFFFFFFF.
    const F32U32Case cases[] = {
        {kNanF, 0U},
        {-kNanF, 0U},
        {kInfF, 0xFFFFFFFFU},
        {-kInfF, 0U},
        {0.0f, 0U},
        {-0.0f, 0U},
        {-0.5f, 0U},
        {-0.99999994f, 0U},
        {-1.0f, 0U},
        {-2147483648.0f, 0U},
        {0.99999994f, 0U},
        {1.9f, 1U},
        {96154.0f, 96154U},
        {2147483648.0f, 2147483648U},
        {4294967040.0f, 4294967040U},  // largest float below 2^32
        {4294967296.0f, 0xFFFFFFFFU},
        {1.0e20f, 0xFFFFFFFFU},
    };
    for (const auto& c : cases) EXPECT_EQ(F32_TO_U32(c.in), c.out) << "input " << c.in;
}

struct F32S32Case {
    float in;
    std::int32_t out;
};

TEST(Convert, F32ToS32TruncatesTowardZeroAndSaturates) {
    // The -16.6641f row separates truncation from flooring, which would give -17. Floats just
    // below 2^31 are 128 apart, so INT32_MAX itself has no float and can only appear as a
    // saturated result.
    const F32S32Case cases[] = {
        {kNanF, 0},
        {kInfF, INT32_MAX},
        {-kInfF, INT32_MIN},
        {-0.5f, 0},
        {-0.0f, 0},
        {-1.5f, -1},
        {1.5f, 1},
        {-16.6641f, -16},
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {2147483648.0f, INT32_MAX},   // 2^31
        {-2147483520.0f, -2147483520},
        {-2147483648.0f, INT32_MIN},  // -2^31 is representable
        {-4294967296.0f, INT32_MIN},
        {4294967296.0f, INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(F32_TO_S32(c.in), c.out) << "input " << c.in;
}

struct F64U32Case {
    double in;
    std::uint32_t out;
};

TEST(Convert, F64ToU32TruncatesAndSaturates) {
    // A double holds fractions next to 2^32, so 4294967295.5 reaches 0xFFFFFFFF by truncation
    // while 4294967296.0 reaches it by saturation.
    const F64U32Case cases[] = {
        {kNanD, 0U},
        {kInfD, 0xFFFFFFFFU},
        {-kInfD, 0U},
        {-0.5, 0U},
        {-0.9999999999, 0U},
        {-1.0, 0U},
        {999.9999999, 999U},
        {2147483648.0, 2147483648U},
        {4294967295.0, 4294967295U},
        {4294967295.5, 4294967295U},
        {4294967295.999, 4294967295U},
        {4294967296.0, 0xFFFFFFFFU},
        {1.0e300, 0xFFFFFFFFU},
    };
    for (const auto& c : cases) EXPECT_EQ(F64_TO_U32(c.in), c.out) << "input " << c.in;
}

// A value stored into a narrower variable keeps its low bits.
TEST(Convert, NarrowStoreKeepsLowBits) {
    EXPECT_EQ(static_cast<std::uint16_t>(F32_TO_U32(70000.0f)), 70000U - 65536U);
    // -40000 + 65536 = 25536, the same low 16 bits read as a signed value.
    EXPECT_EQ(static_cast<std::int16_t>(F32_TO_S32(-40000.0f)), static_cast<std::int16_t>(25536));
    // Saturation comes before the narrowing: 2^32 becomes 0xFFFFFFFF and then 0xFFFF, where a
    // wrapping conversion would have left 0.
    EXPECT_EQ(static_cast<std::uint16_t>(F64_TO_U32(4294967296.0)), 0xFFFFU);
}

}  // namespace
