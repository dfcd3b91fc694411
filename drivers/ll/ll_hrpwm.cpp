/*
 * Resets a PWM unit, sets its count mode and period, configures its phase matching and starts
 * units by software. HRPWM_DeInit belongs before HRPWM_Init, because it overwrites the mode and
 * period that HRPWM_Init sets. The configuration functions replace their own bits and keep the
 * rest, so settings from earlier calls stay.
 */
#include "ll_hrpwm.h"

// Period and compare registers go back to a shared reset constant, not to 0; the dead-time
// registers do go to 0.
static void ResetCompares(CM_HRPWM_TypeDef *HRPWMx)
{
    HRPWMx->HRPERAR = HRPWM_RST_COMPARE;
    HRPWMx->HRPERBR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMAR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMBR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMCR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMDR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMER = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMFR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMGR = HRPWM_RST_COMPARE;
    HRPWMx->HRGCMHR = HRPWM_RST_COMPARE;
    HRPWMx->SCMAR = HRPWM_RST_COMPARE;
    HRPWMx->SCMBR = HRPWM_RST_COMPARE;
    HRPWMx->SCMCR = HRPWM_RST_COMPARE;
    HRPWMx->SCMDR = HRPWM_RST_COMPARE;
    HRPWMx->HRDTUAR = 0U;
    HRPWMx->HRDTUBR = 0U;
    HRPWMx->HRDTDAR = 0U;
    HRPWMx->HRDTDBR = 0U;
}

// HRPWM_PH_Config selects a phase index but does not write these compare values, so after a reset
// they have to be set separately.
static void ResetPhaseCompares(CM_HRPWM_TypeDef *HRPWMx)
{
    HRPWMx->PHSCMP1A = 0U;
    HRPWMx->PHSCMP2A = 0U;
    HRPWMx->PHSCMP3A = 0U;
    HRPWMx->PHSCMP4A = 0U;
    HRPWMx->PHSCMP5A = 0U;
    HRPWMx->PHSCMP1B = 0U;
    HRPWMx->PHSCMP2B = 0U;
    HRPWMx->PHSCMP3B = 0U;
    HRPWMx->PHSCMP4B = 0U;
    HRPWMx->PHSCMP5B = 0U;
}

// Expects a valid unit, as the pointer is not checked.
void HRPWM_DeInit(CM_HRPWM_TypeDef *HRPWMx)
{
    HRPWMx->GCONR = 0U;
    HRPWMx->ICONR = 0U;
    HRPWMx->CR = 0U;
    HRPWMx->CNTER = 0U;
    HRPWMx->UPDAR = 0U;
    HRPWMx->PCNAR1 = 0U;
    HRPWMx->PCNBR1 = 0U;
    // The second and third registers of each channel have a reset value of their own, while the
    // first pair above resets to 0.
    HRPWMx->PCNAR2 = HRPWM_RST_PCNR23;
    HRPWMx->PCNBR2 = HRPWM_RST_PCNR23;
    HRPWMx->PCNAR3 = HRPWM_RST_PCNR23;
    HRPWMx->PCNBR3 = HRPWM_RST_PCNR23;
    HRPWMx->BCONR1 = 0U;
    HRPWMx->BCONR2 = 0U;
    HRPWMx->DCONR = 0U;
    HRPWMx->GCONR1 = 0U;
    HRPWMx->HCLRR1 = 0U;
    HRPWMx->HCLRR2 = 0U;
    HRPWMx->PHSCTL = 0U;
    HRPWMx->EEFOFFSETAR = HRPWM_RST_EEF;
    HRPWMx->EEFOFFSETBR = HRPWM_RST_EEF;
    HRPWMx->EEFWINAR = HRPWM_RST_EEF;
    HRPWMx->EEFWINBR = HRPWM_RST_EEF;
    HRPWMx->EEFLTCR1 = 0U;
    HRPWMx->EEFLTCR2 = 0U;
    HRPWMx->STFLR = 0U;
    ResetCompares(HRPWMx);
    ResetPhaseCompares(HRPWMx);
}

int32_t HRPWM_Init(CM_HRPWM_TypeDef *HRPWMx, const stc_hrpwm_init_t *pstcHrpwmInit)
{
    // Both period limits are themselves allowed. A refused call leaves the unit unchanged.
    if ((HRPWMx == nullptr) || (pstcHrpwmInit == nullptr) ||
        (pstcHrpwmInit->u32PeriodValue < HRPWM_PERIOD_MIN) ||
        (pstcHrpwmInit->u32PeriodValue > HRPWM_PERIOD_MAX)) {
        return LL_ERR_INVD_PARAM;
    }
    // Just the mode and OVSTP bits are replaced; the remaining bits of GCONR keep their values.
    HRPWMx->GCONR = (HRPWMx->GCONR & ~(HRPWM_GCONR_MODE | HRPWM_GCONR_OVSTP)) |
                    (pstcHrpwmInit->u32CountMode & HRPWM_GCONR_MODE) |
                    (pstcHrpwmInit->u32CountReload & HRPWM_GCONR_OVSTP);
    HRPWMx->HRPERAR = pstcHrpwmInit->u32PeriodValue & HRPWM_CNT_MASK;
    return LL_OK;
}

int32_t HRPWM_PH_StructInit(stc_hrpwm_ph_config_t *pstcConfig)
{
    if (pstcConfig == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    // Defaults to the first index with both forced outputs and the period link off.
    pstcConfig->u32PhaseIndex = HRPWM_PH_MATCH_IDX1;
    pstcConfig->u32ForceChA = HRPWM_PH_MATCH_FORCE_CHA_OFF;
    pstcConfig->u32ForceChB = HRPWM_PH_MATCH_FORCE_CHB_OFF;
    pstcConfig->u32PeriodLink = HRPWM_PH_PERIOD_LINK_OFF;
    return LL_OK;
}

int32_t HRPWM_PH_Config(CM_HRPWM_TypeDef *HRPWMx, const stc_hrpwm_ph_config_t *pstcConfig)
{
    if ((HRPWMx == nullptr) || (pstcConfig == nullptr)) {
        return LL_ERR_INVD_PARAM;
    }
    const uint32_t u32Mask =
        HRPWM_PHSCTL_PHSSEL | HRPWM_PHSCTL_PHSFCA | HRPWM_PHSCTL_PHSFCB | HRPWM_PHSCTL_PHSPRDLK;
    const uint32_t u32Value = pstcConfig->u32PhaseIndex | pstcConfig->u32ForceChA | pstcConfig->u32ForceChB |
                              pstcConfig->u32PeriodLink;
    // The mask is applied to the old and the new value, so the record cannot reach bits outside
    // the four fields.
    HRPWMx->PHSCTL = (HRPWMx->PHSCTL & ~u32Mask) | (u32Value & u32Mask);
    return LL_OK;
}

void HRPWM_SWSyncStart(uint32_t u32Unit)
{
    // One write carries the whole mask, so the units named in it are started together rather than
    // one after another.
    CM_HRPWM_COMMON->SSTAR = u32Unit;
}
