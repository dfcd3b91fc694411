// The supervisory pass together with the real sampling interrupt and control step: 39 samples of a
// steady input (constant line, constant bus, zero currents) before every pass.
#include "control.h"
#include "pass_bench.h"

namespace varnix::test {
namespace {

constexpr int kSamplesPerPass = 39;

class ClosedLoop : public PassBench {
protected:
    void SetUp() override {
        PassBench::SetUp();
        set_line(2648, 1448);  // 1200 counts rectified: input level 1999, inside the window
        set_bus(3000);
        for (auto* cell : {&CM_ADC1->DR0, &CM_ADC1->DR1, &CM_ADC2->DR4, &CM_ADC2->DR5}) {
            cell->set_raw(2048U);  // zero current
        }
        // What start-up does before the first pass.
        BandtrapInit();
        UI_LACK_FAULT();
    }

    static void set_line(std::uint16_t l, std::uint16_t n) {
        CM_ADC2->DR6.set_raw(l);
        CM_ADC2->DR7.set_raw(l);
        CM_ADC1->DR2.set_raw(n);
        CM_ADC1->DR3.set_raw(n);
    }
    static void set_bus(std::uint16_t bus) {
        for (auto* cell : {&CM_ADC3->DR0, &CM_ADC3->DR1, &CM_ADC3->DR2, &CM_ADC3->DR3}) {
            cell->set_raw(bus);
        }
    }

