// Float-to-integer conversions of the control path, as the host build provides them.
//
// The Cortex-M4F conversion truncates toward zero, saturates at the limits of the 32-bit target type
// and gives 0 for NaN; x86 does none of that (it returns the "integer indefinite" value). These
// definitions spell the rule out so that the host computes the same integer as the chip.
#pragma once

#include <stdint.h>

static inline uint32_t F32_TO_U32(float x)
{
    if (!(x > -1.0f)) { /* NaN, and everything that truncates below zero */
        return 0U;
    }
    if (x >= 4294967296.0f) {
        return 0xFFFFFFFFU;
    }
    return (uint32_t)x;
}

static inline int32_t F32_TO_S32(float x)
{
    if (x != x) {
        return 0;
    }
    if (x >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (x <= -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)x;
}
