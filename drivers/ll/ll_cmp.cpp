/*
 * Configures a comparator and switches its output paths. CMP_StructInit gives a record of zeros,
 * the caller fills it in, and CMP_NormalModeInit writes it to the registers; the two output
 * switches then work on single bits of OCR.
 */
#include "ll_cmp.h"

#include "ll_system.h"

#define CMP_SETTLE_US (1U)

int32_t CMP_StructInit(stc_cmp_init_t *pstcCmpInit)
{
    if (pstcCmpInit == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    *pstcCmpInit = stc_cmp_init_t{};
    return LL_OK;
}

int32_t CMP_NormalModeInit(CM_CMP_TypeDef *CMPx, const stc_cmp_init_t *pstcCmpInit)
{
    if ((CMPx == nullptr) || (pstcCmpInit == nullptr)) {
        return LL_ERR_INVD_PARAM;
    }
    CMPx->MDR = 0U;
    // Positive inputs use the upper four bits and negative inputs the lower four: INP2 with INM1
    // gives 0x20 | 0x01 = 0x21.
    CMPx->PMSR = (uint8_t)((pstcCmpInit->u16PositiveInput & CMP_PMSR_CVSL) |
                           (pstcCmpInit->u16NegativeInput & CMP_PMSR_RVSL));
    CMPx->FIR =
        (uint8_t)((CMPx->FIR & ~(CMP_FIR_FCKS | CMP_FIR_EDGS)) | (pstcCmpInit->u16OutFilter & CMP_FIR_FCKS) |
                  (pstcCmpInit->u16OutDetectEdge & CMP_FIR_EDGS));
    // Replaces the polarity bit alone, so output enables set earlier through OcrBitCmd survive a
    // new set-up.
    CMPx->OCR = (uint8_t)((CMPx->OCR & ~CMP_OCR_COPS) | (pstcCmpInit->u16OutPolarity & CMP_OCR_COPS));
    CMPx->HYSR = (uint8_t)(pstcCmpInit->u16HystVoltage & CMP_HYSR_HYS);
    CMPx->MDR = CMP_MDR_CENB;
    DDL_DelayUS(CMP_SETTLE_US);
    return LL_OK;
}

static void OcrBitCmd(CM_CMP_TypeDef *CMPx, uint8_t u8Bit, en_functional_state_t enNewState)
{
    if (enNewState == ENABLE) {
        CMPx->OCR = (uint8_t)(CMPx->OCR | u8Bit);
    } else {
        CMPx->OCR = (uint8_t)(CMPx->OCR & ~u8Bit);
    }
}

void CMP_CompareOutCmd(CM_CMP_TypeDef *CMPx, en_functional_state_t enNewState)
{
    OcrBitCmd(CMPx, CMP_OCR_COEN, enNewState);
}

void CMP_PinVcoutCmd(CM_CMP_TypeDef *CMPx, en_functional_state_t enNewState)
{
    OcrBitCmd(CMPx, CMP_OCR_CPOE, enNewState);
}
