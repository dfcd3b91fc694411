#pragma once
// Figures of one operating plateau, as a power engineer reads them: bus voltage, line current and
// power, power factor, current distortion, phase sharing, efficiency and where the losses go.
//
// The bus's mean, minimum and maximum come from the plant's exact solution (its time integral and
// its extrema within every step, the ESR's steps included). Powers, losses, phase rms currents and
// the line's rms values and harmonics are taken over the whole line cycles of the plateau (from
// its start to the last cycle boundary); the energy figures come from the plant's ledger, the line
// current's rms value and harmonics from every step of the plant (power_quality.h), the source's
// rms voltage from the exact integral of its square (a sine of known peak and angle). A plateau
// shorter than a line cycle gives its powers over the whole window and no rms, PF or THD (NaN).

#include <array>
#include <cstddef>

#include "power_quality.h"
#include "power_stage.h"

namespace varnix::run {

// Mean loss powers of one fast leg's phase, by device and mechanism.
struct PhaseLosses {
    double conduction_W = 0.0;     // switches and body diodes
    double overlap_W = 0.0;        // voltage-current overlap of hard-switched edges
    double output_charge_W = 0.0;  // switches' output capacitance at hard turn-on
    double recovery_W = 0.0;       // body-diode reverse recovery
    double copper_W = 0.0;         // inductor winding (DC resistance)
    double core_W = 0.0;           // inductor core
    double total_W() const {
        return conduction_W + overlap_W + output_charge_W + recovery_W + copper_W + core_W;
    }
};

struct LossBreakdown {
    PhaseLosses phase_a{};
    PhaseLosses phase_b{};
    double slow_leg_W = 0.0;  // conduction of the line-frequency leg
    double bus_capacitor_esr_W = 0.0;
    double inrush_resistor_W = 0.0;
    double relay_contact_W = 0.0;
    double line_impedance_W = 0.0;  // outside the converter (the line's own resistance and damping)
    double converter_W() const {
        return phase_a.total_W() + phase_b.total_W() + slow_leg_W + bus_capacitor_esr_W + inrush_resistor_W +
               relay_contact_W;
    }
};

struct PlateauFigures {
    double start_s = 0.0;
    double end_s = 0.0;
    // The window of the energy and rms figures: whole line cycles from the start.
    double window_end_s = 0.0;
    std::size_t whole_cycles = 0;
    double bus_mean_V = 0.0;
    double bus_min_V = 0.0;
    double bus_max_V = 0.0;
    double bus_peak_to_peak_V = 0.0;
    double bus_mean_counts = 0.0;
    double bus_peak_to_peak_counts = 0.0;
    double line_voltage_rms_V = 0.0;  // at the source
    double line_current_rms_A = 0.0;
    double source_power_W = 0.0;       // delivered by the line source
    double input_power_W = 0.0;        // into the converter's input terminals (after the line's impedance)
    double output_power_W = 0.0;       // into the load
    double stored_power_W = 0.0;       // change of the converter's stored energy over the window, per second
    double bus_energy_change_J = 0.0;  // the bus capacitor's share of it, in joules
    double losses_W = 0.0;             // every loss of the converter (not the line's impedance)
    double balance_W = 0.0;            // input - output - stored - losses (the ledger's closure)
    LossBreakdown loss{};
    double power_factor = 0.0;  // source power / (source rms voltage x line rms current)
    double current_thd = 0.0;   // ratio of harmonics 2..40 to the fundamental
    double phase_a_rms_A = 0.0;
    double phase_b_rms_A = 0.0;
    double phase_balance = 0.0;         // phase A rms / phase B rms
    double efficiency = 0.0;            // (output + stored) / input
    double bus_reference_counts = 0.0;  // mean of the firmware's bus reference (VgainU16); 0 without firmware
    PowerQuality power_quality{};       // harmonics against the class A limits
};

class PlateauStats {
public:
    // Starts a plateau at the plant's present time and has the plant track the bus's range.
    explicit PlateauStats(plant::PowerStage& plant);
    ~PlateauStats();
    PlateauStats(const PlateauStats&) = delete;
    PlateauStats& operator=(const PlateauStats&) = delete;

    // Every step of the plant from the start on (the line current's rms value and harmonics).
    void on_step(const plant::StepEnds& step) {
        harmonics_.add_step(step.t0_s, step.t1_s, step.line_current_A[0], step.line_current_A[1],
                            step.line_current_rate[0], step.line_current_rate[1]);
    }
    // The firmware's bus reference from t_s on, until the next call (closed loop only; its mean is
    // weighted by time).
    void follow_reference(double t_s, double bus_reference_counts);
    // The next line-cycle boundary, and taking the energy ledger there (any stop at or after it).
    double next_cycle_end_s() const;
    // Brings the source voltage's integral up to the plant's time and closes a line cycle whose
    // boundary has come. Call at every stop, and just before and after the line is changed.
    void mark(const plant::PowerStage& plant);

    PlateauFigures finish(const plant::PowerStage& plant) const;

    // The sums so far (snapshots).
    void state(state::StateArchive& ar);

private:
    struct Sums {
        double v_sq_V2s = 0.0;  // the source voltage's square, integrated
        double duration_s = 0.0;
    };
    struct Snapshot {
        double t_s = 0.0;
        plant::EnergyLedger energy{};
        plant::StoredEnergy stored{};
    };

    plant::PowerStage* plant_;
    Snapshot start_{};
    Snapshot last_cycle_end_{};
    double cycle_s_ = 0.0;  // 0: the line does not alternate
    double reference_integral_counts_s_ = 0.0;
    double reference_from_s_ = -1.0;  // < 0: no reference followed yet
    double reference_counts_ = 0.0;
    double reference_start_s_ = 0.0;
    double line_t_s_ = 0.0;  // the source voltage's integral reaches here
    double line_angle_rad_ = 0.0;
    std::size_t whole_cycle_count_ = 0;
    Sums whole_cycles_{};  // completed line cycles
    Sums open_cycle_{};    // the cycle in progress
    LineHarmonics harmonics_;
};

// Hands a plant's steps to a plateau's figures where nothing else observes the plant (tests,
// benchmarks); a run's own observer passes them on itself.
class PlateauStepFeed final : public plant::StepObserver {
public:
    PlateauStepFeed(plant::PowerStage& plant, PlateauStats& stats) : plant_(plant), stats_(stats) {
        plant_.set_step_observer(this);
    }
    ~PlateauStepFeed() override { plant_.set_step_observer(nullptr); }
    PlateauStepFeed(const PlateauStepFeed&) = delete;
    PlateauStepFeed& operator=(const PlateauStepFeed&) = delete;
    void on_step(const plant::StepEnds& step) override { stats_.on_step(step); }

private:
    plant::PowerStage& plant_;
    PlateauStats& stats_;
};

}  // namespace varnix::run
