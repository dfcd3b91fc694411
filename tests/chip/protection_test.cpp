// Comparators against the DAC thresholds (hysteresis, output filter), the cycle-by-cycle limit
// through the external events, and the bus over-voltage brake through EMB with its interrupt.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "cmp.h"
#include "dac.h"
#include "emb.h"
#include "host_platform.h"
#include "hrpwm_fixture.h"
#include "protection_model.h"
#include "variable.h"

namespace varnix::chip::testing {
namespace {

constexpr double kHalfHysteresis30mV = 15.0 / 3300.0 * 4096.0;  // counts
constexpr Ticks kFilter16 = pclk_cycles(3 * 16);                // 3 samples at PCLK / 16

// The protection as main sets it up, then every leg switching: both phases with 30000-count main
// pulses and the synchronous switch on to the period end, the slow leg running.
class Protection : public ConfiguredLegs {
protected:
    using ConfiguredLegs::ConfiguredLegs;
    void start_protected_legs() {
        Dac_Init();
        Cmp_Init();
        Emb_Init();
        start_legs();
        CM_HRPWM_COMMON->SSTAR = 0x10;
        hand_over(CompareSet{30000, 96154, 30000, 96154});
    }
};

TEST_F(Protection, CurrentComparatorSwitchesAtThresholdPlusMinusHalfTheHysteresisAfterItsFilter) {
    // Phase A current: 3599 + 100 sin(2 pi 1 kHz t) against the positive limit 3599.
    constexpr double kAmplitude = 100.0, kFrequency = 1000.0;
    env_.override_input(AnalogInput::PhaseACurrent, Signal{3599.0, 0.0, kAmplitude, kFrequency, 0.0});
    Dac_Init();
    CURR_H_A_DAC1O1(3599);
    Cmp_Init();
    const double w = 2.0 * std::numbers::pi * kFrequency;
    const Ticks rise = from_seconds(std::asin(kHalfHysteresis30mV / kAmplitude) / w) + kFilter16;
    const Ticks fall =
        from_seconds((std::numbers::pi + std::asin(kHalfHysteresis30mV / kAmplitude)) / w) + kFilter16;
    constexpr Ticks kSlack{2};  // the crossing is solved to a fraction of a tick
    chip_.run_until(rise - kSlack);
    EXPECT_FALSE(chip_.protection().comparator_output(1));
    chip_.run_until(rise + kSlack);
    EXPECT_TRUE(chip_.protection().comparator_output(1));
    chip_.run_until(fall - kSlack);
    EXPECT_TRUE(chip_.protection().comparator_output(1));
    chip_.run_until(fall + kSlack);
    EXPECT_FALSE(chip_.protection().comparator_output(1));
    EXPECT_FALSE(chip_.protection().comparator_output(2));  // phase B stays at zero current
}

struct Excursion {
    double frequency_Hz;
    bool passes;
};
class ComparatorFilter : public Protection, public ::testing::WithParamInterface<Excursion> {};

// 3560 + 60 sin: the raw output is high from the rise above 3599 + h/2 to the fall below 3599 - h/2,
// for 1.51 rad of the sine: 0.48 us at 500 kHz (less than the 0.8 us filter), 2.4 us at 100 kHz.
TEST_P(ComparatorFilter, PassesOnlyLevelsThatHoldLongerThanTheFilter) {
    env_.override_input(AnalogInput::PhaseACurrent, Signal{3560.0, 0.0, 60.0, GetParam().frequency_Hz, 0.0});
    Dac_Init();
    CURR_H_A_DAC1O1(3599);
    Cmp_Init();
    bool seen_high = false;
    for (int k = 1; k <= 200; ++k) {
        chip_.run_until(from_seconds(k * 0.1e-6));
        seen_high = seen_high || chip_.protection().comparator_output(1);
    }
    EXPECT_EQ(seen_high, GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Excursions, ComparatorFilter,
                         ::testing::Values(Excursion{500e3, false}, Excursion{100e3, true}),
                         [](const ::testing::TestParamInfo<Excursion>& p) {
                             return "At" + std::to_string(static_cast<int>(p.param.frequency_Hz / 1e3)) +
                                    "kHz";
                         });

TEST_F(Protection, OverCurrentEndsEachMainPulseWhenTheBlankingWindowCloses) {
    // 30 A on phase A (3548 counts) against the start-up threshold 2978: CMP1 high throughout.
    env_ = LineEnvironment([] {
        LineEnvironment::Settings s = recording();
        s.phase_a_current_A = 30.0;
        return s;
    }());
    Dac_Init();
    Cmp_Init();
    chip_.run_until(chip_.now() + kFilter16);
    ASSERT_TRUE(chip_.protection().comparator_output(1));
    start_legs();
    hand_over(CompareSet{30000, 33077, 30000, 33077});
    run_to_count(4 * P_COUNTS);
    constexpr std::int64_t kBlankEnd = 4611;
    for (std::int64_t k : {1, 2, 3}) {
        const std::int64_t p = k * P_COUNTS;
        EXPECT_EQ(pulses(kMainA, p, p + P_COUNTS), (std::vector<Pulse>{{p + PWM_DEAD_TIME, p + kBlankEnd}}))
            << k;
        const std::int64_t b = p + PWM_PHASE_SHIFT;  // phase B: no over-current, whole pulse
        EXPECT_EQ(pulses(kMainB, b, b + P_COUNTS), (std::vector<Pulse>{{b + PWM_DEAD_TIME, b + 30000}})) << k;
    }
}

// The current rises through the limit in the middle of a pulse: the pulse ends one filter time
// after the crossing, between the counter's own events; later pulses end at the blanking edge.
TEST_F(Protection, OverCurrentCrossingMidPulseEndsThatPulseOneFilterTimeLater) {
    Dac_Init();
    Cmp_Init();
    start_legs();
    hand_over(CompareSet{30000, 33077, 30000, 33077});
    constexpr double kSlope = 2e6;  // counts per second
    const double level = 2978.0 + kHalfHysteresis30mV;
    const Ticks crossing = start_ + hrpwm_counts(P_COUNTS + 15000) + Ticks{123};  // between two counts
    env_.override_input(AnalogInput::PhaseACurrent,
                        Signal{level - kSlope * to_seconds(crossing), kSlope, 0.0, 0.0, 0.0});
    run_to_count(4 * P_COUNTS);
    const auto cut = pulses(kMainA, P_COUNTS, 2 * P_COUNTS);
    ASSERT_EQ(cut.size(), 1U);
    EXPECT_EQ(cut[0].on, P_COUNTS + PWM_DEAD_TIME);
    EXPECT_NEAR(static_cast<double>(cut[0].off),
                static_cast<double>((crossing + kFilter16 - start_) / kTicksPerHrpwmCount), 1.0);
    EXPECT_EQ(pulses(kMainA, 2 * P_COUNTS, 3 * P_COUNTS),
              (std::vector<Pulse>{{2 * P_COUNTS + PWM_DEAD_TIME, 2 * P_COUNTS + 4611}}));
}

TEST_F(Protection, BusOverVoltageBrakesAllLegsLatchesAndRaisesTheBrakeInterrupt) {
    host::restore_control_state();
    // Bus ramp through the level 3565 (DADR2): 3400 + 1e6 counts/s.
    env_.override_input(AnalogInput::Bus, Signal{3400.0, 1e6, 0.0, 0.0, 0.0});
    start_protected_legs();
    const double half10mV = 5.0 / 3300.0 * 4096.0;
    const Ticks trip = from_seconds((3565.0 + half10mV - 3400.0) / 1e6) + pclk_cycles(3 * 32);
    chip_.run_until(trip - Ticks{2});
    EXPECT_EQ(Vbus_over_cmp_flag, 0U);
    EXPECT_FALSE(chip_.protection().group_braked(0));
    chip_.run_until(trip + Ticks{2});
    EXPECT_EQ(Vbus_over_cmp_flag, 1U);
    EXPECT_EQ(chip_.interrupts_taken(0), 1U);
    for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) {
        EXPECT_EQ(emb->SOE.raw() & EMB_SOE_SOE, EMB_SOE_SOE);  // the handler's software brake
        EXPECT_EQ(emb->STAT.raw() & EMB_STAT_CMPF, 0U);        // flags cleared by the handler
    }
    for (int g : {0, 2, 3}) EXPECT_TRUE(chip_.protection().group_braked(g)) << g;
    run_counts(3 * P_COUNTS);
    EXPECT_EQ(chip_.gates(), GateOutputs{});
}

// Port input 4 (active low) brakes through its flag; the brake interrupt counts it and latches on
// the third, and the flags it clears release every group; port input 3 (active high) and a low
// supply brake while they last and let go by themselves.
TEST_F(Protection, PortInputsBrakeCountAndLatchThroughTheBrakeInterrupt) {
    host::restore_control_state();
    for (double t : {20e-6, 60e-6, 100e-6, 140e-6}) {
        env_.set_port_input_at(t, EmbPort::Port4, false);
        env_.set_port_input_at(t + 10e-6, EmbPort::Port4, true);
    }
    env_.set_port_input_at(200e-6, EmbPort::Port3, true);
    env_.set_port_input_at(210e-6, EmbPort::Port3, false);
    Dac_Init();
    Cmp_Init();
    Emb_Init();
    start_legs();
    const int expected_count[4] = {1, 2, 3, 3};
    for (int k = 0; k < 4; ++k) {
        chip_.run_until(from_seconds(40e-6 * (k + 1)));
        EXPECT_EQ(chip_.interrupts_taken(0), static_cast<std::uint64_t>(k + 1));
        EXPECT_EQ(Hrpwm_cnt, expected_count[k]) << k;
        EXPECT_EQ(Ibus_over_port_flag, k >= 2 ? 1U : 0U) << k;
    }
    for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) emb->SOE = 0;  // as the control step would release
    chip_.run_until(from_seconds(205e-6));
    EXPECT_TRUE(chip_.protection().group_braked(0));
    EXPECT_EQ(chip_.interrupts_taken(0), 4U);  // port 3 raises no interrupt
    chip_.run_until(from_seconds(215e-6));
    for (int g : {0, 2, 3}) EXPECT_FALSE(chip_.protection().group_braked(g)) << g;

