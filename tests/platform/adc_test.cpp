// ADC set-up: each unit's sequence A, trigger event, channel inputs and sampling times.
#include <gtest/gtest.h>

#include <array>

#include "adc.h"
#include "chip_reset.h"
#include "ll_adc.h"
#include "ll_gpio.h"
#include "ll_pwc.h"

namespace {

// Each register holds four channels in 4-bit fields: channel 5 is in CHMUXR1 at bit 4. A channel
// of 12 or more makes at() throw.
std::uint32_t mux(const CM_ADC_TypeDef* adc, unsigned ch) {
    const std::array<std::uint32_t, 3> regs = {adc->CHMUXR0, adc->CHMUXR1, adc->CHMUXR2};
    return (regs.at(ch / 4U) >> (4U * (ch % 4U))) & 0xFU;
}

// Gathers the separate registers into an array so that the index is the channel number.
std::array<std::uint32_t, 12> sample_times(const CM_ADC_TypeDef* a) {
    return {a->SSTR0, a->SSTR1, a->SSTR2, a->SSTR3, a->SSTR4,  a->SSTR5,
            a->SSTR6, a->SSTR7, a->SSTR8, a->SSTR9, a->SSTR10, a->SSTR11};
}

class AdcInit : public ::testing::Test {
protected:
    // The registers start from values opposite to the expected ones, since after a plain reset to
    // 0 a bit that Adc_Init forgot to clear would go unnoticed.
    void SetUp() override {
        platform_test::reset_chip();
        // All gate bits start at 1, so the checks can tell exactly which ones the set-up clears.
        CM_PWC->FCG0.set_raw(0xFFFFFFFFU);
        CM_PWC->FCG3.set_raw(0xFFFFFFFFU);
        CM_CMU->PERICKSEL.set_raw(0x0005U);
        for (CM_ADC_TypeDef* a : {CM_ADC1, CM_ADC2, CM_ADC3}) {
            a->CR0.set_raw(0xFFFFU);  // every set-up bit the wrong way
            a->CR1.set_raw(ADC_CR1_RSCHSEL);
            a->CHSELRB.set_raw(0xFFU);
            a->ICR.set_raw(0x3U);
            // With the start bit already set in every unit, the 0 expected for ADC1 and ADC3 shows
            // that the set-up cleared it.
            a->STR.set_raw(ADC_STR_STRT);
        }
        Adc_Init();
    }
};

TEST_F(AdcInit, SequenceAOfEachUnit) {
    struct Row {
        CM_ADC_TypeDef* adc;
        std::uint32_t channels;
        std::array<unsigned, 9> input;  // per channel of sequence A, 0 = not in it
        std::uint32_t trigger_event;
        std::uint32_t started;
    };
    // The channel mask and the input list must agree: 0x1F0 selects channels 4 to 8, the same
    // positions that have a non-zero input in the ADC2 row.
    const Row rows[] = {
        {CM_ADC1, 0x1FU, {11, 11, 14, 14, 11, 0, 0, 0, 0}, 200U, 0U},
        {CM_ADC2, 0x1F0U, {0, 0, 0, 0, 12, 12, 15, 15, 12}, 212U, ADC_STR_STRT},
        {CM_ADC3, 0x0FU, {9, 9, 9, 9, 0, 0, 0, 0, 0}, 100U, 0U},
    };
    // The trigger events are held by the AOS block and not by the ADC units, so they are collected
    // here in the order of the rows.
    const std::array<std::uint32_t, 3> trgsel = {CM_AOS->ADC1_TRGSEL0, CM_AOS->ADC2_TRGSEL0,
                                                 CM_AOS->ADC3_TRGSEL0};
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(r.adc->CR0 & (ADC_CR0_ACCSEL | ADC_CR0_DFMT | ADC_CR0_MS), 0U);
        EXPECT_EQ(r.adc->CR1 & ADC_CR1_RSCHSEL, 0U);
        EXPECT_EQ(r.adc->TRGSR, ADC_TRGSR_TRGSELA_0 | ADC_TRGSR_TRGENA);
        EXPECT_EQ(r.adc->CHSELRA, r.channels);
        EXPECT_EQ(r.adc->CHSELRB, 0U);
        EXPECT_EQ(r.adc->ICR, 0U);
        EXPECT_EQ(r.adc->STR, r.started) << "only ADC2 converts once at start-up";
        EXPECT_EQ(trgsel[static_cast<std::size_t>(n)], r.trigger_event);
        const auto sst = sample_times(r.adc);
        for (unsigned ch = 0; ch < 9U; ++ch) {
            // A channel outside the sequence is checked only for an untouched sampling time of 0;
            // its input selection is left open.
            if (r.input[ch] != 0U) {
                EXPECT_EQ(mux(r.adc, ch), r.input[ch]) << "channel " << ch;
                EXPECT_EQ(sst[ch], 0x20U) << "channel " << ch;
            } else {
                EXPECT_EQ(sst[ch], 0U) << "channel " << ch;
            }
        }
        ++n;
    }
}

TEST_F(AdcInit, AnalogPinsClocksAndProtection) {
    for (auto* pcr : {&CM_GPIO->PCRC1, &CM_GPIO->PCRC4, &CM_GPIO->PCRC2, &CM_GPIO->PCRC5, &CM_GPIO->PCRB1}) {
        EXPECT_EQ(*pcr, GPIO_PCR_DDIS);
    }
    // Comparing the whole register with the inverted mask also catches a gate bit cleared for some
    // other peripheral.
    EXPECT_EQ(CM_PWC->FCG3, ~(PWC_FCG3_ADC1 | PWC_FCG3_ADC2 | PWC_FCG3_ADC3));
    EXPECT_EQ(CM_PWC->FCG0, ~PWC_FCG0_AOS);
    EXPECT_EQ(CM_CMU->PERICKSEL, 0x0005U) << "peripheral clock left as it was";
    EXPECT_EQ(CM_PWC->FPRC, PWC_WRITE_ENABLE);
    EXPECT_EQ(CM_GPIO->PWPR, GPIO_REG_LOCK_KEY);
}

}  // namespace
