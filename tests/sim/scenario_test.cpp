// Scenario files: what they set, and the mistakes they must refuse with a message naming the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scenario.h"
#include "validation.h"

namespace varnix::run {
namespace {

// Reads the shipped default.toml through the directory macro VARNIX_SCENARIO_DIR, so the expected
// numbers here are tied to that file: change its load steps, line or run length and this test has
// to change with it.
TEST(SimScenario, DefaultFileDescribesTheColdStartAndTheLoadSteps) {
    const Scenario sc = load_scenario(std::string(VARNIX_SCENARIO_DIR) + "/default.toml");
    EXPECT_EQ(sc.mode, RunMode::ClosedLoop);
    EXPECT_DOUBLE_EQ(sc.end_s, 8.0);
    EXPECT_DOUBLE_EQ(sc.board.line_rms_V, 230.0);
    EXPECT_DOUBLE_EQ(sc.board.line_frequency_Hz, 50.0);
    EXPECT_EQ(sc.board.load.kind, plant::LoadKind::ConstantPower);
    EXPECT_DOUBLE_EQ(sc.board.load.value, 20.0);
    // Fatal on a mismatch, because the loop below indexes events[0] and events[1] and would read
    // past the end of a shorter list.
    ASSERT_EQ(sc.events.size(), 2U);
    const double at[] = {6.0, 7.0};
    const double watts[] = {1650.0, 3300.0};
    for (std::size_t i = 0; i < 2; ++i) {
        const ScenarioEvent& e = sc.events[i];
        // Each step carries both a time and a trigger: at_s is set alongside the state 204
        // milestone, so a parser that kept just one of the two would fail here.
        EXPECT_EQ(e.at_s, at[i]);
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(e.after.has_value());
        EXPECT_EQ(*e.after, (MilestoneTrigger{MilestoneKind::RunState, 204}));
        // get_if returns null when the action holds another kind of change, which lets the
        // assertion report it instead of dereferencing a bad pointer.
        const auto* load = std::get_if<plant::LoadSetting>(&e.action);
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->kind, plant::LoadKind::ConstantPower);
        EXPECT_DOUBLE_EQ(load->value, watts[i]);
    }
    // Neither EMB port input brakes at power-up.
    EXPECT_FALSE(sc.port3_level);
    EXPECT_TRUE(sc.port4_level);
}

TEST(SimScenario, EveryShippedScenarioParses) {
    std::size_t files = 0;
    // The fault campaign lives in a folder of its own (scenarios/campaign). scenarios/sweeps holds
    // varnix-sweep's files (a sweep and the base scenario it edits), checked point by point through
    // varnix-sim --check by the sweep tests (tests/sweep).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VARNIX_SCENARIO_DIR)) {
        // Looks at the immediate parent folder alone: a .toml directly inside sweeps is skipped,
        // while one in a folder nested below sweeps would still be loaded as a scenario.
        if (entry.path().extension() != ".toml" || entry.path().parent_path().filename() == "sweeps")
            continue;
        // Adds the path to a failure message, which would otherwise not say which file was
        // refused.
        SCOPED_TRACE(entry.path().string());
        EXPECT_NO_THROW(load_scenario(entry.path().string()));
        ++files;
    }
    // Fifteen scenarios and the 27 of the fault campaign ship; docs/simulation.md lists them.
    EXPECT_GE(files, 15U + 27U);
}

