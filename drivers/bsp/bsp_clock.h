// Board clock routine: 8 MHz crystal, PLL to 120 MHz, HCLK and PCLK0 120 MHz, PCLK1..4 60 MHz,
// two flash wait cycles, prefetch and caches on.
#pragma once

// The bus clocks this routine sets up, in Hz (the timers count PCLK1).
#define BSP_HCLK_FREQ (120000000UL)
#define BSP_PCLK1_FREQ (BSP_HCLK_FREQ / 2UL)

void BSP_CLK_Init(void);
