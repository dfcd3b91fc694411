// Core instructions the firmware and the driver subset use, for the Cortex-M4F.
#pragma once

#include <cstdint>

// Code that runs from RAM: the sampling interrupt and everything inlined into it. The start-up code
// copies the section from flash with the initialised data, so the interrupt does not wait for the
// flash (two wait cycles at 120 MHz behind the cache and prefetch).
#define VARNIX_RAMFUNC __attribute__((section(".ramfunc")))

static inline void __NOP(void)
{
    __asm volatile("nop");
}
static inline void __WFI(void)
{
    __asm volatile("wfi");
}
static inline void __DSB(void)
{
    __asm volatile("dsb 0xF" ::: "memory");
}
static inline void __ISB(void)
{
    __asm volatile("isb 0xF" ::: "memory");
}

static inline std::uint32_t __get_FPSCR(void)
{
    std::uint32_t value;
    __asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
}

static inline void __set_FPSCR(std::uint32_t value)
{
    __asm volatile("vmsr fpscr, %0" : : "r"(value) : "vfpcc", "memory");
}
