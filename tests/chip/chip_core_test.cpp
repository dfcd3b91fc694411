// Register semantics and timing of the chip model's core: Timer0, the millisecond-flag poll, the
// synchronous start, interrupt dispatch by priority, GPIO, flag registers, calibration, ADC timing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "adc_model.h"
#include "chip.h"
#include "hc32f334_device.h"
#include "line_environment.h"

namespace varnix::chip {
namespace {

using line::LineEnvironment;

// Drives the chip model through its registers, as firmware would, and checks flags, pins,
// interrupt order and simulated time to the tick. Each test builds its chip with make() and then
// writes registers; time moves on through run_until() or through register reads that wait. The
// registers belong to the whole process, so only one chip may be live at a time. Interrupts reach
// two plain handler functions through the vector table, and these leave their record in the global
// calls, which make() clears.
constexpr Ticks kMillisecond = pclk_cycles(60000);
// 60000 cycles to the millisecond is a 60 MHz clock, so 1530 cycles are 25.5 us.
constexpr Ticks kSample = pclk_cycles(1530);

// Shared between the tests and the handlers, which take no arguments and so can reach the chip
// only through this global. In order, an entry is logged as the interrupt number and the return
// from a nested pend as a negative mark. The two switches must be set after make(), which resets
// them.
struct Calls {
    Chip* chip = nullptr;
    std::vector<std::pair<int, Ticks>> entries;  // (interrupt, time)
    std::vector<int> order;
    bool pend_brake_from_sampling = false;
    bool pend_sampling_from_brake = false;
};
Calls calls;

void sampling_handler() {
    calls.order.push_back(45);
    calls.entries.emplace_back(45, calls.chip->now());
    CM_TMR0_2->STFLR = static_cast<std::uint32_t>(~TMR0_STFLR_CMFA);
    // The switch drops before the pend, so it acts for one entry only.
    if (calls.pend_brake_from_sampling) {
        calls.pend_brake_from_sampling = false;
        calls.chip->pend_interrupt(0);
        calls.order.push_back(-45);  // still inside the sampling handler
    }
}
void brake_handler() {
    calls.order.push_back(0);
    if (calls.pend_sampling_from_brake) {
        calls.pend_sampling_from_brake = false;
        calls.chip->pend_interrupt(kSamplingTimerIrq);
        // The mark is -1 because a negated 0 would look like a second entry.
        calls.order.push_back(-1);  // back in the brake handler
    }
}

// The table begins with the core exceptions, so interrupt n sits at kCoreExceptionCount + n. Slots
// without a handler stay null, so a test may enable only these two interrupts.
VectorTable test_vectors() {
    VectorTable v{};
    v[kCoreExceptionCount + 0] = brake_handler;
    v[kCoreExceptionCount + kSamplingTimerIrq] = sampling_handler;
    return v;
}

// Each enable word holds 32 interrupts: number 45 is bit 13 of word 1. The priority goes in the
// upper four bits of its byte, so 2 is stored as 0x20 and 15 as 0xF0; the lower number is the more
// urgent.
void enable_interrupt(int irq, std::uint8_t priority) {
    CM_NVIC->ISER[irq / 32] = CM_NVIC->ISER[irq / 32] | (1U << (irq % 32));
    CM_NVIC->IP[irq] = static_cast<std::uint8_t>(priority << 4);
}

class ChipCore : public ::testing::Test {
protected:
    void make(ChipOptions options = {}) {
        chip_.reset();  // one chip at a time: the old one unbinds the registers when it goes
        chip_ = std::make_unique<Chip>(env_, vectors_, options);
        calls = Calls{};
        calls.chip = chip_.get();
    }
    // Declared before chip_, so the environment and the vectors outlive the chip when the fixture
    // is destroyed. make() does not renew the environment: a test that wants other settings
    // assigns env_ before calling it.
    LineEnvironment env_;
    VectorTable vectors_ = test_vectors();
    std::unique_ptr<Chip> chip_;
};

TEST_F(ChipCore, MillisecondFlagPollAdvancesToEachCompareMatchFromTheTimerStart) {
    make();
    chip_->run_until(pclk_cycles(1234));  // the timer starts at an odd instant
    CM_TMR0_1->CMPAR = 60000;
    CM_TMR0_1->BCONR = CM_TMR0_1->BCONR | TMR0_BCONR_CSTA;
    const Ticks start = chip_->now();
    for (int pass = 1; pass <= 3; ++pass) {
        // The empty loop ends because reading the clear flag lets simulated time run to the
        // compare match. With the start at cycle 1234, the second pass ends at cycle 121234.
        while ((CM_TMR0_1->STFLR & TMR0_STFLR_CMFA) == 0U) {}
        EXPECT_EQ(chip_->now(), start + pass * kMillisecond);
        // This reads the register before writing it, but the flag is still set then, so the read
        // costs no time and the next match is not delayed.
        CM_TMR0_1->STFLR &= static_cast<std::uint32_t>(~TMR0_STFLR_CMFA);
        // Looked at through raw(), since an ordinary read of the clear flag would wait for the
        // next match.
        EXPECT_EQ(CM_TMR0_1->STFLR.raw() & TMR0_STFLR_CMFA, 0U);
    }
}

TEST_F(ChipCore, FlagSetWhileNobodyPollsIsFoundAtOnceAndTwoMatchesCountAsOne) {
    make();
    CM_TMR0_1->CMPAR = 60000;
    CM_TMR0_1->BCONR = TMR0_BCONR_CSTA;
    // The matches at 1 ms and 2 ms set the same bit, so one clear removes both. The next poll then
    // ends at 3 ms, on the timer's own grid, and not one period after the clear at 3.5 ms.
    chip_->run_until(kMillisecond * 5 / 2);  // two matches while busy elsewhere
    const Ticks before = chip_->now();
    EXPECT_NE(CM_TMR0_1->STFLR & TMR0_STFLR_CMFA, 0U);
    EXPECT_EQ(chip_->now(), before);  // no waiting when the flag is already set
    CM_TMR0_1->STFLR &= static_cast<std::uint32_t>(~TMR0_STFLR_CMFA);
    while ((CM_TMR0_1->STFLR & TMR0_STFLR_CMFA) == 0U) {}
    EXPECT_EQ(chip_->now(), 3 * kMillisecond);
}

// The registers are the process's one set: a second chip model while one is live is refused, and
// the live one keeps its register behaviour (here: the millisecond flag still advances time).
TEST_F(ChipCore, SecondLiveChipIsRefusedAndTheFirstKeepsItsRegisters) {
    make();
    LineEnvironment other;
    EXPECT_THROW(Chip(other, vectors_, ChipOptions{}), std::logic_error);
    CM_TMR0_1->CMPAR = 60000;
    CM_TMR0_1->BCONR = TMR0_BCONR_CSTA;
    while ((CM_TMR0_1->STFLR & TMR0_STFLR_CMFA) == 0U) {}
    EXPECT_EQ(chip_->now(), kMillisecond);
    chip_.reset();  // gone: the next one binds
    EXPECT_NO_THROW(Chip(other, vectors_, ChipOptions{}));
}

TEST_F(ChipCore, PollThrowsRunEndedAtTheEndTime) {
    ChipOptions options;
    options.end_time = kMillisecond * 5 / 2;
    make(options);
    CM_TMR0_1->CMPAR = 60000;
    CM_TMR0_1->BCONR = TMR0_BCONR_CSTA;
    int passes = 0;
    try {
        // Only the exception leaves this loop. Polls end at 1 ms and 2 ms; the third would need 3
        // ms, so it is cut off at 2.5 ms with two passes counted.
        for (;;) {
            while ((CM_TMR0_1->STFLR & TMR0_STFLR_CMFA) == 0U) {}
            CM_TMR0_1->STFLR &= static_cast<std::uint32_t>(~TMR0_STFLR_CMFA);
            ++passes;
        }
    } catch (const RunEnded& e) {
        EXPECT_EQ(e.at, options.end_time);
    }
    EXPECT_EQ(passes, 2);
}

TEST_F(ChipCore, SamplingInterruptRunsOnlyAfterTheSynchronousStartAndEvery1530Cycles) {
    make();
    CM_TMR0_2->CMPAR = 1530;
    CM_TMR0_2->BCONR = TMR0_BCONR_INTENA;  // configured, not started
    enable_interrupt(kSamplingTimerIrq, 2);
    chip_->run_until(5 * kMillisecond);
    EXPECT_TRUE(calls.entries.empty());
    CM_PERIC->TMR_SYNENR = PERIC_TMR_SYNENR_TMR0U2A;
    const Ticks start = chip_->now();
    // The end instant is included: the tenth match falls exactly on start + 15300 cycles and is
    // still taken.
    chip_->run_until(start + 10 * kSample);
    ASSERT_EQ(calls.entries.size(), 10U);
    for (std::size_t i = 0; i < calls.entries.size(); ++i)
        EXPECT_EQ(calls.entries[i].second, start + static_cast<std::int64_t>(i + 1) * kSample);
}

TEST_F(ChipCore, SamplingInterruptPreemptsTheBrakeHandlerButNotTheOtherWayRound) {
    make();
    enable_interrupt(0, 15);
    enable_interrupt(kSamplingTimerIrq, 2);
    calls.pend_sampling_from_brake = true;
    chip_->pend_interrupt(0);
    // pend_interrupt() runs an enabled handler before it returns, so 45 appears between the brake
    // handler's entry and its return mark.
    EXPECT_EQ(calls.order, (std::vector<int>{0, 45, -1}));  // nested inside the brake handler
    calls.order.clear();
    calls.pend_brake_from_sampling = true;
    chip_->pend_interrupt(kSamplingTimerIrq);
    // The brake interrupt is pended inside the sampling handler but entered only after -45. No -1
    // follows the 0, as the first half already used up that switch.
    EXPECT_EQ(calls.order, (std::vector<int>{45, -45, 0}));  // waits for the sampling handler
}

TEST_F(ChipCore, DisabledInterruptStaysPendingUntilEnabled) {
    make();
    CM_NVIC->IP[0] = 15 << 4;
    chip_->pend_interrupt(0);
    EXPECT_EQ(chip_->interrupts_taken(0), 0U);
    CM_NVIC->ISER[0] = 1U;
    // The sampling interrupt is not enabled in this test, so pending it runs no handler of its own
    // and only makes the dispatcher look again.
    chip_->pend_interrupt(kSamplingTimerIrq);  // any later dispatch takes it
    EXPECT_EQ(chip_->interrupts_taken(0), 1U);
}

TEST_F(ChipCore, PortSetAndResetRegistersDrivePinsAndTheRelayCoil) {
    make();
    chip_->run_until(pclk_cycles(100));
    CM_GPIO->POSRA = GPIO_PIN_02;
    EXPECT_TRUE(env_.relay_on());
    EXPECT_TRUE(chip_->pin_level(WatchedPin::RelayPA2));
    EXPECT_EQ(CM_GPIO->POSRA.raw(), 0U);
    CM_GPIO->POSRC = GPIO_PIN_11;
    CM_GPIO->POSRA = GPIO_PIN_05;  // other pins keep their level
    EXPECT_TRUE(env_.relay_on());
    chip_->run_until(pclk_cycles(200));
    CM_GPIO->PORRA = GPIO_PIN_02;
    EXPECT_FALSE(env_.relay_on());
    EXPECT_TRUE(chip_->pin_level(WatchedPin::ZeroCrossPA5));
    // Four edges in the order of the writes: PA2, PC11 and PA5 rise at cycle 100, then PA2 falls
    // at cycle 200.
    const auto& ch = chip_->pin_changes();
    ASSERT_EQ(ch.size(), 4U);
    EXPECT_EQ(ch[0].pin, WatchedPin::RelayPA2);
    EXPECT_TRUE(ch[0].level);
    EXPECT_EQ(ch[0].at, pclk_cycles(100));
    EXPECT_EQ(ch[1].pin, WatchedPin::LedPC11);
    EXPECT_EQ(ch[3].pin, WatchedPin::RelayPA2);
    EXPECT_FALSE(ch[3].level);
    EXPECT_EQ(ch[3].at, pclk_cycles(200));
}

TEST_F(ChipCore, GlobalBufferFlagsClearOnlyWhereZeroIsWritten) {
    make();
    // set_raw() plants the flags, because an ordinary write can clear them but not raise them. The
    // register keeps old AND written: 0x13 with 0x2F leaves 0x03, and 0x03 with 0x3C leaves 0. The
    // ones written over clear flags set nothing.
    CM_HRPWM_COMMON->GBSFLR.set_raw(0x13);
    CM_HRPWM_COMMON->GBSFLR = 0x2F;  // clears unit 5's flag only
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw(), 0x03U);
    CM_HRPWM_COMMON->GBSFLR = 0x3C;  // clears units 1 and 2
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw(), 0x00U);
}

