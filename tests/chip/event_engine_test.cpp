// The event engine's shortcuts against the plain model: with an environment that keeps its past,
// compares that change nothing cost no event and ADC samples are resolved only when a result
// register is read. An environment without a past runs every compare count and every sample as an
// event. Whatever the register writes in between, both must drive the same gate edges at the same
// ticks and read the same conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "adc.h"
#include "adc_model.h"
#include "chip.h"
#include "hc32f334_device.h"
#include "hrpwm_fixture.h"
#include "hrtimer.h"
#include "line_environment.h"
#include "ll_interrupts.h"
#include "pwm_timing.h"
#include "past_since_input_change.h"
#include "without_past.h"

namespace varnix::chip {
namespace {

using line::GateRecord;
using line::LineEnvironment;
using line::Signal;
using testing::PastSinceInputChange;
using testing::WithoutPast;

constexpr std::int64_t P = PWM_PERIOD;
constexpr std::int64_t DT = PWM_DEAD_TIME;

const VectorTable& shared_slots() {
    static const VectorTable table = [] {
        VectorTable t{};
        t[kCoreExceptionCount + 0] = IRQ000_Handler;
        return t;
    }();
    return table;
}

// ---- HRPWM: the period plan and its re-planning ------------------------------------------------

struct Legs {
    Chip& chip;
    Ticks start{};
    void run_to_count(std::int64_t counts) { chip.run_until(start + hrpwm_counts(counts)); }
};

using Step = std::function<void(Legs&)>;
struct ScriptCase {
    const char* name;
    std::vector<std::pair<std::int64_t, Step>> steps;  // (count after the start, register writes)
};

void hand_over(std::uint32_t duty, std::uint32_t sync_off) {
    CM_HRPWM_COMMON->GBSFLR = 0x3C;
    for (CM_HRPWM_TypeDef* u : {CM_HRPWM1, CM_HRPWM2}) {
        u->HRGCMCR = duty;
        u->HRGCMHR = duty + PWM_DEAD_TIME;
        u->HRGCMGR = sync_off;
        u->SCMCR = 3840;
        u->EEFOFFSETBR = PWM_EEF_OFFSET;
    }
    CM_HRPWM1->SCMDR = PWM_NO_CLEAR;
    CM_HRPWM1->PHSCMP1B = PWM_PHASE_SHIFT;
    CM_HRPWM_COMMON->GBCONR = CM_HRPWM_COMMON->GBCONR | HRPWM_COMMON_GBCONR_BTRU1EN |
                              HRPWM_COMMON_GBCONR_BTRU2EN | HRPWM_COMMON_GBCONR_OSTBTRU1 |
                              HRPWM_COMMON_GBCONR_OSTENU1;
}

// External event 5 (comparator 1) made active while the comparator is low, acting low on unit 1's
// channel A: it cuts the main pulse wherever the blanking window is over.
void event_5_active_acting_on_unit_1() {
    CM_HRPWM_COMMON->EECR1 = CM_HRPWM_COMMON->EECR1 | (HRPWM_EECR_POL_LOW << HRPWM_EECR_POL_POS(5U));
    const unsigned pos = HRPWM_PCNR_EXEV_POS(5U);
    CM_HRPWM1->PCNAR2 = (CM_HRPWM1->PCNAR2 & ~(3U << pos)) | (HRPWM_ACT_LOW << pos);
}

struct LegRun {
    std::vector<std::pair<Ticks, GateOutputs>> edges;  // relative to the start
    std::uint64_t hrpwm_events = 0;
};

LegRun run_legs(const ScriptCase& c, bool keep_past) {
    LineEnvironment::Settings s;
    s.record_gates = true;
    LineEnvironment line(s);
    WithoutPast without(line);
    Chip chip(keep_past ? static_cast<Environment&>(line) : static_cast<Environment&>(without),
              shared_slots());
    HRTIM_Config();
    Legs legs{chip, testing::start_fast_legs(chip)};
    for (const auto& [count, step] : c.steps) {
        legs.run_to_count(count);
        step(legs);
    }
    legs.run_to_count(8 * P);
    LegRun r;
    for (const GateRecord& g : line.gate_records())
        r.edges.emplace_back(from_seconds(g.t_s) - legs.start, g.gates);
    r.hrpwm_events = chip.events_processed(Chip::kHrpwm1) + chip.events_processed(Chip::kHrpwm2);
    return r;
}

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class PeriodPlan : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PeriodPlan, SparedComparesLeaveEveryEdgeAtItsTick) {
    const ScriptCase& c = GetParam();
    const LegRun plain = run_legs(c, false);
    const LegRun planned = run_legs(c, true);
    ASSERT_GT(plain.edges.size(), 10U) << "the legs switch";
    ASSERT_EQ(planned.edges.size(), plain.edges.size());
    for (std::size_t i = 0; i < plain.edges.size(); ++i) {
        EXPECT_EQ(planned.edges[i].first, plain.edges[i].first) << "edge " << i;
        EXPECT_TRUE(planned.edges[i].second == plain.edges[i].second) << "edge " << i;
    }
    // Unit 1 matches its compares A, B, E, F, special compare A and the phase compare each period;
    // compare A (channel A low where it is low already) changes nothing and costs no event.
    EXPECT_LT(planned.hrpwm_events, plain.hrpwm_events);
}

const Step kNothing = [](Legs&) {};

INSTANTIATE_TEST_SUITE_P(
    Writes, PeriodPlan,
    ::testing::Values(
        ScriptCase{"BufferedHandOvers",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {3 * P + 100, [](Legs&) { hand_over(50000, 90000); }},
                    {5 * P + 40000, [](Legs&) { hand_over(20000, 96154); }}}},
        // A compare written straight to its active register: ahead of the count it acts this period,
        // behind it not before the next.
        ScriptCase{"ActiveCompareWrittenAheadOfTheCount",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 10000, [](Legs&) { CM_HRPWM1->HRGCMBR = 20000; }}}},
        ScriptCase{"ActiveCompareWrittenBehindTheCount",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 40000, [](Legs&) { CM_HRPWM1->HRGCMBR = 20000; }},
                    {4 * P + 45000, [](Legs&) { CM_HRPWM1->HRGCMER = 50000; }}}},
        ScriptCase{"PeriodShortenedBelowThePresentCount",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 60000, [](Legs&) { CM_HRPWM1->HRPERAR = 50000; }},
                    {3 * P, [](Legs&) { CM_HRPWM1->HRPERAR = P; }}}},
        // An active external event that starts to act: inside and after its blanking window, and
        // exactly where the window closes.
        ScriptCase{"ExternalEventActsAfterItsBlanking",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 2000, [](Legs&) { event_5_active_acting_on_unit_1(); }}}},
        ScriptCase{"ExternalEventActsMidPulse",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 15000, [](Legs&) { event_5_active_acting_on_unit_1(); }}}},
        ScriptCase{"ExternalEventActsWhereTheBlankingCloses",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + (PWM_EEF_OFFSET & 0x3FFFFF), [](Legs&) { event_5_active_acting_on_unit_1(); }}}},
        ScriptCase{
            "SwapAndBrake",
            {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
             {2 * P + 35000, [](Legs&) { CM_HRPWM1->GCONR1 = CM_HRPWM1->GCONR1 ^ HRPWM_GCONR1_SWAPEN; }},
             {3 * P + 10000, [](Legs&) { CM_EMB0->SOE = CM_EMB0->SOE | EMB_SOE_SOE; }},
             {4 * P + 50000, [](Legs&) { CM_EMB0->SOE = CM_EMB0->SOE & ~EMB_SOE_SOE; }},
             {6 * P, kNothing}}},
        ScriptCase{"ActionsRewrittenMidPeriod",
                   {{P / 2, [](Legs&) { hand_over(30000, 70000); }},
                    {2 * P + 20000,
                     [](Legs&) {  // channel A high at compare A as well (it was low there)
                         const unsigned pos = HRPWM_PCNAR1_CMAUC_POS;
                         CM_HRPWM1->PCNAR1 = (CM_HRPWM1->PCNAR1 & ~(3U << pos)) | (HRPWM_ACT_HIGH << pos);
                     }}}}),
    [](const ::testing::TestParamInfo<ScriptCase>& p) { return std::string(p.param.name); });

