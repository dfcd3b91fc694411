// A long run of the sampling interrupt on a realistic line, bus and current picture, with the
// loop-owned inputs switching the converter between stopped, soft start, run, single-phase and
// two-phase operation, a stop request and bus excursions into both over-voltage bands. Every
// compare value must stay within its stated range throughout.
#include "control_fixture.h"

namespace varnix::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSample_s = 25.5e-6;

class ControlRunTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        BandtrapInit();
        // The PWM takes each compare set over well within a sample (two periods per sample): write
        // 0 clears a flag, and the hardware sets them again before the next sample.
        CM_HRPWM_COMMON->GBSFLR.attach(
            hw::RegHooks{nullptr, nullptr,
                         [](void*, std::uint32_t& stored, std::uint32_t written) { stored &= written; }});
    }

    // Deterministic noise of a few counts.
    int noise() {
        seed_ = seed_ * 1103515245U + 12345U;
        return static_cast<int>((seed_ >> 16) % 7U) - 3;
    }
    static std::uint16_t adc(double counts) {
        return static_cast<std::uint16_t>(std::clamp(std::lround(counts), 0L, 4095L));
    }

    void drive_inputs(int n) {
        const double t = n * kSample_s;
        const double line = 1550.0 * std::sin(2.0 * kPi * 50.0 * t + 0.3);
        set_lines(adc(250.0 + std::max(line, 0.0) + noise()), adc(250.0 + std::max(-line, 0.0) + noise()));
        // Loaded: the bus sags below its reference; unloaded at the end: it stands above it.
        double bus = 3126.0 + 35.0 * std::sin(2.0 * kPi * 100.0 * t);
        if (n >= 9000 && n < 9600) bus += 360.0;    // low over-voltage band
        if (n >= 11000 && n < 11300) bus += 480.0;  // high over-voltage band
        if (n >= 16500) bus += 150.0;               // light load: burst
        set_bus(adc(bus + noise()));
        const double current = 180.0 * std::fabs(std::sin(2.0 * kPi * 50.0 * t + 0.3));
        set_phase_currents(adc(2048.0 + current + noise()), adc(2048.0 - current + noise()));
        CM_HRPWM_COMMON->GBSFLR.set_raw(n % 9 == 4 ? 0x10U : 0x3FU);  // now and then a set still pending
    }

    // What the supervisory loop would have set by sample n (a pass every 39 samples).
    static void drive_loop(int n) {
        if (n % 39 != 0) return;
        Vin_ton_value = 2200;
        t_state[3].all = 2198;
        Power_vin_K_var = 15;
        Ton_single_value = 198;
        Ton_double_value = 241;
        CUR_PI_K_var_vin = 1.0f;
        Ic_ref_single = -25.0f - 0.02f * static_cast<float>(VotCtrlI32);
        Ic_ref_double = Ic_ref_single * 0.85f;
        switch (n) {
            case 2028:  // start: loops on, integrators preset, soft start
                StartFlag = 1;
                RunStateU16 = 194;
                Temp_KVerr = 0;
                VotFltI32 = 3077;
                VgainU16 = 2958;
                break;
            case 2535: SingleFlag = 1; break;
            case 5031: RunStateU16 = 195; break;
            case 7020:  // start-up finished: the control step chooses the phase mode
                RunStateU16 = 204;
                OK_Flag = 1;
                break;
            case 13026: OffStateU16 = 1; break;  // fault: stop request
            case 13065: OffStateU16 = 0; break;
            case 14040:  // restart, two-phase without start-up finished
                StartFlag = 1;
                RunStateU16 = 204;
                SingleFlag = 0;
                Temp_KVerr = 0;
                VotFltI32 = 3077;
                break;
            default: break;
        }
        if (RunStateU16 == 194 && VgainU16 < 3186) VgainU16 = static_cast<std::uint16_t>(VgainU16 + 3);
    }

    std::uint32_t seed_ = 1;
};

struct Coverage {
    int stopped = 0, burst = 0, single = 0, two_phase = 0, gates_off = 0, short_period = 0, sync_full = 0,
        dcm = 0, skipped_sets = 0, zero_crossings = 0, polarity_changes = 0;
};

