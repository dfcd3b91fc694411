// ADC: input numbers, set-up codes and the software start of sequence A.
#pragma once

#include "ll_common.h"

// Analog input numbers (the channel multiplexer values of the pins)
#define ADC1_PIN_PC1 (11U)
#define ADC1_PIN_PC4 (14U)
#define ADC2_PIN_PC2 (12U)
#define ADC2_PIN_PC5 (15U)
#define ADC3_PIN_PB1 (9U)

#define ADC_RESOLUTION_12BIT (0U)
#define ADC_DATAALIGN_RIGHT (0U)
#define ADC_MD_SEQA_SINGLESHOT (0U)
#define ADC_HARDTRIG_EVT0 (ADC_TRGSR_TRGSELA_0)

// One software start of sequence A.
int32_t ADC_Start(CM_ADC_TypeDef *ADCx);