// ---- special compare A triggers passed without an event -----------------------------------------

// ADC1 and ADC2 triggered by the legs' special compares A (as the firmware sets them up), the phase
// currents moving fast; between the trigger and the next read the script changes what a trigger
// would do. The legs then pass their trigger-only compares without an event; what the firmware
// reads must be what the units converting at their instants give.
struct TriggerRun {
    std::vector<std::uint32_t> reads;
    std::uint64_t sequences = 0;
    std::uint64_t hrpwm_events = 0;
};

TriggerRun run_triggers(bool keep_past, const std::vector<std::pair<std::int64_t, Step>>& steps) {
    LineEnvironment line;
    line.override_input(AnalogInput::PhaseACurrent, Signal{2048.0, 0.0, 900.0, 310e3, 0.2});
    line.override_input(AnalogInput::PhaseBCurrent, Signal{2048.0, 0.0, 700.0, 270e3, 1.3});
    WithoutPast without(line);
    Chip chip(keep_past ? static_cast<Environment&>(line) : static_cast<Environment&>(without),
              shared_slots());
    HRTIM_Config();
    InitMcu_Adc1();
    InitMcu_Adc2();
    Legs legs{chip, testing::start_fast_legs(chip)};
    hand_over(30000, 70000);
    TriggerRun r;
    for (const auto& [count, step] : steps) {
        legs.run_to_count(count);
        step(legs);
        for (auto* dr : {&CM_ADC1->DR0, &CM_ADC1->DR1, &CM_ADC1->DR4, &CM_ADC2->DR4, &CM_ADC2->DR5})
            r.reads.push_back(*dr);
    }
    r.sequences = chip.adc().sequences_started(1) + chip.adc().sequences_started(2);
    r.hrpwm_events = chip.events_processed(Chip::kHrpwm1) + chip.events_processed(Chip::kHrpwm2);
    return r;
}

