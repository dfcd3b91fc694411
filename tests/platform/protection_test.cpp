// Protection hardware set-up: supply monitor, DAC thresholds, comparators, brake groups.
#include <gtest/gtest.h>

#include "chip_reset.h"
#include "cmp.h"
#include "dac.h"
#include "emb.h"
#include "ll_cmp.h"
#include "ll_emb.h"
#include "ll_gpio.h"
#include "ll_interrupts.h"
#include "ll_pwc.h"
#include "pwc.h"

namespace {

// Calls the protection set-up functions on modelled registers and compares the values they leave.
// Each test starts from a reset chip with the clock gates set, because the registers are globals
// shared by the tests. Most checks compare a whole register, so a stray bit fails as well as a
// missing one. Where the end value cannot prove the point, a hook on the register raises a flag in
// mid-wait or logs the writes in order.
class Protection : public ::testing::Test {
protected:
    void SetUp() override {
        platform_test::reset_chip();
        // With the gates at all ones, a 0 bit afterwards was cleared by the code under test.
        // Comparing with ~PWC_FCG3_DAC1, for instance, also shows that no other clock of that
        // register was opened.
        for (auto* fcg : {&CM_PWC->FCG0, &CM_PWC->FCG2, &CM_PWC->FCG3})
            fcg->set_raw(0xFFFFFFFFU);  // clocks off
    }
};

TEST_F(Protection, PwcInitRunsDetectorOneIntoTheBrakeWithoutException) {
    // The two low bits stand for unlocks already in place. The low byte must end as 0x0B, which is
    // 0x03 with 0x08 added, so an init that overwrites them fails.
    CM_PWC->FPRC.set_raw(0x0003U);
    // Both detect flags start set, so the exact comparisons below also prove that they were
    // cleared.
    CM_PWC->LVDCSR1.set_raw(PWC_LVDCSR_DETF);
    CM_PWC->LVDCSR2.set_raw(PWC_LVDCSR_DETF);
    Pwc_Init();
    EXPECT_EQ(CM_PWC->FPRC, 0xA50BU) << "LVD unlock added and left in place";
    EXPECT_EQ(CM_PWC->LVDCSR1, PWC_LVDCSR_EN | PWC_LVDCSR_CMPOE);
    EXPECT_EQ(CM_PWC->LVDCSR2, 0U);
    EXPECT_EQ(CM_PWC->LVDCR1,
              PWC_LVD_THRESHOLD_LVL4 | PWC_LVD_TRIG_BOTH | PWC_LVD_FILTER_OFF | PWC_LVD_FILTER_LRC_MUL2);
    EXPECT_EQ(CM_PWC->LVDCR2, 0U);
}

TEST_F(Protection, PwcInitClearsADetectFlagRaisedWhileTheDetectorSettles) {
    struct Settle {
        int reads = 0;
    } settle;
    // The detector reports a detection during the 100 us wait (cycle counter polls).
    CM_DWT->CYCCNT.attach(varnix::hw::RegHooks{&settle,
                                               [](void* ctx, std::uint32_t stored) {
                                                   // The flag goes up once, on the second read, when
                                                   // the wait is already running. A clear done only
                                                   // before the wait would leave it set.
                                                   if (++static_cast<Settle*>(ctx)->reads == 2)
                                                       CM_PWC->LVDCSR1.set_raw(CM_PWC->LVDCSR1.raw() |
                                                                               PWC_LVDCSR_DETF);
                                                   return stored;
                                               },
                                               nullptr});
    Pwc_Init();
    // Without this the last check could pass with the flag never raised; a third read shows that
    // the wait went on after it.
    EXPECT_GT(settle.reads, 2);
    EXPECT_EQ(CM_PWC->LVDCSR1 & PWC_LVDCSR_DETF, 0U);
}

TEST_F(Protection, DacInitSetsThresholdsAndEnablesInOrder) {
    // Output 1's bit is set beforehand and both bits are expected, so a plain write of output 2's
    // bit alone fails.
    CM_DAC1->DAOCR.set_raw(DAC_DAOCR_DAODIS1);
    platform_test::WriteLog log;
    platform_test::LoggedCell dacr{&log, 0};
    platform_test::log_writes(CM_DAC1->DACR, &dacr);
    Dac_Init();
    EXPECT_EQ(CM_PWC->FCG3, ~PWC_FCG3_DAC1);
    EXPECT_EQ(CM_GPIO->PCRA4, GPIO_PCR_DDIS);
    EXPECT_EQ(CM_DAC1->DADR1, 2978U);
    EXPECT_EQ(CM_DAC1->DADR2, 3565U);
    EXPECT_EQ(CM_DAC1->DAOCR, DAC_DAOCR_DAODIS1 | DAC_DAOCR_DAODIS2);
    // ASSERT, since the entries are indexed next. Each write may add just one bit: DAE, then DA2E,
    // then DA1E.
    ASSERT_EQ(log.entries.size(), 3U);
    EXPECT_EQ(log.entries[0].value, DAC_DACR_DAE);
    EXPECT_EQ(log.entries[1].value, DAC_DACR_DAE | DAC_DACR_DA2E);
    EXPECT_EQ(log.entries[2].value, DAC_DACR_DAE | DAC_DACR_DA2E | DAC_DACR_DA1E);
}

TEST_F(Protection, CurrentThresholdWriteTouchesOutputOneOnly) {
    Dac_Init();
    CURR_H_A_DAC1O1(3599U);
    EXPECT_EQ(CM_DAC1->DADR1, 3599U);
    // The second value must replace the first: ORed together, 3599 (0xE0F) and 497 (0x1F1) would
    // read 4095.
    CURR_H_A_DAC1O1(497U);
    EXPECT_EQ(CM_DAC1->DADR1, 497U);
    EXPECT_EQ(CM_DAC1->DADR2, 3565U);
}

TEST_F(Protection, ComparatorsPerTable) {
    Cmp_Init();
    struct Row {
        CM_CMP_TypeDef* cmp;
        std::uint8_t pmsr, fir, ocr, hysr;
        // Kept as a pointer, so the pin register is read in the loop, after Cmp_Init has run.
        const VARNIX_REG16* analog_pcr;
    };
    const Row rows[] = {
        {CM_CMP1, CMP_POSITIVE_INP1 | CMP_NEGATIVE_INM3, CMP_OUT_FILTER_CLK_DIV16 | CMP_DETECT_EDGS_NONE,
         CMP_OCR_COEN | CMP_OCR_CPOE, CMP_HYST_VOLT_30MV, &CM_GPIO->PCRA7},
        {CM_CMP2, CMP_POSITIVE_INP1 | CMP_NEGATIVE_INM3, CMP_OUT_FILTER_CLK_DIV16 | CMP_DETECT_EDGS_NONE,
         CMP_OCR_COEN | CMP_OCR_CPOE, CMP_HYST_VOLT_30MV, &CM_GPIO->PCRB0},
        {CM_CMP3, CMP_POSITIVE_INP1 | CMP_NEGATIVE_INM4, CMP_OUT_FILTER_CLK_DIV32 | CMP_DETECT_EDGS_RISING,
         CMP_OCR_COEN, CMP_HYST_VOLT_10MV, &CM_GPIO->PCRB11},
    };
    // Counts from 1, so the trace number matches the comparator's own number.
    int n = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(r.cmp->PMSR, r.pmsr);
        EXPECT_EQ(r.cmp->FIR, r.fir);
        EXPECT_EQ(r.cmp->OCR, r.ocr);
        EXPECT_EQ(r.cmp->HYSR, r.hysr);
        EXPECT_EQ(r.cmp->MDR, CMP_MDR_CENB);
        EXPECT_EQ(*r.analog_pcr, GPIO_PCR_DDIS);
    }
    EXPECT_EQ(CM_GPIO->PFSRA6 & GPIO_PFSR_FSEL, GPIO_FUNC_2);
    // Two gate bits serve three comparators, because the first two share CMP12.
    EXPECT_EQ(CM_PWC->FCG3, ~(PWC_FCG3_CMP12 | PWC_FCG3_CMP3));
}

