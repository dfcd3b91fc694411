/*
 * Matrix products over the augmented state, and the matrix exponential that carries it across a
 * time step. exponential() scales its matrix down, sums a series and squares back up, using
 * multiply() for both. row_times() turns the row of a linear quantity into the row of its time
 * derivative when given a rate matrix.
 */
#include "state_space.h"

#include <cmath>
#include <stdexcept>

namespace varnix::plant {

StateMatrix StateMatrix::identity() {
    StateMatrix m;
    for (std::size_t i = 0; i < kStateCount; ++i) m(i, i) = 1.0;
    return m;
}

StateMatrix multiply(const StateMatrix& lhs, const StateMatrix& rhs) {
    // A separate result, so both arguments may be the same matrix, as in the squarings below.
    StateMatrix out;
    for (std::size_t r = 0; r < kStateCount; ++r) {
        for (std::size_t k = 0; k < kStateCount; ++k) {
            const double l = lhs(r, k);
            if (l == 0.0) continue;
            for (std::size_t c = 0; c < kStateCount; ++c) out(r, c) += l * rhs(k, c);
        }
    }
    return out;
}

StateRow row_times(const StateRow& row, const StateMatrix& m) {
    StateRow out{};
    for (std::size_t k = 0; k < kStateCount; ++k) {
        if (row[k] == 0.0) continue;
        for (std::size_t c = 0; c < kStateCount; ++c) out[c] += row[k] * m(k, c);
    }
    return out;
}

namespace {

double one_norm(const StateMatrix& m) {
    double best = 0.0;
    for (std::size_t c = 0; c < kStateCount; ++c) {
        double col = 0.0;
        for (std::size_t r = 0; r < kStateCount; ++r) col += std::fabs(m(r, c));
        // False for a NaN sum, so the norm alone would not reveal a NaN entry.
        if (col > best) best = col;
    }
    return best;
}

}  // namespace

StateMatrix exponential(const StateMatrix& m, double t_s) {
    StateMatrix a;
    for (std::size_t i = 0; i < a.a.size(); ++i) a.a[i] = m.a[i] * t_s;
    // Scale until the norm is at most 1/2; a degree-20 Taylor series is then exact to rounding.
    // An infinite or NaN entry (a zero capacitance or inductance divides by zero) would never scale
    // down, or give a NaN transition: refuse it instead.
    bool finite = true;
    for (const double v : a.a) finite = finite && std::isfinite(v);
    int squarings = 0;
    // Finite entries can still sum to infinity, which halving would never bring down.
    double norm = one_norm(a);
    if (!finite || !std::isfinite(norm))
        throw std::domain_error(
            "power stage: state matrix not finite (a zero or extreme capacitance, inductance "
            "or resistance?)");
    // A norm of 3 goes to 1.5, 0.75, 0.375: three squarings, scale 1/8.
    while (norm > 0.5) {
        norm *= 0.5;
        ++squarings;
    }
    const double scale = std::ldexp(1.0, -squarings);
    for (double& v : a.a) v *= scale;

    StateMatrix result = StateMatrix::identity();
    StateMatrix term = StateMatrix::identity();
    for (int k = 1; k <= 20; ++k) {
        // After the division by k, term holds a^k / k!.
        term = multiply(term, a);
        const double inv_k = 1.0 / static_cast<double>(k);
        for (double& v : term.a) v *= inv_k;
        for (std::size_t i = 0; i < result.a.size(); ++i) result.a[i] += term.a[i];
    }
    // Each squaring doubles the time covered, undoing one halving.
    for (int s = 0; s < squarings; ++s) result = multiply(result, result);
    return result;
}

}  // namespace varnix::plant
