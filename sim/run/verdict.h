#pragma once
// The run's verdict: the figures that say whether the converter would have survived on a real board
// (current peaks, reverse current, bus extremes, protection activity, oscillation) and the findings
// drawn from them, each with a level and the instant of the worst event, so that a reader can rerun
// with a capture around it.
//
// `StepFigures` accumulates over every step of the plant (not over samples): peaks happen at
// switching edges. One accumulator covers the whole run and one each load or line plateau.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_probe.h"
#include "power_stage.h"

namespace varnix::run {

// Limits of the findings (docs/simulation.md, "Run verdict").
struct VerdictLimits {
    // A reversal of a phase current counts as a reverse-current event once it reaches this size.
    static constexpr double kReverseEvent_A = 5.0;
    // |L - N| below this: the line polarity is undecided and no current counts as reversed.
    static constexpr double kPolarityDeadband_V = 20.0;
    // Danger: a reverse event whose peak reaches the rated phase peak, or this much reversed time.
    static constexpr double kReverseDangerDuration_s = 1e-3;
    // Line current peak with the relay closed, as multiples of the rated line peak.
    static constexpr double kLinePeakWarning = 1.5;
    static constexpr double kLinePeakDanger = 2.0;
    // Bus with the relay closed while regulating: distance from the firmware's reference.
    static constexpr double kBusDistanceWarning_percent = 10.0;
    // Settled plateau: mean bus distance from the mean reference.
    static constexpr double kBusMeanWarning_percent = 2.0;
    // Settled plateau: spread of the per-line-cycle bus means, percent of the reference.
    static constexpr double kCycleSpreadWarning_percent = 2.0;
    // Loaded plateau (output at least this fraction of the rating): toggles and entries per second.
    static constexpr double kLoadedFraction = 0.1;
    static constexpr double kTogglesWarning_per_s = 2.0;
};

// Levels the verdict works with, all from one source: the board parameters and what the firmware
// wrote into the comparator DAC.
struct ReferenceLevels {
    double rated_power_W = 3300.0;    // the board's rating at 230 V rms
    double rated_line_peak_A = 0.0;   // sqrt(2) x rated power / 230 V
    double rated_phase_peak_A = 0.0;  // half of it: two phases share the line current
    double adc_full_scale_A = 0.0;    // 2048 counts x the board's A per count
    double cbc_level_A = 0.0;         // the firmware's phase-A comparator code, distance from zero current
    double bus_comparator_V = 0.0;    // the firmware's bus over-voltage comparator code
    double bus_V_per_count = 0.0;
};
ReferenceLevels reference_levels(const plant::BoardParameters& board);

struct Peak {
    double value = 0.0;
    double t_s = 0.0;
};

struct ReverseFigures {
    double peak_A = 0.0;  // largest reversed current seen, events or not
    double peak_s = 0.0;
    std::uint64_t events = 0;  // reversals that reached kReverseEvent_A
    double duration_s = 0.0;   // total reversed time of those events
    double energy_J = 0.0;     // returned towards the line in those events: -integral of v_LN x i
    double worst_s = 0.0;      // instant of the peak of the largest event
    double worst_A = 0.0;
};

struct BusExtreme {
    double V = 0.0;
    double t_s = 0.0;
    double reference_V = 0.0;  // the firmware's reference at that instant (0: none yet)
    [[nodiscard]] double distance_percent() const {
        return reference_V > 0.0 ? 100.0 * (V - reference_V) / reference_V : 0.0;
    }
};

struct StepFigures {
    double from_s = 0.0;
    double to_s = 0.0;
    bool relay_closed_seen = false;
    Peak line_peak;                    // |line current| with the relay closed
    std::array<Peak, 2> phase_peak{};  // |phase current| with the relay closed
    std::array<ReverseFigures, 2> reverse{};
    std::optional<BusExtreme> bus_min;  // relay closed
    std::optional<BusExtreme> bus_max;
    // While regulating (state 204): the farthest the bus got from the reference, either side.
    std::optional<BusExtreme> regulated_low;
    std::optional<BusExtreme> regulated_high;
    std::array<double, 2> beyond_cbc_s{};  // time above the firmware's cycle-by-cycle level
    std::array<double, 2> beyond_cbc_first_s{-1.0, -1.0};
    // After settling: per-line-cycle bus means and their spread.
    std::size_t cycles = 0;
    double cycle_mean_min_V = 0.0;
    double cycle_mean_max_V = 0.0;
    double cycle_spread_worst_s = 0.0;  // end of the cycle that set the spread's last extreme
    [[nodiscard]] double cycle_spread_V() const {
        return cycles >= 2 ? cycle_mean_max_V - cycle_mean_min_V : 0.0;
    }
    // After settling: firmware activity.
    double settled_s = 0.0;
    std::uint64_t phase_mode_toggles = 0;
    std::uint64_t ov_band_entries = 0;  // Vb_OV_low_flag or Vb_OV_high_flag rising
    std::uint64_t burst_entries = 0;
    // Protection as the chip saw it (the whole window).
    std::array<std::uint64_t, 3> comparator_events{};  // CMP1, CMP2, CMP3 outputs rising
    std::array<double, 3> comparator_first_s{-1.0, -1.0, -1.0};
    std::array<std::uint64_t, 2> port_activations{};  // EMB port input 3, 4 becoming active
    std::array<double, 2> port_first_s{-1.0, -1.0};
};

// What the firmware and the chip show at an instant, as the accumulators need it.
struct FirmwareContext {
    double bus_reference_V = 0.0;
    double cbc_level_A = 0.0;
    bool regulating = false;  // state 204
    bool single_phase = false;
    bool ov_band = false;  // either software over-voltage band flag
    bool burst = false;
    std::array<bool, 3> comparator_high{};
    std::array<bool, 2> port_active{};

