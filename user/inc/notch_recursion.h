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

#define NOTCH_DECLINED 0x7FF8000000000000ULL /* a NaN: outside the domain */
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

// The general form: y0 = ((double)n + (double)b1 * y1) - (double)b2 * y2 as a bit pattern, each
// step packed as a double; NOTCH_DECLINED outside the domain above.
static inline uint64_t Notch_Recursion_General(uint32_t n, uint32_t b1, uint64_t y1, uint32_t b2, uint64_t y2)
{
    const uint64_t s = Notch_Add(Notch_Widen(n), Notch_Mul(b1, y1));
    return Notch_Add(s, Notch_Mul(b2, y2) ^ (1ULL << 63));  // a - b as a + (-b)
}

// The general form with the truncated value; false (nothing written) outside its domain.
static inline int Notch_Recursion_General_U32(uint32_t n, uint32_t b1, uint64_t y1, uint32_t b2, uint64_t y2,
                                              uint64_t *y0, uint32_t *y0_u32)
{
    const uint64_t y = Notch_Recursion_General(n, b1, y1, b2, y2);
    if (((uint32_t)(y >> 52) & 0x7FFU) == 0x7FFU) {
        return 0;
    }
    *y0 = y;
    *y0_u32 = Notch_To_U32(y);
    return 1;
}

