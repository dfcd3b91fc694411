// The host build's vector table (16 core exception entries, then one per interrupt number).
#pragma once

#include <array>

namespace varnix::host {

using HostVector = void (*)();
inline constexpr int kHostVectorCount = 16 + 64;
using HostVectorTable = std::array<HostVector, kHostVectorCount>;

// The firmware's handlers; defined in the library varnix_host_vectors, which links the firmware.
const HostVectorTable& firmware_vectors();

}  // namespace varnix::host
