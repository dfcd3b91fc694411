// Timer0 units 1 and 2, channel A in compare mode on PCLK1; unit 1 started here, unit 2 by the
// synchronous start in main.
#include "tmr0.h"

#include "ll_fcg.h"
#include "ll_interrupts.h"
#include "ll_system.h"
#include "ll_tmr0.h"
#include "variable.h"

// Sets up channel A of one unit with its compare interrupt enabled but leaves the counter stopped;
// the unit's clock gate has to be open before this runs.
static void Tmr0_Unit(CM_TMR0_TypeDef *TMR0x, u16 u16Compare)
{
    stc_tmr0_init_t stcTmr0Init;

    (void)TMR0_StructInit(&stcTmr0Init);
    stcTmr0Init.u32ClockSrc = TMR0_CLK_SRC_INTERN_CLK;
    stcTmr0Init.u32ClockDiv = TMR0_CLK_DIV1;
    stcTmr0Init.u32Func = TMR0_FUNC_CMP;
    stcTmr0Init.u16CompareValue = u16Compare;
    (void)TMR0_Init(TMR0x, TMR0_CH_A, &stcTmr0Init);
    DDL_DelayMS(1U);
    TMR0_HWStopCondCmd(TMR0x, TMR0_CH_A, ENABLE);
    DDL_DelayMS(1U);
    TMR0_IntCmd(TMR0x, TMR0_INT_CMP_A, ENABLE);
}

static void Tmr0_SamplingInterrupt(void)
{
    // A match request left pending from earlier would enter the handler as soon as the interrupt
    // is enabled, so it is dropped first.
    NVIC_ClearPendingIRQ(TMR0_2_IRQn);
    NVIC_SetPriority(TMR0_2_IRQn, DDL_IRQ_PRIO_02);
    NVIC_EnableIRQ(TMR0_2_IRQn);
}

void Tmr0_Init(void)
{
    FCG_Fcg2PeriphClockCmd(PWC_FCG2_TMR0_1, ENABLE);
    FCG_Fcg2PeriphClockCmd(PWC_FCG2_TMR0_2, ENABLE);
    Tmr0_Unit(CM_TMR0_1, TMR0_1_COMPARE);
    Tmr0_Unit(CM_TMR0_2, TMR0_2_COMPARE);
    // Unit 2 is still stopped here, so enabling its interrupt starts no control step yet.
    Tmr0_SamplingInterrupt();
    TMR0_Start(CM_TMR0_1, TMR0_CH_A);
}
