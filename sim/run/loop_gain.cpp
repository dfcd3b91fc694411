/*
 * Plans a stepped-sine sweep, adds the sine to one ADC input during a run, and turns the collected
 * sums into loop gain, margins and reports. injection_schedule lays the steps of both sweeps end
 * to end on one time axis, and LoopGainInjector walks along it with two indices that only move
 * forward, so conversions must arrive in time order. Each conversion closes the interval held
 * since the previous one and adds it to the window sums. Afterwards analyse_loop_gain reads both
 * sweeps through responses(), and the write and print functions work from its report, whose
 * operating_point is left empty here.
 */
#include "loop_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include <nlohmann/json.hpp>

#include "output_file.h"

namespace varnix::run {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The second sweep's difference is summed up over the points within this distance of 0 dB, the
// ones that decide the margins (far from it one of x and y is tiny and the difference is noise).
constexpr double kLinearityBand_dB = 10.0;

double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }
// Takes an amplitude ratio, so a factor of 10 is 20 dB; a ratio of zero gives minus infinity.
double decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

// The nominal frequencies, snapped to their windows' grids, each once and rising.
struct Snapped {
    double f_Hz;
    double window_s;
};
// Each log-spaced frequency gets its own window, and a window of T seconds only admits multiples
// of 1/T. With the voltage defaults on a 50 Hz line, 1 Hz needs 3 periods, so the window is 3 s
// (150 line cycles) and 1 Hz stays as it is.
std::vector<Snapped> snapped_frequencies(const LoopGainSettings& s) {
    const double line_period = 1.0 / s.line_frequency_Hz;
    std::vector<Snapped> out;
    // At least one point is made; a single point sits at f_min_Hz, which also avoids dividing by n
    // - 1 = 0 below.
    const int n = std::max(1, s.points);
    for (int i = 0; i < n; ++i) {
        const double f0 =
            n == 1 ? s.f_min_Hz : s.f_min_Hz * std::pow(s.f_max_Hz / s.f_min_Hz, double(i) / double(n - 1));
        const double wanted = std::max(s.min_window_s, double(s.min_periods) / f0);
        // Rounds the window up to whole line cycles. The small subtraction keeps a quotient that
        // rounding left just above a whole number from costing one more cycle.
        const auto cycles = static_cast<long>(std::ceil(wanted / line_period - 1e-9));
        const double window = double(cycles) * line_period;
        long k = std::max<long>(s.min_periods, std::lround(f0 * window));
        // k counts injection periods in the window and cycles counts line periods, so a multiple
        // means f is a harmonic. For 200 Hz in a 0.2 s window at 50 Hz, k = 40 and cycles = 10, so
        // k becomes 41 and the step runs at 205 Hz, a little above the nominal maximum.
        if (k % cycles == 0) ++k;  // a line harmonic: its ripple would be measured as response
        const double f = double(k) / window;
        // Close nominal frequencies can land on the same grid point; measuring it twice would only
        // lengthen the run.
        if (!out.empty() && std::fabs(out.back().f_Hz - f) < 1e-9 * f) continue;
        out.push_back({f, window});
    }
    // Neighbouring points may use different window lengths and so different grids, which means the
    // loop alone does not guarantee rising order. Phase unwrapping and the margin search both
    // depend on it.
    std::ranges::sort(out, {}, &Snapped::f_Hz);
    return out;
}

}  // namespace

// The match is exact and case-sensitive. The accepted names are those loop_name returns, so the
// two must change together.
std::optional<LoopKind> parse_loop_kind(std::string_view name) {
    if (name == "voltage") return LoopKind::Voltage;
    if (name == "current-a") return LoopKind::CurrentA;
    if (name == "current-b") return LoopKind::CurrentB;
    return std::nullopt;
}

const char* loop_name(LoopKind loop) {
    switch (loop) {
        case LoopKind::Voltage: return "voltage";
        case LoopKind::CurrentA: return "current-a";
        case LoopKind::CurrentB: return "current-b";
    }
    return "?";
}

