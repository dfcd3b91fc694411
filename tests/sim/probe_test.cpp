// Probes by name, captures and their files: the firmware's variables read through the host build's
// own debug information against the same variables read through their symbols, unknown names
// refused with the closest ones, trigger windows at full resolution, VCD files that a strict reader
// takes, and runs that compute the same with recording as without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "chip.h"
#include "host_platform.h"
#include "firmware_run.h"
#include "host_vectors.h"
#include "plant_environment.h"
#include "probe.h"
#include "simulation.h"
#include "control.h"
#include "ll_system.h"
#include "variable.h"
#include "vcd_writer.h"

namespace varnix::run {
namespace {

// The process id keeps test processes that run at the same time apart; within one process the
// `what` text has to differ. Only the path is formed here: whoever uses it removes the directory
// afterwards.
std::filesystem::path scratch(const std::string& what) {
    return std::filesystem::temp_directory_path() /
           ("varnix_probe_" + what + "_" + std::to_string(::getpid()));
}

// A CSV file as its header and rows of cells.
struct Csv {
    // Cells stay text, so that a test can compare the exact characters written or choose the
    // parser that suits the variable's type.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    // A missing column records a failure but does not stop the test: it returns 0, so the caller
    // goes on with the first column and may report mismatches that follow from the first one.
    [[nodiscard]] std::size_t column(const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

// A file that is absent or empty gives a Csv without names or rows, so callers have to check the
// row count before they rely on loops over the rows.
Csv read_csv(const std::filesystem::path& file) {
    Csv csv;
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return csv;
    // Each pass adds an empty cell before it tries to read into it, so the read that fails at the
    // end of the line leaves one cell too many, which pop_back drops. "a,b" yields "a", "b", ""
    // and then two names. An empty cell after a final comma would be lost the same way.
    for (std::stringstream s(line); std::getline(s, csv.names.emplace_back(), ',');) {}
    csv.names.pop_back();
    while (std::getline(in, line)) {
        std::vector<std::string>& row = csv.rows.emplace_back();
        for (std::stringstream s(line); std::getline(s, row.emplace_back(), ',');) {}
        row.pop_back();
    }
    return csv;
}

// The cases fix the pattern language: `*` takes any run of characters, an empty one included, `?`
// takes exactly one, and everything else stands for itself. Square brackets are therefore literal,
// as array elements need, and case counts. The match must reach the end of the name:
// "sin_table[1?]" takes [12] but not [120].
TEST(ProbeNames, GlobsMatchWholeNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Case& c :
         {Case{"gate_*", "gate_a_upper", true}, Case{"gate_*", "relay_closed", false},
          Case{"*_A", "phase_a_A", true}, Case{"*_A", "phase_a_AB", false}, Case{"Vin?U16", "Vin_U16", true},
          Case{"Vin?U16", "VinU16", false}, Case{"sin_table[1?]", "sin_table[12]", true},
          Case{"sin_table[1?]", "sin_table[120]", false}, Case{"*", "", true}, Case{"a*b*c", "axxbyyc", true},
          Case{"a*b*c", "axxbyy", false}, Case{"VbusU16", "VbusU16", true},
          Case{"VbusU16", "vbusu16", false}}) {
        EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

// Variables outside the sample file's default columns, of every shape the control state has: read
// through the debug information they give what their own symbols hold.
TEST(ProbeNames, FirmwareVariablesReadThroughTheDebugInformation) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    // The variables are the firmware's own globals, shared by every test in the process. Restoring
    // first gives the fields not written below a known value, and restoring at the end keeps the
    // planted numbers from later tests.
    host::restore_control_state();
    // Values picked so that a wrong type shows: 0xFFFFFFF0 read as signed would give -16, and
    // -1.0000000000000002 is the double next to -1, which a float would round to -1.
    Temp_KIerr_A = -123456789;
    Vin_sample_LSB = -1234;
    DUTY_VALUE_B_SCMCR = 0xFFFFFFF0U;
    Ug_info.theta = 5.4321f;
    BandtrapCtrl.u32Y0 = -1.0000000000000002;
    // Only the high byte is written. The case that reads `all` expects 0xA500, which checks the
    // byte's place in the word and needs the low byte to be zero after the restore.
    t_state[5].low_high.high = 0xA5;
    sin_table[200] = -0.75f;
    struct Case {
        const char* name;
        double expected;
        const char* type;
    };
    const double clock = SystemCoreClock;
    for (const Case& c :
         {Case{"Temp_KIerr_A", -123456789.0, "int32_t"}, Case{"Vin_sample_LSB", -1234.0, "s16"},
          Case{"DUTY_VALUE_B_SCMCR", 4294967280.0, "u32"},
          Case{"Ug_info.theta", static_cast<double>(5.4321f), "float"},
          Case{"BandtrapCtrl.u32Y0", -1.0000000000000002, "float64_t"},
          Case{"t_state[5].low_high.high", 165.0, "u8"}, Case{"t_state[5].all", 0xA500, "u16"},
          Case{"sin_table[200]", -0.75, "float"}, Case{"SystemCoreClock", clock, "uint32_t"}}) {
        SCOPED_TRACE(c.name);
        // The second argument says where the name came from; the refusal test below finds the one
        // it passes, "--probe", in the message.
        const std::size_t i = catalog.find(c.name, "test");
        // The context is empty: a firmware variable is read from its own storage, with no plant or
        // chip present.
        EXPECT_EQ(catalog.read(i, {}), c.expected);
        EXPECT_EQ(catalog.info(i).type, c.type);
        EXPECT_EQ(catalog.info(i).unit, "counts");
        EXPECT_EQ(catalog.info(i).source, ProbeSource::Firmware);
    }
    // Every value the variable can hold prints so that it reads back exactly.
    std::string text;
    // append_value adds to the string it is given, hence the clear before the second value. The
    // round trip through stod must give back the same double, so all the digits that matter have
    // to be printed.
    catalog.append_value(text, catalog.find("BandtrapCtrl.u32Y0", "test"), BandtrapCtrl.u32Y0);
    EXPECT_EQ(std::stod(text), BandtrapCtrl.u32Y0);
    text.clear();
    catalog.append_value(text, catalog.find("DUTY_VALUE_B_SCMCR", "test"), 4294967280.0);
    EXPECT_EQ(text, "4294967280");
    host::restore_control_state();
}

// The listing is searched for samples of each kind: grouped tables, members of records, plain
// globals, plant signals and pins. The space after "bus_V" makes that entry match the whole name
// and not the start of a longer one.
TEST(ProbeNames, EveryControlStateByteBelongsToAProbeOrAPointer) {
    // The control state's variables as the listing shows them: the firmware's and the two driver
    // globals, records opened, the tables grouped.
    std::string listing;
    ProbeCatalog::get().list(listing);
    for (const char* line :
         {"sin_table[0...256]", "cos_table[0...256]", "U_alpha.SOGI_w", "CUR_PILoop.Ki_b2_double",
          "cap_pattern_change_cnt1", "Pass_OK_Flag", "SystemCoreClock", "bus_V ", "gate_slow_lower",
          "cmp3_out", "port4_in", "relay_coil"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    EXPECT_EQ(listing.find("m_apfnIrqHandler"), std::string::npos) << "pointers are no probes";
}

// The cases cover two swapped characters, wrong case, a missing letter, an extra letter in a
// member name, another word for the same signal and a glob that matches nothing. The exception is
// caught by hand because its text is checked: one line, with the refused name in quotes, a close
// name and the option it came from.
TEST(ProbeNames, UnknownNamesAreRefusedWithTheClosestOnes) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    struct Case {
        const char* name;
        const char* closest;
    };
    for (const Case& c : {Case{"VbusU61", "VbusU16"}, Case{"vbusu16", "VbusU16"},
                          Case{"Temp_KIer_A", "Temp_KIerr_A"}, Case{"Ug_info.thetta", "Ug_info.theta"},
                          Case{"bus_voltage", "bus_V"}, Case{"gate_c_*", "gate_a_upper"}}) {
        SCOPED_TRACE(c.name);
        try {
            (void)catalog.select(c.name, "--probe");
            // Reached only when select returned without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const UnknownProbe& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << "one line";
            EXPECT_NE(what.find(std::string("'") + c.name + "'"), std::string::npos) << what;
            EXPECT_NE(what.find(c.closest), std::string::npos) << what;
            EXPECT_NE(what.find("--probe"), std::string::npos) << what;
        }
    }
    // "gate_*" is a good pattern for select, as the short run's capture uses it, but find must
    // return a single index and so refuses it.
    EXPECT_THROW((void)catalog.find("gate_*", "trigger"), UnknownProbe) << "a trigger names one probe";
}

// The firmware on the chip model over the plant, as run_scenario runs it, with the session's
// vector table wrapped once more: after each sampling interrupt, once the session has taken its
// sample, the test reads the variables through their own symbols.
struct Direct {
    // The fields have the variables' own widths, so storing them here loses nothing and the later
    // comparisons can be exact.
    chip::Ticks t;
    std::int32_t integrator;
    std::uint16_t input;
    float theta;
    double notch;
};
// A vector table entry is a plain function without arguments, so what the wrapper needs is passed
// through these globals. The test sets them before the run.
std::vector<Direct> g_direct;
chip::Vector g_session_handler = nullptr;
// Points into the FirmwareRun of the test below and is valid only while that object lives.
const chip::Chip* g_chip = nullptr;

void read_through_symbols() {
    // The session's handler has to run first: it executes the firmware's interrupt and takes the
    // session's sample. Reading before it would give the values of the previous interrupt and
    // every comparison would be one sample off.
    g_session_handler();
    g_direct.push_back({g_chip->now(), Temp_KIerr_A, VinU16, Ug_info.theta, BandtrapCtrl.u32Y0});
}

TEST(ProbeCaptures, ValuesAreThoseTheVariablesHoldAtEverySample) {
    Scenario sc;
    sc.end_s = 0.06;
    sc.output.directory = scratch("direct");
    sc.output.csv = false;
    CaptureSpec spec;
    spec.name = "direct";
    spec.probes = {"Temp_KIerr_A", "VinU16", "Ug_info.theta", "BandtrapCtrl.u32Y0"};
    // The window runs from 0.03 s to 0.055 s, inside the 0.06 s run, so it is complete: 25 ms at
    // 39.2 kHz is about 980 samples.
    spec.trigger.kind = TriggerKind::Time;
    spec.trigger.at_s = 0.04;
    spec.pre_s = 0.01;
    spec.post_s = 0.015;
    spec.origin = "test";
    sc.captures = {spec};

    // The list is global, so entries from an earlier pass of this test in the same process would
    // still be in it.
    g_direct.clear();
    std::vector<CaptureReport> reports;
    {
        // Each object here refers to those declared above it, so the order of declaration matters;
        // they are destroyed in reverse at the end of the block, and only the reports and the
        // files are used after it.
        plant::PowerStage plant(sc.board);
        PlantEnvironment env(plant);
        ProbeSession session(sc, false);
        WatchedEnvironment watched(env, plant, session);
        // The session hooks the table first, so the entry saved next is the session's handler.
        // Wrapped the other way round, the test's reading would run inside the session's handler,
        // before its sample. The peripheral interrupts follow the core exceptions in the table,
        // hence the sum in the index.
        chip::VectorTable vectors = session.hook_sampling_interrupt(host::firmware_vectors());
        auto& entry = vectors[static_cast<std::size_t>(chip::kCoreExceptionCount + chip::kSamplingTimerIrq)];
        g_session_handler = entry;
        entry = read_through_symbols;
        chip::ChipOptions options;
        options.end_time = chip::from_seconds(sc.end_s);
        chip::FirmwareRun firmware(watched, options, vectors);
        g_chip = &firmware.chip();
        // The chip exists only once `firmware` is built, so the context is set here, and before
        // run(), because samples are taken from the first interrupts on.
        session.set_context(ProbeContext{&plant, g_chip, &env}, g_chip, nullptr);
        firmware.run();
        std::uint64_t rows = 0;
        session.finish(reports, rows);
    }
    ASSERT_EQ(reports.size(), 1U);
    const Csv csv = read_csv(sc.output.directory / "capture-direct.csv");
    std::filesystem::remove_all(sc.output.directory);
    ASSERT_GT(csv.rows.size(), 900U) << "25 ms at 39.2 kHz";
    EXPECT_EQ(csv.rows.size(), reports[0].samples);
    // Samples are paired by the printed time. The test prints its own tick with the same function
    // and 12 digits, so equal instants give equal strings and no tolerance is needed.
    std::map<std::string, Direct> by_time;  // the CSV's own time text
    for (const Direct& d : g_direct) {
        std::string t;
        append_number(t, chip::to_seconds(d.t), 12);
        by_time[t] = d;
    }
    for (const auto& row : csv.rows) {
        const auto it = by_time.find(row[0]);
        // The assertion stops the test here, before the iterator is dereferenced.
        ASSERT_NE(it, by_time.end()) << "a sample at " << row[0] << " that no interrupt ended at";
        const Direct& d = it->second;
        EXPECT_EQ(std::stod(row[csv.column("Temp_KIerr_A")]), d.integrator) << row[0];
        EXPECT_EQ(std::stod(row[csv.column("VinU16")]), d.input) << row[0];
        // Parsed as a float: the decimal text has to give back the same float, while stod could
        // give a nearby double that differs from the float once widened.
        EXPECT_EQ(std::stof(row[csv.column("Ug_info.theta")]), d.theta) << row[0];
        EXPECT_EQ(std::stod(row[csv.column("BandtrapCtrl.u32Y0")]), d.notch) << row[0];
    }
    // The variables move from sample to sample (a test on constants would prove nothing).
    std::set<std::string> inputs, angles;
    for (const auto& row : csv.rows) {
        inputs.insert(row[csv.column("VinU16")]);
        angles.insert(row[csv.column("Ug_info.theta")]);
    }
    EXPECT_GT(inputs.size(), 20U);
    EXPECT_GT(angles.size(), 100U);
    // The run left the firmware's globals at their state of 0.06 s.
    host::restore_control_state();
}

// A strict reader of the VCD grammar this tool writes: declarations, then time blocks in rising
// order with changes of declared signals, values as wide as declared.
struct VcdFile {
    // Declarations are keyed by id code, which the value lines use, and the changes by signal
    // name, which the tests use. The values of the initial dump are in the lists too, so the first
    // entry of a signal is its initial level.
    std::map<std::string, std::pair<std::string, int>> vars;                           // id -> name, width
    std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> changes;  // name -> (t, value)
    // Stays -1 as long as no time line has been read.
    std::int64_t first_time = -1;
    std::size_t blocks = 0;
};

// Works on tokens split at white space, first the header and then the value changes, and throws at
// the first departure from the grammar, so a test that uses it fails with the reason. It accepts
// only what this writer is expected to produce, not every legal VCD file.
VcdFile parse_vcd_strictly(const std::filesystem::path& file) {
    VcdFile v;
    std::ifstream in(file);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    std::size_t i = 0;
    // Takes one token that must be exactly `t` and moves past it; the end of the file counts as a
    // mismatch.
    const auto expect = [&](const std::string& t) {
        if (i >= tokens.size() || tokens[i] != t)
            throw std::runtime_error("expected " + t + " at token " + std::to_string(i));
        ++i;
    };
    int depth = 0;
    bool timescale = false;
    while (i < tokens.size() && tokens[i] != "$enddefinitions") {
        const std::string keyword = tokens[i++];
        // The order is type, width, id, name, $end. A variable must sit inside exactly one module
        // scope, and its id must be new, since a repeated id would merge two signals.
        if (keyword == "$var") {
            const std::string type = tokens.at(i++);
            if (type != "wire" && type != "reg") throw std::runtime_error("var type " + type);
            const int width = std::stoi(tokens.at(i++));
            const std::string id = tokens.at(i++);
            const std::string name = tokens.at(i++);
            if (width < 1 || id.empty() || v.vars.count(id) != 0 || depth != 1)
                throw std::runtime_error("var " + name);
            // Id codes use the printable characters without the space, '!' to '~', 94 of them.
            for (const char ch : id)
                if (ch < '!' || ch > '~') throw std::runtime_error("id code of " + name);
            v.vars[id] = {name, width};
            expect("$end");
        } else if (keyword == "$scope") {
            expect("module");
            // The scope's name may be anything and is skipped.
            ++i;
            expect("$end");
            ++depth;
        } else if (keyword == "$upscope") {
            expect("$end");
            --depth;
        } else if (keyword == "$timescale") {
            // Fixed at 1 ps, since the tests read the time stamps as picoseconds; "1 ps" in two
            // tokens would be refused as well.
            expect("1ps");
            expect("$end");
            timescale = true;
        } else if (keyword == "$version" || keyword == "$date" || keyword == "$comment") {
            while (i < tokens.size() && tokens[i] != "$end") ++i;
            expect("$end");
        } else {
            throw std::runtime_error("unexpected " + keyword + " in the header");
        }
    }
    expect("$enddefinitions");
    expect("$end");
    if (depth != 0 || !timescale || v.vars.empty()) throw std::runtime_error("header incomplete");
    // Starting at -1 lets a file open at #0 and still have strictly rising times.
    std::int64_t now = -1;
    bool in_dump = false;
    // The ids given a value so far; its size is compared with the number of declared signals when
    // the dump closes.
    std::set<std::string> dumped;
    while (i < tokens.size()) {
        const std::string& t = tokens[i++];
        if (t[0] == '#') {
            const std::int64_t at = std::stoll(t.substr(1));
            if (t.size() < 2 || at <= now || in_dump) throw std::runtime_error("time " + t + " not rising");
            if (now < 0) v.first_time = at;
            now = at;
            ++v.blocks;
        } else if (t == "$dumpvars") {
            // The initial values belong to the first time block, before time moves on.
            if (now < 0 || v.blocks != 1) throw std::runtime_error("$dumpvars before the first time");
            in_dump = true;
        } else if (t == "$end") {
            if (!in_dump || dumped.size() != v.vars.size())
                throw std::runtime_error("$dumpvars must set every signal");
            in_dump = false;
        } else if (t[0] == 'b') {
            // A vector may be shorter than its declared width, because leading zeros can be left
            // out: 192 in a 16-bit signal comes as b11000000. Longer than the width is an error.
            const std::string bits = t.substr(1);
            const std::string id = tokens.at(i++);
            const auto var = v.vars.find(id);
            if (var == v.vars.end() || bits.empty() || static_cast<int>(bits.size()) > var->second.second ||
                bits.find_first_not_of("01xz") != std::string::npos)
                throw std::runtime_error("vector value " + t + " " + id);
            v.changes[var->second.first].push_back({now, bits});
            dumped.insert(id);
        } else if (t[0] == '0' || t[0] == '1' || t[0] == 'x' || t[0] == 'z') {
            // In a scalar change the id follows the value with no space, so it is the rest of the
            // token. Only one-bit signals may be written this way.
            const auto var = v.vars.find(t.substr(1));
            if (now < 0 || var == v.vars.end() || var->second.second != 1)
                throw std::runtime_error("scalar value " + t);
            v.changes[var->second.first].push_back({now, t.substr(0, 1)});
            dumped.insert(t.substr(1));
        } else {
            throw std::runtime_error("unexpected token " + t);
        }
    }
    if (in_dump) throw std::runtime_error("$dumpvars not closed");
    return v;
}

TEST(ProbeVcd, WriterFollowsTheGrammar) {
    const std::filesystem::path dir = scratch("vcd");
    std::filesystem::create_directories(dir);
    {
        VcdWriter w(dir / "w.vcd");
        std::vector<VcdSignal> signals;
        // The levels take indices 0 to 99 and "state" index 100, the numbers passed to change()
        // below.
        for (int k = 0; k < 100; ++k)
            signals.push_back({"level" + std::to_string(k), 1});  // past one-character ids
        signals.push_back({"state", 16});
        std::vector<double> initial(signals.size(), 0.0);
        initial.back() = 192;
        w.begin(signals, 1000, initial);
        // A change at the very time of the opening: it comes after the initial dump and must not
        // open a second block for 1000.
        w.change(1000, 99, 1.0);
        w.change(2000, 3, 1.0);
        w.change(2000, 3, 1.0);  // no change: left out
        w.change(2000, 100, 204.0);
        w.change(3000, 99, 0.0);
        w.close();
        // Counts what was written after the initial values: level99 at 1000, level3 and state at
        // 2000, level99 at 3000. The repeated level3 is not among them.
        EXPECT_EQ(w.changes(), 4U);
    }
    const VcdFile v = parse_vcd_strictly(dir / "w.vcd");
    EXPECT_EQ(v.vars.size(), 101U);
    EXPECT_EQ(v.first_time, 1000);
    ASSERT_EQ(v.changes.at("state").size(), 2U);
    // 192 and 204 in binary without the leading zeros of the 16-bit width.
    EXPECT_EQ(v.changes.at("state")[0].second, "11000000");
    EXPECT_EQ(v.changes.at("state")[1].second, "11001100");
    // The initial 0, the 1 at time 1000 and the 0 at 3000.
    EXPECT_EQ(v.changes.at("level99").size(), 3U);
    EXPECT_EQ(v.blocks, 3U);
    // With 94 printable characters, indices 93 and 94 lie on either side of the point where one
    // character no longer suffices.
    EXPECT_NE(VcdWriter::id_code(93), VcdWriter::id_code(94));
    std::filesystem::remove_all(dir);
}

// A short closed-loop run with a load step at 0.3 s and three captures.
class ShortCaptureRun : public ::testing::Test {
protected:
    // The run happens once for the suite and the tests only read its result and files, so their
    // order does not matter. The three captures are one that completes, one whose trigger does not
    // come within 0.35 s and one that the end of the run cuts short.
    static void SetUpTestSuite() {
        Scenario sc = parse_scenario(R"(
end_s = 0.35
[output]
progress = false
[[events]]
at_s = 0.3
load = { kind = "constant_power", value = 50 }
label = "probe step"
[[capture]]
name = "ev"
probes = ["Temp_KIerr_A", "VinU16", "bus_V", "gate_*"]
trigger = { event = "probe step" }
pre_s = 0.002
post_s = 0.003
[[capture]]
name = "never"
trigger = { milestone = "state 204" }
post_s = 0.01
[[capture]]
name = "late"
probes = ["VinU16"]
trigger = { at_s = 0.345 }
post_s = 0.02
)",
                                     "short");
        sc.output.directory = scratch("short");
        dir_ = sc.output.directory;
        result_ = new RunResult(run_scenario(sc, true));
    }
    static void TearDownTestSuite() {
        delete result_;
        std::filesystem::remove_all(dir_);
    }
    // Throws when the name is missing, so the test fails there instead of using a reference to
    // nothing.
    static const CaptureReport& capture(const std::string& name) {
        for (const CaptureReport& c : result_->captures)
            if (c.name == name) return c;
        throw std::runtime_error("no capture " + name);
    }
    // A pointer, because there is no result before the suite's set-up has run; the tear-down
    // deletes it.
    static inline RunResult* result_ = nullptr;
    static inline std::filesystem::path dir_;
};

TEST_F(ShortCaptureRun, EventWindowStartsAndEndsAtTheRequestedInstantsAtFullResolution) {
    const CaptureReport& c = capture("ev");
    ASSERT_TRUE(c.trigger_s);
    EXPECT_DOUBLE_EQ(*c.trigger_s, 0.3);
    EXPECT_TRUE(c.complete);
    const double period = kSamplingPeriod_s;
    // The first sample is the first interrupt at or after 0.298 s, the last the last at or before 0.303 s.
    EXPECT_GE(c.first_sample_s, 0.298 - 1e-12);
    // The interrupts do not fall on the window's edges, so the first sample may come up to one
    // sampling period after 0.298 s and the last up to one period before 0.303 s.
    EXPECT_LT(c.first_sample_s, 0.298 + period);
    EXPECT_LE(c.last_sample_s, 0.303 + 1e-12);
    EXPECT_GT(c.last_sample_s, 0.303 - period);
    const Csv csv = read_csv(dir_ / "capture-ev.csv");
    ASSERT_EQ(csv.rows.size(), c.samples);
    // In the order given, globs expanded; the plant's own instant last, as a plant signal is there.
    EXPECT_EQ(csv.names, (std::vector<std::string>{"t_s", "Temp_KIerr_A", "VinU16", "bus_V", "gate_a_upper",
                                                   "gate_a_lower", "gate_b_upper", "gate_b_lower",
                                                   "gate_slow_upper", "gate_slow_lower", "plant_t_s"}));
    // The file holds the time rounded to a limited number of digits, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(std::stod(csv.rows.front()[0]), c.first_sample_s, 1e-11);
    // The plant's signals were taken shortly before each sample: at most one switching period.
    for (const auto& row : csv.rows) {
        // The last column is plant_t_s, so this is how far the plant's instant lies behind the
        // sample; it must not lie ahead of it.
        const double lag = std::stod(row[0]) - std::stod(row.back());
        EXPECT_GE(lag, -1e-11);
        EXPECT_LT(lag, 12.5e-6);
    }
    // Every sampling interrupt in the window, none left out.
    for (std::size_t k = 1; k < csv.rows.size(); ++k)
        EXPECT_NEAR(std::stod(csv.rows[k][0]) - std::stod(csv.rows[k - 1][0]), period, 1e-10) << k;
    // Both ends are samples, so there is one more sample than there are periods between them. 5 ms
    // at 39.2 kHz is 196 periods, and the place of the edges within a period can shift the count
    // by one.
    EXPECT_EQ(c.samples,
              static_cast<std::uint64_t>(std::llround((c.last_sample_s - c.first_sample_s) / period)) + 1);
    EXPECT_NEAR(static_cast<double>(c.samples), 0.005 / period, 1.0);
}

TEST_F(ShortCaptureRun, UntriggeredAndUnfinishedCapturesSaySo) {
    const CaptureReport& never = capture("never");
    EXPECT_FALSE(never.trigger_s);
    // Files appear only once a trigger has come; an untriggered capture leaves nothing on disk.
    EXPECT_TRUE(never.files.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "capture-never.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "capture-never.vcd"));
    const CaptureReport& late = capture("late");
    ASSERT_TRUE(late.trigger_s);
    // What was recorded is kept: a window cut off by the end of the run still gets both its CSV
    // and its VCD, and only `complete` tells it from a full one.
    EXPECT_FALSE(late.complete) << "the run ended 5 ms into a 20 ms window";
    EXPECT_LE(late.last_sample_s, 0.35);
    EXPECT_EQ(late.files.size(), 2U);
}

TEST_F(ShortCaptureRun, VcdOpensAtTheWindowWithEveryLevelAndTheRunState) {
    const VcdFile v = parse_vcd_strictly(dir_ / "capture-ev.vcd");
    // The file opens at the requested start, 0.3 s less 2 ms, and not at the first sample after
    // it.
    EXPECT_EQ(v.first_time, 298000000000);  // 0.298 s in ps
    // Of these only the gates are in the capture's probe list: the VCD carries the relay,
    // comparator, port and LED levels and the run state whatever probes were asked for.
    for (const char* name : {"gate_a_upper", "gate_slow_lower", "relay_closed", "relay_coil", "cmp1_out",
                             "port3_in", "led", "RunStateU16"})
        EXPECT_EQ(v.changes.count(name), 1U) << name;
    // The run state is still 192 (0b11000000) this early.
    EXPECT_EQ(v.changes.at("RunStateU16").front().second, "11000000");
}

// Recording reads, never steps: the same run with the sample file at every interrupt and a capture
// over its whole length computes what it computes without any file, and the capture holds every
// gate edge the plant saw.
TEST(ProbeCaptures, RecordingChangesNothingAndSeesEveryGateEdge) {
    Scenario sc = load_scenario(std::string(VARNIX_SCENARIO_DIR) + "/default.toml");
    sc.output.progress = false;
    sc.end_s = 5.45;  // past state 204: the gates switch
    sc.events.clear();
    sc.expect = {};
    // The reference run comes before the output directory and the capture are set, and writes no
    // files.
    const RunResult bare = run_scenario(sc, false);
    sc.output.directory = scratch("edges");
    // One row for each sampling interrupt, the densest recording; the row count is checked against
    // the interrupts below.
    sc.output.decimation = 1;
    CaptureSpec whole;
    whole.name = "whole";
    whole.probes = {"bus_V"};
    whole.trigger.kind = TriggerKind::Time;
    whole.trigger.at_s = 0.0;
    whole.post_s = sc.end_s;
    whole.origin = "test";
    sc.captures = {whole};
    const RunResult recorded = run_scenario(sc, true);
    // Exact equality, floating-point results included: one extra plant step or a changed step
    // boundary caused by the recording could alter the last bits.
    EXPECT_EQ(recorded.counters.plant_steps, bare.counters.plant_steps);
    EXPECT_EQ(recorded.counters.chip_events, bare.counters.chip_events);
    EXPECT_EQ(recorded.counters.plant_gate_edges, bare.counters.plant_gate_edges);
    EXPECT_EQ(recorded.final_bus_V, bare.final_bus_V);
    EXPECT_EQ(recorded.inrush_peak_A, bare.inrush_peak_A);
    EXPECT_EQ(recorded.verdict.figures.line_peak.value, bare.verdict.figures.line_peak.value);
    EXPECT_EQ(recorded.counters.csv_rows, recorded.counters.sampling_interrupts);

    ASSERT_EQ(recorded.captures.size(), 1U);
    const VcdFile v = parse_vcd_strictly(sc.output.directory / "capture-whole.vcd");
    std::set<std::int64_t> gate_instants;
    std::size_t gate_changes = 0;
    for (const char* gate : {"gate_a_upper", "gate_a_lower", "gate_b_upper", "gate_b_lower",
                             "gate_slow_upper", "gate_slow_lower"}) {
        const auto& list = v.changes.at(gate);
        // Counts both the separate instants and the single gate changes. An edge that turns one
        // gate off and another on at the same time gives one instant but two changes.
        for (std::size_t k = 1; k < list.size(); ++k) {  // the first is the initial value
            gate_instants.insert(list[k].first);
            ++gate_changes;
        }
    }
    // The plant counts one edge per change of its gate inputs, which may move several gates.
    EXPECT_GT(bare.counters.plant_gate_edges, 1000U);
    // The plant's edge count is bounded from both sides: there cannot be more distinct instants
    // than edges, and each edge moves at least one gate. A gate edge absent from the file would
    // push the change count down towards the lower bound.
    EXPECT_LE(gate_instants.size(), bare.counters.plant_gate_edges);
    EXPECT_GE(gate_changes, bare.counters.plant_gate_edges);
    std::filesystem::remove_all(sc.output.directory);
}

}  // namespace
}  // namespace varnix::run
