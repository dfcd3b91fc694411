// Buffered compare hand-over: the fast-leg set is written only when both unit flags show the
// previous set taken over, in a fixed register order, and armed last; the slow leg is updated on
// its own flag.
#include <string>
#include <vector>

#include "control_fixture.h"

namespace varnix::test {
namespace {

// One register write as the code under test issued it. The value is the word written, not what the
// register then holds, and comparing whole vectors of these checks order as well as content.
struct Write {
    std::string reg;
    std::uint32_t value;
    bool operator==(const Write&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print readable entries when
// two write lists differ.
void PrintTo(const Write& w, std::ostream* os) { *os << w.reg << "=" << w.value; }

struct LoggedCell {
    std::vector<Write>* log;
    std::string name;
    bool write_zero_to_clear;
};

class PwmBufferTest : public ControlTest {
protected:
    // The compare values are all different, so a value sent to the wrong register or phase shows
    // up in the log. The calls to attach only note the registers; logging starts with arm_hooks.
    void SetUp() override {
        ControlTest::SetUp();
        attach("GBSFLR", CM_HRPWM_COMMON->GBSFLR, true);
        attach("GBCONR", CM_HRPWM_COMMON->GBCONR, false);
        attach("1.HRGCMCR", CM_HRPWM1->HRGCMCR, false);
        attach("1.HRGCMHR", CM_HRPWM1->HRGCMHR, false);
        attach("1.HRGCMGR", CM_HRPWM1->HRGCMGR, false);
        attach("1.SCMDR", CM_HRPWM1->SCMDR, false);
        attach("1.PHSCMP1B", CM_HRPWM1->PHSCMP1B, false);
        attach("1.SCMCR", CM_HRPWM1->SCMCR, false);
        attach("1.EEFOFFSETBR", CM_HRPWM1->EEFOFFSETBR, false);
        attach("2.HRGCMCR", CM_HRPWM2->HRGCMCR, false);
        attach("2.HRGCMHR", CM_HRPWM2->HRGCMHR, false);
        attach("2.HRGCMGR", CM_HRPWM2->HRGCMGR, false);
        attach("2.SCMCR", CM_HRPWM2->SCMCR, false);
        attach("2.EEFOFFSETBR", CM_HRPWM2->EEFOFFSETBR, false);
        attach("5.HRGCMCR", CM_HRPWM5->HRGCMCR, false);
        attach("5.HRGCMGR", CM_HRPWM5->HRGCMGR, false);
        DUTY_VALUE = 40000;
        DUTY_VALUE_X = 96154;
        DUTY_VALUE_B = 41000;
        DUTY_VALUE_X2 = 50000;
        Ts_Vin_zero = 97216;
        Phase_Vin_zero = 48077;
        DUTY_VALUE_SCMCR = 20000;
        DUTY_VALUE_B_SCMCR = 20500;
        DUTY_VALUE_AC = 462562;
        DUTY_VALUE_EG = 3840;
    }
    // The hooks hold pointers into members of this fixture, so they must be off the registers
    // before those members are destroyed.
    void TearDown() override {
        for (auto* reg : attached_) reg->detach();
        ControlTest::TearDown();
    }

    void attach(const char* name, hw::RegCell<std::uint32_t>& reg, bool write_zero_to_clear) {
        cells_.push_back(LoggedCell{&log_, name, write_zero_to_clear});
        attached_.push_back(&reg);
    }
    // Hooks point into cells_, which must not move any more once attached.
    void arm_hooks() {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            attached_[i]->attach(hw::RegHooks{
                &cells_[i], nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
                    auto* cell = static_cast<LoggedCell*>(ctx);
                    // Flags clear where a zero is written and ignore ones: 0x3F written with 0x3C
                    // leaves 0x3C, and 0x2F then leaves 0x2C.
                    stored = cell->write_zero_to_clear ? (stored & written) : written;
                    cell->log->push_back({cell->name, written});
                }});
        }
    }
    // The log is emptied and both registers are preset with set_raw, which bypasses the hooks, so
    // the returned list holds only writes made by Pwm_Buffer_Write.
    std::vector<Write> run(std::uint32_t flags, std::uint32_t gbconr) {
        log_.clear();
        CM_HRPWM_COMMON->GBSFLR.set_raw(flags);
        CM_HRPWM_COMMON->GBCONR.set_raw(gbconr);
        arm_hooks();
        Pwm_Buffer_Write();
        return log_;
    }

