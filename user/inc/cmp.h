// Comparators: CMP1 phase A current, CMP2 phase B current (both against DAC1 output 1), CMP3 bus
// voltage (against DAC1 output 2).
#ifndef VARNIX_CMP_H
#define VARNIX_CMP_H

void Cmp_Init(void);  // initMcu_CMP1, initMcu_CMP2, initMcu_CMP3
void initMcu_CMP1(void);
void initMcu_CMP2(void);
void initMcu_CMP3(void);

#endif