// Covers events started by a trigger, with and without a delay, and by a plain time, together with
// the line, port and load actions. The parsed list keeps the order of the text, which the indexes
// below rely on.
TEST(SimScenario, EventsTriggersAndActions) {
    const Scenario sc = parse_scenario(R"(
        end_s = 2.5
        [[events]]
        after = "input fault cleared"
        delay_s = 0.1
        line = { rms_V = 180.0 }
        [[events]]
        at_s = 1.5
        port = { port = 4, duration_s = 0.002 }
        [[events]]
        after = "relay closed"
        load = { kind = "resistive", value = 48.0 }
        [[events]]
        after = "state 195"
        line = { frequency_Hz = 60 }
    )");
    ASSERT_EQ(sc.events.size(), 4U);
    // The comparison covers the state number too: a trigger that isn't about a run state still
    // holds 204 there, so changing that default breaks this line.
    EXPECT_EQ(sc.events[0].after, (MilestoneTrigger{MilestoneKind::InputFaultCleared, 204}));
    EXPECT_DOUBLE_EQ(sc.events[0].delay_s, 0.1);
    // std::get throws if the action holds a different alternative, so fetching the value also
    // checks which kind of action was parsed.
    const auto& line = std::get<LineChange>(sc.events[0].action);
    EXPECT_EQ(line.rms_V, 180.0);
    // A key left out of the line table stays empty rather than becoming zero or the nominal value,
    // so "not changed" can be told apart from a number.
    EXPECT_FALSE(line.frequency_Hz.has_value());

    const auto& port = std::get<PortPulse>(sc.events[1].action);
    EXPECT_EQ(port.port, 4);
    EXPECT_FALSE(port.level) << "port 4 brakes while low: its pulse level defaults to low";
    EXPECT_EQ(port.duration_s, 0.002);

    EXPECT_EQ(sc.events[2].after->kind, MilestoneKind::RelayClosed);
    EXPECT_EQ(std::get<plant::LoadSetting>(sc.events[2].action).kind, plant::LoadKind::Resistive);
    EXPECT_EQ(sc.events[3].after->run_state, 195);
    // The text gives 60 without a decimal point: a TOML integer is accepted where the field is a
    // floating-point number.
    EXPECT_EQ(std::get<LineChange>(sc.events[3].action).frequency_Hz, 60.0);
}

TEST(SimScenario, PhaseJumpEvent) {
    // A phase jump alone, and one with a new amplitude: both are line changes, the jump in degrees,
    // and the report names it.
    const Scenario sc = parse_scenario(R"(
        [[events]]
        at_s = 6.01
        line = { phase_jump_deg = -90 }
        [[events]]
        at_s = 6.5
        line = { rms_V = 207.0, phase_jump_deg = 180.0 }
    )");
    ASSERT_EQ(sc.events.size(), 2U);
    const auto& jump = std::get<LineChange>(sc.events[0].action);
    EXPECT_EQ(jump.phase_jump_deg, -90.0);
    EXPECT_FALSE(jump.rms_V.has_value());
    EXPECT_FALSE(jump.frequency_Hz.has_value());
    // Neither event has a label key, so the parser builds the label from the values that were set.
    // Numbers lose a needless fraction: 207.0 is shown as 207.
    EXPECT_EQ(sc.events[0].label, "line phase jump -90 deg");
    const auto& both = std::get<LineChange>(sc.events[1].action);
    EXPECT_EQ(both.rms_V, 207.0);
    EXPECT_EQ(both.phase_jump_deg, 180.0);
    EXPECT_EQ(sc.events[1].label, "line 207 V phase jump 180 deg");
}

TEST(SimScenario, BoardOverridesReachEveryField) {
    // Each board parameter can be overridden by its own name, and no name is taken twice: every
    // field gets a value of its own, a different fraction of the way through its allowed range.
    const auto value = [](const BoardField& f, std::size_t i) {
        const Range r = board_field_range(f.name).value_or(Range{0.0, 1.0, ""});
        return r.min +
               (r.max - r.min) * static_cast<double>(i + 1) / static_cast<double>(board_fields().size() + 2);
    };
    std::string text = "[board]\n";
    for (std::size_t i = 0; i < board_fields().size(); ++i)
        text +=
            std::string(board_fields()[i].name) + " = " + format_value(value(board_fields()[i], i)) + "\n";
    // All fields are set in one parse. If two names led to the same member, one value would
    // overwrite the other and the loop below would report the field that lost.
    const Scenario sc = parse_scenario(text);
    for (std::size_t i = 0; i < board_fields().size(); ++i) {
        const BoardField& f = board_fields()[i];
        // Reads the board through the table's member pointer. The value has gone through
        // format_value and back, so the text must keep enough digits to return practically the
        // same double.
        EXPECT_DOUBLE_EQ(sc.board.*f.member, value(f, i)) << f.name;
    }
    // The tables cover every number and switch of the board (the load is set by [load]): a field
    // added to the board without a name here would make this fail. The switches close the board.
    const std::size_t switches = board_switches().size() * sizeof(bool);
    // The last term rounds the switches up to whole multiples of a double's alignment, as the
    // compiler pads the end of the struct. With 8-byte alignment, 3 switches give (3 + 7) / 8 * 8
    // = 8 bytes and 9 give 16; the integer division does the rounding.
    EXPECT_EQ(sizeof(plant::BoardParameters),
              sizeof(plant::LoadSetting) + board_fields().size() * sizeof(double) +
                  (switches + alignof(double) - 1) / alignof(double) * alignof(double));
}