TEST_F(ControlRunTest, CompareValuesStayInRangeThroughoutARun) {
    Coverage seen;
    std::uint8_t last_polarity = AC_cross_zero_flag;
    for (int n = 0; n < 20000; ++n) {
        drive_loop(n);
        drive_inputs(n);
        const bool started = StartFlag != 0U;
        const bool fast_ready = CM_HRPWM_COMMON->GBSFLR.raw() == 0x3FU;
        TMR0_2_Handler();
        const auto at = ::testing::Message() << "sample " << n;

        for (std::uint32_t duty : {DUTY_VALUE, DUTY_VALUE_B}) {
            ASSERT_TRUE(duty == 3077U || (duty >= 3100U && duty <= 93077U)) << at << " duty " << duty;
            if (VinCntU16 < 19U) {
                ASSERT_LE(duty, 15384U) << at;
            }
        }
        ASSERT_GE(DUTY_VALUE_X, DUTY_VALUE + 3077U) << at;
        ASSERT_GE(DUTY_VALUE_X2, DUTY_VALUE_B + 3077U) << at;
        ASSERT_TRUE((Ts_Vin_zero == 97216U && Phase_Vin_zero == 48077U) ||
                    (Ts_Vin_zero == 25600U && Phase_Vin_zero == 12800U))
            << at;
        ASSERT_GE(IotKpiI32_A, 0) << at;
        ASSERT_LE(IotKpiI32_A, 22500) << at;
        ASSERT_GE(IotKpiI32_B, 0) << at;
        ASSERT_LE(IotKpiI32_B, 22500) << at;
        ASSERT_GE(Temp_KIerr_A, 0) << at;
        ASSERT_LE(Temp_KIerr_A, 45000) << at;
        ASSERT_GE(Temp_KVerr, 0) << at;
        ASSERT_LE(Temp_KVerr, 2032640) << at;
        ASSERT_TRUE(DUTY_VALUE_AC == SLOW_LEG_OFF || DUTY_VALUE_EG == SLOW_LEG_OFF) << at;  // never both on
        ASSERT_LE(VinCntU16, 1212U) << at;
        ASSERT_LE(VinDeadFlag_cnt, 190U) << at;
        if (started) {
            ASSERT_GE(VotCtrlI32, 6) << at;
            ASSERT_LE(VotCtrlI32, 992) << at;
        }
        if (fast_ready) {
            ASSERT_EQ(CM_HRPWM1->HRGCMCR.raw(), DUTY_VALUE) << at;
            ASSERT_EQ(CM_HRPWM2->HRGCMCR.raw(), DUTY_VALUE_B) << at;
            ASSERT_EQ(CM_HRPWM1->HRGCMGR.raw(), DUTY_VALUE_X) << at;
        } else {
            ++seen.skipped_sets;
        }

        seen.stopped += started ? 0 : 1;
        seen.burst += (started && Burst_flag != 0U) ? 1 : 0;
        seen.single += (started && SingleFlag != 0U) ? 1 : 0;
        seen.two_phase += (started && SingleFlag == 0U) ? 1 : 0;
        seen.gates_off += (started && (CM_EMB0->SOE.raw() & EMB_SOE_SOE) != 0U) ? 1 : 0;
        seen.short_period += Ts_Vin_zero == 25600U ? 1 : 0;
        seen.sync_full += DUTY_VALUE_X == 96154U ? 1 : 0;
        seen.dcm += DCM_CCM_flag;
        seen.zero_crossings += (VinCntU16 == 0U) ? 1 : 0;
        seen.polarity_changes += (AC_cross_zero_flag != last_polarity) ? 1 : 0;
        last_polarity = AC_cross_zero_flag;
    }
    // The run went through every regime it was built for.
    EXPECT_GT(seen.stopped, 2000);
    EXPECT_GT(seen.burst, 100);
    EXPECT_GT(seen.single, 1000);
    EXPECT_GT(seen.two_phase, 1000);
    EXPECT_GT(seen.gates_off, 100);
    EXPECT_GT(seen.short_period, 500);
    EXPECT_GT(seen.sync_full, 100);
    EXPECT_GT(seen.dcm, 100);
    EXPECT_GT(seen.skipped_sets, 1000);
    // 0.51 s of a 50 Hz line: about 51 half cycles, each detected once, each polarity taken once.
    EXPECT_NEAR(seen.zero_crossings, 51, 3);
    EXPECT_NEAR(seen.polarity_changes, 51, 3);
    EXPECT_EQ(StartFlag, 1U);
}

}  // namespace
}  // namespace varnix::test
