// Emergency-brake groups: release conditions, interrupts, flags.
#pragma once

#include "ll_common.h"

// Brake sources: the same bit names the flag, the interrupt and the release selection.
#define EMB_EVT_PORT1 (EMB_STAT_PORTINF1)
#define EMB_EVT_PORT2 (EMB_STAT_PORTINF2)
#define EMB_EVT_PORT3 (EMB_STAT_PORTINF3)
#define EMB_EVT_PORT4 (EMB_STAT_PORTINF4)
#define EMB_EVT_PWMS (EMB_STAT_PWMSF)
#define EMB_EVT_CMP (EMB_STAT_CMPF)
#define EMB_EVT_SYS (EMB_STAT_SYSF)
#define EMB_FLAG_PORT1 (EMB_STAT_PORTINF1)
#define EMB_FLAG_PORT2 (EMB_STAT_PORTINF2)
#define EMB_FLAG_PORT3 (EMB_STAT_PORTINF3)
#define EMB_FLAG_PORT4 (EMB_STAT_PORTINF4)
#define EMB_FLAG_PWMS (EMB_STAT_PWMSF)
#define EMB_FLAG_CMP (EMB_STAT_CMPF)
#define EMB_FLAG_SYS (EMB_STAT_SYSF)
#define EMB_INT_PORT1 (EMB_STAT_PORTINF1)
#define EMB_INT_PORT2 (EMB_STAT_PORTINF2)
#define EMB_INT_PORT3 (EMB_STAT_PORTINF3)
#define EMB_INT_PORT4 (EMB_STAT_PORTINF4)
#define EMB_INT_PWMS (EMB_STAT_PWMSF)
#define EMB_INT_CMP (EMB_STAT_CMPF)
#define EMB_INT_SYS (EMB_STAT_SYSF)

// Release of the PWM: once the source's flag is cleared, or once the source's state is inactive.
#define EMB_RELEASE_PWM_COND_FLAG_ZERO (0U)
#define EMB_RELEASE_PWM_COND_STAT_ZERO (1U)

// CTL1 settings
#define EMB_CMP1_ENABLE (EMB_CTL1_CMPEN1)
#define EMB_CMP2_ENABLE (EMB_CTL1_CMPEN2)
#define EMB_CMP3_ENABLE (EMB_CTL1_CMPEN3)
#define EMB_LVD_ENABLE (EMB_CTL1_PVDEN)
#define EMB_PORT3_DETECT_LVL_HIGH (EMB_CTL1_PORTINEN3)
#define EMB_PORT3_DETECT_LVL_LOW (EMB_CTL1_PORTINEN3 | EMB_CTL1_INVSEL3)
#define EMB_PORT4_DETECT_LVL_HIGH (EMB_CTL1_PORTINEN4)
#define EMB_PORT4_DETECT_LVL_LOW (EMB_CTL1_PORTINEN4 | EMB_CTL1_INVSEL4)

void EMB_SetReleasePwmCond(CM_EMB_TypeDef *EMBx, uint32_t u32Event, uint32_t u32Cond);
void EMB_IntCmd(CM_EMB_TypeDef *EMBx, uint32_t u32IntType, en_functional_state_t enNewState);
// SET when any of the given flags is set.
en_flag_status_t EMB_GetStatus(const CM_EMB_TypeDef *EMBx, uint32_t u32Flag);
void EMB_ClearStatus(CM_EMB_TypeDef *EMBx, uint32_t u32Flag);
