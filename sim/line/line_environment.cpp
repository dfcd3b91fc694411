#include "line_environment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace varnix::line {
namespace {

constexpr double kMaxCounts = 4095.0;    // 12-bit full scale
constexpr double kSearchStep_s = 50e-9;  // crossing search: sampling step, then bisection
constexpr double kCrossingTolerance_s = 1e-13;

double limit(double counts) { return std::clamp(counts, 0.0, kMaxCounts); }

}  // namespace

double Signal::at(double t_s) const {
    const double wave =
        amplitude_counts == 0.0
            ? 0.0
            : amplitude_counts * std::sin(2.0 * std::numbers::pi * frequency_Hz * t_s + phase_rad);
    return limit(offset_counts + slope_counts_per_s * t_s + wave);
}

LineEnvironment::LineEnvironment(const Settings& settings)
    : settings_(settings), bus_V_(settings.bus_V.value_or(std::numbers::sqrt2 * settings.board.line_rms_V)) {}

void LineEnvironment::set_port_input_at(double t_s, EmbPort port, bool level) {
    port_levels_.push_back(PortLevel{t_s, port, level});
}

bool LineEnvironment::emb_port_input(EmbPort port) const {
    bool level = port == EmbPort::Port4;  // idle: port 3 low, port 4 high (both inactive)
    for (const auto& p : port_levels_)
        if (p.port == port && p.t_s <= t_s_) level = p.level;
    return level;
}

// The line as the sense dividers show it: with L above N the return path holds N at the bus
// return; with N above L it holds N at the bus and L below it. L - N is the line voltage.
double LineEnvironment::line_angle(double t_s) const {
    const plant::BoardParameters& b = settings_.board;
    return 2.0 * std::numbers::pi * b.line_frequency_Hz * t_s + b.line_phase_rad;
}

double LineEnvironment::line_V(double t_s) const {
    return std::numbers::sqrt2 * settings_.board.line_rms_V * std::sin(line_angle(t_s));
}

// line_V(t_s) >= 0, without the sine where the sign is plain: sin x = (-1)^k sin r with
// r = x - k pi, |r| <= pi/2 (pi in three parts of 26 bits, so k times each part is exact for
// k < 2^26 and r comes out within a few units of 1e-16). With |r| beyond 1e-6 the sine is far from
// zero, and so is its product with a positive amplitude: the sign is (-1)^k times r's. Near a zero
// crossing (and for a zero amplitude or a huge angle) the sine decides, as before.
bool LineEnvironment::line_at_or_above_zero(double t_s) const {
    constexpr double kPiHi = 3.1415926218032837;
    constexpr double kPiMid = 3.1786509424591713e-08;
    constexpr double kPiLo = 1.2246467991473532e-16;
    constexpr double kMaxAngle = 2.0e8;  // below 2^26 pi
    const double amplitude = std::numbers::sqrt2 * settings_.board.line_rms_V;
    const double x = line_angle(t_s);
    if (amplitude > 0.0 && std::abs(x) < kMaxAngle) {
        const double k = std::nearbyint(x * std::numbers::inv_pi);
        const double r = ((x - k * kPiHi) - k * kPiMid) - k * kPiLo;
        if (std::abs(r) > 1e-6) return (r > 0.0) == ((static_cast<std::int64_t>(k) & 1) == 0);
    }
    return line_V(t_s) >= 0.0;
}

double LineEnvironment::value_at(AnalogInput in, double t_s) const {
    if (const auto& o = overrides_[index(in)]) return o->at(t_s);
    const plant::BoardParameters& b = settings_.board;
    switch (in) {
        case AnalogInput::LineL: {
            const double v = line_V(t_s);
            return limit((v >= 0.0 ? v : bus_V_ + v) / b.line_sense_V_per_count);
        }
        case AnalogInput::LineN:
            return limit((line_at_or_above_zero(t_s) ? 0.0 : bus_V_) / b.line_sense_V_per_count);
        case AnalogInput::Bus: return limit(bus_V_ / b.bus_sense_V_per_count);
        case AnalogInput::PhaseACurrent:
            return limit(b.current_sense_zero_counts +
                         settings_.phase_a_current_A / b.current_sense_A_per_count);
        case AnalogInput::PhaseBCurrent:
            return limit(b.current_sense_zero_counts +
                         settings_.phase_b_current_A / b.current_sense_A_per_count);
    }
    return 0.0;
}

std::optional<double> LineEnvironment::first_crossing(const ComparatorWatch& w, double from_s,
                                                      double to_s) const {
    auto beyond = [&](double t) {
        const double v = value_at(w.input, t);
        return w.rising ? v >= w.level_counts : v <= w.level_counts;
    };
    double t0 = from_s;
    while (t0 < to_s) {
        const double t1 = std::min(to_s, t0 + kSearchStep_s);
        if (beyond(t1)) {
            double lo = t0, hi = t1;
            while (hi - lo > kCrossingTolerance_s) {
                const double mid = 0.5 * (lo + hi);
                (beyond(mid) ? hi : lo) = mid;
            }
            return hi;
        }
        t0 = t1;
    }
    return std::nullopt;
}

Advance LineEnvironment::advance_to(double t_s, std::span<const ComparatorWatch> watches) {
    if (port_levels_.empty() && !any_override_) {  // nothing can happen, ever
        t_s_ = std::max(t_s_, t_s);
        return Advance{t_s, -1, false, std::numeric_limits<double>::infinity()};
    }
    Advance result{t_s, -1};
    bool watched_override = false;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        // Only replaced inputs move fast enough to matter; the built-in line never reaches the
        // comparator levels on the current and bus channels.
        if (!overrides_[index(watches[i].input)]) continue;
        watched_override = true;
        if (const auto t = first_crossing(watches[i], t_s_, result.reached_s)) {
            result = Advance{*t, static_cast<int>(i)};
        }
    }
    // A port level taking effect on the way (no later than a crossing) ends the advance there, so
    // the chip polls its ports at that instant.
    for (const auto& p : port_levels_)
        if (p.t_s > t_s_ && p.t_s <= result.reached_s &&
            (p.t_s < result.reached_s || result.crossed_watch < 0))
            result = Advance{p.t_s, -1, true};
    t_s_ = std::max(t_s_, result.reached_s);
    // Without a replaced input under watch nothing crosses: quiet up to the next port level.
    if (!watched_override && result.crossed_watch < 0 && !result.port_changed) {
        result.quiet_until_s = std::numeric_limits<double>::infinity();
        for (const auto& p : port_levels_)
            if (p.t_s > t_s_) result.quiet_until_s = std::min(result.quiet_until_s, p.t_s);
    }
    return result;
}

void LineEnvironment::set_gates(const GateOutputs& g) {
    gates_ = g;
    ++gate_changes_;
    if (settings_.record_gates) gate_records_.push_back(GateRecord{t_s_, g});
}

}  // namespace varnix::line
