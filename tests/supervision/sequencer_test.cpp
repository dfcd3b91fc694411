// Run-state sequencer and bus reference, pass by pass, without the control step: the recovery
// pass R starts the sequence; the samples' inputs the sequencer reads are set directly.
#include "pass_bench.h"

namespace varnix::test {
namespace {

class Sequencer : public PassBench {
protected:
    void SetUp() override {
        PassBench::SetUp();
        set_input_level(1999);  // inside the input window
    }

    // A fault pass followed by the recovery pass R: the sequence restarts from 192.
    void recover_from_fault() {
        UI_LACK_FAULT();
        pass();
        UI_OK();
        pass();
        ASSERT_EQ(RunStateU16, STATE_START_DELAY);
        ASSERT_EQ(Start_Delay, 500U);
    }
};

TEST_F(Sequencer, UndisturbedStartFromTheRecoveryPass) {
    VinDeadFlag_cnt = 190;  // the half cycle is well above the input threshold
    recover_from_fault();
    const int r = pass_no_;
    EXPECT_EQ(expect_start(r), r + 552);
}

TEST_F(Sequencer, StartReleasesPhaseAAndTheSlowLegOnly) {
    RunStateU16 = STATE_START;
    for (CM_EMB_TypeDef* group : {CM_EMB0, CM_EMB2, CM_EMB3}) group->SOE.set_raw(EMB_SOE_SOE | 0x10U);
    RunState_Step();
    EXPECT_EQ(CM_EMB0->SOE.raw(), 0x10U);
    EXPECT_EQ(CM_EMB3->SOE.raw(), 0x10U);
    EXPECT_EQ(CM_EMB2->SOE.raw(), EMB_SOE_SOE | 0x10U);  // phase B is the control step's
}

TEST_F(Sequencer, RelayWaitsForALongEnoughHalfCycle) {
    RunStateU16 = STATE_PRE_RUN;
    StartONFlag = 1U;
    PreDlyU16 = 1U;
    VinDeadFlag_cnt = 150;
    passes(100);
    EXPECT_EQ(RelyON_Flag, 1U);
    EXPECT_FALSE(relay_closed());
    EXPECT_EQ(RunStateU16, STATE_PRE_RUN);  // nothing times this out
    VinDeadFlag_cnt = 151;
    Supervisory_Pass();
    EXPECT_TRUE(relay_closed());
    EXPECT_EQ(Rely_Delay, 0U);  // counted from the next pass
    passes(19);
    EXPECT_EQ(RunStateU16, STATE_PRE_RUN);
    Supervisory_Pass();
    EXPECT_EQ(RunStateU16, STATE_SETTLING);
}

TEST_F(Sequencer, RelayDelayLeftByAnInterruptedStartCarriesOver) {
    RunStateU16 = STATE_PRE_RUN;
    StartONFlag = 1U;
    PreDlyU16 = 1U;
    VinDeadFlag_cnt = 190;
    passes(7);  // relay on in the first pass, then 6 counted
    ASSERT_EQ(Rely_Delay, 6U);
    recover_from_fault();  // the fault pass still counts the 7th: the sequencer runs first
    ASSERT_EQ(Rely_Delay, 7U);
    passes(552);  // the new start has just requested and closed the relay
    ASSERT_TRUE(relay_closed());
    ASSERT_EQ(Rely_Delay, 7U);
    passes(12);
    EXPECT_EQ(RunStateU16, STATE_PRE_RUN);
    Supervisory_Pass();
    EXPECT_EQ(RunStateU16, STATE_SETTLING);
}

TEST_F(Sequencer, StartTakesTheReferenceStartValueFromTheBusAverage) {
    struct Case {
        std::uint16_t vbt;
        std::uint16_t vpre;
    };
    for (const Case c : {Case{3100, 3186}, Case{900, 1140}, Case{2000, 2114}, Case{3072, 3186},
                         Case{3071, 3185}, Case{1026, 1140}, Case{1027, 1141}}) {
        varnix::host::restore_control_state();
        RunStateU16 = STATE_START;
        VbtFlt = c.vbt;
        RunState_Step();
        EXPECT_EQ(VpreU16, c.vpre) << "VbtFlt = " << c.vbt;
        EXPECT_EQ(Temp_KVerr, 0);
        EXPECT_EQ(VotFltI32, 3077);
        EXPECT_EQ(PreDlyU16, 50U);
    }
}

TEST_F(Sequencer, RampStartsFromTheValueOfThePreviousStart) {
    // The first start ramps from 0; VpreU16 of that start is the next start's ramp origin.
    VbtFlt = 2000;
    recover_from_fault();
    passes(501);
    EXPECT_EQ(cur_vos, 0U);
    passes(1);
    EXPECT_EQ(VpreU16, 2114U);
    recover_from_fault();
    passes(501);
    EXPECT_EQ(cur_vos, 2114U);
}

TEST_F(Sequencer, LowVoltageDetectFlagIsClearedUnlockedOnLeavingTheDelay) {
    struct Probe {
        int clears_unlocked = 0;
        int clears_locked = 0;
    } probe;
    CM_PWC->FPRC.set_raw(0x0002U);  // another group's enable stays as it is
    CM_PWC->LVDCSR1.set_raw(PWC_LVDCSR_DETF);
    CM_PWC->LVDCSR1.attach(::varnix::hw::RegHooks{
        &probe, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
            auto* p = static_cast<Probe*>(ctx);
            ((CM_PWC->FPRC.raw() & 0x0008U) != 0U ? p->clears_unlocked : p->clears_locked) += 1;
            stored = written;
        }});
    Start_Delay = 1U;
    Supervisory_Pass();
    EXPECT_EQ(probe.clears_unlocked + probe.clears_locked, 0);
    Supervisory_Pass();
    CM_PWC->LVDCSR1.detach();
    EXPECT_EQ(RunStateU16, STATE_START);
    EXPECT_EQ(probe.clears_unlocked, 1);
    EXPECT_EQ(probe.clears_locked, 0);
    EXPECT_EQ(CM_PWC->LVDCSR1.raw() & PWC_LVDCSR_DETF, 0U);
    EXPECT_EQ(CM_PWC->FPRC.raw(), 0xA502U);  // written under the key, LVD enable cleared again
}

struct TargetCase {
    std::uint32_t vin_ton;
    std::uint16_t target;
};

class TargetTest : public PassBench, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTest, TargetFollowsTheInputLevelWithinItsLimits) {
    Vin_ton_value = GetParam().vin_ton;
    Vbus_Target_Update();
    EXPECT_EQ(Vbus_gain_comm, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetTest,
                         ::testing::Values(TargetCase{1760, 2882},  // 2866 raised to the floor
                                           TargetCase{2200, 3033}, TargetCase{2400, 3109},
                                           TargetCase{2640, 3186},  // 3200 limited
                                           TargetCase{0, 2882}),
                         [](const ::testing::TestParamInfo<TargetCase>& p) {
                             return "VinTon" + std::to_string(p.param.vin_ton);
                         });

TEST_F(PassBench, TargetIsFrozen3000PassesAfterTheLastFaultPass) {
    Vin_ton_value = 2200;
    Vbus_delay_cnt = 0;  // as a fault pass leaves it
    for (int i = 0; i < 2998; ++i) Vbus_Target_Update();
    Vin_ton_value = 2400;
    Vbus_Target_Update();  // the 2999th: still follows
    EXPECT_EQ(Vbus_gain_comm, 3109U);
    Vin_ton_value = 2200;
    for (int i = 0; i < 5000; ++i) Vbus_Target_Update();
    EXPECT_EQ(Vbus_gain_comm, 3109U);
    EXPECT_EQ(Vbus_delay_cnt, 3000U);
}

TEST_F(Sequencer, PassTargetUsesTheInputLevelOfThePreviousPass) {
    // The bench's input level 1999 gives Vin_ton_value 2198 in step 7.
    Vin_ton_value = 2640;
    Supervisory_Pass();
    EXPECT_EQ(Vbus_gain_comm, 3186U);
    EXPECT_EQ(Vin_ton_value, 2198U);
    Supervisory_Pass();
    EXPECT_EQ(Vbus_gain_comm, 3032U);  // 2198 x 777 / 2048 = 833.9, + 2199
}

TEST_F(PassBench, ReferenceTracksTheTargetOneCountEverySixthPass) {
    OK_Flag = 1U;
    VgainU16 = 3186;
    Vbus_gain_comm = 3033;
    int n = 0;
    while (VgainU16 != 3033U && n < 2000) {
        Vbus_Ref_Track();
        ++n;
    }
    EXPECT_EQ(n, 918);
    for (int i = 0; i < 50; ++i) Vbus_Ref_Track();
    EXPECT_EQ(VgainU16, 3033U);

    Vbus_gain_comm = 3035;
    for (int i = 0; i < 5; ++i) Vbus_Ref_Track();
    EXPECT_EQ(VgainU16, 3033U);
    Vbus_Ref_Track();
    EXPECT_EQ(VgainU16, 3034U);

    OK_Flag = 0U;
    for (int i = 0; i < 100; ++i) Vbus_Ref_Track();
    EXPECT_EQ(VgainU16, 3034U);
}

TEST_F(PassBench, RampOvershootsByUpToTwoCountsForOnePass) {
    RunStateU16 = STATE_PRE_RUN;
    cur_vos = 2957;
    vos = 2958;
    VgainU16 = 2957;
    Vbus_Ref_Ramp();
    EXPECT_EQ(cur_vos, 2960U);
    EXPECT_EQ(VgainU16, 2960U);
    Vbus_Ref_Ramp();
    EXPECT_EQ(cur_vos, 2958U);
    EXPECT_EQ(VgainU16, 2958U);
}

TEST_F(PassBench, RampRisesThreeCountsPerPassAndStopsAtTheReference) {
    RunStateU16 = STATE_SETTLING;
    vos = VBUS_REF;
    cur_vos = 3000;
    VgainU16 = 3000;
    for (int i = 1; i <= 61; ++i) {
        Vbus_Ref_Ramp();
        EXPECT_EQ(cur_vos, 3000U + 3U * static_cast<std::uint32_t>(i));
    }
    Vbus_Ref_Ramp();  // 3186 reached, never passed
    EXPECT_EQ(cur_vos, 3186U);
    EXPECT_EQ(VgainU16, 3186U);
    cur_vos = 0;  // e.g. cleared by a stop request: the ramp is over for this start
    Vbus_Ref_Ramp();
    EXPECT_EQ(cur_vos, 0U);
    EXPECT_EQ(VgainU16, 3186U);
}

}  // namespace
}  // namespace varnix::test
