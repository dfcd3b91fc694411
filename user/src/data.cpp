// On-time table: the main-switch turn-off compare for each current-loop output.
//
// The slope (counts per index) falls from 11 to 3 in blocks of 1000 indices and is 2 from index
// 9000 on, so small loop outputs move the on-time fast and large ones finely. The inner entries are
// 3078 plus the sum of the slopes below the index; the two end entries sit one count lower, at
// "no on-time" (3077) and at the longest on-time (93077). The entries are computed by the compiler
// from that rule and placed in read-only memory.
#include "control.h"
#include "pwm_timing.h"

// Sum of the slopes of the indices below i: whole blocks of 1000 at 11, 10, ... 3 counts, the
// part of the running block, then 2 counts per index from 9000 on.
static constexpr u32 Ton_Slope_Sum(u32 i)
{
    if (i > 9000U) {
        return Ton_Slope_Sum(9000U) + 2U * (i - 9000U);
    }
    const u32 blocks = i / 1000U;
    const u32 rest = i - 1000U * blocks;
    const u32 whole_blocks = 1000U * ((blocks * (23U - blocks)) / 2U);  // 11 + 10 + ... per block
    return whole_blocks + (11U - blocks) * rest;
}

static constexpr u32 Ton_Entry(u32 i)
{
    if (i == 0U) {
        return PWM_DEAD_TIME;
    }
    if (i == TON_TABLE_SIZE - 1U) {
        return PWM_DUTY_MAX;
    }
    return 3078U + Ton_Slope_Sum(i);
}

// Initialiser lists of 1, 10, 100, 1000 and 10000 consecutive entries from index i.
#define TON_1(i) Ton_Entry(i)
#define TON_10(i)                                                                                  \
    TON_1(i), TON_1((i) + 1U), TON_1((i) + 2U), TON_1((i) + 3U), TON_1((i) + 4U), TON_1((i) + 5U), \
        TON_1((i) + 6U), TON_1((i) + 7U), TON_1((i) + 8U), TON_1((i) + 9U)
#define TON_100(i)                                                                         \
    TON_10(i), TON_10((i) + 10U), TON_10((i) + 20U), TON_10((i) + 30U), TON_10((i) + 40U), \
        TON_10((i) + 50U), TON_10((i) + 60U), TON_10((i) + 70U), TON_10((i) + 80U), TON_10((i) + 90U)
#define TON_1000(i)                                                                                 \
    TON_100(i), TON_100((i) + 100U), TON_100((i) + 200U), TON_100((i) + 300U), TON_100((i) + 400U), \
        TON_100((i) + 500U), TON_100((i) + 600U), TON_100((i) + 700U), TON_100((i) + 800U),         \
        TON_100((i) + 900U)
#define TON_10000(i)                                                                                         \
    TON_1000(i), TON_1000((i) + 1000U), TON_1000((i) + 2000U), TON_1000((i) + 3000U), TON_1000((i) + 4000U), \
        TON_1000((i) + 5000U), TON_1000((i) + 6000U), TON_1000((i) + 7000U), TON_1000((i) + 8000U),          \
        TON_1000((i) + 9000U)

const u32 Ton_table[TON_TABLE_SIZE] = {
    TON_10000(0U),    TON_10000(10000U),                                    // 0 ... 19999
    TON_1000(20000U), TON_1000(21000U),                                     // 20000 ... 21999
    TON_100(22000U),  TON_100(22100U),   TON_100(22200U), TON_100(22300U),  // 22000 ... 22399
    TON_100(22400U),                                                        // 22400 ... 22499
    TON_1(22500U),
};

static_assert(Ton_Entry(1U) == 3089U && Ton_Entry(1000U) == 14078U && Ton_Entry(9000U) == 66078U &&
                  Ton_Entry(22499U) == 93076U,
              "on-time table rule");
