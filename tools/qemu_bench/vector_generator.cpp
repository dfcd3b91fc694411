#include "vector_generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

#include "bsp_clock.h"
#include "constants.h"
#include "tmr0.h"

namespace varnix::bench {

void InputRecord::set(Input in, std::uint32_t value) {
    const auto i = static_cast<unsigned>(in);
    values[i] = value;
    mask |= std::uint64_t{1} << i;
}

void InputRecord::set_float(Input in, float value) { set(in, std::bit_cast<std::uint32_t>(value)); }

namespace {

constexpr double kSamplePeriod_s = TMR0_2_COMPARE / static_cast<double>(BSP_PCLK1_FREQ);
constexpr int kAdcMidScale_counts = CURR_MID_SCALE;
constexpr int kBusReference_counts = VBUS_REF_COUNTS;

// Small portable generator (splitmix64), so a seed gives the same vectors on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    double noise(double amplitude) { return uniform(-amplitude, amplitude); }

private:
    std::uint64_t state_;
};

std::uint32_t adc(double counts) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(counts), 0L, 4095L));
}

// What the line, the bus and the two legs present to the converter's inputs in one segment.
struct Operating {
    double line_frequency_Hz = 50.0;
    double line_peak_counts = 2040.0;  // |L - N| at the crest, ADC counts
    double bus_counts = kBusReference_counts;
    double bus_ripple_counts = 20.0;  // at twice the line frequency
    double current_peak_counts = 300.0;
    double current_lag_rad = 0.0;  // after each zero crossing the current flows backwards this long
    double phase_b_share = 0.93;   // phase B's current as a share of phase A's
    double noise_counts = 3.0;
    bool line_present = true;
};

// The supervisory loop's view in one segment.
struct LoopSettings {
    bool started = false;
    bool ok = false;
    bool single_phase = false;
    std::uint16_t run_state = STATE_START_DELAY;
    std::uint16_t reference_counts = 0;  // VgainU16; ramps when ramp_to differs
    std::uint16_t ramp_to = 0;
    bool stop_request = false;
    bool bus_over_cmp = false;
    bool port_over = false;
    bool preset_integrators = false;     // first sample of the segment: the loop's start presets
    bool preset_fault_compares = false;  // first sample: the fault reaction's compare presets
    double buffer_flag_miss = 0.02;      // share of samples whose previous compare set is pending
};

class SequenceBuilder {
public:
    explicit SequenceBuilder(std::uint64_t seed) : rng_(seed) {}

    void segment(std::uint32_t samples, const Operating& op, LoopSettings loop) {
        for (std::uint32_t n = 0; n < samples; ++n) {
            InputRecord r;
            line_and_bus(r, op);
            currents(r, op);
            buffer_flags(r, loop.buffer_flag_miss);
            loop_inputs(r, op, loop, n, samples);
            set_.samples.push_back(r);
        }
    }