chip::AnalogInput loop_input(LoopKind loop) {
    switch (loop) {
        case LoopKind::Voltage: return chip::AnalogInput::Bus;
        case LoopKind::CurrentA: return chip::AnalogInput::PhaseACurrent;
        case LoopKind::CurrentB: return chip::AnalogInput::PhaseBCurrent;
    }
    return chip::AnalogInput::Bus;
}

// The voltage loop keeps the defaults of LoopGainSettings. The current loops are measured at much
// higher frequencies, where a few periods take little time, so their windows and settling times
// are shorter; the top frequency stays below half the sampling rate.
LoopGainSettings default_loop_gain(LoopKind loop, double start_s, const plant::BoardParameters& board,
                                   double sampling_rate_Hz) {
    LoopGainSettings s;
    s.loop = loop;
    s.start_s = start_s;
    s.line_frequency_Hz = board.line_frequency_Hz;
    s.zero_counts = board.current_sense_zero_counts;
    if (loop != LoopKind::Voltage) {
        s.amplitude_counts = 8.0;
        s.f_min_Hz = 200.0;
        s.f_max_Hz = 0.45 * sampling_rate_Hz;
        s.points = 16;
        s.min_window_s = 0.04;
        s.min_periods = 3;
        s.min_settle_s = 0.01;
        s.settle_periods = 3;
    }
    return s;
}

// Steps are contiguous: each begins where the one before ends, and the second sweep follows the
// first directly. With the voltage defaults the 1 Hz step settles for max(0.3, 2/1) = 2 s and
// measures for 3 s, so it takes 5 s in each sweep. integrate() relies on this time order.
std::vector<InjectionStep> injection_schedule(const LoopGainSettings& s) {
    const std::vector<Snapped> freqs = snapped_frequencies(s);
    std::vector<InjectionStep> out;
    double t = s.start_s;
    for (int sweep = 0; sweep < 2; ++sweep) {
        const double amplitude =
            sweep == 0 ? s.amplitude_counts : s.amplitude_counts * s.second_amplitude_factor;
        for (const Snapped& f : freqs) {
            const double settle = std::max(s.min_settle_s, double(s.settle_periods) / f.f_Hz);
            out.push_back({f.f_Hz, amplitude, t, t + settle, t + settle + f.window_s, sweep});
            t += settle + f.window_s;
        }
    }
    return out;
}

LoopGainInjector::LoopGainInjector(const LoopGainSettings& settings)
    : settings_(settings), input_(loop_input(settings.loop)), schedule_(injection_schedule(settings)) {
    // One accumulator per step, under the same index as in schedule_.
    sums_.resize(schedule_.size());
}

// Only the input of the measured loop is altered; conversions of the other inputs pass through
// unchanged and leave the sums alone.
double LoopGainInjector::sampled(chip::AnalogInput input, chip::Ticks t, double counts) {
    if (input != input_) return counts;
    return inject(chip::to_seconds(t), counts);
}

