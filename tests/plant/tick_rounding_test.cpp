// The inlined conversion of times to ticks rounds exactly as std::llround does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "transition.h"

namespace varnix::plant {
namespace {

TEST(TickRounding, MatchesLibraryRounding) {
    // The largest double under one half must round to 0. Adding 0.5 and truncating would give 1,
    // because the sum itself rounds up to 1.0.
    const double below_half = std::nextafter(0.5, 0.0);
    // Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2. Between 2^51
    // and 2^52 the spacing of doubles is 0.5, and from 2^52 on there is no fraction left to round.
    const double cases[] = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            below_half,
                            -below_half,
                            std::nextafter(0.5, 1.0),
                            1.5,
                            2.5,
                            -2.5,
                            7.4999999999,
                            -7.5000000001,
                            123456789.5,
                            0x1p51 + 0.5,
                            -(0x1p51 + 0.5),
                            std::nextafter(0x1p52, 0.0),
                            0x1p52,
                            -0x1p52,
                            0x1p60 + 4096.0,
                            6.1e13 + 0.49,
                            6.1e13 + 0.5};
    for (const double x : cases) EXPECT_EQ(round_to_ticks(x), std::llround(x)) << x;
}

}  // namespace
}  // namespace varnix::plant
