/*
 * Configures and starts the two compare channels of a Timer0 unit. Both share BCONR, with channel
 * B's fields a fixed shift above channel A's, so settings are written in channel A form and moved
 * by ChShift. TMR0_Init rewrites the whole half of its channel, so the stop condition, interrupt
 * and start calls must come after it.
 */
#include "ll_tmr0.h"

#define TMR0_CH_FIELDS (0x0000FFFFU)

static uint32_t ChShift(uint32_t u32Ch)
{
    // Any value other than TMR0_CH_B selects channel A.
    return (u32Ch == TMR0_CH_B) ? TMR0_BCONR_CH_B_SHIFT : 0U;
}

static void BconrBitCmd(CM_TMR0_TypeDef *TMR0x, uint32_t u32Bits, en_functional_state_t enNewState)
{
    if (enNewState == ENABLE) {
        TMR0x->BCONR |= u32Bits;
    } else {
        TMR0x->BCONR &= ~u32Bits;
    }
}

int32_t TMR0_StructInit(stc_tmr0_init_t *pstcTmr0Init)
{
    if (pstcTmr0Init == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    pstcTmr0Init->u32ClockSrc = TMR0_CLK_SRC_INTERN_CLK;
    pstcTmr0Init->u32ClockDiv = TMR0_CLK_DIV1;
    pstcTmr0Init->u32Func = TMR0_FUNC_CMP;
    // The largest 16-bit compare value is the default, giving the longest count.
    pstcTmr0Init->u16CompareValue = 0xFFFFU;
    return LL_OK;
}

int32_t TMR0_Init(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch, const stc_tmr0_init_t *pstcTmr0Init)
{
    if ((TMR0x == nullptr) || (pstcTmr0Init == nullptr)) {
        return LL_ERR_INVD_PARAM;
    }
    const uint32_t u32Shift = ChShift(u32Ch);
    const uint32_t u32Fields = pstcTmr0Init->u32ClockSrc | pstcTmr0Init->u32ClockDiv | pstcTmr0Init->u32Func;
    // The mask clears the channel's old start and interrupt bits as well, while the other channel
    // keeps its own.
    TMR0x->BCONR =
        (TMR0x->BCONR & ~(TMR0_CH_FIELDS << u32Shift)) | ((u32Fields & TMR0_CH_FIELDS) << u32Shift);
    if (u32Ch == TMR0_CH_B) {
        TMR0x->CNTBR = 0U;
        TMR0x->CMPBR = pstcTmr0Init->u16CompareValue;
    } else {
        TMR0x->CNTAR = 0U;
        TMR0x->CMPAR = pstcTmr0Init->u16CompareValue;
    }
    return LL_OK;
}

void TMR0_HWStopCondCmd(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch, en_functional_state_t enNewState)
{
    BconrBitCmd(TMR0x, TMR0_BCONR_HSTPA << ChShift(u32Ch), enNewState);
}

void TMR0_IntCmd(CM_TMR0_TypeDef *TMR0x, uint32_t u32IntType, en_functional_state_t enNewState)
{
    // The type is already in register position, so it is masked but not shifted.
    BconrBitCmd(TMR0x, u32IntType & (TMR0_INT_CMP_A | TMR0_INT_CMP_B), enNewState);
}

void TMR0_Start(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch)
{
    BconrBitCmd(TMR0x, TMR0_BCONR_CSTA << ChShift(u32Ch), ENABLE);
}
