// The peripheral register blocks of the host build: one global per instance of the register map.
#include "hc32f334_device.h"

CM_ADC_TypeDef varnix_periph_ADC1;
CM_ADC_TypeDef varnix_periph_ADC2;
CM_ADC_TypeDef varnix_periph_ADC3;
CM_TMR0_TypeDef varnix_periph_TMR0_1;
CM_TMR0_TypeDef varnix_periph_TMR0_2;
CM_GPIO_TypeDef varnix_periph_GPIO;
CM_HRPWM_TypeDef varnix_periph_HRPWM1;
CM_HRPWM_TypeDef varnix_periph_HRPWM2;
CM_HRPWM_TypeDef varnix_periph_HRPWM3;
CM_HRPWM_TypeDef varnix_periph_HRPWM4;
CM_HRPWM_TypeDef varnix_periph_HRPWM5;
CM_HRPWM_TypeDef varnix_periph_HRPWM6;
CM_HRPWM_COMMON_TypeDef varnix_periph_HRPWM_COMMON;
CM_EMB_TypeDef varnix_periph_EMB0;
CM_EMB_TypeDef varnix_periph_EMB1;
CM_EMB_TypeDef varnix_periph_EMB2;
CM_EMB_TypeDef varnix_periph_EMB3;
CM_DAC_TypeDef varnix_periph_DAC1;
CM_PWC_TypeDef varnix_periph_PWC;
