// Status byte: input-voltage states replace each other, the other bits survive; the tests read the
// documented masks.
#include "control_fixture.h"

namespace varnix::test {
namespace {

// One row gives a starting byte and the exact byte expected after the operation, so a bit wrongly
// touched fails the row just as a bit wrongly left alone does.
struct OperationCase {
    const char* name;
    void (*apply)();
    std::uint8_t before;
    std::uint8_t after;
};

class StatusByteTest : public ControlTest {};

// The input-voltage states share bits 0x33 and the frequency states share 0x44; setting one state
// clears the rest of its group. For example, UI_LACK_FAULT on 0x0D drops 0x01, keeps 0x0C and adds
// 0x20, giving 0x2C. Starting from 0xFF exposes the bits an operation clears.
TEST_F(StatusByteTest, OperationsSetAndReplaceTheirBits) {
    const OperationCase cases[] = {
        {"UI_OVER_ALARM", [] { UI_OVER_ALARM(); }, 0x00, 0x01},
        {"UI_OVER_ALARM", [] { UI_OVER_ALARM(); }, 0xFF, 0xCD},
        {"UI_OVER_FAULT", [] { UI_OVER_FAULT(); }, 0x02, 0x10},
        {"UI_OVER_FAULT", [] { UI_OVER_FAULT(); }, 0x2C, 0x1C},
        {"UI_LACK_ALARM", [] { UI_LACK_ALARM(); }, 0x10, 0x02},
        {"UI_LACK_FAULT", [] { UI_LACK_FAULT(); }, 0x0D, 0x2C},  // frequency and hardware bits survive
        {"UI_LACK_FAULT", [] { UI_LACK_FAULT(); }, 0x00, 0x20},
        {"UI_OK", [] { UI_OK(); }, 0xFF, 0xCC},
        {"UI_OK", [] { UI_OK(); }, 0x33, 0x00},
        {"FRQ_ALARM", [] { FRQ_ALARM(); }, 0x40, 0x04},
        {"FRQ_ALARM", [] { FRQ_ALARM(); }, 0xBB, 0xBF},
        {"FRQ_FAULT", [] { FRQ_FAULT(); }, 0x04, 0x40},
        {"FRQ_FAULT", [] { FRQ_FAULT(); }, 0xFF, 0xFB},
        {"FRQ_OK", [] { FRQ_OK(); }, 0xFF, 0xBB},
        {"HARD_FAULT", [] { HARD_FAULT(); }, 0x33, 0x3B},
        {"HARD_OK", [] { HARD_OK(); }, 0xFF, 0xF7},
        {"ADDR_FAULT", [] { ADDR_FAULT(); }, 0x21, 0xA1},
        {"ADDR_OK", [] { ADDR_OK(); }, 0xFF, 0x7F},
    };
    for (const auto& c : cases) {
        // The whole byte is loaded before each operation, so rows don't depend on their order.
        apwr_ui_addr_state = c.before;
        c.apply();
        // The int conversion makes the stream print a number; an 8-bit value would come out as a
        // character.
        EXPECT_EQ(apwr_ui_addr_state, c.after) << c.name << " on 0x" << std::hex << int{c.before};
    }
}

struct TestMaskCase {
    const char* name;
    bool (*test)();
    std::uint8_t mask;  // the test is true exactly when one of these bits is set
};

// Running through all 256 byte values proves both directions: a bit in the mask makes the test
// true, and bits outside it have no influence.
TEST_F(StatusByteTest, TestsReadTheirMasksForEveryByte) {
    const TestMaskCase cases[] = {
        {"IS_UI_FRQ_ALARM", [] { return IS_UI_FRQ_ALARM != 0U; }, 0x07},
        {"IS_UI_FAULT", [] { return IS_UI_FAULT != 0U; }, 0x30},
        {"IS_UI_ALARM_FAULT", [] { return IS_UI_ALARM_FAULT != 0U; }, 0x33},
        {"IS_UI_LACK_FAULT", [] { return IS_UI_LACK_FAULT != 0U; }, 0x20},
        {"IS_FRQ_FAULT", [] { return IS_FRQ_FAULT != 0U; }, 0x40},
        {"IS_UI_FRQ_FAULT", [] { return IS_UI_FRQ_FAULT != 0U; }, 0x70},
        {"IS_HARD_FAULT", [] { return IS_HARD_FAULT != 0U; }, 0x08},
        {"IS_ADDR_UI_FAULT", [] { return IS_ADDR_UI_FAULT != 0U; }, 0xF0},
        {"IS_ADDR_UI_ALARM", [] { return IS_ADDR_UI_ALARM != 0U; }, 0x0F},
    };
    for (const auto& c : cases) {
        // The counter is wider than the byte because an 8-bit one would wrap to 0 after 255 and
        // never end the loop.
        for (unsigned byte = 0; byte < 256U; ++byte) {
            apwr_ui_addr_state = static_cast<std::uint8_t>(byte);
            EXPECT_EQ(c.test(), (byte & c.mask) != 0U) << c.name << " byte 0x" << std::hex << byte;
        }
    }
    // IS_UI_OK has the opposite sense, true when the 0x33 bits are all clear, so it can't be a row
    // in the table above.
    for (unsigned byte = 0; byte < 256U; ++byte) {
        apwr_ui_addr_state = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(static_cast<bool>(IS_UI_OK), (byte & 0x33U) == 0U) << "IS_UI_OK 0x" << std::hex << byte;
    }
}

TEST_F(StatusByteTest, FaultTestSeparatesFaultsFromAlarms) {
    for (int byte : {0x01, 0x02, 0x04, 0x08, 0x40, 0x80}) {
        apwr_ui_addr_state = static_cast<std::uint8_t>(byte);
        EXPECT_FALSE(IS_UI_FAULT) << std::hex << byte;
    }
    for (int byte : {0x10, 0x20}) {
        apwr_ui_addr_state = static_cast<std::uint8_t>(byte);
        EXPECT_TRUE(IS_UI_FAULT) << std::hex << byte;
    }
    // The hardware bit 0x08 lies in the low half of the byte, so the combined tests count it as an
    // alarm.
    apwr_ui_addr_state = 0x08;
    EXPECT_TRUE(IS_ADDR_UI_ALARM);
    EXPECT_FALSE(IS_ADDR_UI_FAULT);
    // Frequency and address faults, 0x40 and 0x80, count in the combined fault test although
    // IS_UI_FAULT ignores them.
    apwr_ui_addr_state = 0x40;
    EXPECT_TRUE(IS_ADDR_UI_FAULT);
    apwr_ui_addr_state = 0x80;
    EXPECT_TRUE(IS_ADDR_UI_FAULT);
}

}  // namespace
}  // namespace varnix::test