// What the poll loop should see for an outcome: whether the end flag comes at all, and whether the
// error flag is set with it.
struct CalibrationCase {
    CalibrationOutcome outcome;
    bool ends;
    bool error;
};
class Calibration : public ChipCore, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(Calibration, EndFlagAfterAFewPollsWithTheInjectedOutcome) {
    ChipOptions options;
    options.calibration = GetParam().outcome;
    make(options);
    auto& calcr = CM_HRPWM_COMMON->CALCR;
    // CAL goes low and both flags are cleared before CAL rises, so an end flag found by the loop
    // belongs to this calibration.
    calcr = calcr & ~HRPWM_COMMON_CALCR_CAL;
    calcr = calcr & ~(HRPWM_COMMON_CALCR_CALENF | HRPWM_COMMON_CALCR_ERRF);
    calcr = calcr | HRPWM_COMMON_CALCR_CAL;
    // The limit of 1000 is for the timeout case, where the end flag never comes and the loop would
    // not finish.
    int polls = 0;
    while ((calcr & HRPWM_COMMON_CALCR_CALENF) == 0U && polls < 1000) ++polls;
    EXPECT_EQ(polls < 1000, GetParam().ends);
    EXPECT_EQ((calcr & HRPWM_COMMON_CALCR_ERRF) != 0U, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Calibration,
                         ::testing::Values(CalibrationCase{CalibrationOutcome::Ok, true, false},
                                           CalibrationCase{CalibrationOutcome::Error, true, true},
                                           CalibrationCase{CalibrationOutcome::Timeout, false, false}),
                         [](const ::testing::TestParamInfo<CalibrationCase>& p) {
                             return std::string(p.param.outcome == CalibrationOutcome::Ok      ? "Ok"
                                                : p.param.outcome == CalibrationOutcome::Error ? "Error"
                                                                                               : "Timeout");
                         });

TEST_F(ChipCore, BusConversionsFollowTheSamplingTimerAtTheirOwnInstants) {
    LineEnvironment::Settings s;
    s.bus_V = 400.0;
    env_ = LineEnvironment(s);
    make();
    CM_AOS->ADC3_TRGSEL0 = EVT_SRC_TMR0_2_CMP_A;
    CM_ADC3->TRGSR = ADC_TRGSR_TRGSELA_0 | ADC_TRGSR_TRGENA;
    CM_ADC3->CHSELRA = 0x0F;
    CM_ADC3->CHMUXR0 = 0x9999;
    for (auto* sstr : {&CM_ADC3->SSTR0, &CM_ADC3->SSTR1, &CM_ADC3->SSTR2, &CM_ADC3->SSTR3}) *sstr = 0x20;
    CM_TMR0_2->CMPAR = 1530;
    CM_PERIC->TMR_SYNENR = PERIC_TMR_SYNENR_TMR0U2A;
    const Ticks trigger = chip_->now() + kSample;
    const Ticks adc_cycle = ChipOptions{}.adc_clock_cycle;
    // One channel takes its 32 sampling clocks plus the conversion, 32 + 12 = 44 ADC clocks.
    // Channel 0 is ready 44 clocks after the trigger; channel 3 is sampled at 3 * 44 + 32 = 164
    // and ready at 176.
    const Ticks channel = (32 + kAdcConversionCycles) * adc_cycle;
    // One tick before the conversion ends the data register must still hold its reset value.
    chip_->run_until(trigger + 32 * adc_cycle + kAdcConversionCycles * adc_cycle - Ticks{1});
    EXPECT_EQ(CM_ADC3->DR0, 0U);  // still converting
    chip_->run_until(trigger + 32 * adc_cycle + kAdcConversionCycles * adc_cycle);
    EXPECT_EQ(CM_ADC3->DR0, 3033U);  // 400 V / 0.131875 V
    EXPECT_EQ(CM_ADC3->DR3, 0U);
    chip_->run_until(trigger + 4 * channel);
    EXPECT_EQ(CM_ADC3->DR3, 3033U);
    EXPECT_EQ(chip_->adc().last_sample_time(3, 3), trigger + 3 * channel + 32 * adc_cycle);
    EXPECT_EQ(chip_->adc().sequences_started(3), 1U);
}

// The injection seam: the run layer's perturbation sees each conversion of its input at the end of
// the sampling window, with the input's value before quantisation, and the ADC converts what it
// returns; other inputs convert as they are, and removing it restores the plain conversion.
TEST_F(ChipCore, AdcInjectionChangesTheConvertedValueOfItsInputAtTheSamplingInstant) {
    struct Offset final : AdcInjection {
        std::vector<std::pair<Ticks, double>> seen;
        double sampled(AnalogInput input, Ticks t, double counts) override {
            if (input != AnalogInput::Bus) return counts;
            seen.emplace_back(t, counts);
            return counts + 7.0;
        }
    } offset;
    LineEnvironment::Settings s;
    s.bus_V = 400.0;
    env_ = LineEnvironment(s);
    make();
    chip_->set_adc_injection(&offset);
    CM_AOS->ADC3_TRGSEL0 = EVT_SRC_TMR0_2_CMP_A;
    CM_ADC3->TRGSR = ADC_TRGSR_TRGSELA_0 | ADC_TRGSR_TRGENA;
    CM_ADC3->CHSELRA = 0x03;
    CM_ADC3->CHMUXR0 = 0x0099;
    CM_ADC3->SSTR0 = 0x20;
    CM_ADC3->SSTR1 = 0x20;
    CM_TMR0_2->CMPAR = 1530;
    CM_PERIC->TMR_SYNENR = PERIC_TMR_SYNENR_TMR0U2A;
    // One and a half periods cover the first trigger and its two conversions but stop short of the
    // second trigger, so exactly two samples are seen.
    chip_->run_until(chip_->now() + kSample + kSample / 2);
    ASSERT_EQ(offset.seen.size(), 2U);
    EXPECT_EQ(offset.seen[0].first, chip_->adc().last_sample_time(3, 0));
    EXPECT_EQ(offset.seen[1].first, chip_->adc().last_sample_time(3, 1));
    EXPECT_NEAR(offset.seen[0].second, 400.0 / 0.131875, 1e-9);
    EXPECT_EQ(CM_ADC3->DR0, 3040U);  // 3033.2 + 7, rounded
    EXPECT_EQ(CM_ADC3->DR1, 3040U);
    // offset is local to the test while chip_ lives on in the fixture, so the pointer must be
    // taken back before the test returns. The next period contains the second trigger, which
    // converts without the offset.
    chip_->set_adc_injection(nullptr);
    chip_->run_until(chip_->now() + kSample);
    EXPECT_EQ(offset.seen.size(), 2U);
    EXPECT_EQ(CM_ADC3->DR0, 3033U);
}

TEST_F(ChipCore, TriggerWhileTheSequenceConvertsIsLostAtSixtyButNotAtOneHundredTwentyMegahertz) {
    for (const Ticks adc_cycle : {kTicksPerPclkCycle, kTicksPerPclkCycle / 2}) {
        ChipOptions options;
        options.adc_clock_cycle = adc_cycle;
        make(options);
        CM_AOS->ADC1_TRGSEL0 = EVT_SRC_TMR0_2_CMP_A;
        CM_ADC1->TRGSR = ADC_TRGSR_TRGSELA_0 | ADC_TRGSR_TRGENA;
        CM_ADC1->CHSELRA = 0x1F;  // five channels of 32 + 12 clocks
        for (auto* sstr :
             {&CM_ADC1->SSTR0, &CM_ADC1->SSTR1, &CM_ADC1->SSTR2, &CM_ADC1->SSTR3, &CM_ADC1->SSTR4})
            *sstr = 0x20;
        CM_TMR0_2->CMPAR = 200;  // a trigger every 3.33 us, as the shortened PWM period
        CM_PERIC->TMR_SYNENR = PERIC_TMR_SYNENR_TMR0U2A;
        chip_->run_until(chip_->now() + 10 * pclk_cycles(200) + Ticks{1});
        const bool slow = adc_cycle == kTicksPerPclkCycle;
        // Five channels need 5 * 44 = 220 ADC clocks. At 60 MHz that outlasts the 200-cycle
        // trigger period: the sequence begun at cycle 200 ends at 420, the trigger at 400 is lost
        // and the one at 600 starts the next, so five of ten are missed. At 120 MHz the sequence
        // takes 110 cycles and all ten start.
        EXPECT_EQ(chip_->adc().sequences_started(1), slow ? 5U : 10U);
        EXPECT_EQ(chip_->adc().missed_triggers(1), slow ? 5U : 0U);
    }
}

TEST_F(ChipCore, CycleCounterReadsLetTimePass) {
    make();
    const std::uint32_t first = CM_DWT->CYCCNT;
    // Nothing happens between the two reads, so the increase comes from the reads themselves; a
    // delay loop that only watches this counter can therefore end.
    const std::uint32_t second = CM_DWT->CYCCNT;
    EXPECT_GT(second, first);
    EXPECT_GT(chip_->now(), Ticks{});
}

}  // namespace
}  // namespace varnix::chip
