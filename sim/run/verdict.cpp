/*
 * Condenses the steps of the power stage into figures and grades them. StepAccumulator takes the
 * steps through on_step() and the firmware's state through on_context(); a context applies to the
 * steps after it, so it has to be given before them. finish() ends open reverse-current events and
 * returns the figures, merge() folds those of a later stretch into earlier ones, and judge()
 * weighs them against the reference levels. never_started_reason() stands apart and explains a run
 * without a start from the last firmware snapshot. A negative first instant means that the event
 * did not happen.
 */
#include "verdict.h"

#include "hermite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varnix::run {
namespace {

constexpr std::array<const char*, 2> kPhaseName{"A", "B"};

// Keeps the larger of a peak and a new value, with the instant of the peak.
void raise_peak(double& peak_A, double& peak_s, double value_A, double t_s) {
    // An equal value does not replace the peak, so the instant stays that of its first occurrence.
    if (value_A <= peak_A) return;
    peak_A = value_A;
    peak_s = t_s;
}

// Time within [t0, t1] during which the straight line from x0 to x1 lies above `level`.
double time_above(double t0, double t1, double x0, double x1, double level) {
    const bool a0 = x0 > level;
    const bool a1 = x1 > level;
    if (a0 && a1) return t1 - t0;
    if (!a0 && !a1) return 0.0;
    // Reached only with one end above the level and the other not, so x1 - x0 cannot be zero. From
    // 20 to 40 A with a level of 30 A the crossing is halfway, and half the step counts.
    const double tc = t0 + (t1 - t0) * (level - x0) / (x1 - x0);
    return a0 ? tc - t0 : t1 - tc;
}

// Returns 0 inside the deadband around zero, where the sign of the voltage gives no usable
// direction for the current.
int polarity(double v_V) {
    if (v_V > VerdictLimits::kPolarityDeadband_V) return 1;
    if (v_V < -VerdictLimits::kPolarityDeadband_V) return -1;
    return 0;
}

void raise(Peak& p, double value, double t_s) {
    if (value > p.value) p = {value, t_s};
}

// A peak inside a step: the cubic through both ends' values and rates (seldom needed).
[[gnu::noinline]] void raise_inside(Peak& p, double t0, double h, const std::array<double, 2>& x,
                                    const std::array<double, 2>& rate) {
    const plant::CubicPeak c = plant::hermite_peak(h, {x[0], x[1], rate[0], rate[1]});
    raise(p, std::fabs(c.value), t0 + c.tau * h);
}

// The arguments travel as doubles, so `fmt` may only use floating-point conversions; counts are
// cast and printed with %.0f. Arguments that the format does not use are ignored, and text beyond
// 255 characters is cut.
std::string format(const char* fmt, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
    std::array<char, 256> buf{};
    std::snprintf(buf.data(), buf.size(), fmt, a, b, c, d);
    return buf.data();
}

}  // namespace

// Neither cbc_level_A nor bus_comparator_V is set here; judge() takes a value that is not positive
// as "no such level".
ReferenceLevels reference_levels(const plant::BoardParameters& board) {
    // The board's rating is its default load at its default line (3.3 kW at 230 V rms).
    const plant::BoardParameters reference_board{};
    ReferenceLevels r;
    r.rated_power_W = plant::LoadSetting{}.value;
    // For a sine in phase with the line, the peak current is sqrt(2) P / V: 1.414 * 3300 / 230 is
    // about 20.3 A, and half of it, about 10.1 A, falls to each phase.
    r.rated_line_peak_A = std::sqrt(2.0) * r.rated_power_W / reference_board.line_rms_V;
    r.rated_phase_peak_A = 0.5 * r.rated_line_peak_A;
    // The current is measured both ways from mid-scale, so only half the counts serve one
    // direction: a full scale of 4095 counts leaves 2048.
    const double half_scale = std::floor((board.adc_full_scale_counts + 1.0) / 2.0);
    r.adc_full_scale_A = half_scale * board.current_sense_A_per_count;
    r.bus_V_per_count = board.bus_sense_V_per_count;
    return r;
}