TEST(DeferredTriggers, StartTheirSequencesAtTheirInstantsWhateverComesBetween) {
    const std::vector<std::pair<std::int64_t, Step>> steps = {
        {2 * P + 3841, kNothing},  // just after unit 1's trigger (3840)
        {2 * P + 5000, kNothing},
        {3 * P + 20000, [](Legs&) { CM_ADC1->CHSELRA = 0x03; }},  // a layout change after the trigger
        {3 * P + 30000, kNothing},
        {4 * P + 4000, [](Legs&) { CM_ADC1->TRGSR = 0; }},  // triggers off after one passed
        {5 * P + 10000, [](Legs&) { CM_ADC1->TRGSR = ADC_TRGSR_TRGSELA_0 | ADC_TRGSR_TRGENA; }},
        {5 * P + 60000, [](Legs&) { CM_HRPWM1->SCMAR = 70000; }},  // the trigger moved ahead
        {6 * P + 3000, kNothing},
        {6 * P + 71000, [](Legs& l) { (void)l.chip.adc().last_sample_time(1, 0); }},
        {7 * P + 100, [](Legs&) { CM_ADC1->STR = ADC_STR_STRT; }},  // a software start between
        {8 * P, kNothing}};
    const TriggerRun plain = run_triggers(false, steps);
    const TriggerRun deferred = run_triggers(true, steps);
    EXPECT_EQ(deferred.reads, plain.reads);
    EXPECT_EQ(deferred.sequences, plain.sequences);
    EXPECT_GT(plain.sequences, 10U);
    EXPECT_LT(deferred.hrpwm_events, plain.hrpwm_events);
}

// ---- ADC: results resolved when read -----------------------------------------------------------

constexpr Ticks kAdcCycle = ChipOptions{}.adc_clock_cycle;
constexpr Ticks kChannel = (32 + kAdcConversionCycles) * kAdcCycle;  // sampling + conversion
constexpr Ticks kSampled = 32 * kAdcCycle;                           // end of the first window

// ADC3 converts channels 0 to 3 on software start, all from the bus pin, whose value here moves
// fast enough that every sampling instant has a code of its own.
struct AdcScript {
    Chip& chip;
    Ticks origin;
    std::vector<std::uint32_t> reads;
    void at(Ticks offset) { chip.run_until(origin + offset); }
    void start() { CM_ADC3->STR = ADC_STR_STRT; }
    void read(int channel) {
        hw::RegCell<std::uint16_t>* drs[4] = {&CM_ADC3->DR0, &CM_ADC3->DR1, &CM_ADC3->DR2, &CM_ADC3->DR3};
        reads.push_back(*drs[channel]);
    }
};

// Runs the script on a chip seeing the line through `view` (the line itself when it gives none).
std::vector<std::uint32_t> run_adc(LineEnvironment& line, Environment* view,
                                   const std::function<void(AdcScript&)>& script) {
    Chip chip(view != nullptr ? *view : static_cast<Environment&>(line), shared_slots());
    CM_ADC3->CHSELRA = 0x0F;
    CM_ADC3->CHMUXR0 = 0x9999;
    for (auto* sstr : {&CM_ADC3->SSTR0, &CM_ADC3->SSTR1, &CM_ADC3->SSTR2, &CM_ADC3->SSTR3}) *sstr = 0x20;
    AdcScript s{chip, chip.now() + pclk_cycles(100), {}};
    s.at(Ticks{});
    script(s);
    return s.reads;
}