static inline uint32_t Notch_Float_Bits(float x)
{
    uint32_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

static inline uint64_t Notch_Double_Bits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

// ---------------------------------------------------------------------------------------------------
// The operating form: the same three roundings for the operands the filter sees while it runs, with
// each intermediate kept as a signed integer significand v and the exponent e of its last bit (value
// v * 2^e) instead of a packed double, and both additions done exactly in one 64-bit integer.
//
// Domain (anything else declines to the general form): y1 and y2 normal with biased exponents in
// NOTCH_Y_BIASED_MIN..NOTCH_Y_BIASED_MAX; b1, b2 normal floats; n zero or a normal float whose last
// bit lies 0 to 38 places above the last bit of the rounded b1 * y1; the sum n + b1 * y1 not zero;
// the exponents of the last bits of the sum and of b2 * y2 at most 9 apart.
//
// Why each step equals the double operation:
//  - Product (Notch_Product): exact in 77 bits; its leading 53 bits are kept and every bit below
//    them decides the rounding, nearest, ties to even: the rounding of the exact product.
//    |v| lies in 2^52..2^53 (2^53 after a carry, still the rounded value).
//  - Sum n + p1: with n = N * 2^en (|N| < 2^24) and p1 = v1 * 2^e1, k = en - e1 in 0..38 puts N * 2^k
//    on p1's grid without loss (|N * 2^k| < 2^62, |v1| <= 2^53: the sum fits a signed 64-bit integer
//    and is the exact sum). Notch_Round then rounds an exact integer: normalised to its leading bit
//    at 62 (a left shift, nothing lost), bits 62..10 kept, bits 9..0 decide (nearest, ties to even);
//    a sum that already has 53 significant bits is kept as it is (Notch_Round_Usual).
//  - Difference s - p2: both on the finer of the two grids (shifts of at most 9: |v| * 2^9 <= 2^62),
//    exact in 64 bits, rounded the same way. An exact zero is +0, as x - x is in round-to-nearest.
//  - Range: for y of biased exponent Ey and any normal float b, b * y lies in [2^(Ey-1149),
//    2^(Ey-894)); its last bit is at least 2^(Ey-1201). Every non-zero sum or difference is an integer
//    multiple of the last bit of a product (k >= 0, and the difference is taken on the finer grid) and
//    below 2^(Ey-892) + 2^128 (|n| < 2^128). With Ey in NOTCH_Y_BIASED_MIN..NOTCH_Y_BIASED_MAX
//    (256..1792) every intermediate and the result lie in [2^-945, 2^901): none is subnormal or
//    overflows, so rounding to 53 significant bits is the double rounding of each step.
#define NOTCH_Y_BIASED_MIN 256U
#define NOTCH_Y_BIASED_MAX 1792U

// v * 2^e (v not zero, |v| < 2^63) rounded to 53 significant bits: the rounded significand, with
// 2^52 <= |result| <= 2^53, and e raised to the exponent of its last bit.
static inline int64_t Notch_Round(int64_t v, int32_t *e)
{
    uint64_t u = v < 0 ? 0U - (uint64_t)v : (uint64_t)v;
    const int32_t shift = __builtin_clzll(u) - 1;  // leading bit to 62
    u <<= shift;
    u = (u + 0x1FFU + ((uint32_t)(u >> 10) & 1U)) >> 10;
    *e += 10 - shift;
    return v < 0 ? -(int64_t)u : (int64_t)u;
}

// Notch_Round where it is usually the identity: a v with 2^52 <= |v| < 2^53 already has 53
// significant bits (Notch_Round would shift it by 10 and back, and its rounding would add less than
// the bit it keeps), so it stays as it is; any other v goes through Notch_Round. The test needs no
// magnitude: v >> 52 is 1 for 2^52 <= v < 2^53 and -2 for -2^53 <= v < -2^52, and its one's
// complement for negative v makes both 1 (v = -2^52 gives 0 and takes Notch_Round, which returns it
// unchanged).
static inline int64_t Notch_Round_Usual(int64_t v, int32_t *e)
{
    const int32_t top = (int32_t)(v >> 52);
    if (((top < 0) ? ~top : top) == 1) [[likely]] {
        return v;
    }
    return Notch_Round(v, e);
}

// b * y rounded to double, for a normal float b and a normal double y: the signed significand
// (2^52 <= |v| <= 2^53) and in *e the exponent of its last bit.
//
// The exact product P = bs * m (bs 24 bits, m = m_hi * 2^32 + m_lo 53 bits) lies in [2^75, 2^77); it
// is formed as hi * 2^32 + lo32 with hi = m_hi * bs + (m_lo * bs >> 32) < 2^45 and lo32 the low word
// of m_lo * bs. The 53 kept bits are P >> 24 when P >= 2^76 (hi >= 2^44), else P >> 23; the dropped
// 24 or 23 bits, brought to the top of a 32-bit word (r, whose bit 0 is then 0), decide: up when r
// exceeds half (2^31), or equals it and the kept part is odd (ties to even); r with the kept part's
// lowest bit in its bit 0 exceeds half exactly then. A carry out of the kept part gives 2^53, the
// rounded value on the same grid.
static inline int64_t Notch_Product(uint32_t b, uint64_t y, int32_t *e)
{
    const uint32_t bs = (b & 0x7FFFFFU) | 0x800000U;
    const uint32_t m_hi = ((uint32_t)(y >> 32) & 0xFFFFFU) | 0x100000U;
    const uint64_t lo = (uint64_t)(uint32_t)y * bs;  // < 2^56
    const uint64_t hi = (uint64_t)m_hi * bs + (lo >> 32);
    const uint32_t lo32 = (uint32_t)lo;
    // b = bs * 2^(eb - 150), y = m * 2^(ey - 1075): P's bit 0 stands for 2^(eb + ey - 1225).
    int32_t exponent = (int32_t)((b >> 23) & 0xFFU) + (int32_t)((uint32_t)(y >> 52) & 0x7FFU) - 1225;
    uint64_t kept;
    uint32_t r;
    // With the filter's coefficients (significands 0xF2A145, 0xE551DE) the product nearly always
    // reaches 2^76: that is the straight path.
    if ((hi >> 44) != 0U) [[likely]] {
        kept = (hi << 8) | (lo32 >> 24);
        r = lo32 << 8;
        exponent += 24;
    } else {
        kept = (hi << 9) | (lo32 >> 23);
        r = lo32 << 9;
        exponent += 23;
    }
    kept += (uint64_t)((r | ((uint32_t)kept & 1U)) > 0x80000000U);
    *e = exponent;
    // Both products are positive while the bus voltage is.
    if (((b ^ (uint32_t)(y >> 32)) >> 31) != 0U) [[unlikely]] {
        return -(int64_t)kept;
    }
    return (int64_t)kept;
}

// y0 = ((double)n + (double)b1 * y1) - (double)b2 * y2 as a bit pattern and its truncated unsigned
// value (as Notch_To_U32 gives it); false (nothing written) outside the operating domain above.
static inline int Notch_Recursion_Operating(uint32_t n, uint32_t b1, uint64_t y1, uint32_t b2, uint64_t y2,
                                            uint64_t *y0, uint32_t *y0_u32)
{
    const uint32_t ey1 = (uint32_t)(y1 >> 52) & 0x7FFU;
    const uint32_t ey2 = (uint32_t)(y2 >> 52) & 0x7FFU;
    const uint32_t en = (n >> 23) & 0xFFU;
    if (ey1 - NOTCH_Y_BIASED_MIN > NOTCH_Y_BIASED_MAX - NOTCH_Y_BIASED_MIN ||
        ey2 - NOTCH_Y_BIASED_MIN > NOTCH_Y_BIASED_MAX - NOTCH_Y_BIASED_MIN ||
        ((b1 >> 23) & 0xFFU) - 1U >= 0xFEU || ((b2 >> 23) & 0xFFU) - 1U >= 0xFEU) [[unlikely]] {
        return 0;
    }
    int32_t es;
    int64_t s = Notch_Product(b1, y1, &es);
    if ((n << 1) != 0U) {
        // n = N * 2^(en - 150) on the product's grid.
        const uint32_t k = (uint32_t)((int32_t)en - 150 - es);
        if (en - 1U >= 0xFEU || k > 38U) [[unlikely]] {
            return 0;
        }
        const int64_t mn = (int64_t)((n & 0x7FFFFFU) | 0x800000U) * ((int64_t)1 << k);
        s += (n >> 31) != 0U ? -mn : mn;
        if (s == 0) [[unlikely]] {
            return 0;
        }
        s = Notch_Round_Usual(s, &es);
    }
    int32_t e2;
    const int64_t p2 = Notch_Product(b2, y2, &e2);
    // s - p2 on the finer grid of the two.
    const int32_t d = es - e2;
    if (d > 9 || d < -9) [[unlikely]] {
        return 0;
    }
    int64_t diff;
    int32_t e;
    if (d >= 0) {
        diff = s * ((int64_t)1 << d) - p2;
        e = e2;
    } else {
        diff = s - p2 * ((int64_t)1 << -d);
        e = es;
    }
    if (diff == 0) [[unlikely]] {
        *y0 = 0U;
        *y0_u32 = 0U;
        return 1;
    }
    const int64_t v = Notch_Round_Usual(diff, &e);
    const uint64_t magnitude = v < 0 ? 0U - (uint64_t)v : (uint64_t)v;
    // Pack: |v| = 2^52 + fraction (or 2^53, whose carry raises the exponent by itself).
    *y0 = (v < 0 ? (1ULL << 63) : 0U) + ((uint64_t)(uint32_t)(e + 1075 - 1) << 52) + magnitude;
    // Truncated: |v| * 2^e with 2^52 <= |v| <= 2^53 is at least 2^32 from e = -20 on and below 1
    // up to e = -54; in between the shift by 21..53 leaves at most 32 bits. Negative values give 0.
    // A shift by 32 or more (values below 2^21, the bus counts) takes the high word alone.
    if (v < 0 || e <= -54) [[unlikely]] {
        *y0_u32 = 0U;
    } else if (e >= -20) [[unlikely]] {
        *y0_u32 = 0xFFFFFFFFU;
    } else if (e <= -32) [[likely]] {
        *y0_u32 = (uint32_t)(magnitude >> 32) >> (uint32_t)(-32 - e);
    } else {
        *y0_u32 = (uint32_t)(magnitude >> (uint32_t)(-e));
    }
    return 1;
}

// y0 = ((double)n + (double)b1 * y1) - (double)b2 * y2 and its truncated unsigned value; false
// (nothing written) if an operand or intermediate lies outside the domain above. The operating form
// takes the filter's usual operands, the general form the rest of its domain.
static inline int Bandtrap_Recursion_Exact(float n, float b1, double y1, float b2, double y2, double *y0,
                                           uint32_t *y0_u32)
{
    const uint32_t nb = Notch_Float_Bits(n), b1b = Notch_Float_Bits(b1), b2b = Notch_Float_Bits(b2);
    const uint64_t y1b = Notch_Double_Bits(y1), y2b = Notch_Double_Bits(y2);
    uint64_t y;
    if (!Notch_Recursion_Operating(nb, b1b, y1b, b2b, y2b, &y, y0_u32) &&
        !Notch_Recursion_General_U32(nb, b1b, y1b, b2b, y2b, &y, y0_u32)) {
        return 0;
    }
    memcpy(y0, &y, sizeof y);
    return 1;
}

#endif
