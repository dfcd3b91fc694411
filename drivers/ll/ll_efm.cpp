/*
 * Handles the flash controller's key register and the settings in FRMC. The setters read FRMC,
 * change their own bits and write it back, so wait cycles, prefetch and caches can be set
 * separately.
 */
#include "ll_efm.h"

void EFM_REG_Unlock(void)
{
    // The two keys must be written in this order.
    CM_EFM->FAPRT = EFM_FAPRT_KEY1;
    CM_EFM->FAPRT = EFM_FAPRT_KEY2;
}

void EFM_REG_Lock(void)
{
    CM_EFM->FAPRT = EFM_FAPRT_LOCK;
}

int32_t EFM_SetWaitCycle(uint32_t u32WaitCycle)
{
    CM_EFM->FRMC = (CM_EFM->FRMC & ~EFM_FRMC_FLWT) | (u32WaitCycle & EFM_FRMC_FLWT);
    return LL_OK;
}

static void EFM_FrmcBitCmd(uint32_t u32Bit, en_functional_state_t enNewState)
{
    if (enNewState == ENABLE) {
        CM_EFM->FRMC |= u32Bit;
    } else {
        CM_EFM->FRMC &= ~u32Bit;
    }
}

// ENABLE leaves the reset bit set; a second call with DISABLE takes it back.
void EFM_CacheRamReset(en_functional_state_t enNewState)
{
    EFM_FrmcBitCmd(EFM_FRMC_CRST, enNewState);
}

void EFM_PrefetchCmd(en_functional_state_t enNewState)
{
    EFM_FrmcBitCmd(EFM_FRMC_PREFETE, enNewState);
}

void EFM_DCacheCmd(en_functional_state_t enNewState)
{
    EFM_FrmcBitCmd(EFM_FRMC_DCACHE, enNewState);
}

void EFM_ICacheCmd(en_functional_state_t enNewState)
{
    EFM_FrmcBitCmd(EFM_FRMC_ICACHE, enNewState);
}