std::vector<std::uint32_t> run_adc(bool keep_past, const Signal& bus,
                                   const std::function<void(AdcScript&)>& script) {
    LineEnvironment line;
    line.override_input(AnalogInput::Bus, bus);
    WithoutPast without(line);
    return run_adc(line, keep_past ? nullptr : &without, script);
}

const Signal kFastBus{2048.0, 0.0, 1500.0, 230e3, 0.4};

// Reads before, at and after the end of each conversion, a second sequence started while the first
// one's results are still unread, a channel dropped from the sequence: the lazy unit reads what the
// unit converting at its instants reads.
TEST(LazyAdc, ReadsAroundTriggersAndConversionEndsMatchTheConversionsAtTheirInstants) {
    auto script = [](AdcScript& s) {
        s.read(0);  // nothing converted yet
        s.start();
        s.at(kChannel - Ticks{1});
        s.read(0);  // still converting: the reset value
        s.at(kChannel);
        s.read(0);  // the first result
        s.read(0);  // read again: the same code
        s.at(4 * kChannel);
        s.read(3);
        s.at(4 * kChannel + kTicksPerPclkCycle);
        s.start();  // a second sequence; channels 1 and 2 of the first still unread
        s.at(4 * kChannel + kTicksPerPclkCycle + kChannel - Ticks{1});
        s.read(0);  // its channel 0 not yet complete: the first sequence's
        s.read(1);  // the first sequence's, resolved at its own instant
        s.at(4 * kChannel + kTicksPerPclkCycle + kChannel);
        s.read(0);  // the second sequence's
        s.read(2);  // the first sequence's
        s.at(4 * kChannel + kTicksPerPclkCycle + 3 * kChannel);
        s.read(2);                // the second's
        CM_ADC3->CHSELRA = 0x03;  // channels 2 and 3 dropped
        s.at(10 * kChannel);
        s.start();
        s.at(12 * kChannel);
        s.read(0);
        s.read(2);  // still the second sequence's
        s.read(3);
        s.start();
        s.at(14 * kChannel);
        s.read(3);  // two sequences later: still the second sequence's
        s.read(1);
    };
    const std::vector<std::uint32_t> eager = run_adc(false, kFastBus, script);
    const std::vector<std::uint32_t> lazy = run_adc(true, kFastBus, script);
    EXPECT_EQ(lazy, eager);
    ASSERT_EQ(eager.size(), 15U);
    EXPECT_EQ(eager[0], 0U);
    EXPECT_EQ(eager[1], 0U);
    EXPECT_NE(eager[2], 0U);
    EXPECT_EQ(eager[3], eager[2]);
    EXPECT_EQ(eager[5], eager[2]) << "channel 0 of the first sequence until the second's conversion ends";
    EXPECT_NE(eager[7], eager[2]) << "the fast bus gives the second sequence's channel 0 a code of its own";
    EXPECT_NE(eager[9], eager[8]);
    EXPECT_EQ(eager[11], eager[9]) << "a dropped channel keeps the last result it had";
    EXPECT_EQ(eager[13], eager[12]);
}

// Sequences of ADC3 with the relay coil switched before, inside and after each sampling window, some
// of them twice between two reads, results read now and then: with the past held only since the
// last input change, every sample taken before a change is resolved before it (each once, however
// many changes follow) and the reads are those of the unit converting at its instants.
TEST(LazyAdc, SamplesTakenBeforeAnInputChangeAreResolvedBeforeIt) {
    auto script = [](AdcScript& s) {
        auto toggle_relay = [] { CM_GPIO->POTRA = GPIO_PIN_02; };
        for (int k = 0; k < 6; ++k) {
            const Ticks origin = k * 6 * kChannel;
            s.at(origin);
            s.start();
            s.at(origin + kSampled);  // on the first sampling instant
            toggle_relay();
            s.at(origin + kChannel + kSampled / 2);  // inside the second window
            toggle_relay();
            if (k % 2 == 0) s.read(0);
            s.at(origin + 2 * kChannel + kSampled + Ticks{1});  // just after the third sample
            toggle_relay();
            toggle_relay();
            s.at(origin + 5 * kChannel);
            if (k % 3 != 0) s.read(1);
            s.read(2);
            if (k % 2 == 1) s.read(3);
        }
    };
    const std::vector<std::uint32_t> eager = run_adc(false, kFastBus, script);
    LineEnvironment line;
    line.override_input(AnalogInput::Bus, kFastBus);
    PastSinceInputChange since_change(line);
    const std::vector<std::uint32_t> lazy = run_adc(line, &since_change, script);
    EXPECT_EQ(lazy, eager);
    EXPECT_GT(eager.size(), 15U);
    EXPECT_EQ(since_change.asked_outside(), 0U)
        << "a sample resolved from a past the environment no longer has";
    EXPECT_LE(since_change.asked(), 6U * 4U) << "each sample resolved once";
}

