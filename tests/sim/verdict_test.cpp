// The run verdict's figures on short synthetic waveforms with known answers, the findings' levels,
// the [expect] table's parsing and its checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "expectations.h"
#include "scenario.h"
#include "simulation.h"
#include "verdict.h"

namespace varnix::run {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Waveforms as functions of time, fed to an accumulator in straight steps of `step_s`.
struct Waves {
    // The defaults describe a quiet converter: no current, L 200 V above N, the bus at 400 V. A
    // test replaces only the waves it is about.
    std::function<double(double)> phase_a = [](double) { return 0.0; };
    std::function<double(double)> phase_b = [](double) { return 0.0; };
    std::function<double(double)> line = [](double) { return 0.0; };
    std::function<double(double)> line_voltage = [](double) { return 200.0; };
    std::function<double(double)> bus = [](double) { return 400.0; };
    // Constant for a whole feed() call; to open the relay partway, change it between two calls.
    bool relay_closed = true;
};

// Feeds the half-open span from_s ... to_s. A later call must start where the last one ended, as
// the tests with several calls do. Only the values at step ends are passed, so a wave's corners
// should fall on step edges.
void feed(StepAccumulator& acc, const Waves& w, double from_s, double to_s, double step_s) {
    // Rounded because the quotient of two decimal fractions may land just under the whole number,
    // and truncation would then drop the last step.
    const auto n = static_cast<long>(std::llround((to_s - from_s) / step_s));
    for (long k = 0; k < n; ++k) {
        // Both times are computed from k rather than summed, so errors don't build up, and t1 of
        // one step is the same expression as t0 of the next, which leaves no gaps.
        const double t0 = from_s + static_cast<double>(k) * step_s;
        const double t1 = from_s + static_cast<double>(k + 1) * step_s;
        plant::StepEnds s;
        s.t0_s = t0;
        s.t1_s = t1;
        s.phase_a_current_A = {w.phase_a(t0), w.phase_a(t1)};
        s.phase_b_current_A = {w.phase_b(t0), w.phase_b(t1)};
        s.line_current_A = {w.line(t0), w.line(t1)};
        s.x_cap_voltage_V = {w.line_voltage(t0), w.line_voltage(t1)};
        s.bus_voltage_V = {w.bus(t0), w.bus(t1)};
        s.relay_closed = w.relay_closed;
        acc.on_step(s);
    }
}

// A triangle from 0 to `peak` at t = start + half and back to 0 at start + 2 half; 0 elsewhere.
std::function<double(double)> triangle(double start, double half, double peak) {
    // Captures by value, since the returned function outlives the arguments. Time is measured in
    // halves: with start 5 us and half 10 us, 10 us gives x = 0.5 and half the peak, 15 us gives x
    // = 1 and the full peak.
    return [=](double t) {
        const double x = std::round((t - start) / half * 1e9) * 1e-9;  // whole steps land on 0 and 2 exactly
        if (x <= 0.0 || x >= 2.0) return 0.0;
        return peak * (x < 1.0 ? x : 2.0 - x);
    };
}

// One waveform and the phase A figures it must give. The peak is a magnitude and may be above zero
// while events is 0.
struct ReverseCase {
    const char* name;
    double line_V;     // constant line voltage L - N
    double current_A;  // triangle peak in phase A (sign: plant convention)
    std::uint64_t events;
    double peak_A;  // reversed peak seen
    double duration_s;
    double energy_J;
};

TEST(VerdictReverseCurrent, TriangularReversalsGiveKnownPeakDurationEnergy) {
    // Triangle of 20 us in all: reversed energy = |v| x area = |v| x 0.5 x peak x 20 us.
    const ReverseCase cases[] = {
        {"L above N, current towards the line", 200.0, -20.0, 1, 20.0, 20e-6, 200.0 * 0.5 * 20.0 * 20e-6},
        {"N above L, current towards the line", -300.0, 30.0, 1, 30.0, 20e-6, 300.0 * 0.5 * 30.0 * 20e-6},
        {"normal direction", 200.0, 20.0, 0, 0.0, 0.0, 0.0},
        {"ripple below the event size", 200.0, -2.0, 0, 2.0, 0.0, 0.0},
        {"inside the polarity deadband", 10.0, -20.0, 0, 0.0, 0.0, 0.0},
    };
    for (const ReverseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument, the settling time of 1 s, is far longer than the 40 us fed, so
        // these figures have to be counted before settling too.
        StepAccumulator acc(0.0, 1.0, 0.0);
        Waves w;
        w.line_voltage = [&](double) { return c.line_V; };
        w.phase_a = triangle(5e-6, 10e-6, c.current_A);
        feed(acc, w, 0.0, 40e-6, 1e-6);
        const StepFigures f = acc.finish(40e-6);
        const ReverseFigures& r = f.reverse[0];
        EXPECT_EQ(r.events, c.events);
        EXPECT_NEAR(r.peak_A, c.peak_A, 1e-9);
        EXPECT_NEAR(r.duration_s, c.duration_s, 1e-12);
        EXPECT_NEAR(r.energy_J, c.energy_J, 1e-9);
        // The peak falls at 5 us + 10 us. A row without an event has no worst instant to check.
        if (c.events > 0) {
            EXPECT_NEAR(r.worst_s, 15e-6, 1e-12);
        }
        // Phase B carries no current, so a mix-up of the two phases would show here.
        EXPECT_EQ(f.reverse[1].events, 0U);
    }
}

TEST(VerdictReverseCurrent, ReversalThroughAStepIsCutAtItsZeroCrossing) {
    // Steps of 4 us over a current that crosses zero inside a step: the reversed time and energy
    // come from the straight line between the step's ends.
    StepAccumulator acc(0.0, 1.0, 0.0);
    Waves w;
    w.line_voltage = [](double t) { return 100.0 + 1e6 * t; };  // 100 V rising 1 V per us
    w.phase_a = [](double t) { return 10.0 - 1e6 * t; };  // 10 A falling 1 A per us: reversed after 10 us
    // The crossing at 10 us lies in the middle of the step from 8 to 12 us, where the current goes
    // from 2 A to -2 A. Only its second half counts: 2 + 4 + 4 = 10 us, where whole steps would
    // give 12.
    feed(acc, w, 0.0, 20e-6, 4e-6);  // last step 16 ... 20 us, reversal from 10 us, peak 10 A at 20 us
    const ReverseFigures r = acc.finish(20e-6).reverse[0];
    EXPECT_EQ(r.events, 1U);
    EXPECT_NEAR(r.duration_s, 10e-6, 1e-12);
    EXPECT_NEAR(r.peak_A, 10.0, 1e-9);
    // integral over 10 ... 20 us of (100 + t_us) x (t_us - 10) dt = 10 us x (110 x 5 + 100/3) A V
    EXPECT_NEAR(r.energy_J, 1e-6 * (110.0 * 50.0 + 1000.0 / 3.0), 1e-9);
}

TEST(VerdictPeaks, PeaksBusExtremesAndTimeBeyondTheLevelWithTheirInstants) {
    StepAccumulator acc(0.0, 1.0, 0.0);
    FirmwareContext ctx;
    ctx.cbc_level_A = 30.0;
    ctx.bus_reference_V = 400.0;
    ctx.regulating = true;
    // Given before the first step, so the current level, the bus reference and the regulating flag
    // hold for the whole waveform.
    acc.on_context(0.0, ctx);
    Waves w;
    w.phase_a = triangle(10e-6, 10e-6, 40.0);   // above 30 A for 2 x 2.5 us
    w.phase_b = triangle(50e-6, 10e-6, -36.0);  // below -30 A for 2 x (10/6) us
    w.line = triangle(70e-6, 5e-6, -25.0);
    // 400 V up to 430 V at 30 us, then down to 340 V at 90 us.
    w.bus = [](double t) { return 400.0 + (t < 30e-6 ? 1e6 * t : 30.0 - 1.5e6 * (t - 30e-6)); };
    // The bus falls 1.5 V per us for the last 60 us, 90 V in all, from 430 V to 340 V.
    feed(acc, w, 0.0, 90e-6, 1e-6);
    const StepFigures f = acc.finish(90e-6);
    EXPECT_NEAR(f.phase_peak[0].value, 40.0, 1e-9);
    EXPECT_NEAR(f.phase_peak[0].t_s, 20e-6, 1e-12);
    EXPECT_NEAR(f.phase_peak[1].value, 36.0, 1e-9);
    EXPECT_NEAR(f.line_peak.value, 25.0, 1e-9);
    EXPECT_NEAR(f.line_peak.t_s, 75e-6, 1e-12);
    EXPECT_NEAR(f.beyond_cbc_s[0], 5e-6, 1e-12);
    // The time is 3.33 us, not a whole number of 1 us steps, so the crossings of the level have to
    // be found inside the steps.
    EXPECT_NEAR(f.beyond_cbc_s[1], 2.0 * 10e-6 * 6.0 / 36.0, 1e-12);
    // The extremes are optional and are dereferenced below, so the test stops here if either is
    // absent.
    ASSERT_TRUE(f.bus_max && f.bus_min);
    EXPECT_NEAR(f.bus_max->V, 430.0, 1e-6);
    EXPECT_NEAR(f.bus_max->t_s, 30e-6, 1e-12);
    EXPECT_NEAR(f.bus_min->V, 340.0, 1e-6);
    // Measured against the 400 V reference from the context: (340 - 400) / 400 = -15 %.
    EXPECT_NEAR(f.bus_min->distance_percent(), -15.0, 1e-6);
    // The low while regulating is a figure of its own. It equals bus_min here because the context
    // says regulating throughout.
    ASSERT_TRUE(f.regulated_low);
    EXPECT_NEAR(f.regulated_low->V, 340.0, 1e-6);
}

TEST(VerdictPeaks, RelayOpenStepsAndStepsBeforeTheWindowDoNotCount) {
    // The window opens at 100 us. The triangles that must be ignored, 30 A and 50 A, are both
    // larger than the 12 A one, so either of them leaking in would replace the expected peak.
    StepAccumulator acc(100e-6, 1.0, 0.0);
    Waves w;
    w.line = triangle(10e-6, 10e-6, 30.0);  // before the window
    feed(acc, w, 0.0, 100e-6, 1e-6);
    w.line = triangle(110e-6, 10e-6, 12.0);  // in the window, relay closed
    feed(acc, w, 100e-6, 140e-6, 1e-6);
    w.relay_closed = false;
    w.line = triangle(150e-6, 10e-6, 50.0);  // relay open: inrush, not the verdict's peak
    feed(acc, w, 140e-6, 180e-6, 1e-6);
    const StepFigures f = acc.finish(180e-6);
    EXPECT_NEAR(f.line_peak.value, 12.0, 1e-9);
    EXPECT_NEAR(f.line_peak.t_s, 120e-6, 1e-12);
}

TEST(VerdictOscillation, PerLineCycleMeansSpreadIgnoresRippleAndTheSettlingTime) {
    // 100 Hz ripple of 10 V averages out over each 20 ms cycle; the mean steps from 400 V to 406 V
    // after three settled cycles; a 50 V excursion during the settling time does not count.
    const double settle = 0.01;
    // The third argument is the line cycle of 20 ms, which holds two whole periods of the ripple.
    // Cycles are laid from the end of the settling time, so none of them contains the 450 V part.
    StepAccumulator acc(0.0, settle, 0.02);
    Waves w;
    w.bus = [&](double t) {
        const double mean = t < settle ? 450.0 : (t < settle + 0.06 ? 400.0 : 406.0);
        return mean + 10.0 * std::sin(2.0 * kPi * 100.0 * t);
    };
    feed(acc, w, 0.0, settle + 0.1, 1e-5);
    const StepFigures f = acc.finish(settle + 0.1);
    // The 100 ms after settling hold five cycles, three at 400 V and two at 406 V, hence the
    // spread of 6 V.
    EXPECT_EQ(f.cycles, 5U);
    EXPECT_NEAR(f.cycle_spread_V(), 6.0, 1e-6);
    EXPECT_NEAR(f.cycle_mean_min_V, 400.0, 1e-6);
}

TEST(VerdictActivity, TogglesAfterSettlingAndProtectionEdgesOverTheWholeWindow) {
    // Settling ends at 0.5 s. No steps are fed: these figures come from the changes between one
    // context and the next.
    StepAccumulator acc(0.0, 0.5, 0.0);
    FirmwareContext c;
    // The first context is the state that later ones are compared with.
    acc.on_context(0.0, c);
    // Changes a few flags of the one shared context and passes it on whole, so flags set earlier
    // stay set. Calls must be in order of time.
    const auto at = [&](double t, auto change) {
        change(c);
        acc.on_context(t, c);
    };
    at(0.1, [](FirmwareContext& x) { x.single_phase = true; });  // before settling: not counted
    at(0.2, [](FirmwareContext& x) { x.comparator_high[0] = true; });
    at(0.3, [](FirmwareContext& x) { x.comparator_high[0] = false; });
    at(0.6, [](FirmwareContext& x) { x.single_phase = false; });
    at(0.7, [](FirmwareContext& x) {
        x.single_phase = true;
        x.ov_band = true;
        x.burst = true;
    });
    at(0.8, [](FirmwareContext& x) {
        x.ov_band = false;
        x.comparator_high[0] = true;
        x.port_active[1] = true;
    });
    at(0.9, [](FirmwareContext& x) { x.ov_band = true; });
    const StepFigures f = acc.finish(1.0);
    // The toggles at 0.6 s and 0.7 s, one in each direction; the one at 0.1 s is before settling.
    EXPECT_EQ(f.phase_mode_toggles, 2U);
    // Entries only, at 0.7 s and 0.9 s; leaving the band at 0.8 s doesn't count.
    EXPECT_EQ(f.ov_band_entries, 2U);
    EXPECT_EQ(f.burst_entries, 1U);
    // Rising edges at 0.2 s and 0.8 s. The first is before settling and still counts, and its time
    // is the one kept.
    EXPECT_EQ(f.comparator_events[0], 2U);
    EXPECT_DOUBLE_EQ(f.comparator_first_s[0], 0.2);
    EXPECT_EQ(f.port_activations[1], 1U);
    EXPECT_DOUBLE_EQ(f.settled_s, 0.5);
}

// Looks a finding up by its kind. A missing kind is recorded as a failure, so the Ok returned
// after it is just a value to return and can't pass for a verdict.
Level level_of(const std::vector<Finding>& fs, const std::string& kind) {
    for (const Finding& f : fs)
        if (f.kind == kind) return f.level;
    ADD_FAILURE() << "no finding " << kind;
    return Level::Ok;
}

TEST(VerdictFindings, LevelsFollowTheStatedLimits) {
    plant::BoardParameters board{};
    board.current_sense_A_per_count = 0.020;  // sense full scale 41 A
    // The levels come from the board, apart from the cycle-by-cycle level, which the test sets
    // itself to 31 A.
    ReferenceLevels levels = reference_levels(board);
    levels.cbc_level_A = 31.0;
    EXPECT_NEAR(levels.rated_line_peak_A, std::sqrt(2.0) * 3300.0 / 230.0, 1e-9);
    EXPECT_NEAR(levels.adc_full_scale_A, 2048 * 0.02, 1e-9);
    struct Case {
        double line_A, phase_A, reverse_A, reverse_s;
        Level line, phase, reverse;
    };
    const double rated = levels.rated_line_peak_A;
    // The rated line peak is about 20.3 A, so the line rows are near 28, 32 and 43 A. Phase
    // current warns above 31 A and is a danger above the 40.96 A full scale. The last row shows
    // that duration counts too: 6 A for 2 ms is a danger, while 8 A for 10 us only warns.
    const Case cases[] = {
        {1.4 * rated, 30.0, 0.0, 0.0, Level::Ok, Level::Ok, Level::Ok},
        {1.6 * rated, 35.0, 8.0, 1e-5, Level::Warning, Level::Warning, Level::Warning},
        {2.1 * rated, 45.0, 12.0, 1e-5, Level::Danger, Level::Danger, Level::Danger},
        {1.0, 1.0, 6.0, 2e-3, Level::Ok, Level::Ok, Level::Danger},
    };
    for (const Case& c : cases) {
        StepFigures f;
        f.relay_closed_seen = true;
        f.line_peak = {c.line_A, 1.0};
        // The peak is put in phase B and phase A stays at zero, so the single phase finding has to
        // consider both.
        f.phase_peak[1] = {c.phase_A, 1.0};
        // Filled by position: a field added to or moved within ReverseFigures changes what these
        // numbers mean.
        if (c.reverse_A > 0.0) f.reverse[0] = {c.reverse_A, 2.0, 1, c.reverse_s, 0.1, 2.0, c.reverse_A};
        const auto fs = judge(f, levels, 0.0, 0.0, 0.0);
        EXPECT_EQ(level_of(fs, "line current peak"), c.line);
        EXPECT_EQ(level_of(fs, "phase current peak"), c.phase);
        EXPECT_EQ(level_of(fs, "reverse current phase A"), c.reverse);
    }
    // A loaded plateau 5 % below its reference warns; a standby plateau's burst does not.
    StepFigures p;
    p.cycles = 3;
    p.cycle_mean_min_V = 380.0;
    p.cycle_mean_max_V = 400.0;
    p.settled_s = 1.0;
    p.burst_entries = 10;
    // The last three arguments are the load in W, the bus mean and its reference. The 20 V spread
    // between cycles is 5 % of the reference, as is the shortfall of the mean.
    const auto loaded = judge(p, levels, 3300.0, 380.0, 400.0);
    EXPECT_EQ(level_of(loaded, "bus mean"), Level::Warning);
    EXPECT_EQ(level_of(loaded, "bus oscillation"), Level::Warning);
    EXPECT_EQ(level_of(loaded, "mode changes while loaded"), Level::Warning);
    // The same figures under a 20 W load. The spread no longer warns, and a mean of 399 V is only
    // 0.25 % low.
    const auto standby = judge(p, levels, 20.0, 399.0, 400.0);
    EXPECT_EQ(level_of(standby, "bus mean"), Level::Ok);
    EXPECT_EQ(level_of(standby, "bus oscillation"), Level::Ok);
}

TEST(VerdictNeverStarted, ReasonInVoltsAgainstTheFirmwareWindow) {
    const plant::BoardParameters board;
    // 230 V rms reads as an input level near 2071 counts.
    EXPECT_NEAR(input_level_rms_V(2071.0, board.line_sense_V_per_count), 230.0, 0.2);
    // 1035 counts is half of 2071, which agrees with the 115 V passed as the line voltage.
    FirmwareSnapshot low;
    low.status_byte = 0x20;
    low.input_level = 1035;
    const std::string below = never_started_reason(low, 115.0, 1.0, board, std::nullopt);
    EXPECT_NE(below.find("input 115.0 V rms"), std::string::npos) << below;
    EXPECT_NE(below.find("below the window"), std::string::npos) << below;
    EXPECT_NE(below.find("172 ... 272 V rms"), std::string::npos) << below;
    FirmwareSnapshot high;
    high.status_byte = 0x10;
    high.input_level = 2600;
    EXPECT_NE(never_started_reason(high, 290.0, 1.0, board, std::nullopt).find("above the window"),
              std::string::npos);
    // Early in a run the firmware's slow input level is still rising: the line decides.
    FirmwareSnapshot rising;
    rising.status_byte = 0x20;
    // About a seventh of what 230 V reads as, so going by this level would wrongly report an input
    // below the window.
    rising.input_level = 300;
    EXPECT_NE(never_started_reason(rising, 230.0, 0.3, board, std::nullopt).find("inside the window"),
              std::string::npos);
    // Level and line agree here and both are inside the window, so the reason left is that the run
    // of 1 s was too short.
    FirmwareSnapshot waiting;
    waiting.status_byte = 0x20;
    waiting.input_level = 2071;
    EXPECT_NE(never_started_reason(waiting, 230.0, 1.0, board, std::nullopt)
                  .find("ended before the input-window timer"),
              std::string::npos);
    FirmwareSnapshot starting;
    starting.run_state = 195;
    EXPECT_NE(never_started_reason(starting, 230.0, 5.0, board, 4.0).find("before the start could finish"),
              std::string::npos);
    // Called with the same arguments as the case before, so the comparator flag in the snapshot
    // has to account for the different reason.
    FirmwareSnapshot latched;
    latched.bus_ov_comparator = 1;
    EXPECT_NE(never_started_reason(latched, 230.0, 5.0, board, 4.0).find("bus over-voltage comparator"),
              std::string::npos);
}

TEST(Expectations, ParsedFromTheExpectTable) {
    const Scenario sc = parse_scenario(R"(
[expect]
regulated = { within_percent = 1.5, by_s = 6.0 }
stopped_by = "input over-voltage"
restarted = true
max_line_current_A = 30.0
max_reverse_current_A = 2.0
bus_min_V = 350.0
)",
                                       "t");
    // Stops the test before the two lines that dereference it. The other optionals are compared
    // directly, and an empty one is unequal to any value.
    ASSERT_TRUE(sc.expect.regulated);
    EXPECT_DOUBLE_EQ(sc.expect.regulated->within_percent, 1.5);
    EXPECT_DOUBLE_EQ(sc.expect.regulated->by_s, 6.0);
    EXPECT_EQ(sc.expect.stopped_by, "input over-voltage");
    EXPECT_EQ(sc.expect.restarted, true);
    EXPECT_EQ(sc.expect.max_line_current_A, 30.0);
    EXPECT_EQ(sc.expect.max_reverse_current_A, 2.0);
    EXPECT_EQ(sc.expect.bus_min_V, 350.0);
    // A key that isn't in the table stays empty, which is how "not asked for" differs from a bound
    // of zero.
    EXPECT_FALSE(sc.expect.bus_max_V);
    // Empty text is a valid scenario for parse_scenario, though load_scenario refuses an empty
    // file.
    EXPECT_FALSE(parse_scenario("", "t").expect.any());
}

