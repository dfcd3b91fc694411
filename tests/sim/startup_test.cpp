// The firmware on the chip model over the power stage, from power-up: the start-up sequence by the
// firmware's own pass counts, the bus at the reference the firmware derives from the input, gate
// safety, and byte-identical outputs of identical runs.
//
// The suite runs the whole default scenario once (8 s simulated, a few seconds of wall clock) and
// its tests read that run; the determinism test adds a second run. tests/sim/CMakeLists.txt runs
// the suite as one CTest test, in one process, so the run is shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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

// The default scenario with its files (samples.csv, summary.json) in `dir`.
RunResult run_default_into(const std::filesystem::path& dir) {
    Scenario sc = load_scenario(std::string(VARNIX_SCENARIO_DIR) + "/default.toml");
    sc.output.progress = false;
    sc.output.directory = dir;
    RunResult r = run_scenario(sc, true);
    write_summary_json(r, dir / "summary.json");
    return r;
}

// One run of the default scenario for the whole suite, its files in a folder of this process's own
// (other worktrees run the same tests at the same time).
class SimDefaultScenario : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = std::filesystem::temp_directory_path() / ("varnix_sim_default_" + std::to_string(::getpid()));
        std::filesystem::remove_all(base_);
        run_ = std::make_unique<RunResult>(run_default_into(base_ / "shared"));
    }
    static void TearDownTestSuite() {
        run_.reset();
        std::filesystem::remove_all(base_);
    }
    void SetUp() override { ASSERT_TRUE(run_) << "the suite's default run did not finish"; }

    static const RunResult& run() { return *run_; }
    static std::filesystem::path shared_dir() { return base_ / "shared"; }

    static inline std::unique_ptr<RunResult> run_;
    static inline std::filesystem::path base_;
};

// The firmware's bus target for the input level x (10 x V rms, 2300 at 230 V):
// ((x * 777) >> 11) + 2199 counts, 3071 at 230 V (about 405 V).
double bus_target_counts(double line_rms_V) {
    return std::floor(10.0 * line_rms_V * 777.0 / 2048.0) + 2199.0;
}

TEST_F(SimDefaultScenario, StartsByTheFirmwaresPassCounts) {
    const RunResult& r = run();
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
        if (e.event != MilestoneEvent::RunState || e.t_s < *cleared || e.t_s > *s204) continue;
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

    // The load steps wait for state 204 and then come at their times.
    ASSERT_EQ(r.events.size(), 2U);
    EXPECT_DOUBLE_EQ(r.events[0].t_s, 6.0);
    EXPECT_DOUBLE_EQ(r.events[1].t_s, 7.0);

    // Gate safety over the whole run, under load steps included.
    EXPECT_TRUE(r.shoot_throughs.empty()) << r.shoot_throughs.size() << " shoot-throughs, the first at "
                                          << r.shoot_throughs.front().time_s << " s";
    // The precharge current is limited by the 20 ohm inrush resistor: at most the line peak over it.
    EXPECT_GT(r.inrush_peak_A, 1.0);
    EXPECT_LT(r.inrush_peak_A, 230.0 * std::sqrt(2.0) / 20.0);
}

