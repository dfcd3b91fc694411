// A chip with the legs configured by the firmware's own HRTIM_Config and started the way main
// starts them, driven by the control step's buffered update protocol; pin edges are read back from
// the gate levels the environment saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "chip.h"
#include "hc32f334_device.h"
#include "hrtimer.h"
#include "line_environment.h"
#include "ll_interrupts.h"
#include "pwm_timing.h"

namespace varnix::chip::testing {

using line::GateRecord;
using line::LineEnvironment;
using line::Signal;

inline constexpr Ticks kPeriod = hrpwm_counts(PWM_PERIOD);
inline constexpr std::int64_t P_COUNTS = PWM_PERIOD;

// A pulse of one pin, in HRPWM counts from the instant the legs were started.
struct Pulse {
    std::int64_t on;
    std::int64_t off;
    friend bool operator==(const Pulse&, const Pulse&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Pulse& p) {
    return os << "[" << p.on << ", " << p.off << ")";
}

using PinOf = bool GateOutputs::*;

// The compare set the control step hands over in one sample.
struct CompareSet {
    std::uint32_t duty_a = PWM_DEAD_TIME;
    std::uint32_t sync_off_a = 2 * PWM_DEAD_TIME;
    std::uint32_t duty_b = PWM_DEAD_TIME;
    std::uint32_t sync_off_b = 2 * PWM_DEAD_TIME;
    std::uint32_t clear = PWM_NO_CLEAR;
    std::uint32_t phase = PWM_PHASE_SHIFT;
    std::uint32_t sample_a = 3840;
    std::uint32_t sample_b = 3840;
};

// Units 1 and 2 as main starts them (units 3 to 6 by software start); the instant they start.
inline Ticks start_fast_legs(Chip& chip) {
    CM_HRPWM_COMMON->SSTAR = 0x3C;
    CM_HRPWM_COMMON->SSTPR = 3;
    CM_HRPWM_COMMON->SUPDR = 3;
    CM_HRPWM1->UPDAR = 0;
    CM_HRPWM2->UPDAR = PWM_PHASE_SHIFT;
    CM_PERIC->TMR_SYNENR = PERIC_TMR_SYNENR_HRPWMU1 | PERIC_TMR_SYNENR_HRPWMU2;
    return chip.now();
}

// The line seen without its quiet promises, so the chip looks at it as often as at a power stage,
// and saying (`reports`) that every port change ends an advance, as the line's timed levels set
// ahead of time do: the chip then polls its ports only after such an advance.
class LookedAtLine final : public Environment {
public:
    LookedAtLine(LineEnvironment& inner, bool reports) : inner_(inner), reports_(reports) {}
    Advance advance_to(double t_s, std::span<const ComparatorWatch> w) override {
        Advance a = inner_.advance_to(t_s, w);
        a.quiet_until_s = 0.0;
        return a;
    }
    [[nodiscard]] double analog_counts(AnalogInput in) const override { return inner_.analog_counts(in); }
    void set_gates(const GateOutputs& g) override { inner_.set_gates(g); }
    void set_relay_coil(bool on) override { inner_.set_relay_coil(on); }
    [[nodiscard]] bool emb_port_input(EmbPort port) const override { return inner_.emb_port_input(port); }
    [[nodiscard]] bool keeps_past() const override { return inner_.keeps_past(); }
    [[nodiscard]] double analog_counts_at(AnalogInput in, double t_s) const override {
        return inner_.analog_counts_at(in, t_s);
    }
    [[nodiscard]] bool follows_time_alone() const override { return inner_.follows_time_alone(); }
    [[nodiscard]] double port_input_delay_s() const override { return inner_.port_input_delay_s(); }
    [[nodiscard]] bool reports_port_changes() const override { return reports_; }

private:
    LineEnvironment& inner_;
    bool reports_;
};

// Which environment the chip sees: the line itself, or the line looked at without its promises
// (LookedAtLine), polled after every advance or only after the advances that report a port change.
enum class LineView : std::uint8_t { Line, LookedAtPolled, LookedAtReported };

class ConfiguredLegs : public ::testing::Test {
protected:
    ConfiguredLegs() : ConfiguredLegs(true) {}
    // configure = false: HRTIM_Config is left to the test (to run it in main's order).
    explicit ConfiguredLegs(bool configure, LineView view = LineView::Line)
        : env_(recording()),
          looked_at_(env_, view == LineView::LookedAtReported),
          chip_(view == LineView::Line ? static_cast<Environment&>(env_) : looked_at_, shared_slots(),
                ChipOptions{}) {
        if (configure) HRTIM_Config();
    }

