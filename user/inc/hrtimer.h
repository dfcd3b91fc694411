// HRPWM units: configuration of all six units, calibration of the high-resolution time base and
// the hand-over of the gate pins.
#ifndef VARNIX_HRTIMER_H
#define VARNIX_HRTIMER_H

#include "ll_hrpwm.h"
#include "ll_system.h"

// Polling rounds the calibration may take: HCLK / 1000.
#define HRPWM_CALIB_TIMEOUT \
    ((SystemCoreClock >> ((CM_CMU->SCFGR & CMU_SCFGR_HCLKS) >> CMU_SCFGR_HCLKS_POS)) / 1000U)

// Configures units 1 to 6 and the common block; stops here for good if the calibration fails.
void HRTIM_Config(void);

// One calibration: LL_OK, LL_ERR (error flag) or LL_ERR_TIMEOUT (no end within the time-out).
int32_t HRPWM_Calibrate_ProcessSingle(void);
void HRPWM_Calibrate_SingleDisable(void);
void HRPWM_Calibrate_PeriodDisable(void);
void HRPWM_Calibrate_ClearFlag(uint32_t u32Flag);
void HRPWM_Calibrate_SingleEnable(void);
en_flag_status_t HRPWM_Calibrate_GetStatus(uint32_t u32Flag);

// Routes the eleven used HRPWM channels to their pins and raises the drive of the twelve pins.
void GPIO_LLC_HB_outputs_Config(void);

#endif
