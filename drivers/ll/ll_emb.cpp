/*
 * Selects how a brake source releases the PWM, and handles its interrupts and flags by bit mask.
 */
#include "ll_emb.h"

void EMB_SetReleasePwmCond(CM_EMB_TypeDef *EMBx, uint32_t u32Event, uint32_t u32Cond)
{
    // A set bit means release by state; a condition other than STAT_ZERO selects release by flag.
    if (u32Cond == EMB_RELEASE_PWM_COND_STAT_ZERO) {
        EMBx->RLSSEL |= u32Event;
    } else {
        EMBx->RLSSEL &= ~u32Event;
    }
}

void EMB_IntCmd(CM_EMB_TypeDef *EMBx, uint32_t u32IntType, en_functional_state_t enNewState)
{
    if (enNewState == ENABLE) {
        EMBx->INTEN |= u32IntType;
    } else {
        EMBx->INTEN &= ~u32IntType;
    }
}

en_flag_status_t EMB_GetStatus(const CM_EMB_TypeDef *EMBx, uint32_t u32Flag)
{
    return ((EMBx->STAT & u32Flag) != 0U) ? SET : RESET;
}

void EMB_ClearStatus(CM_EMB_TypeDef *EMBx, uint32_t u32Flag)
{
    // A plain write, so flags not named in the mask get a 0.
    EMBx->STATCLR = u32Flag;
}
