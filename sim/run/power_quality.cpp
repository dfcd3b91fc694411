/*
 * Integrates the line current against orders 0 ... 40 of the line angle as the plant's steps
 * arrive, then judges the result against the class A limits. add_step cuts each step at the edges
 * of a fixed grid of bins and gathers the current's moments; close_bin turns a full bin into terms
 * of the cycle's sums. A full cycle goes into both the whole-run and the window sums, so a
 * part-filled cycle at the end stays out of every figure. assess_power_quality reads these
 * finished sums without changing them, and can be asked at any point of the run.
 */
#include "power_quality.h"

#include "hermite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace varnix::run {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A small part of a bin: at 50 Hz a bin lasts 20 ms / 2000 = 10 us, ten thousand times this.
constexpr double kBoundaryTolerance_s = 1e-9;
// The standard's analysis window: 10 cycles at 50 Hz, 12 at 60 Hz.
constexpr double kWindow_s = 0.2;
// Harmonic currents below the larger of these are disregarded.
constexpr double kDisregardFraction = 0.006;
// The floor rules for input currents below 0.005 / 0.006 = 0.83 A: at 0.5 A the fraction gives 3
// mA and 5 mA applies, at 2 A it gives 12 mA.
constexpr double kDisregardFloor_A = 0.005;
// Orders 21 ... 39 (odd) may exceed their limits by up to 50 % while the POHC holds its limit.
constexpr int kPohcFirst = 21;
constexpr int kPohcLast = 39;
constexpr double kAllowance = 1.5;
// Class A covers equipment of up to 16 A per phase on 220 ... 240 V lines (the test voltage within
// 2 % of the rated), at 50 or 60 Hz (within 0.5 %).
constexpr double kScopeCurrent_A = 16.0;
// 215.6 V, with 244.8 V as the upper end.
constexpr double kScopeLow_V = 220.0 * 0.98;
constexpr double kScopeHigh_V = 240.0 * 1.02;
constexpr double kScopeFrequencyTolerance = 0.005;
}  // namespace

double class_a_limit_A(int n) {
    switch (n) {
        case 2: return 1.08;
        case 3: return 2.30;
        case 4: return 0.43;
        case 5: return 1.14;
        case 6: return 0.30;
        case 7: return 0.77;
        case 9: return 0.40;
        case 11: return 0.33;
        case 13: return 0.21;
        default: break;
    }
    // The report divides by the limit, so it must ask for orders 2 ... 40 only; this 0 would make
    // the percentage infinite.
    if (n < 2 || n > kHighestHarmonic) return 0.0;
    if (n % 2 == 0) return 0.23 * 8.0 / n;  // 8 ... 40
    return 0.15 * 15.0 / n;                 // 15 ... 39
}

const char* status_name(HarmonicStatus s) {
    switch (s) {
        case HarmonicStatus::Disregarded: return "disregarded";
        case HarmonicStatus::Within: return "within";
        case HarmonicStatus::Allowance: return "within_150_percent";
        case HarmonicStatus::Exceeds: return "exceeds";
    }
    return "?";
}

void LineHarmonics::Sums::add(const Sums& other) {
    for (std::size_t k = 0; k < x.size(); ++k) x[k] += other.x[k];
    i_sq += other.i_sq;
}

// A zero or negative omega leaves the bin length at 0, which makes add_step ignore every step, and
// the report then says "not measured". At 50 Hz the window takes lround(0.2 / 0.02) = 10 cycles;
// the lower bound of 1 matters for cycles longer than 0.4 s, where the rounding gives 0.
LineHarmonics::LineHarmonics(double start_s, double angle_at_start_rad, double omega_rad_s)
    : start_s_(start_s), angle0_rad_(angle_at_start_rad), omega_(omega_rad_s) {
    if (omega_ > 0.0) {
        cycle_s_ = kTwoPi / omega_;
        bin_s_ = cycle_s_ / static_cast<double>(kBinsPerCycle);
        window_cycles_ =
            std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kWindow_s / cycle_s_)));
    }
    bin_centre_s_ = start_s_ + 0.5 * bin_s_;
    bin_end_s_ = start_s_ + bin_s_;
}

