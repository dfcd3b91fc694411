// 32-bit two's-complement arithmetic of the control path.
//
// The loops add and multiply signed 32-bit sums whose values can run past the 32-bit range
// (an integrator preset from outside its range): the Cortex-M4's ADD and MUL then keep the
// low 32 bits, and so must the host. On plain int32_t that overflow is undefined in C++; these
// helpers compute in uint32_t, where the low 32 bits are defined, and convert back (defined modulo
// 2^32 since C++20). Each compiles to the one instruction of the plain operator.
#ifndef VARNIX_WRAP_H
#define VARNIX_WRAP_H

#include <stdint.h>

static inline int32_t S32_ADD(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

static inline int32_t S32_MUL(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

#endif