// Figures start at `from_s`, while cycle means and mode changes wait for `settled_from_s`. A cycle
// period of zero or less switches the cycle means off.
StepAccumulator::StepAccumulator(double from_s, double settled_from_s, double cycle_period_s)
    : settled_from_s_(settled_from_s), cycle_period_s_(cycle_period_s) {
    f_.from_s = from_s;
    f_.to_s = from_s;
}

void StepAccumulator::on_step(const plant::StepEnds& s) {
    // A step that straddles from_s is taken whole; only the cycle means below are cut at their
    // starting instant.
    if (s.t1_s <= f_.from_s) return;
    const double t0 = s.t0_s;
    const double t1 = s.t1_s;
    const std::array<const std::array<double, 2>*, 2> phase{&s.phase_a_current_A, &s.phase_b_current_A};
    const auto& v = s.x_cap_voltage_V;
    const int p0 = polarity(v[0]);
    const int p1 = polarity(v[1]);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& i = *phase[k];
        // A direction exists only when both ends of the step lie outside the deadband on the same
        // side. Around the line's zero crossing there is none, so an open event ends there and one
        // reversal never spans two half-cycles.
        if (p0 != 0 && p0 == p1) {
            // Reversed: against the line polarity, energy from the bus towards the line.
            const double r0 = -p0 * i[0];
            const double r1 = -p0 * i[1];
            // An open event must not be skipped even with forward current at both ends, because
            // reverse_part() still has to close it.
            if (r0 <= 0.0 && r1 <= 0.0 && !open_[k].open) continue;  // the common case: forward current
            reverse_part(k, t0, t1, r0, r1, std::fabs(v[0]), std::fabs(v[1]));
        } else {
            close_reverse(k);
        }
    }
    if (s.relay_closed) {
        f_.relay_closed_seen = true;
        // Peaks inside a step too: the cubic through both ends' values and rates.
        const double h = t1 - t0;
        const auto peak = [&](Peak & p, const std::array<double, 2>& x, const std::array<double, 2>& rate)
            __attribute__((always_inline)) {
            // Both ends are entered before the test below, so p.value is already at least as large
            // as either of them and the cubic is solved only if it could rise higher.
            raise(p, std::fabs(x[0]), t0);
            raise(p, std::fabs(x[1]), t1);
            // The cubic departs from the chord by at most 4/27 of h times the rates' magnitudes.
            if (h <= 0.0 || std::max(std::fabs(x[0]), std::fabs(x[1])) +
                                    0.25 * h * (std::fabs(rate[0]) + std::fabs(rate[1])) <=
                                p.value)
                return;
            // The factor 0.25 in the test above is larger than 4/27 (about 0.148), so no peak is
            // missed. With ends of 10 and 11 A, a 1 us step and both rates at 1 A/us the bound is
            // 11.5 A: a peak of 12 A already held spares the cubic.
            raise_inside(p, t0, h, x, rate);
        };
        peak(f_.line_peak, s.line_current_A, s.line_current_rate);
        peak(f_.phase_peak[0], s.phase_a_current_A, s.phase_a_rate);
        peak(f_.phase_peak[1], s.phase_b_current_A, s.phase_b_rate);
        const double reference_V = have_ctx_ ? ctx_.bus_reference_V : 0.0;
        // Without a context, or with a reference that is not positive, there is nothing to measure
        // the distance from, and only the plain bus extremes are kept.
        const bool regulating = have_ctx_ && ctx_.regulating && reference_V > 0.0;
        for (std::size_t e = 0; e < 2; ++e) {
            const double vb = s.bus_voltage_V[e];
            const double t = e == 0 ? t0 : t1;
            // A new extreme of x (below `low`, above `high`) is kept with the bus and its instant.
            const auto keep = [&](double x, double& low, double& high, std::optional<BusExtreme>& at_low,
                                  std::optional<BusExtreme>& at_high) {
                if (x < low) {
                    low = x;
                    at_low = BusExtreme{vb, t, reference_V};
                }
                if (x > high) {
                    high = x;
                    at_high = BusExtreme{vb, t, reference_V};
                }
            };
            // Bus extremes are taken at the ends of the step only, unlike the current peaks.
            keep(vb, bus_low_V_, bus_high_V_, f_.bus_min, f_.bus_max);
            if (regulating)
                keep(vb - reference_V, regulated_low_V_, regulated_high_V_, f_.regulated_low,
                     f_.regulated_high);
        }
    }
    // This part does not depend on the relay; it needs only a context with a positive level.
    if (have_ctx_ && ctx_.cbc_level_A > 0.0) {
        const double level = ctx_.cbc_level_A;
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& i = *phase[k];
            if (std::fabs(i[0]) <= level && std::fabs(i[1]) <= level) continue;
            // Each direction is measured by itself, the negative one by flipping the sign. From
            // +40 to -40 A with a level of 30 A, an eighth of the step counts at either end, a
            // quarter in all.
            const double above = time_above(t0, t1, i[0], i[1], ctx_.cbc_level_A) +
                                 time_above(t0, t1, -i[0], -i[1], ctx_.cbc_level_A);
            if (above > 0.0) {
                // The first instant is the start of the step in which the level was exceeded, not
                // the crossing inside it.
                if (f_.beyond_cbc_first_s[k] < 0.0) f_.beyond_cbc_first_s[k] = t0;
                f_.beyond_cbc_s[k] += above;
            }
        }
    }
    if (cycle_period_s_ > 0.0 && t1 > settled_from_s_) {
        double a = t0;
        double va = s.bus_voltage_V[0];
        if (a < settled_from_s_) {
            // Moves the starting voltage along the straight line to the settling instant, so that
            // the first cycle begins exactly there and not at a step boundary. It has to come
            // before `a` is changed, as it still uses the old start.
            va += (s.bus_voltage_V[1] - va) * (settled_from_s_ - a) / (t1 - a);
            a = settled_from_s_;
        }
        cycle_part(a, t1, va, s.bus_voltage_V[1]);
    }
}

