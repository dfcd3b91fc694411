// The power-quality report: harmonics of a line current with known content, fed as the plant's
// steps are; the class A limits against the standard's table; the judgement of each harmonic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "power_quality.h"

namespace varnix::run {
namespace {

constexpr double kPi = std::numbers::pi;

struct Component {
    int order = 0;
    double rms_A = 0.0;
    double phase_rad = 0.0;  // against the source's sin(k theta)
};

// A line current of known harmonics (i = sum sqrt2 I_k sin(k theta + phase_k) + dc) with a
// triangular switching ripple, cut into straight pieces of irregular length as the plant's steps
// are: every ripple corner is a step end, so the ripple is represented exactly.
struct SyntheticLine {
    double frequency_Hz = 50.0;
    double angle0_rad = 0.7;
    double start_s = 1.25;
    double dc_A = 0.0;
    double ripple_A = 0.0;  // peak of a 160 kHz triangle
    std::vector<Component> components;

    double current(double t) const {
        const double theta = angle0_rad + 2.0 * kPi * frequency_Hz * (t - start_s);
        double i = dc_A;
        for (const Component& c : components)
            i += std::numbers::sqrt2 * c.rms_A * std::sin(c.order * theta + c.phase_rad);
        const double ripple_period = 1.0 / 160e3;
        const double u = std::fmod(t - 0.3e-6, ripple_period) / ripple_period;  // 0 ... 1
        return i + ripple_A * (u < 0.5 ? 4.0 * u - 1.0 : 3.0 - 4.0 * u);
    }

    // Step ends from `from` to `to`: pseudo-random lengths of 0.2 ... 1.2 us, plus the ripple's
    // corners and every instant in `stops` (where a run would have stopped the plant).
    std::vector<double> step_ends(double from, double to, const std::vector<double>& stops = {}) const {
        std::vector<double> ends;
        std::uint32_t seed = 12345;
        const double ripple_half = 0.5 / 160e3;
        double next_corner = 0.3e-6 + ripple_half * std::ceil((from - 0.3e-6) / ripple_half);
        std::size_t next_stop = 0;
        double t = from;
        ends.push_back(t);
        while (t < to) {
            seed = seed * 1664525U + 1013904223U;
            double next = t + 0.2e-6 + 1.0e-6 * static_cast<double>(seed >> 8) / 16777216.0;
            while (next_corner <= t) next_corner += ripple_half;
            next = std::min({next, next_corner, to});
            while (next_stop < stops.size() && stops[next_stop] <= t) ++next_stop;
            if (next_stop < stops.size()) next = std::min(next, stops[next_stop]);
            ends.push_back(next);
            t = next;
        }
        return ends;
    }

