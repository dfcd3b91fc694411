// Test bench of the supervisory pass: a fresh control state, the register cells the pass drives, and
// the levels of the relay and LED pins as the port set/reset writes leave them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "host_platform.h"
#include "supervision.h"

namespace varnix::test {

class PassBench : public ::testing::Test {
protected:
    void SetUp() override {
        varnix::host::restore_control_state();
        for (CM_EMB_TypeDef* group : {CM_EMB0, CM_EMB1, CM_EMB2, CM_EMB3}) group->SOE.set_raw(0U);
        CM_GPIO->PODRA.set_raw(0U);
        CM_GPIO->PODRC.set_raw(0U);
        CM_PWC->FPRC.set_raw(0U);
        CM_PWC->LVDCSR1.set_raw(0U);
        attach_port(CM_GPIO->POSRA, CM_GPIO->PODRA, &set_bits);
        attach_port(CM_GPIO->PORRA, CM_GPIO->PODRA, &reset_bits);
        attach_port(CM_GPIO->POSRC, CM_GPIO->PODRC, &set_bits);
        attach_port(CM_GPIO->PORRC, CM_GPIO->PODRC, &reset_bits);
        pass_no_ = 0;
    }

    void TearDown() override {
        CM_GPIO->POSRA.detach();
        CM_GPIO->PORRA.detach();
        CM_GPIO->POSRC.detach();
        CM_GPIO->PORRC.detach();
    }

    // One millisecond of the converter; here the pass alone (a bench with the control step runs the
    // samples of the millisecond first).
    virtual void millisecond() { Supervisory_Pass(); }

    void pass() {
        millisecond();
        ++pass_no_;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    void run_to(int pass_no) {
        while (pass_no_ < pass_no) pass();
    }
    // Runs passes until cond holds after one (at most limit passes); returns that pass's number.
    int run_until(const std::function<bool()>& cond, int limit) {
        for (int i = 0; i < limit; ++i) {
            pass();
            if (cond()) return pass_no_;
        }
        ADD_FAILURE() << "condition not reached within " << limit << " passes";
        return -1;
    }
    // The pass that recovers from the fault present now; optionally also the last pass before it
    // whose input level was below the window.
    int run_to_recovery(int limit, int* last_outside = nullptr) {
        return run_until(
            [&] {
                if (last_outside != nullptr && Vinav < 1450U) *last_outside = pass_no_;
                return Fault_Flag == 0U;
            },
            limit);
    }

    // A whole start from the recovery pass R: 193 in R+501, 194 in R+502, relay request in R+552,
    // relay on in the first pass from there whose half cycle has shown more than 150 samples above
    // the input threshold, 195 twenty passes later (less the relay passes an interrupted start has
    // left counted) and 204 a thousand passes after that. Returns the pass in which the relay closed.
    int expect_start(int r) {
        EXPECT_EQ(RunStateU16, STATE_START_DELAY);
        EXPECT_EQ(Start_Delay, 500U);
        const int relay_passes = 20 - Rely_Delay;
        run_to(r + 500);
        EXPECT_EQ(RunStateU16, STATE_START_DELAY);
        run_to(r + 501);
        EXPECT_EQ(RunStateU16, STATE_START);
        run_to(r + 502);
        EXPECT_EQ(RunStateU16, STATE_PRE_RUN);
        EXPECT_EQ(StartFlag, 1U);
        run_to(r + 551);
        EXPECT_EQ(RelyON_Flag, 0U);
        EXPECT_EQ(StartFlag, 1U) << "the start was stopped";
        run_to(r + 552);
        EXPECT_EQ(RelyON_Flag, 1U);
        EXPECT_EQ(SingleFlag, 1U);
        EXPECT_EQ(vos, VBUS_REF);
        const bool half_cycle_long = VinDeadFlag_cnt > 150U;
        EXPECT_EQ(relay_closed(), half_cycle_long);
        const int closed = relay_closed() ? pass_no_ : run_until([] { return relay_closed(); }, 100);
        run_to(closed + relay_passes - 1);
        EXPECT_EQ(RunStateU16, STATE_PRE_RUN);
        run_to(closed + relay_passes);
        EXPECT_EQ(RunStateU16, STATE_SETTLING);
        EXPECT_EQ(Rely_Delay, 0U);
        run_to(closed + relay_passes + 999);
        EXPECT_EQ(RunStateU16, STATE_SETTLING);
        EXPECT_EQ(OK_Flag, 0U);
        run_to(closed + relay_passes + 1000);
        EXPECT_EQ(RunStateU16, STATE_RUN);
        EXPECT_EQ(OK_Flag, 1U);
        EXPECT_EQ(StartFlag, 1U);
        EXPECT_EQ(cur_vos, VBUS_REF);
        EXPECT_TRUE(relay_closed());
        EXPECT_EQ(VgainU16, VBUS_REF);  // the ramp has arrived
        return closed;
    }

    static bool relay_closed() { return (CM_GPIO->PODRA.raw() & GPIO_PIN_02) != 0U; }
    static bool led_high() { return (CM_GPIO->PODRC.raw() & GPIO_PIN_11) != 0U; }
    static bool braked(CM_EMB_TypeDef* group) { return (group->SOE.raw() & EMB_SOE_SOE) != 0U; }

    // The filtered input that step 7 turns into the given input level.
    static std::uint32_t sample_flt_for(std::uint16_t level) {
        std::uint32_t x = (static_cast<std::uint32_t>(level) * 65536U + 109215U) / 109216U;
        EXPECT_EQ((x * 109216U) >> 16, level) << "no filtered input gives level " << level;
        return x;
    }
    static void set_input_level(std::uint16_t level) { VinU16_sample_flt = sample_flt_for(level); }

    int pass_no_ = 0;

private:
    using Cell16 = ::varnix::hw::RegCell<std::uint16_t>;

    static void set_bits(void* ctx, std::uint32_t& stored, std::uint32_t written) {
        auto* odr = static_cast<Cell16*>(ctx);
        odr->set_raw(static_cast<std::uint16_t>(odr->raw() | written));
        stored = 0U;  // a set/reset register reads as 0
    }
    static void reset_bits(void* ctx, std::uint32_t& stored, std::uint32_t written) {
        auto* odr = static_cast<Cell16*>(ctx);
        odr->set_raw(static_cast<std::uint16_t>(odr->raw() & ~written));
        stored = 0U;  // a set/reset register reads as 0
    }
    static void attach_port(Cell16& port, Cell16& odr,
                            void (*on_write)(void*, std::uint32_t&, std::uint32_t)) {
        port.attach(::varnix::hw::RegHooks{&odr, nullptr, on_write});
    }
};

}  // namespace varnix::test
