/*
 * Triggers a conversion sequence by one register write, without waiting for it.
 */
#include "ll_adc.h"

int32_t ADC_Start(CM_ADC_TypeDef *ADCx)
{
    if (ADCx == nullptr) {
        return LL_ERR_INVD_PARAM;
    }
    ADCx->STR = ADC_STR_STRT;
    return LL_OK;
}
