// Comparators: normal (single threshold) mode.
#pragma once

#include "ll_common.h"

// One bit per input, in the upper half of the byte, so that a negative input code fits below it in
// the same register.
#define CMP_POSITIVE_NONE (0U)
#define CMP_POSITIVE_INP1 (0x10U)
#define CMP_POSITIVE_INP2 (0x20U)
#define CMP_POSITIVE_INP3 (0x40U)
#define CMP_POSITIVE_INP4 (0x80U)
#define CMP_NEGATIVE_NONE (0U)
#define CMP_NEGATIVE_INM1 (0x01U)
#define CMP_NEGATIVE_INM2 (0x02U)
#define CMP_NEGATIVE_INM3 (0x04U)
#define CMP_NEGATIVE_INM4 (0x08U)
#define CMP_OUT_INVT_OFF (0U)
#define CMP_OUT_INVT_ON (CMP_OCR_COPS)
// Bit 4 stands for rising and bit 5 for falling, so BOTH is 0x10 | 0x20. The filter codes stay
// below bit 4 and share a register with these.
#define CMP_DETECT_EDGS_NONE (0x00U)
#define CMP_DETECT_EDGS_RISING (0x10U)
#define CMP_DETECT_EDGS_FALLING (0x20U)
#define CMP_DETECT_EDGS_BOTH (0x30U)
#define CMP_OUT_FILTER_NONE (0U)
// From here on code k divides the clock by 2^(k-1): code 7 gives 2^6 = 64.
#define CMP_OUT_FILTER_CLK (1U)
#define CMP_OUT_FILTER_CLK_DIV2 (2U)
#define CMP_OUT_FILTER_CLK_DIV4 (3U)
#define CMP_OUT_FILTER_CLK_DIV8 (4U)
#define CMP_OUT_FILTER_CLK_DIV16 (5U)
#define CMP_OUT_FILTER_CLK_DIV32 (6U)
#define CMP_OUT_FILTER_CLK_DIV64 (7U)
// The code counts steps of 10 mV.
#define CMP_HYST_VOLT_NONE (0U)
#define CMP_HYST_VOLT_10MV (1U)
#define CMP_HYST_VOLT_20MV (2U)
#define CMP_HYST_VOLT_30MV (3U)

// Start from CMP_StructInit, so that fields left alone mean no input, no filter, no edge and no
// hysteresis.
typedef struct {
    uint16_t u16PositiveInput;
    uint16_t u16NegativeInput;
    uint16_t u16OutPolarity;
    uint16_t u16OutDetectEdge;
    uint16_t u16OutFilter;
    uint16_t u16HystVoltage;
} stc_cmp_init_t;

int32_t CMP_StructInit(stc_cmp_init_t *pstcCmpInit);
// Stops the comparator, selects inputs, filter, edge, polarity and hysteresis, switches it on and
// waits for it to settle.
int32_t CMP_NormalModeInit(CM_CMP_TypeDef *CMPx, const stc_cmp_init_t *pstcCmpInit);
void CMP_CompareOutCmd(CM_CMP_TypeDef *CMPx, en_functional_state_t enNewState);
void CMP_PinVcoutCmd(CM_CMP_TypeDef *CMPx, en_functional_state_t enNewState);