TEST(Expectations, BadKeysAreRefusedWithFileAndKey) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Unknown keys are refused at both depths, regulated needs both its parts, and a reason is
    // refused unless never_started is true. The number 1 is not taken for true.
    const Case cases[] = {
        {"[expect]\nmax_current = 3.0\n", "t.expect.max_current: unknown key"},
        {"[expect]\nregulated = { within_percent = 1.0 }\n", "t.expect.regulated.by_s: missing"},
        {"[expect]\nregulated = { within_percent = 1.0, by_s = 2.0, when = 1 }\n",
         "t.expect.regulated.when: unknown key"},
        {"[expect]\nstopped_by = \"gremlins\"\n", "t.expect.stopped_by: expected"},
        {"[expect]\nreason = \"below\"\n", "t.expect.reason: goes with never_started = true"},
        {"[expect]\nbus_max_V = -1.0\n", "t.expect.bus_max_V: must not be negative"},
        {"[expect]\nrestarted = 1\n", "t.expect.restarted: expected true or false"},
        {"expect = 3\n", "t.expect: expected a table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)parse_scenario(c.text, "t");
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Expectations, ChecksSayWhichHeldAndWhichFailed) {
    RunFacts facts;
    facts.first_regulating_s = 5.3;
    // The two voltages are the mean and its reference: 415 against 414 V is 0.24 % off, 382
    // against 402 V is 5 % low.
    facts.plateaus = {{"20 W", 5.5, 415.0, 414.0, false}, {"3300 W", 7.2, 382.0, 402.0, false}};
    facts.stops = {{6.1, kStopInputUnderVoltage}};
    facts.restarted = true;
    facts.relay_closed_seen = true;
    facts.line_peak_A = 46.0;
    facts.reverse_peak_A = 1.0;
    facts.bus_min_V = 339.0;
    facts.bus_max_V = 428.0;
    Expectations e;
    e.regulated = RegulatedExpectation{1.0, 6.0};
    e.stopped_by = kStopInputUnderVoltage;
    e.restarted = true;
    // Expecting false is a check as well, and differs from leaving the key out.
    e.latched_off = false;
    e.max_line_current_A = 40.0;
    e.max_reverse_current_A = 2.0;
    e.bus_min_V = 330.0;
    e.bus_max_V = 420.0;
    const auto results = check_expectations(e, facts);
    // Finds the result for a key. The recorded failure matters for the checks that expect false:
    // without it a missing result would look like one that didn't hold.
    const auto held = [&](const std::string& key) {
        for (const ExpectationResult& r : results)
            if (r.key == key) return r.held;
        ADD_FAILURE() << "no check " << key;
        return false;
    };
    EXPECT_FALSE(held("regulated"));  // the 3.3 kW plateau is 5 % low
    EXPECT_TRUE(held("stopped_by"));
    EXPECT_TRUE(held("restarted"));
    EXPECT_TRUE(held("latched_off"));
    EXPECT_FALSE(held("max_line_current_A"));
    EXPECT_TRUE(held("max_reverse_current_A"));
    EXPECT_TRUE(held("bus_min_V"));
    EXPECT_FALSE(held("bus_max_V"));
    // Only the tolerance changes. With 6 % both plateaus fit, and regulation at 5.3 s was already
    // before the 6 s limit, so the check now holds. It relies on "regulated" being the first
    // result.
    e.regulated->within_percent = 6.0;
    EXPECT_TRUE(check_expectations(e, facts).front().held);
    // Turns the facts into those of a run that never started: no regulating time, and a reason
    // instead. The expected reason is only a part of the full text.
    facts.first_regulating_s.reset();
    facts.never_started_reason = "input 115.0 V rms below the window";
    Expectations never;
    never.never_started = true;
    never.reason = "below the window";
    for (const ExpectationResult& r : check_expectations(never, facts)) EXPECT_TRUE(r.held) << r.key;
}

}  // namespace
}  // namespace varnix::run

