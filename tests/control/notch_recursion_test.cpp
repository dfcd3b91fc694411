// The notch filter's integer recursion against the double expression it replaces: wherever it
// applies it must give the same double bit for bit (and the same truncated integer), on random
// operands over the whole exponent range, on ties, on cancellation and next to the subnormals; outside
// its domain it must decline so that the filter falls back to the expression.
//
// VARNIX_NOTCH_CASES=<n> sets the number of random cases per family (default 1,000,000).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "convert.h"
#include "notch_recursion.h"

namespace {

struct SplitMix {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
double double_of(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
float float_of(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The expression as the filter writes it.
double expression(float n, float b1, double y1, float b2, double y2) {
    return (static_cast<double>(n) + static_cast<double>(b1) * y1) - static_cast<double>(b2) * y2;
}

std::uint64_t case_count() {
    const char* env = std::getenv("VARNIX_NOTCH_CASES");
    return env != nullptr ? std::strtoull(env, nullptr, 10) : 1000000U;
}

struct Tally {
    std::uint64_t exact = 0, declined = 0;
    std::uint64_t operating = 0, general = 0;  // accepted by the operating and by the general form
};

std::uint32_t float_bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Checks one case: the filter's entry point and each integer form on its own (the operating form,
// which the entry point tries first, and the general form, which takes what the operating form
// declines) must equal the expression wherever they accept it; returns false (with a message) on a
// mismatch.
::testing::AssertionResult check(float n, float b1, double y1, float b2, double y2, Tally& tally) {
    const double want = expression(n, b1, y1, b2, y2);
    const auto failure = [&](const char* form, double got) {
        return ::testing::AssertionFailure()
               << std::hexfloat << form << ": n " << n << " b1 " << b1 << " y1 " << y1 << " b2 " << b2
               << " y2 " << y2 << ": integer " << got << ", expression " << want;
    };
    std::uint64_t operating = 0;
    std::uint32_t operating_u32 = 0;
    if (Notch_Recursion_Operating(float_bits(n), float_bits(b1), bits_of(y1), float_bits(b2), bits_of(y2),
                                  &operating, &operating_u32)) {
        ++tally.operating;
        if (operating != bits_of(want) || operating_u32 != F64_TO_U32(want)) {
            return failure("operating form", double_of(operating)) << " (" << operating_u32 << ")";
        }
    }
    const std::uint64_t general =
        Notch_Recursion_General(float_bits(n), float_bits(b1), bits_of(y1), float_bits(b2), bits_of(y2));
    if (((general >> 52) & 0x7FFU) != 0x7FFU) {
        ++tally.general;
        if (general != bits_of(want)) return failure("general form", double_of(general));
    }
    double y0 = 0.0;
    std::uint32_t u = 0;
    if (!Bandtrap_Recursion_Exact(n, b1, y1, b2, y2, &y0, &u)) {
        ++tally.declined;
        return ::testing::AssertionSuccess();
    }
    ++tally.exact;
    if (bits_of(y0) != bits_of(want) || u != F64_TO_U32(want)) {
        return failure("filter", y0) << " (" << u << " against " << F64_TO_U32(want) << ")";
    }
    return ::testing::AssertionSuccess();
}

constexpr float kB1 = 1.8955466f;
constexpr float kB2 = 0.89578044f;

// A random double with a biased exponent in [lo, hi] and a random sign and significand.
double random_double(SplitMix& r, std::uint32_t lo, std::uint32_t hi) {
    const std::uint64_t e = lo + r.below(hi - lo + 1U);
    return double_of((r.next() & 0x800FFFFFFFFFFFFFULL) | (e << 52));
}
float random_float(SplitMix& r, std::uint32_t lo, std::uint32_t hi) {
    const std::uint32_t e = lo + r.below(hi - lo + 1U);
    return float_of((static_cast<std::uint32_t>(r.next()) & 0x807FFFFFU) | (e << 23));
}

TEST(NotchRecursion, MatchesTheExpressionOnOperatingAndRandomOperands) {
    SplitMix r{0x5EED0001ULL};
    const std::uint64_t cases = case_count();
    Tally operating, wide;
    for (std::uint64_t i = 0; i < cases; ++i) {
        // Operating range: bus counts up to 16 bits, history of either sign, the filter's coefficients.
        const float n = static_cast<float>(static_cast<int>(r.below(140000)) - 70000) * 0.001953125f *
                        static_cast<float>(1U + r.below(512U));
        const double y1 = random_double(r, 1000U, 1040U);
        const double y2 = (r.next() & 1U) ? y1 * (1.0 + (static_cast<double>(r.below(2000)) - 1000.0) * 1e-6)
                                          : random_double(r, 1000U, 1040U);
        ASSERT_TRUE(check(n, kB1, y1, kB2, y2, operating));
        // Any exponent, any coefficients.
        ASSERT_TRUE(check(random_float(r, 1U, 254U), random_float(r, 1U, 254U), random_double(r, 1U, 2046U),
                          random_float(r, 1U, 254U), random_double(r, 1U, 2046U), wide));
        // Exponents close to each other, where the additions cancel and carry.
        const std::uint32_t e = 900U + r.below(250U);
        ASSERT_TRUE(check(random_float(r, 100U, 150U), random_float(r, 120U, 130U),
                          random_double(r, e, e + 3U), random_float(r, 120U, 130U),
                          random_double(r, e, e + 3U), wide));
    }
    std::printf("operating: %llu exact, %llu declined; wide: %llu exact, %llu declined\n",
                static_cast<unsigned long long>(operating.exact),
                static_cast<unsigned long long>(operating.declined),
                static_cast<unsigned long long>(wide.exact), static_cast<unsigned long long>(wide.declined));
    EXPECT_EQ(operating.declined, 0U);
    EXPECT_GT(wide.exact, cases);  // the domain covers most of the exponent range
}

TEST(NotchRecursion, RoundsTiesAndCancellationsLikeTheExpression) {
    SplitMix r{0x5EED0002ULL};
    const std::uint64_t cases = case_count() / 5U;  // each case checks 59 operand sets
    Tally t;
    for (std::uint64_t i = 0; i < cases; ++i) {
        // b = 1 makes a product exact, so the additions see chosen operands: n at half an ulp of y1
        // (and its neighbours) gives ties to even and just-off ties.
        const double y1 = random_double(r, 1000U, 1100U);
        const int ulp_exp = std::ilogb(y1) - 52;
        const float half = std::ldexp(1.0f, ulp_exp - 1);
        const float off[] = {half,
                             -half,
                             half * 3.0f,
                             -half * 3.0f,
                             std::nextafter(half, 0.0f),
                             std::nextafter(half, 1.0f),
                             half * 0.75f,
                             std::ldexp(half, -static_cast<int>(r.below(40)))};
        for (float n : off) {
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, 0.0, t));
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, -0.0, t));
            // Then the subtraction: y2 at and around the sum (cancellation to zero or a few bits) and at
            // half an ulp of the sum (a tie in the subtraction).
            const double s = static_cast<double>(n) + y1;
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, s, t));
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::nextafter(s, 0.0), t));
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::nextafter(s, s * 2.0), t));
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::ldexp(1.0, std::ilogb(s) - 53), t));
            ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, -std::ldexp(3.0, std::ilogb(s) - 54), t));
        }
        // Products whose low bits make a tie: b with its lowest significand bit set and y1 with few
        // bits give products that end exactly on the rounding boundary.
        const float b = float_of(0x3F800001U + (r.below(0x3FFFU) << 1));
        const double y = std::ldexp(static_cast<double>(1U | (r.below(1U << 20) << 1)), -10) *
                         std::ldexp(1.0, static_cast<int>(r.below(60)) - 30);
        ASSERT_TRUE(check(0.0f, b, y, b, y * 0.5, t));
        ASSERT_TRUE(check(1.0f, b, y * 0x1p33, kB2, -y, t));
        // The filter's own step with y2 = y1 * b1 / b2 (the recursion cancels to about n).
        const double y1f = random_double(r, 1000U, 1040U);
        ASSERT_TRUE(check(random_float(r, 100U, 140U), kB1, y1f, kB2,
                          y1f * (static_cast<double>(kB1) / static_cast<double>(kB2)), t));
    }
    std::printf("ties and cancellations: %llu exact, %llu declined\n",
                static_cast<unsigned long long>(t.exact), static_cast<unsigned long long>(t.declined));
    EXPECT_EQ(t.declined, 0U);
}