    LineHarmonics analyse(double to_s, const std::vector<double>& stops = {}) const {
        LineHarmonics h(start_s, angle0_rad, 2.0 * kPi * frequency_Hz);
        // The steps start before the window (a run's plateau begins inside a step).
        const std::vector<double> ends = step_ends(start_s - 3.3e-6, to_s, stops);
        for (std::size_t k = 1; k < ends.size(); ++k)
            h.add_step(ends[k - 1], ends[k], current(ends[k - 1]), current(ends[k]));
        return h;
    }
};

TEST(PowerQuality, HarmonicsOfAKnownCurrentComeOutToATenthOfAPercent) {
    // A PFC-like current: 14 A fundamental slightly leading, odd harmonics down to the 39th, a few
    // even ones, a DC offset and 1.5 A of switching ripple. Each harmonic within 0.1 % of what was
    // put in, absent orders below 0.1 mA, THD, PF and displacement from their definitions.
    // (The ripple is a whole number of its periods in the 50 and 60 Hz windows; at 47 Hz it would
    // have components of its own at the line's harmonics, so that case goes without.)
    struct Case {
        double frequency_Hz;
        double cycles;
        double ripple_A;
    };
    for (const Case c : {Case{50.0, 12.0, 1.5}, Case{60.0, 13.4, 1.5}, Case{47.0, 5.0, 0.0}}) {
        SCOPED_TRACE(c.frequency_Hz);
        SyntheticLine s;
        s.frequency_Hz = c.frequency_Hz;
        s.dc_A = 0.04;
        s.ripple_A = c.ripple_A;
        s.components = {{1, 14.0, 0.05}, {2, 0.02, 1.0},   {3, 1.2, 2.0},   {5, 0.8, -1.0},
                        {7, 0.3, 0.3},   {13, 0.1, 2.5},   {21, 0.12, 0.1}, {28, 0.01, 0.0},
                        {33, 0.07, 1.1}, {39, 0.05, -2.0}, {40, 0.008, 0.4}};
        const double cycle_s = 1.0 / c.frequency_Hz;
        const LineHarmonics h = s.analyse(s.start_s + c.cycles * cycle_s);
        const std::size_t whole = static_cast<std::size_t>(c.cycles);
        ASSERT_EQ(h.whole_cycles(), whole);
        const PowerQuality q = assess_power_quality(h, 230.0, c.frequency_Hz);
        ASSERT_EQ(q.harmonics.size(), 39U);
        EXPECT_NEAR(q.to_s - q.from_s, static_cast<double>(whole) * cycle_s, 1e-12);
        EXPECT_NEAR(q.fundamental_A, 14.0, 14.0 * 1e-3);
        EXPECT_NEAR(q.dc_A, 0.04, 1e-5);
        double harmonics_sq = 0.0;
        for (const HarmonicFigure& f : q.harmonics) {
            SCOPED_TRACE(f.order);
            double expected = 0.0;
            for (const Component& k : s.components)
                if (k.order == f.order) expected = k.rms_A;
            harmonics_sq += expected * expected;
            if (expected > 0.0) {
                EXPECT_NEAR(f.rms_A, expected, expected * 1e-3);
            } else {
                EXPECT_LT(f.rms_A, 1e-4);
            }
        }
        const double thd = std::sqrt(harmonics_sq) / 14.0;
        EXPECT_NEAR(q.thd, thd, thd * 1e-3);
        // i1 = sqrt2 I1 sin(theta + 0.05) against v = V sin(theta): displacement cos(0.05).
        EXPECT_NEAR(q.displacement_factor, std::cos(0.05), 1e-5);
        // I rms: the harmonics, the DC and the triangle's rms (peak / sqrt3).
        const double rms =
            std::sqrt(14.0 * 14.0 + harmonics_sq + 0.04 * 0.04 + c.ripple_A * c.ripple_A / 3.0);
        EXPECT_NEAR(q.current_rms_A, rms, rms * 1e-3);
        EXPECT_NEAR(q.power_factor, std::cos(0.05) * 14.0 / rms, 1e-3);
        // 200 ms windows: 10 cycles at 50 Hz, 12 at 60 Hz, 9 at 47 Hz.
        EXPECT_EQ(q.cycles_per_window, static_cast<std::size_t>(std::lround(0.2 * c.frequency_Hz)));
    }
}

TEST(PowerQuality, TheBinnedSumsAreTheExactIntegralOfTheStraightPieces) {
    // Each straight piece integrated in closed form (long double) against exp(-j k theta): the
    // bins' third-order expansion of the weight agrees to 1e-8 of the fundamental at every order
    // (5e-10 at the 39th; without the first moment it would be 5e-6),
    // with 2 A of ripple on a 10 A current whose pieces are up to 1.2 us long.
    SyntheticLine s;
    s.ripple_A = 2.0;
    s.components = {{1, 10.0, 0.3}, {3, 0.6, 1.0}, {19, 0.05, 0.0}, {39, 0.04, 2.0}};
    const double omega = 2.0 * kPi * 50.0;
    const double end = s.start_s + 3.0 / 50.0;
    const std::vector<double> ends = s.step_ends(s.start_s, end);
    LineHarmonics h(s.start_s, s.angle0_rad, omega);
    using cl = std::complex<long double>;
    std::vector<cl> exact(kHighestHarmonic + 1);
    for (std::size_t n = 1; n < ends.size(); ++n) {
        const double t0 = ends[n - 1];
        const double t1 = ends[n];
        const double a = s.current(t0);
        const double b = s.current(t1);
        h.add_step(t0, t1, a, b);
        const long double len = static_cast<long double>(t1) - t0;
        for (int k = 0; k <= kHighestHarmonic; ++k) {
            const long double phi = k * static_cast<long double>(omega) * len;  // angle swept by k theta
            const long double theta0 = s.angle0_rad + static_cast<long double>(omega) * (t0 - s.start_s);
            cl w0 = 0.5L, w1 = 0.5L;  // integrals of (1 - u) and u times exp(-j phi u), u = 0 ... 1
            if (phi > 0.0L) {
                const cl e = std::exp(cl(0.0L, -phi));
                const cl j(0.0L, 1.0L);
                const cl i0 = (1.0L - e) / (j * phi);
                const cl i1 = (e * (1.0L + j * phi) - 1.0L) / (phi * phi);
                w1 = i1;
                w0 = i0 - i1;
            }
            exact[static_cast<std::size_t>(k)] +=
                len * std::exp(cl(0.0L, -k * theta0)) * (cl(a) * w0 + cl(b) * w1);
        }
    }
    ASSERT_EQ(h.whole_cycles(), 3U);
    const double scale = std::abs(h.whole().x[1]);
    for (int k = 0; k <= kHighestHarmonic; ++k) {
        const std::complex<double> e(static_cast<double>(exact[static_cast<std::size_t>(k)].real()),
                                     static_cast<double>(exact[static_cast<std::size_t>(k)].imag()));
        EXPECT_LT(std::abs(h.whole().x[static_cast<std::size_t>(k)] - e), 1e-8 * scale) << "order " << k;
    }
}

TEST(PowerQuality, WhereTheRunStopsThePlantDoesNotMoveAnyFigure) {
    // The same straight pieces, once as they come and once cut at every CSV row of a decimation of
    // 1 (25.5 us) and at the 50 kHz plateau samples: the bins sit on their own grid, so every
    // figure agrees to rounding (1e-9 A of 7 A).
    SyntheticLine s;
    s.ripple_A = 2.0;
    s.components = {{1, 7.0, 0.0}, {3, 0.5, 1.0}, {5, 0.3, 2.0}, {27, 0.02, 0.0}};
    const double end = s.start_s + 10.5 / 50.0;
    std::vector<double> stops;
    for (double t = s.start_s - 1e-3; t < end; t += 25.5e-6) stops.push_back(t);
    for (double t = s.start_s; t < end; t += 20e-6) stops.push_back(t);
    std::sort(stops.begin(), stops.end());
    const std::vector<double> ends = s.step_ends(s.start_s - 3.3e-6, end);
    LineHarmonics whole(s.start_s, s.angle0_rad, 2.0 * kPi * 50.0);
    LineHarmonics cut(s.start_s, s.angle0_rad, 2.0 * kPi * 50.0);
    std::size_t next_stop = 0;
    for (std::size_t k = 1; k < ends.size(); ++k) {
        const double t0 = ends[k - 1];
        const double t1 = ends[k];
        const double i0 = s.current(t0);
        const double i1 = s.current(t1);
        whole.add_step(t0, t1, i0, i1);
        double from = t0;
        double i_from = i0;
        while (next_stop < stops.size() && stops[next_stop] <= from) ++next_stop;
        while (next_stop < stops.size() && stops[next_stop] < t1) {
            const double at = stops[next_stop++];
            const double i_at = i0 + (i1 - i0) * (at - t0) / (t1 - t0);
            cut.add_step(from, at, i_from, i_at);
            from = at;
            i_from = i_at;
        }
        cut.add_step(from, t1, i_from, i1);
    }
    const PowerQuality a = assess_power_quality(whole, 230.0, 50.0);
    const PowerQuality b = assess_power_quality(cut, 230.0, 50.0);
    ASSERT_EQ(a.whole_cycles, 10U);
    ASSERT_EQ(b.whole_cycles, 10U);
    // (Rounding: the moments are taken about bin centres at seconds of absolute time.)
    EXPECT_NEAR(a.current_rms_A, b.current_rms_A, 1e-12 * a.current_rms_A);
    EXPECT_NEAR(a.thd, b.thd, 1e-10);
    EXPECT_NEAR(a.power_factor, b.power_factor, 1e-10);
    for (std::size_t k = 0; k < a.harmonics.size(); ++k)
        EXPECT_NEAR(a.harmonics[k].rms_A, b.harmonics[k].rms_A, 1e-9) << "order " << a.harmonics[k].order;
}

TEST(PowerQuality, ClassALimitsAreTheStandardsTable) {
    // IEC 61000-3-2, table 1 (class A), maximum permissible harmonic current in A, as printed:
    // odd 3 ... 13 and even 2 ... 6 by value, odd 15 ... 39 as 0.15 x 15/n, even 8 ... 40 as
    // 0.23 x 8/n; here each order's value worked out to three significant digits.
    const std::vector<std::pair<int, double>> table = {
        {2, 1.08},    {3, 2.30},    {4, 0.43},    {5, 1.14},    {6, 0.30},    {7, 0.77},    {8, 0.230},
        {9, 0.40},    {10, 0.184},  {11, 0.33},   {12, 0.153},  {13, 0.21},   {14, 0.131},  {15, 0.150},
        {16, 0.115},  {17, 0.132},  {18, 0.102},  {19, 0.118},  {20, 0.0920}, {21, 0.107},  {22, 0.0836},
        {23, 0.0978}, {24, 0.0767}, {25, 0.0900}, {26, 0.0708}, {27, 0.0833}, {28, 0.0657}, {29, 0.0776},
        {30, 0.0613}, {31, 0.0726}, {32, 0.0575}, {33, 0.0682}, {34, 0.0541}, {35, 0.0643}, {36, 0.0511},
        {37, 0.0608}, {38, 0.0484}, {39, 0.0577}, {40, 0.0460}};
    for (const auto& [order, limit] : table) {
        SCOPED_TRACE(order);
        EXPECT_NEAR(class_a_limit_A(order), limit, 0.005 * limit);
    }
    EXPECT_EQ(class_a_limit_A(1), 0.0);
    EXPECT_EQ(class_a_limit_A(41), 0.0);
}

// A current of 10 A fundamental with the given harmonics, analysed over `cycles` whole cycles.
PowerQuality judge(std::vector<Component> harmonics, double cycles = 20.0, double line_V = 230.0,
                   double fundamental_A = 10.0) {
    SyntheticLine s;
    s.components = {{1, fundamental_A, 0.0}};
    s.components.insert(s.components.end(), harmonics.begin(), harmonics.end());
    return assess_power_quality(s.analyse(s.start_s + cycles / 50.0), line_V, 50.0);
}

const HarmonicFigure& order(const PowerQuality& q, int n) {
    return q.harmonics.at(static_cast<std::size_t>(n - 2));
}

TEST(PowerQuality, EachHarmonicIsJudgedWithItsMarginTheDisregardRuleAndTheAllowanceOfOrders21To39) {
    // Within its limit, with the margin in amperes and the share of the limit.
    const PowerQuality ok = judge({{3, 2.0, 0.0}, {5, 1.0, 0.0}});
    EXPECT_EQ(ok.verdict, "pass");
    EXPECT_EQ(order(ok, 3).status, HarmonicStatus::Within);
    EXPECT_NEAR(order(ok, 3).margin_A, 0.30, 1e-3);
    EXPECT_NEAR(order(ok, 3).percent_of_limit, 100.0 * 2.0 / 2.3, 0.1);
    // Below max(0.6 % of the input current, 5 mA) a harmonic is disregarded, whatever its limit.
    const PowerQuality small = judge({{40, 0.05, 0.0}}, 20.0, 230.0, 10.0);  // 50 mA > 46 mA limit, < 60 mA
    EXPECT_NEAR(small.disregard_below_A, 0.006 * small.current_rms_A, 1e-6);
    EXPECT_EQ(order(small, 40).status, HarmonicStatus::Disregarded);
    EXPECT_EQ(small.verdict, "pass");
    const PowerQuality tiny = judge({{40, 0.004, 0.0}}, 20.0, 230.0, 0.5);
    EXPECT_DOUBLE_EQ(tiny.disregard_below_A, 0.005);
    EXPECT_EQ(order(tiny, 40).status, HarmonicStatus::Disregarded);
    // Above its limit: a fail naming the order.
    const PowerQuality high = judge({{3, 2.5, 0.0}});
    EXPECT_EQ(high.verdict, "fail");
    EXPECT_EQ(order(high, 3).status, HarmonicStatus::Exceeds);
    EXPECT_LT(order(high, 3).margin_A, 0.0);
    EXPECT_NE(high.reason.find("order 3"), std::string::npos) << high.reason;

    // Order 23 at 140 % of its limit passes while the POHC of 21 ... 39 holds its limit ...
    const double l23 = class_a_limit_A(23);
    const PowerQuality allowed = judge({{23, 1.4 * l23, 0.0}});
    EXPECT_LT(allowed.pohc_A, allowed.pohc_limit_A);
    EXPECT_EQ(order(allowed, 23).status, HarmonicStatus::Allowance);
    EXPECT_EQ(allowed.verdict, "pass");
    // ... but not at 160 %, nor when the other odd orders push the POHC over its limit ...
    EXPECT_EQ(order(judge({{23, 1.6 * l23, 0.0}}), 23).status, HarmonicStatus::Exceeds);
    std::vector<Component> crowded = {{23, 1.4 * l23, 0.0}};
    for (const int n : {21, 25, 27, 29, 31, 33, 35, 37, 39})
        crowded.push_back({n, 0.99 * class_a_limit_A(n), 0.0});
    const PowerQuality full = judge(crowded);
    EXPECT_GT(full.pohc_A, full.pohc_limit_A);
    EXPECT_EQ(order(full, 23).status, HarmonicStatus::Exceeds);
    EXPECT_EQ(order(full, 25).status, HarmonicStatus::Within);
    EXPECT_NE(full.reason.find("order 23"), std::string::npos) << full.reason;
    EXPECT_EQ(full.verdict, "fail");
    // ... and an even order or one below 21 has no allowance.
    EXPECT_EQ(order(judge({{22, 1.2 * class_a_limit_A(22), 0.0}}), 22).status, HarmonicStatus::Exceeds);
    EXPECT_EQ(order(judge({{19, 1.2 * class_a_limit_A(19), 0.0}}), 19).status, HarmonicStatus::Exceeds);
    // POHC limit: the same root sum of squares over the limits of 21, 23 ... 39.
    double pohc_sq = 0.0;
    for (int n = 21; n <= 39; n += 2) pohc_sq += class_a_limit_A(n) * class_a_limit_A(n);
    EXPECT_NEAR(ok.pohc_limit_A, std::sqrt(pohc_sq), 1e-12);
}

TEST(PowerQuality, AHarmonicAboveOneAndAHalfLimitsInOne200msWindowFailsThoughItsMeanHolds) {
    // 10 cycles of the 5th harmonic at 1.8 A (158 % of 1.14 A) then 30 cycles without: the mean
    // over the 40 cycles is 0.9 A (within), the first window fails at 150 %.
    SyntheticLine s;
    s.components = {{1, 10.0, 0.0}};
    const double end = s.start_s + 40.0 / 50.0;
    LineHarmonics h(s.start_s, s.angle0_rad, 2.0 * kPi * 50.0);
    const std::vector<double> ends = s.step_ends(s.start_s, end);
    const auto current = [&](double t) {
        const double theta = s.angle0_rad + 2.0 * kPi * 50.0 * (t - s.start_s);
        const double fifth = t < s.start_s + 0.2 ? 1.8 : 0.0;
        return s.current(t) + std::numbers::sqrt2 * fifth * std::sin(5.0 * theta);
    };
    for (std::size_t k = 1; k < ends.size(); ++k)
        h.add_step(ends[k - 1], ends[k], current(ends[k - 1]), current(ends[k]));
    const PowerQuality q = assess_power_quality(h, 230.0, 50.0);
    EXPECT_EQ(q.windows, 4U);
    EXPECT_NEAR(order(q, 5).window_max_A, 1.8, 1.8 * 1e-3);
    EXPECT_LT(order(q, 5).rms_A, 1.14);
    EXPECT_EQ(order(q, 5).status, HarmonicStatus::Exceeds);
    EXPECT_NE(q.reason.find("200 ms window"), std::string::npos) << q.reason;
}

TEST(PowerQuality, ScopeAndWhatCannotBeMeasuredAreSaid) {
    // Outside 220 ... 240 V, above 16 A: judged, but said to lie outside the limits' scope.
    const PowerQuality low = judge({}, 20.0, 200.0);
    EXPECT_FALSE(low.in_scope);
    EXPECT_NE(low.scope_note.find("200.0 V"), std::string::npos) << low.scope_note;
    EXPECT_EQ(low.verdict, "pass");
    const PowerQuality heavy = judge({}, 20.0, 230.0, 17.0);
    EXPECT_FALSE(heavy.in_scope);
    EXPECT_NE(heavy.scope_note.find("16 A"), std::string::npos) << heavy.scope_note;
    EXPECT_TRUE(judge({}).in_scope);
    // Less than a cycle, or no current: not measured, and no figure pretends otherwise.
    const PowerQuality brief = judge({}, 0.8);
    EXPECT_EQ(brief.verdict, "not measured");
    EXPECT_TRUE(std::isnan(brief.thd));
    const PowerQuality none = judge({}, 5.0, 230.0, 0.0);
    EXPECT_EQ(none.verdict, "not measured");
    EXPECT_FALSE(none.measured);
    EXPECT_TRUE(std::isnan(none.power_factor));
}

}  // namespace
}  // namespace varnix::run
