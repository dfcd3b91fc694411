// Simulated time of the chip model.
//
// Time is an integer count of ticks chosen so that both clocks the firmware depends on are whole
// numbers of ticks: one HRPWM count (12.5 us / 96154) is 750 ticks and one PCLK1 cycle (60 MHz) is
// 96154 ticks. Timer0 periods, HRPWM compare instants and ADC clock edges therefore land exactly,
// with 1/750 of an HRPWM count as the finest step. 64-bit ticks cover about 18 days.
//
// `Ticks` is a type of its own (an instant or a length of time on this grid): it does not mix with
// plain integers or with the power stage's ticks (1/1024 HRPWM count, plant::Ticks). Whole numbers
// enter through `Ticks{n}`, hrpwm_counts() or pclk_cycles() and leave through count(); seconds
// through from_seconds() and to_seconds().
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

namespace varnix::chip {

class Ticks {
public:
    constexpr Ticks() = default;
    constexpr explicit Ticks(std::int64_t n) : n_(n) {}
    [[nodiscard]] constexpr std::int64_t count() const { return n_; }

    constexpr Ticks& operator+=(Ticks d) {
        n_ += d.n_;
        return *this;
    }
    constexpr Ticks& operator-=(Ticks d) {
        n_ -= d.n_;
        return *this;
    }
    friend constexpr Ticks operator+(Ticks a, Ticks b) { return Ticks{a.n_ + b.n_}; }
    friend constexpr Ticks operator-(Ticks a, Ticks b) { return Ticks{a.n_ - b.n_}; }
    friend constexpr Ticks operator*(Ticks a, std::int64_t k) { return Ticks{a.n_ * k}; }
    friend constexpr Ticks operator*(std::int64_t k, Ticks a) { return Ticks{k * a.n_}; }
    friend constexpr Ticks operator/(Ticks a, std::int64_t k) { return Ticks{a.n_ / k}; }
    // How many whole lengths b fit in a (toward zero), and what is left.
    friend constexpr std::int64_t operator/(Ticks a, Ticks b) { return a.n_ / b.n_; }
    friend constexpr Ticks operator%(Ticks a, Ticks b) { return Ticks{a.n_ % b.n_}; }
    friend constexpr bool operator==(Ticks, Ticks) = default;
    friend constexpr auto operator<=>(Ticks, Ticks) = default;

private:
    std::int64_t n_ = 0;
};

inline constexpr Ticks kTicksPerHrpwmCount{750};
inline constexpr Ticks kTicksPerPclkCycle{96154};  // PCLK1..4 at 60 MHz
inline constexpr Ticks kTicksPerSecond = 60'000'000LL * kTicksPerPclkCycle;
inline constexpr Ticks kNever{std::numeric_limits<std::int64_t>::max()};

constexpr double to_seconds(Ticks t) {
    return static_cast<double>(t.count()) / static_cast<double>(kTicksPerSecond.count());
}

inline Ticks from_seconds(double t_s) {
    return Ticks{std::llround(t_s * static_cast<double>(kTicksPerSecond.count()))};
}

constexpr Ticks hrpwm_counts(std::int64_t counts) { return counts * kTicksPerHrpwmCount; }
constexpr Ticks pclk_cycles(std::int64_t cycles) { return cycles * kTicksPerPclkCycle; }

// One HRPWM count in seconds: the time base a power stage must share with the chip in a
// closed-loop run (its gate edges fall on whole counts of this length).
inline constexpr double kHrpwmCount_s =
    static_cast<double>(kTicksPerHrpwmCount.count()) / static_cast<double>(kTicksPerSecond.count());

}  // namespace varnix::chip
