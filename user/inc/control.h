// The fast control path: sampling interrupt, notch filter, grid synchronisation and control step.
#ifndef VARNIX_CONTROL_H
#define VARNIX_CONTROL_H

#include "variable.h"

#define TON_TABLE_SIZE (22501U)
#define SIN_TABLE_SIZE (257U)

void TMR0_2_Handler(void);
void BandtrapInit(void);
void Two_phase_pfc_CTRL(void);
void PLL_FUN(void);
float_t Sine(float_t theta);
float_t Cosine(float_t theta);
// Both at once, from one table step: the same values as Sine and Cosine.
void Sine_Cosine(float_t theta, float_t *sine, float_t *cosine);

// Main-switch turn-off compare for each current-loop output (read-only memory).
extern const u32 Ton_table[TON_TABLE_SIZE];

// Quarter-wave sine and cosine at i * pi / 512 (initialised data in RAM).
extern float sin_table[SIN_TABLE_SIZE];
extern float cos_table[SIN_TABLE_SIZE];

#endif
