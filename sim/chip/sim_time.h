// Simulated time of the chip model.
//
// Time is an integer count of ticks chosen so that both clocks the firmware depends on are whole
// numbers of ticks: one HRPWM count (12.5 us / 96154) is 750 ticks and one PCLK1 cycle (60 MHz) is
// 96154 ticks. Timer0 periods, HRPWM compare instants and ADC clock edges therefore land exactly,
// with 1/750 of an HRPWM count as the finest step. 64-bit ticks cover about 18 days.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace varnix::chip {

using Ticks = std::int64_t;

inline constexpr Ticks kTicksPerHrpwmCount = 750;
inline constexpr Ticks kTicksPerPclkCycle = 96154;  // PCLK1..4 at 60 MHz
inline constexpr Ticks kTicksPerSecond = 60'000'000LL * kTicksPerPclkCycle;
inline constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

constexpr double to_seconds(Ticks t) { return static_cast<double>(t) / static_cast<double>(kTicksPerSecond); }

inline Ticks from_seconds(double t_s) {
    return static_cast<Ticks>(std::llround(t_s * static_cast<double>(kTicksPerSecond)));
}

constexpr Ticks hrpwm_counts(std::int64_t counts) { return counts * kTicksPerHrpwmCount; }
constexpr Ticks pclk_cycles(std::int64_t cycles) { return cycles * kTicksPerPclkCycle; }

}  // namespace varnix::chip
