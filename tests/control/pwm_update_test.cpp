// PWM update: burst, gate enables and their order, the stop request, the main-switch compares and
// their limits, the phase mode, the zero-crossing windows, synchronous switches, sampling instants
// and the polarity reconfiguration.
#include <string>
#include <vector>

#include "control_fixture.h"

namespace varnix::test {
namespace {

// Log of software-brake writes: group number and whether the brake ends set.
struct BrakeLog {
    std::vector<std::pair<int, bool>> writes;
};

// Hook context, one per brake register, so that a single callback can tell which group was
// written. The log pointer stays null until log_brakes sets it.
struct BrakeCell {
    BrakeLog* log;
    int group;
};

class PwmUpdateTest : public ControlTest {
protected:
    // All brakes start released, so a brake bit seen later was set by the code under test.
    void SetUp() override {
        ControlTest::SetUp();
        for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) emb->SOE.set_raw(0);
    }
    // The hooks point into cells_, so they are removed before the fixture goes away. Tests that
    // never called log_brakes pass through here too.
    void TearDown() override {
        for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) emb->SOE.detach();
        ControlTest::TearDown();
    }
    static bool braked(CM_EMB_TypeDef* emb) { return (emb->SOE.raw() & EMB_SOE_SOE) != 0U; }

    // Call this after presetting the brake registers and before the code under test. Calling it
    // again in a loop attaches the same contexts once more; the log itself is not cleared here, so
    // each case does that first.
    void log_brakes() {
        for (auto& cell : cells_) cell.log = &brakes_;
        const hw::RegHooks hook{
            nullptr, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
                // The full word is stored, not just the brake bit, so a test can check that the
                // other bits survive a read-modify-write.
                stored = written;
                auto* cell = static_cast<BrakeCell*>(ctx);
                cell->log->writes.emplace_back(cell->group, (written & EMB_SOE_SOE) != 0U);
            }};
        hw::RegHooks h0 = hook, h2 = hook, h3 = hook;
        h0.ctx = &cells_[0];
        h2.ctx = &cells_[1];
        h3.ctx = &cells_[2];
        CM_EMB0->SOE.attach(h0);
        CM_EMB2->SOE.attach(h2);
        CM_EMB3->SOE.attach(h3);
    }
    // Started, gates on, loops' table outputs at no on-time.
    static void started_quiet() {
        // Limits of 3077 with no feed-forward compose to a compare of 3077, which means no
        // on-time. VotCtrl_sigle at 100 lies above the burst thresholds, so a case has to ask for
        // burst explicitly.
        StartFlag = 1;
        DUTY_VALUE_LIMIT_A = 3077;
        DUTY_VALUE_LIMIT_B = 3077;
        Vin_Ton_cmp = 0;
        VotCtrl_sigle = 100;
    }

    BrakeLog brakes_;
    BrakeCell cells_[3] = {{nullptr, 0}, {nullptr, 2}, {nullptr, 3}};
};

struct BurstCase {
    std::uint8_t burst_before;
    std::uint32_t sigle;
    std::uint8_t dead_flag;
    std::uint8_t burst_after;
};

