// Function-clock gates of the power controller: a cleared gate bit switches the unit's clock on.
#pragma once

#include "ll_common.h"

void PWC_FCG0_REG_Unlock(void);
void PWC_FCG0_REG_Lock(void);
void FCG_Fcg0PeriphClockCmd(uint32_t u32Fcg0Periph, en_functional_state_t enNewState);
void FCG_Fcg2PeriphClockCmd(uint32_t u32Fcg2Periph, en_functional_state_t enNewState);
void FCG_Fcg3PeriphClockCmd(uint32_t u32Fcg3Periph, en_functional_state_t enNewState);
