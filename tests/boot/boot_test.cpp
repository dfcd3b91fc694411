// The unmodified firmware booting on the chip model: the start-up as register effects, and a start
// from power-up with a good line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "chip.h"
#include "firmware_run.h"
#include "hc32f334_device.h"
#include "hrpwm_model.h"
#include "protection_model.h"
#include "line_environment.h"
#include "variable.h"
#include "past_since_input_change.h"
#include "without_past.h"

namespace varnix::chip {
namespace {

using line::LineEnvironment;
using testing::PastSinceInputChange;
using testing::WithoutPast;

constexpr Ticks kSample = pclk_cycles(1530);

std::optional<std::size_t> first(const std::vector<TraceEntry>& trace, TraceKind kind, int unit) {
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].kind == kind && trace[i].unit == unit) return i;
    return std::nullopt;
}

TEST(HostBoot, StartUpBrakesEveryLegBeforeAnyUnitStartsAndSamplesOnlyAfterTheSynchronousStart) {
    LineEnvironment env;
    ChipOptions options;
    options.end_time = from_seconds(0.010);
    FirmwareRun firmware(env, options);
    Chip& chip = firmware.chip();
    struct PollTimes final : PollObserver {
        std::vector<Ticks> at;
        void on_poll(const Chip& c) override { at.push_back(c.now()); }
    } polls;
    chip.set_poll_observer(&polls);
    firmware.run();
    const auto& trace = chip.trace();

    const auto brake3 = first(trace, TraceKind::SoftwareBrake, 3);
    const auto brake2 = first(trace, TraceKind::SoftwareBrake, 2);
    const auto brake0 = first(trace, TraceKind::SoftwareBrake, 0);
    ASSERT_TRUE(brake3 && brake2 && brake0);
    EXPECT_LT(*brake3, *brake2);
    EXPECT_LT(*brake2, *brake0);
    for (int group : {0, 2, 3}) EXPECT_TRUE(chip.protection().group_braked(group)) << group;

    std::size_t first_start = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].kind == TraceKind::HrpwmSoftwareStart || trace[i].kind == TraceKind::HrpwmSyncStart) {
            first_start = i;
            break;
        }
    EXPECT_LT(*brake0, first_start);

    // Units 3 to 6 by software start; units 1 and 2 stopped, updated, then started in one instant
    // with the sampling timer.
    for (int unit : {3, 4, 5, 6}) EXPECT_TRUE(first(trace, TraceKind::HrpwmSoftwareStart, unit)) << unit;
    for (int unit : {1, 2}) EXPECT_FALSE(first(trace, TraceKind::HrpwmSoftwareStart, unit)) << unit;
    const auto sync1 = first(trace, TraceKind::HrpwmSyncStart, 1);
    const auto sync2 = first(trace, TraceKind::HrpwmSyncStart, 2);
    const auto sampling_timer = first(trace, TraceKind::Timer0Start, 2);
    ASSERT_TRUE(sync1 && sync2 && sampling_timer);
    EXPECT_EQ(trace[*sync1].at, trace[*sampling_timer].at);
    EXPECT_EQ(trace[*sync2].at, trace[*sampling_timer].at);
    for (int unit : {1, 2}) {
        const auto stop = first(trace, TraceKind::HrpwmStop, unit);
        const auto update = first(trace, TraceKind::HrpwmSoftwareUpdate, unit);
        ASSERT_TRUE(stop && update);
        EXPECT_LT(*stop, *update);
        EXPECT_LT(*update, *sync1);
    }
    EXPECT_EQ(CM_HRPWM1->UPDAR.raw(), 0U);
    EXPECT_EQ(CM_HRPWM2->UPDAR.raw(), 48077U);

    // The sampling interrupt's first entry is one sampling period after the synchronous start.
    const auto first_sample = first(trace, TraceKind::FirstInterrupt, kSamplingTimerIrq);
    ASSERT_TRUE(first_sample);
    EXPECT_GT(*first_sample, *sync1);
    EXPECT_EQ(trace[*first_sample].at, trace[*sync1].at + kSample);
    const auto tick = first(trace, TraceKind::Timer0Start, 1);
    ASSERT_TRUE(tick);
    EXPECT_LT(*tick, *brake3);  // the millisecond tick runs from the end of Tmr0_Init
    // The first pass runs at the first compare match, 1 ms after the tick started, and each pass
    // (which takes no simulated time) ends in the next wait.
    ASSERT_GE(polls.at.size(), 3U);
    EXPECT_EQ(polls.at[1], trace[*tick].at + pclk_cycles(60000));
    EXPECT_EQ(polls.at[2], trace[*tick].at + pclk_cycles(2 * 60000));

    // Started legs with braked outputs: no gate is on.
    EXPECT_TRUE(chip.hrpwm().running(1) && chip.hrpwm().running(2) && chip.hrpwm().running(5));
    EXPECT_EQ(chip.gates(), GateOutputs{});
    EXPECT_EQ(env.gate_changes(), 0U);
}

