#include "host_platform.h"

#include <xmmintrin.h>

#include <cstddef>
#include <cstring>
#include <vector>

// The linker marks the bounds of the section that VARNIX_STATE places the control state in.
extern "C" {
extern char __start_varnix_state[] __attribute__((weak));
extern char __stop_varnix_state[] __attribute__((weak));
}

namespace varnix::host {
namespace {

std::vector<char> &reset_image()
{
    static std::vector<char> image;
    return image;
}

std::size_t state_size()
{
    if (__start_varnix_state == nullptr || __stop_varnix_state == nullptr) return 0;
    return static_cast<std::size_t>(__stop_varnix_state - __start_varnix_state);
}

// Taken before main and before any other static initialiser can run firmware code.
__attribute__((constructor(101))) void take_reset_image()
{
    const std::size_t n = state_size();
    reset_image().assign(__start_varnix_state, __start_varnix_state + n);
}

}  // namespace

void set_chip_fp_mode()
{
    constexpr unsigned kFlushToZero = 0x8000U;
    constexpr unsigned kDenormalsAreZero = 0x0040U;
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
}

std::span<char> control_state()
{
    return {__start_varnix_state, state_size()};
}

void restore_control_state()
{
    const std::size_t n = state_size();
    if (n != 0 && reset_image().size() == n) std::memcpy(__start_varnix_state, reset_image().data(), n);
}

}  // namespace varnix::host
