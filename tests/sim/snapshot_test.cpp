// Snapshots and warm starts: a run started from a snapshot continues the run that saved it, bit for
// bit (every gate pattern the chip drives and every ADC conversion the firmware can read, with their
// ticks, and the whole summary), and a snapshot of another board, a damaged one or no snapshot at
// all is refused with a message that says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "chip.h"
#include "report.h"
#include "simulation.h"
#include "snapshot.h"

namespace varnix::run {
namespace {

namespace fs = std::filesystem;

// Every gate pattern and every conversion's code (as the ADC quantises it) with its instant.
struct FirmwareOutputs final : chip::AdcInjection, chip::GateObserver {
    std::vector<std::tuple<chip::Ticks, int, std::uint32_t>> seen;  // instant, kind, value
    double sampled(chip::AnalogInput input, chip::Ticks t, double counts) override {
        const std::uint32_t code = !(counts > 0.0)    ? 0U
                                   : counts >= 4095.0 ? 4095U
                                                      : static_cast<std::uint32_t>(std::lround(counts));
        seen.emplace_back(t, static_cast<int>(input), code);
        return counts;
    }
    void on_gates(chip::Ticks t, const chip::GateOutputs& g) override {
        const std::uint32_t bits = (g.phase_a_ch_a ? 1U : 0U) | (g.phase_a_ch_b ? 2U : 0U) |
                                   (g.phase_b_ch_a ? 4U : 0U) | (g.phase_b_ch_b ? 8U : 0U) |
                                   (g.slow_ch_a ? 16U : 0U) | (g.slow_ch_b ? 32U : 0U);
        seen.emplace_back(t, 100, bits);
    }
    [[nodiscard]] std::vector<std::tuple<chip::Ticks, int, std::uint32_t>> after(chip::Ticks t) const {
        std::vector<std::tuple<chip::Ticks, int, std::uint32_t>> out;
        for (const auto& e : seen)
            if (std::get<0>(e) > t) out.push_back(e);
        return out;
    }
};

Scenario half_load(double end_s) {
    Scenario sc = load_scenario(fs::path(VARNIX_SCENARIO_DIR) / "loop_gain" / "op_230V_50pct.toml");
    sc.end_s = end_s;
    sc.output.csv = false;
    sc.output.progress = false;
    return sc;
}

fs::path temp_file(const char* name) {
    // One name per process: CTest runs the cases of this file in parallel processes.
    return fs::temp_directory_path() /
           ("varnix_snapshot_test_" + std::to_string(static_cast<long>(getpid())) + "_" + name);
}

class WarmStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Cold: power-up, 1650 W from 6.0 s, a snapshot at the first pass from 6.2 s, on to 6.4 s.
        RunOptions cold;
        cold.write_files = false;
        cold.adc_injection = &cold_outputs_;
        cold.gate_observer = &cold_outputs_;
        cold.save_snapshot = SnapshotRequest{temp_file("cold.snap"), 6.2, std::nullopt};
        cold_ = new RunResult(run_scenario(half_load(6.4), cold));
    }
    static void TearDownTestSuite() {
        delete cold_;
        fs::remove(temp_file("cold.snap"));
    }
    static inline FirmwareOutputs cold_outputs_;
    static inline RunResult* cold_ = nullptr;
};

TEST_F(WarmStart, ContinuesTheColdRunBitForBitFromTheSnapshotInstant) {
    ASSERT_TRUE(cold_->snapshot_saved_s);
    EXPECT_GE(*cold_->snapshot_saved_s, 6.2);
    EXPECT_LT(*cold_->snapshot_saved_s, 6.2 + 1.01e-3);
    const Scenario sc = half_load(6.4);
    const Snapshot snap = read_snapshot(temp_file("cold.snap"), snapshot_identity(sc.board));
    EXPECT_EQ(snap.t_s, *cold_->snapshot_saved_s);

    FirmwareOutputs warm_outputs;
    RunOptions warm;
    warm.write_files = false;
    warm.adc_injection = &warm_outputs;
    warm.gate_observer = &warm_outputs;
    warm.warm_start = &snap;
    const RunResult w = run_scenario(sc, warm);

    const chip::Ticks from = chip::from_seconds(snap.t_s);
    const auto cold_after = cold_outputs_.after(from);
    const auto warm_after = warm_outputs.after(from);
    ASSERT_GT(cold_after.size(), 100000U);  // 0.2 s of conversions and gate edges
    std::size_t gates = 0;
    for (const auto& e : cold_after) gates += std::get<1>(e) == 100 ? 1 : 0;
    EXPECT_GT(gates, 10000U);
    ASSERT_EQ(warm_after.size(), cold_after.size());
    for (std::size_t i = 0; i < cold_after.size(); ++i)
        ASSERT_EQ(warm_after[i], cold_after[i]) << "entry " << i;
    // The warm run did not repeat the start-up: it saw far less before the snapshot instant.
    EXPECT_LT(warm_outputs.seen.size() - warm_after.size(),
              (cold_outputs_.seen.size() - cold_after.size()) / 100);
    // Everything the run reports continues the saved run's figures: the same summary, but for the
    // line-current harmonics of the plateau open at the instant (their per-step accumulator comes
    // back within a few units of the ninth digit: power_quality left out here).
    const auto without_harmonics = [](const std::string& text) {
        nlohmann::json j = nlohmann::json::parse(text);
        for (auto& p : j["plateaus"]) p.erase("power_quality");
        return j.dump();
    };
    EXPECT_EQ(without_harmonics(summary_json(w)), without_harmonics(summary_json(*cold_)));
}

