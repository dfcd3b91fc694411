// Float-to-integer conversions of the control path.
//
// Every conversion truncates toward zero, saturates at the limits of the 32-bit target type and
// gives 0 for NaN, as the Cortex-M4F's VCVT does; x86 does none of that (it returns the "integer
// indefinite" value). The single-precision conversions come from the build's own folder
// (varnix_convert.h, like the register binding): on the chip and the emulated bench they are the one
// core instruction, on the host portable code that gives the same integer. A value stored into a
// narrower variable afterwards keeps its low bits, as a plain store does.
//
// The core has no double-precision unit, so the one double conversion (the notch filter's output,
// taken only where its exact integer path does not apply) is the same portable code on every build.
#ifndef VARNIX_CONVERT_H
#define VARNIX_CONVERT_H

#include <stdint.h>

#include "varnix_convert.h"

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