// The code is the input's value at the end of the sampling window rounded to the nearest count,
// halves away from zero, clipped to 0 ... 4095.
TEST(LazyAdc, CodesRoundHalvesUpAndClipAtBothEnds) {
    const double cases[] = {-3.0,
                            0.0,
                            0.49999999999999994,
                            0.5,
                            1.5,
                            100.49999999999999,
                            100.5,
                            2047.5000000000002,
                            3000.25,
                            4094.4999999999995,
                            4094.5,
                            4095.2,
                            1e9};
    for (const bool keep_past : {true, false}) {
        for (const double v : cases) {
            const std::vector<std::uint32_t> r = run_adc(keep_past, Signal{v}, [](AdcScript& s) {
                s.start();
                s.at(kChannel);
                s.read(0);
            });
            const long expected = std::clamp(std::lround(std::clamp(v, 0.0, 4095.0)), 0L, 4095L);
            ASSERT_EQ(r.size(), 1U);
            EXPECT_EQ(r[0], static_cast<std::uint32_t>(expected)) << v << (keep_past ? " lazy" : " eager");
        }
    }
}

// The first sample's instant is the end of its sampling window, also when the result is resolved
// only later from the environment's past.
TEST(LazyAdc, LastSampleTimeIsTheSamplingInstantOnceTaken) {
    LineEnvironment line;
    Chip chip(line, shared_slots());
    CM_ADC3->CHSELRA = 0x03;
    CM_ADC3->CHMUXR0 = 0x99;
    CM_ADC3->SSTR0 = 0x20;
    CM_ADC3->SSTR1 = 0x20;
    const Ticks t0 = chip.now();
    CM_ADC3->STR = ADC_STR_STRT;
    EXPECT_EQ(chip.adc().last_sample_time(3, 0), kNever);
    chip.run_until(t0 + kSampled);
    EXPECT_EQ(chip.adc().last_sample_time(3, 0), t0 + kSampled);
    EXPECT_EQ(chip.adc().last_sample_time(3, 1), kNever);
    chip.run_until(t0 + kChannel + kSampled);
    EXPECT_EQ(chip.adc().last_sample_time(3, 1), t0 + kChannel + kSampled);
}

// ---- the synthetic line ------------------------------------------------------------------------

// The sign of the line comes without the sine away from its zero crossings: it must say exactly
// what the sine's sign says, right up to the crossings, for any frequency, phase and instant.
TEST(SyntheticLine, SignWithoutTheSineIsTheSineSign) {
    struct Line {
        double rms, hz, phase;
    };
    for (const Line l : {Line{230.0, 50.0, 0.0}, Line{90.0, 60.0, 1.234}, Line{265.0, 47.0, -2.5},
                         Line{0.0, 50.0, 0.0}, Line{400.0, 63.0, 3.14159}}) {
        LineEnvironment::Settings s;
        s.board.line_rms_V = l.rms;
        s.board.line_frequency_Hz = l.hz;
        s.board.line_phase_rad = l.phase;
        const LineEnvironment env(s);
        std::uint64_t checked = 0;
        auto check = [&](double t) {
            ++checked;
            ASSERT_EQ(env.line_at_or_above_zero(t), env.line_V(t) >= 0.0) << l.hz << " Hz at " << t << " s";
        };
        // Around each zero crossing of the first seconds and of a late second, in steps from 1 ps.
        for (const double base : {0.0, 7.0, 3600.0}) {
            for (int k = 0; k < 40; ++k) {
                const double crossing =
                    base + (k * std::numbers::pi - l.phase) / (2.0 * std::numbers::pi * l.hz);
                if (crossing < 0.0) continue;
                for (double d = 1e-12; d < 1e-4; d *= 3.7) {
                    check(crossing + d);
                    check(crossing - d);
                }
                check(crossing);
            }
        }
        for (int i = 0; i < 20000; ++i) check(0.000123456789 * i * i);
        EXPECT_GT(checked, 20000U);
    }
}

}  // namespace
}  // namespace varnix::chip