// Takes the reversed current at both ends as positive numbers and the magnitudes of the line
// voltage. It adds the reversed share of one step to the phase's open event, opening or closing
// that event as needed.
void StepAccumulator::reverse_part(std::size_t phase, double t0, double t1, double r0, double r1, double v0,
                                   double v1) {
    ReverseFigures& fig = f_.reverse[phase];
    OpenReverse& ev = open_[phase];
    // The overall peak is raised before any threshold applies, so it also shows reversals too
    // small to be counted as events.
    raise_peak(fig.peak_A, fig.peak_s, r0, t0);
    raise_peak(fig.peak_A, fig.peak_s, r1, t1);
    if (r0 <= 0.0 && r1 <= 0.0) {
        close_reverse(phase);
        return;
    }
    // The reversed part of the step, with the line voltage and the current straight between its ends.
    double a = t0;
    double b = t1;
    double ra = r0;
    double rb = r1;
    double va = v0;
    double vb = v1;
    if (r0 <= 0.0 || r1 <= 0.0) {
        // Exactly one end is reversed here, so the divisor is not zero. From r0 = -1 to r1 = 3 A,
        // x is -1 / -4 = 0.25, and the last three quarters of the step count.
        const double x = r0 / (r0 - r1);  // fraction of the step at the zero crossing
        const double tc = t0 + (t1 - t0) * x;
        const double vc = v0 + (v1 - v0) * x;
        if (r0 <= 0.0) {
            a = tc;
            ra = 0.0;
            va = vc;
        } else {
            b = tc;
            rb = 0.0;
            vb = vc;
        }
    }
    // A new event begins at the crossing, or at the start of the step if the current is already
    // reversed there. An event left open by the previous step is continued.
    if (!ev.open) ev = OpenReverse{true, 0.0, a, 0.0, 0.0};
    ev.duration_s += b - a;
    // The returned power |v| r is the product of two straight lines: Simpson's rule is exact.
    const double vm = 0.5 * (va + vb);
    const double rm = 0.5 * (ra + rb);
    // For 2 us at 300 V with the current rising from 0 to 4 A this is 2e-6 / 6 * (0 + 2400 + 1200)
    // = 1.2 mJ.
    ev.energy_J += (b - a) / 6.0 * (va * ra + 4.0 * vm * rm + vb * rb);
    raise_peak(ev.peak_A, ev.peak_s, ra, a);
    raise_peak(ev.peak_A, ev.peak_s, rb, b);
    // With the current still reversed at the end of the step, the event stays open and the next
    // step extends it, so its length does not depend on the step size.
    if (r1 <= 0.0) close_reverse(phase);
}