    // A low supply brakes every group while it lasts, with no flag left to clear and no interrupt.
    chip_.set_supply_low(true);
    for (int g : {0, 2, 3}) EXPECT_TRUE(chip_.protection().group_braked(g)) << g;
    chip_.run_until(from_seconds(230e-6));
    chip_.set_supply_low(false);
    for (int g : {0, 2, 3}) EXPECT_FALSE(chip_.protection().group_braked(g)) << g;
    EXPECT_EQ(chip_.interrupts_taken(0), 4U);
}

// A port input held active brakes all three units for as long as it lasts, however its release is
// set: port 4 (released on flag zero) keeps the brake after the handler cleared its flag and after
// the control step lifted the software brake; both let go at the release point once inactive.
// Port 4 failed: the brake lasted only until its flag was cleared (gates on for 7,736 of 7,764
// samples of a 200 ms hold in a closed-loop run).
struct Hold {
    EmbPort port;
    bool active_level;
    std::uint64_t interrupts;  // port 4 raises the brake interrupt once per event, port 3 none
};

std::string hold_name(const ::testing::TestParamInfo<Hold>& p) {
    return std::string(p.param.port == EmbPort::Port3 ? "Port3" : "Port4") +
           (p.param.active_level ? "ActiveHigh" : "ActiveLow");
}

class PortHold : public Protection, public ::testing::WithParamInterface<Hold> {};

TEST_P(PortHold, BrakesTheFastLegsThroughoutTheHold) {
    const Hold& h = GetParam();
    host::restore_control_state();
    Dac_Init();
    Cmp_Init();
    Emb_Init();
    start_legs();
    hand_over(CompareSet{30000, 96154, 30000, 96154});
    constexpr std::int64_t hold_from = 5 * P_COUNTS, hold_to = 21 * P_COUNTS;  // 16 periods, 200 us
    env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(hold_from)), h.port, h.active_level);
    env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(hold_to)), h.port, !h.active_level);
    run_to_count(hold_from);
    EXPECT_GT(fast_leg_on_counts(2 * P_COUNTS, hold_from), 2 * P_COUNTS) << "the legs switch before the hold";
    run_to_count(hold_from + 2 * P_COUNTS);
    for (auto* emb : {CM_EMB0, CM_EMB2, CM_EMB3}) emb->SOE = 0;  // as the control step would release
    run_to_count(hold_to - 1000);
    for (int g : {0, 2, 3}) EXPECT_TRUE(chip_.protection().group_braked(g)) << g;
    run_to_count(hold_to);
    EXPECT_EQ(fast_leg_on_counts(hold_from + 1000, hold_to), 0) << "gates on during the hold";
    EXPECT_EQ(chip_.interrupts_taken(0), h.interrupts);
    run_to_count(hold_to + 4 * P_COUNTS);
    for (int g : {0, 2, 3}) EXPECT_FALSE(chip_.protection().group_braked(g)) << g;
    EXPECT_GT(fast_leg_on_counts(hold_to + 2 * P_COUNTS, hold_to + 4 * P_COUNTS), P_COUNTS)
        << "released after the hold";
}

