// Runs the unmodified firmware against the chip model: from the reset state of the control data to
// the end time the chip was given, where the millisecond-flag poll ends the run.
#pragma once

#include "chip.h"

namespace varnix::chip {

// Restores the control state's reset values, calls the firmware's main and returns the instant
// the run ended at.
Ticks run_firmware(Chip& chip);

// The firmware's handlers in the host vector table.
const VectorTable& firmware_vectors();

}  // namespace varnix::chip