    // Every input random over its whole range, with the special values that matter most. With
    // line_follows the line channels keep following op's line: a full-scale random line drives the
    // frequency-locked loop, which has no limit, into overflow, and its state stays NaN from then on.
    void extremes(std::uint32_t samples, const Operating& op, bool line_follows) {
        for (std::uint32_t n = 0; n < samples; ++n) {
            InputRecord r;
            for (unsigned i = 0; i < static_cast<unsigned>(Input::StartFlagIn); ++i) {
                r.set(static_cast<Input>(i), pick_adc());
            }
            if (line_follows) line_and_bus(r, op);
            if (line_follows && rng_.chance(0.5)) {
                for (Input in : {Input::AdcBus0, Input::AdcBus1, Input::AdcBus2, Input::AdcBus3}) {
                    r.set(in, pick_adc());
                }
            }
            if (rng_.chance(0.2)) {  // full-scale bus jumps drive the notch output below 0
                const std::uint32_t bus = rng_.chance(0.5) ? 0U : 4095U;
                for (Input in : {Input::AdcBus0, Input::AdcBus1, Input::AdcBus2, Input::AdcBus3})
                    r.set(in, bus);
            }
            r.set(Input::BufferFlags, rng_.chance(0.7) ? 0x3FU : rng_.below(64));
            r.set(Input::SamplingTimerFlags, static_cast<std::uint32_t>(rng_.next()));
            r.set(Input::StartFlagIn, rng_.chance(0.8) ? 1U : rng_.below(256));
            r.set(Input::OkFlagIn, rng_.below(2));
            r.set(Input::SingleFlagIn, rng_.below(2));
            static constexpr std::uint32_t kStates[] = {
                STATE_START_DELAY, STATE_START, STATE_PRE_RUN, STATE_SETTLING, STATE_RUN, 0, 65535};
            r.set(Input::RunStateIn, kStates[rng_.below(7)]);
            r.set(Input::VgainIn, pick_u16());
            r.set_float(Input::IcRefSingleIn, pick_float());
            r.set_float(Input::IcRefDoubleIn, pick_float());
            r.set(Input::VinTonValueIn, pick_u32());
            r.set(Input::PowerVinKIn, rng_.below(256));
            r.set_float(Input::CurPiKVinIn, pick_float());
            r.set(Input::TonSingleIn, pick_u32());
            r.set(Input::TonDoubleIn, pick_u32());
            r.set(Input::InputLevelIn, pick_u16());
            r.set(Input::OffStateIn, rng_.chance(0.1) ? 1U : 0U);
            r.set(Input::BusOverCmpIn, rng_.chance(0.05) ? 1U : 0U);
            r.set(Input::PortOverIn, rng_.chance(0.05) ? 1U : 0U);
            r.set(Input::BusGainCommIn, pick_u16());
            if (rng_.chance(0.05)) {
                r.set(Input::VoltIntegratorPreset, pick_u32());
                r.set(Input::VoltFilterPreset, pick_u32());
                r.set(Input::CurrIntegratorAPreset, pick_u32());
                r.set(Input::CurrIntegratorBPreset, pick_u32());
                r.set(Input::DutyAPreset, pick_u32());
                r.set(Input::DutyBPreset, pick_u32());
            }
            set_.samples.push_back(r);
        }
    }

    std::size_t size() const { return set_.samples.size(); }
    VectorSet take() { return std::move(set_); }

private:
    void line_and_bus(InputRecord& r, const Operating& op) {
        line_angle_rad_ =
            std::fmod(line_angle_rad_ + 2.0 * std::numbers::pi * op.line_frequency_Hz * kSamplePeriod_s,
                      2.0 * std::numbers::pi);
        const double v = op.line_present ? op.line_peak_counts * std::sin(line_angle_rad_) : 0.0;
        // Totem pole: the leg at the lower line terminal sits at the negative bus rail.
        const double l = std::max(v, 0.0) + 6.0;
        const double n = std::max(-v, 0.0) + 6.0;
        r.set(Input::AdcLineL0, adc(l + rng_.noise(op.noise_counts)));
        r.set(Input::AdcLineL1, adc(l + rng_.noise(op.noise_counts)));
        r.set(Input::AdcLineN0, adc(n + rng_.noise(op.noise_counts)));
        r.set(Input::AdcLineN1, adc(n + rng_.noise(op.noise_counts)));
        const double bus = op.bus_counts + op.bus_ripple_counts * std::sin(2.0 * line_angle_rad_ + 0.3);
        for (Input in : {Input::AdcBus0, Input::AdcBus1, Input::AdcBus2, Input::AdcBus3}) {
            r.set(in, adc(bus + rng_.noise(op.noise_counts)));
        }
    }

    void currents(InputRecord& r, const Operating& op) {
        // The current sense reads the inductor current with its sign: with the line voltage while
        // the current follows it, against it while a lagging current still flows backwards.
        const double current = op.current_peak_counts * std::sin(line_angle_rad_ - op.current_lag_rad);
        const double a = kAdcMidScale_counts + current;
        const double b = kAdcMidScale_counts + op.phase_b_share * current;
        r.set(Input::AdcPhaseA0, adc(a + rng_.noise(op.noise_counts)));
        r.set(Input::AdcPhaseA1, adc(a + rng_.noise(op.noise_counts)));
        r.set(Input::AdcPhaseB0, adc(b + rng_.noise(op.noise_counts)));
        r.set(Input::AdcPhaseB1, adc(b + rng_.noise(op.noise_counts)));
    }

