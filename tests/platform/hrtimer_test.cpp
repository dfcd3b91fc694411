// HRPWM configuration: the register state HRTIM_Config leaves, the calibration outcomes and the halt
// before any output is routed.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "chip_reset.h"
#include "hrtimer.h"
#include "ll_system.h"

namespace {

using platform_test::CoreWaiting;

// Calibration that ends at once (flags as given) whenever CAL is set.
struct CalibrationOutcome {
    // Flags to add to CALCR as soon as a calibration starts; 0 stands for one that never ends.
    std::uint32_t flags_on_start;
};

// Stores each write as it is and adds the outcome's flags only if the write sets CAL, so the very
// next read already sees the result. The hook keeps the pointer, so the outcome must outlive every
// access to CALCR.
void calibrate_with(CalibrationOutcome* outcome) {
    CM_HRPWM_COMMON->CALCR.attach(
        varnix::hw::RegHooks{outcome, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
                                 stored = written;
                                 if ((written & HRPWM_COMMON_CALCR_CAL) != 0U)
                                     stored |= static_cast<CalibrationOutcome*>(ctx)->flags_on_start;
                             }});
}

// Every test here starts with a calibration that succeeds, because HRTIM_Config does not get past
// a failed one.
class HrpwmConfig : public ::testing::Test {
protected:
    void SetUp() override {
        platform_test::reset_chip();
        // The calibration time-out is derived from the core clock, so it needs a defined value
        // before the configuration runs.
        SystemCoreClock = 120000000U;
        calibrate_with(&outcome_);
    }
    CalibrationOutcome outcome_{HRPWM_COMMON_CALCR_CALENF};
};

// Units are numbered from 1 as in the register names; a number outside 1 to 6 makes at() throw
// instead of reading past the table.
CM_HRPWM_TypeDef* unit(int n) {
    const std::array<CM_HRPWM_TypeDef*, 6> units = {CM_HRPWM1, CM_HRPWM2, CM_HRPWM3,
                                                    CM_HRPWM4, CM_HRPWM5, CM_HRPWM6};
    return units.at(static_cast<std::size_t>(n - 1));
}

// Turns a two-bit action code into a letter: 0 is L, 1 is H, 2 is K for hold and 3 is I. A whole
// set of actions can then be compared as one string.
char action(std::uint32_t reg, std::uint32_t pos) { return "LHKI"[(reg >> pos) & 3U]; }

// Up-count actions in the order start, stop, peak, valley, A, B, E, F, special A, special B.
std::string up_actions(std::uint32_t pcnr1, std::uint32_t pcnr2) {
    // The first six letters come from the first register. Positions 10 and 14 are left out because
    // they belong to counting down and have their own test.
    std::string s;
    for (std::uint32_t pos : {0U, 2U, 4U, 6U, 8U, 12U}) s += action(pcnr1, pos);
    // The last four letters, for E, F and the special compares, lie in the upper bits of the
    // second register, above the event actions.
    for (std::uint32_t pos : {20U, 22U, 24U, 26U}) s += action(pcnr2, pos);
    return s;
}

// Event n occupies two bits from position 2(n - 1), so event 5 is at bit 8 and is the fifth letter
// of the result.
std::string event_actions(std::uint32_t pcnr) {
    std::string s;
    for (std::uint32_t n = 1U; n <= 10U; ++n) s += action(pcnr, 2U * (n - 1U));
    return s;
}

TEST_F(HrpwmConfig, UpCountActionsOfEveryChannel) {
    HRTIM_Config();
    struct Row {
        int unit;
        const char* a;
        const char* b;
    };
    // Reading a row: in unit 3, channel A has "LLKHLK", so it goes high at the valley, low at
    // compare A, and holds at the peak and at compare B. In unit 1, channel A goes high at compare
    // B but channel B only at compare F, the eighth letter.
    const Row rows[] = {
        {1, "LLLLLHKKKK", "LLLLLLLHKK"}, {2, "LLLLLHKKKK", "LLLLLLLHKK"}, {3, "LLKHLKKKKK", "KKKKKKKKKK"},
        {4, "LLKHLKKKKK", "KKKHKLKKKK"}, {5, "KKKKLHKKKK", "KKKKKKLHKK"}, {6, "LLKHLKKKKK", "LLKHKLKKKK"},
    };
    for (const Row& row : rows) {
        CM_HRPWM_TypeDef* u = unit(row.unit);
        EXPECT_EQ(up_actions(u->PCNAR1, u->PCNAR2), row.a) << "unit " << row.unit << " A";
        EXPECT_EQ(up_actions(u->PCNBR1, u->PCNBR2), row.b) << "unit " << row.unit << " B";
    }
}