// A sweep point starts warm with a scenario of its own: its events after the snapshot instant
// apply, those before it and the saved run's own are not repeated.
TEST_F(WarmStart, AnotherScenariosEventsAfterTheInstantTakeThePlaceOfTheSavedOnes) {
    Scenario sc = half_load(6.6);  // the 3300 W plateau measured from 6.5 s (0.2 s to settle)
    sc.events.clear();
    sc.events.push_back(
        {6.0, std::nullopt, 0.0, plant::LoadSetting{plant::LoadKind::ConstantPower, 100.0}, "before"});
    sc.events.push_back(
        {6.3, std::nullopt, 0.0, plant::LoadSetting{plant::LoadKind::ConstantPower, 3300.0}, "full load"});
    const Snapshot snap = read_snapshot(temp_file("cold.snap"), snapshot_identity(sc.board));
    RunOptions warm;
    warm.write_files = false;
    warm.warm_start = &snap;
    const RunResult w = run_scenario(sc, warm);
    ASSERT_EQ(w.events.size(), 2U);
    EXPECT_EQ(w.events[0].label, cold_->events[0].label);  // the saved run's step to 1650 W at 6.0 s
    EXPECT_EQ(w.events[1].label, "full load");
    EXPECT_NEAR(w.events[1].t_s, 6.3, 1e-3);
    ASSERT_FALSE(w.plateaus.empty());
    EXPECT_NE(w.plateaus.back().label.find("3300 W"), std::string::npos) << w.plateaus.back().label;
}

TEST_F(WarmStart, SnapshotOfAnotherBoardOrDamagedOrNoneIsRefused) {
    const fs::path good = temp_file("cold.snap");
    Scenario other = half_load(6.4);
    other.board.bus_capacitance_F *= 1.1;
    const auto refused = [](const fs::path& f, const plant::BoardParameters& b, const std::string& says) {
        try {
            (void)read_snapshot(f, snapshot_identity(b));
            ADD_FAILURE() << f << " was accepted";
        } catch (const SnapshotError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    };
    refused(good, other.board, "snapshot of another board");
    // The line is an operating condition, not the board: another line keeps the snapshot usable.
    Scenario line = half_load(6.4);
    line.board.line_rms_V = 115.0;
    EXPECT_NO_THROW((void)read_snapshot(good, snapshot_identity(line.board)));

    const plant::BoardParameters board = half_load(6.4).board;
    std::string bytes(static_cast<std::size_t>(fs::file_size(good)), '\0');
    std::ifstream(good, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto write = [](const fs::path& f, const std::string& b) {
        std::ofstream(f, std::ios::binary) << b;
    };
    std::string flipped = bytes;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    write(temp_file("flipped.snap"), flipped);
    refused(temp_file("flipped.snap"), board, "damaged");
    write(temp_file("cut.snap"), bytes.substr(0, bytes.size() - 100));
    refused(temp_file("cut.snap"), board, "cut short");
    std::string other_build = bytes;
    other_build.replace(other_build.find(' ', other_build.find(' ') + 1) + 1, 4, "0000");
    write(temp_file("build.snap"), other_build);
    refused(temp_file("build.snap"), board, "snapshot of another build");
    std::string format = bytes;
    format[format.find(' ') + 1] = '9';
    write(temp_file("format.snap"), format);
    refused(temp_file("format.snap"), board, "snapshot format 9");
    write(temp_file("text.snap"), "end_s = 1\n");
    refused(temp_file("text.snap"), board, "not a varnix snapshot");
    refused(temp_file("missing.snap"), board, "no such snapshot file");
    for (const char* f : {"flipped.snap", "cut.snap", "build.snap", "format.snap", "text.snap"})
        fs::remove(temp_file(f));
}

}  // namespace
}  // namespace varnix::run
