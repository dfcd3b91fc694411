#pragma once
// The cubic through a quantity's values and rates at both ends of a step (Hermite), for integrals
// over a step, for extremes inside it and for deciding whether a crossing can lie inside.
//
// Within a switching state every quantity is a sum of the circuit's modes; over a step of at most
// 10 us the cubic follows it to (w h)^4 / 384 of a mode of angular frequency w (the ringing of the
// line's inductance with the X capacitor, 22.5 kHz: 1e-2 of its amplitude at 10 us, 6e-4 at 5 us),
// Integrals take the quintic through the values and first two derivatives at both ends (exact for
// it; about 2e-4 of that ringing's amplitude at 10 us).

#include <array>
#include <cstddef>
#include <cmath>

namespace varnix::plant {

// A quantity over a step of h seconds: values, rates (per second) and second derivatives (per
// second squared) at both ends.
struct HermiteEnds {
    double f0 = 0.0;
    double f1 = 0.0;
    double d0 = 0.0;
    double d1 = 0.0;
    double s0 = 0.0;
    double s1 = 0.0;
};

// Integral over the step of the quintic through both ends' values and first two derivatives.
inline double hermite_integral(double h, const HermiteEnds& f) {
    return h * (0.5 * (f.f0 + f.f1) + h * (0.1 * (f.d0 - f.d1) + h / 120.0 * (f.s0 + f.s1)));
}

// Integrals over the step of products of two quantities, exact for their quintics (the quintic
// Hermite mass matrix, with the derivatives scaled by h and h^2). The quintic follows a mode of
// angular frequency w to about (w h)^6 / 46080 of its amplitude. A quantity's scaled ends times
// the matrix serve every product it takes part in.
using QuinticEnds = std::array<double, 6>;

inline QuinticEnds quintic_ends(double h, const HermiteEnds& f) {
    return {f.f0, h * f.d0, h * h * f.s0, f.f1, h * f.d1, h * h * f.s1};
}

inline QuinticEnds mass_times(const QuinticEnds& y) {
    constexpr double d = 1.0 / 55440.0;
    static constexpr std::array<std::array<double, 6>, 6> k{{
        {21720.0 * d, 3732.0 * d, 281.0 * d, 6000.0 * d, -1812.0 * d, 181.0 * d},
        {3732.0 * d, 832.0 * d, 69.0 * d, 1812.0 * d, -532.0 * d, 52.0 * d},
        {281.0 * d, 69.0 * d, 6.0 * d, 181.0 * d, -52.0 * d, 5.0 * d},
        {6000.0 * d, 1812.0 * d, 181.0 * d, 21720.0 * d, -3732.0 * d, 281.0 * d},
        {-1812.0 * d, -532.0 * d, -52.0 * d, -3732.0 * d, 832.0 * d, -69.0 * d},
        {181.0 * d, 52.0 * d, 5.0 * d, 281.0 * d, -69.0 * d, 6.0 * d},
    }};
    QuinticEnds out{};
    for (std::size_t i = 0; i < 6; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < 6; ++j) row += k[i][j] * y[j];
        out[i] = row;
    }
    return out;
}

// h * x . (K y): the integral of the product of the quantities with scaled ends x and y.
inline double quintic_product(double h, const QuinticEnds& x, const QuinticEnds& k_y) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 6; ++i) sum += x[i] * k_y[i];
    return h * sum;
}

inline double hermite_product_integral(double h, const HermiteEnds& f, const HermiteEnds& g) {
    return quintic_product(h, quintic_ends(h, f), mass_times(quintic_ends(h, g)));
}

// Coefficients of the cubic in tau = (t - t0) / h: c[0] + c[1] tau + c[2] tau^2 + c[3] tau^3.
inline std::array<double, 4> hermite_cubic(double h, const HermiteEnds& f) {
    const double a0 = h * f.d0;
    const double a1 = h * f.d1;
    return {f.f0, a0, -3.0 * f.f0 - 2.0 * a0 + 3.0 * f.f1 - a1, 2.0 * f.f0 + a0 - 2.0 * f.f1 + a1};
}

inline double cubic_at(const std::array<double, 4>& c, double tau) {
    return c[0] + tau * (c[1] + tau * (c[2] + tau * c[3]));
}

// The cubic's stationary points inside (0, 1) (up to two; count returned).
inline int cubic_stationary_points(const std::array<double, 4>& c, std::array<double, 2>& tau) {
    // p'(tau) = 3 c3 tau^2 + 2 c2 tau + c1
    const double qa = 3.0 * c[3];
    const double qb = 2.0 * c[2];
    const double qc = c[1];
    int n = 0;
    const auto keep = [&](double x) {
        if (x > 0.0 && x < 1.0) tau[static_cast<std::size_t>(n++)] = x;
    };
    if (std::fabs(qa) <= 1e-12 * (std::fabs(qb) + std::fabs(qc))) {
        if (qb != 0.0) keep(-qc / qb);
        return n;
    }
    const double disc = qb * qb - 4.0 * qa * qc;
    if (disc < 0.0) return 0;
    // Numerically stable roots.
    const double q = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
    if (q != 0.0) {
        keep(q / qa);
        keep(qc / q);
    } else {
        keep(0.0);
    }
    return n;
}

// Lowest value of the cubic at a local minimum inside (0, 1), with its place (tau < 0: none).
struct CubicMinimum {
    double tau = -1.0;
    double value = 0.0;
};
inline CubicMinimum cubic_interior_minimum(const std::array<double, 4>& c) {
    std::array<double, 2> tau{};
    const int n = cubic_stationary_points(c, tau);
    CubicMinimum best;
    for (int i = 0; i < n; ++i) {
        const double x = tau[static_cast<std::size_t>(i)];
        if (6.0 * c[3] * x + 2.0 * c[2] <= 0.0) continue;  // a maximum
        const double v = cubic_at(c, x);
        if (best.tau < 0.0 || v < best.value) best = {x, v};
    }
    return best;
}

// Largest |f| over the step, ends and the cubic's extremes inside, with its place in tau.
struct CubicPeak {
    double tau = 0.0;
    double value = 0.0;  // signed value at the peak of |f|
};
inline CubicPeak hermite_peak(double h, const HermiteEnds& f) {
    CubicPeak best = std::fabs(f.f1) > std::fabs(f.f0) ? CubicPeak{1.0, f.f1} : CubicPeak{0.0, f.f0};
    const std::array<double, 4> c = hermite_cubic(h, f);
    std::array<double, 2> tau{};
    const int n = cubic_stationary_points(c, tau);
    for (int i = 0; i < n; ++i) {
        const double x = tau[static_cast<std::size_t>(i)];
        const double v = cubic_at(c, x);
        if (std::fabs(v) > std::fabs(best.value)) best = {x, v};
    }
    return best;
}

}  // namespace varnix::plant
