// Float-to-integer conversions of the control path.
//
// The Cortex-M4F conversion truncates toward zero, saturates at the limits of the 32-bit target type
// and gives 0 for NaN; x86 does none of that (it returns the "integer indefinite" value). These
// helpers spell the rule out so that both builds compute the same integer. A value stored into a
// narrower variable afterwards keeps its low bits, as a plain store does.
#ifndef VARNIX_CONVERT_H
#define VARNIX_CONVERT_H

#include <stdint.h>

static inline uint32_t F32_TO_U32(float x)
{
    if (!(x > -1.0f)) {  /* NaN, and everything that truncates below zero */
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

static inline uint32_t F64_TO_U32(double x)
{
    if (!(x > -1.0)) {
        return 0U;
    }
    if (x >= 4294967296.0) {
        return 0xFFFFFFFFU;
    }
    return (uint32_t)x;
}

#endif
