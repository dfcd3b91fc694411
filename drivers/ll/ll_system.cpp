/*
 * Tracks the system clock frequency and derives busy-wait delays from it. SystemCoreClock is a
 * stored value, so SystemCoreClockUpdate must run after each clock switch or the delays are scaled
 * by the old frequency.
 */
#include "ll_system.h"

#define CLK_SRC_HRC (0U)
#define CLK_SRC_MRC (1U)
#define CLK_SRC_LRC (2U)
#define CLK_SRC_XTAL (3U)
#define CLK_SRC_PLL (5U)

VARNIX_STATE uint32_t SystemCoreClock = HRC_VALUE;

static uint32_t PllOutputP(void)
{
    const uint32_t u32Cfg = CM_CMU->PLLHCFGR;
    const uint32_t u32In = ((u32Cfg & CMU_PLLHCFGR_PLLSRC) != 0U) ? HRC_VALUE : XTAL_VALUE;
    const uint32_t u32M = ((u32Cfg & CMU_PLLHCFGR_PLLHM) >> CMU_PLLHCFGR_PLLHM_POS) + 1U;
    const uint32_t u32N = ((u32Cfg & CMU_PLLHCFGR_PLLHN) >> CMU_PLLHCFGR_PLLHN_POS) + 1U;
    const uint32_t u32P = ((u32Cfg & CMU_PLLHCFGR_PLLHP) >> CMU_PLLHCFGR_PLLHP_POS) + 1U;
    // The fields hold each factor minus one. An 8 MHz crystal with fields M 0, N 59 and P 3 gives
    // 8 MHz * 60 / 4 = 120 MHz.
    return (u32In / u32M) * u32N / u32P;
}

void SystemCoreClockUpdate(void)
{
    switch (CM_CMU->CKSWR & CMU_CKSWR_CKSW) {
    case CLK_SRC_MRC:
        SystemCoreClock = MRC_VALUE;
        break;
    case CLK_SRC_LRC:
        SystemCoreClock = LRC_VALUE;
        break;
    case CLK_SRC_XTAL:
        SystemCoreClock = XTAL_VALUE;
        break;
    case CLK_SRC_PLL:
        SystemCoreClock = PllOutputP();
        break;
    case CLK_SRC_HRC:
    // Selections without a case of their own count as the internal oscillator.
    default:
        SystemCoreClock = HRC_VALUE;
        break;
    }
}

static void CycleCounterOn(void)
{
    // The trace enable comes first because the cycle counter's unit depends on it.
    CM_COREDEBUG->DEMCR |= COREDEBUG_DEMCR_TRCENA;
    CM_DWT->CTRL |= DWT_CTRL_CYCCNTENA;
}

static void DelayCycles(uint32_t u32Cycles)
{
    CycleCounterOn();
    const uint32_t u32Start = CM_DWT->CYCCNT;
    for (uint32_t u32Round = 0U; u32Round < u32Cycles; u32Round++) {
        // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 is 0x20 cycles.
        if ((uint32_t)(CM_DWT->CYCCNT - u32Start) >= u32Cycles) {
            break;
        }
    }
}

void DDL_DelayUS(uint32_t u32Delay)
{
    const uint32_t u32CyclesPerUs = SystemCoreClock / 1000000U;
    for (uint32_t u32Us = 0U; u32Us < u32Delay; u32Us++) {
        DelayCycles(u32CyclesPerUs);
    }
}

void DDL_DelayMS(uint32_t u32Delay)
{
    // At 16 MHz this is 16000 cycles; waiting one millisecond at a time avoids a product that
    // could overflow 32 bits.
    const uint32_t u32CyclesPerMs = SystemCoreClock / 1000U;
    for (uint32_t u32Ms = 0U; u32Ms < u32Delay; u32Ms++) {
        DelayCycles(u32CyclesPerMs);
    }
}