// Returns the value the firmware is to see and records x, y and d for this instant. A step owns
// the instants from begins_s up to but not including ends_s. Before the first step and after the
// last d is zero, so the value goes out as it came in.
double LoopGainInjector::inject(double t_s, double counts) {
    while (step_ < schedule_.size() && t_s >= schedule_[step_].ends_s) ++step_;
    const bool active = step_ < schedule_.size() && t_s >= schedule_[step_].begins_s;
    const InjectionStep* st = active ? &schedule_[step_] : nullptr;
    const double d =
        st != nullptr ? st->amplitude_counts * std::sin(kTwoPi * st->f_Hz * (t_s - st->begins_s)) : 0.0;
    Held now{t_s, 0.0, 0.0, d, true};
    double out = 0.0;
    if (settings_.loop == LoopKind::Voltage) {
        now.y = counts;
        out = counts + d;
        now.x = out;
    } else {
        // The firmware forms |conversion - zero|: the sine goes onto that magnitude.
        const double side = counts >= settings_.zero_counts ? 1.0 : -1.0;
        now.y = std::fabs(counts - settings_.zero_counts);
        // Adding the sine on the side the current is on makes the magnitude grow with d for either
        // sign. With zero at 2048, a count of 1948 and d = 4, the output is 1944, y is 100 and x
        // is 104. With a count of 2050 and d = -4 the output crosses to 2046, and x is 2 instead
        // of -2.
        out = counts + side * d;
        now.x = std::fabs(out - settings_.zero_counts);
    }
    // The previous value held until now, so it is integrated before held_ is replaced. first_open_
    // may only advance after that, because this interval can contain the tail of a window that
    // ends at or before t_s.
    if (held_.valid) integrate(held_, t_s, sums_, first_open_);
    while (first_open_ < schedule_.size() && schedule_[first_open_].ends_s <= t_s) ++first_open_;
    // The count does not weight the sums; it only lets responses() leave out steps whose window
    // saw no conversion.
    if (st != nullptr && t_s >= st->measure_from_s) ++sums_[step_].conversions;
    held_ = now;
    return out;
}

// Clips the hold interval to each window it touches, so one long hold can feed several windows.
// The sums are passed in rather than taken from the member, which lets responses() finish a copy.
void LoopGainInjector::integrate(const Held& h, double to_s, std::vector<Accumulator>& sums,
                                 std::size_t first) const {
    // Windows are in time order, so the first one that starts at or after to_s ends the search.
    for (std::size_t i = first; i < schedule_.size() && schedule_[i].measure_from_s < to_s; ++i) {
        const InjectionStep& st = schedule_[i];
        const double a = std::max(h.t_s, st.measure_from_s);
        const double b = std::min(to_s, st.ends_s);
        if (b <= a) continue;
        // The integral of exp(-j w (t - t0)) over [a, b], t0 the window's start.
        const double w = kTwoPi * st.f_Hz;
        const std::complex<double> e =
            (std::polar(1.0, -w * (a - st.measure_from_s)) - std::polar(1.0, -w * (b - st.measure_from_s))) /
            std::complex<double>(0.0, w);
        // The held value is constant over the piece, so x, y and d share one integral. They also
        // share the window start as phase reference, which therefore cancels in the ratio y/x.
        sums[i].x += h.x * e;
        sums[i].y += h.y * e;
        sums[i].d += h.d * e;
    }
}

// Works on a copy of the sums, so it can be called repeatedly and in the middle of a run without
// disturbing the accumulation.
std::vector<FrequencyResponse> LoopGainInjector::responses(int sweep) const {
    std::vector<Accumulator> sums = sums_;
    if (held_.valid) integrate(held_, end_s(), sums, first_open_);  // the last value up to the end
    std::vector<FrequencyResponse> out;
    for (std::size_t i = 0; i < schedule_.size(); ++i) {
        const InjectionStep& st = schedule_[i];
        if (st.sweep != sweep || sums[i].conversions == 0) continue;
        // A sine of amplitude A over whole periods in a window T integrates to magnitude A T / 2.
        // For 4 counts over 0.2 s that is 0.4, and the scale of 10 brings it back to 4.
        const double scale = 2.0 / (st.ends_s - st.measure_from_s);  // integrals to amplitudes
        out.push_back(
            {st.f_Hz, sums[i].x * scale, sums[i].y * scale, sums[i].d * scale, sums[i].conversions});
    }
    return out;
}

