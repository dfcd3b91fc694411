#include "ll_pwc.h"

void PWC_REG_Unlock(uint16_t u16Module)
{
    const uint16_t enables = (uint16_t)(CM_PWC->FPRC & PWC_FPRC_WE_MASK);
    CM_PWC->FPRC = (uint16_t)(PWC_WRITE_ENABLE | enables | (u16Module & PWC_FPRC_WE_MASK));
}

void PWC_REG_Lock(uint16_t u16Module)
{
    const uint16_t enables = (uint16_t)(CM_PWC->FPRC & PWC_FPRC_WE_MASK);
    CM_PWC->FPRC = (uint16_t)(PWC_WRITE_ENABLE | (enables & ~(u16Module & PWC_FPRC_WE_MASK)));
}

void PWC_LVD_ClearStatus(uint8_t u8Flag)
{
    if ((u8Flag & PWC_LVD1_FLAG_DETECT) != 0U) {
        CM_PWC->LVDCSR1 = (uint8_t)(CM_PWC->LVDCSR1 & ~PWC_LVDCSR_DETF);
    }
    if ((u8Flag & PWC_LVD2_FLAG_DETECT) != 0U) {
        CM_PWC->LVDCSR2 = (uint8_t)(CM_PWC->LVDCSR2 & ~PWC_LVDCSR_DETF);
    }
}
