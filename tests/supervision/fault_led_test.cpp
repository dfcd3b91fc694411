// Fault reaction, recovery and the status LED, pass by pass, without the control step.
#include <vector>

#include "pass_bench.h"

namespace varnix::test {
namespace {

class FaultReaction : public PassBench {
protected:
    void SetUp() override {
        PassBench::SetUp();
        set_input_level(1999);  // inside the input window: faults come only from the test
    }
};

TEST_F(FaultReaction, EveryFaultPassStopsAndTheFirstCleanPassRestarts) {
    RunStateU16 = STATE_PRE_RUN;
    StartFlag = 1U;
    for (int i = 0; i < 10; ++i) {
        // Whatever the converter did before, each fault pass stops it again.
        CM_GPIO->PODRA.set_raw(GPIO_PIN_02);
        for (CM_EMB_TypeDef* group : {CM_EMB0, CM_EMB2, CM_EMB3}) group->SOE.set_raw(0U);
        Vbus_delay_cnt = 100U;
        DUTY_VALUE = DUTY_VALUE_B = 40000U;
        RelyON_Flag = RelyON_Active_flag = 1U;
        UI_LACK_FAULT();
        Supervisory_Pass();
        EXPECT_FALSE(relay_closed());
        EXPECT_TRUE(braked(CM_EMB0) && braked(CM_EMB2) && braked(CM_EMB3));
        EXPECT_EQ(Vbus_delay_cnt, 0U);
        EXPECT_EQ(DUTY_VALUE, 3077U);
        EXPECT_EQ(DUTY_VALUE_B, 3077U);
        EXPECT_EQ(RelyON_Flag, 0U);
        EXPECT_EQ(RelyON_Active_flag, 0U);
        EXPECT_EQ(OffStateU16 & 1U, 1U);
        EXPECT_EQ(StartONFlag, 0U);
        EXPECT_EQ(Fault_Flag, 1U);
        EXPECT_EQ(RunStateU16, STATE_PRE_RUN);  // the sequencer is not touched while it lasts
    }

    UI_OK();
    Temp_KVerr = 5;
    VotFltI32 = 9;
    Temp_KIerr_A = 7;
    Temp_KIerr_B = 7;
    Supervisory_Pass();
    EXPECT_EQ(RunStateU16, STATE_START_DELAY);
    EXPECT_EQ(Start_Delay, 500U);
    EXPECT_EQ(Temp_KVerr, 0);
    EXPECT_EQ(VotFltI32, 3077);
    EXPECT_EQ(Temp_KIerr_A, 0);
    EXPECT_EQ(Temp_KIerr_B, 0);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    EXPECT_EQ(Fault_Flag, 0U);
    EXPECT_EQ(StartONFlag, 1U);

    passes(10);  // later clean passes leave the sequence alone
    EXPECT_EQ(Start_Delay, 490U);
    EXPECT_EQ(RunStateU16, STATE_START_DELAY);
}

TEST_F(FaultReaction, FaultOverridesTheRelayRequestOfTheSamePass) {
    RunStateU16 = STATE_PRE_RUN;
    StartONFlag = 1U;
    PreDlyU16 = 1U;
    VinDeadFlag_cnt = 190U;
    UI_OVER_FAULT();
    Supervisory_Pass();
    EXPECT_EQ(vos, VBUS_REF);  // the sequencer did request the relay
    EXPECT_FALSE(relay_closed());
    EXPECT_EQ(RelyON_Flag, 0U);
    EXPECT_EQ(RelyON_Active_flag, 0U);
}

TEST_F(FaultReaction, LatchedBusOverVoltageStopsInEveryPass) {
    Vbus_over_cmp_flag = 1U;
    passes(5000);
    EXPECT_EQ(Fault_Flag, 1U);
    EXPECT_EQ(OffStateU16 & 1U, 1U);
    EXPECT_EQ(StartONFlag, 0U);
}

TEST_F(FaultReaction, PortEventAloneIsNoFaultOfThePass) {
    Ibus_over_port_flag = 1U;
    passes(10);
    EXPECT_EQ(Fault_Flag, 0U);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    EXPECT_EQ(StartONFlag, 1U);
}

// A fault that lasts while state 195 runs out leaves OK_Flag set with the loops stopped (the
// control step cleared StartFlag at the fault's first sample). The recovery starts anew.
TEST_F(FaultReaction, StartCompletedDuringAFaultIsStartedAgain) {
    RunStateU16 = STATE_SETTLING;
    SdLoopDly = 5U;
    UI_LACK_FAULT();
    Supervisory_Pass();
    StartFlag = 0U;  // what the control step does in the fault's first sample
    passes(9);
    ASSERT_EQ(RunStateU16, STATE_RUN);
    ASSERT_EQ(OK_Flag, 1U);

    UI_OK();
    Temp_KVerr = 5;
    Supervisory_Pass();
    EXPECT_EQ(RunStateU16, STATE_START_DELAY);
    EXPECT_EQ(Start_Delay, 500U);
    EXPECT_EQ(OK_Flag, 0U);
    EXPECT_EQ(Temp_KVerr, 0);
    EXPECT_EQ(VotFltI32, 3077);
    EXPECT_EQ(OffStateU16 & 1U, 0U);
    EXPECT_EQ(Fault_Flag, 0U);
}

TEST_F(FaultReaction, RecoveryActsOnTheOkFlagReadByTheTracking) {
    struct Case {
        std::uint8_t ok_at_tracking;
        std::uint8_t ok_at_recovery;
        std::uint8_t start_flag;
        bool restarts;
    };
    for (const Case c : {Case{0, 1, 1, true},     // a start completed later in the pass: normal
                         Case{1, 0, 1, false},    // running at tracking, cleared since: no restart
                         Case{1, 1, 1, false},    // still running: only the stop request is lifted
                         Case{1, 1, 0, true}}) {  // stopped with OK_Flag set: started again
        varnix::host::restore_control_state();
        RunStateU16 = STATE_RUN;
        Start_Delay = 0U;
        Fault_Flag = 1U;
        OffStateU16 = 1U;
        OK_Flag = c.ok_at_tracking;
        Vbus_Ref_Track();
        OK_Flag = c.ok_at_recovery;
        StartFlag = c.start_flag;
        Fault_Reaction();
        EXPECT_EQ(RunStateU16 == STATE_START_DELAY, c.restarts)
            << int(c.ok_at_tracking) << int(c.ok_at_recovery) << int(c.start_flag);
        EXPECT_EQ(Start_Delay, c.restarts ? 500U : 0U);
        EXPECT_EQ(OffStateU16, 0U);
        EXPECT_EQ(Fault_Flag, 0U);
    }
}

struct LedCase {
    const char* name;
    std::uint8_t ui_state;
    std::uint8_t vbus_over;
    std::uint8_t port_over;
    int high_passes;  // 0: steadily high
    int low_passes;
};

class LedTest : public FaultReaction, public ::testing::WithParamInterface<LedCase> {};

// Lengths of the runs of equal levels, without the first and the last (unfinished) run.
std::vector<std::pair<bool, int>> inner_runs(const std::vector<bool>& levels) {
    std::vector<std::pair<bool, int>> runs;
    for (bool level : levels) {
        if (runs.empty() || runs.back().first != level) runs.emplace_back(level, 0);
        ++runs.back().second;
    }
    if (runs.size() < 2) return {};
    return {runs.begin() + 1, runs.end() - 1};
}

TEST_P(LedTest, BlinkPattern) {
    const LedCase c = GetParam();
    Supervisory_Pass();  // a clean pass: the LED pin is high
    ASSERT_TRUE(led_high());
    std::vector<bool> levels;
    for (int i = 0; i < 3500; ++i) {
        apwr_ui_addr_state = c.ui_state;
        Vbus_over_cmp_flag = c.vbus_over;
        Ibus_over_port_flag = c.port_over;
        Supervisory_Pass();
        levels.push_back(led_high());
    }
    const auto runs = inner_runs(levels);
    if (c.high_passes == 0) {
        EXPECT_TRUE(runs.empty());
        EXPECT_TRUE(levels.back());
        return;
    }
    ASSERT_GE(runs.size(), 4U);
    for (const auto& [high, length] : runs) {
        EXPECT_EQ(length, high ? c.high_passes : c.low_passes) << (high ? "high" : "low");
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, LedTest,
                         ::testing::Values(LedCase{"Clear", 0x00, 0, 0, 0, 0},
                                           LedCase{"Alarm", 0x01, 0, 0, 0, 0},
                                           LedCase{"InputFault", 0x20, 0, 0, 501, 500},
                                           LedCase{"OverVoltageFault", 0x10, 0, 0, 501, 500},
                                           LedCase{"BusComparator", 0x00, 1, 0, 251, 250},
                                           LedCase{"PortEvent", 0x00, 0, 1, 251, 250},
                                           LedCase{"InputFaultAndComparator", 0x20, 1, 0, 251, 250},
                                           LedCase{"InputFaultAndPort", 0x20, 0, 1, 251, 250}),
                         [](const ::testing::TestParamInfo<LedCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(FaultReaction, FirstBlinkOfAFaultCountsOnFromTheKeptCounter) {
    Supervisory_Pass();
    ASSERT_EQ(LED_Fre, 0U);
    std::vector<bool> levels;
    for (int i = 0; i < 1001; ++i) {
        UI_LACK_FAULT();
        Supervisory_Pass();
        levels.push_back(led_high());
    }
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(levels[static_cast<std::size_t>(i)]) << i + 1;
    for (int i = 500; i < 1000; ++i) EXPECT_FALSE(levels[static_cast<std::size_t>(i)]) << i + 1;
    EXPECT_TRUE(levels[1000]);
    EXPECT_EQ(LED_Fre, 0U);
}

}  // namespace
}  // namespace varnix::test