// A run starts from the reset state of the control data whatever a previous run left, once per
// FirmwareRun, and only with an end time.
TEST(HostBoot, EveryRunStartsFromTheResetStateOnceAndNeedsAnEndTime) {
    LineEnvironment env;
    ChipOptions options;
    options.end_time = from_seconds(0.010);
    {
        FirmwareRun firmware(env, options);
        RunStateU16 = STATE_RUN;  // left over from elsewhere
        Vinav = 1234U;
        EXPECT_EQ(firmware.run(), options.end_time);
        EXPECT_EQ(RunStateU16, STATE_START_DELAY);
        EXPECT_NE(Vinav, 1234U);
        EXPECT_THROW(firmware.run(), std::logic_error);
    }
    LineEnvironment later;
    FirmwareRun endless(later, ChipOptions{});
    EXPECT_THROW(endless.run(), std::logic_error);
}

class FailedCalibration : public ::testing::TestWithParam<CalibrationOutcome> {};

// A failed calibration stops the firmware inside HRTIM_Config: no pin routed, no unit started, no
// supervisory pass; the run still ends at its end time.
TEST_P(FailedCalibration, HaltsBeforeAnyOutputIsRoutedOrUnitStarted) {
    LineEnvironment env;
    ChipOptions options;
    options.end_time = from_seconds(0.050);
    options.calibration = GetParam();
    FirmwareRun firmware(env, options);
    Chip& chip = firmware.chip();
    struct Count final : PollObserver {
        int polls = 0;
        void on_poll(const Chip&) override { ++polls; }
    } count;
    chip.set_poll_observer(&count);
    EXPECT_EQ(firmware.run(), options.end_time);
    EXPECT_EQ(count.polls, 0);
    EXPECT_EQ(CM_GPIO->HRPWM.raw(), 0U);
    for (int unit = 1; unit <= 6; ++unit) EXPECT_FALSE(chip.hrpwm().running(unit)) << unit;
    EXPECT_EQ(chip.interrupts_taken(kSamplingTimerIrq), 0U);
    EXPECT_EQ(env.gate_changes(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FailedCalibration,
                         ::testing::Values(CalibrationOutcome::Error, CalibrationOutcome::Timeout),
                         [](const ::testing::TestParamInfo<CalibrationOutcome>& p) {
                             return std::string(p.param == CalibrationOutcome::Error ? "Error" : "Timeout");
                         });

// Per pass: the input level the window works on, the status byte and the run state.
struct PassLog final : PollObserver {
    struct Pass {
        std::uint16_t input_level;
        std::uint8_t status;
        std::uint16_t run_state;
        bool relay;
    };
    std::vector<Pass> passes;
    void on_poll(const Chip& chip) override {
        passes.push_back(Pass{Vinav, apwr_ui_addr_state, RunStateU16, chip.pin_level(WatchedPin::RelayPA2)});
    }
};

TEST(HostBoot, GoodLineFromPowerUpClearsTheUnderVoltageFaultAfter3601PassesAndReaches204After1572More) {
    LineEnvironment env;  // 230 V / 50 Hz, bus precharged to the line peak
    ChipOptions options;
    options.end_time = from_seconds(5.6);
    FirmwareRun firmware(env, options);
    Chip& chip = firmware.chip();
    PassLog log;
    chip.set_poll_observer(&log);
    firmware.run();
    const auto& p = log.passes;
    ASSERT_GT(p.size(), 5000U);
    EXPECT_NE(p.front().status & 0x20U, 0U);  // under-voltage fault from start-up

    // Inside the window while the fault is set: strictly between the band edges 1490 and 2500.
    auto inside = [](const PassLog::Pass& x) { return x.input_level > 1490 && x.input_level < 2500; };
    const auto entered = std::find_if(p.begin(), p.end(), inside);
    ASSERT_NE(entered, p.end());
    const auto cleared =
        std::find_if(p.begin(), p.end(), [](const auto& x) { return (x.status & 0x20U) == 0U; });
    ASSERT_NE(cleared, p.end());
    EXPECT_TRUE(std::all_of(entered, cleared, inside));
    // Each observation shows what the previous pass left: the first inside pass is entered - 1 (it
    // computed the level its window check used), the clearing pass cleared - 1; the 3601st clears.
    EXPECT_EQ(cleared - entered + 1, 3601);
    EXPECT_EQ(cleared->run_state, 192U);

    const auto running = std::find_if(cleared, p.end(), [](const auto& x) { return x.run_state == 204U; });
    ASSERT_NE(running, p.end());
    EXPECT_EQ(running - cleared, 1572);
    EXPECT_TRUE(running->relay);
}

// What a run leaves behind, to compare two runs.
struct RunPrint {
    std::uint64_t events;
    std::uint64_t samples;
    std::vector<std::tuple<int, int, bool, Ticks>> trace;
    std::vector<std::tuple<int, bool, Ticks>> pins;
    std::uint16_t vbus, vin_level, run_state;
    float sin_theta, cos_theta;
    bool operator==(const RunPrint&) const = default;
};

RunPrint boot_once(double seconds) {
    LineEnvironment env;
    ChipOptions options;
    options.end_time = from_seconds(seconds);
    options.record_timing_pin = true;
    FirmwareRun firmware(env, options);
    Chip& chip = firmware.chip();
    firmware.run();
    RunPrint p{chip.events_processed(),
               chip.interrupts_taken(kSamplingTimerIrq),
               {},
               {},
               VbusU16,
               Vinav,
               RunStateU16,
               sintheta,
               costheta};
    for (const auto& t : chip.trace()) p.trace.emplace_back(static_cast<int>(t.kind), t.unit, t.level, t.at);
    for (const auto& c : chip.pin_changes()) p.pins.emplace_back(static_cast<int>(c.pin), c.level, c.at);
    return p;
}

// A second run in the same process starts from the same reset: registers, model state and the
// firmware's control state, so it repeats the first one exactly.
TEST(HostBoot, TwoRunsInOneProcessAreIdentical) {
    const RunPrint first_run = boot_once(0.3);
    const RunPrint second_run = boot_once(0.3);
    EXPECT_GT(first_run.samples, 11000U);
    EXPECT_GT(first_run.pins.size(), 20000U);  // the timing pin of every sample
    EXPECT_TRUE(first_run == second_run);
}

// The same world seen three ways: resolved lazily from its past values (LineEnvironment keeps them
// all), resolved lazily from a past that holds only since the last gate or relay change (as a power
// stage keeps it: the chip must resolve every sample taken before it changes an input), and brought
// to every sampling instant as an environment without a past is. The phase currents move fast (a
// 37 kHz ripple), so a sample resolved at any other instant than its own reads another code. All
// three read the same results and drive the same gate edges, tick for tick.
TEST(HostBoot, SamplesResolvedFromThePastReadWhatSamplesAtTheirInstantsRead) {
    enum Mode { kWholePast, kPastSinceChange, kNoPast };
    std::array<FirmwareIo, 3> io{};
    std::array<std::uint64_t, 3> adc_events{};
    std::uint64_t asked_outside = 0;
    for (const Mode mode : {kWholePast, kPastSinceChange, kNoPast}) {
        LineEnvironment line;
        line.override_input(AnalogInput::PhaseACurrent, line::Signal{2048.0, 0.0, 300.0, 37e3, 0.3});
        line.override_input(AnalogInput::PhaseBCurrent, line::Signal{2048.0, 0.0, 250.0, 41e3, 1.1});
        WithoutPast eager(line);
        PastSinceInputChange since_change(line);
        Environment& env = mode == kWholePast         ? static_cast<Environment&>(line)
                           : mode == kPastSinceChange ? static_cast<Environment&>(since_change)
                                                      : static_cast<Environment&>(eager);
        ChipOptions options;
        options.end_time = from_seconds(4.6);
        FirmwareRun firmware(env, options);
        Chip& chip = firmware.chip();
        firmware.run();
        io[mode] = chip.firmware_io();
        adc_events[mode] = chip.events_processed(Chip::kAdc1) + chip.events_processed(Chip::kAdc2) +
                           chip.events_processed(Chip::kAdc3);
        if (mode == kPastSinceChange) asked_outside = since_change.asked_outside();
    }
    EXPECT_GT(io[kWholePast].adc_reads, 1500000U);
    EXPECT_GT(io[kWholePast].gate_changes, 1000U) << "the run reaches switching";
    EXPECT_EQ(adc_events[kWholePast], 0U) << "no event per sample when the environment keeps its past";
    EXPECT_EQ(adc_events[kPastSinceChange], 0U);
    EXPECT_GT(adc_events[kNoPast], 3000000U);
    EXPECT_EQ(asked_outside, 0U)
        << "a sample asked for before the last input change or beyond the time reached";
    for (const Mode mode : {kPastSinceChange, kNoPast}) {
        EXPECT_EQ(io[mode].adc_reads, io[kWholePast].adc_reads) << mode;
        EXPECT_EQ(io[mode].gate_changes, io[kWholePast].gate_changes) << mode;
        EXPECT_EQ(io[mode].digest, io[kWholePast].digest) << mode;
    }
}

}  // namespace
}  // namespace varnix::chip