std::vector<double> unwrap_phase_deg(std::span<const std::complex<double>> gains) {
    std::vector<double> out;
    for (const std::complex<double>& g : gains) {
        double p = degrees(std::arg(g));
        if (out.empty()) {
            if (p > 0.0) p -= 360.0;
        } else {
            // Adds the whole number of turns that brings p nearest to the previous phase. After
            // -170 deg, a raw 175 deg gives round(-345 / 360) = -1 and becomes -185 deg. A true
            // step of more than 180 deg between points cannot be told from a smaller one the other
            // way.
            p += 360.0 * std::round((out.back() - p) / 360.0);
        }
        out.push_back(p);
    }
    return out;
}

// The three spans need equal length and rising, positive frequencies. A margin stays empty when
// its crossing does not occur within the points. For 3 dB at 10 Hz and -1 dB at 20 Hz the fraction
// is 0.75, so the crossover is 10 x 2^0.75 = 16.8 Hz; phases of -120 and -140 deg there give -135
// deg and a margin of 45 deg.
Margins loop_margins(std::span<const double> f_Hz, std::span<const double> gain_dB,
                     std::span<const double> phase_deg) {
    Margins m;
    // Where `v` falls through `level` between points i and i + 1: the fraction of the way in log f.
    const auto fall = [&](std::span<const double> v,
                          double level) -> std::optional<std::pair<std::size_t, double>> {
        // The first value must be at or above the level and the next strictly below it, so the
        // divisor is always positive. Rising crossings are ignored.
        for (std::size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i] >= level && v[i + 1] < level) return std::pair{i, (v[i] - level) / (v[i] - v[i + 1])};
        return std::nullopt;
    };
    const auto at = [&](std::size_t i, double a) {
        return std::exp(std::log(f_Hz[i]) + a * std::log(f_Hz[i + 1] / f_Hz[i]));
    };
    if (const auto c = fall(gain_dB, 0.0)) {
        const auto [i, a] = *c;
        m.crossover_Hz = at(i, a);
        m.phase_margin_deg = 180.0 + phase_deg[i] + a * (phase_deg[i + 1] - phase_deg[i]);
    }
    // The gain margin is read where the phase falls through -180 deg above the gain crossover: a
    // loop whose phase sits near -180 deg at low frequencies (an integrator in the plant and one in
    // the controller) crosses it there with a large gain, which says nothing about the margin.
    const std::size_t from = m.crossover_Hz ? fall(gain_dB, 0.0)->first : 0;
    // The search starts at the point just before the gain crossover, so a phase crossing between
    // the same two points is still found. Without a crossover it covers the whole band. The index
    // found is relative to the subspan, hence the offset added back below.
    if (const auto c = fall(phase_deg.subspan(from), -180.0)) {
        const auto [j, a] = *c;
        const std::size_t i = from + j;
        m.phase_crossover_Hz = at(i, a);
        m.gain_margin_dB = -(gain_dB[i] + a * (gain_dB[i + 1] - gain_dB[i]));
    }
    return m;
}

LoopGainReport analyse_loop_gain(const LoopGainInjector& injector) {
    LoopGainReport r;
    r.loop = injector.settings().loop;
    r.settings = injector.settings();
    const std::vector<FrequencyResponse> first = injector.responses(0);
    const std::vector<FrequencyResponse> second = injector.responses(1);
    std::vector<std::complex<double>> gains;
    for (const FrequencyResponse& p : first) gains.push_back(p.loop_gain());
    const std::vector<double> phase = unwrap_phase_deg(gains);
    std::vector<double> f;
    std::vector<double> gain;
    for (std::size_t i = 0; i < first.size(); ++i) {
        BodePoint b;
        b.f_Hz = first[i].f_Hz;
        b.gain_dB = decibels(std::abs(gains[i]));
        b.phase_deg = phase[i];
        b.x_counts = std::abs(first[i].x);
        b.y_counts = std::abs(first[i].y);
        // Until a matching second-sweep point is found, the first sweep's values stand in, so such
        // a point shows a difference of zero.
        b.gain2_dB = b.gain_dB;
        b.phase2_deg = b.phase_deg;
        // The sweeps are paired by index, and the frequency check guards against a step that one
        // of them left out.
        if (i < second.size() && std::fabs(second[i].f_Hz - b.f_Hz) < 1e-9 * b.f_Hz) {
            const std::complex<double> g2 = second[i].loop_gain();
            b.gain2_dB = decibels(std::abs(g2));
            // Taking the angle of the ratio keeps the difference within 180 deg and puts the
            // second phase on the same unwrapped branch as the first: -185 deg with a ratio angle
            // of -5 deg gives -190 deg.
            b.phase2_deg = b.phase_deg + degrees(std::arg(g2 / gains[i]));
            if (std::fabs(b.gain_dB) <= kLinearityBand_dB) {
                r.linearity_dB = std::max(r.linearity_dB, std::fabs(b.gain2_dB - b.gain_dB));
                r.linearity_deg = std::max(r.linearity_deg, std::fabs(b.phase2_deg - b.phase_deg));
            }
        }
        f.push_back(b.f_Hz);
        gain.push_back(b.gain_dB);
        r.points.push_back(b);
    }
    r.margins = loop_margins(f, gain, phase);
    return r;
}