INSTANTIATE_TEST_SUITE_P(Ports, PortHold,
                         ::testing::Values(Hold{EmbPort::Port3, true, 0}, Hold{EmbPort::Port4, false, 1}),
                         hold_name);

// A port input active from power-up: the groups brake from Emb_Init on, before HRTIM_Config links
// the units to them; the link takes the brake over at once, so no gate ever switches. It failed:
// the units followed only later changes of the group's brake, and there were none.
class BrakeFromPowerUp : public ConfiguredLegs, public ::testing::WithParamInterface<Hold> {
protected:
    BrakeFromPowerUp() : ConfiguredLegs(false) {}
};

TEST_P(BrakeFromPowerUp, KeepsTheGatesLowFromTheStart) {
    const Hold& h = GetParam();
    host::restore_control_state();
    env_.set_port_input_at(0.0, h.port, h.active_level);
    chip_.run_until(from_seconds(1e-6));  // the clock set-up before the protection's
    Dac_Init();
    Cmp_Init();
    Emb_Init();
    HRTIM_Config();
    start_legs();
    hand_over(CompareSet{30000, 96154, 30000, 96154});
    run_to_count(12 * P_COUNTS);
    EXPECT_EQ(fast_leg_on_counts(0, 12 * P_COUNTS), 0) << "gates on with the port input active";
    EXPECT_EQ(env_.gates(), GateOutputs{});
}

