/*
 * Solves the power stage by integrating one state vector, from all zeros, through whole switching
 * periods. The run function asks the model for the marks, the counts in a period where a gate can
 * change, and between neighbouring marks fetches the gate pattern and calls interval, which picks
 * the diode paths and advances with Runge-Kutta steps over rates. Losses, squared currents, bus
 * voltage and load power are integrated as extra states beside the circuit's own, so a window's
 * integrals are a difference of two snapshots. The figures function turns those integrals into
 * averages and RMS values. The model holds only parameters; run owns the changing state.
 */
#include "exact_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace varnix::run::reference {
namespace {

// y: source inductor current, X capacitor, phase A and B currents, bus capacitor, then the
// integrals (converter losses, i_a^2, i_b^2, bus voltage, load power).
enum : std::size_t { kIs, kVx, kIa, kIb, kVc, kLoss, kIa2, kIb2, kBus, kLoad, kSize };
using Y = std::array<double, kSize>;

// The diode field counts only while both switches are off; settle_blocked resets it to 0 as soon
// as either is on.
struct Leg {
    bool upper = false;
    bool lower = false;
    int diode = 0;  // with both switches off: +1 upper diode, -1 lower diode, 0 blocked
};

struct Setting {
    Leg a, b;
    bool positive = true;  // slow leg: lower switch on while L is above N, else the upper one
};

// Voltage from the node to the bus return across a lower switch that is on, with its body diode
// (conducting from the return into the node) in parallel; i flows into the node.
double lower_pair(double i, double r, double vf, double rd) {
    // The diode carries nothing until the resistive drop reaches the forward voltage. With 0.02
    // Ohm and 0.9 V that is at -45 A: -30 A gives -0.6 V, while -60 A would give -1.2 V and is
    // held at -0.9 V when the slope resistance is zero. That case returns early because the
    // general formula divides by rd.
    if (r * i >= -vf) return r * i;
    if (rd == 0.0) return -vf;
    return (i - vf / rd) / (1.0 / r + 1.0 / rd);
}

// Voltage from the node to the bus across an upper switch that is on, with its body diode.
double upper_pair(double i, double r, double vf, double rd) { return -lower_pair(-i, r, vf, rd); }

class Model {
public:
    Model(const Circuit& c, const Drive& d) : c_(c), d_(d) {}

