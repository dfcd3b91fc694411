/*
 * Moves a state vector forward by a whole number of ticks with stored matrix exponentials. advance
 * takes off pieces of kLongestStepTicks, then looks the rest up in the cache of the given use; a
 * miss goes through advance_by_digits, which draws on digits_ and leaves the part below one count
 * to advance_short. Tables and caches fill during these calls without locking, so one object must
 * not be advanced from two threads at once.
 */
#include "transition.h"

namespace varnix::plant {

Transition::Transition(const StateMatrix& rate, double tick_s) : rate_(rate), tick_s_(tick_s) {}

// Makes the missing powers up to the one asked for, each from the one before, so only value 1
// needs an exponential. At level 1 the unit is 2^15 ticks (32 counts), so value 3 there covers 96
// counts. value must be 1 to 31: 0 has no slot.
const StateMatrix& Transition::make_digit(int level, int value) {
    std::unique_ptr<DigitLevel>& l = digits_[static_cast<std::size_t>(level)];
    if (!l) l = std::make_unique<DigitLevel>();
    const auto slot = [](int v) { return static_cast<std::size_t>(v - 1); };
    const auto ready = [&](int v) { return ((l->ready >> v) & 1u) != 0; };
    if (!ready(1)) {
        const Ticks unit_ticks = Ticks{1} << (kBaseBits + kDigitBits * level);
        l->m[slot(1)] = exponential(rate_, static_cast<double>(unit_ticks) * tick_s_);
        l->ready |= 1u << 1;
    }
    for (int v = 2; v <= value; ++v) {
        if (!ready(v)) {
            l->m[slot(v)] = multiply(l->m[slot(v - 1)], l->m[slot(1)]);
            l->ready |= 1u << v;
        }
    }
    return l->m[slot(value)];
}

StateMatrix Transition::sub_base_matrix(Ticks remainder_ticks) const {
    const double h = static_cast<double>(remainder_ticks) * tick_s_;
    StateMatrix m = multiply(rate_, rate_);
    for (std::size_t i = 0; i < m.a.size(); ++i) m.a[i] = m.a[i] * (0.5 * h * h) + rate_.a[i] * h;
    for (std::size_t i = 0; i < kStateCount; ++i) m(i, i) += 1.0;
    return m;
}

void Transition::advance_short(StateVector& z, Ticks d_ticks) const {
    const double h = static_cast<double>(d_ticks) * tick_s_;
    // Both derivatives belong to the old state, so they are taken before z is written.
    const StateVector y = derivative(rate_, z);
    const StateVector y2 = derivative(rate_, y);
    for (std::size_t i = 0; i < kMovingStateCount; ++i) z[i] += h * y[i] + (0.5 * h * h) * y2[i];
}

void Transition::advance_by_digits(StateVector& z, Ticks h_ticks) {
    // Needs 0 <= h_ticks <= kLongestStepTicks, which keeps level inside digits_. 33797 ticks are
    // 33 counts and 5 ticks: value 1 at level 0, value 1 at level 1, then a short step of 5.
    Ticks rest = h_ticks >> kBaseBits;
    for (int level = 0; rest != 0; ++level) {
        const int value = static_cast<int>(rest & kDigitValues);
        if (value != 0) apply_transition(digit(level, value), z);
        rest >>= kDigitBits;
    }
    const Ticks remainder_ticks = h_ticks & ((Ticks{1} << kBaseBits) - 1);
    if (remainder_ticks != 0) advance_short(z, remainder_ticks);
}

void Transition::advance_uncached(StateVector& z, Ticks h_ticks) {
    while (h_ticks > kLongestStepTicks) {
        advance_by_digits(z, kLongestStepTicks);
        h_ticks -= kLongestStepTicks;
    }
    if (h_ticks > 0) advance_by_digits(z, h_ticks);
}

StateMatrix Transition::matrix_for(Ticks h_ticks) {
    StateMatrix m = StateMatrix::identity();
    Ticks rest = h_ticks >> kBaseBits;
    for (int level = 0; rest != 0; ++level) {
        const int value = static_cast<int>(rest & kDigitValues);
        if (value != 0) m = multiply(digit(level, value), m);
        rest >>= kDigitBits;
    }
    const Ticks remainder_ticks = h_ticks & ((Ticks{1} << kBaseBits) - 1);
    if (remainder_ticks != 0) m = multiply(sub_base_matrix(remainder_ticks), m);
    return m;
}

void Transition::advance(StateVector& z, Ticks h_ticks, Use use) {
    while (h_ticks > kLongestStepTicks) {
        advance_by_digits(z, kLongestStepTicks);
        h_ticks -= kLongestStepTicks;
    }
    if (h_ticks <= 0) return;
    const auto key = static_cast<std::uint64_t>(h_ticks);
    std::unique_ptr<Cache>& cache = caches_[static_cast<std::size_t>(use)];
    if (!cache) cache = std::make_unique<Cache>();
    // Whole counts have ten zero low bits and would all land in slot 0 without the shifts: 8
    // counts are 8192 ticks, and 8192 ^ 1 gives slot 1.
    CachedStep& slot = (*cache)[(key ^ (key >> 13) ^ (key >> 29)) % kCacheSlots];
    if (slot.step_ticks == h_ticks) {
        apply_transition(slot.transition, z);
        return;
    }
    if (slot.candidate_ticks == h_ticks) {
        if (++slot.candidate_uses >= kUsesBeforeCaching) {
            slot.transition = matrix_for(h_ticks);
            slot.step_ticks = h_ticks;
            apply_transition(slot.transition, z);
            return;
        }
    } else {
        slot.candidate_ticks = h_ticks;
        slot.candidate_uses = 1;
    }
    advance_by_digits(z, h_ticks);
}

}  // namespace varnix::plant
