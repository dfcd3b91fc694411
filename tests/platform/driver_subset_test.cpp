// Driver subset: write protection groups, busy waits on the cycle counter, priorities.
#include <gtest/gtest.h>

#include "case_name.h"
#include "chip_reset.h"
#include "ll_common.h"
#include "ll_efm.h"
#include "ll_gpio.h"
#include "ll_interrupts.h"
#include "ll_pwc.h"
#include "ll_system.h"

namespace {

// Expected register contents once the selected groups are unlocked; a 0 means that the register
// must still hold its reset value.
struct ProtectionCase {
    std::uint32_t groups;
    std::uint16_t fprc;    // after WE
    std::uint16_t pwpr;    // after WE
    std::uint32_t fcg0pc;  // after WE
    std::uint32_t sramc;   // after WE
    std::uint32_t faprt;   // after WE
};

class WriteProtection : public ::testing::TestWithParam<ProtectionCase> {};

// Every register starts at 0, so a group that was not selected shows up as an unchanged 0, and
// unlocking too much fails as clearly as unlocking too little.
TEST_P(WriteProtection, LiftAndRestoreOnlyTheSelectedGroups) {
    platform_test::reset_chip();
    const ProtectionCase& c = GetParam();
    LL_PERIPH_WE(c.groups);
    // Only the low byte is compared, as it holds the bits that differ per group; the upper byte is
    // left out of the check.
    EXPECT_EQ(CM_PWC->FPRC & 0x00FFU, c.fprc);
    EXPECT_EQ(CM_GPIO->PWPR, c.pwpr);
    EXPECT_EQ(CM_PWC->FCG0PC, c.fcg0pc);
    EXPECT_EQ(CM_SRAMC->WTPR, c.sramc);
    EXPECT_EQ(CM_EFM->FAPRT, c.faprt);
    LL_PERIPH_WP(c.groups);
    EXPECT_EQ(CM_PWC->FPRC & 0x00FFU, 0U);
}

// The last row is the union of the others: 0x03 from the first and 0x08 from LVD give the 0x0B
// expected for all groups.
INSTANTIATE_TEST_SUITE_P(Groups, WriteProtection,
                         ::testing::Values(ProtectionCase{0xC7U, 0x03U, 0xA501U, 0xA5A50001U, SRAMC_PR_UNLOCK,
                                                          EFM_FAPRT_KEY2},
                                           ProtectionCase{LL_PERIPH_LVD, 0x08U, 0U, 0U, 0U, 0U},
                                           ProtectionCase{LL_PERIPH_GPIO, 0U, 0xA501U, 0U, 0U, 0U},
                                           ProtectionCase{LL_PERIPH_ALL, 0x0BU, 0xA501U, 0xA5A50001U,
                                                          SRAMC_PR_UNLOCK, EFM_FAPRT_KEY2}),
                         [](const ::testing::TestParamInfo<ProtectionCase>& p) {
                             // The name is built from the mask, so two rows with the same mask
                             // would collide.
                             return varnix::test::hex_name("Groups", p.param.groups);
                         });

// Busy waits count core cycles of SystemCoreClock on the cycle counter.
struct DelayCase {
    std::uint32_t core_clock_Hz;
    bool millis;
    std::uint32_t amount;
    // Core clock times duration: 120 MHz for 100 us is 12000 cycles, and 16 MHz for 2 ms is 32000.
    std::uint32_t cycles;
};

class Delay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Delay, EndsAfterItsCyclesOnAMovingCounter) {
    platform_test::reset_chip();
    SystemCoreClock = GetParam().core_clock_Hz;
    // One cycle passes per poll.
    CM_DWT->CYCCNT.attach(varnix::hw::RegHooks{nullptr,
                                               [](void*, std::uint32_t stored) {
                                                   // The read returns the old value and leaves the
                                                   // counter one higher, so time advances only when the
                                                   // code under test looks at it.
                                                   CM_DWT->CYCCNT.set_raw(stored + 1U);
                                                   return stored;
                                               },
                                               nullptr});
    // The start is 256 cycles before the wrap, which even the shortest wait of 12000 cycles
    // passes.
    CM_DWT->CYCCNT.set_raw(0xFFFFFF00U);  // the counter wraps during the wait
    const std::uint32_t start = CM_DWT->CYCCNT.raw();
    if (GetParam().millis) {
        DDL_DelayMS(GetParam().amount);
    } else {
        DDL_DelayUS(GetParam().amount);
    }
    // The unsigned difference stays correct across the wrap, for example 0x100 - 0xFFFFFF00 =
    // 0x200.
    const std::uint32_t waited = CM_DWT->CYCCNT.raw() - start;
    EXPECT_GE(waited, GetParam().cycles);
    // The margin allows two extra polls per unit of time and two more overall, so 100 us may take
    // 12000 to 12202 cycles.
    EXPECT_LE(waited, GetParam().cycles + 2U * GetParam().amount + 2U);
    // The wait has to switch the counter on itself, as both enable bits are 0 after the reset.
    EXPECT_NE(CM_DWT->CTRL & DWT_CTRL_CYCCNTENA, 0U);
    EXPECT_NE(CM_COREDEBUG->DEMCR & COREDEBUG_DEMCR_TRCENA, 0U);
}

