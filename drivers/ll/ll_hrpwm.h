// HRPWM units: reset, counter set-up, phase link and the software start.
#pragma once

#include "ll_common.h"

// Counter
#define HRPWM_MD_SAWTOOTH (0U)
// Mode, reload and swap values are bits already in register position, and 0 stands for the other
// choice, so they can be ORed together without shifting.
#define HRPWM_MD_TRIANGLE (HRPWM_GCONR_MODE)
#define HRPWM_CNT_RELOAD_ON (0U)
#define HRPWM_CNT_RELOAD_OFF (HRPWM_GCONR_OVSTP)
#define HRPWM_PERIOD_MIN (193U)
// The counter is 22 bits wide (mask 0x3FFFFF), but the largest period is 0x3FFFC0, which is 63
// below full scale and has its low six bits clear.
#define HRPWM_PERIOD_MAX (0x3FFFC0U)
#define HRPWM_CNT_MASK (0x3FFFFFU)

// Set-up values for HRPWM_Init: the mode and reload fields take the HRPWM_MD_ and
// HRPWM_CNT_RELOAD_ values, the period is a plain count meant to lie between HRPWM_PERIOD_MIN and
// HRPWM_PERIOD_MAX.
typedef struct {
    uint32_t u32CountMode;
    uint32_t u32PeriodValue;
    uint32_t u32CountReload;
} stc_hrpwm_init_t;

// Output action codes of every 2-bit action field
#define HRPWM_PWM_LOW (0U)
// These codes are not shifted: whoever writes an action field must move the code to that field's
// position first.
#define HRPWM_PWM_HIGH (1U)
#define HRPWM_PWM_HOLD (2U)
#define HRPWM_PWM_INVT (3U)
// The external-event actions are aliases of the codes above, so changing a base code changes both
// sets.
#define HRPWM_PWM_EXT_EVT_LOW (HRPWM_PWM_LOW)
#define HRPWM_PWM_EXT_EVT_HIGH (HRPWM_PWM_HIGH)
#define HRPWM_PWM_EXT_EVT_HOLD (HRPWM_PWM_HOLD)
#define HRPWM_PWM_EXT_EVT_INVT (HRPWM_PWM_INVT)

// Brake link (codes of the EMBSx, EMBRx and EMBCx fields)
#define HRPWM_EMB_EVT_CH0 (0U)
#define HRPWM_EMB_EVT_CH1 (1U)
#define HRPWM_EMB_EVT_CH2 (2U)
#define HRPWM_EMB_EVT_CH3 (3U)
// The release codes combine as bits: peak (1) ORed with valley (2) gives 3, which is both.
#define HRPWM_EMB_RELEASE_IMMED (0U)
#define HRPWM_EMB_RELEASE_PEAK (1U)
#define HRPWM_EMB_RELEASE_VALLEY (2U)
#define HRPWM_EMB_RELEASE_PEAK_VALLEY (3U)
#define HRPWM_EMB_PIN_NORMAL (0U)
#define HRPWM_EMB_PIN_HIZ (1U)
#define HRPWM_EMB_PIN_LOW (2U)
#define HRPWM_EMB_PIN_HIGH (3U)

// Global-buffer flag source (GCONR1.BFSEL)
#define HRPWM_GLOBAL_BUF_SRC_NONE (HRPWM_GCONR1_BFSEL_NONE)
// Unlike the brake codes, these values already sit at the BFSEL position and must not be shifted
// again.
#define HRPWM_GLOBAL_BUF_SRC_CNT_PEAK (HRPWM_GCONR1_BFSEL_CNT_PEAK)
#define HRPWM_GLOBAL_BUF_SRC_CNT_VALLEY (HRPWM_GCONR1_BFSEL_CNT_VALLEY)
#define HRPWM_GLOBAL_BUF_SRC_U1_SINGLE (HRPWM_GCONR1_BFSEL_U1_SINGLE)
#define HRPWM_GLOBAL_BUF_SRC_AFTER_U1_SINGLE (HRPWM_GCONR1_BFSEL_AFTER_U1_SINGLE)

// Channel swap
#define HRPWM_PWM_CH_SWAP_MD_NOT_IMMED (0U)
#define HRPWM_PWM_CH_SWAP_MD_IMMED (HRPWM_GCONR1_SWAPMD)

// External events: first-level source (EECR), second-level source (GCTLR), sensitivity, polarity
#define HRPWM_EVT_SRC1 (0U)
// The code is one less than the source number in the name, so source 4 is written as 3.
#define HRPWM_EVT_SRC2 (1U)
#define HRPWM_EVT_SRC3 (2U)
#define HRPWM_EVT_SRC4 (3U)
#define HRPWM_EVT_SRC2_PIN (0U)
#define HRPWM_EVT_SRC2_CMP1 (1U)
#define HRPWM_EVT_SRC2_CMP2 (2U)
#define HRPWM_EVT_SRC2_CMP3 (3U)
// Rising (1) and falling (2) combine to 3 for both edges, while 0 selects level sensitivity.
#define HRPWM_EVT_VALID_LVL (0U)
#define HRPWM_EVT_VALID_RISING (1U)
#define HRPWM_EVT_VALID_FALLING (2U)
#define HRPWM_EVT_VALID_BOTH (3U)
#define HRPWM_EVT_VALID_LVL_HIGH (0U)
#define HRPWM_EVT_VALID_LVL_LOW (1U)
#define HRPWM_EVT_EEVS_PCLK0 (0U)

