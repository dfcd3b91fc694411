#pragma once
// The plant's augmented state vector and fixed-size matrix arithmetic on it.
//
// The physical states are the source inductor current, the X capacitor voltage, both boost
// inductor currents and the bus capacitor voltage. Three inputs are carried as states too so that
// every switching state is one autonomous linear system z' = M z: the line source as a rotating
// phasor (sine and cosine component, amplitude in volts), a constant 1 for the diode drops, and
// the load current drawn besides the load resistance (held constant over a step).

#include <array>
#include <cstddef>
#include <cstring>

namespace varnix::plant {

inline constexpr std::size_t kStateCount = 9;
// Rows that change during a step: the physical states and the source phasor. The constant and the
// load current keep their values.
inline constexpr std::size_t kMovingStateCount = 7;

enum StateIndex : std::size_t {
    kSourceCurrent = 0,
    kXCapVoltage = 1,
    kPhaseACurrent = 2,
    kPhaseBCurrent = 3,
    kBusCapVoltage = 4,
    kSourceSine = 5,
    kSourceCosine = 6,
    kUnity = 7,
    kLoadCurrent = 8,
};

using StateVector = std::array<double, kStateCount>;
using StateRow = std::array<double, kStateCount>;

// Column-major, so that a matrix-vector product runs down contiguous columns.
struct StateMatrix {
    std::array<double, kStateCount * kStateCount> a{};

    double& operator()(std::size_t r, std::size_t c) { return a[c * kStateCount + r]; }
    double operator()(std::size_t r, std::size_t c) const { return a[c * kStateCount + r]; }

    static StateMatrix identity();
};

inline double dot(const StateRow& row, const StateVector& z) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kStateCount; ++i) sum += row[i] * z[i];
    return sum;
}

StateMatrix multiply(const StateMatrix& lhs, const StateMatrix& rhs);
StateRow row_times(const StateRow& row, const StateMatrix& m);

// Rows of the physical states use every column; the source phasor rows only rotate the phasor
// (their other entries are zero in every rate and transition matrix).
inline constexpr std::size_t kPhysicalStateCount = kSourceSine;

// y = m z over the first `Columns` columns of m, for the moving rows; the constant rows of y are
// zero.
template <std::size_t Columns>
inline StateVector derivative_over(const StateMatrix& m, const StateVector& z) {
    // Two rows at a time in a vector register (each row still sums its columns in order, with the
    // same products and sums as one at a time, so the result is the same to the bit).
    using Pair = double __attribute__((vector_size(16)));
    const auto pair_at = [](const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    Pair y01{0.0, 0.0};
    Pair y23{0.0, 0.0};
    double y4 = 0.0;
#pragma GCC unroll 9
    for (std::size_t c = 0; c < Columns; ++c) {
        const double zc = z[c];
        const Pair zz{zc, zc};
        const double* column = &m.a[c * kStateCount];
        y01 += pair_at(column) * zz;
        y23 += pair_at(column + 2) * zz;
        y4 += column[4] * zc;
    }
    static_assert(kPhysicalStateCount == 5);
    StateVector out;
    out[0] = y01[0];
    out[1] = y01[1];
    out[2] = y23[0];
    out[3] = y23[1];
    out[4] = y4;
    out[kSourceSine] =
        m(kSourceSine, kSourceSine) * z[kSourceSine] + m(kSourceSine, kSourceCosine) * z[kSourceCosine];
    out[kSourceCosine] =
        m(kSourceCosine, kSourceSine) * z[kSourceSine] + m(kSourceCosine, kSourceCosine) * z[kSourceCosine];
    out[kUnity] = 0.0;
    out[kLoadCurrent] = 0.0;
    return out;
}

// y = m z for the moving rows; the constant rows of y are zero.
inline StateVector derivative(const StateMatrix& m, const StateVector& z) {
    return derivative_over<kStateCount>(m, z);
}

// The same for a rate of the state (its constant rows zero, as derivative() leaves them): their
// columns' terms are zeros, and a sum that starts at +0 is never -0, so leaving them out changes no
// bit of it.
inline StateVector derivative_of_rate(const StateMatrix& m, const StateVector& dz) {
    return derivative_over<kMovingStateCount>(m, dz);
}

// z <- m z, for a transition matrix whose constant rows are the identity.
inline void apply_transition(const StateMatrix& m, StateVector& z) {
    const StateVector y = derivative(m, z);
    for (std::size_t r = 0; r < kMovingStateCount; ++r) z[r] = y[r];
}

// exp(m * t_s) by scaling and squaring of a Taylor series.
StateMatrix exponential(const StateMatrix& m, double t_s);

}  // namespace varnix::plant