// Books the event into the phase's totals, or drops it when its peak stayed below kReverseEvent_A.
// Calling it with no event open does nothing, so callers need not check.
void StepAccumulator::close_reverse(std::size_t phase) {
    OpenReverse& ev = open_[phase];
    if (!ev.open) return;
    ev.open = false;
    if (ev.peak_A < VerdictLimits::kReverseEvent_A) return;
    ReverseFigures& fig = f_.reverse[phase];
    ++fig.events;
    fig.duration_s += ev.duration_s;
    fig.energy_J += ev.energy_J;
    if (ev.peak_A > fig.worst_A) {
        fig.worst_A = ev.peak_A;
        fig.worst_s = ev.peak_s;
    }
}

// Integrates the bus voltage by trapezoids and cuts the integral at the cycle boundaries. The
// first call fixes where the cycles begin, and later boundaries follow one period apart.
void StepAccumulator::cycle_part(double t0, double t1, double v0, double v1) {
    if (!cycle_started_) {
        cycle_started_ = true;
        cycle_start_s_ = t0;
        cycle_sum_ = 0.0;
    }
    // One step may finish several cycles. With a 20 ms period from 0, a step from 19 to 41 ms
    // closes cycles at 20 and 40 ms and leaves 1 ms in the sum. A cycle still unfinished when the
    // run ends never enters the figures.
    while (t1 > t0) {
        const double end = cycle_start_s_ + cycle_period_s_;
        if (t1 < end) {
            cycle_sum_ += 0.5 * (v0 + v1) * (t1 - t0);
            return;
        }
        const double vc = v0 + (v1 - v0) * (end - t0) / (t1 - t0);
        cycle_sum_ += 0.5 * (v0 + vc) * (end - t0);
        const double mean = cycle_sum_ / cycle_period_s_;
        // The first complete cycle sets both minimum and maximum. After that the instant moves
        // only when a cycle widens the spread, so it marks the end of the cycle that widened it
        // last.
        if (f_.cycles == 0 || mean < f_.cycle_mean_min_V) {
            f_.cycle_mean_min_V = mean;
            f_.cycle_spread_worst_s = end;
        }
        if (f_.cycles == 0 || mean > f_.cycle_mean_max_V) {
            f_.cycle_mean_max_V = mean;
            f_.cycle_spread_worst_s = end;
        }
        ++f_.cycles;
        cycle_start_s_ = end;
        cycle_sum_ = 0.0;
        t0 = end;
        v0 = vc;
    }
}

// Counts changes against the previous context. The very first context, and one before from_s, only
// become the basis for comparison, so a signal that is already active then is not counted as an
// event.
void StepAccumulator::on_context(double t_s, const FirmwareContext& c) {
    if (have_ctx_ && t_s >= f_.from_s) {
        if (t_s >= settled_from_s_) {
            // A toggle counts in both directions, whereas the over-voltage band and burst count
            // only on entry.
            f_.phase_mode_toggles += c.single_phase != ctx_.single_phase ? 1U : 0U;
            f_.ov_band_entries += c.ov_band && !ctx_.ov_band ? 1U : 0U;
            f_.burst_entries += c.burst && !ctx_.burst ? 1U : 0U;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            // Only a rising edge is an event; an output that stays high over many contexts counts
            // once.
            if (!c.comparator_high[k] || ctx_.comparator_high[k]) continue;
            ++f_.comparator_events[k];
            if (f_.comparator_first_s[k] < 0.0) f_.comparator_first_s[k] = t_s;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            if (!c.port_active[k] || ctx_.port_active[k]) continue;
            ++f_.port_activations[k];
            if (f_.port_first_s[k] < 0.0) f_.port_first_s[k] = t_s;
        }
    }
    ctx_ = c;
    have_ctx_ = true;
}

