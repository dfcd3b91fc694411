// Input-voltage window: time filters of the fault and the release, the band, and what an expiry of
// the release count leaves in the status byte.
#include "case_name.h"
#include "pass_bench.h"

namespace varnix::test {
namespace {

class InputWindow : public PassBench {
protected:
    // Step 8 alone, with the input level held at v for n passes.
    static void hold(std::uint16_t v, int n) {
        Vinav = v;
        for (int i = 0; i < n; ++i) Vin_Window_Check();
    }
    // Passes at v until the status byte changes (at most limit); returns the count.
    static int passes_until_change(std::uint16_t v, int limit) {
        Vinav = v;
        const std::uint8_t before = apwr_ui_addr_state;
        for (int i = 1; i <= limit; ++i) {
            Vin_Window_Check();
            if (apwr_ui_addr_state != before) return i;
        }
        return -1;
    }
};

TEST_F(InputWindow, OutsideInputIsDeclaredAFaultInThe34thPass) {
    EXPECT_EQ(passes_until_change(2600, 100), 34);
    EXPECT_EQ(apwr_ui_addr_state, 0x10U);

    varnix::host::restore_control_state();
    EXPECT_EQ(passes_until_change(1400, 100), 34);
    EXPECT_EQ(apwr_ui_addr_state, 0x20U);

    varnix::host::restore_control_state();
    hold(2600, 33);
    hold(2000, 1);  // an inside pass starts the count again
    hold(2600, 33);
    EXPECT_EQ(apwr_ui_addr_state, 0U);
    hold(2600, 1);
    EXPECT_EQ(apwr_ui_addr_state, 0x10U);
}

TEST_F(InputWindow, FaultIsDeclaredAgainEvery34PassesWhileOutside) {
    hold(2600, 34);
    ASSERT_EQ(apwr_ui_addr_state, 0x10U);
    // The input jumps to the other side without an inside pass: the count runs on.
    EXPECT_EQ(passes_until_change(1400, 100), 34);
    EXPECT_EQ(apwr_ui_addr_state, 0x20U);
}

TEST_F(InputWindow, WindowLimitsAreInclusive) {
    struct Case {
        std::uint16_t v;
        std::uint8_t after_34;
    };
    // 2530 and 1450 are band, 2531 and 1449 outside.
    for (const Case c : {Case{2531, 0x10}, Case{2530, 0x00}, Case{1449, 0x20}, Case{1450, 0x00}}) {
        varnix::host::restore_control_state();
        hold(c.v, 34);
        EXPECT_EQ(apwr_ui_addr_state, c.after_34) << "v = " << c.v;
    }
}

TEST_F(InputWindow, InnerBandEdgesAreInclusive) {
    struct Case {
        std::uint16_t v;
        int change_after;  // passes at v until the status byte changes; -1: the band holds it
    };
    // With a fault set, 1490 and 2500 are band (the release count pauses), 1491 and 2499 inside
    // (the count runs on from where 1000 inside passes left it and the expiry sets the alarm).
    for (const Case c : {Case{1490, -1}, Case{1491, 2601}, Case{2500, -1}, Case{2499, 2601}}) {
        varnix::host::restore_control_state();
        UI_LACK_FAULT();
        hold(2000, 1000);
        EXPECT_EQ(passes_until_change(c.v, 5000), c.change_after) << "v = " << c.v;
    }
}

TEST_F(InputWindow, GoodInputReleasesAFaultAfter3601Passes) {
    UI_LACK_FAULT();
    EXPECT_EQ(passes_until_change(2000, 5000), 3601);
    EXPECT_EQ(apwr_ui_addr_state, 0U);

    // One outside pass restarts the release count.
    UI_LACK_FAULT();
    hold(2000, 3000);
    hold(1400, 1);
    EXPECT_EQ(passes_until_change(2000, 5000), 3601);
}

TEST_F(InputWindow, BandPassesPauseBothCountsWhileAStateIsSet) {
    UI_OVER_FAULT();
    hold(2000, 1000);
    hold(2515, 5000);  // band: the fault stays, the count pauses
    EXPECT_EQ(apwr_ui_addr_state, 0x10U);
    hold(1470, 5000);
    EXPECT_EQ(apwr_ui_addr_state, 0x10U);
    EXPECT_EQ(passes_until_change(2000, 5000), 2601);

    // The fault count pauses as well: 20 + 14 outside passes with band passes between.
    varnix::host::restore_control_state();
    UI_OVER_ALARM();
    hold(2600, 20);
    hold(2510, 500);
    EXPECT_EQ(passes_until_change(2600, 100), 14);
    EXPECT_EQ(apwr_ui_addr_state, 0x10U);
}

TEST_F(InputWindow, BandWithAClearByteCountsLikeInside) {
    EXPECT_EQ(passes_until_change(2510, 5000), 3601);
    EXPECT_EQ(apwr_ui_addr_state, 0x01U);
    // Now the alarm is set: the band holds everything.
    hold(2510, 10000);
    EXPECT_EQ(apwr_ui_addr_state, 0x01U);
    EXPECT_EQ(ok_cnt, 3600U);
}

struct ExpiryCase {
    std::uint8_t before;
    std::uint16_t v;
    std::uint8_t after;
};

class ExpiryTest : public InputWindow, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryTest, ExpiryOfTheReleaseCountSetsTheStateOfTheLevel) {
    const ExpiryCase c = GetParam();
    apwr_ui_addr_state = c.before;
    hold(c.v, 3600);
    EXPECT_EQ(apwr_ui_addr_state, c.before) << "acted before the 3601st pass";
    hold(c.v, 1);
    EXPECT_EQ(apwr_ui_addr_state, c.after);
    hold(c.v, 3601);  // and again at the next expiry
    const bool alarm_stays = (c.after & 0x33U) != 0U;
    if (alarm_stays) {
        EXPECT_EQ(apwr_ui_addr_state, c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpiryTest,
    ::testing::Values(ExpiryCase{0x10, 2480, 0x01},  // fault turns into the alarm of its side
                      ExpiryCase{0x10, 2350, 0x00},  // fault clears
                      ExpiryCase{0x20, 1500, 0x02}, ExpiryCase{0x20, 1550, 0x00},  // 1550 is no longer low
                      ExpiryCase{0x20, 2450, 0x00},
                      ExpiryCase{0x01, 2420, 0x01},  // alarm clears only within 1601 ... 2399
                      ExpiryCase{0x01, 2400, 0x01}, ExpiryCase{0x01, 2399, 0x00},
                      ExpiryCase{0x02, 1600, 0x02}, ExpiryCase{0x02, 1601, 0x00},
                      ExpiryCase{0x00, 2451, 0x01},  // a clear byte raises the alarm of its side
                      ExpiryCase{0x00, 1549, 0x02},
                      ExpiryCase{0x0C, 2000, 0x0C},  // frequency and hardware bits untouched
                      ExpiryCase{0x2C, 2000, 0x0C}),
    [](const ::testing::TestParamInfo<ExpiryCase>& p) {
        return varnix::test::hex_name("State", p.param.before) + "Level" + std::to_string(p.param.v);
    });

}  // namespace
}  // namespace varnix::test