// Burst is entered at 5 but not at 6, and left at 16 but not at 15; in between it keeps its state.
// Outside the window nothing changes, even at values that would otherwise switch it: 5 does not
// enter and 16 does not leave.
TEST_F(PwmUpdateTest, BurstOnlyInsideTheZeroCrossingWindow) {
    const BurstCase cases[] = {
        {0, 5, 1, 1}, {0, 5, 0, 0}, {0, 6, 1, 0}, {1, 15, 1, 1}, {1, 16, 1, 0}, {1, 16, 0, 1}, {1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        started_quiet();
        Burst_flag = c.burst_before;
        VotCtrl_sigle = c.sigle;
        VinDeadFlag = c.dead_flag;
        Pwm_Started_Compares();
        EXPECT_EQ(Burst_flag, c.burst_after)
            << int{c.burst_before} << " " << c.sigle << " " << int{c.dead_flag};
    }
}

// Exactly one cause is active in each pass, which proves that each is sufficient alone. The groups
// must be braked in the order 2, 0, 3.
TEST_F(PwmUpdateTest, EveryGatesOffCauseBrakesAllGroupsInOrder) {
    const char* causes[] = {"burst", "high band", "comparator", "stop request", "port"};
    for (int cause = 0; cause < 5; ++cause) {
        varnix::host::restore_control_state();
        brakes_.writes.clear();
        log_brakes();
        started_quiet();
        // Non-zero starting values make the clearing visible: with the gates off, the open count
        // and both Temp_KIerr values must return to 0, so nothing is carried into the next
        // release.
        Burst_SR_open_cnt = 3000;
        Temp_KIerr_A = 500;
        Temp_KIerr_B = 600;
        Burst_flag = cause == 0 ? 1 : 0;
        Vb_OV_high_flag = cause == 1 ? 1 : 0;
        Vbus_over_cmp_flag = cause == 2 ? 1 : 0;
        OffStateU16 = cause == 3 ? 1 : 0;
        Ibus_over_port_flag = cause == 4 ? 1 : 0;
        Pwm_Started_Compares();
        const std::vector<std::pair<int, bool>> order = {{2, true}, {0, true}, {3, true}};
        EXPECT_EQ(brakes_.writes, order) << causes[cause];
        EXPECT_EQ(Burst_SR_open_cnt, 0U) << causes[cause];
        EXPECT_EQ(Temp_KIerr_A, 0) << causes[cause];
        EXPECT_EQ(Temp_KIerr_B, 0) << causes[cause];
    }
}

// Both passes have the gates off through burst and differ only in the stop request. Braking alone
// must keep the start flags and cur_vos; only the stop request clears them, otherwise each burst
// pause would force a new start.
TEST_F(PwmUpdateTest, StopRequestClearsTheStartFlags) {
    for (int off : {0x0001, 0x0000}) {
        varnix::host::restore_control_state();
        started_quiet();
        Burst_flag = 1;  // gates off in both cases
        OffStateU16 = static_cast<std::uint16_t>(off);
        OK_Flag = 1;
        cur_vos = 3186;
        RelyON_Flag = 1;
        RelyON_Active_flag = 1;
        Pwm_Started_Compares();
        const std::uint8_t kept = off != 0 ? 0 : 1;
        EXPECT_EQ(StartFlag, kept);
        EXPECT_EQ(OK_Flag, kept);
        EXPECT_EQ(cur_vos, kept != 0U ? 3186U : 0U);
        EXPECT_EQ(RelyON_Flag, kept);
        EXPECT_EQ(RelyON_Active_flag, kept);
    }
}

// With two phases the release order is 3, 2, 0, the main groups after group 3. In single-phase
// mode group 2 gets no release at all: groups 3 and 0 are released and then 2 is braked, so phase
// B never sees a short opening.
TEST_F(PwmUpdateTest, GatesOnReleaseInOrderAndHoldPhaseBInSinglePhase) {
    struct GatesCase {
        std::uint8_t single;
        std::vector<std::pair<int, bool>> order;
    };
    const GatesCase cases[] = {
        {0, {{3, false}, {2, false}, {0, false}}},
        {1, {{3, false}, {0, false}, {2, true}}},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        brakes_.writes.clear();
        // Every group starts braked, so the release has to be an actual write. Bit 0x100 stands
        // for the unrelated bits the write must carry over.
        for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) emb->SOE.set_raw(EMB_SOE_SOE | 0x100U);
        log_brakes();
        started_quiet();
        SingleFlag = c.single;
        Pwm_Started_Compares();
        EXPECT_EQ(brakes_.writes, c.order) << int{c.single};
        EXPECT_EQ(CM_EMB0->SOE.raw() & 0x100U, 0x100U);  // other bits written back unchanged
        // The count restarts from 0 after the restore, and this first sample with the gates on
        // makes it 1.
        EXPECT_EQ(Burst_SR_open_cnt, 1U);
    }
}