TEST(NotchRecursion, SignedZerosFollowTheExpression) {
    const float zf[] = {0.0f, -0.0f};
    const double zd[] = {0.0, -0.0};
    Tally t;
    for (float n : zf)
        for (float b1 : {kB1, -kB1})
            for (double y1 : zd)
                for (float b2 : {kB2, -kB2})
                    for (double y2 : zd) ASSERT_TRUE(check(n, b1, y1, b2, y2, t));
    // x - x gives +0; a zero product leaves the other operand as it is.
    ASSERT_TRUE(check(0.0f, 1.0f, 3.0, 1.0f, 3.0, t));
    ASSERT_TRUE(check(-0.0f, 1.0f, -3.0, 1.0f, -3.0, t));
    ASSERT_TRUE(check(5.0f, kB1, 0.0, kB2, 0.0, t));
    ASSERT_TRUE(check(0.0f, kB1, -0.0, kB2, 7.5, t));
    // The sum cancels exactly to +0 with every operand non-zero: the result is the second product.
    ASSERT_TRUE(check(-3.0f, 1.0f, 3.0, kB2, 7.5, t));
    ASSERT_TRUE(check(3.0f, 1.0f, -3.0, kB2, -7.5, t));
    ASSERT_TRUE(check(-3.0f, 1.0f, 3.0, 1.0f, 0x1p-1000, t));
    EXPECT_EQ(t.declined, 0U);
    EXPECT_EQ(t.exact, 39U);
}

