// Shared set-up of the control-path tests: the control state back at its reset values and the
// register cells used here back to plain memory.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "control.h"
#include "control_steps.h"
#include "convert.h"
#include "hc32f334_device.h"
#include "host_platform.h"
#include "pwm_timing.h"

namespace varnix::test {

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        varnix::host::restore_control_state();
        reset_registers();
    }
    void TearDown() override { reset_registers(); }

    static void reset_registers() {
        for (auto* reg :
             {&CM_ADC1->DR0, &CM_ADC1->DR1, &CM_ADC1->DR2, &CM_ADC1->DR3, &CM_ADC2->DR4, &CM_ADC2->DR5,
              &CM_ADC2->DR6, &CM_ADC2->DR7, &CM_ADC3->DR0, &CM_ADC3->DR1, &CM_ADC3->DR2, &CM_ADC3->DR3}) {
            reg->detach();
            reg->set_raw(0);
        }
        CM_HRPWM_COMMON->GBSFLR.detach();
        CM_HRPWM_COMMON->GBSFLR.set_raw(0);
        CM_HRPWM_COMMON->GBCONR.set_raw(0);
    }

    // Both phase-current channels at zero current.
    static void set_phase_currents(std::uint16_t a, std::uint16_t b) {
        CM_ADC1->DR0.set_raw(a);
        CM_ADC1->DR1.set_raw(a);
        CM_ADC2->DR4.set_raw(b);
        CM_ADC2->DR5.set_raw(b);
    }
    static void set_lines(std::uint16_t l, std::uint16_t n) {
        CM_ADC2->DR6.set_raw(l);
        CM_ADC2->DR7.set_raw(l);
        CM_ADC1->DR2.set_raw(n);
        CM_ADC1->DR3.set_raw(n);
    }
    static void set_bus(std::uint16_t v) {
        for (auto* reg : {&CM_ADC3->DR0, &CM_ADC3->DR1, &CM_ADC3->DR2, &CM_ADC3->DR3}) reg->set_raw(v);
    }

    // Places the line angle so that the PLL step of the next control step (fed with a zero line
    // sample and a zeroed PLL state, so it turns at exactly 50 Hz) lands on table step `index`.
    static void angle_after_next_step_at(int index) {
        const double target = index * 3.14159265358979323846 / 512.0;
        const double step = 50.0 * 0.00016022123;
        Ug_info.theta = static_cast<float>(target - step);
    }
};

}  // namespace varnix::test
