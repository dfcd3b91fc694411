// Fresh register blocks and control state for each platform test: every register block back to its
// reset state (value 0, no hooks), the control state at its reset values, no core wait handler.
#pragma once

#include <cstdint>
#include <vector>

#include "hc32f334_device.h"
#include "host_platform.h"
#include "varnix_core.h"

namespace platform_test {

inline void reset_chip() {
    varnix::host::reset_registers();
    varnix::host::restore_control_state();
    varnix::host::clear_core_wait_handler();
}

// A register write log: hooks append (tag, value) for each write and store the value as written.
struct WriteLog {
    struct Entry {
        int tag;
        std::uint32_t value;
    };
    std::vector<Entry> entries;
};

struct LoggedCell {
    WriteLog* log;
    int tag;
};

template <class Cell>
void log_writes(Cell& cell, LoggedCell* ctx) {
    cell.attach(varnix::hw::RegHooks{ctx, nullptr, [](void* c, std::uint32_t& stored, std::uint32_t written) {
                                         auto* logged = static_cast<LoggedCell*>(c);
                                         logged->log->entries.push_back({logged->tag, written});
                                         stored = written;
                                     }});
}

// Thrown by the core wait handler: the firmware has reached a wait-for-interrupt loop.
struct CoreWaiting {};

inline void throw_on_core_wait() {
    varnix::host::set_core_wait_handler([](void*) { throw CoreWaiting{}; }, nullptr);
}

}  // namespace platform_test