TEST(SimScenario, BoardSwitchesReachEveryField) {
    // Each detector can be switched off by its own name; a number there is refused.
    std::string text = "[board]\n";
    for (const BoardSwitch& f : board_switches()) text += std::string(f.name) + " = false\n";
    const Scenario sc = parse_scenario(text);
    for (const BoardSwitch& f : board_switches()) {
        EXPECT_FALSE(sc.board.*f.member) << f.name;
        // Gives the check above its meaning: if a switch were off by default, a parser that
        // ignored its name would still pass.
        EXPECT_TRUE(plant::BoardParameters{}.*f.member) << f.name;  // on by default
        EXPECT_THROW(parse_scenario("[board]\n" + std::string(f.name) + " = 1.0\n"), std::exception)
            << f.name;
    }
}

TEST(SimScenario, LineAndLoadSections) {
    const Scenario sc = parse_scenario(R"(
        [line]
        rms_V = 115
        frequency_Hz = 60.0
        phase_deg = 90
        [load]
        kind = "constant_current"
        value = 4.5
        [open_loop]
        duty = 0.35
        synchronous = true
        relay_closed = false
        [output]
        decimation = 1
        csv = false
    )");
    EXPECT_DOUBLE_EQ(sc.board.line_rms_V, 115.0);
    EXPECT_DOUBLE_EQ(sc.board.line_frequency_Hz, 60.0);
    // The file gives the phase in degrees and the board stores radians: 90 * pi / 180 = 1.5708.
    // The tolerance leaves room for a few units of rounding in the conversion.
    EXPECT_NEAR(sc.board.line_phase_rad, 1.5707963267948966, 1e-15);
    EXPECT_EQ(sc.board.load.kind, plant::LoadKind::ConstantCurrent);
    EXPECT_DOUBLE_EQ(sc.board.load.value, 4.5);
    EXPECT_DOUBLE_EQ(sc.open_loop.duty, 0.35);
    EXPECT_TRUE(sc.open_loop.synchronous);
    // The key relay_closed fills the field relay_on, so a search for one name doesn't find the
    // other.
    EXPECT_FALSE(sc.open_loop.relay_on);
    // 1 is the smallest decimation accepted; 0 is among the refused cases at the end of the file.
    EXPECT_EQ(sc.output.decimation, 1);
    EXPECT_FALSE(sc.output.csv);
}