namespace varnix::run {
namespace {

// The exit status from the findings and the expectations of a finished run.
TEST(VerdictExitStatus, ShootThroughThenFailedExpectationThenUnacceptedDanger) {
    // Builds a finished run by hand, without simulating. conclude_verdict works on what is already
    // in the result, so it must come after all the fields are set.
    const auto run_with = [](double line_peak_A, std::optional<double> bound, bool shoot_through) {
        RunResult r;
        r.verdict.levels = reference_levels(plant::BoardParameters{});
        r.verdict.figures.relay_closed_seen = true;
        r.verdict.figures.line_peak = {line_peak_A, 7.0};
        r.verdict.facts.first_regulating_s = 5.0;
        r.scenario.expect.max_line_current_A = bound;
        if (shoot_through) r.shoot_throughs.push_back({1.0, plant::Leg::PhaseA});
        conclude_verdict(r);
        return r.verdict;
    };
    struct Case {
        const char* name;
        double line_A;
        std::optional<double> bound;
        bool shoot_through;
        int exit;
        Level level;
    };
    // 46 A is more than twice the rated peak of about 20.3 A, hence a danger. A bound of 50 A
    // accepts it for the exit status, but the level stays Danger. 32 A is only a warning, and
    // exits with 4 because of its bound. The last row has a failed bound too, and the
    // shoot-through's 3 comes first.
    const Case cases[] = {
        {"clean", 10.0, std::nullopt, false, 0, Level::Ok},
        {"danger, no bound", 46.0, std::nullopt, false, 5, Level::Danger},
        {"danger within a stated bound", 46.0, 50.0, false, 0, Level::Danger},
        {"bound exceeded", 46.0, 40.0, false, 4, Level::Danger},
        {"a warning, and its bound exceeded", 32.0, 30.0, false, 4, Level::Warning},
        {"shoot-through wins", 46.0, 40.0, true, 3, Level::Danger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunVerdict v = run_with(c.line_A, c.bound, c.shoot_through);
        EXPECT_EQ(v.exit_code, c.exit);
        EXPECT_EQ(v.level, c.level);
    }
}

// A short closed-loop run: the converter cannot start within 0.3 s, so an event waiting for state
// 204 never happens and a load step due after the end is dropped; both are listed, with the reason
// the start never came.
TEST(VerdictRun, EventsThatNeverHappenedAndTheReasonNoStartCame) {
    // The file's own events lie inside its run; --end then cuts the run short, as here.
    Scenario sc = parse_scenario(R"(
end_s = 8.0
[[events]]
after = "state 204"
load = { kind = "constant_power", value = 1650.0 }
[[events]]
at_s = 5.0
load = { kind = "constant_power", value = 3300.0 }
[output]
csv = false
progress = false
)",
                                 "short");
    // Set after parsing on purpose: with this end in the text, the event at 5 s would be refused
    // as coming after the end.
    sc.end_s = 0.3;
    const RunResult r = run_scenario(sc, false);
    // Both entries are indexed below, so the count must be right first. They come in the order of
    // the events in the scenario.
    ASSERT_EQ(r.verdict.events_not_applied.size(), 2U);
    EXPECT_NE(
        r.verdict.events_not_applied[0].find("waiting for state 204, which never came (load event dropped)"),
        std::string::npos);
    EXPECT_NE(
        r.verdict.events_not_applied[1].find("due at 5 s, after the end of the run (load event dropped)"),
        std::string::npos);
    ASSERT_TRUE(r.verdict.facts.never_started_reason);
    EXPECT_NE(r.verdict.facts.never_started_reason->find("input-window timer"), std::string::npos)
        << *r.verdict.facts.never_started_reason;
    EXPECT_FALSE(r.verdict.figures.relay_closed_seen);
    // Neither the dropped events nor the missing start makes the run fail, as the scenario has no
    // [expect] table that asks for more.
    EXPECT_EQ(r.verdict.exit_code, 0);
}

}  // namespace
}  // namespace varnix::run