INSTANTIATE_TEST_SUITE_P(Ports, BrakeFromPowerUp,
                         ::testing::Values(Hold{EmbPort::Port3, true, 0}, Hold{EmbPort::Port4, false, 0}),
                         hold_name);

// Port input 4 trips for 2 us at an instant anywhere in a period, with every leg switching (the
// slow leg running too); the brake interrupt's software brake keeps all three groups braked, and
// from a short time after the trip the power stage must see every gate low, the very pattern the
// chip drives. It failed when the trip was found while the environment was being brought up to a
// gate edge: the brake's all-low pattern went out first, then the edge's older pattern overwrote
// it, and the power stage kept phase B's synchronous switch and the slow leg's lower switch on.
// It also failed the other way: the timed port level was seen only at the end of an advance and
// braked from the chip's previous event on, before the trip itself.
class TripAnywhere : public Protection, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(TripAnywhere, EveryGateStaysLowAndThePowerStageSeesIt) {
    host::restore_control_state();
    start_protected_legs();
    const std::int64_t trip = 5 * P_COUNTS + GetParam();
    env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip)), EmbPort::Port4, false);
    env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip + 16000)), EmbPort::Port4, true);
    // Not stopped at the trip itself: the run finds it on its way, as a closed-loop run does.
    run_to_count(5 * P_COUNTS - 10000);
    EXPECT_GT(fast_leg_on_counts(2 * P_COUNTS, 5 * P_COUNTS - 10000), 2 * P_COUNTS)
        << "the legs switch before";
    for (std::int64_t k = 1; k <= 16; ++k) {
        run_to_count(trip + k * P_COUNTS / 2);
        ASSERT_EQ(chip_.gates(), GateOutputs{}) << "chip pins, half-period " << k;
        ASSERT_EQ(env_.gates(), GateOutputs{}) << "power stage, half-period " << k;
    }
    // Up to the trip the legs switch as in the period before; the chip looks at the environment no
    // later than one comparator filter time after it.
    EXPECT_EQ(fast_leg_on_counts(5 * P_COUNTS - 10000, trip),
              fast_leg_on_counts(4 * P_COUNTS - 10000, trip - P_COUNTS));
    EXPECT_EQ(fast_leg_on_counts(trip + kFilter16 / kTicksPerHrpwmCount, trip + 8 * P_COUNTS), 0);
    EXPECT_EQ(chip_.interrupts_taken(0), 1U);
    for (int g : {0, 2, 3}) EXPECT_TRUE(chip_.protection().group_braked(g)) << g;
}