TEST(NotchRecursion, DeclinesOutsideItsDomainAndIsExactNextToIt) {
    const double min_normal = std::numeric_limits<double>::min();
    const double declined_y[] = {
        std::numeric_limits<double>::denorm_min(), min_normal / 2.0, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    for (double y : declined_y) {
        double y0 = 0.0;
        std::uint32_t u = 0;
        EXPECT_FALSE(Bandtrap_Recursion_Exact(1.0f, kB1, y, kB2, 1.0, &y0, &u)) << y;
        EXPECT_FALSE(Bandtrap_Recursion_Exact(1.0f, kB1, 1.0, kB2, y, &y0, &u)) << y;
    }
    const float declined_f[] = {std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    for (float f : declined_f) {
        double y0 = 0.0;
        std::uint32_t u = 0;
        EXPECT_FALSE(Bandtrap_Recursion_Exact(f, kB1, 1.0, kB2, 1.0, &y0, &u)) << f;
        EXPECT_FALSE(Bandtrap_Recursion_Exact(1.0f, f, 1.0, kB2, 1.0, &y0, &u)) << f;
        EXPECT_FALSE(Bandtrap_Recursion_Exact(1.0f, kB1, 1.0, f, 1.0, &y0, &u)) << f;
    }
    // Results that would overflow or come close to the subnormals are declined, never wrong; their
    // neighbours a few binades inside are exact.
    double y0 = 0.0;
    std::uint32_t u = 0;
    EXPECT_FALSE(Bandtrap_Recursion_Exact(0.0f, 4.0f, std::numeric_limits<double>::max(), kB2, 1.0, &y0, &u));
    EXPECT_FALSE(Bandtrap_Recursion_Exact(0.0f, 0.25f, min_normal, kB2, 0.0, &y0, &u));
    SplitMix r{0x5EED0003ULL};
    Tally t;
    for (int i = 0; i < 200000; ++i) {
        // Subnormal neighbours: the history a few binades above the smallest normal, with the filter's
        // coefficients (products shrink below it) and cancelling pairs.
        const double y1 = random_double(r, 1U, 12U);
        const double y2 =
            (i & 1) ? y1 * (static_cast<double>(kB1) / static_cast<double>(kB2)) : random_double(r, 1U, 12U);
        ASSERT_TRUE(check((i & 2) ? 0.0f : random_float(r, 1U, 3U), kB1, y1, kB2, y2, t));
        ASSERT_TRUE(check(0.0f, 1.0f, y1, 1.0f, std::nextafter(y1, 0.0), t));
    }
    std::printf("next to the subnormals: %llu exact, %llu declined\n",
                static_cast<unsigned long long>(t.exact), static_cast<unsigned long long>(t.declined));
    EXPECT_GT(t.exact, 100000U);
    EXPECT_GT(t.declined, 1000U);
}

// The filter's own operands: bus counts X over a 12-bit and a 16-bit range with ripple, the numerator
// computed as the filter computes it, a history around the bus level. All of them must take the
// operating form.
TEST(NotchRecursion, OperatingFormTakesTheFiltersOwnOperands) {
    constexpr float kA0 = 0.9487835f, kA1 = 1.8955466f, kA2 = 0.9469969f;
    SplitMix r{0x5EED0004ULL};
    const std::uint64_t cases = case_count();
    Tally t;
    for (std::uint64_t i = 0; i < cases; ++i) {
        const std::uint32_t range = (i & 1U) ? 4096U : 65536U;
        const std::uint32_t level = 16U + r.below(range - 16U);
        const std::uint32_t ripple = 1U + r.below(level / 8U + 1U);
        const auto x = [&] { return static_cast<float>(level + r.below(ripple)); };
        const float x0 = x(), x1 = x(), x2 = x();
        const float n = ((kA0 * x0) - (x1 * kA1)) + (x2 * kA2);
        const double y1 =
            static_cast<double>(level) * (0.9 + static_cast<double>(r.below(1U << 20)) * 0x1p-20 * 0.2);
        const double y2 = y1 * (0.99 + static_cast<double>(r.below(1U << 20)) * 0x1p-20 * 0.02);
        ASSERT_TRUE(check(n, kB1, y1, kB2, y2, t));
    }
    std::printf("filter operands: %llu taken by the operating form of %llu\n",
                static_cast<unsigned long long>(t.operating), static_cast<unsigned long long>(t.exact));
    EXPECT_EQ(t.declined, 0U);
    EXPECT_EQ(t.operating, cases);
}

// Where the operating form rounds: the sum exceeding 53 bits by one to ten bits with n's last bit on
// the product's last bit or a few places above it (ties to even and just-off ties), the difference
// of opposite signs carrying (ties) and of equal signs cancelling to zero, to one bit and to a few
// bits at every alignment it takes; products with exact ties (b's lowest bit set, y with few bits).
TEST(NotchRecursion, OperatingFormRoundsTiesCarriesAndCancellations) {
    SplitMix r{0x5EED0005ULL};
    const std::uint64_t cases = case_count() / 4U;
    Tally t;
    for (std::uint64_t i = 0; i < cases; ++i) {
        // b1 = 1: p1 = y1 exactly; y1's significand close to 2^53 so that the sum carries.
        const int e = static_cast<int>(r.below(200)) - 100;
        const std::uint64_t m1 = (1ULL << 53) - 1U - (r.next() & ((1ULL << (1U + r.below(30))) - 1U));
        const double y1 = std::ldexp(static_cast<double>(m1), e - 52);
        const std::uint32_t k = r.below(12U);
        const float n = std::ldexp(static_cast<float>(static_cast<std::int32_t>((r.next() & 0x7FFFFFU) | 1U)),
                                   e - 52 + static_cast<int>(k));
        const double s = static_cast<double>(n) + y1;
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::ldexp(1.0, e - 8), t));
        ASSERT_TRUE(check(-n, 1.0f, -y1, 1.0f, std::ldexp(1.0, e - 8), t));
        // The difference: y2 of the other sign d binades from s (carry, ties), and y2 at s and its
        // neighbours (cancellation).
        const int d = static_cast<int>(r.below(19U)) - 9;
        const std::uint64_t m2 = (1ULL << 52) | (r.next() & ((1ULL << 52) - 1U));
        const double y2 = std::ldexp(static_cast<double>(m2), std::ilogb(s) + d - 52);
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, -y2, t));
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, y2, t));
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, s, t));
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::nextafter(s, 0.0), t));
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, std::nextafter(s, s * 4.0), t));
        ASSERT_TRUE(check(n, 1.0f, y1, 1.0f, s - std::ldexp(1.0, std::ilogb(s) - 40), t));
        // Exact product ties in both products.
        const float b = float_of(0x3F800001U + (r.below(0x3FFFU) << 1));
        const double y = std::ldexp(static_cast<double>(1U | (r.below(1U << 20) << 1)), e - 20);
        ASSERT_TRUE(check(0.0f, b, y, b, y * -0.5, t));
        ASSERT_TRUE(check(0.0f, b, y, kB2, y, t));
    }
    std::printf("operating form, ties and cancellations: %llu of %llu cases taken\n",
                static_cast<unsigned long long>(t.operating), static_cast<unsigned long long>(t.exact));
    EXPECT_EQ(t.declined, 0U);
    EXPECT_GT(t.operating, t.exact * 4U / 5U);  // the rest: alignments just past 9, for the general form
}

