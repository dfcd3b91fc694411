#pragma once
// Drives the plant as a fixed-duty boost with the line L above N: the lower switches are the main
// switches, the upper ones the synchronous switches, the slow leg's lower switch is on.

#include <functional>

#include "power_stage.h"

namespace varnix::plant::test {

struct BoostDrive {
    double period_s = 12.5e-6;
    double on_fraction = 0.5;     // main switch on-time / period
    double dead_time_s = 400e-9;  // before the main switch and after it
    bool synchronous = true;      // synchronous switch on for the rest of the period
    bool phase_b = true;          // phase B runs half a period behind
};

// Gate states at `tau_s` into a period of phase A's timeline.
GateInputs boost_gates(const BoostDrive& d, double tau_s);

// Called with the time into the period; `at_edge` marks the instant just before a gate edge.
using BoostSample = std::function<void(const PowerStage&, double tau_s, bool at_edge)>;

// Runs `periods` whole periods starting at the plant's present time. With a `sample` callback it
// is called before every gate edge and at `samples_per_period` evenly spaced instants.
void run_periods(PowerStage& plant, const BoostDrive& d, int periods, int samples_per_period = 0,
                 const BoostSample& sample = {});

// DC source of `volts` (a line of frequency zero held at its peak).
BoardParameters dc_board(double volts);

}  // namespace varnix::plant::test