// The second capture leaves out pre_s and the third post_s, so one side is enough for a window.
// The event trigger refers to the label "half" given above, and the name "m-1.x" shows that
// dashes, digits and dots are allowed.
TEST(SimScenario, RecordAndCapturesAreRead) {
    const Scenario sc = parse_scenario(R"(
        end_s = 2.0
        [[events]]
        at_s = 1.0
        load = { value = 500 }
        label = "half"
        [record]
        probes = ["bus_V", "gate_*"]
        [[capture]]
        name = "cross"
        probes = ["bus_V"]
        trigger = { probe = "bus_V", level = 380.5, direction = "either", occurrence = 3 }
        pre_s = 0.001
        post_s = 0.002
        [[capture]]
        name = "ev"
        trigger = { event = "half" }
        post_s = 0.5
        [[capture]]
        name = "m-1.x"
        trigger = { milestone = "relay closed" }
        pre_s = 0.1
    )",
                                       "test");
    // The pattern is kept as written; parsing doesn't expand it into probe names.
    EXPECT_EQ(sc.record, (std::vector<std::string>{"bus_V", "gate_*"}));
    // Fatal, since the lines below index up to captures[2].
    ASSERT_EQ(sc.captures.size(), 3U);
    const CaptureTrigger& cross = sc.captures[0].trigger;
    EXPECT_EQ(cross.kind, TriggerKind::Crossing);
    EXPECT_EQ(cross.probe, "bus_V");
    EXPECT_DOUBLE_EQ(cross.level, 380.5);
    EXPECT_EQ(cross.direction, CrossingDirection::Either);
    EXPECT_EQ(cross.occurrence, 3);
    EXPECT_DOUBLE_EQ(sc.captures[0].pre_s, 0.001);
    EXPECT_EQ(sc.captures[1].trigger.kind, TriggerKind::Event);
    EXPECT_TRUE(sc.captures[1].probes.empty()) << "the sample file's columns";
    EXPECT_EQ(sc.captures[2].trigger.kind, TriggerKind::Milestone);
    EXPECT_EQ(sc.captures[2].trigger.milestone.kind, MilestoneKind::RelayClosed);
    // The direction "either" adds no word to the description, while the level and the occurrence
    // are spelled out.
    EXPECT_EQ(describe(cross), "bus_V crossing 380.5 (occurrence 3)");
    // The same table on the command line.
    const CaptureSpec c = parse_capture_text(
        R"({ name = "cli", trigger = { at_s = 1.5 }, pre_s = 0.25, post_s = 0.25 })", sc, "--capture #1");
    EXPECT_EQ(c.trigger.kind, TriggerKind::Time);
    EXPECT_DOUBLE_EQ(c.trigger.at_s, 1.5);
    // The last argument is kept as the capture's origin.
    EXPECT_EQ(c.origin, "--capture #1");
}

TEST(SimScenario, CaptureMistakesAreRefusedNamingTheKey) {
    // A valid 2 s run with one event labelled "half", put before a case so that the case's own
    // text is the sole mistake. It also supplies the numbers the cases break.
    const std::string frame =
        "end_s = 2.0\n[[events]]\nat_s = 1.0\nload = { value = 500 }\nlabel = \"half\"\n";
    struct Case {
        const char* text;
        const char* in_message;
    };
    // Some cases depend on the frame: pre_s 1.5 plus post_s 1.0 makes a 2.5 s window in a 2 s run,
    // at_s = 2.5 lies past its end, and asking for the event "full" must produce a message that
    // offers the existing label 'half'.
    const Case cases[] = {
        {"[record]\nprobes = []", "probes"},
        {"[record]\nprobes = [\"\"]", "probes"},
        {"[record]\nprobes = \"bus_V\"", "probes"},
        {"[record]\nprobe = [\"bus_V\"]", "probe"},
        {"[[capture]]\ntrigger = { at_s = 1.0 }\npost_s = 0.1", "name"},
        {"[[capture]]\nname = \"../up\"\ntrigger = { at_s = 1.0 }\npost_s = 0.1", "name"},
        {"[[capture]]\nname = \"a/b\"\ntrigger = { at_s = 1.0 }\npost_s = 0.1", "name"},
        {"[[capture]]\nname = \"x\"\npost_s = 0.1", "trigger"},
        {"[[capture]]\nname = \"x\"\ntrigger = { at_s = 1.0 }", "window"},
        {"[[capture]]\nname = \"x\"\ntrigger = { at_s = 1.0 }\npre_s = 1.5\npost_s = 1.0",
         "longer than the run"},
        {"[[capture]]\nname = \"x\"\ntrigger = { at_s = 2.5 }\npost_s = 0.1", "after the end"},
        {"[[capture]]\nname = \"x\"\ntrigger = { event = \"full\" }\npost_s = 0.1", "'half'"},
        {"[[capture]]\nname = \"x\"\ntrigger = { probe = \"bus_V\" }\npost_s = 0.1", "level"},
        {"[[capture]]\nname = \"x\"\ntrigger = { probe = \"bus_V\", level = 1, change = true }\npost_s = 0.1",
         "level"},
        {"[[capture]]\nname = \"x\"\ntrigger = { probe = \"bus_V\", level = 1, direction = \"up\" }\npost_s "
         "= 0.1",
         "direction"},
        {"[[capture]]\nname = \"x\"\ntrigger = { at_s = 1.0, event = \"half\" }\npost_s = 0.1",
         "exactly one"},
        {"[[capture]]\nname = \"x\"\ntrigger = { milestone = \"state 204\", occurrence = 2 }\npost_s = 0.1",
         "occurrence"},
        {"[[capture]]\nname = \"x\"\ntrigger = { milestone = \"state 205\" }\npost_s = 0.1", "milestone"},
        {"[[capture]]\nname = \"x\"\ntrigger = { at_s = 1.0 }\npost_s = 0.1\n[[capture]]\nname = "
         "\"x\"\ntrigger = { at_s = 1.0 }\npost_s = 0.1",
         "two captures"},
        {"mode = \"open_loop\"\n[[capture]]\nname = \"x\"\ntrigger = { at_s = 1.0 }\npost_s = 0.1",
         "open-loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // A case starting with mode is parsed without the frame: placed after it, the key
            // would fall inside the [[events]] table instead of at the top level.
            const std::string_view text = c.text;
            (void)parse_scenario(text.starts_with("mode") ? std::string(text) : frame + c.text, "test");
            // Reached only when the parser didn't throw; without it an accepted mistake would pass
            // silently.
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << e.what();
        }
    }
}

