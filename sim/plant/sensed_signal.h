#pragma once
// The signals the converter's ADC and comparators see, in ADC counts, and the input current the
// board's input-current detector senses (no ADC channel sees it; it is given on the phase-current
// channels' scale so that a watch on it reads like one on a phase current).

#include <cstddef>

namespace varnix::plant {

enum class SensedSignal { PhaseACurrent, PhaseBCurrent, LineL, LineN, Bus, InputCurrent };
inline constexpr std::size_t kSensedSignalCount = 6;

}  // namespace varnix::plant
