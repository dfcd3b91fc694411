/*
 * Guards the power controller's registers and sets up its two low-voltage detectors. Unlock and
 * lock change single write enables in FPRC under the write key. The detector functions do not
 * unlock anything themselves, so a caller unlocks with PWC_UNLOCK_CODE2, configures or clears
 * flags, then locks again.
 */
#include "ll_pwc.h"

void PWC_REG_Unlock(uint16_t u16Module)
{
    const uint16_t enables = (uint16_t)(CM_PWC->FPRC & PWC_FPRC_WE_MASK);
    // The current enables are written back with the new one: with 0x02 set, code 0xA508 writes
    // 0xA50A.
    CM_PWC->FPRC = (uint16_t)(PWC_WRITE_ENABLE | enables | (u16Module & PWC_FPRC_WE_MASK));
}

void PWC_REG_Lock(uint16_t u16Module)
{
    const uint16_t enables = (uint16_t)(CM_PWC->FPRC & PWC_FPRC_WE_MASK);
    // Only the enable bits of the code are removed; the key must accompany this write too.
    CM_PWC->FPRC = (uint16_t)(PWC_WRITE_ENABLE | (enables & ~(u16Module & PWC_FPRC_WE_MASK)));
}

void PWC_LVD_ClearStatus(uint8_t u8Flag)
{
    // The flags are tested separately, so one call can clear both detectors.
    if ((u8Flag & PWC_LVD1_FLAG_DETECT) != 0U) {
        CM_PWC->LVDCSR1 = (uint8_t)(CM_PWC->LVDCSR1 & ~PWC_LVDCSR_DETF);
    }
    if ((u8Flag & PWC_LVD2_FLAG_DETECT) != 0U) {
        CM_PWC->LVDCSR2 = (uint8_t)(CM_PWC->LVDCSR2 & ~PWC_LVDCSR_DETF);
    }
}

int32_t PWC_LVD_StructInit(stc_pwc_lvd_init_t *pstcLvdInit)
{
    if (pstcLvdInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    // The defaults leave detector, output and exception off, so a caller has to switch on what it
    // wants.
    pstcLvdInit->u32State = PWC_LVD_OFF;
    pstcLvdInit->u32CompareOutputState = PWC_LVD_CMP_OFF;
    pstcLvdInit->u32ExceptionType = PWC_LVD_EXP_TYPE_NONE;
    pstcLvdInit->u32Filter = PWC_LVD_FILTER_OFF;
    pstcLvdInit->u32FilterClock = PWC_LVD_FILTER_LRC_MUL2;
    pstcLvdInit->u32ThresholdVoltage = PWC_LVD_THRESHOLD_LVL0;
    pstcLvdInit->u32TriggerEdge = PWC_LVD_TRIG_RISING;
    return LL_OK;
}

int32_t PWC_LVD_Init(uint8_t u8Ch, const stc_pwc_lvd_init_t *pstcLvdInit)
{
    if ((pstcLvdInit == nullptr) || (u8Ch > PWC_LVD_CH2)) {
        return LL_ERR_INVD_PARAM;
    }
    const uint8_t u8Cr =
        (uint8_t)((pstcLvdInit->u32ThresholdVoltage & PWC_LVDCR_LVL) |
                  (pstcLvdInit->u32TriggerEdge & PWC_LVDCR_EDG) | (pstcLvdInit->u32Filter & PWC_LVDCR_NFDIS) |
                  (pstcLvdInit->u32FilterClock & PWC_LVDCR_NFS));
    // Bits of LVDCSR outside this mask, such as the detect flag, are carried over unchanged.
    const uint8_t u8CsrMask = (uint8_t)(PWC_LVDCSR_EN | PWC_LVDCSR_CMPOE | PWC_LVDCSR_IRE | PWC_LVDCSR_IRS);
    const uint8_t u8Csr = (uint8_t)((pstcLvdInit->u32State | pstcLvdInit->u32CompareOutputState |
                                     pstcLvdInit->u32ExceptionType) &
                                    u8CsrMask);
    if (u8Ch == PWC_LVD_CH1) {
        // Threshold, edge and filter go in before the enable, so a detector being switched on
        // starts with its new settings.
        CM_PWC->LVDCR1 = u8Cr;
        CM_PWC->LVDCSR1 = (uint8_t)((CM_PWC->LVDCSR1 & ~u8CsrMask) | u8Csr);
    } else {
        CM_PWC->LVDCR2 = u8Cr;
        CM_PWC->LVDCSR2 = (uint8_t)((CM_PWC->LVDCSR2 & ~u8CsrMask) | u8Csr);
    }
    return LL_OK;
}