// Equal rates at both ends, matching the chord, reduce the cubic to the straight line. The zero
// slope only avoids a division by zero, as the other overload drops a step without length.
void LineHarmonics::add_step(double t0, double t1, double i0, double i1) {
    const double slope = t1 > t0 ? (i1 - i0) / (t1 - t0) : 0.0;
    add_step(t0, t1, i0, i1, slope, slope);
}

// Each piece's moments by 4-point Gauss-Legendre quadrature, exact for the cubic current (the
// moments are polynomials of degree 6 at most).
void LineHarmonics::add_step(double t0, double t1, double i0, double i1, double d0, double d1) {
    // Past this line step_s is positive, which the division by it below relies on.
    if (bin_s_ <= 0.0 || t1 <= start_s_ || t1 <= t0) return;
    static constexpr std::array<double, 4> kNodes{-0.8611363115940526, -0.3399810435848563,
                                                  0.3399810435848563, 0.8611363115940526};
    static constexpr std::array<double, 4> kWeights{0.3478548451374538, 0.6521451548625461,
                                                    0.6521451548625461, 0.3478548451374538};
    const double step_s = t1 - t0;
    const std::array<double, 4> cubic = plant::hermite_cubic(step_s, {i0, i1, d0, d1});
    // A step across the start is clipped here, but the cubic keeps running from t0, so the
    // current's values in the remaining part are unchanged.
    double a = std::max(t0, start_s_);
    while (a < t1) {
        // A step that ends within a nanosecond of a bin's end closes it (the run stops the plant at
        // cycle boundaries, to its tick, not to the last bit of this sum).
        const bool to_bin_end = bin_end_s_ <= t1 + kBoundaryTolerance_s;
        // The bin's end may lie up to 1 ns past t1, where this step has no current. The bin then
        // closes at t1, and the sliver up to its nominal end falls into the next bin with the next
        // step, so nothing is lost or counted twice.
        const double b = to_bin_end ? std::min(bin_end_s_, t1) : t1;
        const double half = 0.5 * (b - a);
        const double mid = 0.5 * (a + b);
        for (std::size_t k = 0; k < kNodes.size(); ++k) {
            const double t = mid + half * kNodes[k];
            const double w = half * kWeights[k];
            const double i = plant::cubic_at(cubic, (t - t0) / step_s);
            // Time is taken from the bin's centre to keep the expansion's argument small: at order
            // 40 half a bin spans 40 * pi / 2000 = 0.063 rad.
            const double c = t - bin_centre_s_;
            const double wi = w * i;
            m0_ += wi;
            m1_ += wi * c;
            m2_ += wi * c * c;
            m3_ += wi * c * c * c;
            i_sq_ += wi * i;
        }
        a = b;
        if (to_bin_end) close_bin();
    }
}

void LineHarmonics::close_bin() {
    // exp(-j k theta) at the bin's centre; the bins of every cycle sit at the same angles.
    const double centre =
        angle0_rad_ + kTwoPi * (static_cast<double>(bin_) + 0.5) / static_cast<double>(kBinsPerCycle);
    // One sine and cosine serve all orders, since the loop gets exp(-j k theta) by multiplying by
    // e1 once per order.
    const std::complex<double> e1(std::cos(centre), -std::sin(centre));
    std::complex<double> ek(1.0, 0.0);
    cycle_.x[0] += m0_;
    for (std::size_t k = 1; k <= kHighestHarmonic; ++k) {
        ek *= e1;
        const double a = static_cast<double>(k) * omega_;
        // exp(-j a s) = 1 - j a s - (a s)^2 / 2 + j (a s)^3 / 6 + ..., s from the centre.
        const std::complex<double> bracket(m0_ - 0.5 * a * a * m2_, -a * m1_ + a * a * a * m3_ / 6.0);
        cycle_.x[k] += ek * bracket;
    }
    cycle_.i_sq += i_sq_;
    // The moments belong to one bin; left standing, they would be counted again in the next.
    m0_ = m1_ = m2_ = m3_ = i_sq_ = 0.0;

    // Only here does current reach the results. Until its last bin closes, a cycle stays in
    // cycle_, which the accessors don't expose.
    if (++bin_ == kBinsPerCycle) {
        bin_ = 0;
        ++cycles_;
        whole_.add(cycle_);
        window_.add(cycle_);
        cycle_ = Sums{};
        if (++window_fill_ == window_cycles_) {
            // A sine of amplitude A gives a sum of magnitude A d / 2, so its rms is sqrt(2) |x| /
            // d: 10 A over 0.2 s sums to 1.0, hence 7.07 A. Windows follow each other without
            // overlap, and each order keeps its own maximum, perhaps from different windows.
            const double d = static_cast<double>(window_cycles_) * cycle_s_;
            for (std::size_t k = 0; k <= kHighestHarmonic; ++k)
                window_max_[k] = std::max(window_max_[k], std::numbers::sqrt2 * std::abs(window_.x[k]) / d);
            ++windows_;
            window_fill_ = 0;
            window_ = Sums{};
        }
    }
    // The edges are computed afresh from the start and the counters instead of adding bin_s_ each
    // time, so rounding doesn't pile up over a long run. This needs bin_ and cycles_ already
    // advanced.
    const double base = start_s_ + static_cast<double>(cycles_) * cycle_s_;
    bin_centre_s_ = base + (static_cast<double>(bin_) + 0.5) * bin_s_;
    bin_end_s_ = base + (static_cast<double>(bin_) + 1.0) * bin_s_;
}