    // The flag write comes first: 0x3C has zeros only in bits 0 and 1, clearing units 1 and 2.
    // Each HRGCMHR value is the phase's main compare plus 3077: 40000 gives 43077 and 41000 gives
    // 44077.
    const std::vector<Write> fast_set_ = {
        {"GBSFLR", 0x3C},
        {"1.HRGCMCR", 40000},
        {"1.HRGCMHR", 43077},
        {"1.HRGCMGR", 96154},
        {"2.HRGCMCR", 41000},
        {"2.HRGCMHR", 44077},
        {"2.HRGCMGR", 50000},
        {"1.SCMDR", 97216},
        {"1.PHSCMP1B", 48077},
        {"1.SCMCR", 20000},
        {"2.SCMCR", 20500},
        {"1.EEFOFFSETBR", 0x401203},
        {"2.EEFOFFSETBR", 0x401203},
    };

private:
    std::vector<Write> log_;
    std::vector<LoggedCell> cells_;
    std::vector<hw::RegCell<std::uint32_t>*> attached_;
};

// GBCONR starts at 0x0010. Arming the fast legs adds 0x0303, giving 0x0313. The slow leg then
// clears its flag, drops bit 4 (0x0303), writes its two compares and sets bit 4 again, so a
// half-written pair is not armed.
TEST_F(PwmBufferTest, FullUpdateInRegisterOrder) {
    std::vector<Write> expected = fast_set_;
    expected.push_back({"GBCONR", 0x0313});
    expected.push_back({"GBSFLR", 0x2F});
    expected.push_back({"GBCONR", 0x0303});
    expected.push_back({"5.HRGCMCR", 462562});
    expected.push_back({"5.HRGCMGR", 3840});
    expected.push_back({"GBCONR", 0x0313});
    EXPECT_EQ(run(0x3F, 0x0010), expected);
    EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw(), 0x2CU);  // units 1, 2 and 5 cleared, 3, 4 and 6 kept
}

TEST_F(PwmBufferTest, PendingFastSetIsNotTouchedButTheSlowLegIsUpdated) {
    const std::vector<Write> slow_only = {
        {"GBSFLR", 0x2F}, {"GBCONR", 0x0000}, {"5.HRGCMCR", 462562}, {"5.HRGCMGR", 3840}, {"GBCONR", 0x0010},
    };
    // Bit 4, the slow leg's flag, is set in all four values, while bit 0, bit 1 or both are
    // missing. One fast unit being ready is not enough: 0x3D lacks only bit 1 and still blocks the
    // whole fast set.
    for (std::uint32_t flags : {0x11U, 0x12U, 0x10U, 0x3DU}) {
        EXPECT_EQ(run(flags, 0x0010), slow_only) << std::hex << flags;
        EXPECT_EQ(CM_HRPWM_COMMON->GBSFLR.raw(), flags & 0x2FU);
    }
}

// With 0x03 both fast units are ready but bit 4 is clear, so the sequence ends with arming 0x0303.
// Flags 0x2C belong to other units and must cause no write, not even to the flag register.
TEST_F(PwmBufferTest, SlowLegWaitsForItsFlag) {
    std::vector<Write> expected = fast_set_;
    expected.push_back({"GBCONR", 0x0303});
    EXPECT_EQ(run(0x03, 0x0000), expected);
    EXPECT_TRUE(run(0x00, 0x0000).empty());
    EXPECT_TRUE(run(0x2C, 0x0000).empty());
}

}  // namespace
}  // namespace varnix::test
