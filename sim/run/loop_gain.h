#pragma once
// Loop gain of the firmware's loops by injection at the ADC, as a frequency-response analyser
// measures it on hardware.
//
// Where a loop's measurement enters the chip, a small sine d is added to the value the ADC converts
// (chip::AdcInjection). Call y the loop's own sensed signal there (what the plant delivers) and x
// the signal after the injection point (what the firmware converts): x = y + d. The loop closes
// through the firmware's negative feedback, so y = -T x, and the loop gain is
//
//     T(f) = -Y(f) / X(f)
//
// with X and Y the Fourier coefficients of x and y at the injection frequency f. Closed loop =
// T / (1 + T); the phase margin is 180 deg + the phase of T where |T| = 1.
//
// Bus voltage (voltage loop): x and y in ADC counts of the bus input. Phase current (a current
// loop): the firmware forms the distance of the conversion from the zero-current code, so the sine
// is added to that magnitude (on the side of zero the current is on) and x, y are magnitudes.
//
// One frequency at a time (stepped sine): the injection starts at phase 0, runs a settling time and
// is then measured over a window of whole injection periods that is also a whole number of line
// cycles, so the line-frequency ripple and its harmonics (the bus's 2f ripple, the rectified-sine
// current reference) fall out of the coefficient. The conversions are not evenly spaced (the switching
// period shortens near the line's zero crossings): each conversion's value counts from its instant
// to the next conversion, as the firmware holds it, and the windows are integrated exactly over
// those intervals (a constant or any line harmonic then adds nothing). The sweep then runs again at a second
// amplitude; the difference between the two says whether the loop answered linearly.
#include <complex>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "chip.h"

namespace varnix::run {

enum class LoopKind { Voltage, CurrentA, CurrentB };

std::optional<LoopKind> parse_loop_kind(std::string_view name);  // "voltage", "current-a", "current-b"
const char* loop_name(LoopKind loop);
chip::AnalogInput loop_input(LoopKind loop);

struct LoopGainSettings {
    LoopKind loop = LoopKind::Voltage;
    double start_s = 0.0;           // the injection starts here: the operating point the run has reached
    double amplitude_counts = 4.0;  // first sweep; the second at `second_amplitude_factor` times it
    double second_amplitude_factor = 2.0;
    double f_min_Hz = 1.0;
    double f_max_Hz = 200.0;
    int points = 14;                  // log-spaced before snapping to the window's grid
    double line_frequency_Hz = 50.0;  // measurement windows are whole line cycles
    double zero_counts = 2048.0;      // current loops: the zero-current code
    double min_window_s = 0.2;        // shortest measurement window
    int min_periods = 3;              // injection periods per window, at least
    double min_settle_s = 0.3;        // settling before each window, at least ...
    int settle_periods = 2;           // ... and at least this many injection periods
};

// Voltage loop 1 ... 200 Hz at 4 counts (0.5 V on this board's bus sense); a current loop from 200 Hz
// to 0.45 of the sampling rate at 8 counts (0.2 A at 25 mA per count), with short windows.
LoopGainSettings default_loop_gain(LoopKind loop, double start_s, const plant::BoardParameters& board,
                                   double sampling_rate_Hz);

// One frequency of one sweep.
struct InjectionStep {
    double f_Hz = 0.0;
    double amplitude_counts = 0.0;
    double begins_s = 0.0;        // the sine starts here at phase 0
    double measure_from_s = 0.0;  // settled: the window starts
    double ends_s = 0.0;          // whole periods and whole line cycles after measure_from_s
    int sweep = 0;                // 0: first amplitude, 1: second
};

// The frequencies, snapped so that each window holds whole injection periods and whole line cycles
// (and no frequency is a line harmonic), each once, first sweep then second.
std::vector<InjectionStep> injection_schedule(const LoopGainSettings& s);

// Fourier coefficients at one step's frequency (time-weighted sums over its window).
struct FrequencyResponse {
    double f_Hz = 0.0;
    std::complex<double> x;  // after the injection point
    std::complex<double> y;  // the loop's own sensed signal
    std::complex<double> d;  // the injection itself
    std::size_t conversions = 0;
    [[nodiscard]] std::complex<double> loop_gain() const { return -y / x; }
};

class LoopGainInjector final : public chip::AdcInjection {
public:
    explicit LoopGainInjector(const LoopGainSettings& settings);