// The edges of the operating form's domain: just inside it is exact, just outside it declines to the
// general form, which gives the same result.
TEST(NotchRecursion, OperatingFormDeclinesAtItsEdgesToTheGeneralForm) {
    const auto operating = [](float n, float b1, double y1, float b2, double y2) {
        std::uint64_t y0 = 0;
        std::uint32_t u = 0;
        return Notch_Recursion_Operating(float_bits(n), float_bits(b1), bits_of(y1), float_bits(b2),
                                         bits_of(y2), &y0, &u) != 0;
    };
    struct Case {
        const char* what;
        float n, b1;
        double y1;
        float b2;
        double y2;
        bool taken;
    };
    const double lowest = std::ldexp(1.0, static_cast<int>(NOTCH_Y_BIASED_MIN) - 1023);
    const double highest = std::ldexp(1.999, static_cast<int>(NOTCH_Y_BIASED_MAX) - 1023);
    // y1 = 1.5 with b1 = 1: the product's last bit is 2^-52; n's last bit is 2^(ilogb(n) - 23).
    const Case cases[] = {
        {"n's last bit on the product's", 0x1.000002p-29f, 1.0f, 1.5, 1.0f, 0.75, true},
        {"n's last bit one below", 0x1.000002p-30f, 1.0f, 1.5, 1.0f, 0.75, false},
        {"n's last bit 38 above", 0x1.000002p+9f, 1.0f, 1.5, 1.0f, 600.0, true},
        {"n's last bit 39 above", 0x1.000002p+10f, 1.0f, 1.5, 1.0f, 1000.0, false},
        {"sum cancels to zero", -1.5f, 1.0f, 1.5, 1.0f, 0.75, false},
        {"difference 9 binades apart", 0.0f, 1.0f, 1.5, 1.0f, 0x1.8p-9, true},
        {"difference 10 binades apart", 0.0f, 1.0f, 1.5, 1.0f, 0x1.8p-10, false},
        {"difference -9 binades apart", 0.0f, 1.0f, 1.5, 1.0f, 0x1.8p+9, true},
        {"difference -10 binades apart", 0.0f, 1.0f, 1.5, 1.0f, 0x1.8p+10, false},
        {"difference cancels to +0", 0.0f, 1.0f, 1.5, 1.0f, 1.5, true},
        {"lowest history", 0.0f, kB1, lowest, kB2, lowest, true},
        {"below the lowest history", 0.0f, kB1, lowest / 2.0, kB2, lowest, false},
        {"highest history", 0.0f, kB1, highest, kB2, highest, true},
        {"above the highest history", 0.0f, kB1, highest * 2.0, kB2, highest, false},
        {"smallest coefficient", 0.0f, 0x1p-126f, lowest, 0x1p-126f, lowest * 3.0, true},
        {"largest coefficient", 0.0f, 0x1.fffffep127f, highest, 0x1.fffffep127f, highest / 3.0, true},
        {"subnormal coefficient", 1.0f, 0x1p-140f, 1.5, kB2, 1.5, false},
        {"zero history", 1.0f, kB1, 0.0, kB2, 1.0, false},
        {"subnormal numerator", 0x1p-140f, kB1, 1.0, kB2, 1.0, false},
        {"infinite numerator", std::numeric_limits<float>::infinity(), kB1, 1.0, kB2, 1.0, false},
    };
    Tally t;
    for (const Case& c : cases) {
        EXPECT_EQ(operating(c.n, c.b1, c.y1, c.b2, c.y2), c.taken) << c.what;
        EXPECT_TRUE(check(c.n, c.b1, c.y1, c.b2, c.y2, t)) << c.what;
    }
    EXPECT_EQ(t.operating, 9U);
    EXPECT_EQ(t.declined, 3U);  // subnormal coefficient and numerator, infinite numerator: the expression
}

