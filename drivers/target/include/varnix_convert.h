// Float-to-integer conversions of the control path on the Cortex-M4F: the core's VCVT (round toward
// zero) already truncates, saturates at the limits of the 32-bit target type and gives 0 for NaN,
// so each conversion is that one instruction. The asm is not volatile: the compiler may schedule,
// merge or drop it like any other arithmetic.
#pragma once

#include <stdint.h>
#include <string.h>

static inline uint32_t F32_TO_U32(float x)
{
    float bits;
    __asm("vcvt.u32.f32 %0, %1" : "=t"(bits) : "t"(x));
    uint32_t r;
    memcpy(&r, &bits, sizeof r);
    return r;
}

static inline int32_t F32_TO_S32(float x)
{
    float bits;
    __asm("vcvt.s32.f32 %0, %1" : "=t"(bits) : "t"(x));
    int32_t r;
    memcpy(&r, &bits, sizeof r);
    return r;
}