// The JSON file and the printed report both take their text from here. The numbers quoted in it
// are plain text and do not follow the settings.
std::vector<std::string> loop_gain_limits(LoopKind loop) {
    std::vector<std::string> out;
    if (loop == LoopKind::Voltage) {
        out = {
            "This is the small-signal gain at this operating point. The loop's square-law error term "
            "(|error| x error / "
            "128 up to |error| 304), its integrator and output limits and the over-voltage pull-down make "
            "the "
            "large-signal gain larger and state-dependent: a load step's sag is not predicted by it.",
            "Line harmonics are skipped (their ripple is in the loop's own signal); near twice the line "
            "frequency "
            "the bus notch takes the injection out of what the loop sees, so points there carry little and "
            "the "
            "loop's reaction to the ripple itself is not measured.",
            "Quantisation: the ADC converts 12 bits and the firmware averages four conversions; an injection "
            "of a "
            "few counts is near that resolution (the second amplitude's difference shows its effect).",
            "Mode switches (one or two phases, burst, the over-voltage bands) are not linear: the result "
            "holds only "
            "while the operating point keeps them where they were.",
        };
    } else {
        out = {
            "The current loop runs on a moving operating point: its reference is a rectified sine, its gain "
            "is "
            "scheduled with the amplitude and the line, and near the zero crossings the converter runs in "
            "DCM. This "
            "T is the average over whole line cycles, not the gain at any one line angle.",
            "The error is limited to +-186 counts and the loop has a non-linear product term (|error| x "
            "error): "
            "large errors see another gain.",
            "Near the zero crossings the magnitude the firmware forms cannot go below zero, so the injection "
            "is "
            "folded there; above half the sampling rate nothing can be measured.",
        };
    }
    return out;
}

void write_loop_gain_csv(const LoopGainReport& r, const std::filesystem::path& file) {
    std::ofstream out = open_output(file);
    out << "f_Hz,gain_dB,phase_deg,gain2_dB,phase2_deg,diff_dB,diff_deg,x_counts,y_counts\n";
    char line[256];
    for (const BodePoint& b : r.points) {
        // The order of the values must match the header row above. The two difference columns are
        // computed here, second sweep minus first.
        std::snprintf(line, sizeof line, "%.6g,%.4f,%.3f,%.4f,%.3f,%.4f,%.3f,%.6g,%.6g\n", b.f_Hz, b.gain_dB,
                      b.phase_deg, b.gain2_dB, b.phase2_deg, b.gain2_dB - b.gain_dB,
                      b.phase2_deg - b.phase_deg, b.x_counts, b.y_counts);
        out << line;
    }
    check_output(out, file, true);
}