    void buffer_flags(InputRecord& r, double miss) {
        std::uint32_t flags = 0x3F;
        if (rng_.chance(miss)) flags &= ~(1U << rng_.below(2));  // unit 1 or 2 still pending
        if (rng_.chance(miss)) flags &= ~0x10U;                  // slow leg still pending
        r.set(Input::BufferFlags, flags);
        r.set(Input::SamplingTimerFlags, 0x00010001U);
    }

    // The supervisory loop's values follow the line level as its input supervision derives them.
    void loop_inputs(InputRecord& r, const Operating& op, const LoopSettings& loop, std::uint32_t n,
                     std::uint32_t samples) {
        const bool first = n == 0;
        if (first || loop.started) r.set(Input::StartFlagIn, loop.started ? 1U : 0U);
        if (first) {
            r.set(Input::OkFlagIn, loop.ok ? 1U : 0U);
            r.set(Input::SingleFlagIn, loop.single_phase ? 1U : 0U);
            r.set(Input::CurVosIn, loop.started ? 1U : 0U);
            r.set(Input::RelayOnIn, loop.started ? 1U : 0U);
            r.set(Input::RelayActiveIn, loop.started ? 1U : 0U);
        }
        r.set(Input::RunStateIn, loop.run_state);
        const double progress = samples > 1 ? static_cast<double>(n) / (samples - 1) : 1.0;
        const double reference = loop.reference_counts + (loop.ramp_to - loop.reference_counts) * progress;
        r.set(Input::VgainIn, static_cast<std::uint32_t>(std::lround(reference)));

        const double rms_counts = op.line_present ? op.line_peak_counts / std::numbers::sqrt2 : 0.0;
        const auto level = static_cast<std::uint32_t>(std::min(rms_counts * 1.1 * 1.06, 65535.0));
        const std::uint32_t x = std::clamp(level, 1760U, 2640U);
        r.set(Input::InputLevelIn, level);
        r.set(Input::VinTonValueIn, x);
        r.set(Input::TonSingleIn, 433U - ((x * 219U) >> 11));
        r.set(Input::TonDoubleIn, 530U - ((x * 135U) >> 10));
        r.set(Input::PowerVinKIn, 34U - ((x * 37U) >> 12));
        r.set_float(Input::CurPiKVinIn,
                    std::clamp(2.5f - static_cast<float>(x) * 0.00068181817f, 0.7f, 1.0f));
        const float ic_ref = -static_cast<float>(25 + (n / 4096) % 18);
        r.set_float(Input::IcRefSingleIn, ic_ref);
        r.set_float(Input::IcRefDoubleIn, ic_ref * 0.85f);

        r.set(Input::OffStateIn, loop.stop_request ? 1U : 0U);
        r.set(Input::BusOverCmpIn, loop.bus_over_cmp ? 1U : 0U);
        r.set(Input::PortOverIn, loop.port_over ? 1U : 0U);
        if (first)
            r.set(Input::BusGainCommIn, loop.started ? kBusReference_counts : 1400U + rng_.below(2000));
        if (first && loop.preset_integrators) {
            r.set(Input::VoltIntegratorPreset, 0);
            r.set(Input::VoltFilterPreset, 3077);
            r.set(Input::CurrIntegratorAPreset, 0);
            r.set(Input::CurrIntegratorBPreset, 0);
        }
        if (first && loop.preset_fault_compares) {
            r.set(Input::DutyAPreset, 3077);
            r.set(Input::DutyBPreset, 3077);
        }
    }

