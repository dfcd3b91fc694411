// Common types, result codes and the peripheral write protection of our driver-library subset.
#pragma once

#include <cstdint>

#include "hc32f334_device.h"

// Result codes (signed 32-bit, fixed values).
#define LL_OK (0)
#define LL_ERR (-1)
#define LL_ERR_INVD_PARAM (-6)
#define LL_ERR_TIMEOUT (-8)

typedef enum { DISABLE = 0U, ENABLE = !DISABLE } en_functional_state_t;
typedef enum { RESET = 0U, SET = !RESET } en_flag_status_t;

// Register groups of LL_PERIPH_WE / LL_PERIPH_WP (fixed bit meanings).
#define LL_PERIPH_EFM (1U << 0U)          // flash controller
#define LL_PERIPH_FCG (1U << 1U)          // function-clock gates
#define LL_PERIPH_GPIO (1U << 2U)         // GPIO
#define LL_PERIPH_LVD (1U << 4U)          // low-voltage detectors of the power controller
#define LL_PERIPH_PWC_CLK_RMU (1U << 6U)  // clock and power-mode registers of the power controller
#define LL_PERIPH_SRAM (1U << 7U)         // SRAM controller
#define LL_PERIPH_ALL \
    (LL_PERIPH_EFM | LL_PERIPH_FCG | LL_PERIPH_GPIO | LL_PERIPH_LVD | LL_PERIPH_PWC_CLK_RMU | LL_PERIPH_SRAM)

// Lifts (WE) or restores (WP) the write protection of the selected register groups.
void LL_PERIPH_WE(uint32_t u32Periph);
void LL_PERIPH_WP(uint32_t u32Periph);
