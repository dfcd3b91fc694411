/*
 * Holds one process-wide wait handler with its context and runs it on each wait; with none
 * installed, the wait returns at once.
 */
#include "varnix_core.h"

namespace varnix::host {
namespace {

struct WaitHandler {
    CoreWaitHandler handler = nullptr;
    void *ctx = nullptr;
};

WaitHandler &wait_handler()
{
    static WaitHandler installed;
    return installed;
}

}  // namespace

void set_core_wait_handler(CoreWaitHandler handler, void *ctx)
{
    wait_handler() = WaitHandler{handler, ctx};
}

void clear_core_wait_handler()
{
    wait_handler() = WaitHandler{};
}

void core_wait_for_interrupt()
{
    // Copied first, so the handler may replace or clear itself while running.
    const WaitHandler current = wait_handler();
    if (current.handler != nullptr) current.handler(current.ctx);
}

}  // namespace varnix::host