TEST_F(HrpwmConfig, DownCountAndEventActionsHoldExceptTheComparatorCuts) {
    HRTIM_Config();
    for (int n = 1; n <= 6; ++n) {
        CM_HRPWM_TypeDef* u = unit(n);
        // The braces copy each register into a plain number, so that the loop runs over values and
        // not over register objects.
        for (std::uint32_t pcnr1 : {std::uint32_t{u->PCNAR1}, std::uint32_t{u->PCNBR1}}) {
            EXPECT_EQ(action(pcnr1, 10U), 'K') << n;
            EXPECT_EQ(action(pcnr1, 14U), 'K') << n;
        }
        // The third register holds the down-count counterparts: the events in the low 20 bits and
        // E, F and the special compares above them.
        for (std::uint32_t pcnr3 : {std::uint32_t{u->PCNAR3}, std::uint32_t{u->PCNBR3}}) {
            EXPECT_EQ(event_actions(pcnr3), "KKKKKKKKKK") << n;
            for (std::uint32_t pos : {20U, 22U, 24U, 26U}) EXPECT_EQ(action(pcnr3, pos), 'K') << n;
        }
        EXPECT_EQ(event_actions(u->PCNBR2), "KKKKKKKKKK") << n;
    }
    // The single L is the fifth letter, so event 5 pulls channel A of unit 1 low. In unit 2 it is
    // the ninth, for event 9.
    EXPECT_EQ(event_actions(CM_HRPWM1->PCNAR2), "KKKKLKKKKK");
    EXPECT_EQ(event_actions(CM_HRPWM2->PCNAR2), "KKKKKKKKLK");
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(event_actions(unit(n)->PCNAR2), "KKKKKKKKKK") << n;
}

