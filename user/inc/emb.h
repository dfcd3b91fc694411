// Emergency-brake groups 0 (HRPWM1), 2 (HRPWM2) and 3 (HRPWM5) and the group-0 brake interrupt.
#ifndef VARNIX_EMB_H
#define VARNIX_EMB_H

void Emb_Init(void);  // Emb0_Init, Emb2_Init, Emb3_Init
void Emb0_Init(void);
void Emb2_Init(void);
void Emb3_Init(void);

// CMP3 and port-4 brakes: software brake on all three groups, latch, clear the hardware flags.
void EMB_GR0_IrqHandler(void);

#endif
