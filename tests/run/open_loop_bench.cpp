// Speed of the plant alone: an open-loop run at the rated load on the line, timed on the wall
// clock. Usage: open_loop_bench [simulated seconds] [duty] [sync 0/1]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "open_loop_driver.h"
#include "plateau_stats.h"
#include "power_stage.h"

// Runs the plant untimed for 0.2 s to settle it, then times a second stretch while plateau
// statistics gather, and prints speed beside electrical figures that show what operating point was
// timed. The statistics callback runs inside the timed stretch, so its cost is part of the wall
// time.
int main(int argc, char** argv) {
    using namespace varnix;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    run::OpenLoopSettings settings;
    // The duty also sets the starting bus voltage, line peak / (1 - duty), so it must stay below
    // 1: at 230 V rms, 0.25 gives about 434 V.
    settings.duty = argc > 2 ? std::atof(argv[2]) : 0.25;
    settings.synchronous = argc > 3 && std::atoi(argv[3]) != 0;

    plant::BoardParameters board;
    board.load = {plant::LoadKind::ConstantPower, 3300.0};
    plant::PowerStage plant(board);
    // Start from a charged bus with the relay closed so the run is at its operating point.
    plant.set_state({0.0, 0.0, 0.0, 0.0, board.line_rms_V * 1.4142 / (1.0 - settings.duty), true});
    run::OpenLoopDriver driver(plant, settings);
    driver.run_until(0.2);

    // Created only after settling, so the start-up transient stays out of the figures.
    run::PlateauStats stats(plant);
    const run::PlateauStepFeed steps(plant, stats);
    const auto t0 = std::chrono::steady_clock::now();
    // A copy, because the counts run on from the start; subtracting it leaves the timed stretch
    // alone.
    const plant::PlantCounters c0 = plant.counters();
    // The end is an absolute plant time, hence the 0.2 s added again.
    driver.run_until(0.2 + seconds, [&](const plant::PowerStage& p) { stats.mark(p); });
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const plant::PlantCounters& c1 = plant.counters();
    // Called after the clock is read, so it is not timed. A stretch shorter than one line cycle
    // yields NaN for the rms figures and power factor.
    const run::PlateauFigures f = stats.finish(plant);

    std::printf("open-loop plant run: duty %.3f, synchronous %s, 3.3 kW constant-power load\n", settings.duty,
                settings.synchronous ? "on" : "off");
    std::printf("  simulated %.3f s in %.3f s wall: %.1f simulated s per wall s\n", seconds, wall_s,
                seconds / wall_s);
    std::printf("  gate edges %.3g/s, solved events %.3g/s, steps %.3g/s (per wall second)\n",
                static_cast<double>(c1.gate_edges - c0.gate_edges) / wall_s,
                static_cast<double>(c1.solved_events - c0.solved_events) / wall_s,
                static_cast<double>(c1.steps - c0.steps) / wall_s);
    std::printf(
        "  bus %.2f V mean, %.2f V p-p; line %.2f A rms, %.1f W in, %.1f W out, PF %.4f, THD %.2f %%\n",
        f.bus_mean_V, f.bus_peak_to_peak_V, f.line_current_rms_A, f.input_power_W, f.output_power_W,
        f.power_factor, 100.0 * f.current_thd);
    std::printf("  phase rms A %.2f A, B %.2f A; efficiency %.2f %%; shoot-throughs %zu\n", f.phase_a_rms_A,
                f.phase_b_rms_A, 100.0 * f.efficiency, plant.shoot_throughs().size());
    return 0;
}