void write_loop_gain_json(const LoopGainReport& r, const std::filesystem::path& file) {
    using Json = nlohmann::ordered_json;
    // A margin that was not found is written as null, so the key is present in every file.
    const auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    Json j;
    j["loop"] = loop_name(r.loop);
    j["operating_point"] = r.operating_point;
    j["injection_starts_s"] = r.settings.start_s;
    j["amplitude_counts"] = r.settings.amplitude_counts;
    j["second_amplitude_counts"] = r.settings.amplitude_counts * r.settings.second_amplitude_factor;
    j["crossover_Hz"] = opt(r.margins.crossover_Hz);
    j["phase_margin_deg"] = opt(r.margins.phase_margin_deg);
    j["phase_crossover_Hz"] = opt(r.margins.phase_crossover_Hz);
    j["gain_margin_dB"] = opt(r.margins.gain_margin_dB);
    j["second_amplitude_max_diff_dB"] = r.linearity_dB;
    j["second_amplitude_max_diff_deg"] = r.linearity_deg;
    Json pts = Json::array();
    for (const BodePoint& b : r.points)
        pts.push_back({{"f_Hz", b.f_Hz},
                       {"gain_dB", b.gain_dB},
                       {"phase_deg", b.phase_deg},
                       {"gain2_dB", b.gain2_dB},
                       {"phase2_deg", b.phase2_deg},
                       {"x_counts", b.x_counts},
                       {"y_counts", b.y_counts}});
    j["points"] = pts;
    j["cannot_measure"] = loop_gain_limits(r.loop);
    write_output(file, j.dump(2) + "\n");
}

void print_loop_gain(const LoopGainReport& r, std::ostream& out) {
    char line[256];
    out << "Loop gain of the " << loop_name(r.loop)
        << " loop, T = -y/x at the ADC (y: the loop's own signal, x: after "
        << "the injection)\n";
    if (!r.operating_point.empty()) out << "  operating point: " << r.operating_point << "\n";
    std::snprintf(line, sizeof line, "  injection from %.3f s, %.3g counts (second sweep %.3g counts)\n",
                  r.settings.start_s, r.settings.amplitude_counts,
                  r.settings.amplitude_counts * r.settings.second_amplitude_factor);
    out << line;
    out << "      f Hz    |T| dB   phase deg   2nd: dB   2nd: deg    |x| counts  |y| counts\n";
    for (const BodePoint& b : r.points) {
        std::snprintf(line, sizeof line, "  %8.2f  %8.2f  %10.1f  %8.2f  %9.1f  %11.3g  %10.3g\n", b.f_Hz,
                      b.gain_dB, b.phase_deg, b.gain2_dB, b.phase2_deg, b.x_counts, b.y_counts);
        out << line;
    }
    // The crossover and its phase margin are set together, as are the phase crossover and its gain
    // margin, so testing the frequency is enough before reading both.
    const Margins& m = r.margins;
    if (m.crossover_Hz)
        std::snprintf(line, sizeof line, "  crossover %.2f Hz, phase margin %.1f deg\n", *m.crossover_Hz,
                      *m.phase_margin_deg);
    else
        std::snprintf(line, sizeof line, "  no crossover (|T| does not fall through 0 dB in the band)\n");
    out << line;
    if (m.phase_crossover_Hz)
        std::snprintf(line, sizeof line, "  phase crossover %.2f Hz, gain margin %.1f dB\n",
                      *m.phase_crossover_Hz, *m.gain_margin_dB);
    else
        std::snprintf(line, sizeof line, "  no phase crossover in the band (gain margin not measured)\n");
    out << line;
    std::snprintf(line, sizeof line,
                  "  second amplitude: largest difference %.2f dB, %.1f deg (points within 10 dB of 0 dB)\n",
                  r.linearity_dB, r.linearity_deg);
    out << line;
    out << "What this injection cannot measure:\n";
    for (const std::string& s : loop_gain_limits(r.loop)) out << "  - " << s << "\n";
}

}  // namespace varnix::run
