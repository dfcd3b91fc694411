#pragma once
// Locating the instant a linear function of the state crosses zero on the exact solution of one
// switching state.

#include "state_space.h"
#include "transition.h"

namespace varnix::plant {

// direction: +1 rising through zero, -1 falling, 0 either way. Inline: both are asked for every
// event function and watch at the end of every step.
inline bool starts_before(int direction, double g0) {
    if (direction > 0) return g0 <= 0.0;
    if (direction < 0) return g0 >= 0.0;
    return true;
}

inline bool is_past(int direction, double g0, double g) {
    if (direction > 0) return g > 0.0;
    if (direction < 0) return g < 0.0;
    if (g0 < 0.0) return g > 0.0;
    if (g0 > 0.0) return g < 0.0;
    return g != 0.0;
}

struct Crossing {
    Ticks at_ticks;
    StateVector z;
};

// Earliest time (to one tick) in (0, h] at which g = row . z(t) is past zero in `direction`,
// given that it is past zero at h (z_end); rate_row . z is the time derivative of g.
Crossing locate_crossing(Transition& transition, const StateRow& row, const StateRow& rate_row, int direction,
                         const StateVector& z0, Ticks h_ticks, const StateVector& z_end, double tick_s);

}  // namespace varnix::plant
