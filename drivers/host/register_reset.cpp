// Brings every register block of the host build back to its reset state, as a chip reset does:
// each block is constructed anew (all cells 0, no handlers).
#include <memory>

#include "hc32f334_device.h"
#include "host_platform.h"

namespace varnix::host {
namespace {

template <class Block>
void reset(Block* block) {
    std::destroy_at(block);
    std::construct_at(block);
}

}  // namespace

void reset_registers() {
    reset(CM_ADC1);
    reset(CM_ADC2);
    reset(CM_ADC3);
    reset(CM_TMR0_1);
    reset(CM_TMR0_2);
    reset(CM_GPIO);
    reset(CM_HRPWM1);
    reset(CM_HRPWM2);
    reset(CM_HRPWM3);
    reset(CM_HRPWM4);
    reset(CM_HRPWM5);
    reset(CM_HRPWM6);
    reset(CM_HRPWM_COMMON);
    reset(CM_EMB0);
    reset(CM_EMB1);
    reset(CM_EMB2);
    reset(CM_EMB3);
    reset(CM_DAC1);
    reset(CM_PWC);
    reset(CM_CMU);
    reset(CM_EFM);
    reset(CM_SRAMC);
    reset(CM_AOS);
    reset(CM_CMP1);
    reset(CM_CMP2);
    reset(CM_CMP3);
    reset(CM_PERIC);
    reset(CM_INTC);
    reset(CM_NVIC);
    reset(CM_SCB);
    reset(CM_FPU);
    reset(CM_DWT);
    reset(CM_COREDEBUG);
}

}  // namespace varnix::host