    std::uint32_t pick_adc() {
        static constexpr std::uint32_t kSpecial[] = {
            0, 1, CURR_MID_SCALE - 1U, CURR_MID_SCALE, CURR_MID_SCALE + 1U, 4094, 4095};
        return rng_.chance(0.3) ? kSpecial[rng_.below(7)] : rng_.below(4096);
    }
    std::uint32_t pick_u16() {
        static constexpr std::uint32_t kSpecial[] = {
            0, 1, 1519, 1520, VBUS_REF_COUNTS, VBUS_REF_COUNTS + 1U, 32767, 65535};
        return rng_.chance(0.3) ? kSpecial[rng_.below(8)] : rng_.below(65536);
    }
    std::uint32_t pick_u32() {
        static constexpr std::uint32_t kSpecial[] = {0,       1,          3077,       45000,
                                                     2032640, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        if (rng_.chance(0.3)) return kSpecial[rng_.below(8)];
        return rng_.chance(0.5) ? rng_.below(100000) : static_cast<std::uint32_t>(rng_.next());
    }
    float pick_float() {
        static constexpr float kSpecial[] = {0.0f,
                                             -0.0f,
                                             1.0f,
                                             -1.0f,
                                             1e-40f,
                                             3.0e38f,
                                             -3.0e38f,
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::quiet_NaN()};
        if (rng_.chance(0.3)) return kSpecial[rng_.below(10)];
        return static_cast<float>(rng_.uniform(-100.0, 100.0));
    }

    Random rng_;
    VectorSet set_;
    double line_angle_rad_ = 0.0;
};

// One pass through the converter's life: power-up, start, load steps, phase modes, line changes,
// bus disturbances, protection events, stop and restart, a load step in single phase, a lagging
// current and unequal phase currents: 76600 samples.
void operating_sequence(SequenceBuilder& b, double frequency_Hz, double line_peak_counts) {
    Operating op;
    op.line_frequency_Hz = frequency_Hz;
    op.line_peak_counts = line_peak_counts;

    // Supply up before the line: no line, no bus (0/0 in the conduction estimate).
    op.line_present = false;
    op.bus_counts = 0.0;
    op.bus_ripple_counts = 0.0;
    op.noise_counts = 0.0;
    b.segment(300, op, LoopSettings{});
    op.line_present = true;
    op.bus_ripple_counts = 20.0;
    op.noise_counts = 3.0;
    // Power-up: bus charged to the line crest through the rectifier, converter stopped.
    op.bus_counts = line_peak_counts * 1.2;
    op.current_peak_counts = 5.0;
    b.segment(4000, op, LoopSettings{});
    // Start: presets, soft start of the reference, then running with the start finished.
    LoopSettings start{.started = true,
                       .run_state = STATE_START,
                       .reference_counts = 0,
                       .ramp_to = 0,
                       .preset_integrators = true};
    b.segment(200, op, start);
    LoopSettings soft{.started = true,
                      .run_state = STATE_PRE_RUN,
                      .reference_counts = 2600,
                      .ramp_to = kBusReference_counts};
    op.current_peak_counts = 150.0;
    b.segment(6000, op, soft);
    soft.run_state = STATE_SETTLING;
    soft.reference_counts = soft.ramp_to = kBusReference_counts;
    op.bus_counts = kBusReference_counts - 40.0;
    b.segment(3000, op, soft);
    // Running, two-phase at full load, then lighter loads down into single phase and burst.
    LoopSettings run{.started = true,
                     .ok = true,
                     .run_state = STATE_RUN,
                     .reference_counts = kBusReference_counts,
                     .ramp_to = kBusReference_counts};
    op.bus_counts = kBusReference_counts;
    for (const double load : {600.0, 350.0, 120.0, 40.0, 8.0}) {
        op.current_peak_counts = load;
        op.bus_counts = kBusReference_counts + (load < 50.0 ? 60.0 : -20.0);
        b.segment(4000, op, run);
    }
    LoopSettings single = run;
    single.single_phase = true;
    op.current_peak_counts = 90.0;
    b.segment(4000, op, single);
    // Load step from single-phase operation: the control step itself returns to two phases, and
    // phase B runs out its open count.
    LoopSettings load_step = single;
    op.current_peak_counts = 400.0;
    op.bus_counts = kBusReference_counts - 80.0;
    b.segment(6000, op, load_step);
    // A current lagging the line: it still flows backwards after each zero crossing; then phase B
    // carrying more than phase A, so that its own on-time is the shorter.
    op.bus_counts = kBusReference_counts;
    op.current_peak_counts = 300.0;
    op.current_lag_rad = 0.7;
    b.segment(4000, op, run);
    op.current_lag_rad = 0.0;
    op.phase_b_share = 2.5;
    b.segment(3000, op, run);
    op.phase_b_share = 0.93;
    // Bus ripple and over-voltage excursions into both bands and back.
    op.current_peak_counts = 300.0;
    for (const double excess : {200.0, 300.0, 420.0, 150.0, 0.0}) {
        op.bus_counts = kBusReference_counts + excess;
        op.bus_ripple_counts = 60.0;
        b.segment(1500, op, run);
    }
    op.bus_ripple_counts = 20.0;
    // Stop request, protection events, restart with the loop's presets.
    LoopSettings stop = run;
    stop.stop_request = true;
    b.segment(2000, op, stop);
    LoopSettings cmp = run;
    cmp.bus_over_cmp = true;
    b.segment(1500, op, cmp);
    LoopSettings port = run;
    port.port_over = true;
    b.segment(1500, op, port);
    LoopSettings restart = run;
    restart.preset_integrators = true;
    restart.preset_fault_compares = true;
    b.segment(4000, op, restart);
    // Line drop-out (both lines within the dead band), return, and a bus collapse to 0.
    op.line_present = false;
    b.segment(3000, op, run);
    op.line_present = true;
    b.segment(3000, op, run);
    op.bus_counts = 0.0;
    op.bus_ripple_counts = 0.0;
    b.segment(600, op, run);
    op.bus_counts = kBusReference_counts;
    op.bus_ripple_counts = 20.0;
    // Line crest beyond the scaling's 32-bit range (VinU16 above 3932) and pending buffers.
    op.line_peak_counts = 4080.0;
    LoopSettings busy = run;
    busy.buffer_flag_miss = 0.3;
    b.segment(3000, op, busy);
}

}  // namespace

