// The brake interrupt of group 0: software brake first, then the latches, then the hardware flags.
#include <gtest/gtest.h>

#include <string>

#include "chip_reset.h"
#include "emb.h"
#include "ll_emb.h"
#include "ll_interrupts.h"
#include "variable.h"

namespace {

using platform_test::LoggedCell;
using platform_test::WriteLog;

// The order matters: SetUp counts through these values in two loops, clr_ is indexed by the
// distance from kClr0, and order() uses them as indices into its names.
enum Tag { kSoe0, kSoe2, kSoe3, kClr0, kClr2, kClr3 };

// Flags clear by writing 1 to STATCLR, as on the chip; every SOE and STATCLR write is logged, with
// the latches as they stood at each flag clear.
class EmbHandler : public ::testing::Test {
protected:
    // The hooks keep pointers into the fixture's own members, so these arrays must live as long as
    // the registers can be written.
    void SetUp() override {
        platform_test::reset_chip();
        int tag = kSoe0;
        for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) {
            soe_[tag] = LoggedCell{&log_, tag};
            platform_test::log_writes(g->SOE, &soe_[tag]);
            ++tag;
        }
        for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) {
            clr_[tag - kClr0] = Clear{this, g, tag};
            g->STATCLR.attach(varnix::hw::RegHooks{
                &clr_[tag - kClr0], nullptr, [](void* ctx, std::uint32_t&, std::uint32_t written) {
                    // The latches are recorded before the flags go away, two digits per clear with
                    // the bus voltage latch first. Then the written ones are removed from STAT,
                    // while STATCLR itself keeps nothing.
                    auto* c = static_cast<Clear*>(ctx);
                    c->fixture->log_.entries.push_back({c->tag, written});
                    c->fixture->latches_at_clear_ +=
                        std::to_string(Vbus_over_cmp_flag) + std::to_string(Ibus_over_port_flag);
                    c->group->STAT.set_raw(c->group->STAT.raw() & ~written);
                }});
            ++tag;
        }
    }

    // Sets the flags in all three groups directly in the status registers, on top of those already
    // pending and without an entry in the log.
    void raise(std::uint32_t flags) {
        for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) g->STAT.set_raw(g->STAT.raw() | flags);
    }

    std::string order() const {
        static const char* const names[] = {"S0", "S2", "S3", "C0", "C2", "C3"};
        std::string s;
        for (const auto& e : log_.entries) s += std::string(names[e.tag]) + " ";
        return s;
    }

    struct Clear {
        EmbHandler* fixture;
        CM_EMB_TypeDef* group;
        int tag;
    };
    WriteLog log_;
    LoggedCell soe_[3]{};
    Clear clr_[3]{};
    std::string latches_at_clear_;
};

TEST_F(EmbHandler, NeitherFlagChangesNothing) {
    // These two sources do not belong to the handler, so it must neither brake nor clear them.
    raise(EMB_FLAG_PORT3 | EMB_FLAG_SYS);
    EMB_GR0_IrqHandler();
    EXPECT_TRUE(log_.entries.empty());
    EXPECT_EQ(Vbus_over_cmp_flag, 0U);
    EXPECT_EQ(Ibus_over_port_flag, 0U);
    EXPECT_EQ(Hrpwm_cnt, 0U);
    EXPECT_EQ(CM_EMB0->STAT, EMB_FLAG_PORT3 | EMB_FLAG_SYS);
}

TEST_F(EmbHandler, Cmp3BrakeLatchesBeforeClearingTheFlags) {
    raise(EMB_FLAG_CMP);
    EMB_GR0_IrqHandler();
    EXPECT_EQ(order(), "S2 S0 S3 C0 C2 C3 ");
    // Three clears give three pairs of "10": the voltage latch was already set at the first clear,
    // and the current latch stayed 0.
    EXPECT_EQ(latches_at_clear_, "101010");
    for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) {
        EXPECT_EQ(g->SOE, EMB_SOE_SOE);
        EXPECT_EQ(g->STAT, 0U);
    }
    EXPECT_EQ(Hrpwm_cnt, 0U);
    EXPECT_EQ(Ibus_over_port_flag, 0U);
}

TEST_F(EmbHandler, Port4LatchesOnTheThirdBrakeAndHoldsTheCountAtThree) {
    // The count starts at 0 after the reset in SetUp and stays at 3 from the third run on, so
    // further brakes cannot make it overflow.
    const struct {
        unsigned count;
        unsigned latched;
    } after[] = {{1, 0}, {2, 0}, {3, 1}, {3, 1}, {3, 1}};
    for (const auto& expected : after) {
        raise(EMB_FLAG_PORT4);
        EMB_GR0_IrqHandler();
        EXPECT_EQ(Hrpwm_cnt, expected.count);
        EXPECT_EQ(Ibus_over_port_flag, expected.latched);
        EXPECT_EQ(CM_EMB0->STAT, 0U);
        EXPECT_EQ(CM_EMB3->STAT, 0U);
    }
    EXPECT_EQ(Vbus_over_cmp_flag, 0U);
    // Three runs with three clears of two digits make 18 characters. The first 12 are zeros from
    // runs one and two, and the last six are "01" for each clear of run three.
    EXPECT_EQ(latches_at_clear_.substr(0, 18), "000000000000010101") << "latched before the third clear";
}

TEST_F(EmbHandler, BothPendingAreHandledInOneRun) {
    raise(EMB_FLAG_CMP | EMB_FLAG_PORT4);
    EMB_GR0_IrqHandler();
    // Two causes share one software brake, but each gets its own round of clears.
    EXPECT_EQ(order(), "S2 S0 S3 C0 C2 C3 C0 C2 C3 ");
    // Entries 0 to 2 are the brake writes, 3 to 5 clear the comparator flag and 6 to 8 the port
    // flag. Each clear must name only its own flag, or the other cause could be lost before it is
    // handled.
    EXPECT_EQ(log_.entries[3].value, EMB_FLAG_CMP);
    EXPECT_EQ(log_.entries[6].value, EMB_FLAG_PORT4);
    EXPECT_EQ(Vbus_over_cmp_flag, 1U);
    EXPECT_EQ(Hrpwm_cnt, 1U);
    for (CM_EMB_TypeDef* g : {CM_EMB0, CM_EMB2, CM_EMB3}) EXPECT_EQ(g->STAT, 0U);
}

TEST_F(EmbHandler, SoftwareBrakeKeepsTheOtherSoeBits) {
    // An unrelated bit shows that the brake is added to the register and does not overwrite it.
    CM_EMB2->SOE.set_raw(0x100U);
    raise(EMB_FLAG_PORT4);
    EMB_GR0_IrqHandler();
    EXPECT_EQ(CM_EMB2->SOE, 0x100U | EMB_SOE_SOE);
}

// Emb_Init registers the handler in shared slot 0: the slot's entry reaches it.
TEST_F(EmbHandler, SharedSlotZeroLeadsToTheHandlerAfterEmbInit) {
    Emb_Init();
    // The flag is raised after the initialisation, so the latch checked below can only come from
    // the call through the slot.
    raise(EMB_FLAG_CMP);
    IRQ000_Handler();
    EXPECT_EQ(Vbus_over_cmp_flag, 1U);
    IRQ001_Handler();  // nothing registered there
}

}  // namespace
