// Single-precision division by a constant, as a multiplication.
//
// q = x * (1/d) alone is not always the correctly rounded x / d; one correction makes it so: the
// remainder e = x - q * d is exact in one fused multiply-add (q is within an ulp of x / d), and
// q + e * (1/d), rounded once by a second fused multiply-add, is x / d rounded to nearest. The
// core's VFMA computes each in three cycles against fourteen for a VDIV. Where this replaces a
// division, a test checks it against the division for every dividend the control step can pass
// (tests/control/quotient_test.cpp).
#ifndef VARNIX_QUOTIENT_H
#define VARNIX_QUOTIENT_H

#include <math.h>

// x / divisor, with reciprocal the float nearest to 1 / divisor.
static inline float F32_Quotient(float x, float divisor, float reciprocal)
{
    const float q = x * reciprocal;
    const float e = fmaf(-q, divisor, x);
    return fmaf(e, reciprocal, q);
}

#endif
