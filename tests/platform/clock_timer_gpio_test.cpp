// Clock tree, Timer0 and the general-purpose pins after their start-up routines.
#include <gtest/gtest.h>

#include "bsp_clock.h"
#include "chip_reset.h"
#include "gpio.h"
#include "ll_efm.h"
#include "ll_gpio.h"
#include "ll_interrupts.h"
#include "ll_system.h"
#include "ll_tmr0.h"
#include "tmr0.h"

namespace {

TEST(ClockTree, BoardClockRunsTheCoreFromThePllAt120MHz) {
    platform_test::reset_chip();
    // This bit is absent from the value expected below, so the clock routine has to replace it and
    // cannot merely add its own bits.
    CM_EFM->FRMC.set_raw(EFM_FRMC_CRST);
    BSP_CLK_Init();
    EXPECT_EQ(SystemCoreClock, 120000000U);
    EXPECT_EQ(SystemCoreClock, BSP_HCLK_FREQ) << "the frequency the board routine states";
    EXPECT_EQ(CM_CMU->CKSWR, 5U);
    // The divider fields hold a power of two: 1 stands for a division by 2, and the fields missing
    // from this value are 0, which is undivided.
    EXPECT_EQ(CM_CMU->SCFGR, (1U << CMU_SCFGR_PCLK1S_POS) | (1U << CMU_SCFGR_PCLK2S_POS) |
                                 (1U << CMU_SCFGR_PCLK3S_POS) | (1U << CMU_SCFGR_PCLK4S_POS))
        << "HCLK and PCLK0 undivided, PCLK1..4 halved";
    // The factors are stored less one: 0x3B is 59 for N 60, each 3 stands for a divider of 4, and
    // the 0 in the lowest bits is M 1.
    EXPECT_EQ(CM_CMU->PLLHCFGR, 0x33303B00U) << "M 1, XTAL, N 60, R Q P 4";
    EXPECT_EQ(CM_CMU->PLLHCR, 0U);
    EXPECT_EQ(CM_CMU->XTALCR, 0U);
    EXPECT_EQ(CM_CMU->XTALCFGR, CMU_XTALCFGR_XTALDRV);
    EXPECT_EQ(CM_EFM->FRMC, EFM_WAIT_CYCLE2 | EFM_FRMC_PREFETE | EFM_FRMC_DCACHE | EFM_FRMC_ICACHE);
    EXPECT_EQ(CM_GPIO->PCCR, GPIO_RD_WAIT2);
    EXPECT_EQ(CM_GPIO->PCRF0, GPIO_PCR_DDIS);
    EXPECT_EQ(CM_GPIO->PCRF1, GPIO_PCR_DDIS);
}

TEST(Timer0, UnitOneRunsUnitTwoWaitsWithItsInterruptEnabled) {
    platform_test::reset_chip();
    CM_PWC->FCG2.set_raw(0xFFFFFFFFU);
    Tmr0_Init();
    // Both units share this set-up, so the start bit CSTA is the only difference between them
    // after initialisation.
    const std::uint32_t set_up = TMR0_BCONR_HSTPA | TMR0_BCONR_INTENA;  // PCLK1, /1, compare
    EXPECT_EQ(CM_TMR0_1->BCONR, set_up | TMR0_BCONR_CSTA);
    EXPECT_EQ(CM_TMR0_2->BCONR, set_up);
    // With PCLK1 at 60 MHz, half of the 120 MHz core clock, 60000 counts last about 1 ms and the
    // 1530 of unit 2 about 25.5 us.
    EXPECT_EQ(CM_TMR0_1->CMPAR, 60000U);
    EXPECT_EQ(CM_TMR0_2->CMPAR, 1530U);
    EXPECT_EQ(CM_PWC->FCG2, ~(PWC_FCG2_TMR0_1 | PWC_FCG2_TMR0_2));
    // The priority sits in the upper four bits of the byte, so priority 2 reads as 0x20.
    EXPECT_EQ(CM_NVIC->IP[45], 0x20U) << "priority 2";
    // Interrupt 45 is bit 13 of the second 32-bit word, as 45 = 32 + 13.
    EXPECT_EQ(CM_NVIC->ICPR[1], 1U << 13);
    EXPECT_EQ(CM_NVIC->ISER[1], 1U << 13);
    EXPECT_EQ(CM_NVIC->ISER[0], 0U) << "unit 1's interrupt stays off in the controller";
}

// Port output registers behave as on the chip: set/reset registers act on PODR.
struct PortLevels {
    // The hooks ignore the set or reset register's own stored value and change only the output
    // register, which therefore carries the resulting level however many writes led to it.
    static void attach(VARNIX_REG16& set, VARNIX_REG16& reset, VARNIX_REG16& odr) {
        set.attach(varnix::hw::RegHooks{&odr, nullptr, [](void* ctx, std::uint32_t&, std::uint32_t v) {
                                            auto& o = *static_cast<VARNIX_REG16*>(ctx);
                                            o.set_raw(static_cast<std::uint16_t>(o.raw() | v));
                                        }});
        reset.attach(varnix::hw::RegHooks{&odr, nullptr, [](void* ctx, std::uint32_t&, std::uint32_t v) {
                                              auto& o = *static_cast<VARNIX_REG16*>(ctx);
                                              o.set_raw(static_cast<std::uint16_t>(o.raw() & ~v));
                                          }});
    }
};

class Pins : public ::testing::Test {
protected:
    // All output levels start high, so a pin found low afterwards was driven low by Gpio_Init and
    // not by the reset.
    void SetUp() override {
        platform_test::reset_chip();
        PortLevels::attach(CM_GPIO->POSRA, CM_GPIO->PORRA, CM_GPIO->PODRA);
        PortLevels::attach(CM_GPIO->POSRC, CM_GPIO->PORRC, CM_GPIO->PODRC);
        PortLevels::attach(CM_GPIO->POSRD, CM_GPIO->PORRD, CM_GPIO->PODRD);
        CM_GPIO->PODRA.set_raw(0xFFFFU);
        CM_GPIO->PODRC.set_raw(0xFFFFU);
        CM_GPIO->PODRD.set_raw(0xFFFFU);
        CM_GPIO->PCRC1.set_raw(GPIO_PCR_DDIS);
    }
};

TEST_F(Pins, LevelsAfterGpioInit) {
    Gpio_Init();
    // Of these four pins only PA11 may end high; the other three must have been cleared from their
    // high start.
    EXPECT_EQ(CM_GPIO->PODRA & (GPIO_PIN_02 | GPIO_PIN_05 | GPIO_PIN_11 | GPIO_PIN_12), GPIO_PIN_11);
    EXPECT_EQ(CM_GPIO->PODRC & (GPIO_PIN_07 | GPIO_PIN_09 | GPIO_PIN_11), 0U);
    EXPECT_EQ(CM_GPIO->PODRD & GPIO_PIN_00, 0U);
    EXPECT_EQ(CM_GPIO->PCRC1, GPIO_PCR_DDIS) << "analog pins untouched";
}

TEST_F(Pins, OutputsAndPullDownInputs) {
    Gpio_Init();
    const std::uint16_t out = GPIO_PCR_POUTE | PIN_HIGH_DRV;
    for (auto* pcr : {&CM_GPIO->PCRA2, &CM_GPIO->PCRA5, &CM_GPIO->PCRA11, &CM_GPIO->PCRA12, &CM_GPIO->PCRC7,
                      &CM_GPIO->PCRC9, &CM_GPIO->PCRC11, &CM_GPIO->PCRD0}) {
        EXPECT_EQ(*pcr, out);
    }
    // The whole register is compared, so these inputs may have the pull-down bit and nothing else,
    // in particular no output enable.
    for (auto* pcr : {&CM_GPIO->PCRA15, &CM_GPIO->PCRB4, &CM_GPIO->PCRB5, &CM_GPIO->PCRB6, &CM_GPIO->PCRB7}) {
        EXPECT_EQ(*pcr, GPIO_PCR_PUD);
    }
}

// PA11 goes high only once it is an output.
TEST_F(Pins, HighLevelDrivenAfterTheOutputIsConfigured) {
    struct Seen {
        bool output_when_set = false;
    } seen;
    // This hook takes the place of the one from SetUp, so it has to update PODRA itself or the
    // level check at the end would not reflect the write.
    CM_GPIO->POSRA.attach(varnix::hw::RegHooks{
        &seen, nullptr, [](void* ctx, std::uint32_t&, std::uint32_t v) {
            // The pin's configuration is sampled at the moment of the write, because the final
            // register state cannot show which of the two came first. Should PA11 be set more than
            // once, the last write decides.
            if ((v & GPIO_PIN_11) != 0U)
                static_cast<Seen*>(ctx)->output_when_set = (CM_GPIO->PCRA11 & GPIO_PCR_POUTE) != 0U;
            CM_GPIO->PODRA.set_raw(static_cast<std::uint16_t>(CM_GPIO->PODRA.raw() | v));
        }});
    Gpio_Init();
    EXPECT_TRUE(seen.output_when_set);
    EXPECT_NE(CM_GPIO->PODRA & GPIO_PIN_11, 0U);
}

}  // namespace
