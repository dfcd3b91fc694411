// The firmware on the chip model over the power stage, from power-up: the start-up sequence by the
// firmware's own pass counts, the bus at the reference the firmware derives from the input, gate
// safety, and byte-identical outputs of identical runs.
//
// A full default run (8 s simulated) takes many minutes; this run stops at 6.42 s, which still covers
// the whole start (state 204 comes about 5.35 s after power-up) and a load plateau with the bus
// reference at its target.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "report.h"
#include "simulation.h"

namespace varnix::run {
namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cold start at 230 V / 50 Hz with a 20 W standby load; 0.72 s after state 204, when the bus
// reference has moved from VBUS_REF (3186) to the target for the input (one count per 6 passes over
// about 115 counts), half load. The run ends 0.35 s into the load plateau.
constexpr const char* kStartScenario = R"(
    name = "start"
    end_s = 6.42
    plateau_settle_s = 0.15
    [line]
    rms_V = 230.0
    frequency_Hz = 50.0
    [load]
    kind = "constant_power"
    value = 20.0
    [[events]]
    after = "state 204"
    delay_s = 0.72
    load = { kind = "constant_power", value = 1650.0 }
    label = "half load with the reference at its target"
    [output]
    csv = false
    progress = false
)";

// One run serves every check below: each closed-loop run takes minutes of wall clock.
TEST(SimStartup, ColdStartReachesRegulationByTheFirmwaresCounts) {
    const RunResult r = run_scenario(parse_scenario(kStartScenario), false);
    const Timeline& t = r.timeline;
    const auto inside = t.first_input_inside_s();
    const auto cleared = t.first({MilestoneKind::InputFaultCleared, 0});
    const auto s204 = t.first({MilestoneKind::RunState, 204});
    ASSERT_TRUE(inside && cleared && s204);

    // Input supervision: the window timer counts the passes with the level inside and clears the
    // under-voltage fault of start-up in the 3601st; passes in the hysteresis band after the first
    // inside pass pause it, each delaying the clear by one pass.
    EXPECT_EQ(t.inside_passes_at_clear(), 3601);
    EXPECT_EQ(r.pass_at(*cleared).value() - r.pass_at(*inside).value(), 3600 + t.band_passes_before_clear());
    EXPECT_LT(*inside, 0.5) << "a good line is inside the window long before the timer runs out";

    // Sequencer: state 204 in the 1572nd pass after the recovery pass, through 192, 193, 194, 195
    // once each, with the relay contact closing while it waits in 194.
    EXPECT_EQ(r.pass_at(*s204).value() - r.pass_at(*cleared).value(), 1572);
    std::vector<std::int64_t> states;
    std::optional<double> s194, s195;
    for (const TimelineEntry& e : t.entries()) {
        if (e.event != MilestoneEvent::RunState || e.t_s < *cleared) continue;
        states.push_back(e.value);
        if (e.value == 194) s194 = e.t_s;
        if (e.value == 195) s195 = e.t_s;
    }
    EXPECT_EQ(states, (std::vector<std::int64_t>{192, 193, 194, 195, 204}));
    const auto relay = t.first({MilestoneKind::RelayClosed, 0});
    ASSERT_TRUE(relay && s194 && s195);
    EXPECT_GT(*relay, *s194);
    EXPECT_LT(*relay, *s195);
    // 195 comes 20 passes after the relay output; the contact closes 8 ms after the output.
    EXPECT_NEAR(*relay - (*s195 - 0.020), r.scenario.board.relay_close_delay_s, 1e-4);

    // Gate safety over the whole run.
    EXPECT_TRUE(r.shoot_throughs.empty()) << r.shoot_throughs.size() << " shoot-throughs, the first at "
                                          << r.shoot_throughs.front().time_s << " s";
    // The precharge current is limited by the 20 ohm inrush resistor: at most the line peak over it.
    EXPECT_GT(r.inrush_peak_A, 1.0);
    EXPECT_LT(r.inrush_peak_A, 230.0 * std::sqrt(2.0) / 20.0);

    // Regulation at load: the firmware's bus target for a 230 V line is x = 10 x V rms = 2300,
    // ((x * 777) >> 11) + 2199 = 3071 counts (about 405 V); the bus mean holds it within 1 %.
    ASSERT_EQ(r.plateaus.size(), 2U) << "standby from state 204, then the load step";
    const PlateauReport& loaded = r.plateaus.back();
    const PlateauFigures& f = loaded.figures;
    SCOPED_TRACE(loaded.label);
    const double target_counts = std::floor(10.0 * r.scenario.board.line_rms_V * 777.0 / 2048.0) + 2199.0;
    EXPECT_NEAR(f.bus_mean_counts, target_counts, 0.01 * target_counts);
    // The load draws its power, the line delivers it and the losses, at a power factor of a PFC.
    EXPECT_NEAR(f.output_power_W, 1650.0, 0.02 * 1650.0);
    EXPECT_GT(f.input_power_W, f.output_power_W);
    EXPECT_GT(f.efficiency, 0.9);
    EXPECT_LT(f.efficiency, 1.0);
    EXPECT_GT(f.power_factor, 0.9);
}

// Two runs of the same scenario give the same bytes: summary and sample file.
TEST(SimDeterminism, IdenticalRunsGiveIdenticalFiles) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "varnix_sim_determinism";
    std::filesystem::remove_all(base);
    std::string summaries[2], samples[2];
    for (int i = 0; i < 2; ++i) {
        // Up to the first switching after the relay has closed: every part of the loop has acted.
        Scenario sc = parse_scenario(R"(
            end_s = 4.45
            [load]
            kind = "constant_power"
            value = 20.0
            [[events]]
            after = "relay closed"
            delay_s = 0.02
            load = { kind = "resistive", value = 2000.0 }
            [output]
            decimation = 4
            progress = false
        )");
        sc.output.directory = base / std::to_string(i);
        const RunResult r = run_scenario(sc, true);
        write_summary_json(r, sc.output.directory / "summary.json");
        summaries[i] = read_file(sc.output.directory / "summary.json");
        samples[i] = read_file(sc.output.directory / "samples.csv");
        ASSERT_TRUE(r.timeline.first({MilestoneKind::RelayClosed, 0}).has_value()) << "the run must reach switching";
    }
    EXPECT_GT(samples[0].size(), 100000U);
    EXPECT_TRUE(summaries[0] == summaries[1]);
    EXPECT_TRUE(samples[0] == samples[1]);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace varnix::run
