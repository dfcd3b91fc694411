#pragma once
// Exact discretisation of one switching state: z(t + h) = exp(M h) z(t) for any step length h.
//
// Time is counted in ticks of 1/1024 HRPWM count (about 0.13 ps), so edges at whole (or
// 1/1024) counts fall exactly on the tick grid and equal intervals have equal lengths. A step is
// split into base-32 digits of whole counts: for each digit the transition matrix
// exp(M d 32^k count) is computed once (scaling and squaring) and kept, so a step costs one
// matrix-vector product per non-zero digit. The part below one count (130 ps) is a second-order
// Taylor step (relative error below 1e-12). A step length met for the fourth time in a row in its
// cache slot gets its own transition matrix, after which it costs a single product.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "state_space.h"

namespace varnix::plant {

using Ticks = std::int64_t;
inline constexpr int kTicksPerCountBits = 10;
inline constexpr Ticks kTicksPerCount = Ticks{1} << kTicksPerCountBits;

// std::llround (halves away from zero), inlined: every advance converts its time to ticks. Below
// 2^52 the fraction x - trunc(x) is exact; larger magnitudes take the library's way.
inline Ticks round_to_ticks(double x) {
    if (!(std::fabs(x) < 0x1p52)) return std::llround(x);
    Ticks whole = static_cast<Ticks>(x);  // toward zero
    const double fraction = x - static_cast<double>(whole);
    if (fraction >= 0.5)
        ++whole;
    else if (fraction <= -0.5)
        --whole;
    return whole;
}

class Transition {
public:
    Transition(const StateMatrix& rate, double tick_s);

    // Two users keep their recurring lengths apart, so that neither changes the other's rounding:
    // the steps the stage takes, the chip's reads of the state inside a step, and the checks of
    // the chip's comparator watches.
    enum class Use { Steps, Reads, Watches };
    // z <- exp(M h) z.
    void advance(StateVector& z, Ticks h_ticks, Use use = Use::Steps);
    // The same without touching the cache of recurring step lengths (for one-off evaluations).
    void advance_uncached(StateVector& z, Ticks h_ticks);
    // z <- exp(M d) z for a short step of either sign, |d| below one count.
    void advance_short(StateVector& z, Ticks d_ticks) const;
    static constexpr Ticks kShortStepTicks = kTicksPerCount;

private:
    static constexpr int kBaseBits = kTicksPerCountBits;
    static constexpr int kDigitBits = 5;
    static constexpr int kDigitValues = (1 << kDigitBits) - 1;
    static constexpr int kLevels = 7;
    static constexpr Ticks kLongestStepTicks = (Ticks{1} << (kBaseBits + kDigitBits * kLevels)) - 1;
    static constexpr std::size_t kCacheSlots = 32;

    static constexpr int kUsesBeforeCaching = 4;

    struct CachedStep {
        Ticks step_ticks = -1;
        Ticks candidate_ticks = -1;  // a length seen recently, not cached yet
        int candidate_uses = 0;
        StateMatrix transition{};
    };

    const StateMatrix& digit(int level, int value) {
        const DigitLevel* l = digits_[static_cast<std::size_t>(level)].get();
        if (l != nullptr && ((l->ready >> value) & 1u) != 0) return l->m[static_cast<std::size_t>(value - 1)];
        return make_digit(level, value);
    }
    const StateMatrix& make_digit(int level, int value);
    StateMatrix sub_base_matrix(Ticks remainder_ticks) const;
    void advance_by_digits(StateVector& z, Ticks h_ticks);
    StateMatrix matrix_for(Ticks h_ticks);

    StateMatrix rate_;
    double tick_s_;
    // Filled on first use, level by level ([level][value - 1]): steps of a few microseconds use the
    // lowest levels only, and a switching state built anew need not clear the rest.
    struct DigitLevel {
        std::array<StateMatrix, kDigitValues> m{};
        std::uint32_t ready = 0;  // bit v: m[v - 1] is filled
    };
    std::array<std::unique_ptr<DigitLevel>, kLevels> digits_;
    using Cache = std::array<CachedStep, kCacheSlots>;
    std::array<std::unique_ptr<Cache>, 3> caches_;  // per use, made on its first step
};

}  // namespace varnix::plant
