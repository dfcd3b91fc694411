/*
 * Sets bus dividers, starts the crystal and the PLL, and selects the system clock. An oscillator
 * is stopped, configured, restarted and then polled until its stable flag appears, so a source
 * should have returned LL_OK before CLK_SetSysClockSrc selects it.
 */
#include "ll_clk.h"

#include "ll_system.h"

// Buses can be combined with |, and they change in one write. With CLK_BUS_HCLK and CLK_HCLK_DIV2
// just the HCLK field is replaced; divider bits of unselected buses are dropped.
void CLK_SetClockDiv(uint32_t u32Clock, uint32_t u32Div)
{
    const uint32_t u32Mask = u32Clock & CLK_BUS_CLK_ALL;
    CM_CMU->SCFGR = (CM_CMU->SCFGR & ~u32Mask) | (u32Div & u32Mask);
}

static int32_t WaitStable(uint8_t u8Flag)
{
    // The limit counts polls, not time: 0x20000 is 131072 reads.
    for (uint32_t u32Round = 0U; u32Round < CLK_STB_TIMEOUT; u32Round++) {
        if ((CM_CMU->OSCSTBSR & u8Flag) != 0U) {
            return LL_OK;
        }
    }
    return LL_ERR_TIMEOUT;
}

int32_t CLK_XtalStructInit(stc_clock_xtal_init_t *pstcXtalInit)
{
    if (pstcXtalInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    // The default state is off, so a caller who wants the crystal must set CLK_XTAL_ON.
    pstcXtalInit->u8State = CLK_XTAL_OFF;
    pstcXtalInit->u8Mode = CLK_XTAL_MD_OSC;
    pstcXtalInit->u8Drv = CLK_XTAL_DRV_HIGH;
    pstcXtalInit->u8StableTime = CLK_XTAL_STB_2MS;
    return LL_OK;
}

int32_t CLK_XtalInit(const stc_clock_xtal_init_t *pstcXtalInit)
{
    if (pstcXtalInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    CM_CMU->XTALCR = CMU_XTALCR_XTALSTP;
    CM_CMU->XTALCFGR = (uint8_t)(pstcXtalInit->u8Drv | pstcXtalInit->u8Mode);
    CM_CMU->XTALSTBCR = (uint8_t)(pstcXtalInit->u8StableTime & CMU_XTALSTBCR_XTALSTB);
    if (pstcXtalInit->u8State != CLK_XTAL_ON) {
        return LL_OK;
    }
    CM_CMU->XTALCR = 0U;
    return WaitStable(CMU_OSCSTBSR_XTALSTBF);
}

int32_t CLK_PLLStructInit(stc_clock_pll_init_t *pstcPLLInit)
{
    if (pstcPLLInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    pstcPLLInit->u8PLLState = CLK_PLL_OFF;
    // Fields hold the factor minus 1: M 0 means 1, N 19 means 20, and R, Q and P 1 mean 2.
    pstcPLLInit->u32PLLCFGR = (0U << CMU_PLLHCFGR_PLLHM_POS) | CLK_PLL_SRC_XTAL |
                              (19U << CMU_PLLHCFGR_PLLHN_POS) | (1U << CMU_PLLHCFGR_PLLHR_POS) |
                              (1U << CMU_PLLHCFGR_PLLHQ_POS) | (1U << CMU_PLLHCFGR_PLLHP_POS);
    return LL_OK;
}

int32_t CLK_PLLInit(const stc_clock_pll_init_t *pstcPLLInit)
{
    if (pstcPLLInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    CM_CMU->PLLHCR = CMU_PLLHCR_PLLHOFF;
    CM_CMU->PLLHCFGR = pstcPLLInit->u32PLLCFGR;
    if (pstcPLLInit->u8PLLState != CLK_PLL_ON) {
        return LL_OK;
    }
    CM_CMU->PLLHCR = 0U;
    return WaitStable(CMU_OSCSTBSR_PLLHSTBF);
}

void CLK_SetSysClockSrc(uint8_t u8Src)
{
    CM_CMU->CKSWR = (uint8_t)(u8Src & CMU_CKSWR_CKSW);
    // Comes after the switch, so that SystemCoreClock follows the new source.
    SystemCoreClockUpdate();
}
