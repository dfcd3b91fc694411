#pragma once
// Plant-only open-loop operation: a fixed main-switch duty on both interleaved fast legs, phase B
// half a period behind, the synchronous switches off or complementary with the dead time, and the
// slow leg and the roles of the fast-leg switches following the line polarity.

#include <cstdint>
#include <functional>

#include "power_stage.h"

namespace varnix::run {

struct OpenLoopSettings {
    double duty = 0.2;         // main-switch on-time as a fraction of the period
    bool synchronous = false;  // synchronous switches on after the main switch, one dead time apart
    bool relay_on = true;      // relay coil driven from the start (contact closes after its delay)
    std::int64_t period_counts = 96154;
    std::int64_t dead_time_counts = 3077;
    std::int64_t phase_shift_counts = 48077;
};

class OpenLoopDriver {
public:
    OpenLoopDriver(plant::PowerStage& plant, const OpenLoopSettings& settings);

    // Runs whole switching periods until `t_end_s`; `on_period` is called at every period start
    // (phase A's counter at zero), before that period's gates are applied.
    void run_until(double t_end_s, const std::function<void(const plant::PowerStage&)>& on_period = {});

    const OpenLoopSettings& settings() const { return settings_; }
    double period_s() const;

private:
    struct Edge {
        std::int64_t count = 0;
        plant::GateInputs gates_after{};
    };
    static constexpr std::size_t kMaxEdges = 10;
    struct PeriodPlan {
        Edge edges[kMaxEdges]{};
        std::size_t count = 0;
    };

    PeriodPlan plan_for(bool line_l_above_n) const;
    plant::GateInputs gates_at(std::int64_t count_in_period, bool line_l_above_n) const;

    plant::PowerStage& plant_;
    OpenLoopSettings settings_;
    std::int64_t duty_off_count_ = 0;  // main switch turns off at this count
    PeriodPlan positive_{};
    PeriodPlan negative_{};
    std::int64_t period_index_ = 0;
    std::int64_t start_count_ = 0;
    bool line_l_above_n_ = true;
};

}  // namespace varnix::run