INSTANTIATE_TEST_SUITE_P(Clocks, Delay,
                         ::testing::Values(DelayCase{120000000U, false, 100U, 12000U},
                                           DelayCase{120000000U, true, 1U, 120000U},
                                           DelayCase{16000000U, true, 2U, 32000U}),
                         [](const ::testing::TestParamInfo<DelayCase>& p) {
                             return "At" + std::to_string(p.param.core_clock_Hz / 1000000U) + "MHz" +
                                    std::to_string(p.param.amount) + (p.param.millis ? "ms" : "us");
                         });

// Where the counter does not move (no cycle counter), a wait ends after as many polls as it has
// cycles: a poll takes at least one cycle.
TEST(DelayStill, EndsAfterOnePollPerCycle) {
    platform_test::reset_chip();
    SystemCoreClock = 120000000U;
    std::uint32_t polls = 0;
    // The hook counts the reads but returns the same value each time, so a wait that relied on
    // elapsed cycles alone would never end.
    CM_DWT->CYCCNT.attach(varnix::hw::RegHooks{&polls,
                                               [](void* ctx, std::uint32_t stored) {
                                                   ++*static_cast<std::uint32_t*>(ctx);
                                                   return stored;
                                               },
                                               nullptr});
    DDL_DelayMS(1U);
    // 1 ms at 120 MHz is 120000 cycles, and the count covers every read of the counter, hence one
    // more.
    EXPECT_EQ(polls, 120000U + 1U);
}

TEST(Priority, SystemHandlersUseTheCorePriorityBytes) {
    platform_test::reset_chip();
    NVIC_SetPriority(SysTick_IRQn, DDL_IRQ_PRIO_03);
    NVIC_SetPriority(PendSV_IRQn, DDL_IRQ_PRIO_15);
    // System handlers have negative interrupt numbers: SysTick is -1 and PendSV is -2, which land
    // in the last two of the twelve handler bytes. Priority 3 becomes 0x30 in the upper four bits.
    EXPECT_EQ(CM_SCB->SHPR[11], 0x30U);
    EXPECT_EQ(CM_SCB->SHPR[10], 0xF0U);
    // A negative number must not reach the priority bytes of the ordinary interrupts.
    EXPECT_EQ(CM_NVIC->IP[0], 0U);
}

TEST(SharedSlots, OnlySlotsZeroToFifteenCanBeSignedIn) {
    platform_test::reset_chip();
    // TMR0_2_IRQn lies outside the shared slots, so the first sign-in has to be refused; the same
    // structure then succeeds with slot 15.
    stc_irq_signin_config_t cfg{INT_SRC_EMB_GR1, TMR0_2_IRQn, nullptr};
    EXPECT_EQ(INTC_IrqSignIn(&cfg), LL_ERR_INVD_PARAM);
    cfg.enIRQn = INT015_IRQn;
    EXPECT_EQ(INTC_IrqSignIn(&cfg), LL_OK);
    EXPECT_EQ(CM_INTC->SEL[15], static_cast<std::uint32_t>(INT_SRC_EMB_GR1));
    IRQ015_Handler();  // no handler registered: nothing happens
}

TEST(PinFunction, SetFuncChangesOnlyTheSelectedPins) {
    platform_test::reset_chip();
    // Pin 2 starts with another function and the BFE bit set, which shows that the function field
    // is replaced, 3 by 5, and not merged, while BFE survives.
    CM_GPIO->PFSRA2.set_raw(GPIO_PFSR_BFE | 3U);
    GPIO_SetFunc(GPIO_PORT_A, GPIO_PIN_00 | GPIO_PIN_02, GPIO_FUNC_5);
    EXPECT_EQ(CM_GPIO->PFSRA0, 5U);
    // Pin 1 lies between the two selected pins and must be skipped.
    EXPECT_EQ(CM_GPIO->PFSRA1, 0U);
    EXPECT_EQ(CM_GPIO->PFSRA2, GPIO_PFSR_BFE | 5U);
}

}  // namespace
