// The one way to run the unmodified firmware on the host (varnix-sim's run layer, varnix-boot and
// the tests use it): a chip model bound to the environment with the firmware's vector table; run()
// brings the control state back to its reset values, puts the FPU in the chip's mode, calls the
// firmware's main and ends the run where the millisecond-flag poll reaches the chip's end time.
#pragma once

#include "chip.h"

namespace varnix::chip {

class FirmwareRun {
public:
    // Binds the chip model (only one may be live: see Chip). Attach observers through chip() before
    // run(); read the chip's records after it.
    FirmwareRun(Environment& env, const ChipOptions& options);
    // With a vector table of the caller's (the firmware's, with handlers wrapped to observe them);
    // the table must outlive the run.
    FirmwareRun(Environment& env, const ChipOptions& options, const VectorTable& vectors);

    [[nodiscard]] Chip& chip() { return chip_; }
    [[nodiscard]] const Chip& chip() const { return chip_; }

    // Runs the firmware from its reset state up to the end time and returns the instant the run
    // ended at. Once per FirmwareRun; throws std::logic_error when called again, when the chip has no
    // end time or when main returns (it never does on the chip).
    Ticks run();

private:
    Chip chip_;
    bool ran_ = false;
};

}  // namespace varnix::chip