TEST_F(HrpwmConfig, PeriodsAndComparesInActiveAndBufferRegisters) {
    HRTIM_Config();
    struct Row {
        int unit;
        std::uint32_t period, a, b, e, f, sa, sb;
    };
    // Unit 2 has a longer period than unit 1, 105769 against 96154, so a restart coming once per
    // period of unit 1 arrives before unit 2 reaches its own end. Some compares lie above their
    // period, such as F at 101630 in unit 3 with 38461, and are not reached while the counter runs
    // up to that period.
    const Row rows[] = {
        {1, 96154, 3077, 3077, 3848, 3848, 3840, 97216},
        {2, 105769, 3077, 3077, 3848, 3848, 3840, 97216},
        {3, 38461, 17307, 16000, 16512, 101630, 18290, 21948},
        {4, 15384, 5720, 5720, 16512, 101630, 18290, 21948},
        {5, 461538, 3840, 3840, 3840, 3840, 480000, 480000},
        {6, 4096, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        CM_HRPWM_TypeDef* u = unit(r.unit);
        SCOPED_TRACE(r.unit);
        // Each value is expected twice, in the active register and in its buffer. If the two
        // differed, the first buffer transfer would replace the configured value by whatever the
        // buffer held.
        EXPECT_EQ(u->HRPERAR, r.period);
        EXPECT_EQ(u->HRPERBR, r.period);
        EXPECT_EQ(u->HRGCMAR, r.a);
        EXPECT_EQ(u->HRGCMCR, r.a);
        EXPECT_EQ(u->HRGCMBR, r.b);
        EXPECT_EQ(u->HRGCMDR, r.b);
        EXPECT_EQ(u->HRGCMER, r.e);
        EXPECT_EQ(u->HRGCMGR, r.e);
        EXPECT_EQ(u->HRGCMFR, r.f);
        EXPECT_EQ(u->HRGCMHR, r.f);
        EXPECT_EQ(u->SCMAR, r.sa);
        EXPECT_EQ(u->SCMCR, r.sa);
        EXPECT_EQ(u->SCMBR, r.sb);
        EXPECT_EQ(u->SCMDR, r.sb);
        // The dead time is written in every unit although the next check but one finds it
        // disabled, so the value alone does not mean that it acts.
        EXPECT_EQ(u->HRDTUAR, 3077U);
        EXPECT_EQ(u->HRDTUBR, 3077U);
        EXPECT_EQ(u->DCONR & HRPWM_DCONR_DTCEN, 0U);
        EXPECT_EQ(u->CR, HRPWM_CR_EN);
        EXPECT_EQ(u->GCONR, 0U) << "saw-tooth, reload on, not started";
        EXPECT_EQ(u->ICONR, 0U);
    }
}

TEST_F(HrpwmConfig, BuffersAndGlobalTransfer) {
    HRTIM_Config();
    // Buffers enabled for the period and the compares, including the special ones, but without any
    // of the BTRU transfer bits that the units from 4 on carry.
    const std::uint32_t fast = HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF |
                               HRPWM_BCONR1_BENSPA | HRPWM_BCONR1_BENSPB;
    const std::uint32_t filter =
        HRPWM_BCONR2_BENEEFOFF | HRPWM_BCONR2_BTRUEEFOFF | HRPWM_BCONR2_BENEEFWIN | HRPWM_BCONR2_BTRUEEFWIN;
    const std::uint32_t at_end = HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF |
                                 HRPWM_BCONR1_BTRUAE | HRPWM_BCONR1_BTRUBF | HRPWM_BCONR1_BTRUP;
    EXPECT_EQ(CM_HRPWM1->BCONR1, fast);
    EXPECT_EQ(CM_HRPWM2->BCONR1, fast);
    // Unit 3 buffers the period and the compares, but not the special compares.
    EXPECT_EQ(CM_HRPWM3->BCONR1, HRPWM_BCONR1_BENP | HRPWM_BCONR1_BENAE | HRPWM_BCONR1_BENBF);
    EXPECT_EQ(CM_HRPWM4->BCONR1, at_end);
    EXPECT_EQ(CM_HRPWM5->BCONR1, at_end | HRPWM_BCONR1_BTRUSPB | HRPWM_BCONR1_BENSPB);
    EXPECT_EQ(CM_HRPWM6->BCONR1, at_end);
    EXPECT_EQ(CM_HRPWM1->BCONR2, filter);
    // Unit 2 has the same filter bits as unit 1 and additionally bits 8 to 15, one for each
    // transfer.
    EXPECT_EQ(CM_HRPWM2->BCONR2, filter | 0xFF00U) << "all eight transfers on the phase restart";
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(unit(n)->BCONR2, 0U);
    EXPECT_EQ(CM_HRPWM5->DCONR, HRPWM_DCONR_DTBENU | HRPWM_DCONR_DTBEND);
    // Indexed by unit number less one. Units 1 and 2 use different sources, with unit 2 tied to
    // the single transfer of unit 1, and unit 4 keeps the field at 0.
    const std::uint32_t bfsel[] = {HRPWM_GLOBAL_BUF_SRC_U1_SINGLE, HRPWM_GLOBAL_BUF_SRC_AFTER_U1_SINGLE,
                                   HRPWM_GLOBAL_BUF_SRC_CNT_PEAK,  0U,
                                   HRPWM_GLOBAL_BUF_SRC_CNT_PEAK,  HRPWM_GLOBAL_BUF_SRC_CNT_PEAK};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(unit(n)->GCONR1 & HRPWM_GCONR1_BFSEL, bfsel[n - 1]) << n;
    // The low six bits select all six units, and the added bit is the one-shot enable for unit 1.
    EXPECT_EQ(CM_HRPWM_COMMON->GBCONR, 0x3FU | HRPWM_COMMON_GBCONR_OSTENU1);
}

// The control step's polarity writes replace GCONR1 by 0x1500C4: the configuration must carry the
// same event, swap and compare-out bits, differing only in the flag source.
TEST_F(HrpwmConfig, FastLegGconr1MatchesThePolarityConfigurationButForTheFlagSource) {
    HRTIM_Config();
    // Replaces the flag source field by the peak source and leaves the other bits alone, so the
    // comparison covers everything except the intended difference.
    const auto with_peak_source = [](std::uint32_t v) {
        return (v & ~HRPWM_GCONR1_BFSEL) | HRPWM_GLOBAL_BUF_SRC_CNT_PEAK;
    };
    EXPECT_EQ(with_peak_source(CM_HRPWM1->GCONR1), 0x1500C4U);
    // Unit 2 differs from the shared value by one bit, CMSCBUEN, which must stay clear there.
    EXPECT_EQ(with_peak_source(CM_HRPWM2->GCONR1), 0x1500C4U & ~HRPWM_GCONR1_CMSCBUEN);
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(unit(n)->GCONR1 & ~HRPWM_GCONR1_BFSEL, 0U) << n;
}

TEST_F(HrpwmConfig, PhaseLinkOfPhaseBToPhaseA) {
    HRTIM_Config();
    // Half of unit 1's period, 96154 / 2 = 48077, so the match falls half a period after the start
    // of phase A. A change of that period needs a matching change here.
    EXPECT_EQ(CM_HRPWM1->PHSCMP1A, 48077U);
    EXPECT_EQ(CM_HRPWM1->PHSCMP1B, 48077U);
    EXPECT_EQ(CM_HRPWM1->PHSCTL, HRPWM_PHSCTL_BENPHS);
    // Unit 2 is the receiving side: it enables the phase input and selects match 1, while unit 1
    // only buffers its phase compare.
    EXPECT_EQ(CM_HRPWM2->PHSCTL, HRPWM_PHSCTL_PHSEN | HRPWM_PH_MATCH_IDX1);
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(unit(n)->PHSCTL, 0U) << n;
}

// The mask applies after the shift, so it is given as the width of the field: 3 for two bits, 7
// for three.
std::uint32_t field(std::uint32_t reg, std::uint32_t pos, std::uint32_t mask) { return (reg >> pos) & mask; }

TEST_F(HrpwmConfig, ComparatorEventsAndTheirFilters) {
    HRTIM_Config();
    struct Event {
        std::uint32_t n, src2, polarity;
    };
    // Each comparator feeds two events of opposite polarity: CMP1 drives 5 and 10, CMP2 drives 9
    // and 8. One event of each pair has polarity 0 and the other 1.
    for (const Event& e : {Event{5, HRPWM_EVT_SRC2_CMP1, 0}, Event{10, HRPWM_EVT_SRC2_CMP1, 1},
                           Event{8, HRPWM_EVT_SRC2_CMP2, 1}, Event{9, HRPWM_EVT_SRC2_CMP2, 0}}) {
        // Events 1 to 5 are configured in the first register and 6 to 10 in the second, so event 5
        // is the last one in EECR1.
        const std::uint32_t eecr = e.n <= 5U ? CM_HRPWM_COMMON->EECR1 : CM_HRPWM_COMMON->EECR2;
        SCOPED_TRACE(e.n);
        EXPECT_EQ(field(eecr, HRPWM_EECR_SRC_POS(e.n), 3U), HRPWM_EVT_SRC2);
        EXPECT_EQ(field(eecr, HRPWM_EECR_SNS_POS(e.n), 3U), HRPWM_EVT_VALID_LVL);
        EXPECT_EQ(field(eecr, HRPWM_EECR_POL_POS(e.n), 1U), e.polarity);
        EXPECT_EQ(field(CM_HRPWM_COMMON->GCTLR, HRPWM_GCTLR_SRC2_POS(e.n), 7U), e.src2);
    }
    for (CM_HRPWM_TypeDef* u : {CM_HRPWM1, CM_HRPWM2}) {
        EXPECT_EQ(u->EEFOFFSETAR, 0x401203U);
        EXPECT_EQ(u->EEFOFFSETBR, 0x401203U);
        EXPECT_EQ(u->EEFWINAR, 0x401203U);
        EXPECT_EQ(u->EEFWINBR, 0x401203U);
    }
    EXPECT_EQ(CM_HRPWM1->EEFLTCR1, HRPWM_EEFLTCR1_EEINTPOL | (2U << 16));
    EXPECT_EQ(CM_HRPWM1->EEFLTCR2, 2U << 16);
    EXPECT_EQ(CM_HRPWM2->EEFLTCR1, HRPWM_EEFLTCR1_EEINTPOL | (2U << 8)) << "event-3 field, see hrtimer.cpp";
    EXPECT_EQ(CM_HRPWM2->EEFLTCR2, 2U << 12);
    // Only unit 1 has sources that clear its counter here; unit 2 must have none in HCLRR1.
    EXPECT_EQ(CM_HRPWM1->HCLRR1, HRPWM_HCLRR1_CLES);
    EXPECT_EQ(CM_HRPWM1->HCLRR2, HRPWM_HCLRR2_HCLRSCMB1);
    EXPECT_EQ(CM_HRPWM2->HCLRR1, 0U);
    // The units without comparator events must be left without any filter selection.
    for (int n = 3; n <= 6; ++n) {
        EXPECT_EQ(unit(n)->EEFOFFSETAR, 0x400000U) << n;
        EXPECT_EQ(unit(n)->EEFLTCR1, 0U) << n;
    }
}

TEST_F(HrpwmConfig, BrakeLinkPerUnit) {
    HRTIM_Config();
    struct Link {
        int unit;
        std::uint32_t channel, release, level;
    };
    // Units 1, 2 and 5 force their pins low on a brake, each through its own channel: 0, 2 and 3.
    // Units 3, 4 and 6 also carry channel 0, but their level setting leaves the pin in normal
    // operation.
    for (const Link& l :
         {Link{1, 0, HRPWM_EMB_RELEASE_VALLEY, HRPWM_EMB_PIN_LOW},
          Link{2, 2, HRPWM_EMB_RELEASE_VALLEY, HRPWM_EMB_PIN_LOW}, Link{3, 0, 0, HRPWM_EMB_PIN_NORMAL},
          Link{4, 0, 0, HRPWM_EMB_PIN_NORMAL}, Link{5, 3, HRPWM_EMB_RELEASE_PEAK, HRPWM_EMB_PIN_LOW},
          Link{6, 0, 0, HRPWM_EMB_PIN_NORMAL}}) {
        // Both channels of a unit are read with the field positions of channel A, so the check
        // relies on the two registers having the same layout.
        for (std::uint32_t pcnr1 :
             {std::uint32_t{unit(l.unit)->PCNAR1}, std::uint32_t{unit(l.unit)->PCNBR1}}) {
            SCOPED_TRACE(l.unit);
            EXPECT_EQ(field(pcnr1, HRPWM_PCNAR1_EMBSA_POS, 7U), l.channel);
            EXPECT_EQ(field(pcnr1, HRPWM_PCNAR1_EMBRA_POS, 3U), l.release);
            EXPECT_EQ(field(pcnr1, HRPWM_PCNAR1_EMBCA_POS, 3U), l.level);
        }
    }
}

// The pins are handed to the PWM only while every output enable is clear and the run requests are
// written; afterwards all twelve enables are set.
TEST_F(HrpwmConfig, OutputsRoutedWithEnablesClearThenEnabled) {
    struct Seen {
        bool enables_clear = false;
        std::uint32_t run_requests = 0;
    } seen;
    // The state is sampled inside the write that hands over the pins, since the enables are set by
    // the time HRTIM_Config returns and the order could no longer be seen.
    CM_GPIO->HRPWM.attach(varnix::hw::RegHooks{
        &seen, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t v) {
            auto* s = static_cast<Seen*>(ctx);
            bool clear = true;
            for (int n = 1; n <= 6; ++n)
                clear = clear && ((unit(n)->PCNAR1 | unit(n)->PCNBR1) & HRPWM_PCNAR1_OUTENA) == 0U;
            s->enables_clear = clear;
            s->run_requests = CM_HRPWM_COMMON->SSTARUNR2;
            // The value still has to be stored, because the routing is read back after the call.
            stored = v;
        }});
    HRTIM_Config();
    EXPECT_TRUE(seen.enables_clear);
    // 0xFDF is twelve bits with bit 5 clear, so one of the twelve outputs is neither requested to
    // run nor routed, although its enable is set like the others.
    EXPECT_EQ(seen.run_requests, 0xFDFU);
    EXPECT_EQ(CM_GPIO->HRPWM, 0xFDFU);
    for (int n = 1; n <= 6; ++n) {
        EXPECT_NE(unit(n)->PCNAR1 & HRPWM_PCNAR1_OUTENA, 0U) << n;
        EXPECT_NE(unit(n)->PCNBR1 & HRPWM_PCNBR1_OUTENB, 0U) << n;
    }
    EXPECT_EQ(CM_GPIO->PWPR, 0xA501U);
    for (auto* pcr : {&CM_GPIO->PCRC6, &CM_GPIO->PCRC7, &CM_GPIO->PCRC8, &CM_GPIO->PCRC9, &CM_GPIO->PCRB12,
                      &CM_GPIO->PCRB13, &CM_GPIO->PCRB14, &CM_GPIO->PCRB15, &CM_GPIO->PCRA8, &CM_GPIO->PCRA9,
                      &CM_GPIO->PCRA10, &CM_GPIO->PCRA11}) {
        // The pins start from 0 after the reset, so exactly the drive bit has to be added and
        // nothing else.
        EXPECT_EQ(*pcr, GPIO_PCR_DRV);
    }
    // PA12 is next to the last PWM pin and must not be touched.
    EXPECT_EQ(CM_GPIO->PCRA12, 0U);
}