    // Field by field (compared at every advance of the plant: no library call).
    friend bool operator==(const FirmwareContext& a, const FirmwareContext& b) {
        return a.bus_reference_V == b.bus_reference_V && a.cbc_level_A == b.cbc_level_A &&
               a.regulating == b.regulating && a.single_phase == b.single_phase && a.ov_band == b.ov_band &&
               a.burst == b.burst && a.comparator_high[0] == b.comparator_high[0] &&
               a.comparator_high[1] == b.comparator_high[1] && a.comparator_high[2] == b.comparator_high[2] &&
               a.port_active[0] == b.port_active[0] && a.port_active[1] == b.port_active[1];
    }
};

class StepAccumulator {
public:
    // Counts steps from `from_s`; waveform figures after settling from `settled_from_s`, line-cycle
    // means over `cycle_period_s` (0: none).
    StepAccumulator(double from_s, double settled_from_s, double cycle_period_s);

    void on_step(const plant::StepEnds& s);
    void on_context(double t_s, const FirmwareContext& c);
    [[nodiscard]] StepFigures finish(double end_s);

    // The figures so far and the open reversals and cycle (snapshots).
    void state(state::StateArchive& ar);

private:
    void reverse_part(std::size_t phase, double t0, double t1, double r0, double r1, double v0, double v1);
    void close_reverse(std::size_t phase);
    void cycle_part(double t0, double t1, double v0, double v1);

    StepFigures f_;
    double settled_from_s_;
    double cycle_period_s_;
    FirmwareContext ctx_{};
    bool have_ctx_ = false;
    // Running extremes as plain numbers: most steps beat none of them.
    double bus_low_V_ = 1e300;
    double bus_high_V_ = -1e300;
    double regulated_low_V_ = 1e300;  // bus minus reference
    double regulated_high_V_ = -1e300;
    struct OpenReverse {
        bool open = false;
        double peak_A = 0.0;
        double peak_s = 0.0;
        double duration_s = 0.0;
        double energy_J = 0.0;
    };
    std::array<OpenReverse, 2> open_{};
    double cycle_start_s_ = 0.0;
    double cycle_sum_ = 0.0;  // integral of the bus over the open cycle
    bool cycle_started_ = false;
};

// Adds the figures of a later window to those of the run so far (peaks, extremes, sums, counts and
// first instants; the line-cycle and settled figures belong to plateaus and are left alone).
void merge(StepFigures& into, const StepFigures& later);

enum class Level { Ok, Warning, Danger };
const char* level_name(Level l);

// One finding: what, how bad, when (the worst instance), and the expectation key that bounds it.
struct Finding {
    Level level = Level::Ok;
    std::string kind;       // short name: "line current peak", "reverse current phase A", ...
    std::string text;       // the figure and its limit
    double t_s = 0.0;       // instant of the worst instance (negative: none)
    std::string bound_by;   // expectation key that states the acceptable size ("" for none)
    bool accepted = false;  // a stated expectation with that key held
};

// Why the converter never reached state 204, in the firmware's own terms and in volts.
std::string never_started_reason(const FirmwareSnapshot& last, double line_rms_V, double end_s,
                                 const plant::BoardParameters& board, std::optional<double> fault_cleared_s);

// Findings of one window (the run or a plateau). `output_power_W` and `reference_V` (the mean
// reference) come from the plateau's figures; pass 0 where there are none.
std::vector<Finding> judge(const StepFigures& f, const ReferenceLevels& levels, double output_power_W,
                           double bus_mean_V, double reference_V);

Level worst_level(const std::vector<Finding>& findings);

}  // namespace varnix::run
