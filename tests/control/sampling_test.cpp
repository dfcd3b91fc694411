// Sampling interrupt: line and bus filters, phase-A current magnitude, notch filter, bus scaling,
// the slow bus average, and the timing pin and flag handling, all through TMR0_2_Handler.
#include <vector>

#include "control_fixture.h"

namespace varnix::test {
namespace {

class SamplingTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        BandtrapInit();
        set_phase_currents(2048, 2048);
    }
    static void run(int samples) {
        for (int i = 0; i < samples; ++i) TMR0_2_Handler();
    }
};

TEST_F(SamplingTest, LineFiltersStartFromTheirPresetAndSettleExactly) {
    set_lines(1000, 700);
    TMR0_2_Handler();
    EXPECT_EQ(Vin_L_U16_Sample, 1000U);
    EXPECT_EQ(Vin_L_U16, (272U + 1000U) >> 2);  // sum 362 - 90 + 1000
    EXPECT_EQ(Vin_N_U16, (272U + 700U) >> 2);
    run(60);
    EXPECT_EQ(Vin_L_U16, 1000U);
    EXPECT_EQ(Vin_N_U16, 700U);
}

TEST_F(SamplingTest, LineSampleIsTheMeanOfTwoConversions) {
    CM_ADC2->DR6.set_raw(1001);
    CM_ADC2->DR7.set_raw(1004);
    CM_ADC1->DR2.set_raw(4095);
    CM_ADC1->DR3.set_raw(4094);
    TMR0_2_Handler();
    EXPECT_EQ(Vin_L_U16_Sample, 1002U);
    EXPECT_EQ(Vin_N_U16_Sample, 4094U);
}

struct CurrentCase {
    std::uint16_t first, second, mean, magnitude;
};

// The mean keeps the direction (its side of 2048), the sample only the magnitude.
TEST_F(SamplingTest, PhaseACurrentIsDistanceFromMidScale) {
    const CurrentCase cases[] = {
        {2048, 2048, 2048, 0}, {2047, 2048, 2047, 1}, {4095, 4095, 4095, 2047}, {0, 0, 0, 2048},
        {2049, 2050, 2049, 1}, {0, 4095, 2047, 1},    {1947, 1948, 1947, 101},
    };
    for (const auto& c : cases) {
        CM_ADC1->DR0.set_raw(c.first);
        CM_ADC1->DR1.set_raw(c.second);
        VinCntU16 = 100;  // past the zero-crossing offset; no line and no bus: no conduction scaling
        TMR0_2_Handler();
        EXPECT_EQ(A_curr_mean, c.mean) << c.first << "," << c.second;
        EXPECT_EQ(A_curr_sample, c.magnitude) << c.first << "," << c.second;
    }
}

TEST_F(SamplingTest, BusMeanScaleAndSlowAverage) {
    CM_ADC3->DR0.set_raw(4095);
    CM_ADC3->DR1.set_raw(4094);
    CM_ADC3->DR2.set_raw(4093);
    CM_ADC3->DR3.set_raw(4092);
    TMR0_2_Handler();
    EXPECT_EQ(VbusU16, 4093U);
    EXPECT_EQ(Sum_VbtFltU32, 4093U);
    EXPECT_EQ(VbtFlt, 7U);

    varnix::host::restore_control_state();
    set_bus(3000);
    run(12000);
    EXPECT_EQ(VbtFlt, 3000U);
}

struct ScaleCase {
    std::uint16_t vbus, value;
};

// The control step limits the scaled value to 43500 later in the same sample; the value the filter
// stage hands over is caught when the control step drives the zero-crossing pin, before the limit.
TEST_F(SamplingTest, BusValueScaling) {
    static std::uint16_t seen = 0;
    const hw::RegHooks catch_value{nullptr,
                                   [](void*, std::uint32_t stored) {
                                       seen = Vbus_value;
                                       return stored;
                                   },
                                   nullptr};
    CM_GPIO->POSRA.attach(catch_value);
    CM_GPIO->PORRA.attach(catch_value);
    const ScaleCase cases[] = {{4095, 54002}, {3186, 42015}, {3000, 39562}, {0, 0}};
    for (const auto& c : cases) {
        set_bus(c.vbus);
        TMR0_2_Handler();
        EXPECT_EQ(seen, c.value) << c.vbus;
        EXPECT_EQ(Vbus_value, std::min<std::uint16_t>(c.value, 43500)) << c.vbus;
    }
    CM_GPIO->POSRA.detach();
    CM_GPIO->PORRA.detach();
}

struct NotchCase {
    std::uint16_t input;
    int sample;
    std::uint16_t output;
};

