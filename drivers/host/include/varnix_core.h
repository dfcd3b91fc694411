// Core instructions the firmware and the driver subset use, as the host build provides them.
//
// Waiting for an interrupt is the one instruction with an effect here: it calls the wait handler
// that the chip model (or a test) installs, which may run what is due, or end the run by throwing.
// Without a handler waiting does nothing, so a wait loop spins as it would on a chip with no
// interrupt to come.
#pragma once

#include <cstdint>

// Code that the chip runs from RAM; the host has one kind of memory.
#define VARNIX_RAMFUNC

namespace varnix::host {

using CoreWaitHandler = void (*)(void *ctx);

void set_core_wait_handler(CoreWaitHandler handler, void *ctx);
void clear_core_wait_handler();
void core_wait_for_interrupt();

}  // namespace varnix::host

static inline void __NOP(void)
{
}
static inline void __WFI(void)
{
    varnix::host::core_wait_for_interrupt();
}
static inline void __DSB(void)
{
}
static inline void __ISB(void)
{
}
static inline std::uint32_t __get_FPSCR(void)
{
    return 0U;
}
static inline void __set_FPSCR(std::uint32_t)
{
}