    double sampled(chip::AnalogInput input, chip::Ticks t, double counts) override;
    // The same for a value the caller samples itself at t_s (the input is the loop's).
    double inject(double t_s, double counts);

    [[nodiscard]] const LoopGainSettings& settings() const { return settings_; }
    [[nodiscard]] const std::vector<InjectionStep>& schedule() const { return schedule_; }
    [[nodiscard]] double end_s() const {
        return schedule_.empty() ? settings_.start_s : schedule_.back().ends_s;
    }
    // The responses of one sweep, by frequency (steps whose window saw no conversion are left out).
    [[nodiscard]] std::vector<FrequencyResponse> responses(int sweep) const;

private:
    struct Accumulator {
        std::complex<double> x, y, d;
        std::size_t conversions = 0;
    };
    // The last conversion: the firmware holds its value until the next one.
    struct Held {
        double t_s = 0.0;
        double x = 0.0, y = 0.0, d = 0.0;
        bool valid = false;
    };
    // Adds the held values over [from, to] to every window that overlaps it.
    void integrate(const Held& h, double to_s, std::vector<Accumulator>& sums, std::size_t first) const;

    LoopGainSettings settings_;
    chip::AnalogInput input_;
    std::vector<InjectionStep> schedule_;
    std::vector<Accumulator> sums_;
    std::size_t step_ = 0;        // the step the present instant lies in (instants only move forward)
    std::size_t first_open_ = 0;  // the first window not yet closed
    Held held_;
};

// The result of both sweeps: magnitude and phase per frequency, the margins of the first sweep, the
// second sweep's difference.
struct BodePoint {
    double f_Hz = 0.0;
    double gain_dB = 0.0;
    double phase_deg = 0.0;  // unwrapped from the lowest frequency, first point in (-360, 0]
    double gain2_dB = 0.0;   // second amplitude
    double phase2_deg = 0.0;
    double x_counts = 0.0;  // amplitude of x and y at f, first sweep
    double y_counts = 0.0;
};

struct Margins {
    std::optional<double> crossover_Hz;        // first fall of |T| through 0 dB
    std::optional<double> phase_margin_deg;    // 180 + phase at the crossover
    std::optional<double> phase_crossover_Hz;  // first fall of the phase through -180 deg above the crossover
    std::optional<double> gain_margin_dB;      // -|T| there
};

struct LoopGainReport {
    LoopKind loop = LoopKind::Voltage;
    LoopGainSettings settings;
    std::vector<BodePoint> points;
    Margins margins;
    double linearity_dB = 0.0;    // largest |gain2 - gain| over the points within 10 dB of 0 dB
    double linearity_deg = 0.0;   // largest |phase2 - phase| there
    std::string operating_point;  // the run's line and load at the injection, for the reports
};

// Phases (deg) unwrapped in order, the first wrapped into (-360, 0].
std::vector<double> unwrap_phase_deg(std::span<const std::complex<double>> gains);
// Crossovers interpolated linearly in dB and degrees over log frequency.
Margins loop_margins(std::span<const double> f_Hz, std::span<const double> gain_dB,
                     std::span<const double> phase_deg);

LoopGainReport analyse_loop_gain(const LoopGainInjector& injector);

// What an injection at the ADC cannot show, for the loop measured (printed and in the files).
std::vector<std::string> loop_gain_limits(LoopKind loop);

void write_loop_gain_csv(const LoopGainReport& r, const std::filesystem::path& file);
void write_loop_gain_json(const LoopGainReport& r, const std::filesystem::path& file);
void print_loop_gain(const LoopGainReport& r, std::ostream& out);

}  // namespace varnix::run