// The count is raised before it is compared. Starting from 3998 it reaches 3999 and the
// synchronous switch still ends at 30000 + 3077 = 33077; from 3999 it reaches 4000 and the switch
// runs to the period end. At 4001 the count stops, so it cannot overflow back to 0.
TEST_F(PwmUpdateTest, SynchronousSwitchesWaitForFourThousandGatesOnSamples) {
    struct CountCase {
        std::uint16_t before, after;
        std::uint32_t sync_off_a;
    };
    const CountCase cases[] = {{3998, 3999, 33077}, {3999, 4000, PWM_PERIOD}, {4001, 4001, PWM_PERIOD}};
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        started_quiet();
        DUTY_VALUE_LIMIT_A = 30000;
        // The run state, half-cycle position and continuous conduction all permit synchronous
        // operation, leaving the open count as the only thing that decides.
        RunStateU16 = 204;
        VinCntU16 = 100;
        DCM_CCM_flag = 0;
        Burst_SR_open_cnt = c.before;
        Pwm_Started_Compares();
        Pwm_Window_Compares();
        EXPECT_EQ(Burst_SR_open_cnt, c.after);
        EXPECT_EQ(DUTY_VALUE_X, c.sync_off_a) << c.before;
    }
}

struct ComposeCase {
    std::uint8_t single;
    std::uint32_t limit_a, limit_b, feed_forward;
    std::uint32_t duty_a, duty_b;
};

// A compare is the phase's limit plus the feed-forward. 30000 + 50000 gives 80000, while 70000 +
// 50000 = 120000 is cut to 93077, which is 3077 short of the period of 96154. Sums under 3100
// collapse to 3077: 3077 + 22 = 3099 gives no pulse, but adding 23 gives 3100 and is kept. In
// single-phase mode phase B stays at 3077 whatever its own limit says.
TEST_F(PwmUpdateTest, MainSwitchCompareCompositionAndLimits) {
    const ComposeCase cases[] = {
        {0, 30000, 30000, 50000, 80000, 80000}, {0, 70000, 3077, 50000, 93077, 53077},
        {0, 3077, 3077, 22, 3077, 3077},  // 3099: no pulse
        {0, 3077, 3077, 23, 3100, 3100},        {0, 3077, 3077, 0, 3077, 3077},
        {1, 40000, 60000, 10000, 50000, 3077},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        started_quiet();
        SingleFlag = c.single;
        DUTY_VALUE_LIMIT_A = c.limit_a;
        DUTY_VALUE_LIMIT_B = c.limit_b;
        Vin_Ton_cmp = c.feed_forward;
        Temp_KIerr_B = 777;
        Pwm_Started_Compares();
        EXPECT_EQ(DUTY_VALUE, c.duty_a) << c.limit_a << "+" << c.feed_forward;
        EXPECT_EQ(DUTY_VALUE_B, c.duty_b) << c.limit_b << "+" << c.feed_forward;
        // Holding phase B off also sets Temp_KIerr_B to 3077 instead of leaving the old 777, so
        // its loop resumes from the compare without on-time. Only group 2 is braked; phase A keeps
        // running.
        if (c.single != 0U) {
            EXPECT_EQ(Temp_KIerr_B, 3077);
            EXPECT_TRUE(braked(CM_EMB2));
            EXPECT_FALSE(braked(CM_EMB0));
        }
    }
}

struct ModeCase {
    std::uint8_t ok, single_before;
    std::uint32_t sigle;
    std::uint8_t single_after;
};

// Single-phase mode is entered strictly below 151 (150 does, 151 does not) and left strictly above
// 182 (183 does, 182 does not). Between the two the mode is held, which stops it toggling on small
// load changes. While OK_Flag is 0 the mode is frozen, even at 150 or 183.
TEST_F(PwmUpdateTest, PhaseModeHysteresisOnceStartedUp) {
    const ModeCase cases[] = {
        {1, 0, 150, 1}, {1, 0, 151, 0}, {1, 1, 182, 1}, {1, 0, 182, 0},
        {1, 1, 183, 0}, {0, 0, 150, 0}, {0, 1, 183, 1},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        started_quiet();
        OK_Flag = c.ok;
        SingleFlag = c.single_before;
        Ton_single_value = 151;
        Ton_double_value = 182;
        VotCtrl_sigle = c.sigle;
        Pwm_Started_Compares();
        EXPECT_EQ(SingleFlag, c.single_after) << int{c.ok} << " " << c.sigle;
    }
}

struct WindowCase {
    const char* what;
    std::uint16_t c;
    std::uint8_t dcm;
    std::uint32_t duty, sr_now;
    std::uint32_t duty_after, sync_off, sample, period, phase;
    bool slow_leg_off;
};

