// The notch filter's recursive part, y0 = (n + b1 * y1) - b2 * y2 with n, b1, b2 single precision
// widened to double and y1, y2 double, computed with integers and rounded exactly as double
// arithmetic rounds each of the three operations (round to nearest, ties to even).
//
// The Cortex-M4F has no double-precision unit: the plain expression costs three widenings, two
// multiplications, an addition and a subtraction in the compiler's software routines, each with its
// general unpacking, special cases and repacking. Here the operands are unpacked once, every
// intermediate stays unpacked (sign, 53-bit significand, exponent), and only the result is packed.
//
// Domain: every operand and every intermediate result is zero or a normal number well inside the
// exponent range (biased exponent of a result between 2 and 2045 before rounding). Anything else
// (a subnormal, infinity, NaN, an intermediate near overflow or underflow) returns false and the
// caller computes the double expression itself, so the result is that of the expression for every
// input, bit for bit.
//
// Why the rounding is exact:
//  - Product: b (24-bit significand of the float) times m (53 bits) is exact in 77 bits; it lies in
//    [2^75, 2^77), so the 53 kept bits start at bit 76 or 75 and everything below is known exactly:
//    round to nearest even from the exact remainder.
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

// An unpacked double: (-1)^sign * sig * 2^exp, sig in [2^52, 2^53), or sig == 0 for a zero.
typedef struct {
    uint32_t sign;
    int32_t exp;
    uint64_t sig;
} notchNum;

#define NOTCH_SIG_HIDDEN (1ULL << 52)
#define NOTCH_EXP_LOW (2 - 1075)   // smallest accepted exponent of a rounded result (biased 2)
#define NOTCH_EXP_HIGH (2045 - 1075)  // largest (biased 2045)

// Unpacks a double; false for a subnormal, infinity or NaN.
static inline int Notch_Unpack_F64(double x, notchNum* r)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const uint32_t biased = (uint32_t)(bits >> 52) & 0x7FFU;
    r->sign = (uint32_t)(bits >> 63);
    r->sig = bits & (NOTCH_SIG_HIDDEN - 1U);
    r->exp = 0;
    if (biased == 0U) {
        return r->sig == 0U;  // a zero stays sig 0; a subnormal is outside the domain
    }
    if (biased == 0x7FFU) {
        return 0;
    }
    r->sig |= NOTCH_SIG_HIDDEN;
    r->exp = (int32_t)biased - 1075;
    return 1;
}

// Unpacks a float widened to double (exact); false for a subnormal, infinity or NaN.
static inline int Notch_Unpack_F32(float x, notchNum* r)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    const uint32_t biased = (bits >> 23) & 0xFFU;
    r->sign = bits >> 31;
    r->sig = (uint64_t)(bits & 0x7FFFFFU);
    r->exp = 0;
    if (biased == 0U) {
        return r->sig == 0U;
    }
    if (biased == 0xFFU) {
        return 0;
    }
    r->sig = (r->sig | 0x800000U) << 29;
    r->exp = (int32_t)biased - 150 - 29;
    return 1;
}

// Rounds the significand s (leading bit at bit 61, rounding bits 8..0) to 53 bits, nearest even, and
// checks the exponent. exp is the exponent of bit 0 of s.
static inline int Notch_Round(uint32_t sign, uint64_t s, int32_t exp, notchNum* r)
{
    const uint32_t rest = (uint32_t)s & 0x1FFU;
    uint64_t q = s >> 9;
    exp += 9;
    if (rest > 0x100U || (rest == 0x100U && (q & 1U) != 0U)) {
        q += 1U;
        if (q == (NOTCH_SIG_HIDDEN << 1)) {
            q >>= 1;
            exp += 1;
        }
    }
    if (exp < NOTCH_EXP_LOW || exp > NOTCH_EXP_HIGH) {
        return 0;
    }
    r->sign = sign;
    r->exp = exp;
    r->sig = q;
    return 1;
}

// r = b * y, rounded. b is an unpacked float (significand < 2^24 after undoing the widening shift).
static inline int Notch_Mul(const notchNum* b, const notchNum* y, notchNum* r)
{
    const uint32_t sign = b->sign ^ y->sign;
    if (b->sig == 0U || y->sig == 0U) {
        r->sign = sign;
        r->exp = 0;
        r->sig = 0U;
        return 1;
    }
    // Exact 77-bit product p = hi * 2^32 + lo of the 24-bit and the 53-bit significand.
    const uint32_t bs = (uint32_t)(b->sig >> 29);
    const uint64_t lo = (uint64_t)(uint32_t)y->sig * bs;          // < 2^56
    const uint64_t hi = (uint64_t)(uint32_t)(y->sig >> 32) * bs;  // < 2^45
    // p lies in [2^75, 2^77). Keep it as top = p >> 14 (leading bit at 61 or 62) with the 14 low bits
    // ORed into bit 0 (they are below the rounding bits either way, see the header).
    uint64_t top = (hi << 18) + (lo >> 14);
    top |= (uint64_t)((lo & 0x3FFFU) != 0U);
    int32_t exp = b->exp + 29 + y->exp + 14;
    if ((top >> 62) != 0U) {
        top = (top >> 1) | (top & 1U);
        exp += 1;
    }
    return Notch_Round(sign, top, exp, r);
}

