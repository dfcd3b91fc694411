// varnix-sim's command line: what each option changes in the scenario, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_options.h"
#include "options.h"
#include "validation.h"

namespace varnix::tools {
namespace {

// Option words become a SimOptions in parse_options, and apply_options then writes those choices
// onto a run::Scenario that the caller owns. The tests look at both stages: values that cannot be
// used must already throw while parsing, whereas effects on output, mode, expectations, probes and
// captures are read from the scenario afterwards. The rest covers the text side, meaning the help,
// the benchmark report and the path of the default scenario. Argument lists here begin with the
// first option, without a program name.
SimOptions parse(std::vector<const char*> args) { return parse_options(args); }

TEST(SimOptions, OptionsOverrideTheScenario) {
    run::Scenario sc;
    apply_options(parse({"--out", "somewhere", "--end", "6.5", "--decimation", "3", "--quiet"}), sc);
    EXPECT_EQ(sc.output.directory, std::filesystem::path("somewhere"));
    EXPECT_DOUBLE_EQ(sc.end_s, 6.5);
    EXPECT_EQ(sc.output.decimation, 3);
    EXPECT_FALSE(sc.output.progress);
    // Options that were not given must leave the scenario's defaults alone: --quiet turns off
    // progress but not the CSV.
    EXPECT_TRUE(sc.output.csv);
    EXPECT_EQ(sc.mode, run::RunMode::ClosedLoop);

    run::Scenario ol;
    apply_options(parse({"--open-loop", "--duty", "0.3", "--sync", "on", "--relay", "open", "--no-csv"}), ol);
    EXPECT_EQ(ol.mode, run::RunMode::OpenLoop);
    EXPECT_DOUBLE_EQ(ol.open_loop.duty, 0.3);
    EXPECT_TRUE(ol.open_loop.synchronous);
    EXPECT_FALSE(ol.open_loop.relay_on);
    EXPECT_FALSE(ol.output.csv);

    // no_plots is read from the parsed options, since it is checked there and not through a
    // scenario.
    EXPECT_FALSE(parse({"--quiet"}).no_plots);
    EXPECT_TRUE(parse({"--no-plots"}).no_plots);

    run::Scenario bench;
    apply_options(parse({"--bench"}), bench);
    // --bench alone has to switch off both outputs, without --no-csv or --quiet beside it.
    EXPECT_FALSE(bench.output.csv);
    EXPECT_FALSE(bench.output.progress);
}

TEST(SimOptions, AnotherEndOrModeDropsTheScenarioExpectations) {
    // Each case needs a fresh scenario, because apply_options changes it in place and a dropped
    // expectation would carry over into the next case.
    const auto expecting = [] {
        run::Scenario sc;
        sc.expect.max_line_current_A = 30.0;
        return sc;
    };
    struct Case {
        std::vector<const char*> args;
        bool kept;
    };
    // Output options leave the simulated run as it was, so its expected figures still hold; a
    // different end time or mode makes them meaningless.
    for (const Case& c : {Case{{"--quiet", "--no-csv", "--decimation", "2"}, true},
                          Case{{"--end", "6.5"}, false}, Case{{"--open-loop"}, false}}) {
        run::Scenario sc = expecting();
        apply_options(parse(c.args), sc);
        EXPECT_EQ(sc.expect.any(), c.kept) << c.args.front();
    }
}

TEST(SimOptions, RefusesWhatItCannotUse) {
    // The duty of 0.3 is valid in itself, as the first test shows; it is refused here because
    // --open-loop is absent.
    const std::vector<std::vector<const char*>> bad = {
        {"--frobnicate"},
        {"--end"},
        {"--end", "soon"},
        {"--end", "-1"},
        {"--decimation", "0"},
        {"--decimation", "2.5"},
        {"--duty", "0.3"},
        {"--open-loop", "--duty", "1.2"},
        {"--open-loop", "--sync", "maybe"},
        {"--open-loop", "--relay", "ajar"},
    };
    for (const auto& args : bad) EXPECT_THROW(parse(args), std::invalid_argument) << args.front();
}

TEST(SimOptions, HelpListsEveryOptionWithTheRangeItChecks) {
    const std::string help = usage();
    for (const char* opt : {"--scenario", "--out", "--end", "--decimation", "--no-csv", "--no-plots",
                            "--quiet", "--bench", "--check", "--open-loop", "--duty", "--sync", "--relay",
                            "--help", "--list-probes", "--probe", "--capture"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
    // The expected text is built from the shared Range constants, so a changed limit must show up
    // in the help without an edit here.
    for (const run::Range* r : {&run::kEndTimeRange, &run::kDecimationRange, &run::kDutyRange})
        EXPECT_NE(help.find(with_range("", *r)), std::string::npos) << with_range("", *r);
    EXPECT_NE(help.find("\nExit status: "), std::string::npos);
}

TEST(SimOptions, ARepeatedOptionTakesItsLastValue) {
    // The second --end replaces 1 with 2.5, and the --decimation between them keeps its 4.
    const SimOptions o = parse({"--end", "1", "--decimation", "4", "--end", "2.5"});
    EXPECT_DOUBLE_EQ(*o.end_s, 2.5);
    EXPECT_EQ(*o.decimation, 4);
}

TEST(SimOptions, ProbesAndCapturesRepeatInOrder) {
    const SimOptions o =
        parse({"--probe", "bus_V", "--capture", "{ name = \"a\", trigger = { at_s = 1 }, post_s = 0.1 }",
               "--probe", "gate_*", "--capture", "{ name = \"b\", trigger = { at_s = 2 }, post_s = 0.1 }"});
    EXPECT_EQ(o.probes, (std::vector<std::string>{"bus_V", "gate_*"}));
    run::Scenario sc;
    // A probe set beforehand tells replacing from appending: appending would leave three entries
    // instead of two.
    sc.record = {"VbusU16"};
    apply_options(o, sc);
    EXPECT_EQ(sc.record, o.probes) << "--probe replaces [record]";
    ASSERT_EQ(sc.captures.size(), 2U);
    EXPECT_EQ(sc.captures[0].name, "a");
    EXPECT_EQ(sc.captures[1].name, "b");
    // A capture the changed run cannot hold is a bad command line.
    run::Scenario shorter;
    // The capture would run from 0.01 s to 0.11 s, past the end at 0.05 s.
    EXPECT_THROW(apply_options(parse({"--end", "0.05", "--capture",
                                      "{ name = \"a\", trigger = { at_s = 0.01 }, post_s = 0.1 }"}),
                               shorter),
                 std::invalid_argument);
}

// --bench: the speed ratio, then every count with its rate per simulated second; chip sources that
// never fired are left out, the plant's steps split by what ended them, the chip's events per
// sampling interrupt.
TEST(SimOptions, BenchReportsTheRatioAndEveryCountPerSimulatedSecond) {
    run::RunResult r;
    r.end_s = 2.0;
    r.wall_s = 0.5;
    r.counters.chip_events = 3000;
    // The two sources that fired add up to the 3000 chip events; the zero entry is there to be
    // left out of the report.
    r.counters.chip_events_by_kind = {{"HRPWM1", 2000}, {"ADC1", 1000}, {"CMP3", 0}};
    r.counters.plant_steps = 1000;
    r.counters.plant_gate_edges = 300;
    r.counters.plant_solved_events = 100;
    r.counters.adc_reads = 800;
    r.counters.sampling_interrupts = 120;
    std::ostringstream out;
    print_bench("default", r, out);
    const std::string s = out.str();
    // Rates divide by the 2 simulated seconds, so 3000 events give 1500. Grid points and inputs
    // are the remaining plant steps, 1000 - 300 - 100 = 600, and 3000 events over 120 interrupts
    // give 25.0. The column spacing is part of the match, and the part with a line break also
    // fixes which line follows.
    for (const char* part : {"benchmark: default, 2.000 simulated s in 0.500 s wall clock",
                             "4.000 simulated s per wall-clock s (4.00x faster than real time)",
                             "  chip events                      3000  (1500 per simulated s)",
                             "    HRPWM1                         2000  (1000 per simulated s)",
                             "    at gate edges                   300  (150 per simulated s)",
                             "    at grid points, inputs          600  (300 per simulated s)",
                             "    per sampling interrupt         25.0\n  environment advances",
                             "  sampling interrupts               120  (60 per simulated s)",
                             "  ADC results read                  800  (400 per simulated s)"})
        EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
    EXPECT_EQ(s.find("CMP3"), std::string::npos) << s;
}

TEST(SimOptions, TheDefaultScenarioIsFound) {
    // Only the file name and its existence are checked, so the scenario folder may move as long as
    // the lookup still finds it.
    const std::filesystem::path p = default_scenario_path();
    EXPECT_EQ(p.filename(), "default.toml");
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

}  // namespace
}  // namespace varnix::tools
