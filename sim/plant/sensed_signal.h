#pragma once
// The signals the converter's ADC and comparators see, in ADC counts.

#include <cstddef>

namespace varnix::plant {

enum class SensedSignal { PhaseACurrent, PhaseBCurrent, LineL, LineN, Bus };
inline constexpr std::size_t kSensedSignalCount = 5;

}  // namespace varnix::plant