// The sampling instant depends on the conduction mode. Continuous with a compare up to 46153, it
// is half the compare plus 50001, inside the off-time: 30000 gives 65001. At 50000 it moves into
// the on-time, to half the compare, 25000. Discontinuous, it is the compare plus half the fall
// time plus 3077: 30000 + 10000 + 3077 = 43077. With the long compare of 60000 it is again half,
// 30000.
TEST_F(PwmUpdateTest, ZeroCrossingWindowsAndSamplingInstants) {
    const WindowCase cases[] = {
        {"c 10", 10, 0, 50000, 0, 15384, 18461, 6153, 25600, 12800, true},
        {"c 15 continuous", 15, 0, 10000, 0, 10000, 13077, 55001, 25600, 12800, true},
        {"c 20", 20, 0, 30000, 0, 30000, 33077, 65001, 97216, 48077, true},
        {"c 25", 25, 0, 30000, 0, 30000, 96154, 65001, 97216, 48077, false},
        {"c 100 continuous", 100, 0, 30000, 0, 30000, 96154, 65001, 97216, 48077, false},
        {"c 100 continuous long", 100, 0, 50000, 0, 50000, 96154, 25000, 97216, 48077, false},
        {"c 100 continuous 46153", 100, 0, 46153, 0, 46153, 96154, 73077, 97216, 48077, false},
        {"c 100 discontinuous", 100, 1, 30000, 20000, 30000, 33077, 43077, 97216, 48077, false},
        {"c 100 discontinuous short fall", 100, 1, 44000, 2000, 44000, 47077, 48077, 97216, 48077, false},
        {"c 100 discontinuous long fall", 100, 1, 60000, 35000, 60000, 63077, 30000, 97216, 48077, false},
        {"c 380", 380, 0, 30000, 0, 30000, 96154, 65001, 97216, 48077, false},
        {"c 381", 381, 1, 30000, 20000, 30000, 33077, 43077, 97216, 48077, false},
        {"c 13", 13, 0, 10000, 0, 10000, 13077, 6153, 25600, 12800, true},
        {"c 18", 18, 0, 20000, 0, 15384, 18461, 57693, 25600, 12800, true},
    };
    // Near the zero crossing (c 10 to 18) the period is 25600 with the phase at its half, 12800,
    // and the main compare is capped at 15384, so 20000 at c 18 becomes 15384. At c 20 the period
    // and compare are normal again, but the slow leg is still off and phase A still in diode mode;
    // both are released by c 25.
    for (const auto& w : cases) {
        varnix::host::restore_control_state();
        RunStateU16 = 204;
        // Both open counts are past 4000, so they hold off neither synchronous switch in these
        // cases.
        Burst_SR_open_cnt = 4001;
        Burst_SR_open_cnt_B = 4001;
        VinCntU16 = w.c;
        DCM_CCM_flag = w.dcm;
        SR_Value_now = w.sr_now;
        SR_Value_now_B = w.sr_now;
        DUTY_VALUE = w.duty;
        DUTY_VALUE_B = 3077;
        // The slow leg is preset to on, so the expected off state can only come from the window
        // code.
        DUTY_VALUE_AC = SLOW_LEG_ON;
        DUTY_VALUE_EG = SLOW_LEG_OFF;
        Pwm_Window_Compares();
        EXPECT_EQ(DUTY_VALUE, w.duty_after) << w.what;
        EXPECT_EQ(DUTY_VALUE_X, w.sync_off) << w.what;
        // Phase B has no on-time; its synchronous switch follows phase A's only in continuous conduction.
        EXPECT_EQ(DUTY_VALUE_X2, w.sync_off == PWM_PERIOD ? PWM_PERIOD : 6154U) << w.what;
        EXPECT_EQ(DUTY_VALUE_SCMCR, w.sample) << w.what;
        // Below c 14 both phases sample at the fixed instant 6153 instead of one derived from the
        // compare: c 13 gives 6153, while c 15 already gives 10000 / 2 + 50001 = 55001.
        if (w.c < 14U) {
            EXPECT_EQ(DUTY_VALUE_B_SCMCR, 6153U) << w.what;
        }
        EXPECT_EQ(Ts_Vin_zero, w.period) << w.what;
        EXPECT_EQ(Phase_Vin_zero, w.phase) << w.what;
        EXPECT_EQ(DUTY_VALUE_AC, w.slow_leg_off ? SLOW_LEG_OFF : SLOW_LEG_ON) << w.what;
        // The stored value must be the compare after the cap, because the next control step
        // estimates the current's fall time from it. The uncapped request would make that estimate
        // too long.
        EXPECT_EQ(DUTY_VALUE_last, w.duty_after) << w.what;
    }
}