TEST_F(HrpwmConfig, DriveRaiseKeepsTheRestOfThePinControl) {
    // Starts with other bits already set, because from a zero register an overwrite would look the
    // same as an added bit.
    CM_GPIO->PCRA8.set_raw(GPIO_PCR_POUTE | GPIO_PCR_PUD);
    HRTIM_Config();
    EXPECT_EQ(CM_GPIO->PCRA8, GPIO_PCR_POUTE | GPIO_PCR_PUD | GPIO_PCR_DRV);
}

// ---------------------------------------------------------------------------------------------------
// Calibration
// ---------------------------------------------------------------------------------------------------
struct CalibrationCase {
    const char* name;
    std::uint32_t flags_on_start;
    std::int32_t result;
};

// Unlike the configuration fixture, this one installs no outcome, as each case brings its own
// flags.
class Calibration : public ::testing::TestWithParam<CalibrationCase> {
protected:
    void SetUp() override {
        platform_test::reset_chip();
        SystemCoreClock = 120000000U;
    }
};

TEST_P(Calibration, ResultFollowsTheFlags) {
    CalibrationOutcome outcome{GetParam().flags_on_start};
    calibrate_with(&outcome);
    // Placed in the register before the call: the leftover error flag must not turn a successful
    // calibration into a failure, and the periodic mode has to be switched off.
    CM_HRPWM_COMMON->CALCR.set_raw(HRPWM_COMMON_CALCR_CALEN |
                                   HRPWM_COMMON_CALCR_ERRF);  // periodic on, stale error
    EXPECT_EQ(HRPWM_Calibrate_ProcessSingle(), GetParam().result);
    EXPECT_EQ(CM_HRPWM_COMMON->CALCR & HRPWM_COMMON_CALCR_CALEN, 0U) << "periodic calibration off";
    // Equality checks both directions: the stale error is gone, and the flags of this run have not
    // been cleared by the function.
    EXPECT_EQ(CM_HRPWM_COMMON->CALCR & HRPWM_CALIB_FLAG_ALL, GetParam().flags_on_start)
        << "flags left as set";
}

