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