// Events that are still open are closed first, as their duration and energy would otherwise be
// absent from the totals.
StepFigures StepAccumulator::finish(double end_s) {
    close_reverse(0);
    close_reverse(1);
    f_.to_s = end_s;
    // Stays at zero when the run ended before settling; judge() relies on that to avoid dividing
    // by it.
    f_.settled_s = std::max(0.0, end_s - settled_from_s_);
    return f_;
}

// Extremes take the worse of the two, counts and durations are added, and first instants take the
// earlier one. from_s, settled_s, the cycle means and the mode-change counts of `into` are left as
// they are.
void merge(StepFigures& into, const StepFigures& later) {
    const auto peak = [](Peak& a, const Peak& b) {
        if (b.value > a.value) a = b;
    };
    const auto first = [](double& a, double b) {
        // A negative instant means "never", so it must neither win as the smaller number nor block
        // a real one.
        if (b >= 0.0 && (a < 0.0 || b < a)) a = b;
    };
    const auto extreme = [](std::optional<BusExtreme>& a, const std::optional<BusExtreme>& b, auto better) {
        if (b && (!a || better(*b, *a))) a = b;
    };
    into.to_s = std::max(into.to_s, later.to_s);
    into.relay_closed_seen = into.relay_closed_seen || later.relay_closed_seen;
    peak(into.line_peak, later.line_peak);
    for (std::size_t k = 0; k < 2; ++k) {
        peak(into.phase_peak[k], later.phase_peak[k]);
        ReverseFigures& r = into.reverse[k];
        const ReverseFigures& q = later.reverse[k];
        if (q.peak_A > r.peak_A) {
            r.peak_A = q.peak_A;
            r.peak_s = q.peak_s;
        }
        if (q.worst_A > r.worst_A) {
            r.worst_A = q.worst_A;
            r.worst_s = q.worst_s;
        }
        r.events += q.events;
        r.duration_s += q.duration_s;
        r.energy_J += q.energy_J;
        into.beyond_cbc_s[k] += later.beyond_cbc_s[k];
        first(into.beyond_cbc_first_s[k], later.beyond_cbc_first_s[k]);
        into.port_activations[k] += later.port_activations[k];
        first(into.port_first_s[k], later.port_first_s[k]);
    }
    extreme(into.bus_min, later.bus_min, [](const BusExtreme& a, const BusExtreme& b) { return a.V < b.V; });
    extreme(into.bus_max, later.bus_max, [](const BusExtreme& a, const BusExtreme& b) { return a.V > b.V; });
    extreme(into.regulated_low, later.regulated_low, [](const BusExtreme& a, const BusExtreme& b) {
        // The distance from each extreme's own reference is compared, by the same rule as in
        // on_step().
        return a.V - a.reference_V < b.V - b.reference_V;
    });
    extreme(into.regulated_high, later.regulated_high, [](const BusExtreme& a, const BusExtreme& b) {
        return a.V - a.reference_V > b.V - b.reference_V;
    });
    for (std::size_t k = 0; k < 3; ++k) {
        into.comparator_events[k] += later.comparator_events[k];
        first(into.comparator_first_s[k], later.comparator_first_s[k]);
    }
}

const char* level_name(Level l) {
    switch (l) {
        case Level::Ok: return "ok";
        case Level::Warning: return "warning";
        case Level::Danger: return "DANGER";
    }
    return "?";
}

Level worst_level(const std::vector<Finding>& findings) {
    Level worst = Level::Ok;
    // Works only while the levels are declared in rising order of severity. An empty list yields
    // Ok.
    for (const Finding& f : findings) worst = std::max(worst, f.level);
    return worst;
}

