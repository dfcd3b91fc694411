// DAC1: thresholds of the on-chip comparators.
#ifndef VARNIX_DAC_H
#define VARNIX_DAC_H

#include <stdint.h>

// Phase-A over-current threshold (DAC1 output 1), 12-bit code.
void CURR_H_A_DAC1O1(uint16_t u16DacData);

// DAC1 on: output 1 at the phase-current threshold 2978, output 2 (comparator only) at the bus
// over-voltage level 3565.
void Dac_Init(void);

#endif