// Event filter
#define HRPWM_EVT_FILTER_REPLACE_MD2_VALLEY (HRPWM_GCONR1_EEFM | HRPWM_GCONR1_EEFREF)
// Offset and window share one direction bit, where set means up and 0 means down, so a direction
// must be ORed into each value that is to run upwards.
#define HRPWM_EVT_FILTER_OFS_DIR_UP (HRPWM_EEF_DIR_UP)
#define HRPWM_EVT_FILTER_OFS_DIR_DOWN (0U)
#define HRPWM_EVT_FILTER_WIN_DIR_UP (HRPWM_EEF_DIR_UP)
#define HRPWM_EVT_FILTER_WIN_DIR_DOWN (0U)
#define HRPWM_EVT_FILTER_INIT_POLARITY_LOW (0U)
#define HRPWM_EVT_FILTER_INIT_POLARITY_HIGH (HRPWM_EEFLTCR1_EEINTPOL)
#define HRPWM_EVT_FILTER_MD_NONE (0U)
// This is an unshifted mode number, whereas the initial polarity above is a register bit in place.
#define HRPWM_EVT_FILTER_MD_BLANK_U1 (2U)

// Calibration flags
#define HRPWM_CALIB_FLAG_END (HRPWM_COMMON_CALCR_CALENF)
#define HRPWM_CALIB_FLAG_ERR (HRPWM_COMMON_CALCR_ERRF)
// A test against this mask is true when either flag is set; telling success from failure needs the
// two flags on their own.
#define HRPWM_CALIB_FLAG_ALL (HRPWM_CALIB_FLAG_END | HRPWM_CALIB_FLAG_ERR)

// Phase link
#define HRPWM_PH_MATCH_IDX1 (1U << HRPWM_PHSCTL_PHSSEL_POS)
// The index is the number shifted to PHSSEL, so index 2 is 2U << HRPWM_PHSCTL_PHSSEL_POS. Only 1
// to 5 have names here.
#define HRPWM_PH_MATCH_IDX2 (2U << HRPWM_PHSCTL_PHSSEL_POS)
#define HRPWM_PH_MATCH_IDX3 (3U << HRPWM_PHSCTL_PHSSEL_POS)
#define HRPWM_PH_MATCH_IDX4 (4U << HRPWM_PHSCTL_PHSSEL_POS)
#define HRPWM_PH_MATCH_IDX5 (5U << HRPWM_PHSCTL_PHSSEL_POS)
#define HRPWM_PH_MATCH_FORCE_CHA_OFF (0U)
#define HRPWM_PH_MATCH_FORCE_CHA_ON (HRPWM_PHSCTL_PHSFCA)
#define HRPWM_PH_MATCH_FORCE_CHB_OFF (0U)
#define HRPWM_PH_MATCH_FORCE_CHB_ON (HRPWM_PHSCTL_PHSFCB)
#define HRPWM_PH_PERIOD_LINK_OFF (0U)
#define HRPWM_PH_PERIOD_LINK_ON (HRPWM_PHSCTL_PHSPRDLK)

// Each field takes one of the HRPWM_PH_ values above. They are all in PHSCTL position, so the
// register word can be formed by ORing the four.
typedef struct {
    uint32_t u32PhaseIndex;
    uint32_t u32ForceChA;
    uint32_t u32ForceChB;
    uint32_t u32PeriodLink;
} stc_hrpwm_ph_config_t;

// Reset values that HRPWM_DeInit writes
#define HRPWM_RST_PCNR23 (HRPWM_PCNR23_RESET)
// The direction bit makes this reset value nonzero, so clearing these registers to 0 would select
// direction down instead.
#define HRPWM_RST_EEF (HRPWM_EEF_DIR_UP)  // filter offset and window: 0, direction up
// Compare values reset to the largest period, 0x3FFFC0, and not to 0.
#define HRPWM_RST_COMPARE (HRPWM_PERIOD_MAX)

void HRPWM_DeInit(CM_HRPWM_TypeDef *HRPWMx);
int32_t HRPWM_StructInit(stc_hrpwm_init_t *pstcHrpwmInit);
// Counting mode, reload and the active period.
int32_t HRPWM_Init(CM_HRPWM_TypeDef *HRPWMx, const stc_hrpwm_init_t *pstcHrpwmInit);
int32_t HRPWM_PH_StructInit(stc_hrpwm_ph_config_t *pstcConfig);
int32_t HRPWM_PH_Config(CM_HRPWM_TypeDef *HRPWMx, const stc_hrpwm_ph_config_t *pstcConfig);
// Writes the unit mask (HRPWM_COMMON_SSTAR_SSTAn bits) to the software start register.
void HRPWM_SWSyncStart(uint32_t u32Unit);
