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
    // Fully unrolled so that the sums stay in registers (each row still sums its columns in order).
    std::array<double, kPhysicalStateCount> y{};
#pragma GCC unroll 9
    for (std::size_t c = 0; c < Columns; ++c) {
        const double zc = z[c];
        const double* column = &m.a[c * kStateCount];
#pragma GCC unroll 5
        for (std::size_t r = 0; r < kPhysicalStateCount; ++r) y[r] += column[r] * zc;
    }
    StateVector out;
    for (std::size_t r = 0; r < kPhysicalStateCount; ++r) out[r] = y[r];
    out[kSourceSine] =
        m(kSourceSine, kSourceSine) * z[kSourceSine] + m(kSourceSine, kSourceCosine) * z[kSourceCosine];
    out[kSourceCosine] =
        m(kSourceCosine, kSourceSine) * z[kSourceSine] + m(kSourceCosine, kSourceCosine) * z[kSourceCosine];
    out[kUnity] = 0.0;
    out[kLoadCurrent] = 0.0;
    return out;
}

// y = m z for the moving rows; the constant rows of y are zero.
inline StateVector derivative(const StateMatrix& m, const StateVector& z) { return derivative_over<kStateCount>(m, z); }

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
