/*
 * Raises the system clock to 120 MHz by starting the crystal, then the PLL fed from it, then
 * switching over, with dividers and wait cycles set before the switch and caches enabled after it.
 */
#include "bsp_clock.h"

#include "ll_clk.h"
#include "ll_efm.h"
#include "ll_gpio.h"

// PLL from the crystal: M = 1, N = 60, P = Q = R = 4 (each field holds its factor minus 1).
#define BSP_PLL_CFGR                                                                       \
    ((0U << CMU_PLLHCFGR_PLLHM_POS) | CLK_PLL_SRC_XTAL | (59U << CMU_PLLHCFGR_PLLHN_POS) | \
     (3U << CMU_PLLHCFGR_PLLHR_POS) | (3U << CMU_PLLHCFGR_PLLHQ_POS) | (3U << CMU_PLLHCFGR_PLLHP_POS))

static void BSP_XtalOn(void)
{
    stc_clock_xtal_init_t stcXtalInit;

    (void)CLK_XtalStructInit(&stcXtalInit);
    stcXtalInit.u8State = CLK_XTAL_ON;
    stcXtalInit.u8Drv = CLK_XTAL_DRV_ULOW;
    stcXtalInit.u8Mode = CLK_XTAL_MD_OSC;
    stcXtalInit.u8StableTime = CLK_XTAL_STB_2MS;
    (void)CLK_XtalInit(&stcXtalInit);
}

static void BSP_PllOn(void)
{
    stc_clock_pll_init_t stcPLLHInit;

    (void)CLK_PLLStructInit(&stcPLLHInit);
    stcPLLHInit.u8PLLState = CLK_PLL_ON;
    // 8 MHz / 1 * 60 = 480 MHz, then 480 / 4 = 120 MHz on P, Q and R.
    stcPLLHInit.u32PLLCFGR = BSP_PLL_CFGR;
    (void)CLK_PLLInit(&stcPLLHInit);
}

void BSP_CLK_Init(void)
{
    // Set before the switch, so PCLK1 to PCLK4 get 120 / 2 = 60 MHz as soon as the PLL drives the
    // system clock.
    CLK_SetClockDiv(CLK_BUS_CLK_ALL, CLK_HCLK_DIV1 | CLK_PCLK0_DIV1 | CLK_PCLK1_DIV2 | CLK_PCLK2_DIV2 |
                                         CLK_PCLK3_DIV2 | CLK_PCLK4_DIV2);
    // The crystal's pins go analog before its oscillator is started.
    GPIO_AnalogCmd(GPIO_PORT_F, GPIO_PIN_00 | GPIO_PIN_01, ENABLE);
    BSP_XtalOn();
    BSP_PllOn();
    (void)EFM_SetWaitCycle(EFM_WAIT_CYCLE2);
    GPIO_SetReadWaitCycle(GPIO_RD_WAIT2);
    CLK_SetSysClockSrc(CLK_SYSCLK_SRC_PLL);
    // The reset is a pulse, released again before the caches are enabled.
    EFM_CacheRamReset(ENABLE);
    EFM_CacheRamReset(DISABLE);
    EFM_PrefetchCmd(ENABLE);
    EFM_DCacheCmd(ENABLE);
    EFM_ICacheCmd(ENABLE);
}
