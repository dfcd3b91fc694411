#pragma once
// Exact discretisation of one switching state: z(t + h) = exp(M h) z(t) for any step length h.
//
// Step lengths are integers in femtoseconds. A step is split into base-16 digits of 2^12 fs
// (4.096 ps) and up: for each digit the transition matrix exp(M d 16^k 2^12 fs) is computed once
// (scaling and squaring) and kept, so a step costs one matrix-vector product per non-zero digit.
// The part below 4.096 ps is a second-order Taylor step (its error is below 1e-16 of the state).
// Step lengths that recur (fixed dead times, open-loop periods) get their whole transition matrix
// cached on their second occurrence and then cost a single product.

#include <array>
#include <cstdint>
#include <vector>

#include "state_space.h"

namespace varnix::plant {

using TimeFs = std::int64_t;
inline constexpr double kSecondsPerFs = 1e-15;
inline constexpr TimeFs kFsPerSecond = 1'000'000'000'000'000;

class Transition {
public:
    explicit Transition(const StateMatrix& rate);

    // z <- exp(M h) z.
    void advance(StateVector& z, TimeFs h_fs);

private:
    static constexpr int kBaseBits = 12;
    static constexpr int kDigitBits = 4;
    static constexpr int kDigitValues = (1 << kDigitBits) - 1;
    static constexpr int kLevels = 8;
    static constexpr TimeFs kLongestStepFs = (TimeFs{1} << (kBaseBits + kDigitBits * kLevels)) - 1;
    static constexpr std::size_t kCacheSlots = 32;

    struct CachedStep {
        TimeFs step_fs = -1;
        TimeFs seen_once_fs = -1;
        StateMatrix transition{};
    };

    const StateMatrix& digit(int level, int value);
    StateMatrix sub_base_matrix(TimeFs remainder_fs) const;
    void advance_by_digits(StateVector& z, TimeFs h_fs);
    StateMatrix matrix_for(TimeFs h_fs);

    StateMatrix rate_;
    std::vector<StateMatrix> digits_;  // [level * kDigitValues + value - 1]
    std::vector<bool> digit_ready_;
    std::array<CachedStep, kCacheSlots> cache_{};
};

}  // namespace varnix::plant