// Phase B conducts to the period end only with two phases, continuous conduction and run state
// 204. Otherwise it stops at 30000 + 3077 = 33077. Its sampling instant follows the conduction
// mode alone: single-phase mode and the run states 194 and 195 keep 65001, and only the
// discontinuous case moves it to 43077.
TEST_F(PwmUpdateTest, PhaseBSynchronousCompares) {
    struct BCase {
        std::uint8_t single, dcm;
        std::uint16_t run_state;
        std::uint32_t sync_off_b, sample_b;
    };
    const BCase cases[] = {
        {0, 0, 204, 96154, 65001}, {1, 0, 204, 33077, 65001}, {0, 1, 204, 33077, 43077},
        {0, 0, 194, 33077, 65001}, {0, 0, 195, 33077, 65001},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        RunStateU16 = c.run_state;
        Burst_SR_open_cnt = 4001;
        Burst_SR_open_cnt_B = 4001;
        VinCntU16 = 100;
        SingleFlag = c.single;
        DCM_CCM_flag = c.dcm;
        SR_Value_now = 20000;
        SR_Value_now_B = 20000;
        DUTY_VALUE = 30000;
        DUTY_VALUE_B = 30000;
        Pwm_Window_Compares();
        EXPECT_EQ(DUTY_VALUE_X2, c.sync_off_b) << int{c.single} << int{c.dcm} << c.run_state;
        EXPECT_EQ(DUTY_VALUE_B_SCMCR, c.sample_b) << int{c.single} << int{c.dcm} << c.run_state;
        EXPECT_EQ(DUTY_VALUE_last_B, 30000U);
        // The run state applies to both phases, so phase A is in diode mode as well in 194 and
        // 195.
        if (c.run_state != 204U) {
            EXPECT_EQ(DUTY_VALUE_X, 33077U);
        }
    }
}

// While stopped the main switches have no on-time; the conduction estimate of such periods says
// discontinuous, so phase A's synchronous switch stays off as well.
TEST_F(PwmUpdateTest, StoppedControlStep) {
    // The expected fall time is the previous compare times Vin / (Vbus - Vin): 3077 x 16664 /
    // 25336 = 2023.8, truncated to 2023. On-time and fall time together fill only about 5100 of
    // 96154, hence discontinuous, and each synchronous switch ends at 3077 + 3077 = 6154.
    Vin_L_U16 = 3000;
    Vin_N_U16 = 2000;  // VinU16 1000: Vin_value 16664
    Vbus_value = 42000;
    RunStateU16 = 204;
    Burst_SR_open_cnt = 4000;
    VinCntU16 = 99;
    DUTY_VALUE_last = 3077;
    DUTY_VALUE_last_B = 3077;
    Two_phase_pfc_CTRL();
    EXPECT_EQ(VinCntU16, 100U);
    EXPECT_EQ(SR_Value_now, 2023U);
    EXPECT_EQ(DCM_CCM_flag, 1U);
    EXPECT_EQ(DUTY_VALUE, 3077U);
    EXPECT_EQ(DUTY_VALUE_B, 3077U);
    EXPECT_EQ(DUTY_VALUE_X, 6154U);
    EXPECT_EQ(DUTY_VALUE_X2, 6154U);
}

// In the middle of a half cycle, continuous, outside soft start, both open counts past 4000, both
// main-switch compares 30000: both synchronous switches conduct to the period end unless something
// holds one off.
static void synchronous_window() {
    RunStateU16 = 204;
    VinCntU16 = 100;
    DCM_CCM_flag = 0;
    Burst_SR_open_cnt = 4001;
    Burst_SR_open_cnt_B = 4001;
    DUTY_VALUE = 30000;
    DUTY_VALUE_B = 30000;
}