    // Rates of y for a setting held over the step.
    Y rates(double t, const Y& y, const Setting& s) const {
        // A blocked leg counts as carrying no current, so it adds nothing to the slow leg, the bus
        // or the X capacitor.
        const double ia = s.a.upper || s.a.lower || s.a.diode != 0 ? y[kIa] : 0.0;
        const double ib = s.b.upper || s.b.lower || s.b.diode != 0 ? y[kIb] : 0.0;
        const double i_slow = -(ia + ib);  // into the slow leg's node N
        // Current each leg delivers into the bus rail (upper path conducting).
        const auto into_bus = [](const Leg& l, double i) {
            return l.upper || (!l.lower && l.diode > 0) ? i : 0.0;
        };
        // The slow leg reaches the bus rail only in the negative half cycle, when its upper switch
        // is on; otherwise its current returns through the lower switch.
        const double injected = into_bus(s.a, ia) + into_bus(s.b, ib) + (s.positive ? 0.0 : i_slow);
        // The bus voltage depends on the capacitor current through the ESR, and that current
        // depends on the bus voltage through the load, so the loop is solved in closed form. With
        // 400 V on the capacitor, 10 A injected, 0.05 Ohm and 53.45 Ohm it gives 400.5 / 1.000935,
        // about 400.13 V.
        const double v_bus = (y[kVc] + c_.esr_Ohm * injected) / (1.0 + c_.esr_Ohm / c_.load_Ohm);
        const double v_n =
            s.positive ? lower_pair(i_slow, c_.slow_switch_Ohm, c_.slow_diode_V, c_.diode_Ohm)
                       : v_bus + upper_pair(i_slow, c_.slow_switch_Ohm, c_.slow_diode_V, c_.diode_Ohm);
        const double v_l = v_n + y[kVx];
        // Node voltage of a fast leg and the power it dissipates.
        const auto node = [&](const Leg& l, double i, double& loss) {
            // A blocked node floats at the line-side voltage, which leaves no voltage across its
            // inductor.
            double v = v_l;
            if (l.lower) {
                v = lower_pair(i, c_.fast_switch_Ohm, c_.fast_diode_V, c_.diode_Ohm);
                loss = v * i;
            } else if (l.upper) {
                const double drop = upper_pair(i, c_.fast_switch_Ohm, c_.fast_diode_V, c_.diode_Ohm);
                v = v_bus + drop;
                loss = drop * i;
            } else if (l.diode > 0) {
                const double drop = c_.fast_diode_V + c_.diode_Ohm * i;
                v = v_bus + drop;
                loss = drop * i;
            } else if (l.diode < 0) {
                v = -c_.fast_diode_V + c_.diode_Ohm * i;
                loss = v * i;
            } else {
                loss = 0.0;
            }
            return v;
        };
        double loss_a = 0.0, loss_b = 0.0;
        const double v_a = node(s.a, ia, loss_a);
        const double v_b = node(s.b, ib, loss_b);
        // The loss uses the voltage across the conducting switch, so in the negative half cycle
        // the bus voltage is taken off first; otherwise power delivered to the bus would count as
        // loss.
        const double loss_slow = (s.positive ? v_n : v_n - v_bus) * i_slow;

        // Source inductor and damping resistor share one voltage, while the source resistance
        // carries the sum of their currents. Solving for that voltage gives the divider factor
        // below, and the line current is then the inductor current plus the resistor's share.
        const double v_s =
            c_.line_rms_V * std::numbers::sqrt2 * std::sin(2.0 * std::numbers::pi * c_.line_frequency_Hz * t);
        const double v_ls =
            (v_s - c_.source_Ohm * y[kIs] - y[kVx]) * c_.damping_Ohm / (c_.damping_Ohm + c_.source_Ohm);
        const double i_line = y[kIs] + v_ls / c_.damping_Ohm;
        const double i_load = v_bus / c_.load_Ohm;
        const double i_cap = injected - i_load;

        Y r{};
        r[kIs] = v_ls / c_.source_H;
        r[kVx] = (i_line - ia - ib) / c_.x_F;
        const bool a_on = s.a.upper || s.a.lower || s.a.diode != 0;
        const bool b_on = s.b.upper || s.b.lower || s.b.diode != 0;
        r[kIa] = a_on ? (v_l - v_a - c_.inductor_Ohm * ia) / c_.inductor_H : 0.0;
        r[kIb] = b_on ? (v_l - v_b - c_.inductor_Ohm * ib) / c_.inductor_H : 0.0;
        r[kVc] = i_cap / c_.bus_F;
        // Source resistance and damping resistor are left out, as they lie on the line side of the
        // converter.
        r[kLoss] =
            loss_a + loss_b + loss_slow + c_.inductor_Ohm * (ia * ia + ib * ib) + c_.esr_Ohm * i_cap * i_cap;
        r[kIa2] = ia * ia;
        r[kIb2] = ib * ib;
        r[kBus] = v_bus;
        r[kLoad] = v_bus * i_load;
        return r;
    }

