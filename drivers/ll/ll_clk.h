// Clock unit: bus dividers, crystal, PLL and the system clock source.
#pragma once

#include "ll_common.h"

// Bus clocks of CLK_SetClockDiv and their dividers (field value = log2 of the divider).
#define CLK_BUS_PCLK0 (CMU_SCFGR_PCLK0S)
#define CLK_BUS_PCLK1 (CMU_SCFGR_PCLK1S)
#define CLK_BUS_PCLK2 (CMU_SCFGR_PCLK2S)
#define CLK_BUS_PCLK3 (CMU_SCFGR_PCLK3S)
#define CLK_BUS_PCLK4 (CMU_SCFGR_PCLK4S)
#define CLK_BUS_HCLK (CMU_SCFGR_HCLKS)
#define CLK_BUS_CLK_ALL \
    (CLK_BUS_PCLK0 | CLK_BUS_PCLK1 | CLK_BUS_PCLK2 | CLK_BUS_PCLK3 | CLK_BUS_PCLK4 | CLK_BUS_HCLK)
#define CLK_HCLK_DIV1 (0U << CMU_SCFGR_HCLKS_POS)
#define CLK_HCLK_DIV2 (1U << CMU_SCFGR_HCLKS_POS)
#define CLK_PCLK0_DIV1 (0U << CMU_SCFGR_PCLK0S_POS)
#define CLK_PCLK0_DIV2 (1U << CMU_SCFGR_PCLK0S_POS)
#define CLK_PCLK1_DIV1 (0U << CMU_SCFGR_PCLK1S_POS)
#define CLK_PCLK1_DIV2 (1U << CMU_SCFGR_PCLK1S_POS)
#define CLK_PCLK2_DIV1 (0U << CMU_SCFGR_PCLK2S_POS)
#define CLK_PCLK2_DIV2 (1U << CMU_SCFGR_PCLK2S_POS)
#define CLK_PCLK3_DIV1 (0U << CMU_SCFGR_PCLK3S_POS)
#define CLK_PCLK3_DIV2 (1U << CMU_SCFGR_PCLK3S_POS)
#define CLK_PCLK4_DIV1 (0U << CMU_SCFGR_PCLK4S_POS)
#define CLK_PCLK4_DIV2 (1U << CMU_SCFGR_PCLK4S_POS)

// Crystal
#define CLK_XTAL_ON (0U)
#define CLK_XTAL_OFF (CMU_XTALCR_XTALSTP)
#define CLK_XTAL_MD_OSC (0U)
#define CLK_XTAL_MD_EXCLK (CMU_XTALCFGR_XTALMS)
#define CLK_XTAL_DRV_HIGH (0U << CMU_XTALCFGR_XTALDRV_POS)
#define CLK_XTAL_DRV_MID (1U << CMU_XTALCFGR_XTALDRV_POS)
#define CLK_XTAL_DRV_LOW (2U << CMU_XTALCFGR_XTALDRV_POS)
#define CLK_XTAL_DRV_ULOW (3U << CMU_XTALCFGR_XTALDRV_POS)
#define CLK_XTAL_STB_500US (3U)
#define CLK_XTAL_STB_1MS (4U)
#define CLK_XTAL_STB_2MS (5U)
#define CLK_XTAL_STB_4MS (6U)

typedef struct {
    uint8_t u8State;
    uint8_t u8Mode;
    uint8_t u8Drv;
    uint8_t u8StableTime;
} stc_clock_xtal_init_t;

// PLL: the configuration word has the layout of CM_CMU->PLLHCFGR (each factor minus 1).
#define CLK_PLL_ON (0U)
#define CLK_PLL_OFF (CMU_PLLHCR_PLLHOFF)
#define CLK_PLL_SRC_XTAL (0U)
#define CLK_PLL_SRC_HRC (CMU_PLLHCFGR_PLLSRC)

typedef struct {
    uint8_t u8PLLState;
    uint32_t u32PLLCFGR;
} stc_clock_pll_init_t;

// System clock sources (values of CKSWR)
#define CLK_SYSCLK_SRC_HRC (0U)
#define CLK_SYSCLK_SRC_MRC (1U)
#define CLK_SYSCLK_SRC_LRC (2U)
#define CLK_SYSCLK_SRC_XTAL (3U)
#define CLK_SYSCLK_SRC_PLL (5U)

// Polling rounds an oscillator gets to report itself stable.
#define CLK_STB_TIMEOUT (0x20000U)

void CLK_SetClockDiv(uint32_t u32Clock, uint32_t u32Div);
int32_t CLK_XtalStructInit(stc_clock_xtal_init_t *pstcXtalInit);
int32_t CLK_XtalInit(const stc_clock_xtal_init_t *pstcXtalInit);
int32_t CLK_PLLStructInit(stc_clock_pll_init_t *pstcPLLInit);
int32_t CLK_PLLInit(const stc_clock_pll_init_t *pstcPLLInit);
// Switches the system clock and updates SystemCoreClock.
void CLK_SetSysClockSrc(uint8_t u8Src);