// Regulation under load. The bus follows the firmware's own reference (VgainU16, still on its way
// from VBUS_REF to the target during standby) within 1 % wherever the voltage loop has room. The
// loop's integrator stops at 2032640, which with the output gain of 14/64 at 230 V caps the
// per-phase amplitude at ((2032640 >> 10) * 14) >> 6 = 434 counts: 10.85 A on the board (25 mA
// per count, 3.5 kW from the line), so every plateau up to full load is within reach. (Beyond the
// ceiling the proportional term supplies the rest from a standing error, the bus below its
// reference: the board of revision 1, see scenarios/board_revision_1.toml.) Half load lies in the
// firmware's phase-mode hysteresis: after the load step's overshoot it may run on phase A alone.
TEST_F(SimDefaultScenario, BusHoldsItsTargetOnEveryLoadPlateau) {
    const RunResult& r = run();
    EXPECT_EQ(r.timeline.count(MilestoneEvent::BusOvComparator), 0U);
    ASSERT_EQ(r.plateaus.size(), 3U) << "standby from state 204, half load, full load";
    const double target = bus_target_counts(r.scenario.board.line_rms_V);
    const double loads_W[] = {20.0, 1650.0, 3300.0};
    const double integrator_ceiling_W =
        230.0 * 2.0 * 434.0 * r.scenario.board.current_sense_A_per_count / std::sqrt(2.0);
    for (std::size_t i = 0; i < r.plateaus.size(); ++i) {
        const PlateauFigures& f = r.plateaus[i].figures;
        SCOPED_TRACE(r.plateaus[i].label);
        EXPECT_FALSE(r.plateaus[i].stopped_s.has_value()) << "no fault reaction";
        EXPECT_NEAR(f.bus_reference_counts, target, 0.03 * target);
        EXPECT_LT(f.bus_peak_to_peak_counts, 0.1 * target) << "the bus holds";
        if (loads_W[i] < integrator_ceiling_W) {
            EXPECT_NEAR(f.bus_mean_counts, f.bus_reference_counts, 0.01 * f.bus_reference_counts);
        } else {
            EXPECT_LT(f.bus_mean_counts, f.bus_reference_counts);
            EXPECT_GT(f.bus_mean_counts, 0.9 * f.bus_reference_counts);
        }
        EXPECT_NEAR(f.output_power_W, loads_W[i], 0.02 * loads_W[i]) << "a constant-power load at its rating";
        // Input at the converter's terminals = output + the change of stored energy + losses, also
        // in burst at standby where the bus capacitor feeds the load for most of the window.
        EXPECT_NEAR(f.balance_W, 0.0, 0.1);
        EXPECT_GT(f.losses_W, 0.0);
        // The harmonics cover the same whole line cycles as the powers, also on the last plateau,
        // which ends with the run inside a step of the plant.
        EXPECT_EQ(f.power_quality.whole_cycles, f.whole_cycles);
        if (i == 0) continue;  // standby: burst, the figures of a loaded PFC do not apply
        EXPECT_GT(f.input_power_W, f.output_power_W);
        EXPECT_GT(f.efficiency, 0.9);
        EXPECT_LT(f.efficiency, 1.0);
        EXPECT_GT(f.power_factor, 0.95);
        EXPECT_LT(f.current_thd, 0.15);
        if (loads_W[i] < 0.55 * 3300.0 && f.phase_balance < 0.01) continue;  // single phase
        EXPECT_NEAR(f.phase_balance, 1.0, 0.2) << "both phases share the load";
    }
    // The bus ripple at full load: the twice-line-frequency estimate P / (omega C V), plus the
    // ESR's share and the switching ripple on the exact solution, on top of what the voltage loop
    // still moves the bus from one line cycle to the next after the load step.
    const PlateauFigures& full = r.plateaus[2].figures;
    const double estimate_V =
        full.output_power_W / (2.0 * std::numbers::pi * r.scenario.board.line_frequency_Hz *
                               r.scenario.board.bus_capacitance_F * full.bus_mean_V);
    EXPECT_GT(full.bus_peak_to_peak_V, estimate_V);
    EXPECT_LT(full.bus_peak_to_peak_V, 1.1 * estimate_V + r.plateaus[2].verdict.cycle_spread_V());
}

// The firmware's polarity flag (AC_cross_zero_flag, 1 = L above N) names the line's polarity in
// every half cycle under load, once the line is 60 V past its zero crossing. It failed when the
// line sense jumped between the rails at the crossing (L and N are converted half a switching
// period apart), so that L - N never passed the flag's window and a whole half cycle ran with the
// other polarity's configuration.
TEST_F(SimDefaultScenario, PolarityFlagFollowsTheLineUnderLoad) {
    const RunResult& r = run();
    ASSERT_FALSE(r.plateaus.empty());
    const double loaded_from_s = r.plateaus.size() > 1 ? r.plateaus[1].figures.start_s : r.end_s;
    std::ifstream in(shared_dir() / "samples.csv");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::vector<std::string> names;
    for (std::stringstream header(line); std::getline(header, names.emplace_back(), ',');) {}
    const auto column = [&names](std::string_view name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const std::size_t t_col = column("t_s"), v_col = column("source_V"),
                      flag_col = column("AC_cross_zero_flag");
    ASSERT_LT(flag_col, names.size());
    std::size_t checked = 0, wrong = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        for (std::stringstream row(line); std::getline(row, cells.emplace_back(), ',');) {}
        const double t_s = std::stod(cells[t_col]);
        const double v = std::stod(cells[v_col]);
        if (t_s < loaded_from_s || std::fabs(v) < 60.0) continue;
        ++checked;
        if ((v > 0.0) != (cells[flag_col] == "1")) ++wrong;
    }
    EXPECT_GT(checked, 1000U);
    EXPECT_EQ(wrong, 0U);
}

// The input-current detector at the board's threshold stays quiet through the run, the full-load
// step's line peak included: no brake through port 4, no stop besides the start-up's stop and
// release, and the bus still regulated at the end (a threshold below the peaks: fault_runs_test.cpp).
TEST_F(SimDefaultScenario, InputCurrentDetectorStaysQuietAtTheBoardsThreshold) {
    const RunResult& r = run();
    EXPECT_LT(r.verdict.figures.line_peak.value, r.scenario.board.input_current_detector_A);
    EXPECT_EQ(r.timeline.count(MilestoneEvent::PortBrake), 0U);
    EXPECT_EQ(r.timeline.count(MilestoneEvent::StopRequest), 2U) << "only the start-up's stop and release";
    EXPECT_GT(r.final_bus_V, 380.0);
}

// A second run of the default scenario gives the same bytes as the suite's run: summary and sample
// file.
TEST_F(SimDefaultScenario, IdenticalRunsGiveIdenticalFiles) {
    const std::filesystem::path again = base_ / "again";
    (void)run_default_into(again);
    const std::string samples = read_file(shared_dir() / "samples.csv");
    EXPECT_GT(samples.size(), 1000000U);
    EXPECT_TRUE(read_file(shared_dir() / "summary.json") == read_file(again / "summary.json"));
    EXPECT_TRUE(samples == read_file(again / "samples.csv"));
}

}  // namespace
}  // namespace varnix::run