// The error flag counts only together with the end flag: both give LL_ERR, while an error without
// an end still runs into the time-out.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Calibration,
    ::testing::Values(CalibrationCase{"End", HRPWM_COMMON_CALCR_CALENF, LL_OK},
                      CalibrationCase{"EndWithError", HRPWM_COMMON_CALCR_CALENF | HRPWM_COMMON_CALCR_ERRF,
                                      LL_ERR},
                      CalibrationCase{"NoEnd", 0U, LL_ERR_TIMEOUT},
                      CalibrationCase{"ErrorWithoutEnd", HRPWM_COMMON_CALCR_ERRF, LL_ERR_TIMEOUT}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The time-out is HCLK / 1000 polling rounds: the end flag is tested once more than that.
struct TimeoutCase {
    std::uint32_t core_clock_Hz;
    std::uint32_t hclk_shift;
    // Expected tests of the end flag, the clock after its divider over 1000 in whole numbers, plus
    // one. 120 MHz gives 120001, and a shift of 1 halves the clock and gives 60001.
    std::uint32_t polls;
};

class CalibrationTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(CalibrationTimeout, PollsHclkPerMilleRoundsThenGivesUp) {
    platform_test::reset_chip();
    SystemCoreClock = GetParam().core_clock_Hz;
    // The divider field changes HCLK without changing the core clock variable, so the test notices
    // if the limit is taken from the wrong one.
    CM_CMU->SCFGR.set_raw(GetParam().hclk_shift << CMU_SCFGR_HCLKS_POS);
    std::uint32_t polls = 0;
    CM_HRPWM_COMMON->CALCR.attach(varnix::hw::RegHooks{&polls,
                                                       [](void* ctx, std::uint32_t stored) {
                                                           // Only reads with CAL set are polls; those made
                                                           // while preparing the start are not counted.
                                                           if ((stored & HRPWM_COMMON_CALCR_CAL) != 0U)
                                                               ++*static_cast<std::uint32_t*>(ctx);
                                                           // The value comes back unchanged, so the end flag
                                                           // never appears and the limit alone ends the loop.
                                                           return stored;
                                                       },
                                                       nullptr});
    EXPECT_EQ(HRPWM_Calibrate_ProcessSingle(), LL_ERR_TIMEOUT);
    EXPECT_EQ(polls, GetParam().polls);
}

// The small clocks check the integer division: 999 / 1000 is 0 and still allows one test, and 1999
// / 1000 is 1 and allows two.
INSTANTIATE_TEST_SUITE_P(Clocks, CalibrationTimeout,
                         ::testing::Values(TimeoutCase{120000000U, 0U, 120001U},
                                           TimeoutCase{120000000U, 1U, 60001U}, TimeoutCase{999U, 0U, 1U},
                                           TimeoutCase{1999U, 0U, 2U}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& p) {
                             return "Clock" + std::to_string(p.param.core_clock_Hz) + "Hz" + "HclkShift" +
                                    std::to_string(p.param.hclk_shift);
                         });

// A failed calibration keeps the firmware in its loop: nothing after the calibration has run.
class CalibrationHalt : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CalibrationHalt, HrtimConfigStaysInItsLoopBeforeAnyOutputIsRouted) {
    platform_test::reset_chip();
    SystemCoreClock = 120000000U;
    CalibrationOutcome outcome{GetParam()};
    calibrate_with(&outcome);
    // Without this handler the call would stay in its endless loop; the exception carries control
    // back to the test, where the registers show how far the routine came.
    platform_test::throw_on_core_wait();
    EXPECT_THROW(HRTIM_Config(), CoreWaiting);
    // No pin has been handed to the PWM and no run request written, so the outputs stay inactive
    // after a failed calibration.
    EXPECT_EQ(CM_GPIO->HRPWM, 0U);
    EXPECT_EQ(CM_HRPWM_COMMON->SSTARUNR2, 0U);
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(unit(n)->CR, 0U) << n;
        EXPECT_EQ(unit(n)->PCNAR1 & HRPWM_PCNAR1_OUTENA, 0U) << n;
        EXPECT_EQ(unit(n)->PCNAR2, HRPWM_PCNR23_RESET) << "reset done before the calibration";
        // The period still has its reset maximum, which places the halt between the register reset
        // and the set-up of the units.
        EXPECT_EQ(unit(n)->HRPERAR, HRPWM_PERIOD_MAX) << "not initialised";
    }
    // Bits 4 to 9 must still be 0, as reset_chip left them.
    EXPECT_EQ(CM_PWC->FCG2 & 0x3F0U, 0U);
}

INSTANTIATE_TEST_SUITE_P(Failures, CalibrationHalt,
                         ::testing::Values(HRPWM_COMMON_CALCR_CALENF | HRPWM_COMMON_CALCR_ERRF, 0U),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                             // The second case has no flags at all, so testing for zero is enough
                             // to give the two cases different names.
                             return std::string(p.param != 0U ? "EndWithError" : "NeverEnds");
                         });

}  // namespace
