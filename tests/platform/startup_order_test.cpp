// main's start-up as register effects, up to the first poll of the millisecond flag.
#include <gtest/gtest.h>

#include <string>

#include "chip_reset.h"
#include "ll_emb.h"
#include "ll_hrpwm.h"
#include "ll_tmr0.h"
#include "variable.h"

int varnix_firmware_main(void);

namespace {

using platform_test::LoggedCell;
using platform_test::WriteLog;

struct LoopReached {};

enum Tag { kSoe3, kSoe2, kSoe0, kSstar, kSstpr, kSupdr, kUpdar1, kUpdar2, kSync, kTagCount };

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        platform_test::reset_chip();
        // Calibration ends as soon as it is started.
        CM_HRPWM_COMMON->CALCR.attach(varnix::hw::RegHooks{
            nullptr, nullptr, [](void*, std::uint32_t& stored, std::uint32_t written) {
                stored =
                    written | (((written & HRPWM_COMMON_CALCR_CAL) != 0U) ? HRPWM_COMMON_CALCR_CALENF : 0U);
            }});
        VARNIX_REG32* cells[kTagCount] = {
            &CM_EMB3->SOE,           &CM_EMB2->SOE,           &CM_EMB0->SOE,
            &CM_HRPWM_COMMON->SSTAR, &CM_HRPWM_COMMON->SSTPR, &CM_HRPWM_COMMON->SUPDR,
            &CM_HRPWM1->UPDAR,       &CM_HRPWM2->UPDAR,       &CM_PERIC->TMR_SYNENR};
        for (int t = 0; t < kTagCount; ++t) {
            tags_[t] = LoggedCell{&log_, t};
            platform_test::log_writes(*cells[t], &tags_[t]);
        }
    }

    // The run ends at the first poll that would have to wait for the millisecond flag.
    void run_until_waiting() {
        CM_TMR0_1->STFLR.attach(varnix::hw::RegHooks{nullptr,
                                                     [](void*, std::uint32_t stored) {
                                                         if ((stored & TMR0_STFLR_CMFA) == 0U)
                                                             throw LoopReached{};
                                                         return stored;
                                                     },
                                                     nullptr});
        EXPECT_THROW(varnix_firmware_main(), LoopReached);
    }

    std::string order() const {
        static const char* const names[] = {"SOE3",  "SOE2",   "SOE0",   "SSTAR", "SSTPR",
                                            "SUPDR", "UPDAR1", "UPDAR2", "SYNC"};
        std::string s;
        for (const auto& e : log_.entries)
            s += std::string(names[e.tag]) + "=" + std::to_string(e.value) + " ";
        return s;
    }

    WriteLog log_;
    LoggedCell tags_[kTagCount]{};
};

TEST_F(StartUp, BrakesBeforeAnyStartThenSoftwareStartThenSynchronousStart) {
    run_until_waiting();
    // The two UPDAR writes of 0 come from the unit reset inside HRTIM_Config.
    EXPECT_EQ(order(),
              "UPDAR1=0 UPDAR2=0 SOE3=1 SOE2=1 SOE0=1 SSTAR=60 SSTPR=3 SUPDR=3 UPDAR1=0 UPDAR2=48077 "
              "SYNC=50331652 ");
    EXPECT_EQ(CM_TMR0_2->BCONR & TMR0_BCONR_CSTA, 0U) << "sampling timer left to the synchronous start";
    EXPECT_NE(CM_TMR0_1->BCONR & TMR0_BCONR_CSTA, 0U);
    EXPECT_NE(apwr_ui_addr_state & 0x20U, 0U) << "input under-voltage fault until supervision clears it";
    EXPECT_EQ(CM_GPIO->HRPWM, 0xFDFU);
}

TEST_F(StartUp, WriteProtectionRestoredForFlashClockGatesAndSram) {
    run_until_waiting();
    EXPECT_EQ(CM_PWC->FCG0PC, PWC_FCG0PC_KEY);
    EXPECT_EQ(CM_EFM->FAPRT, EFM_FAPRT_LOCK);
    EXPECT_EQ(CM_SRAMC->WTPR, SRAMC_PR_LOCK);
    EXPECT_EQ(CM_SRAMC->CKPR, SRAMC_PR_LOCK);
}

// A flag found set at the first poll runs a pass at once; it is cleared with the other flags kept.
TEST_F(StartUp, MillisecondFlagClearedByReadModifyWrite) {
    CM_TMR0_1->STFLR.set_raw(TMR0_STFLR_CMFA | TMR0_STFLR_CMFB);
    run_until_waiting();
    EXPECT_EQ(CM_TMR0_1->STFLR.raw(), TMR0_STFLR_CMFB);
}

}  // namespace
