#include "transition.h"

namespace varnix::plant {

Transition::Transition(const StateMatrix& rate)
    : rate_(rate) {}

const StateMatrix& Transition::digit(int level, int value) {
    const auto slot = [level](int v) { return static_cast<std::size_t>(level * kDigitValues + v - 1); };
    if (digits_.empty()) {  // tables are filled on first use only
        digits_.resize(static_cast<std::size_t>(kLevels * kDigitValues));
        digit_ready_.assign(static_cast<std::size_t>(kLevels * kDigitValues), false);
    }
    if (!digit_ready_[slot(1)]) {
        const TimeFs unit_fs = TimeFs{1} << (kBaseBits + kDigitBits * level);
        digits_[slot(1)] = exponential(rate_, static_cast<double>(unit_fs) * kSecondsPerFs);
        digit_ready_[slot(1)] = true;
    }
    for (int v = 2; v <= value; ++v) {
        if (!digit_ready_[slot(v)]) {
            digits_[slot(v)] = multiply(digits_[slot(v - 1)], digits_[slot(1)]);
            digit_ready_[slot(v)] = true;
        }
    }
    return digits_[slot(value)];
}

StateMatrix Transition::sub_base_matrix(TimeFs remainder_fs) const {
    const double h = static_cast<double>(remainder_fs) * kSecondsPerFs;
    StateMatrix m = multiply(rate_, rate_);
    for (std::size_t i = 0; i < m.a.size(); ++i) m.a[i] = m.a[i] * (0.5 * h * h) + rate_.a[i] * h;
    for (std::size_t i = 0; i < kStateCount; ++i) m(i, i) += 1.0;
    return m;
}

void Transition::advance_by_digits(StateVector& z, TimeFs h_fs) {
    TimeFs rest = h_fs >> kBaseBits;
    for (int level = 0; rest != 0; ++level) {
        const int value = static_cast<int>(rest & kDigitValues);
        if (value != 0) apply_transition(digit(level, value), z);
        rest >>= kDigitBits;
    }
    const TimeFs remainder_fs = h_fs & ((TimeFs{1} << kBaseBits) - 1);
    if (remainder_fs != 0) {
        const double h = static_cast<double>(remainder_fs) * kSecondsPerFs;
        const StateVector y = derivative(rate_, z);
        const StateVector y2 = derivative(rate_, y);
        for (std::size_t i = 0; i < kMovingStateCount; ++i) z[i] += h * y[i] + (0.5 * h * h) * y2[i];
    }
}

StateMatrix Transition::matrix_for(TimeFs h_fs) {
    StateMatrix m = StateMatrix::identity();
    TimeFs rest = h_fs >> kBaseBits;
    for (int level = 0; rest != 0; ++level) {
        const int value = static_cast<int>(rest & kDigitValues);
        if (value != 0) m = multiply(digit(level, value), m);
        rest >>= kDigitBits;
    }
    const TimeFs remainder_fs = h_fs & ((TimeFs{1} << kBaseBits) - 1);
    if (remainder_fs != 0) m = multiply(sub_base_matrix(remainder_fs), m);
    return m;
}

void Transition::advance(StateVector& z, TimeFs h_fs) {
    while (h_fs > kLongestStepFs) {
        advance_by_digits(z, kLongestStepFs);
        h_fs -= kLongestStepFs;
    }
    if (h_fs <= 0) return;
    const auto key = static_cast<std::uint64_t>(h_fs);
    CachedStep& slot = cache_[(key ^ (key >> 13) ^ (key >> 29)) % kCacheSlots];
    if (slot.step_fs == h_fs) {
        apply_transition(slot.transition, z);
        return;
    }
    if (slot.seen_once_fs == h_fs) {
        slot.transition = matrix_for(h_fs);
        slot.step_fs = h_fs;
        apply_transition(slot.transition, z);
        return;
    }
    slot.seen_once_fs = h_fs;
    advance_by_digits(z, h_fs);
}

}  // namespace varnix::plant
