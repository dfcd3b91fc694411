// Power controller: register write protection and the low-voltage detectors' flags.
#pragma once

#include <cstdint>

#include "ll_common.h"

// FPRC write key and unlock codes (key in the upper byte, the unlocked group's enable below).
#define PWC_WRITE_ENABLE (0xA500U)
#define PWC_UNLOCK_CODE0 (0xA501U)
#define PWC_UNLOCK_CODE1 (0xA502U)  // clock and power-mode registers
#define PWC_UNLOCK_CODE2 (0xA508U)  // low-voltage detector registers

// Detect flags of the low-voltage detectors (our own encoding: one bit per detector).
#define PWC_LVD1_FLAG_DETECT (0x01U)
#define PWC_LVD2_FLAG_DETECT (0x02U)

// Sets the write enable that the code carries, leaving the other enables as they are.
void PWC_REG_Unlock(uint16_t u16Module);
// Clears the write enable that the code carries again, under the write key PWC_WRITE_ENABLE.
void PWC_REG_Lock(uint16_t u16Module);
// Clears the selected detect flags (needs the low-voltage detector registers unlocked).
void PWC_LVD_ClearStatus(uint8_t u8Flag);

// Low-voltage detector set-up
#define PWC_LVD_CH1 (0U)
#define PWC_LVD_CH2 (1U)
#define PWC_LVD_OFF (0U)
#define PWC_LVD_ON (PWC_LVDCSR_EN)
#define PWC_LVD_CMP_OFF (0U)
#define PWC_LVD_CMP_ON (PWC_LVDCSR_CMPOE)
#define PWC_LVD_EXP_TYPE_NONE (0U)
#define PWC_LVD_EXP_TYPE_INT (PWC_LVDCSR_IRE | (0U << PWC_LVDCSR_IRS_POS))
#define PWC_LVD_EXP_TYPE_NMI (PWC_LVDCSR_IRE | (1U << PWC_LVDCSR_IRS_POS))
#define PWC_LVD_EXP_TYPE_RST (PWC_LVDCSR_IRE | (2U << PWC_LVDCSR_IRS_POS))
#define PWC_LVD_FILTER_ON (0U)
#define PWC_LVD_FILTER_OFF (PWC_LVDCR_NFDIS)
#define PWC_LVD_FILTER_LRC_DIV4 (0U << PWC_LVDCR_NFS_POS)
#define PWC_LVD_FILTER_LRC_DIV2 (1U << PWC_LVDCR_NFS_POS)
#define PWC_LVD_FILTER_LRC_MUL1 (2U << PWC_LVDCR_NFS_POS)
#define PWC_LVD_FILTER_LRC_MUL2 (3U << PWC_LVDCR_NFS_POS)
#define PWC_LVD_THRESHOLD_LVL0 (0U)
#define PWC_LVD_THRESHOLD_LVL1 (1U)
#define PWC_LVD_THRESHOLD_LVL2 (2U)
#define PWC_LVD_THRESHOLD_LVL3 (3U)
#define PWC_LVD_THRESHOLD_LVL4 (4U)
#define PWC_LVD_THRESHOLD_LVL5 (5U)
#define PWC_LVD_THRESHOLD_LVL6 (6U)
#define PWC_LVD_THRESHOLD_LVL7 (7U)
#define PWC_LVD_TRIG_RISING (0U << PWC_LVDCR_EDG_POS)
#define PWC_LVD_TRIG_FALLING (1U << PWC_LVDCR_EDG_POS)
#define PWC_LVD_TRIG_BOTH (2U << PWC_LVDCR_EDG_POS)

typedef struct {
    uint32_t u32State;
    uint32_t u32CompareOutputState;
    uint32_t u32ExceptionType;
    uint32_t u32Filter;
    uint32_t u32FilterClock;
    uint32_t u32ThresholdVoltage;
    uint32_t u32TriggerEdge;
} stc_pwc_lvd_init_t;

int32_t PWC_LVD_StructInit(stc_pwc_lvd_init_t *pstcLvdInit);
// Level, edge and filter first, then detector, output and exception (needs the LVD unlock).
int32_t PWC_LVD_Init(uint8_t u8Ch, const stc_pwc_lvd_init_t *pstcLvdInit);
