#include "firmware_run.h"

#include <type_traits>

#include "host_platform.h"
#include "host_vectors.h"

int varnix_firmware_main(void);  // the firmware's main as the host build names it

namespace varnix::chip {

static_assert(std::is_same_v<VectorTable, host::HostVectorTable>);

const VectorTable& firmware_vectors() { return host::firmware_vectors(); }

Ticks run_firmware(Chip& chip) {
    host::restore_control_state();
    try {
        varnix_firmware_main();
    } catch (const RunEnded& end) {
        return end.at;
    }
    return chip.now();  // main never returns on its own
}

}  // namespace varnix::chip
