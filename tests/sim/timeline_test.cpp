// The start-up timeline from snapshots of the firmware: which changes it lists, when, and the pass
// count of the input-window timer that the start-up tests rely on.
#include <gtest/gtest.h>

#include "timeline.h"

namespace varnix::run {
namespace {

FirmwareSnapshot at_reset() {
    FirmwareSnapshot s;
    s.run_state = 192;
    return s;
}

// Passes of the supervisory loop at 1 ms: pass n at n ms.
double pass(int n) { return n * kPassPeriod_s; }

TEST(SimTimeline, ListsChangesAtTheirInstants) {
    Timeline t;
    FirmwareSnapshot fw = at_reset();
    t.observe(0.0, fw, false);
    EXPECT_TRUE(t.entries().empty()) << "the reset state itself is no entry";

    fw.status_byte = 0x20;
    t.observe(0.004, fw, false);
    fw.run_state = 193;
    fw.start_flag = 1;
    t.observe(pass(501), fw, false);
    t.observe(pass(502), fw, true);  // nothing of the firmware changed, the relay contact did
    fw.single_phase = 1;
    fw.bus_ov_comparator = 1;
    t.observe(pass(503), fw, true);

    const auto& e = t.entries();
    ASSERT_EQ(e.size(), 6U);
    EXPECT_EQ(e[0].event, MilestoneEvent::InputStatus);
    EXPECT_EQ(e[0].value, 0x20);
    EXPECT_EQ(describe(e[0]), "input under-voltage fault");
    EXPECT_EQ(e[1].event, MilestoneEvent::RunState);
    EXPECT_EQ(e[1].value, 193);
    EXPECT_DOUBLE_EQ(e[1].t_s, pass(501));
    EXPECT_EQ(e[2].event, MilestoneEvent::StartFlag);
    EXPECT_EQ(e[3].event, MilestoneEvent::RelayContact);
    EXPECT_DOUBLE_EQ(e[3].t_s, pass(502));
    EXPECT_EQ(e[4].event, MilestoneEvent::PhaseMode);
    EXPECT_EQ(e[5].event, MilestoneEvent::BusOvComparator);
    EXPECT_EQ(t.first({MilestoneKind::RunState, 193}), pass(501));
    EXPECT_EQ(t.first({MilestoneKind::RelayClosed, 0}), pass(502));
    EXPECT_FALSE(t.first({MilestoneKind::RunState, 204}).has_value());
}

TEST(SimTimeline, RepeatedChangesAreCountedButListedOnlyUpToTheLimit) {
    Timeline t;
    FirmwareSnapshot fw = at_reset();
    t.observe(0.0, fw, false);
    for (int i = 1; i <= 100; ++i) {
        fw.burst = static_cast<std::uint8_t>(i % 2);
        t.observe(pass(i), fw, false);
    }
    EXPECT_EQ(t.count(MilestoneEvent::Burst), 100U);
    EXPECT_EQ(t.entries().size(), Timeline::kListedPerKind);
}

// The input-window timer counts passes with the level inside; band passes (with the fault set)
// pause it, an outside pass restarts it. The clearing pass is the last counted pass.
TEST(SimTimeline, CountsTheInsidePassesUpToTheFaultClear) {
    struct Step {
        int pass;
        std::uint16_t vinav;
    };
    struct Case {
        const char* name;
        std::vector<Step> levels;  // Vinav from each pass on
        int clear_pass;
        std::int64_t inside_passes;
        std::int64_t band_passes;
    };
    const Case cases[] = {
        {"straight in", {{10, 1000}, {20, 2090}}, 20 + 3600, 3601, 0},
        {"through the band", {{10, 1460}, {15, 2090}}, 15 + 3600, 3601, 0},
        {"band after inside pauses", {{10, 2090}, {13, 1470}, {18, 2090}}, 10 + 3600 + 5, 3601, 5},
        {"outside restarts", {{10, 2090}, {13, 1400}, {14, 2090}}, 14 + 3600, 3601, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        FirmwareSnapshot fw = at_reset();
        fw.status_byte = 0x20;
        t.observe(0.0, fw, false);
        for (const Step& s : c.levels) {
            fw.input_level = s.vinav;
            t.observe(pass(s.pass), fw, false);
        }
        fw.status_byte = 0;
        t.observe(pass(c.clear_pass), fw, false);
        EXPECT_EQ(t.first({MilestoneKind::InputFaultCleared, 0}), pass(c.clear_pass));
        EXPECT_EQ(t.inside_passes_at_clear(), c.inside_passes);
        EXPECT_EQ(t.band_passes_before_clear(), c.band_passes);
    }
}

TEST(SimTimeline, InputLevelClasses) {
    struct Case {
        std::uint16_t vinav;
        InputLevelClass expected;
    };
    const Case cases[] = {
        {1449, InputLevelClass::Outside}, {1450, InputLevelClass::Band},    {1490, InputLevelClass::Band},
        {1491, InputLevelClass::Inside},  {2499, InputLevelClass::Inside},  {2500, InputLevelClass::Band},
        {2530, InputLevelClass::Band},    {2531, InputLevelClass::Outside},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_input_level(c.vinav), c.expected) << c.vinav;
}

}  // namespace
}  // namespace varnix::run