TEST_F(SamplingTest, NotchSettlesFromTheInitialisedState) {
    const NotchCase cases[] = {
        {1000, 100, 183},   {1000, 1000, 896},  {1000, 5000, 1000}, {100, 5000, 99},
        {2000, 5000, 2000}, {3000, 5000, 2999}, {4095, 5000, 4094},
    };
    for (const auto& c : cases) {
        varnix::host::restore_control_state();
        BandtrapInit();
        set_bus(c.input);
        run(c.sample);
        EXPECT_EQ(Notch_Vbus_sample, c.output) << "input " << c.input << " sample " << c.sample;
    }
}

// A short burst followed by a drop to zero swings the filter output below zero.
TEST_F(SamplingTest, NotchNegativeOutputReadsZero) {
    set_bus(4095);
    run(2);
    set_bus(0);
    bool went_negative = false;
    for (int i = 0; i < 200; ++i) {
        TMR0_2_Handler();
        if (BandtrapCtrl.u32Y0 < 0.0) {
            went_negative = true;
            EXPECT_EQ(Notch_Vbus_sample, 0U);
        }
    }
    EXPECT_TRUE(went_negative);
}

// Peak-to-peak of the notch output against that of its input, after settling.
static double notch_ripple_ratio_db(double rad_per_sample) {
    varnix::host::restore_control_state();
    BandtrapInit();
    double lo = 1e9;
    double hi = -1e9;
    for (int i = 0; i < 20000; ++i) {
        VbusU16 = static_cast<std::uint16_t>(std::lround(2000.0 + 1000.0 * std::sin(rad_per_sample * i)));
        Bandtrap_Vbus_Filter();
        if (i >= 15000) {
            lo = std::min(lo, BandtrapCtrl.u32Y0);
            hi = std::max(hi, BandtrapCtrl.u32Y0);
        }
    }
    return 20.0 * std::log10((hi - lo) / 2000.0);
}

TEST_F(SamplingTest, NotchAttenuatesTheDoubleLineRipple) {
    EXPECT_LT(notch_ripple_ratio_db(0.01568), -30.0);
    const double half = notch_ripple_ratio_db(0.00784);
    EXPECT_LT(half, -11.0);
    EXPECT_GT(half, -17.0);
}

TEST_F(SamplingTest, BandtrapInitLoadsCoefficientsAndClearsHistory) {
    BandtrapCtrl.u32X1 = 5.0f;
    BandtrapCtrl.u32Y2 = 7.0;
    BandtrapCtrl.u32Y0_REM = 3.0f;
    BandtrapInit();
    EXPECT_EQ(BandtrapCtrl.u32A0, 0.9487835f);
    EXPECT_EQ(BandtrapCtrl.u32A1, 1.8955466f);
    EXPECT_EQ(BandtrapCtrl.u32A2, 0.9469969f);
    EXPECT_EQ(BandtrapCtrl.u32B1, BandtrapCtrl.u32A1);
    EXPECT_EQ(BandtrapCtrl.u32B2, 0.89578044f);
    EXPECT_EQ(BandtrapCtrl.u32X1, 0.0f);
    EXPECT_EQ(BandtrapCtrl.u32Y2, 0.0);
    EXPECT_EQ(BandtrapCtrl.u32Y0_REM, 3.0f);  // not part of the load
}

// Log of writes to the flag register and the timing-pin registers.
struct PinLog {
    std::vector<std::pair<char, std::uint32_t>> writes;
};

TEST_F(SamplingTest, ClearsOnlyItsFlagAndFramesTheRunWithThePin) {
    PinLog log;
    const hw::RegHooks set_hook{&log, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
                                    stored = written;
                                    static_cast<PinLog*>(ctx)->writes.emplace_back('S', written);
                                }};
    const hw::RegHooks reset_hook{&log, nullptr, [](void* ctx, std::uint32_t& stored, std::uint32_t written) {
                                      stored = written;
                                      static_cast<PinLog*>(ctx)->writes.emplace_back('R', written);
                                  }};
    CM_GPIO->POSRA.attach(set_hook);
    CM_GPIO->PORRA.attach(reset_hook);
    CM_TMR0_2->STFLR.set_raw(TMR0_STFLR_CMFA | TMR0_STFLR_CMFB);
    TMR0_2_Handler();
    CM_GPIO->POSRA.detach();
    CM_GPIO->PORRA.detach();
    EXPECT_EQ(CM_TMR0_2->STFLR.raw(), TMR0_STFLR_CMFB);
    ASSERT_GE(log.writes.size(), 2U);
    EXPECT_EQ(log.writes.front(), std::make_pair('S', std::uint32_t{GPIO_PIN_12}));
    EXPECT_EQ(log.writes.back(), std::make_pair('R', std::uint32_t{GPIO_PIN_12}));
}

}  // namespace
}  // namespace varnix::test