// Adds one finding per subject, including those that are fine, so that a report can show them too.
// Subjects without data, such as peaks in a run whose relay never closed, are left out.
std::vector<Finding> judge(const StepFigures& f, const ReferenceLevels& levels, double output_power_W,
                           double bus_mean_V, double reference_V) {
    std::vector<Finding> out;
    const auto add = [&](Level l, std::string kind, std::string text, double t_s, std::string bound) {
        out.push_back({l, std::move(kind), std::move(text), t_s, std::move(bound), false});
    };
    if (f.relay_closed_seen) {
        const double ratio =
            levels.rated_line_peak_A > 0.0 ? f.line_peak.value / levels.rated_line_peak_A : 0.0;
        add(ratio > VerdictLimits::kLinePeakDanger    ? Level::Danger
            : ratio > VerdictLimits::kLinePeakWarning ? Level::Warning
                                                      : Level::Ok,
            "line current peak",
            format("%.1f A with the relay closed (%.2f x the rated peak %.1f A)", f.line_peak.value, ratio,
                   levels.rated_line_peak_A),
            f.line_peak.t_s, "max_line_current_A");
        // Only the phase with the higher peak is reported; on a tie it is phase A.
        const std::size_t k = f.phase_peak[1].value > f.phase_peak[0].value ? 1 : 0;
        const double ip = f.phase_peak[k].value;
        // Beyond the sense's full scale the firmware can no longer measure the current, which is
        // why this ranks above passing the cycle-by-cycle level.
        add(ip > levels.adc_full_scale_A                            ? Level::Danger
            : (levels.cbc_level_A > 0.0 && ip > levels.cbc_level_A) ? Level::Warning
                                                                    : Level::Ok,
            "phase current peak",
            format("%.1f A in phase ", ip) + kPhaseName[k] +
                (levels.cbc_level_A > 0.0 ? format(" (cycle-by-cycle level %.1f A,", levels.cbc_level_A)
                                          : std::string(" (no cycle-by-cycle level,")) +
                format(" sense full scale %.1f A)", levels.adc_full_scale_A),
            f.phase_peak[k].t_s, "max_phase_current_A");
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const ReverseFigures& r = f.reverse[k];
        // The level depends on counted events only: a peak below the event threshold is shown but
        // stays Ok. One event at the rated phase peak, or enough reversed time in total, is a
        // danger.
        const Level l = r.events == 0 ? Level::Ok
                        : (r.worst_A >= levels.rated_phase_peak_A ||
                           r.duration_s >= VerdictLimits::kReverseDangerDuration_s)
                            ? Level::Danger
                            : Level::Warning;
        std::string text = format("peak %.1f A", r.peak_A);
        if (r.events > 0)
            text += format(", %.0f events of %.0f A or more, %.3f ms in all, %.3f J returned",
                           double(r.events), VerdictLimits::kReverseEvent_A, r.duration_s * 1e3, r.energy_J);
        // A peak of a few milliamperes is rounding around zero: no instant worth naming.
        const double t = r.events > 0 ? r.worst_s : r.peak_A >= 0.1 ? r.peak_s : -1.0;
        add(l, std::string("reverse current phase ") + kPhaseName[k], text, t, "max_reverse_current_A");
    }
    {
        const double total = f.beyond_cbc_s[0] + f.beyond_cbc_s[1];
        // Stays negative if neither phase went beyond the level, so the finding then names no
        // instant.
        double first = -1.0;
        for (const double t : f.beyond_cbc_first_s)
            if (t >= 0.0 && (first < 0.0 || t < first)) first = t;
        add(total > 0.0 ? Level::Warning : Level::Ok, "beyond cycle-by-cycle level",
            format("%.3f ms phase A, %.3f ms phase B above %.1f A", f.beyond_cbc_s[0] * 1e3,
                   f.beyond_cbc_s[1] * 1e3, levels.cbc_level_A),
            first, "max_phase_current_A");
    }
    if (f.bus_max) {
        // The comparator level is tested first and outranks the distance from the reference, which
        // gives a warning at most.
        Level l = Level::Ok;
        if (levels.bus_comparator_V > 0.0 && f.bus_max->V >= levels.bus_comparator_V)
            l = Level::Danger;
        else if (f.regulated_high &&
                 f.regulated_high->distance_percent() > VerdictLimits::kBusDistanceWarning_percent)
            l = Level::Warning;
        std::string text = format("%.1f V with the relay closed (comparator level %.1f V)", f.bus_max->V,
                                  levels.bus_comparator_V);
        if (f.regulated_high)
            text += format("; regulating: %.1f V, %+.1f %% from the reference %.1f V", f.regulated_high->V,
                           f.regulated_high->distance_percent(), f.regulated_high->reference_V);
        // A warning comes from the regulated extreme, so it carries that instant; otherwise the
        // instant is that of the overall maximum.
        add(l, "bus maximum", text,
            f.regulated_high && l == Level::Warning ? f.regulated_high->t_s : f.bus_max->t_s, "bus_max_V");
    }
    if (f.bus_min) {
        // The distance is negative below the reference, hence the sign change. `far` also implies
        // that regulated_low is present, which the access to its instant further down relies on.
        const bool far = f.regulated_low &&
                         -f.regulated_low->distance_percent() > VerdictLimits::kBusDistanceWarning_percent;
        std::string text = format("%.1f V with the relay closed", f.bus_min->V);
        if (f.regulated_low)
            text += format("; regulating: %.1f V, %+.1f %% from the reference %.1f V", f.regulated_low->V,
                           f.regulated_low->distance_percent(), f.regulated_low->reference_V);
        add(far ? Level::Warning : Level::Ok, "bus minimum", text,
            far ? f.regulated_low->t_s : f.bus_min->t_s, "bus_min_V");
    }
    {
        // The first two comparators are the cycle-by-cycle ones and share a finding with the
        // earlier of their instants; the third watches the bus and gets its own.
        const std::uint64_t cbc = f.comparator_events[0] + f.comparator_events[1];
        double first = -1.0;
        for (std::size_t k = 0; k < 2; ++k)
            if (f.comparator_first_s[k] >= 0.0 && (first < 0.0 || f.comparator_first_s[k] < first))
                first = f.comparator_first_s[k];
        add(cbc > 0 ? Level::Warning : Level::Ok, "cycle-by-cycle comparator",
            format("CMP1 %.0f, CMP2 %.0f trips", double(f.comparator_events[0]),
                   double(f.comparator_events[1])),
            first, "");
        add(f.comparator_events[2] > 0 ? Level::Warning : Level::Ok, "bus over-voltage comparator",
            format("CMP3 %.0f trips", double(f.comparator_events[2])), f.comparator_first_s[2], "");
        const std::uint64_t ports = f.port_activations[0] + f.port_activations[1];
        double pfirst = f.port_first_s[0];
        if (f.port_first_s[1] >= 0.0 && (pfirst < 0.0 || f.port_first_s[1] < pfirst))
            pfirst = f.port_first_s[1];
        add(ports > 0 ? Level::Warning : Level::Ok, "port input trips",
            format("port 3 %.0f, port 4 %.0f activations", double(f.port_activations[0]),
                   double(f.port_activations[1])),
            pfirst, "");
    }
    if (reference_V > 0.0 && bus_mean_V > 0.0) {
        // A mean of 398 V against 400 V gives -0.50 %.
        const double d = 100.0 * (bus_mean_V - reference_V) / reference_V;
        add(std::fabs(d) > VerdictLimits::kBusMeanWarning_percent ? Level::Warning : Level::Ok, "bus mean",
            format("%.1f V, %+.2f %% from the mean reference %.1f V", bus_mean_V, d, reference_V), f.from_s,
            "regulated");
    }
    const bool loaded = output_power_W >= VerdictLimits::kLoadedFraction * levels.rated_power_W;
    // A spread needs at least two complete cycles; a single mean would always show zero.
    if (f.cycles >= 2) {
        // Falls back to the bus mean when there is no reference, and with neither the percentage
        // is reported as 0.
        const double scale = reference_V > 0.0 ? reference_V : bus_mean_V;
        const double pct = scale > 0.0 ? 100.0 * f.cycle_spread_V() / scale : 0.0;
        // Burst at light load moves the bus between its thresholds by design: judged only loaded.
        add(loaded && pct > VerdictLimits::kCycleSpreadWarning_percent ? Level::Warning : Level::Ok,
            "bus oscillation",
            format("per-line-cycle means spread %.2f V (%.2f %%) over %.0f cycles", f.cycle_spread_V(), pct,
                   double(f.cycles)),
            f.cycle_spread_worst_s, "");
    }
    if (loaded && f.settled_s > 0.0) {
        // Counts become rates so that runs of different length meet the same limit: 3 toggles in
        // 0.5 s are 6/s. The highest of the three rates decides, not their sum.
        const double per_s = 1.0 / f.settled_s;
        const double toggles = double(f.phase_mode_toggles) * per_s;
        const double ov = double(f.ov_band_entries) * per_s;
        const double burst = double(f.burst_entries) * per_s;
        const double worst = std::max({toggles, ov, burst});
        add(worst > VerdictLimits::kTogglesWarning_per_s ? Level::Warning : Level::Ok,
            "mode changes while loaded",
            format("phase-mode toggles %.1f/s, over-voltage band entries %.1f/s, burst entries %.1f/s",
                   toggles, ov, burst),
            f.from_s, "");
    }
    return out;
}

