#include "crossing.h"

#include <cmath>
#include <cstdlib>

namespace varnix::plant {

// Earliest time (to one tick) in (0, h] at which g = row . z(t) is past zero in `direction`, on
// the exact solution: Newton steps on the integer time grid (a step that rounds to zero moves by
// one tick, which closes the bracket), bisection when a step leaves the bracket.
Crossing locate_crossing(Transition& transition, const StateRow& row, const StateRow& rate_row, int direction,
                         const StateVector& z0, Ticks h_ticks, const StateVector& z_end, double tick_s) {
    const double g0 = dot(row, z0);
    Ticks lo = 0;
    Ticks hi = h_ticks;
    StateVector z_hi = z_end;
    Ticks p = 0;
    StateVector z_p = z0;
    double g_p = g0;
    for (int iteration = 0; iteration < 200 && hi - lo > 1; ++iteration) {
        Ticks c = -1;
        const double slope = dot(rate_row, z_p);
        if (slope != 0.0) {
            const double delta_ticks = -g_p / slope / tick_s;
            if (std::fabs(delta_ticks) < static_cast<double>(h_ticks)) {
                Ticks step = round_to_ticks(delta_ticks);
                if (step == 0) step = delta_ticks > 0.0 ? 1 : -1;
                c = p + step;
            }
        }
        if (c <= lo || c >= hi) c = lo + (hi - lo) / 2;
        // Close to the last point a short Taylor step from there; else the exact step from z0.
        StateVector z_c = z0;
        if (std::llabs(c - p) < Transition::kShortStepTicks) {
            z_c = z_p;
            transition.advance_short(z_c, c - p);
        } else {
            transition.advance_uncached(z_c, c);
        }
        const double g_c = dot(row, z_c);
        if (is_past(direction, g0, g_c)) {
            hi = c;
            z_hi = z_c;
        } else {
            lo = c;
        }
        p = c;
        z_p = z_c;
        g_p = g_c;
    }
    return {hi, z_hi};
}

}  // namespace varnix::plant