TEST_F(Protection, BrakeGroupsSourcesReleaseAndInterrupt) {
    Emb_Init();
    const std::uint32_t sources = EMB_CTL1_CMPEN3 | EMB_CTL1_SYSEN | EMB_CTL1_PVDEN | EMB_CTL1_PORTINEN3 |
                                  EMB_CTL1_PORTINEN4 | EMB_CTL1_INVSEL4;
    for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) {
        EXPECT_EQ(g->CTL1, sources);
        EXPECT_EQ(g->RLSSEL, EMB_EVT_PORT3 | EMB_EVT_SYS) << "port 3 and system release by state";
        // Emb_Init leaves the software brake at 0; start-up sets it in these same three groups by
        // separate writes.
        EXPECT_EQ(g->SOE, 0U);
    }
    EXPECT_EQ(CM_EMB1->CTL1, 0U);
    EXPECT_EQ(CM_EMB0->INTEN, EMB_INT_CMP | EMB_INT_PORT4);
    EXPECT_EQ(CM_EMB2->INTEN, 0U);
    EXPECT_EQ(CM_EMB3->INTEN, 0U);
    EXPECT_EQ(CM_GPIO->PFSRA0 & GPIO_PFSR_FSEL, GPIO_FUNC_5);
    EXPECT_EQ(CM_GPIO->PFSRA1 & GPIO_PFSR_FSEL, GPIO_FUNC_5);
    EXPECT_EQ(CM_PWC->FCG2, ~PWC_FCG2_EMB);
    EXPECT_EQ(CM_INTC->SEL[0], static_cast<std::uint32_t>(INT_SRC_EMB_GR0));
    // The priority sits in the upper four bits of the byte: 15 << 4 is 0xF0.
    EXPECT_EQ(CM_NVIC->IP[0], 0xF0U) << "priority 15 of 16";
    EXPECT_EQ(CM_NVIC->ICPR[0], 1U);
    EXPECT_EQ(CM_NVIC->ISER[0], 1U);
}

}  // namespace