// Trip instants in counts into the sixth period: spread over it, and inside each dead time (phase
// A's synchronous switch off at 0, main switch on at 3077 and off at 30000, synchronous switch on
// at 33077; phase B's edges half a period later), where the environment is brought up to the
// second edge of the pair from the first.
INSTANTIATE_TEST_SUITE_P(Instants, TripAnywhere,
                         ::testing::Values(0, 1500, 3000, 15000, 31500, 33000, 40000, 49500, 51000, 65000,
                                           79500, 81000, 90000),
                         [](const ::testing::TestParamInfo<std::int64_t>& p) {
                             return "At" + std::to_string(p.param) + "Counts";
                         });

// An environment that ends an advance at every port change lets the chip poll its ports only after
// such an advance. The trip of TripAnywhere, at instants inside dead times and mid-pulse, with the
// line looked at as often as a power stage is (no quiet promises): the chip that polls after every
// advance and the one that relies on the reports must drive the same edges at the same instants
// and take the same brake interrupts.
class TripRig final : public Protection {
public:
    explicit TripRig(LineView view) : Protection(true, view) {}
    void TestBody() override {}
    struct Result {
        std::vector<GateRecord> edges;
        std::uint64_t interrupts = 0;
    };
    Result run(std::int64_t instant) {
        host::restore_control_state();
        start_protected_legs();
        const std::int64_t trip = 5 * P_COUNTS + instant;
        env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip)), EmbPort::Port4, false);
        env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip + 16000)), EmbPort::Port4, true);
        env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip + 3 * P_COUNTS)), EmbPort::Port3, true);
        env_.set_port_input_at(to_seconds(start_ + hrpwm_counts(trip + 5 * P_COUNTS)), EmbPort::Port3, false);
        run_to_count(trip + 8 * P_COUNTS);
        return Result{env_.gate_records(), chip_.interrupts_taken(0)};
    }
};

TEST(PortsReported, TripsActAsWhenPolledAfterEveryAdvance) {
    for (const std::int64_t instant : {0, 3000, 31500, 49500, 81000}) {
        const TripRig::Result polled = TripRig(LineView::LookedAtPolled).run(instant);
        const TripRig::Result reported = TripRig(LineView::LookedAtReported).run(instant);
        ASSERT_GT(polled.edges.size(), 20U) << "the legs switch";
        EXPECT_EQ(polled.interrupts, 1U) << "port 4 raises the brake interrupt";
        ASSERT_EQ(reported.edges.size(), polled.edges.size()) << instant;
        for (std::size_t i = 0; i < polled.edges.size(); ++i) {
            EXPECT_EQ(reported.edges[i].t_s, polled.edges[i].t_s) << instant << ", edge " << i;
            EXPECT_EQ(reported.edges[i].gates, polled.edges[i].gates) << instant << ", edge " << i;
        }
        EXPECT_EQ(reported.interrupts, polled.interrupts) << instant;
    }
}

}  // namespace
}  // namespace varnix::chip::testing
