// Timer0: compare channels A and B of a unit.
#pragma once

#include "ll_common.h"

#define TMR0_CH_A (0U)
#define TMR0_CH_B (1U)

// Clock, divider and function values are in channel A position for both channels; TMR0_Init shifts
// them for channel B.
#define TMR0_CLK_SRC_INTERN_CLK (0U)  // PCLK1
#define TMR0_CLK_SRC_SPEC_EVT (TMR0_BCONR_SYNCLKA)
#define TMR0_CLK_SRC_LRC (TMR0_BCONR_SYNSA)
#define TMR0_CLK_DIV1 (0U << TMR0_BCONR_CKDIVA_POS)
#define TMR0_CLK_DIV2 (1U << TMR0_BCONR_CKDIVA_POS)
#define TMR0_CLK_DIV4 (2U << TMR0_BCONR_CKDIVA_POS)
// The code is the power of two of the divider: 10 gives 1024, as 2 gives 4.
#define TMR0_CLK_DIV1024 (10U << TMR0_BCONR_CKDIVA_POS)
#define TMR0_FUNC_CMP (0U)
#define TMR0_FUNC_CAPT (TMR0_BCONR_CAPMDA)

#define TMR0_INT_CMP_A (TMR0_BCONR_INTENA)
// Unlike the values above, this is already shifted for its channel, so A and B can be ORed in one
// TMR0_IntCmd call.
#define TMR0_INT_CMP_B (TMR0_BCONR_INTENA << TMR0_BCONR_CH_B_SHIFT)
#define TMR0_FLAG_CMP_A (TMR0_STFLR_CMFA)
#define TMR0_FLAG_CMP_B (TMR0_STFLR_CMFB)

// The three 32-bit fields are ORed into one control word, so each must hold only its own bits.
typedef struct {
    uint32_t u32ClockSrc;
    uint32_t u32ClockDiv;
    uint32_t u32Func;
    uint16_t u16CompareValue;
} stc_tmr0_init_t;

int32_t TMR0_StructInit(stc_tmr0_init_t *pstcTmr0Init);
// Configures one channel (stopped, counter 0) with its clock, function and compare value.
int32_t TMR0_Init(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch, const stc_tmr0_init_t *pstcTmr0Init);
void TMR0_HWStopCondCmd(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch, en_functional_state_t enNewState);
void TMR0_IntCmd(CM_TMR0_TypeDef *TMR0x, uint32_t u32IntType, en_functional_state_t enNewState);
void TMR0_Start(CM_TMR0_TypeDef *TMR0x, uint32_t u32Ch);