// r = a + b for a and b of either sign, rounded.
static inline int Notch_Add(const notchNum* a, const notchNum* b, notchNum* r)
{
    if (b->sig == 0U) {
        if (a->sig == 0U) {
            r->sign = a->sign & b->sign;  // -0 only for -0 + -0
            r->exp = 0;
            r->sig = 0U;
            return 1;
        }
        *r = *a;
        return 1;
    }
    if (a->sig == 0U) {
        *r = *b;
        return 1;
    }
    const notchNum* big = a;
    const notchNum* small = b;
    if (b->exp > a->exp) {
        big = b;
        small = a;
    }
    const uint32_t d = (uint32_t)(big->exp - small->exp);
    const uint64_t x = big->sig << 9;
    uint64_t y = small->sig << 9;
    if (d >= 63U) {
        y = 1U;  // only the sticky bit remains
    } else if (d != 0U) {
        y = (y >> d) | (uint64_t)((y & ((1ULL << d) - 1U)) != 0U);
    }
    int32_t exp = big->exp - 9;
    uint32_t sign = big->sign;
    uint64_t s;
    if (big->sign == small->sign) {
        s = x + y;
        if ((s >> 62) != 0U) {
            s = (s >> 1) | (s & 1U);
            exp += 1;
        }
    } else {
        if (x >= y) {
            s = x - y;
        } else {  // only with d == 0
            s = y - x;
            sign = small->sign;
        }
        if (s == 0U) {
            r->sign = 0U;  // exact cancellation gives +0
            r->exp = 0;
            r->sig = 0U;
            return 1;
        }
        const int shift = __builtin_clzll(s) - 2;
        s <<= shift;
        exp -= shift;
    }
    return Notch_Round(sign, s, exp, r);
}

// Packs an unpacked number (inside the domain) into a double.
static inline double Notch_Pack(const notchNum* r)
{
    uint64_t bits = (uint64_t)r->sign << 63;
    if (r->sig != 0U) {
        bits |= ((uint64_t)(uint32_t)(r->exp + 1075) << 52) | (r->sig & (NOTCH_SIG_HIDDEN - 1U));
    }
    double x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

// Truncation toward zero to an unsigned 32-bit integer, saturating: a negative value gives 0, a value
// of 2^32 or more gives 0xFFFFFFFF.
static inline uint32_t Notch_To_U32(const notchNum* r)
{
    if (r->sign != 0U || r->sig == 0U || r->exp <= -53) {
        return 0U;
    }
    if (r->exp >= 0) {
        return 0xFFFFFFFFU;
    }
    const uint64_t v = r->sig >> (uint32_t)(-r->exp);
    return v > 0xFFFFFFFFU ? 0xFFFFFFFFU : (uint32_t)v;
}

// y0 = ((double)n + (double)b1 * y1) - (double)b2 * y2 and its truncated unsigned value; false
// (nothing written) if an operand or intermediate lies outside the domain above.
static inline int Bandtrap_Recursion_Exact(float n, float b1, double y1, float b2, double y2, double* y0,
                                           uint32_t* y0_u32)
{
    notchNum un, ub1, uy1, ub2, uy2, p1, p2, s, y;
    if (!Notch_Unpack_F32(n, &un) || !Notch_Unpack_F32(b1, &ub1) || !Notch_Unpack_F64(y1, &uy1) ||
        !Notch_Unpack_F32(b2, &ub2) || !Notch_Unpack_F64(y2, &uy2)) {
        return 0;
    }
    if (!Notch_Mul(&ub1, &uy1, &p1) || !Notch_Mul(&ub2, &uy2, &p2)) {
        return 0;
    }
    p2.sign ^= 1U;  // a - b as a + (-b); exact
    if (!Notch_Add(&un, &p1, &s) || !Notch_Add(&s, &p2, &y)) {
        return 0;
    }
    *y0 = Notch_Pack(&y);
    *y0_u32 = Notch_To_U32(&y);
    return 1;
}

#endif