// Phase B's open count: cleared with the gates off and while phase B is held off, counted up to 4001
// otherwise; its synchronous switch waits for 4000 (phase A's count is open throughout).
TEST_F(PwmUpdateTest, PhaseBSynchronousSwitchWaitsForFourThousandSamplesAfterRelease) {
    // The two phases keep separate counts. Holding phase B off clears only its own, so phase A
    // still conducts to 96154, whereas gates off clears both and phase A drops to 6154.
    struct OpenCase {
        const char* what;
        std::uint8_t burst, single;
        std::uint16_t before, after;
        std::uint32_t sync_off_a, sync_off_b;
    };
    const OpenCase cases[] = {
        {"gates off", 1, 0, 4001, 0, 6154, 33077},           {"phase B held off", 0, 1, 4001, 0, 96154, 6154},
        {"first released sample", 0, 0, 0, 1, 96154, 33077}, {"3998 -> 3999", 0, 0, 3998, 3999, 96154, 33077},
        {"3999 -> 4000", 0, 0, 3999, 4000, 96154, 96154},    {"saturated", 0, 0, 4001, 4001, 96154, 96154},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        started_quiet();
        DUTY_VALUE_LIMIT_B = 30000;  // phase B's compare 30000 unless held off
        synchronous_window();
        Burst_flag = c.burst;
        SingleFlag = c.single;
        // This has to follow synchronous_window, which sets the count to 4001.
        Burst_SR_open_cnt_B = c.before;
        // This recomputes both main compares from the limits, replacing the 30000 set by
        // synchronous_window. Phase A therefore runs at 3077, which explains its 6154 in the
        // gates-off case.
        Pwm_Started_Compares();
        EXPECT_EQ(Burst_SR_open_cnt_B, c.after) << c.what;
        Pwm_Window_Compares();
        EXPECT_EQ(DUTY_VALUE_X, c.sync_off_a) << c.what;
        EXPECT_EQ(DUTY_VALUE_X2, c.sync_off_b) << c.what;
    }
}

// The sample in which the control step switches from single to two phases: phase B's compare is
// still 3077 and its count 0, so its first released periods carry no synchronous pulse (not a
// synchronous pulse from zero current without a main pulse).
TEST_F(PwmUpdateTest, SwitchToTwoPhasesStartsPhaseBInDiodeMode) {
    started_quiet();
    synchronous_window();
    OK_Flag = 1;
    SingleFlag = 1;
    Ton_single_value = 151;
    Ton_double_value = 182;
    // One count above the upper threshold of 182, so the first sample already leaves single-phase
    // mode.
    VotCtrl_sigle = 183;
    DUTY_VALUE_LIMIT_A = 30000;
    DUTY_VALUE_LIMIT_B = 30000;  // phase B's open count (4001) is left over from an earlier two-phase stretch
    // The mode is decided after the compares are composed. Sample 0 is still composed as
    // single-phase (3077, ending at 6154) although SingleFlag already reads 0 afterwards. From
    // sample 1 phase B has its main pulse of 30000, with its synchronous switch at 33077 until the
    // count reaches 4000.
    const std::uint32_t expected_b[][2] = {{3077, 6154}, {30000, 33077}, {30000, 33077}};
    for (int sample = 0; sample < 3; ++sample) {
        Pwm_Started_Compares();
        Pwm_Window_Compares();
        EXPECT_EQ(SingleFlag, 0U) << sample;
        EXPECT_EQ(Burst_SR_open_cnt_B, static_cast<std::uint16_t>(sample)) << sample;
        EXPECT_EQ(DUTY_VALUE_B, expected_b[sample][0]) << sample;
        EXPECT_EQ(DUTY_VALUE_X2, expected_b[sample][1]) << sample;
        EXPECT_EQ(DUTY_VALUE_X, 96154U) << sample;
    }
}