TEST(NotchRecursion, TruncatedOutputSaturatesLikeTheConversion) {
    struct Case {
        double y1;
        std::uint32_t out;
    };
    // b1 = 1, b2 = 0 zero product: y0 = n + y1 = y1 with n = 0.
    const Case cases[] = {
        {-0.5, 0U},
        {-1.0, 0U},
        {-4095.0, 0U},
        {0.999999, 0U},
        {1.0, 1U},
        {999.9999999, 999U},
        {4294967295.5, 0xFFFFFFFFU},
        {4294967296.0, 0xFFFFFFFFU},
        {1e300, 0xFFFFFFFFU},
        {0x1p-60, 0U},
        {65535.75, 65535U},
        {2147483648.0, 2147483648U},
    };
    for (const Case& c : cases) {
        double y0 = 0.0;
        std::uint32_t u = 0;
        ASSERT_TRUE(Bandtrap_Recursion_Exact(0.0f, 1.0f, c.y1, 0.0f, 1.0, &y0, &u)) << c.y1;
        EXPECT_EQ(u, c.out) << c.y1;
        EXPECT_EQ(u, F64_TO_U32(c.y1)) << c.y1;
    }
    // The operating form truncates from its integer significand: y0 = 2c - c = c exactly, at the
    // edges of its shifts (results of 2^32 and more, just below 1, exactly 1, negative).
    const Case operating_cases[] = {
        {-0.5, 0U},
        {-4095.0, 0U},
        {0x1.fffffffffffffp-1, 0U},
        {0.5, 0U},
        {1.0, 1U},
        {0x1.0000000000001p0, 1U},
        {999.9999999, 999U},
        {4294967295.5, 0xFFFFFFFFU},
        {0x1.fffffffffffffp31, 0xFFFFFFFFU},
        {4294967296.0, 0xFFFFFFFFU},
        {0x1.fffffffffffffp30, 0x7FFFFFFFU},
        {2147483648.0, 2147483648U},
        {65535.75, 65535U},
        {1e200, 0xFFFFFFFFU},
        {0x1p-60, 0U},
    };
    for (const Case& c : operating_cases) {
        std::uint64_t y0 = 0;
        std::uint32_t u = 0;
        ASSERT_TRUE(Notch_Recursion_Operating(0U, float_bits(1.0f), bits_of(2.0 * c.y1), float_bits(1.0f),
                                              bits_of(c.y1), &y0, &u))
            << c.y1;
        EXPECT_EQ(y0, bits_of(c.y1)) << c.y1;
        EXPECT_EQ(u, c.out) << c.y1;
        EXPECT_EQ(u, F64_TO_U32(c.y1)) << c.y1;
    }
}

}  // namespace
