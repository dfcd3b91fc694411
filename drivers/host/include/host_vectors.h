// The host build's vector table, the one type of it: 16 core exception entries, then one entry per
// interrupt number. The chip model calls handlers through it as the core does through the table in
// flash.
#pragma once

#include <array>

namespace varnix::host {

inline constexpr int kCoreExceptionCount = 16;
inline constexpr int kInterruptCount = 64;
using Vector = void (*)();
using VectorTable = std::array<Vector, kCoreExceptionCount + kInterruptCount>;

// The firmware's handlers; defined in the library varnix_host_vectors, which links the firmware.
const VectorTable &firmware_vectors();

}  // namespace varnix::host