    static void samples() {
        for (int i = 0; i < kSamplesPerPass; ++i) TMR0_2_Handler();
    }
    // One millisecond: the samples, then the pass.
    void millisecond() override {
        samples();
        Supervisory_Pass();
    }
};

TEST_F(ClosedLoop, PowerUpWaitsForTheInputThenStartsToRun) {
    // Input level settles from 0 through the band; the start-up fault holds until 3601 passes of
    // a good level have followed the last outside pass.
    int last_outside = 0;
    const int r = run_to_recovery(10000, &last_outside);
    ASSERT_GT(r, 0);
    EXPECT_EQ(Vinav, 1999U);
    EXPECT_GT(r - last_outside, 3600);
    EXPECT_LT(r - last_outside, 3700);  // only the band passes on the way up are not counted
    EXPECT_EQ(apwr_ui_addr_state, 0U);
    EXPECT_EQ(Start_Delay, 500U);

    const int closed = expect_start(r);
    EXPECT_EQ(closed, r + 552) << "the steady line keeps its half-cycle count above 150 then";

    // Running: the reference now tracks the input-level target, one count every sixth pass.
    const std::uint16_t target = Vbus_gain_comm;
    EXPECT_EQ(target, 3032U);  // input level 1999 -> 2198 -> 2198 x 777 / 2048 + 2199
    run_to(closed + 1020 + 6 * 100);
    EXPECT_EQ(VgainU16, VBUS_REF - 100U);
    run_to(closed + 1020 + 6 * 200);
    EXPECT_EQ(VgainU16, target);
}

TEST_F(ClosedLoop, InputLeavingTheWindowStopsAndItsReturnRestarts) {
    const int r = run_to_recovery(10000);
    const int closed = expect_start(r);
    run_to(closed + 1100);

    set_line(2248, 1748);  // 500 counts rectified: the level falls slowly out of the window
    const int first_outside = run_until([] { return Vinav < 1450U; }, 2000);
    run_to(first_outside + 32);
    EXPECT_EQ(apwr_ui_addr_state, 0U);
    EXPECT_EQ(StartFlag, 1U);
    run_to(first_outside + 33);  // the 34th outside pass
    EXPECT_EQ(apwr_ui_addr_state, 0x20U);
    EXPECT_FALSE(relay_closed());
    pass();  // the control step has seen the stop request in its first sample
    EXPECT_EQ(StartFlag, 0U);
    EXPECT_EQ(OK_Flag, 0U);
    EXPECT_EQ(cur_vos, 0U);
    EXPECT_TRUE(braked(CM_EMB0) && braked(CM_EMB2) && braked(CM_EMB3));

    set_line(2648, 1448);
    int last_outside = pass_no_;
    const int r2 = run_to_recovery(10000, &last_outside);
    ASSERT_GT(r2, 0);
    EXPECT_GT(r2 - last_outside, 3600);
    expect_start(r2);
}

struct FaultCase {
    const char* name;
    int after_recovery;  // pass after R in which the fault arrives
    int lasting;         // fault passes
};

class FaultInState : public ClosedLoop, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInState, FaultStopsTheConverterAndTheRecoveryStartsAgain) {
    const FaultCase c = GetParam();
    const int r = run_to_recovery(10000);
    ASSERT_GT(r, 0);
    run_to(r + c.after_recovery - 1);
    for (int i = 0; i < c.lasting; ++i) {
        UI_OVER_FAULT();
        samples();
        if (i > 0) {  // from the fault's first sample on, the control step holds the loops off
            EXPECT_EQ(StartFlag, 0U) << "fault pass " << i;
            EXPECT_EQ(OK_Flag, 0U);
        }
        Supervisory_Pass();
        ++pass_no_;  // the millisecond, split to look between samples and pass
        EXPECT_EQ(Fault_Flag, 1U);
        EXPECT_FALSE(relay_closed());
        EXPECT_EQ(RelyON_Flag, 0U);
        EXPECT_TRUE(braked(CM_EMB0) && braked(CM_EMB2) && braked(CM_EMB3));
    }
    UI_OK();
    pass();
    const int r2 = pass_no_;
    EXPECT_EQ(Fault_Flag, 0U);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    EXPECT_EQ(RunStateU16, STATE_START_DELAY);
    EXPECT_EQ(Start_Delay, 500U);
    expect_start(r2);
}

INSTANTIATE_TEST_SUITE_P(States, FaultInState,
                         ::testing::Values(FaultCase{"StartDelay", 200, 20},
                                           FaultCase{"StartEntered", 501, 5}, FaultCase{"Start", 502, 5},
                                           FaultCase{"PreRun", 520, 40}, FaultCase{"RelayRequest", 552, 5},
                                           FaultCase{"RelayOn", 560, 200}, FaultCase{"Settling", 700, 300},
                                           FaultCase{"Run", 2000, 50}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(param.param.name);
                         });

// A fault in state 195 that lasts until 195 has run out: the sequencer completes the start while
// the control step holds the loops off, so OK_Flag is set without StartFlag. Once the fault clears,
// the recovery starts the converter anew.
TEST_F(ClosedLoop, StartCompletedDuringAFaultIsStartedAgainOnceTheFaultClears) {
    const int r = run_to_recovery(10000);
    ASSERT_GT(r, 0);
    run_to(r + 700);
    ASSERT_EQ(RunStateU16, STATE_SETTLING);
    for (int i = 0; i < 2000 && RunStateU16 != STATE_RUN; ++i) {
        UI_LACK_FAULT();
        pass();
    }
    ASSERT_EQ(RunStateU16, STATE_RUN);
    EXPECT_EQ(OK_Flag, 1U);
    for (int i = 0; i < 20; ++i) {
        UI_LACK_FAULT();
        pass();
    }
    EXPECT_EQ(OK_Flag, 1U);  // the control step clears it only while StartFlag is set
    EXPECT_EQ(StartFlag, 0U);

    UI_OK();
    pass();
    EXPECT_EQ(RunStateU16, STATE_START_DELAY);
    EXPECT_EQ(OK_Flag, 0U);
    EXPECT_EQ(Start_Delay, 500U);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    expect_start(pass_no_);
    run_to(pass_no_ + 100);
    EXPECT_EQ(StartFlag, 1U);
    EXPECT_EQ(OK_Flag, 1U);
}

// Latched protection events: the bus comparator stops the converter for good; the port event is
// no fault of the pass, the control step alone keeps the gates off and the sequence is not restarted.
TEST_F(ClosedLoop, LatchedProtectionEventsKeepTheConverterOff) {
    const int r = run_to_recovery(10000);
    ASSERT_GT(r, 0);
    run_to(r + 1700);
    ASSERT_EQ(RunStateU16, STATE_RUN);

    Ibus_over_port_flag = 1U;
    run_to(pass_no_ + 3000);
    EXPECT_EQ(RunStateU16, STATE_RUN);
    EXPECT_EQ(StartFlag, 1U);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    EXPECT_TRUE(braked(CM_EMB0) && braked(CM_EMB2) && braked(CM_EMB3));
    EXPECT_TRUE(relay_closed());

    Vbus_over_cmp_flag = 1U;
    run_to(pass_no_ + 5000);
    EXPECT_EQ(StartFlag, 0U);
    EXPECT_EQ(Fault_Flag, 1U);
    EXPECT_FALSE(relay_closed());
    EXPECT_TRUE(braked(CM_EMB0) && braked(CM_EMB2) && braked(CM_EMB3));
}

}  // namespace
}  // namespace varnix::test