// A mean more than 100 counts on the wrong side of 2048 for the line polarity is a reverse current:
// that phase gets no synchronous pulse; the other phase is left alone.
TEST_F(PwmUpdateTest, ReversedPhaseCurrentGetsNoSynchronousPulse) {
    struct GuardCase {
        std::uint8_t l_above_n;
        std::uint16_t mean_a, mean_b;
        std::uint32_t sync_off_a, sync_off_b;
    };
    const GuardCase cases[] = {
        {1, 1948, 1948, 96154, 96154}, {1, 1947, 1948, 33077, 96154}, {1, 1948, 1947, 96154, 33077},
        {1, 1947, 1947, 33077, 33077}, {1, 2149, 4095, 96154, 96154}, {1, 0, 3000, 33077, 96154},
        {0, 2148, 2148, 96154, 96154}, {0, 2149, 2148, 33077, 96154}, {0, 2148, 2149, 96154, 33077},
        {0, 1947, 0, 96154, 96154},    {0, 4095, 2149, 33077, 33077},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        synchronous_window();
        AC_cross_zero_flag = c.l_above_n;
        A_curr_mean = c.mean_a;
        B_curr_mean = c.mean_b;
        Pwm_Window_Compares();
        EXPECT_EQ(DUTY_VALUE_X, c.sync_off_a) << int{c.l_above_n} << " " << c.mean_a << " " << c.mean_b;
        EXPECT_EQ(DUTY_VALUE_X2, c.sync_off_b) << int{c.l_above_n} << " " << c.mean_a << " " << c.mean_b;
    }
}

// The guard sees the means of this sample's conversions, through the whole interrupt.
TEST_F(PwmUpdateTest, ReverseGuardUsesThisSamplesConversions) {
    struct StepCase {
        std::uint16_t adc_a, adc_b;
        std::uint32_t sync_off_a, sync_off_b;
    };
    const StepCase cases[] = {
        {1948, 2300, 96154, 96154}, {1947, 2300, 33077, 96154}, {2300, 1947, 96154, 33077}};
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        reset_registers();
        set_lines(3000, 2000);  // L above N
        set_bus(3186);
        set_phase_currents(c.adc_a, c.adc_b);
        synchronous_window();
        // The filter sums are preset to four times the sample, so the filtered line voltages equal
        // the inputs at once and the single interrupt already sees the right polarity and
        // amplitude.
        SUM_Vin_L_U16 = 4U * 3000U;  // line filters settled: VinU16 1000
        SUM_Vin_N_U16 = 4U * 2000U;
        DUTY_VALUE_last = 60000;  // continuous: both fall times beyond a continuous period's
        DUTY_VALUE_last_B = 60000;
        StartFlag = 0;
        TMR0_2_Handler();
        // These two conditions are asserted first because the wrong polarity or discontinuous
        // conduction would also change the synchronous compares, and the checks below would then
        // not be testing the guard.
        ASSERT_EQ(AC_cross_zero_flag, 1U);
        ASSERT_EQ(DCM_CCM_flag, 0U);
        EXPECT_EQ(A_curr_mean, c.adc_a);
        EXPECT_EQ(B_curr_mean, c.adc_b);
        // With StartFlag at 0 the main compare is 3077, so a blocked phase ends at 6154 here
        // rather than at the 33077 listed in the table.
        EXPECT_EQ(DUTY_VALUE_X, c.sync_off_a == 96154U ? 96154U : 6154U) << c.adc_a << " " << c.adc_b;
        EXPECT_EQ(DUTY_VALUE_X2, c.sync_off_b == 96154U ? 96154U : 6154U) << c.adc_a << " " << c.adc_b;
    }
}

// Phase B conducts to the period end only if its own fall time says continuous; in discontinuous
// conduction both phases run in diode mode.
TEST_F(PwmUpdateTest, SynchronousRectificationOnlyWhereTheCurrentStaysPositive) {
    struct SrCase {
        const char* what;
        std::uint8_t dcm;
        std::uint32_t ccm_sr, sr_now, sr_now_b;
        std::uint32_t sync_off_a, sync_off_b;
    };
    const SrCase cases[] = {
        {"continuous, B at the limit", 0, 40000, 40000, 40000, 96154, 96154},
        {"continuous, B just below", 0, 40000, 40000, 39999, 96154, 33077},
        {"continuous, B far below", 0, 40000, 45000, 0, 96154, 33077},
        {"discontinuous", 1, 40000, 20000, 50000, 33077, 33077},
        {"discontinuous, fall past 90000", 1, 40000, 70000, 70000, 33077, 33077},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        synchronous_window();
        DCM_CCM_flag = c.dcm;
        CCM_SR_Value = c.ccm_sr;
        SR_Value_now = c.sr_now;
        SR_Value_now_B = c.sr_now_b;
        Pwm_Window_Compares();
        EXPECT_EQ(DUTY_VALUE_X, c.sync_off_a) << c.what;
        EXPECT_EQ(DUTY_VALUE_X2, c.sync_off_b) << c.what;
    }
}