    // The driver library's shared interrupt slots (the brake interrupt runs through slot 0).
    static const VectorTable& shared_slots() {
        static const VectorTable table = [] {
            VectorTable t{};
            t[kCoreExceptionCount + 0] = IRQ000_Handler;
            return t;
        }();
        return table;
    }

    static LineEnvironment::Settings recording() {
        LineEnvironment::Settings s;
        s.record_gates = true;
        return s;
    }

    void start_legs() { start_ = start_fast_legs(chip_); }

    // Writes the buffers in the control step's order, then arms the transfer.
    static void write_buffers(const CompareSet& c) {
        CM_HRPWM1->HRGCMCR = c.duty_a;
        CM_HRPWM1->HRGCMHR = c.duty_a + PWM_DEAD_TIME;
        CM_HRPWM1->HRGCMGR = c.sync_off_a;
        CM_HRPWM2->HRGCMCR = c.duty_b;
        CM_HRPWM2->HRGCMHR = c.duty_b + PWM_DEAD_TIME;
        CM_HRPWM2->HRGCMGR = c.sync_off_b;
        CM_HRPWM1->SCMDR = c.clear;
        CM_HRPWM1->PHSCMP1B = c.phase;
        CM_HRPWM1->SCMCR = c.sample_a;
        CM_HRPWM2->SCMCR = c.sample_b;
        CM_HRPWM1->EEFOFFSETBR = PWM_EEF_OFFSET;
        CM_HRPWM2->EEFOFFSETBR = PWM_EEF_OFFSET;
    }
    static void arm() {
        CM_HRPWM_COMMON->GBCONR = CM_HRPWM_COMMON->GBCONR | HRPWM_COMMON_GBCONR_BTRU1EN |
                                  HRPWM_COMMON_GBCONR_BTRU2EN | HRPWM_COMMON_GBCONR_OSTBTRU1 |
                                  HRPWM_COMMON_GBCONR_OSTENU1;
    }
    static void hand_over(const CompareSet& c) {
        CM_HRPWM_COMMON->GBSFLR = 0x3C;
        write_buffers(c);
        arm();
    }

    void run_counts(std::int64_t counts) { chip_.run_until(chip_.now() + hrpwm_counts(counts)); }
    void run_to_count(std::int64_t counts) { chip_.run_until(start_ + hrpwm_counts(counts)); }

    // Pulses of one pin that start in [from, to) counts after the start.
    [[nodiscard]] std::vector<Pulse> pulses(PinOf pin, std::int64_t from, std::int64_t to) const {
        std::vector<Pulse> out;
        bool level = false;
        std::int64_t rise = 0;
        for (const GateRecord& r : env_.gate_records()) {
            const std::int64_t at = (from_seconds(r.t_s) - start_) / kTicksPerHrpwmCount;
            const bool now = r.gates.*pin;
            if (now && !level) rise = at;
            if (!now && level && rise >= from && rise < to) out.push_back(Pulse{rise, at});
            level = now;
        }
        if (level && rise >= from && rise < to) out.push_back(Pulse{rise, -1});  // still on
        return out;
    }

    // Time in [from, to) counts after the start during which some fast-leg gate was on, in counts.
    [[nodiscard]] std::int64_t fast_leg_on_counts(std::int64_t from, std::int64_t to) const {
        std::int64_t on = 0;
        std::int64_t since = from;
        bool level = false;
        auto close = [&](std::int64_t at) {
            const std::int64_t a = std::max(since, from), b = std::min(at, to);
            if (level && b > a) on += b - a;
        };
        for (const GateRecord& r : env_.gate_records()) {
            const std::int64_t at = (from_seconds(r.t_s) - start_) / kTicksPerHrpwmCount;
            close(at);
            const GateOutputs& g = r.gates;
            level = g.phase_a_ch_a || g.phase_a_ch_b || g.phase_b_ch_a || g.phase_b_ch_b;
            since = at;
        }
        close(to);
        return on;
    }

    LineEnvironment env_;
    LookedAtLine looked_at_;
    Chip chip_;
    Ticks start_{};
};

// With the swap on (as configured), output B carries channel A (main switch) and output A
// channel B (synchronous switch).
inline constexpr PinOf kMainA = &GateOutputs::phase_a_ch_b;
inline constexpr PinOf kSyncA = &GateOutputs::phase_a_ch_a;
inline constexpr PinOf kMainB = &GateOutputs::phase_b_ch_b;
inline constexpr PinOf kSyncB = &GateOutputs::phase_b_ch_a;

}  // namespace varnix::chip::testing