namespace {

// Returns the first condition that fails, in the order voltage, frequency, current. An empty text
// means in scope, and the caller relies on that.
std::string scope_note(double line_rms_V, double line_frequency_Hz, double current_rms_A) {
    char text[200];
    const bool voltage = line_rms_V >= kScopeLow_V && line_rms_V <= kScopeHigh_V;
    const auto near = [&](double f) {
        return std::fabs(line_frequency_Hz - f) <= kScopeFrequencyTolerance * f;
    };
    if (!voltage) {
        std::snprintf(text, sizeof text, "line %.1f V rms: the limits are stated for 220 ... 240 V lines",
                      line_rms_V);
        return text;
    }
    if (!near(50.0) && !near(60.0)) {
        std::snprintf(text, sizeof text, "line %.2f Hz: the limits are stated for 50 and 60 Hz lines",
                      line_frequency_Hz);
        return text;
    }
    if (current_rms_A > kScopeCurrent_A) {
        std::snprintf(text, sizeof text, "input %.2f A rms: class A covers up to 16 A per phase",
                      current_rms_A);
        return text;
    }
    return {};
}

}  // namespace

PowerQuality assess_power_quality(const LineHarmonics& h, double line_rms_V, double line_frequency_Hz) {
    PowerQuality q;
    q.whole_cycles = h.whole_cycles();
    q.from_s = h.start_s();
    q.to_s = h.start_s() + static_cast<double>(q.whole_cycles) * h.cycle_s();
    q.line_rms_V = line_rms_V;
    q.line_frequency_Hz = line_frequency_Hz;
    q.windows = h.windows();
    q.cycles_per_window = h.cycles_per_window();
    // Figures that an early return leaves unset read as NaN, not as a plausible zero.
    q.current_rms_A = q.fundamental_A = q.dc_A = q.thd = q.power_factor = q.displacement_factor = kNaN;
    q.pohc_A = q.pohc_limit_A = q.disregard_below_A = kNaN;
    q.verdict = "not measured";
    // Without a whole cycle the duration d below would be 0.
    if (q.whole_cycles == 0) {
        q.reason = "shorter than a line cycle";
        return q;
    }
    const LineHarmonics::Sums& s = h.whole();
    const double d = q.to_s - q.from_s;
    const auto rms = [d](const std::complex<double>& x) { return std::numbers::sqrt2 * std::abs(x) / d; };
    q.current_rms_A = std::sqrt(s.i_sq / d);
    q.fundamental_A = rms(s.x[1]);
    // Order 0 is a plain mean, without the sqrt(2) of the others, and keeps its sign.
    q.dc_A = s.x[0].real() / d;
    q.disregard_below_A = std::max(kDisregardFraction * q.current_rms_A, kDisregardFloor_A);

    double harmonics_sq = 0.0;
    double pohc_sq = 0.0;
    double pohc_limit_sq = 0.0;
    for (int n = 2; n <= kHighestHarmonic; ++n) {
        HarmonicFigure f;
        f.order = n;
        f.rms_A = rms(s.x[static_cast<std::size_t>(n)]);
        f.window_max_A = h.window_max_rms_A()[static_cast<std::size_t>(n)];
        f.limit_A = class_a_limit_A(n);
        f.margin_A = f.limit_A - f.rms_A;
        f.percent_of_limit = 100.0 * f.rms_A / f.limit_A;
        harmonics_sq += f.rms_A * f.rms_A;
        if (n % 2 == 1 && n >= kPohcFirst && n <= kPohcLast) {
            pohc_sq += f.rms_A * f.rms_A;
            pohc_limit_sq += f.limit_A * f.limit_A;
        }
        q.harmonics.push_back(f);
    }
    q.pohc_A = std::sqrt(pohc_sq);
    q.pohc_limit_A = std::sqrt(pohc_limit_sq);
    q.in_scope = false;
    q.scope_note = scope_note(line_rms_V, line_frequency_Hz, q.current_rms_A);
    // Scope is reported beside the verdict and doesn't alter it: a line at 120 V still gets pass
    // or fail.
    q.in_scope = q.scope_note.empty();

    // The ratios below divide by the fundamental. On this path the currents and harmonics are
    // filled in, while THD and both power factors stay NaN.
    if (q.fundamental_A < kDisregardFloor_A) {
        q.reason = "the line current's fundamental is below 5 mA";
        return q;
    }
    q.measured = true;
    q.thd = std::sqrt(harmonics_sq) / q.fundamental_A;
    // The source is a pure sine V sin(theta): only the fundamental's in-phase part carries power.
    q.displacement_factor = -s.x[1].imag() / std::abs(s.x[1]);
    // P / (V I) = V I1 cos(phi) / (V I): with cos(phi) = 0.99, a 3.0 A fundamental and 3.2 A in
    // total, 0.928. A current A sin(theta + phi) sums to A d / 2 * (sin(phi) - j cos(phi)), hence
    // the negated imaginary part above.
    q.power_factor = q.displacement_factor * q.fundamental_A / q.current_rms_A;

    // Needs the total over all the orders 21 ... 39, so the statuses wait for a second pass.
    const bool pohc_held = q.pohc_A <= q.pohc_limit_A;
    q.pass = true;
    for (HarmonicFigure& f : q.harmonics) {
        const bool allowance_order = f.order % 2 == 1 && f.order >= kPohcFirst && f.order <= kPohcLast;
        char text[160] = "";
        // The order of the tests matters. A small mean is disregarded whatever its windows show,
        // and a window above 150 % fails an order even when its mean is within the limit. Order 21
        // has a limit of 0.107 A: a mean of 0.13 A gets the allowance while the POHC holds, and
        // exceeds otherwise.
        if (f.rms_A < q.disregard_below_A) {
            f.status = HarmonicStatus::Disregarded;
        } else if (f.window_max_A > kAllowance * f.limit_A) {
            f.status = HarmonicStatus::Exceeds;
            std::snprintf(text, sizeof text, "order %d: %.3f A in a 200 ms window, above 150 %% of %.3f A",
                          f.order, f.window_max_A, f.limit_A);
        } else if (f.rms_A <= f.limit_A) {
            f.status = HarmonicStatus::Within;
        } else if (allowance_order && pohc_held && f.rms_A <= kAllowance * f.limit_A) {
            f.status = HarmonicStatus::Allowance;
        } else {
            f.status = HarmonicStatus::Exceeds;
            std::snprintf(text, sizeof text, "order %d: %.3f A above %.3f A", f.order, f.rms_A, f.limit_A);
        }
        if (f.status == HarmonicStatus::Exceeds) {
            q.pass = false;
            if (!q.reason.empty()) q.reason += "; ";
            q.reason += text;
        }
    }
    q.verdict = q.pass ? "pass" : "fail";
    return q;
}

// Covers every data member, the half-filled bin, cycle and window included, so that integration
// can go on in mid-bin. A member added to the class belongs here too.
void LineHarmonics::state(state::StateArchive& ar) {
    ar(start_s_, angle0_rad_, omega_, cycle_s_, bin_s_, window_cycles_, cycles_, bin_, bin_centre_s_,
       bin_end_s_, m0_, m1_, m2_, m3_, i_sq_);
    ar.raw(cycle_);
    ar.raw(window_);
    ar.raw(whole_);
    ar(window_fill_, windows_, window_max_);
}

}  // namespace varnix::run
