// The notch filter's recursive part, y0 = (n + b1 * y1) - b2 * y2 with n, b1, b2 single precision
// widened to double and y1, y2 double, computed with integers and rounded exactly as double
// arithmetic rounds each of the three operations (round to nearest, ties to even).
//
// The Cortex-M4F has no double-precision unit: the plain expression costs three widenings, two
// multiplications, an addition and a subtraction in the compiler's software routines, each with its
// general unpacking, special cases and repacking. Here each step is specialised to its operands (a
// float times a double; the sum of two doubles), works on the numbers' bit patterns with 64-bit
// integers and has no special-case handling beyond zeros: anything else declines.
//
// Domain: every operand and every intermediate result is zero or a normal number inside the exponent
// range (biased exponent of a result between 2 and 2044 before rounding). Anything else (a subnormal,
// infinity, NaN, an intermediate near overflow or underflow) declines: the step returns the pattern
// NOTCH_DECLINED (a NaN, which the next step passes on), and the caller computes the double expression
// itself, so the result is that of the expression for every input, bit for bit.
//
// Rounding (all steps): with the leading bit at 61, bits 61..9 are the 53 kept bits and bits 8..0
// decide: up if they exceed half (256), or equal half and the kept part is odd (ties to even). The
// biased exponent minus one is added to the kept part shifted into place, so a carry out of the
// significand raises the exponent by itself.
//
// Why the rounding is exact:
//  - Product: b (24-bit significand of the float) times m (53 bits) is exact in 77 bits; it lies in
//    [2^75, 2^77). It is kept as p >> 14 with the 14 lowest bits ORed into bit 0 (leading bit at 61 or
//    62, one more such shift brings it to 61); as for a sum below, the sticky bit 0 lies far below the
//    rounding bits, so the rounding is that of the exact product.
//  - Sum of two normal numbers (the classic guard-and-sticky adder): both significands get 9 zero bits
//    below their last bit (leading bit at bit 61), the one with the smaller exponent is shifted right
//    by the exponent difference d and every bit shifted out is ORed into its bit 0 (sticky). For
//    d <= 9 nothing is lost and the sum is exact. For d > 9 the true sum T and the computed sum S
//    differ by less than one unit of bit 0 and S is odd (its bit 0 is the sticky bit), so no rounding
//    boundary (an even multiple of at least 2^7 units, see below) lies between them and both round the
//    same way. After the operation the result is brought back to its leading bit at 61: an addition
//    carries at most one bit (a right shift that again ORs the lost bit into bit 0, keeping S odd if it
//    was odd); a subtraction with d >= 2 loses at most one leading bit (result >= 2^61 - 2^60), so the
//    boundaries stay multiples of 2^7; a subtraction with d <= 1 is exact and may cancel any number of
//    leading bits. Then the 53 bits 61..9 are kept and bits 8..0 decide the rounding (half = 256).
//  - An exact cancellation gives +0, and zero operands follow the signed-zero rules of addition
//    (x + 0 = x; +0 + -0 = +0; -0 + -0 = -0).
#ifndef VARNIX_NOTCH_RECURSION_H
#define VARNIX_NOTCH_RECURSION_H

#include <stdint.h>
#include <string.h>

#define NOTCH_DECLINED 0x7FF8000000000000ULL  /* a NaN: outside the domain */
#define NOTCH_FRACTION 0x000FFFFFFFFFFFFFULL
#define NOTCH_HIDDEN 0x0010000000000000ULL

// Rounds s (leading bit at 61) to 53 bits, nearest even, and packs it with its sign and biased
// exponent; declines outside biased 2..2044 (before a rounding carry). Adding 255 plus the kept
// part's lowest bit carries into the kept part exactly when bits 8..0 exceed half, or equal half
// with an odd kept part.
static inline uint64_t Notch_Round_Pack(uint64_t sign, uint64_t s, int32_t biased)
{
    const uint64_t q = (s + 0xFFU + ((uint32_t)(s >> 9) & 1U)) >> 9;
    if ((uint32_t)(biased - 2) > 2042U) {
        return NOTCH_DECLINED;
    }
    return sign + ((uint64_t)(uint32_t)(biased - 1) << 52) + q;
}

// A float widened to double, as a bit pattern (exact); declines for a subnormal, infinity or NaN.
static inline uint64_t Notch_Widen(uint32_t f)
{
    const uint64_t sign = (uint64_t)(f >> 31) << 63;
    const uint32_t biased = (f >> 23) & 0xFFU;
    if (biased - 1U >= 0xFEU) {
        return (f << 1) == 0U ? sign : NOTCH_DECLINED;
    }
    return sign | ((uint64_t)(biased + 896U) << 52) | ((uint64_t)(f & 0x7FFFFFU) << 29);
}

