/*
 * Sets up DAC1, loading both data registers before the enable bits are set so that the outputs
 * start at their intended levels; channel 1's level can be rewritten later at run time.
 */
#include "dac.h"

#include "hc32f334_device.h"
#include "ll_gpio.h"

void CURR_H_A_DAC1O1(uint16_t u16DacData)
{
    CM_DAC1->DADR1 = u16DacData;
}

#define DAC1_CURRENT_THRESHOLD (2978U)
#define DAC1_BUS_OVER_VOLTAGE (3565U)

void Dac_Init(void)
{
    CM_PWC->FCG3 &= ~PWC_FCG3_DAC1;
    CM_GPIO->PCRA4 = (uint16_t)(CM_GPIO->PCRA4 | GPIO_PCR_DDIS);
    CM_DAC1->DADR1 = DAC1_CURRENT_THRESHOLD;
    CM_DAC1->DADR2 = DAC1_BUS_OVER_VOLTAGE;
    CM_DAC1->DAOCR = (uint16_t)(CM_DAC1->DAOCR | DAC_DAOCR_DAODIS2);
    CM_DAC1->DACR = (uint16_t)(CM_DAC1->DACR | DAC_DACR_DAE);
    CM_DAC1->DACR = (uint16_t)(CM_DAC1->DACR | DAC_DACR_DA2E);
    CM_DAC1->DACR = (uint16_t)(CM_DAC1->DACR | DAC_DACR_DA1E);
}
