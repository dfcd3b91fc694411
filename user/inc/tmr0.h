// Timer0: unit 1 the millisecond tick of the supervisory loop, unit 2 the sampling timer.
#ifndef VARNIX_TMR0_H
#define VARNIX_TMR0_H

#define TMR0_1_COMPARE (60000U)  // 1 ms at PCLK1 = 60 MHz
#define TMR0_2_COMPARE (1530U)   // 25.5 us at PCLK1 = 60 MHz

void Tmr0_Init(void);

#endif