// b * y for a float b and a double y (bit patterns), rounded.
static inline uint64_t Notch_Mul(uint32_t b, uint64_t y)
{
    const uint64_t sign = (((uint64_t)(b >> 31)) << 63) ^ (y & (1ULL << 63));
    const uint32_t eb = (b >> 23) & 0xFFU;
    const uint32_t ey = (uint32_t)(y >> 52) & 0x7FFU;
    if (eb - 1U >= 0xFEU || ey - 1U >= 0x7FEU) {
        // Zero times a normal number or zero is a zero of the product's sign; the rest declines.
        const int b_ok = (b << 1) == 0U || eb - 1U < 0xFEU;
        const int y_ok = (y << 1) == 0U || ey - 1U < 0x7FEU;
        return b_ok && y_ok ? sign : NOTCH_DECLINED;
    }
    const uint32_t bs = (b & 0x7FFFFFU) | 0x800000U;
    const uint32_t m_hi = ((uint32_t)(y >> 32) & 0xFFFFFU) | 0x100000U;
    const uint64_t lo = (uint64_t)(uint32_t)y * bs;  // < 2^56
    const uint64_t hi = (uint64_t)m_hi * bs;         // < 2^45
    uint64_t top = ((hi << 18) + (lo >> 14)) | (uint64_t)(((uint32_t)lo & 0x3FFFU) != 0U);
    int32_t biased = (int32_t)(eb + ey) - 127;
    if ((top >> 62) != 0U) {
        top = (top >> 1) | (top & 1U);
        biased += 1;
    }
    return Notch_Round_Pack(sign, top, biased);
}

// a + b for two doubles of either sign (bit patterns), rounded.
static inline uint64_t Notch_Add(uint64_t a, uint64_t b)
{
    const uint64_t magnitude = ~(1ULL << 63);
    if ((uint32_t)((a >> 52) & 0x7FFU) - 1U >= 0x7FEU || (uint32_t)((b >> 52) & 0x7FFU) - 1U >= 0x7FEU) {
        const uint32_t ea = (uint32_t)(a >> 52) & 0x7FFU;
        const uint32_t eb = (uint32_t)(b >> 52) & 0x7FFU;
        const int a_zero = (a & magnitude) == 0U;
        const int b_zero = (b & magnitude) == 0U;
        if ((!a_zero && ea - 1U >= 0x7FEU) || (!b_zero && eb - 1U >= 0x7FEU)) {
            return NOTCH_DECLINED;  // subnormal, infinity, NaN (a declined step)
        }
        if (b_zero) {
            return a_zero ? (a & b) : a;  // -0 only for -0 + -0
        }
        return b;
    }
    // The larger magnitude first: then a subtraction never turns negative.
    const uint64_t swap = ((a & magnitude) < (b & magnitude)) ? (a ^ b) : 0U;
    a ^= swap;
    b ^= swap;
    const uint32_t ea = (uint32_t)(a >> 52) & 0x7FFU;
    const uint32_t d = ea - ((uint32_t)(b >> 52) & 0x7FFU);
    const uint64_t x = ((a & NOTCH_FRACTION) | NOTCH_HIDDEN) << 9;
    uint64_t y = ((b & NOTCH_FRACTION) | NOTCH_HIDDEN) << 9;
    if (d > 9U) {
        // Bits shifted out: ORed into bit 0. Up to 9 the shift only drops zeros.
        y = d >= 63U ? 1U : ((y >> d) | (uint64_t)((y << (64U - d)) != 0U));
    } else {
        y >>= d;
    }
    int32_t biased = (int32_t)ea;
    uint64_t s;
    if ((int64_t)(a ^ b) >= 0) {
        s = x + y;
        if ((s >> 62) != 0U) {
            s = (s >> 1) | (s & 1U);
            biased += 1;
        }
    } else {
        s = x - y;
        if (s == 0U) {
            return 0U;  // exact cancellation gives +0
        }
        const int shift = __builtin_clzll(s) - 2;
        s <<= shift;
        biased -= shift;
    }
    return Notch_Round_Pack(a & (1ULL << 63), s, biased);
}

// Truncation toward zero to an unsigned 32-bit integer, saturating: a negative value gives 0, a value
// of 2^32 or more gives 0xFFFFFFFF.
static inline uint32_t Notch_To_U32(uint64_t y)
{
    const uint32_t biased = (uint32_t)(y >> 52) & 0x7FFU;
    if ((y >> 63) != 0U || biased < 1023U) {
        return 0U;
    }
    if (biased >= 1023U + 32U) {
        return 0xFFFFFFFFU;
    }
    return (uint32_t)(((y & NOTCH_FRACTION) | NOTCH_HIDDEN) >> (1075U - biased));
}

// y0 = ((double)n + (double)b1 * y1) - (double)b2 * y2 and its truncated unsigned value; false
// (nothing written) if an operand or intermediate lies outside the domain above.
static inline int Bandtrap_Recursion_Exact(float n, float b1, double y1, float b2, double y2, double* y0,
                                           uint32_t* y0_u32)
{
    uint32_t nb, b1b, b2b;
    uint64_t y1b, y2b;
    memcpy(&nb, &n, sizeof nb);
    memcpy(&b1b, &b1, sizeof b1b);
    memcpy(&b2b, &b2, sizeof b2b);
    memcpy(&y1b, &y1, sizeof y1b);
    memcpy(&y2b, &y2, sizeof y2b);
    const uint64_t s = Notch_Add(Notch_Widen(nb), Notch_Mul(b1b, y1b));
    const uint64_t y = Notch_Add(s, Notch_Mul(b2b, y2b) ^ (1ULL << 63));  // a - b as a + (-b)
    if (((uint32_t)(y >> 52) & 0x7FFU) == 0x7FFU) {
        return 0;
    }
    memcpy(y0, &y, sizeof y);
    *y0_u32 = Notch_To_U32(y);
    return 1;
}

#endif
