// Common types and result codes of our driver-library subset.
#pragma once

#include <cstdint>

#include "hc32f334_device.h"

// Result codes (signed 32-bit, fixed values).
#define LL_OK (0)
#define LL_ERR (-1)
#define LL_ERR_TIMEOUT (-8)

typedef enum { DISABLE = 0U, ENABLE = !DISABLE } en_functional_state_t;
typedef enum { RESET = 0U, SET = !RESET } en_flag_status_t;