VectorSet generate_vectors(std::uint32_t min_samples, std::uint64_t seed) {
    static constexpr std::uint32_t kExtremeSamples = 16000;
    static constexpr std::uint32_t kRandomLineSamples = 4000;
    static constexpr struct {
        double frequency_Hz;
        double line_peak_counts;
    } kLines[] = {{50.0, 2040.0}, {60.0, 1100.0}, {50.0, 1500.0}, {60.0, 2350.0}};
    SequenceBuilder b(seed);
    for (unsigned i = 0; b.size() + kExtremeSamples < min_samples || i == 0; ++i) {
        operating_sequence(b, kLines[i % 4].frequency_Hz, kLines[i % 4].line_peak_counts);
    }
    const auto operating = static_cast<std::uint32_t>(b.size());
    b.extremes(kExtremeSamples - kRandomLineSamples, Operating{}, true);
    b.extremes(kRandomLineSamples, Operating{}, false);  // last: the PLL does not come back from it
    VectorSet set = b.take();
    set.operating_samples = operating;
    return set;
}

VectorSet generate_long_zero_bus(std::uint64_t seed) {
    SequenceBuilder b(seed);
    Operating op;
    op.bus_counts = kBusReference_counts;
    b.segment(2000, op, LoopSettings{});
    op.bus_counts = 0.0;
    op.bus_ripple_counts = 0.0;
    const double noise = op.noise_counts;
    op.noise_counts = 0.0;  // also on the line, so that the bus channels stay at exactly 0
    b.segment(330000, op, LoopSettings{});
    op.bus_counts = kBusReference_counts;
    op.noise_counts = noise;
    b.segment(2000, op, LoopSettings{});
    VectorSet set = b.take();
    set.operating_samples = static_cast<std::uint32_t>(set.samples.size());
    return set;
}

bool write_vectors(const VectorSet& set, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const InputHeader header{kInputMagic, kInputCount, static_cast<std::uint32_t>(set.samples.size()),
                             set.operating_samples};
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    for (const InputRecord& r : set.samples) {
        const std::uint32_t mask_words[2] = {static_cast<std::uint32_t>(r.mask),
                                             static_cast<std::uint32_t>(r.mask >> 32)};
        out.write(reinterpret_cast<const char*>(mask_words), sizeof mask_words);
        out.write(reinterpret_cast<const char*>(r.values), sizeof r.values);
    }
    return static_cast<bool>(out);
}

}  // namespace varnix::bench