    Y rk4(double t, const Y& y, double h, const Setting& s) const {
        const auto add = [](const Y& base, const Y& k, double f) {
            Y out;
            for (std::size_t i = 0; i < kSize; ++i) out[i] = base[i] + f * k[i];
            return out;
        };
        const Y k1 = rates(t, y, s);
        const Y k2 = rates(t + 0.5 * h, add(y, k1, 0.5 * h), s);
        const Y k3 = rates(t + 0.5 * h, add(y, k2, 0.5 * h), s);
        const Y k4 = rates(t + h, add(y, k3, h), s);
        Y out;
        for (std::size_t i = 0; i < kSize; ++i)
            out[i] = y[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        return out;
    }

    // A leg with both switches off and no current: it conducts through the diode its current's
    // rate would drive it through, if any.
    void settle_blocked(double t, const Y& y, Setting& s, bool phase_a) const {
        // With current flowing, its sign names the diode. At exactly zero each diode is tried in
        // turn and kept only if the resulting rate pushes current in its own direction. With 300 V
        // at the line side and 400 V on the bus, the upper diode would give a falling current and
        // the lower one a rising current, so the leg stays blocked.
        Leg& l = phase_a ? s.a : s.b;
        const std::size_t k = phase_a ? kIa : kIb;
        if (l.upper || l.lower) {
            l.diode = 0;
            return;
        }
        if (y[k] != 0.0) {
            l.diode = y[k] > 0.0 ? 1 : -1;
            return;
        }
        for (const int dir : {1, -1}) {
            Setting trial = s;
            (phase_a ? trial.a : trial.b).diode = dir;
            const double rate = rates(t, y, trial)[k];
            if (dir * rate > 0.0) {
                l.diode = dir;
                return;
            }
        }
        l.diode = 0;
    }

    // Advances from t0 to t1 with the gates held.
    void interval(double t0, double t1, Y& y, Setting s, double max_step) const {
        // The small offset keeps rounding from adding a step when the length is a whole multiple
        // of max_step. The default dead time of 3077 counts lasts about 400.01 ns, so 10 ns steps
        // become 41 steps of about 9.76 ns, ending on the gate edge.
        const int n = std::max(1, static_cast<int>(std::ceil((t1 - t0) / max_step - 1e-9)));
        const double h = (t1 - t0) / n;
        double t = t0;
        for (int step = 0; step < n; ++step) {
            double left = h;
            while (left > 0.0) {
                settle_blocked(t, y, s, true);
                settle_blocked(t, y, s, false);
                Y next = rk4(t, y, left, s);
                // A diode current that reached zero within the step: repeat up to that instant.
                double theta = 1.0;
                // Zero can mean "none" because index 0 is the source inductor current, which is
                // never tested here.
                std::size_t stopped = 0;
                for (const std::size_t k : {kIa, kIb}) {
                    const Leg& l = k == kIa ? s.a : s.b;
                    if (l.upper || l.lower || l.diode == 0) continue;
                    if (l.diode * next[k] <= 0.0) {
                        // Fraction of the step at which the straight line between both values
                        // crosses zero: from 0.03 A to -0.01 A gives 0.75. If both phases cross,
                        // the earlier one wins and the other is found in the remainder. A current
                        // landing exactly on zero gives 1 and needs no repeat.
                        const double f = y[k] / (y[k] - next[k]);
                        if (f < theta) {
                            theta = f;
                            stopped = k;
                        }
                    }
                }
                if (stopped != 0) {
                    next = rk4(t, y, theta * left, s);
                    // Interpolation leaves a small residue; an exact zero is what sends
                    // settle_blocked to its diode trial on the next pass.
                    next[stopped] = 0.0;
                    t += theta * left;
                    left -= theta * left;
                    if (left < 1e-15) left = 0.0;
                } else {
                    t += left;
                    left = 0.0;
                }
                y = next;
            }
        }
    }

    Setting gates(std::int64_t count, bool positive) const {
        // With duty 0.2 the main switch is on for 19231 counts, from 3077 up to 22308, and the
        // synchronous one from 25385 to the period end. The cap on off keeps a dead time before
        // the period ends; at the cap the synchronous switch never turns on.
        const std::int64_t on_counts =
            std::llround(std::clamp(d_.duty, 0.0, 1.0) * static_cast<double>(d_.period_counts));
        const std::int64_t off =
            std::min(d_.dead_time_counts + on_counts, d_.period_counts - d_.dead_time_counts);
        const auto main_on = [&](std::int64_t c) { return c >= d_.dead_time_counts && c < off; };
        const auto sync_on = [&](std::int64_t c) { return d_.synchronous && c >= off + d_.dead_time_counts; };
        // Adding a period before the remainder keeps phase B's count from going negative: count 0
        // with a shift of 48077 gives 48077.
        const std::int64_t cb = (count - d_.phase_shift_counts + d_.period_counts) % d_.period_counts;
        Setting s;
        s.positive = positive;
        // The main switch is the one that puts the inductor across the line: the lower one in the
        // positive half cycle, the upper one in the negative.
        s.a.lower = positive ? main_on(count) : sync_on(count);
        s.a.upper = positive ? sync_on(count) : main_on(count);
        s.b.lower = positive ? main_on(cb) : sync_on(cb);
        s.b.upper = positive ? sync_on(cb) : main_on(cb);
        return s;
    }

    std::vector<std::int64_t> marks() const {
        // These edges must match those in gates, since run samples the gates only at the start of
        // each stretch and holds them to the next mark. The defaults give eight marks, four per
        // phase.
        const std::int64_t on_counts =
            std::llround(std::clamp(d_.duty, 0.0, 1.0) * static_cast<double>(d_.period_counts));
        const std::int64_t off =
            std::min(d_.dead_time_counts + on_counts, d_.period_counts - d_.dead_time_counts);
        std::vector<std::int64_t> m{0};
        for (const std::int64_t c : {std::int64_t{0}, d_.dead_time_counts, off, off + d_.dead_time_counts}) {
            if (c < d_.period_counts) m.push_back(c);
            m.push_back((c + d_.phase_shift_counts) % d_.period_counts);
        }
        std::sort(m.begin(), m.end());
        // Repeated marks would produce stretches of zero length.
        m.erase(std::unique(m.begin(), m.end()), m.end());
        return m;
    }

private:
    Circuit c_;
    Drive d_;
};

}  // namespace

Figures figures(const Integrals& i) {
    Figures f;
    // An empty window returns all zeros instead of dividing by zero.
    if (i.duration_s <= 0.0) return f;
    f.converter_losses_W = i.converter_loss_J / i.duration_s;
    f.phase_a_rms_A = std::sqrt(i.phase_a_sq_A2s / i.duration_s);
    f.phase_b_rms_A = std::sqrt(i.phase_b_sq_A2s / i.duration_s);
    f.bus_mean_V = i.bus_Vs / i.duration_s;
    f.output_W = i.load_J / i.duration_s;
    return f;
}

Integrals run(const Circuit& c, const Drive& d, double window_start_s, double window_end_s,
              double max_step_s) {
    const Model model(c, d);
    const std::vector<std::int64_t> marks = model.marks();
    const double period_s = static_cast<double>(d.period_counts) * d.count_s;
    // Whole periods completed by a time (as the open-loop driver counts them).
    const auto periods_by = [&](double t) {
        // Half a count of tolerance stops rounding from losing a period: 0.10 s is 8000 periods of
        // 12.5 us, and a quotient just below that must not floor to 7999.
        return static_cast<std::int64_t>(std::floor((t + 0.5 * d.count_s) / period_s));
    };
    const std::int64_t first = periods_by(window_start_s);
    const std::int64_t last = periods_by(window_end_s);
    Y y{};
    Y at_start{};
    bool positive = true;
    for (std::int64_t p = 0; p < last; ++p) {
        if (p == first) at_start = y;
        // Polarity is sampled once per period from the X capacitor and held; a voltage of exactly
        // zero, as at the start, keeps the previous value.
        if (y[kVx] != 0.0) positive = y[kVx] > 0.0;
        const std::int64_t base = p * d.period_counts;
        for (std::size_t m = 0; m < marks.size(); ++m) {
            const std::int64_t end = m + 1 < marks.size() ? marks[m + 1] : d.period_counts;
            // Times come from whole counts, so rounding in interval's running time does not build
            // up across periods.
            const double t0 = static_cast<double>(base + marks[m]) * d.count_s;
            const double t1 = static_cast<double>(base + end) * d.count_s;
            model.interval(t0, t1, y, model.gates(marks[m], positive), max_step_s);
        }
    }
    Integrals out;
    out.duration_s = static_cast<double>(last - first) * period_s;
    out.converter_loss_J = y[kLoss] - at_start[kLoss];
    out.phase_a_sq_A2s = y[kIa2] - at_start[kIa2];
    out.phase_b_sq_A2s = y[kIb2] - at_start[kIb2];
    out.bus_Vs = y[kBus] - at_start[kBus];
    out.load_J = y[kLoad] - at_start[kLoad];
    return out;
}

}  // namespace varnix::run::reference
