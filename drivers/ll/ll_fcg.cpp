/*
 * Switches unit clocks through gate bits, where a cleared bit means running. Several units of one
 * register can be combined in one mask.
 */
#include "ll_fcg.h"

void PWC_FCG0_REG_Unlock(void)
{
    // The key accompanies both writes; the PRT0 bit alone tells unlocking from locking.
    CM_PWC->FCG0PC = PWC_FCG0PC_KEY | PWC_FCG0PC_PRT0;
}

void PWC_FCG0_REG_Lock(void)
{
    CM_PWC->FCG0PC = PWC_FCG0PC_KEY;
}

// The do/while wrapper makes the macro a single statement. The register argument is read and
// written back, so gates outside the mask keep their state.
#define FCG_CLOCK_CMD(reg, periph, state) \
    do {                                  \
        if ((state) == ENABLE) {          \
            (reg) &= ~(periph);           \
        } else {                          \
            (reg) |= (periph);            \
        }                                 \
    } while (false)

void FCG_Fcg0PeriphClockCmd(uint32_t u32Fcg0Periph, en_functional_state_t enNewState)
{
    FCG_CLOCK_CMD(CM_PWC->FCG0, u32Fcg0Periph, enNewState);
}

void FCG_Fcg2PeriphClockCmd(uint32_t u32Fcg2Periph, en_functional_state_t enNewState)
{
    FCG_CLOCK_CMD(CM_PWC->FCG2, u32Fcg2Periph, enNewState);
}

void FCG_Fcg3PeriphClockCmd(uint32_t u32Fcg3Periph, en_functional_state_t enNewState)
{
    FCG_CLOCK_CMD(CM_PWC->FCG3, u32Fcg3Periph, enNewState);
}
