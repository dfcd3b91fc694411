// Board clock routine: 8 MHz crystal, PLL to 120 MHz, HCLK and PCLK0 120 MHz, PCLK1..4 60 MHz,
// two flash wait cycles, prefetch and caches on.
#pragma once

void BSP_CLK_Init(void);
