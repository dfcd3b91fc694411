// The vector table of the host build: the chip model calls interrupt handlers through it, as the
// core does through the table in flash. Entry 16 + n belongs to interrupt number n: the shared slots
// 0 to 15 lead to the driver library's IRQ000_Handler ... IRQ015_Handler, interrupt TMR0_2_IRQn straight
// to the sampling interrupt. Every other entry is empty (on the chip: the default handler's loop).
#include "host_vectors.h"

#include "control.h"
#include "ll_interrupts.h"

namespace varnix::host {

const VectorTable &firmware_vectors()
{
    static const VectorTable table = [] {
        VectorTable t{};
        constexpr int kFirstInterrupt = kCoreExceptionCount;
        const Vector shared[16] = {IRQ000_Handler, IRQ001_Handler, IRQ002_Handler, IRQ003_Handler,
                                   IRQ004_Handler, IRQ005_Handler, IRQ006_Handler, IRQ007_Handler,
                                   IRQ008_Handler, IRQ009_Handler, IRQ010_Handler, IRQ011_Handler,
                                   IRQ012_Handler, IRQ013_Handler, IRQ014_Handler, IRQ015_Handler};
        for (int n = 0; n < 16; ++n) t[static_cast<std::size_t>(kFirstInterrupt + n)] = shared[n];
        t[kFirstInterrupt + TMR0_2_IRQn] = TMR0_2_Handler;
        return t;
    }();
    return table;
}

}  // namespace varnix::host
