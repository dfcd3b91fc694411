// Test bench of the supervisory pass: a fresh control state, the register cells the pass drives, and
// the levels of the relay and LED pins as the port set/reset writes leave them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host_platform.h"
#include "supervision.h"

namespace varnix::test {

class PassBench : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    }

    void TearDown() override
    {
        CM_GPIO->POSRA.detach();
        CM_GPIO->PORRA.detach();
        CM_GPIO->POSRC.detach();
        CM_GPIO->PORRC.detach();
    }

    static void passes(int n)
    {
        for (int i = 0; i < n; ++i) Supervisory_Pass();
    }

    static bool relay_closed() { return (CM_GPIO->PODRA.raw() & GPIO_PIN_02) != 0U; }
    static bool led_high() { return (CM_GPIO->PODRC.raw() & GPIO_PIN_11) != 0U; }
    static bool braked(CM_EMB_TypeDef* group) { return (group->SOE.raw() & EMB_SOE_SOE) != 0U; }

    // The filtered input that step 7 turns into the given input level.
    static std::uint32_t sample_flt_for(std::uint16_t level)
    {
        std::uint32_t x = (static_cast<std::uint32_t>(level) * 65536U + 109215U) / 109216U;
        EXPECT_EQ((x * 109216U) >> 16, level) << "no filtered input gives level " << level;
        return x;
    }
    static void set_input_level(std::uint16_t level) { VinU16_sample_flt = sample_flt_for(level); }

private:
    using Cell16 = ::varnix::hw::RegCell<std::uint16_t>;

    static void set_bits(void* ctx, std::uint32_t& stored, std::uint32_t written)
    {
        auto* odr = static_cast<Cell16*>(ctx);
        odr->set_raw(static_cast<std::uint16_t>(odr->raw() | written));
        stored = written;
    }
    static void reset_bits(void* ctx, std::uint32_t& stored, std::uint32_t written)
    {
        auto* odr = static_cast<Cell16*>(ctx);
        odr->set_raw(static_cast<std::uint16_t>(odr->raw() & ~written));
        stored = written;
    }
    static void attach_port(Cell16& port, Cell16& odr,
                            void (*on_write)(void*, std::uint32_t&, std::uint32_t))
    {
        port.attach(::varnix::hw::RegHooks{&odr, nullptr, on_write});
    }
};

}  // namespace varnix::test
