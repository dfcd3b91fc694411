// Fresh register blocks and control state for each platform test: every block the peripheral
// set-up touches is rebuilt (value 0, no hooks), the control state gets its reset values back and
// no core wait handler is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hc32f334_device.h"
#include "host_platform.h"
#include "varnix_core.h"

namespace platform_test {

template <class Block>
void rebuild(Block* block) {
    std::destroy_at(block);
    std::construct_at(block);
}

inline void reset_chip() {
    for (CM_HRPWM_TypeDef* unit : {CM_HRPWM1, CM_HRPWM2, CM_HRPWM3, CM_HRPWM4, CM_HRPWM5, CM_HRPWM6}) rebuild(unit);
    rebuild(CM_HRPWM_COMMON);
    for (CM_ADC_TypeDef* unit : {CM_ADC1, CM_ADC2, CM_ADC3}) rebuild(unit);
    for (CM_EMB_TypeDef* group : {CM_EMB0, CM_EMB1, CM_EMB2, CM_EMB3}) rebuild(group);
    for (CM_CMP_TypeDef* unit : {CM_CMP1, CM_CMP2, CM_CMP3}) rebuild(unit);
    for (CM_TMR0_TypeDef* unit : {CM_TMR0_1, CM_TMR0_2}) rebuild(unit);
    rebuild(CM_GPIO);
    rebuild(CM_DAC1);
    rebuild(CM_PWC);
    rebuild(CM_CMU);
    rebuild(CM_EFM);
    rebuild(CM_SRAMC);
    rebuild(CM_AOS);
    rebuild(CM_PERIC);
    rebuild(CM_INTC);
    rebuild(CM_NVIC);
    rebuild(CM_SCB);
    rebuild(CM_FPU);
    rebuild(CM_DWT);
    rebuild(CM_COREDEBUG);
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
    cell.attach(varnix::hw::RegHooks{
        ctx, nullptr, [](void* c, std::uint32_t& stored, std::uint32_t written) {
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