// The tests run from the most specific cause to the most general, and the first that applies is
// returned. Latched protections come first, then the input fault, then the wait for the relay, and
// last a run that was simply too short.
std::string never_started_reason(const FirmwareSnapshot& last, double line_rms_V, double end_s,
                                 const plant::BoardParameters& board, std::optional<double> fault_cleared_s) {
    const double k = board.line_sense_V_per_count;
    // The clearing limits are input levels in counts; they are converted to V rms so that they can
    // be compared with the line voltage.
    const double lo = input_level_rms_V(kInputClearLow, k);
    const double hi = input_level_rms_V(kInputClearHigh, k);
    const std::string window = format("%.0f ... %.0f V rms (input level %.0f ... %.0f)", lo, hi,
                                      double(kInputClearLow), double(kInputClearHigh));
    if (last.bus_ov_comparator != 0)
        return "held off by the latched bus over-voltage comparator (Vbus_over_cmp_flag)";
    if (last.port_brake != 0) return "held off by the latched port input brake (Ibus_over_port_flag)";
    const double seen = input_level_rms_V(last.input_level, k);
    if (last.input_fault()) {
        // The line itself decides; the firmware's slow input level may still be on its way.
        const char* side = line_rms_V > hi ? "above" : line_rms_V < lo ? "below" : nullptr;
        if (side != nullptr)
            return format("input %.1f V rms (the firmware sees %.1f V rms) ", line_rms_V, seen) + side +
                   " the window it starts in, " + window;
        const char* fault = (last.status_byte & 0x10U) != 0 ? "over-voltage" : "under-voltage";
        return format("input %.1f V rms inside the window ", line_rms_V) + window +
               ", but the run ended before the input-window timer (3601 passes inside) cleared the " + fault +
               format(" fault (the firmware sees %.1f V rms)", seen);
    }
    // The relay has been requested but its output is still off, so the start is stuck at this
    // state and not merely slow.
    if (last.run_state == kRunStates[2] && last.relay_requested != 0 && last.relay_on == 0)
        return format(
            "waiting in state %.0f for the relay: no line half-cycle showed more than 150 samples above the "
            "input threshold (input %.1f V rms)",
            kRunStates[2], line_rms_V);
    std::string s = format("the run ended %.3f s in, in state %.0f", end_s, double(last.run_state));
    if (fault_cleared_s)
        s += format(", %.3f s after the input fault cleared (a start takes 1572 passes)",
                    end_s - *fault_cleared_s);
    return s + ", before the start could finish";
}

// Covers what one step or context hands on to the next, including the open reverse events and the
// unfinished cycle. A new member of that kind has to be added here, or a warm start would go on
// with its initial value and the figures would differ from those of the saved run.
void StepAccumulator::state(state::StateArchive& ar) {
    ar.raw(f_);
    ar(settled_from_s_, cycle_period_s_);
    ar.raw(ctx_);
    ar(have_ctx_, bus_low_V_, bus_high_V_, regulated_low_V_, regulated_high_V_);
    for (OpenReverse& o : open_) ar.raw(o);
    ar(cycle_start_s_, cycle_sum_, cycle_started_);
}

}  // namespace varnix::run
