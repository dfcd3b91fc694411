// The loop-gain measurement on loops whose answer is known: discrete-time loops (a PI controller on
// an integrating or first-order plant, sampled at the firmware's rate) closed through the same
// injector and analysis that varnix-sim --loop-gain installs on the chip's ADC. Their loop gain
// L(z) = C(z) P(z) is evaluated exactly; the measurement must match it within 0.5 dB and 3 deg at
// every frequency of the band, with a large line-harmonic ripple on the sensed signal.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <numbers>
#include <string>
#include <vector>

#include "chip.h"
#include "loop_gain.h"
#include "simulation.h"

namespace varnix::run {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// A sampled loop: y_k = sensed plant output; the controller sees x_k (after the injection) and the
// plant answers. `step` takes x and returns the next y (the plant's state moves one sample).
struct KnownLoop {
    std::string name;
    LoopKind loop;
    double f_min_Hz, f_max_Hz;
    std::function<std::function<double(double)>()> make;  // a fresh loop: x_k -> y_{k+1}
    std::function<cd(cd)> gain;                           // L(z)
    double y0;                                            // the operating point of the sensed signal
};

// PI: u_k = u_{k-1} + kp (e_k - e_{k-1}) + ki Ts e_k, e = -x: C(z) = kp + ki Ts z / (z - 1).
struct Pi {
    double kp, ki, ts;
    double u = 0.0, e_prev = 0.0;
    double step(double e) {
        u += kp * (e - e_prev) + ki * ts * e;
        e_prev = e;
        return u;
    }
    [[nodiscard]] cd gain(cd z) const { return kp + ki * ts * z / (z - 1.0); }
};

std::vector<KnownLoop> known_loops() {
    const double ts = kSamplingPeriod_s;
    std::vector<KnownLoop> loops;
    // Bus-like: an integrating plant (y_{k+1} = y_k + Ts u_k) and a PI with its zero at 3 Hz and the
    // crossover near 10 Hz, measured 1 ... 200 Hz around a bus of 3000 counts.
    {
        const double kp = 2.0 * kPi * 10.0, ki = kp * 2.0 * kPi * 3.0;
        loops.push_back({"integrating plant, PI", LoopKind::Voltage, 1.0, 200.0,
                         [=] {
                             return [ts, pi = Pi{kp, ki, ts}, y = 0.0](double x) mutable {
                                 const double u = pi.step(-x);
                                 y += ts * u;
                                 return y;
                             };
                         },
                         [=](cd z) {
                             return Pi{kp, ki, ts}.gain(z) * ts / (z - 1.0);
                         },
                         3000.0});
    }
    // Current-like: a first-order plant (pole at 300 Hz), a PI with one sample of computation delay,
    // measured 200 Hz ... 0.45 fs through the magnitude the firmware forms (the current flows on the
    // negative side of the zero code here).
    {
        const double a = std::exp(-2.0 * kPi * 300.0 * ts), b = 40.0 * (1.0 - a);
        const double kp = 0.15, ki = kp * 2.0 * kPi * 500.0;
        loops.push_back({"first-order plant, PI, one sample delay", LoopKind::CurrentA, 200.0, 0.45 / ts,
                         [=] {
                             return [a, b, pi = Pi{kp, ki, ts}, y = 0.0, u_prev = 0.0](double x) mutable {
                                 y = a * y + b * u_prev;
                                 u_prev = pi.step(-x);
                                 return y;
                             };
                         },
                         [=](cd z) {
                             return Pi{kp, ki, ts}.gain(z) * b / (z - a) / z;
                         },
                         300.0});
    }
    return loops;
}

// Runs the loop through the injector with the sensed signal at its operating point plus a ripple
// at twice the line frequency and its third harmonic (as on the bus), large against the injection.
LoopGainReport measure(const KnownLoop& k, double ripple_counts) {
    LoopGainSettings s = default_loop_gain(k.loop, 0.05, plant::BoardParameters{}, 1.0 / kSamplingPeriod_s);
    s.f_min_Hz = k.f_min_Hz;
    s.f_max_Hz = k.f_max_Hz;
    s.amplitude_counts = 2.0;
    LoopGainInjector injector(s);
    auto step = k.make();
    const double zero = s.zero_counts;
    double y = 0.0;  // the plant's deviation from the operating point
    const double ts = kSamplingPeriod_s;
    for (long n = 0;; ++n) {
        const double t = double(n) * ts;
        if (t > injector.end_s()) break;
        const double ripple =
            ripple_counts * (std::sin(2 * kPi * 100.0 * t) + 0.3 * std::sin(2 * kPi * 300.0 * t + 1.0));
        const double sensed = k.y0 + y + ripple;
        const double raw = k.loop == LoopKind::Voltage ? sensed : zero - sensed;  // negative side of zero
        const double seen = injector.sampled(loop_input(k.loop), chip::from_seconds(t), raw);
        const double x =
            (k.loop == LoopKind::Voltage ? seen : zero - seen) - k.y0;  // the loop sees the ripple too
        y = step(x);
    }
    return analyse_loop_gain(injector);
}

void PrintTo(const KnownLoop& k, std::ostream* os) { *os << k.name; }

class KnownLoopTest : public ::testing::TestWithParam<KnownLoop> {};

TEST_P(KnownLoopTest, MeasuredGainMatchesTheTransferFunctionAcrossTheBand) {
    const KnownLoop& k = GetParam();
    const LoopGainReport r = measure(k, 40.0);
    ASSERT_GE(r.points.size(), 10U);
    std::vector<cd> exact;
    for (const BodePoint& p : r.points)
        exact.push_back(k.gain(std::polar(1.0, 2 * kPi * p.f_Hz * kSamplingPeriod_s)));
    const std::vector<double> exact_phase = unwrap_phase_deg(exact);
    EXPECT_LT(r.points.front().f_Hz, k.f_min_Hz * 1.5);
    EXPECT_GT(r.points.back().f_Hz, k.f_max_Hz / 1.5);
    for (std::size_t i = 0; i < r.points.size(); ++i) {
        const BodePoint& p = r.points[i];
        SCOPED_TRACE(p.f_Hz);
        EXPECT_NEAR(p.gain_dB, 20 * std::log10(std::abs(exact[i])), 0.5);
        EXPECT_NEAR(p.phase_deg, exact_phase[i], 3.0);
        EXPECT_NEAR(p.gain2_dB, p.gain_dB, 0.5);  // linear: the second amplitude agrees
    }
    // The margins against the transfer function's own, found on a fine grid.
    std::vector<double> f, g, ph;
    std::vector<cd> fine;
    for (double x = std::log(k.f_min_Hz); x <= std::log(k.f_max_Hz); x += 0.001) {
        f.push_back(std::exp(x));
        fine.push_back(k.gain(std::polar(1.0, 2 * kPi * f.back() * kSamplingPeriod_s)));
        g.push_back(20 * std::log10(std::abs(fine.back())));
    }
    ph = unwrap_phase_deg(fine);
    const Margins exact_margins = loop_margins(f, g, ph);
    ASSERT_TRUE(exact_margins.crossover_Hz && r.margins.crossover_Hz);
    EXPECT_NEAR(*r.margins.crossover_Hz / *exact_margins.crossover_Hz, 1.0, 0.05);
    EXPECT_NEAR(*r.margins.phase_margin_deg, *exact_margins.phase_margin_deg, 3.0);
    EXPECT_EQ(r.margins.gain_margin_dB.has_value(), exact_margins.gain_margin_dB.has_value());
    if (r.margins.gain_margin_dB) {
        EXPECT_NEAR(*r.margins.gain_margin_dB, *exact_margins.gain_margin_dB, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(LoopGain, KnownLoopTest, ::testing::ValuesIn(known_loops()), [](const auto& param) {
    return std::string(param.index == 0 ? "Integrating" : "FirstOrder");
});

// The schedule: every window whole injection periods and whole line cycles (what keeps the ripple
// out of the coefficients), no line harmonic, settled first, one step after the other, the second
// sweep the first at the second amplitude.
TEST(LoopGainSchedule, WindowsHoldWholeInjectionPeriodsAndWholeLineCyclesAndSkipLineHarmonics) {
    for (const LoopKind loop : {LoopKind::Voltage, LoopKind::CurrentA}) {
        const LoopGainSettings s =
            default_loop_gain(loop, 6.0, plant::BoardParameters{}, 1.0 / kSamplingPeriod_s);
        const std::vector<InjectionStep> steps = injection_schedule(s);
        ASSERT_EQ(steps.size() % 2, 0U);
        const std::size_t n = steps.size() / 2;
        EXPECT_DOUBLE_EQ(steps.front().begins_s, 6.0);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const InjectionStep& st = steps[i];
            SCOPED_TRACE(st.f_Hz);
            const double window = st.ends_s - st.measure_from_s;
            const double periods = window * st.f_Hz, cycles = window * s.line_frequency_Hz;
            EXPECT_NEAR(periods, std::round(periods), 1e-6);
            EXPECT_NEAR(cycles, std::round(cycles), 1e-6);
            EXPECT_GE(std::round(periods), s.min_periods);
            EXPECT_GT(std::fabs(st.f_Hz / s.line_frequency_Hz - std::round(st.f_Hz / s.line_frequency_Hz)),
                      1e-6);
            EXPECT_GE(st.measure_from_s - st.begins_s,
                      std::max(s.min_settle_s, s.settle_periods / st.f_Hz) - 1e-12);
            if (i > 0) {
                EXPECT_DOUBLE_EQ(st.begins_s, steps[i - 1].ends_s);
            }
            EXPECT_EQ(st.sweep, i < n ? 0 : 1);
            EXPECT_DOUBLE_EQ(st.f_Hz, steps[i % n].f_Hz);
            EXPECT_DOUBLE_EQ(st.amplitude_counts,
                             s.amplitude_counts * (i < n ? 1.0 : s.second_amplitude_factor));
            if (i % n > 0) {
                EXPECT_GT(st.f_Hz, steps[i - 1].f_Hz);
            }
        }
        EXPECT_LT(steps[n - 1].f_Hz, 0.5 / kSamplingPeriod_s);
    }
}

// Margins from a table: interpolated in log frequency; none when nothing crosses.
TEST(LoopGainMargins, InterpolatesTheCrossoversAndReportsNoneWhenThereIsNone) {
    const std::vector<double> f = {1.0, 10.0, 100.0};
    const Margins m =
        loop_margins(f, std::vector<double>{20.0, 10.0, -10.0}, std::vector<double>{-120.0, -150.0, -210.0});
    ASSERT_TRUE(m.crossover_Hz && m.phase_margin_deg && m.phase_crossover_Hz && m.gain_margin_dB);
    EXPECT_NEAR(*m.crossover_Hz, std::sqrt(10.0) * 10.0, 1e-9);
    EXPECT_NEAR(*m.phase_margin_deg, 180.0 - 180.0, 1e-9);
    EXPECT_NEAR(*m.phase_crossover_Hz, std::sqrt(10.0) * 10.0, 1e-9);
    EXPECT_NEAR(*m.gain_margin_dB, 0.0, 1e-9);
    const Margins none =
        loop_margins(f, std::vector<double>{-1.0, -2.0, -3.0}, std::vector<double>{-10.0, -20.0, -30.0});
    EXPECT_FALSE(none.crossover_Hz || none.phase_margin_deg || none.phase_crossover_Hz ||
                 none.gain_margin_dB);
    // Phases unwrap from the first point in (-360, 0].
    const std::vector<cd> g = {std::polar(1.0, kPi * 170 / 180), std::polar(1.0, -kPi * 175 / 180)};
    const std::vector<double> p = unwrap_phase_deg(g);
    EXPECT_NEAR(p[0], -190.0, 1e-9);
    EXPECT_NEAR(p[1], -175.0, 1e-9);
}

}  // namespace
}  // namespace varnix::run
