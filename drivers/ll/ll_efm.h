// Flash controller: register protection, wait cycles, prefetch and caches.
#pragma once

#include "ll_common.h"

// The number is the field value itself; EFM_SetWaitCycle cuts off bits beyond the field.
#define EFM_WAIT_CYCLE0 (0U)
#define EFM_WAIT_CYCLE1 (1U)
#define EFM_WAIT_CYCLE2 (2U)
#define EFM_WAIT_CYCLE3 (3U)
#define EFM_WAIT_CYCLE4 (4U)
#define EFM_WAIT_CYCLE5 (5U)

void EFM_REG_Unlock(void);
void EFM_REG_Lock(void);
int32_t EFM_SetWaitCycle(uint32_t u32WaitCycle);
void EFM_CacheRamReset(en_functional_state_t enNewState);
// Prefetch and the two caches have a bit each, so switching one leaves the others as they are.
void EFM_PrefetchCmd(en_functional_state_t enNewState);
void EFM_DCacheCmd(en_functional_state_t enNewState);
void EFM_ICacheCmd(en_functional_state_t enNewState);
