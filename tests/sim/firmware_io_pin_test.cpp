// The firmware's view of a closed-loop run, pinned: every gate pattern the chip drove (with its
// tick), every ADC result the firmware read (with its value and tick) and the start-up timeline,
// each condensed into a digest, for a run that switches for about a second under load.
//
// Speed work on the chip model, the plant or the run layer must leave these unchanged; a change
// that alters the firmware's outputs on purpose changes the pinned values together with the
// reason in its commit.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "chip.h"
#include "simulation.h"

namespace varnix::run {
namespace {

// The default cold start at 230 V / 50 Hz and 20 W, cut at 5.9 s: the gates start switching at
// about 4.3 s, state 204 comes at 5.347 s, and 1.65 kW 50 ms later gives half a second of full
// switching under load (constant power, the comparators' levels crossed by the load step).
Scenario pinned_scenario() {
    Scenario sc = load_scenario(std::string(VARNIX_SCENARIO_DIR) + "/default.toml");
    sc.output.progress = false;
    sc.output.csv = false;
    sc.expect = {};
    sc.end_s = 5.9;
    ScenarioEvent step;
    step.after = MilestoneTrigger{MilestoneKind::RunState, kRunStateRunning};
    step.delay_s = 0.05;
    step.action = plant::LoadSetting{plant::LoadKind::ConstantPower, 1650.0};
    step.label = "1.65 kW";
    sc.events = {step};
    return sc;
}

std::uint64_t timeline_digest(const Timeline& t) {
    chip::FirmwareIo d;
    for (const TimelineEntry& e : t.entries()) {
        d.mix(std::bit_cast<std::uint64_t>(e.t_s));
        d.mix((static_cast<std::uint64_t>(e.event) << 48) ^ static_cast<std::uint64_t>(e.value));
    }
    d.mix(t.changes());
    return d.digest;
}

TEST(FirmwareIoPin, GateEdgesAdcReadsAndTimelineStayAsPinned) {
    const RunResult r = run_scenario(pinned_scenario(), false);
    const RunCounters& c = r.counters;
    const std::uint64_t timeline = timeline_digest(r.timeline);
    std::printf("gate changes %" PRIu64 ", ADC reads %" PRIu64 ", firmware I/O digest 0x%016" PRIx64
                ", timeline digest 0x%016" PRIx64 " (%zu entries)\n",
                c.gate_changes, c.adc_reads, c.firmware_io_digest, timeline, r.timeline.entries().size());
    // The run switches and reads the converter's inputs throughout.
    EXPECT_GT(c.gate_changes, 50000U);
    EXPECT_GT(c.adc_reads, 2000000U);
    EXPECT_EQ(c.gate_changes, 216587U);
    EXPECT_EQ(c.adc_reads, 2774532U);
    EXPECT_EQ(c.firmware_io_digest, 0xd9b6335b57930a6dU);
    EXPECT_EQ(timeline, 0xbf6f855db813d4ccU);
}

}  // namespace
}  // namespace varnix::run
