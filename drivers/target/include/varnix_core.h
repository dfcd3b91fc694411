// Core instructions the firmware and the driver subset use, for the Cortex-M4F.
#pragma once

#include <cstdint>

static inline void __NOP(void) { __asm volatile("nop"); }
static inline void __WFI(void) { __asm volatile("wfi"); }
static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }

static inline std::uint32_t __get_FPSCR(void)
{
    std::uint32_t value;
    __asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
}

static inline void __set_FPSCR(std::uint32_t value) { __asm volatile("vmsr fpscr, %0" : : "r"(value) : "vfpcc", "memory"); }
