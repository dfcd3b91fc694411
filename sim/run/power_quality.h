#pragma once
// Power quality of a load plateau: the line current's harmonics 2 ... 40 over whole line cycles,
// THD, power factor and displacement factor, judged against the IEC 61000-3-2 class A limits.
//
// `LineHarmonics` takes every step of the plant (a straight line between the step's ends, as the
// verdict reads them) and integrates the line current against cos(k theta) and sin(k theta) of the
// source's own angle. The integral is exact for the straight pieces up to a truncation below 1e-8
// of the fundamental at any order up to the 40th: the steps' current moments (orders 0 ... 3, exact) are
// gathered in bins of 1/2000 of a line cycle, and each bin's weight exp(-j k theta) is expanded to third
// order around the bin's centre. The bins sit on a fixed grid from the window's start, so the
// result does not depend on where the run happened to stop the plant, and the work per plant step
// is a handful of operations (the 40 harmonics are evaluated once per bin).
//
// `assess_power_quality` turns the sums into the report: the mean of each harmonic over the whole
// cycles, the largest value over the 200 ms windows the standard's analysers use (10 cycles at
// 50 Hz, 12 at 60 Hz), the limits with their margins, the partial odd harmonic current and the
// 50 % allowance of orders 21 ... 39, and a verdict.

#include "state_archive.h"
#include <array>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace varnix::run {

inline constexpr int kHighestHarmonic = 40;

// IEC 61000-3-2 class A limit of harmonic `order` (2 ... 40), in A rms; 0 outside that range.
double class_a_limit_A(int order);

// The plant's steps' line current, integrated over whole line cycles against the harmonics of the
// source's angle theta(t) = angle_at_start + omega (t - start).
class LineHarmonics {
public:
    static constexpr std::size_t kBinsPerCycle = 2000;

    LineHarmonics(double start_s, double angle_at_start_rad, double omega_rad_s);

    // One straight piece of the current from (t0, i0) to (t1, i1); the parts before the start are
    // left out. Pieces come in time order.
    void add_step(double t0_s, double t1_s, double i0_A, double i1_A);
    // One piece of the current given by its values and rates (A/s) at both ends: the cubic through
    // them (as a step of the plant).
    void add_step(double t0_s, double t1_s, double i0_A, double i1_A, double rate0_A_s, double rate1_A_s);

    // Sums over whole line cycles.
    struct Sums {
        std::array<std::complex<double>, kHighestHarmonic + 1>
            x{};            // integral of i exp(-j k theta) dt; k = 0: of i
        double i_sq = 0.0;  // integral of i^2 dt
        void add(const Sums& other);
    };
    [[nodiscard]] std::size_t whole_cycles() const { return cycles_; }
    [[nodiscard]] double cycle_s() const { return cycle_s_; }
    [[nodiscard]] double start_s() const { return start_s_; }
    [[nodiscard]] const Sums& whole() const { return whole_; }
    // Cycles per analysis window (200 ms: 10 at 50 Hz, 12 at 60 Hz) and the largest rms value of
    // each harmonic over the complete windows so far (none: zeros).
    [[nodiscard]] std::size_t cycles_per_window() const { return window_cycles_; }
    [[nodiscard]] std::size_t windows() const { return windows_; }
    [[nodiscard]] const std::array<double, kHighestHarmonic + 1>& window_max_rms_A() const {
        return window_max_;
    }

    // The sums so far and the bin being filled (snapshots).
    void state(state::StateArchive& ar);

private:
    void close_bin();

    double start_s_;
    double angle0_rad_;
    double omega_;
    double cycle_s_ = 0.0;
    double bin_s_ = 0.0;
    std::size_t window_cycles_ = 0;
    // The bin being filled: index within its cycle, its centre, the current's moments about it.
    std::size_t cycles_ = 0;
    std::size_t bin_ = 0;
    double bin_centre_s_ = 0.0;
    double bin_end_s_ = 0.0;
    double m0_ = 0.0, m1_ = 0.0, m2_ = 0.0, m3_ = 0.0, i_sq_ = 0.0;
    Sums cycle_{};
    Sums window_{};
    Sums whole_{};
    std::size_t window_fill_ = 0;
    std::size_t windows_ = 0;
    std::array<double, kHighestHarmonic + 1> window_max_{};
};

enum class HarmonicStatus {
    Disregarded,  // below 0.6 % of the input current or below 5 mA
    Within,       // at most its limit
    Allowance,    // order 21 ... 39, above its limit but within 150 % of it, the POHC within its limit
    Exceeds,      // above its limit (or above 150 % of it in a 200 ms window)
};
// "disregarded", "within", "within_150_percent", "exceeds".
const char* status_name(HarmonicStatus s);

struct HarmonicFigure {
    int order = 0;
    double rms_A = 0.0;         // mean over the whole cycles
    double window_max_A = 0.0;  // largest 200 ms window value (0: no complete window)
    double limit_A = 0.0;
    double margin_A = 0.0;  // limit - rms (negative: above it)
    double percent_of_limit = 0.0;
    HarmonicStatus status = HarmonicStatus::Within;
};

struct PowerQuality {
    bool measured = false;  // whole line cycles with current to analyse
    std::size_t whole_cycles = 0;
    double from_s = 0.0;
    double to_s = 0.0;
    double line_rms_V = 0.0;  // the source's, for the scope of the limits
    double line_frequency_Hz = 0.0;
    double current_rms_A = 0.0;
    double fundamental_A = 0.0;  // rms
    double dc_A = 0.0;
    double thd = 0.0;                  // sqrt(sum of I_n^2, n = 2 ... 40) / I_1
    double power_factor = 0.0;         // P / (V rms x I rms) at the source (a pure sine)
    double displacement_factor = 0.0;  // cos of the fundamental current's angle to the source voltage
    double disregard_below_A = 0.0;    // max(0.6 % of the input current, 5 mA)
    double pohc_A = 0.0;               // partial odd harmonic current, orders 21 ... 39
    double pohc_limit_A = 0.0;         // the same sum over the limits
    std::size_t windows = 0;           // complete 200 ms windows
    std::size_t cycles_per_window = 0;
    std::vector<HarmonicFigure> harmonics;  // orders 2 ... 40
    bool pass = false;
    bool in_scope = false;   // line 220 ... 240 V (+-2 %) at 50 or 60 Hz, input up to 16 A
    std::string scope_note;  // why not, when not
    std::string verdict;     // "pass", "fail" or "not measured"
    std::string reason;      // the harmonics that fail, or why nothing was measured
};

// The report of the sums; `line_rms_V` and `line_frequency_Hz` are the source's on the plateau.
PowerQuality assess_power_quality(const LineHarmonics& h, double line_rms_V, double line_frequency_Hz);

}  // namespace varnix::run