// Records the fast-leg configuration registers and the threshold writes.
struct PolarityState {
    std::uint32_t gconr1_a, gconr1_b, pcnar_a, pcnbr_a, pcnar_b, pcnbr_b, threshold;
    bool operator==(const PolarityState&) const = default;
};

static PolarityState polarity_state() {
    return {CM_HRPWM1->GCONR1.raw(), CM_HRPWM2->GCONR1.raw(), CM_HRPWM1->PCNAR2.raw(),
            CM_HRPWM1->PCNBR2.raw(), CM_HRPWM2->PCNAR2.raw(), CM_HRPWM2->PCNBR2.raw(),
            CM_DAC1->DADR1.raw()};
}

// Unrelated action bits (events 1 and 2) are kept through every change.
constexpr std::uint32_t kOther = 0x0000000BU;
// Phase A: event 5 at bits 8-9, event 10 at bits 18-19; phase B: event 8 at 14-15, event 9 at 16-17.
constexpr std::uint32_t kHoldEv5 = 0x00000200U, kHoldEv10 = 0x00080000U;
// Each hold is the value 2 in a two-bit action field: 2 << 14 is 0x8000 for event 8 and 2 << 16 is
// 0x20000 for event 9.
constexpr std::uint32_t kHoldEv8 = 0x00008000U, kHoldEv9 = 0x00020000U;

// The configuration and threshold registers are zeroed and the action registers preset, so
// afterwards a changed value shows that a write took place and an unchanged one that it did not.
static void polarity_registers(std::uint32_t pcn_a, std::uint32_t pcn_b) {
    CM_HRPWM1->GCONR1.set_raw(0);
    CM_HRPWM2->GCONR1.set_raw(0);
    CM_HRPWM1->PCNAR2.set_raw(pcn_a);
    CM_HRPWM1->PCNBR2.set_raw(pcn_a);
    CM_HRPWM2->PCNAR2.set_raw(pcn_b);
    CM_HRPWM2->PCNBR2.set_raw(pcn_b);
    CM_DAC1->DADR1.set_raw(0);
}

TEST_F(PwmUpdateTest, PolarityReconfigurationOncePerChange) {
    const PolarityState l_above_n{
        0x1500C4U,         0x1500C4U, kOther | kHoldEv10, kOther | kHoldEv10, kOther | kHoldEv8,
        kOther | kHoldEv8, 3599U};
    const PolarityState n_above_l{
        0x1500C0U,         0x1500C0U, kOther | kHoldEv5, kOther | kHoldEv5, kOther | kHoldEv9,
        kOther | kHoldEv9, 497U};
    const PolarityState untouched{0, 0, kOther, kOther, kOther, kOther, 0};

    // The hold bits of the opposite polarity are preset, so the change must clear the old event as
    // well as set the new one. For phase A, event 5 has to disappear when event 10 is set, while
    // the bits in kOther stay.
    polarity_registers(kOther | kHoldEv5, kOther | kHoldEv9);
    Pwm_Polarity_Config();  // first call after reset: L above N
    EXPECT_EQ(polarity_state(), l_above_n);

    // The registers are wiped while the polarity stays the same. Forty further calls must leave
    // them wiped, which shows that the setup runs once per change and not on every call.
    polarity_registers(kOther, kOther);
    for (int i = 0; i < 40; ++i) Pwm_Polarity_Config();
    EXPECT_EQ(polarity_state(), untouched);

    AC_cross_zero_flag = 0;
    polarity_registers(kOther | kHoldEv10, kOther | kHoldEv8);
    Pwm_Polarity_Config();
    EXPECT_EQ(polarity_state(), n_above_l);

    polarity_registers(kOther, kOther);
    for (int i = 0; i < 300; ++i) Pwm_Polarity_Config();  // the counter stops at 16, never back at 1
    EXPECT_EQ(polarity_state(), untouched);

    // Going back to the first polarity has to trigger the setup again, even though the same values
    // were already written at the start.
    AC_cross_zero_flag = 1;
    polarity_registers(kOther | kHoldEv5, kOther | kHoldEv9);
    Pwm_Polarity_Config();
    EXPECT_EQ(polarity_state(), l_above_n);
}

}  // namespace
}  // namespace varnix::test
