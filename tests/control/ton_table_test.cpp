// On-time table: rows, block edges, the two end entries and the steps between entries.
#include "control_fixture.h"

namespace varnix::test {
namespace {

TEST(TonTable, TellingRows) {
    const std::pair<unsigned, std::uint32_t> rows[] = {
        {0, 3077},     {1, 3089},      {2, 3100},      {999, 14067},   {1000, 14078},
        {1001, 14088}, {2000, 24078},  {3000, 33078},  {4000, 41078},  {5000, 48078},
        {6000, 54078}, {7000, 59078},  {8000, 63078},  {8999, 66075},  {9000, 66078},
        {9001, 66080}, {15000, 78078}, {22499, 93076}, {22500, 93077},
    };
    for (const auto& [index, entry] : rows) EXPECT_EQ(Ton_table[index], entry) << index;
}

// Successive differences: 12 once, 11 (999 times), 10 ... 3 (1000 times each), 2 (13499 times), 1.
TEST(TonTable, StepsFollowTheSlopeBlocks) {
    auto expected_step = [](unsigned i) -> std::uint32_t {  // step from i - 1 to i
        if (i == 1U) return 12U;
        if (i == 22500U) return 1U;
        const unsigned k = i - 1U;
        return k < 9000U ? 11U - k / 1000U : 2U;
    };
    for (unsigned i = 1; i < TON_TABLE_SIZE; ++i) {
        ASSERT_GT(Ton_table[i], Ton_table[i - 1]) << i;
        ASSERT_EQ(Ton_table[i] - Ton_table[i - 1], expected_step(i)) << i;
    }
    EXPECT_GE(Ton_table[0], PWM_DEAD_TIME);
    EXPECT_LE(Ton_table[TON_TABLE_SIZE - 1U], PWM_PERIOD - PWM_DEAD_TIME);
}

}  // namespace
}  // namespace varnix::test
