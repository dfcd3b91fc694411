// Core clock variable of the system file and the busy-wait delays that count on it.
#pragma once

#include "ll_common.h"

#define HRC_VALUE (16000000U)  // internal high-speed oscillator after reset (our own choice)
#define MRC_VALUE (8000000U)
#define LRC_VALUE (32768U)
#define XTAL_VALUE (8000000U)  // board crystal

// System clock (SYSCLK) in Hz; HCLK is SystemCoreClock >> SCFGR.HCLKS.
extern uint32_t SystemCoreClock;

// Recomputes SystemCoreClock from the clock unit's source selection and PLL word.
void SystemCoreClockUpdate(void);

// Busy waits measured in core cycles (the core's cycle counter); each poll of the counter is one
// round and a wait never takes more rounds than it has cycles, so it ends even where the counter
// does not move.
void DDL_DelayUS(uint32_t u32Delay);
void DDL_DelayMS(uint32_t u32Delay);
