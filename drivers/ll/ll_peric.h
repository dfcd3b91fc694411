// Peripheral common block: the synchronous start of timer units.
#pragma once

#include "ll_common.h"

// Starts the selected timer units (PERIC_TMR_SYNENR_... bits) in one instant.
void LL_TMR_SWSyncStart(uint32_t u32Unit);
