// The validation layer: every number that enters a run inside its stated range, scenario paths that
// are not files, output files that cannot be written, a state matrix that is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "options.h"
#include "output_file.h"
#include "power_stage.h"
#include "report.h"
#include "sample_recorder.h"
#include "scenario.h"
#include "simulation.h"
#include "state_space.h"
#include "validation.h"

namespace varnix::run {
namespace {

// Gives the tables below one string to search: the error text on refusal, or the word "accepted",
// which no row looks for, so a text that parses by mistake fails its row and says why. Only
// ScenarioError is caught; an exception of another type leaves the function and fails the whole
// test.
std::string refusal(const std::string& text) {
    try {
        (void)parse_scenario(text, "test");
    } catch (const ScenarioError& e) {
        return e.what();
    }
    return "accepted";
}

// Walks the field table, so a new board field is covered without a change here. The range is
// looked up by name and the value read through the member pointer of the same entry, which ties
// the two together.
TEST(Validation, EveryBoardFieldHasARangeHoldingTheReferenceBoard) {
    const plant::BoardParameters reference{};
    for (const BoardField& f : board_fields()) {
        SCOPED_TRACE(std::string(f.name));
        const auto range = board_field_range(f.name);
        // Ends the test when a field has no range, since the next lines dereference the optional.
        ASSERT_TRUE(range.has_value());
        EXPECT_TRUE(range->contains(reference.*f.member));
        EXPECT_LE(range->min, range->max);
    }
    EXPECT_NO_THROW(check_board(reference, "board"));
}

// Each row compares only a part of the message. The long rows pin the full key path with the
// "test" prefix, the value and the range; the short ones pin just the key and value. Values come
// back reformatted: -3e-4 in the text is -3e-04 in the message.
TEST(Validation, OutOfRangeValuesAreRefusedNamingKeyValueAndRange) {
    struct Case {
        const char* text;
        const char* message;  // a part of the message: the key path, the value, the range
    };
    // NaN and infinity have their own wording, apart from the range message. Event indices count
    // from 0. An event after a state is judged by its delay alone: with end_s = 2 a delay of 3 s
    // is too late even if the state came at time zero.
    const Case cases[] = {
        {"[board]\nbus_capacitance_F = 0", "test.board.bus_capacitance_F = 0: must lie in 1e-06 ... 0.1 F"},
        {"[board]\nx_capacitance_F = 0", "test.board.x_capacitance_F = 0: must lie in 1e-09 ... 0.001 F"},
        {"[board]\nx_capacitance_F = -1e-6", "x_capacitance_F = -1e-06"},
        {"[board]\nboost_inductance_H = -3e-4", "boost_inductance_H = -3e-04"},
        {"[board]\nsource_inductance_H = 0", "source_inductance_H = 0"},
        {"[board]\nsource_resistance_Ohm = -0.1", "source_resistance_Ohm = -0.1"},
        {"[board]\nrelay_close_delay_s = -1", "relay_close_delay_s = -1"},
        {"[board]\ncurrent_sense_A_per_count = 0", "current_sense_A_per_count = 0"},
        {"[board]\nbus_sense_V_per_count = -0.1", "bus_sense_V_per_count = -0.1"},
        {"[board]\nhrpwm_count_s = 0", "hrpwm_count_s = 0"},
        {"[board]\nline_rms_V = 1e9", "line_rms_V = 1e+09"},
        {"[line]\nrms_V = 1e9", "test.line.rms_V = 1e+09: must lie in 0 ... 400 V rms"},
        {"[line]\nfrequency_Hz = 1e9", "test.line.frequency_Hz = 1e+09: must lie in 40 ... 70 Hz"},
        {"[line]\nfrequency_Hz = 0", "frequency_Hz = 0"},
        {"[line]\nrms_V = nan", "rms_V: expected a finite number"},
        {"[board]\nbus_capacitance_F = inf", "bus_capacitance_F: expected a finite number"},
        {"end_s = 1e9", "test.end_s = 1e+09: must lie in 1e-06 ... 3600 s"},
        {"end_s = 0", "end_s = 0"},
        {"[load]\nkind = \"constant_power\"\nvalue = 1e9", "load.value = 1e+09: must lie in 0 ... 10000 W"},
        {"[load]\nkind = \"resistive\"\nvalue = 0", "load.value = 0: must lie in 0.001 ... 1e+06 Ohm"},
        {"[[events]]\nat_s = 1.0\nline = { frequency_Hz = 1e9 }", "events[0].line.frequency_Hz = 1e+09"},
        {"[[events]]\nat_s = 1.0\nline = { phase_jump_deg = 361 }",
         "events[0].line.phase_jump_deg = 361: must lie in -360 ... 360 deg"},
        {"[[events]]\nat_s = 1.0\nline = { phase_jump_deg = -400 }", "phase_jump_deg = -400"},
        {"[[events]]\nat_s = 1.0\nline = { phase_jump_deg = nan }",
         "phase_jump_deg: expected a finite number"},
        {"[[events]]\nat_s = -1\nload = { value = 5.0 }", "events[0].at_s = -1"},
        {"[[events]]\nat_s = 9.0\nload = { value = 5.0 }", "events[0] (load 5 W) at 9 s comes after the end"},
        {"end_s = 2\n[[events]]\nafter = \"state 204\"\ndelay_s = 3\nload = { value = 5.0 }",
         "at 3 s comes after"},
        {"[[events]]\nat_s = 1\nport = { port = 3, duration_s = 0 }", "duration_s = 0"},
        {"[open_loop]\nduty = nan", "duty: expected a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second call to refusal() runs only when the check fails, to print the message that
        // did come.
        EXPECT_NE(refusal(c.text).find(c.message), std::string::npos) << refusal(c.text);
    }
}

// The TOML reader declares its white-space test unreachable for some characters (found by the
// scenario fuzz target): they are refused before it sees them, with their position.
// The chip counts time in 750ths of its HRPWM count, the plant in 1024ths of the board's: a board
// with another count would put every gate edge the chip drives off the plant's grid. Plant-only
// runs have no chip and take the count.
TEST(Validation, AClosedLoopRunRefusesAnHrpwmCountTheChipDoesNotShare) {
    // The reference board's own count is the one that must pass; the loop then tries counts that
    // must not.
    const plant::BoardParameters reference{};
    EXPECT_NO_THROW(check_closed_loop_time_base(reference, "board"));
    // The first and last counts differ by only about 9 parts in a million (12.5e-6 / 96153 is near
    // 1.30001e-10), and both are refused, each with its own value in the message.
    for (const double count_s : {1.3e-10, 1.0e-10, 12.5e-6 / 96153.0}) {
        SCOPED_TRACE(count_s);
        // Parsed outside the try block, so these counts must pass the board's range check: a
        // refusal here would fail the test instead of being taken for the one expected from
        // run_scenario. The short end_s keeps the open-loop run below cheap.
        Scenario sc =
            parse_scenario("end_s = 1e-4\n[board]\nhrpwm_count_s = " + format_value(count_s), "test");
        try {
            (void)run_scenario(sc, false);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("board.hrpwm_count_s = " + format_value(count_s)), std::string::npos) << what;
            EXPECT_NE(what.find("closed-loop run needs the chip's HRPWM count"), std::string::npos) << what;
        }
        // The same scenario with only the mode changed must run, which shows that the refusal
        // depends on the chip taking part and not on the count itself.
        sc.mode = RunMode::OpenLoop;
        EXPECT_NO_THROW((void)run_scenario(sc, false));
    }
}

// Positions are line and column, both counted from 1. In the second row two spaces follow the line
// break, so the character stands at 2:3; in the third, "end_s = 1.0" fills 11 columns and the
// character is at 12.
TEST(Validation, CharactersTheTomlReaderCannotTestAreRefused) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The rows place the character at the start of a line, after a number, after a backslash and
    // inside quotes, because the refusal must not depend on where the reader would meet it.
    const Case cases[] = {
        {"\xEF\xBB\x96[", "test:1:1: character U+FED6 is not accepted (in a string write it as \\uFED6)"},
        {"name = \"a\"\n  \xEF\xAC\xA6", "test:2:3: character U+FB26"},
        {"end_s = 1.0\xC3\xA9", "test:1:12: character U+00E9"},
        {"mode = \"\"\"x\\\xCD\x90\"\"\"", "test:1:13: character U+0350"},
        {"load = { value = 2*'\xC3\xBA' }", "test:1:21: character U+00FA"},
        {"name = \"\xE3\x81\x82\"", "character U+3042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(refusal(c.text).find(c.message), std::string::npos) << refusal(c.text);
    }
    // Other characters pass, and the escape stands for a refused one.
    EXPECT_EQ(parse_scenario("name = \"\xEF\xAC\xA5 \xEF\xBB\xBF \xE4\xB8\x80\" # \xE4\xB8\x80").name,
              "\xEF\xAC\xA5 \xEF\xBB\xBF \xE4\xB8\x80");
    EXPECT_EQ(parse_scenario("name = \"caf\\u00E9\"").name, "caf\xC3\xA9");
}

// Limits are inclusive: 3600 s, 0 V and 70 Hz all pass, and so does an event at exactly end_s,
// whereas one later than the end is refused.
TEST(Validation, InRangeScenariosStillParse) {
    EXPECT_NO_THROW(
        (void)parse_scenario("end_s = 3600\n[line]\nrms_V = 0\nfrequency_Hz = 70\n[[events]]\nat_s = 3600\n"
                             "load = { value = 0 }"));
    // Zero is legal for these two fields although it is refused for others such as
    // bus_capacitance_F, so the lower limit has to be set field by field.
    EXPECT_NO_THROW(
        (void)parse_scenario("[board]\nsource_damping_resistance_Ohm = 0\nline_float_time_constant_s = 0"));
}

// Gives each test its own folder under the system's temporary directory. The test's name is part
// of the path, so two tests of this fixture don't touch each other's files.
class ScenarioPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("varnix_validation_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Runs after a failed assertion too, and removes the folder with whatever the test left in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ScenarioPathTest, OnlyANonEmptyRegularFileIsAScenario) {
    // Opening and closing without a write leaves a file of zero bytes.
    std::ofstream(dir_ / "empty.toml").close();
    // This file has a size but only white space, so a check of the size alone would let it
    // through. The temporary stream is destroyed at the end of the statement, which puts the bytes
    // on disk before the file is loaded.
    std::ofstream(dir_ / "blank.toml") << "\n  \n";
    // The expected reasons also fix the order of the checks: /dev/null reads as empty, yet it must
    // be reported as not a regular file.
    for (const auto& [path, why] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {dir_, "not a regular file"},
             {"/dev/null", "not a regular file"},
             {dir_ / "missing.toml", "no such file"},
             {dir_ / "empty.toml", "empty scenario file"},
             {dir_ / "blank.toml", "empty scenario file"}}) {
        SCOPED_TRACE(path.string());
        try {
            (void)load_scenario(path);
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST_F(ScenarioPathTest, AFailedWriteOrCloseIsAnError) {
    // A full device: the bytes fail when flushed, at the latest when the file is closed.
    if (std::filesystem::exists("/dev/full")) {
        // The device opens normally and fails only on writing. A hundred bytes usually fit in the
        // stream's buffer, so the error may not show until the flush or the close.
        EXPECT_THROW(write_output("/dev/full", std::string(100, 'x')), OutputError);
        EXPECT_THROW(write_summary_json(RunResult{}, "/dev/full"), OutputError);
        plant::PowerStage stage(plant::BoardParameters{});
        // Built outside the throwing block, so opening the device has to succeed. The probe reads
        // the plant, which is why a power stage with two null pointers is context enough.
        SampleRecorder recorder("/dev/full", {ProbeCatalog::get().find("bus_V", "test")});
        EXPECT_THROW(
            {
                for (int i = 0; i < 1000; ++i)
                    recorder.record(0.0, ProbeContext{&stage, nullptr, nullptr});  // past the stream buffer
                recorder.close();
            },
            OutputError);
    }
    // A folder that cannot hold the file (a path through a regular file fails even for root).
    std::ofstream(dir_ / "plain").close();
    // The parent of the target is a regular file, so here the open itself fails, unlike the full
    // device above. The message must name the file.
    try {
        write_output(dir_ / "plain" / "summary.json", "{}");
        ADD_FAILURE() << "written";
    } catch (const OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("summary.json: cannot be written"), std::string::npos)
            << e.what();
    }
    // The good case: exactly the three bytes given, with nothing added.
    write_output(dir_ / "ok.json", "{}\n");
    EXPECT_EQ(std::filesystem::file_size(dir_ / "ok.json"), 3U);
}

// One bad entry off the diagonal must be enough. Infinity and NaN are tried separately because
// they compare differently: infinity exceeds every finite limit, while an ordered comparison with
// NaN is false whichever way it is written.
TEST(Validation, ANonFiniteStateMatrixIsRefusedNotLoopedOn) {
    plant::StateMatrix m = plant::StateMatrix::identity();
    m(0, 1) = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)plant::exponential(m, 1e-6), std::domain_error);
    m(0, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW((void)plant::exponential(m, 1e-6), std::domain_error);
}

}  // namespace
}  // namespace varnix::run

namespace varnix::tools {
namespace {

// The arguments come without a program name. The value -0.5 starts with a dash but must be read as
// the duty, not as another option. For --end the range is the one that end_s has in a scenario,
// with the option's name in place of the key path.
TEST(Validation, CommandLineNumbersAreFiniteAndInRange) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--end", "inf"}, "--end: expected a finite number, got 'inf'"},
        {{"--end", "nan"}, "--end: expected a finite number"},
        {{"--end", "1e9"}, "--end = 1e+09: must lie in 1e-06 ... 3600 s"},
        {{"--end", "0"}, "--end = 0: must lie in"},
        {{"--open-loop", "--duty", "nan"}, "--duty: expected a finite number"},
        {{"--open-loop", "--duty", "-0.5"}, "--duty = -0.5: must lie in 0 ... 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        try {
            (void)parse_options(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The upper limit itself is accepted.
    EXPECT_DOUBLE_EQ(*parse_options(std::vector<const char*>{"--end", "3600"}).end_s, 3600.0);
}

}  // namespace
}  // namespace varnix::tools
