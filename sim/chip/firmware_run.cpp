/*
 * Runs the firmware's main against a chip model and turns the RunEnded exception, which unwinds
 * out of main, into the instant the run ended at.
 */
#include "firmware_run.h"

#include <stdexcept>

#include "host_platform.h"

int varnix_firmware_main(void);  // the firmware's main as the host build names it

namespace varnix::chip {

FirmwareRun::FirmwareRun(Environment& env, const ChipOptions& options)
    : chip_(env, host::firmware_vectors(), options) {}

FirmwareRun::FirmwareRun(Environment& env, const ChipOptions& options, const VectorTable& vectors)
    : chip_(env, vectors, options) {}

Ticks FirmwareRun::run() {
    if (ran_) throw std::logic_error("the firmware runs once per FirmwareRun");
    if (chip_.options().end_time == kNever) throw std::logic_error("a firmware run needs an end time");
    // Set before main starts, so a run that leaves by an exception has used up this object too.
    ran_ = true;
    host::restore_control_state();
    host::set_chip_fp_mode();
    try {
        varnix_firmware_main();
    } catch (const RunEnded& end) {
        return end.at;
    }
    throw std::logic_error("the firmware's main returned");
}

}  // namespace varnix::chip
