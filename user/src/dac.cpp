#include "dac.h"

#include "hc32f334_device.h"

void CURR_H_A_DAC1O1(uint16_t u16DacData)
{
    CM_DAC1->DADR1 = u16DacData;
}