TEST(SimScenario, MistakesAreRefusedNamingTheKey) {
    struct Case {
        const char* text;
        const char* key_in_message;
    };
    // Where a key is missing, the message must name the one that was needed: at_s for an event
    // without a time, line for one without an action, rms_V for an empty line table. Keys are
    // case-sensitive, so end_S is unknown. Text that isn't TOML has no key to name, so the source
    // name "test" is expected instead.
    const Case cases[] = {
        {"end_S = 3.0", "end_S"},
        {"end_s = -1.0", "end_s"},
        {"end_s = \"long\"", "end_s"},
        {"mode = \"open\"", "mode"},
        {"[board]\nbus_capacitance = 1e-3", "bus_capacitance"},
        {"[load]\nkind = \"magic\"\nvalue = 1.0", "kind"},
        {"[load]\nkind = \"resistive\"\nvalue = 0.0", "value"},
        {"[load]\nkind = \"constant_power\"", "value"},
        {"[[events]]\nload = { value = 10.0 }", "at_s"},
        {"[[events]]\nat_s = 1.0", "line"},
        {"[[events]]\nat_s = 1.0\nline = { rms_V = 200.0 }\nload = { value = 5.0 }", "line"},
        {"[[events]]\nafter = \"state 200\"\nload = { value = 5.0 }", "after"},
        {"[[events]]\nafter = \"sunrise\"\nload = { value = 5.0 }", "after"},
        {"[[events]]\nat_s = 1.0\nport = { port = 2 }", "port"},
        {"[[events]]\nat_s = 1.0\nline = { }", "rms_V"},
        {"[open_loop]\nduty = 1.5", "duty"},
        {"[output]\ndecimation = 0", "decimation"},
        {"[line]\nfrequency_Hz = 0", "frequency_Hz"},
        {"this is not toml", "test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)parse_scenario(c.text, "test");
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            // Only ScenarioError is caught, so a syntax error in the TOML must arrive as that type
            // as well. Any other exception leaves the loop, fails the test and keeps the remaining
            // cases from running.
            EXPECT_NE(std::string(e.what()).find(c.key_in_message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace varnix::run
