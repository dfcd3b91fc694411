/*
 * Opens and closes the write protection of register groups chosen by a bit mask. LL_PERIPH_WE and
 * LL_PERIPH_WP test the same bits in the same order and hand each group to its own unlock or lock
 * function. No nesting count is kept here, so one LL_PERIPH_WP call ends the access that several
 * LL_PERIPH_WE calls asked for.
 */
#include "ll_common.h"

#include "ll_efm.h"
#include "ll_fcg.h"
#include "ll_gpio.h"
#include "ll_pwc.h"

static void SRAM_REG_Unlock(void)
{
    CM_SRAMC->WTPR = SRAMC_PR_UNLOCK;
    CM_SRAMC->CKPR = SRAMC_PR_UNLOCK;
}

static void SRAM_REG_Lock(void)
{
    CM_SRAMC->WTPR = SRAMC_PR_LOCK;
    CM_SRAMC->CKPR = SRAMC_PR_LOCK;
}

void LL_PERIPH_WE(uint32_t u32Periph)
{
    if ((u32Periph & LL_PERIPH_EFM) != 0U) {
        EFM_REG_Unlock();
    }
    if ((u32Periph & LL_PERIPH_FCG) != 0U) {
        PWC_FCG0_REG_Unlock();
    }
    if ((u32Periph & LL_PERIPH_GPIO) != 0U) {
        GPIO_REG_Unlock();
    }
    if ((u32Periph & LL_PERIPH_LVD) != 0U) {
        // This group and the clock group below share the power controller's lock function and
        // differ in the code passed, so they can be opened separately.
        PWC_REG_Unlock(PWC_UNLOCK_CODE2);
    }
    if ((u32Periph & LL_PERIPH_PWC_CLK_RMU) != 0U) {
        PWC_REG_Unlock((uint16_t)(PWC_UNLOCK_CODE0 | PWC_UNLOCK_CODE1));
    }
    if ((u32Periph & LL_PERIPH_SRAM) != 0U) {
        SRAM_REG_Unlock();
    }
}

void LL_PERIPH_WP(uint32_t u32Periph)
{
    if ((u32Periph & LL_PERIPH_EFM) != 0U) {
        EFM_REG_Lock();
    }
    if ((u32Periph & LL_PERIPH_FCG) != 0U) {
        PWC_FCG0_REG_Lock();
    }
    if ((u32Periph & LL_PERIPH_GPIO) != 0U) {
        GPIO_REG_Lock();
    }
    if ((u32Periph & LL_PERIPH_LVD) != 0U) {
        PWC_REG_Lock(PWC_UNLOCK_CODE2);
    }
    if ((u32Periph & LL_PERIPH_PWC_CLK_RMU) != 0U) {
        PWC_REG_Lock((uint16_t)(PWC_UNLOCK_CODE0 | PWC_UNLOCK_CODE1));
    }
    if ((u32Periph & LL_PERIPH_SRAM) != 0U) {
        SRAM_REG_Lock();
    }
}
