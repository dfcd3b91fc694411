// Start-up code of the image: vector table, reset handler and default handler.
//
// Reset: FPU on (full access to CP10/CP11) with round to nearest, flush-to-zero and default NaN for
// the thread and for every exception context, the code that runs from RAM and the initialised data
// copied from flash, zero-initialised
// data cleared, static constructors run, then main.
#include <array>
#include <cstddef>
#include <cstdint>

#include "control.h"
#include "hc32f334_device.h"
#include "ll_interrupts.h"
#include "varnix_core.h"

int main(void);

static_assert(offsetof(CM_NVIC_TypeDef, ICPR) == 0x180U);
static_assert(offsetof(CM_NVIC_TypeDef, IP) == 0x300U);
static_assert(offsetof(CM_SCB_TypeDef, SHPR) == 0x18U);
static_assert(offsetof(CM_SCB_TypeDef, CPACR) == 0x88U);
static_assert(offsetof(CM_FPU_TypeDef, FPDSCR) == 0x0CU);
static_assert(offsetof(CM_COREDEBUG_TypeDef, DEMCR) == 0x0CU);

extern "C" {
[[noreturn]] void Reset_Handler(void);
[[noreturn]] void Default_Handler(void);

// Symbols of the linker script.
extern std::uint32_t _estack;
extern std::uint32_t _siramfunc;
extern std::uint32_t _sramfunc;
extern std::uint32_t _eramfunc;
extern std::uint32_t _sidata;
extern std::uint32_t _sdata;
extern std::uint32_t _edata;
extern std::uint32_t _sbss;
extern std::uint32_t _ebss;
using Constructor = void (*)(void);
extern Constructor __preinit_array_start[];
extern Constructor __preinit_array_end[];
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
}

namespace {

using Vector = void (*)(void);

constexpr std::size_t kCoreEntries = 15U;  // after the initial stack pointer
constexpr std::size_t kEntries = kCoreEntries + VECTOR_IRQ_COUNT;

// Round to nearest (RMode 0), flush-to-zero, default NaN.
constexpr std::uint32_t kFpMode = FPU_FPDSCR_FZ | FPU_FPDSCR_DN;

void EnableFpu(void)
{
    CM_SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
    __DSB();
    __ISB();
    __set_FPSCR((__get_FPSCR() & ~(FPU_FPDSCR_RMODE | FPU_FPDSCR_AHP)) | kFpMode);
    CM_FPU->FPDSCR = (CM_FPU->FPDSCR & ~(FPU_FPDSCR_RMODE | FPU_FPDSCR_AHP)) | kFpMode;
}

void InitialiseMemory(void)
{
    const std::uint32_t *code = &_siramfunc;
    for (std::uint32_t *dst = &_sramfunc; dst < &_eramfunc; ++dst, ++code) *dst = *code;
    const std::uint32_t *src = &_sidata;
    for (std::uint32_t *dst = &_sdata; dst < &_edata; ++dst, ++src) *dst = *src;
    for (std::uint32_t *dst = &_sbss; dst < &_ebss; ++dst) *dst = 0U;
}

void RunConstructors(void)
{
    for (Constructor *f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (Constructor *f = __init_array_start; f < __init_array_end; ++f) (*f)();
}

}  // namespace

// Every exception and interrupt without a handler of its own ends here.
extern "C" void Default_Handler(void)
{
    for (;;) {}
}

extern "C" void Reset_Handler(void)
{
    EnableFpu();
    InitialiseMemory();
    RunConstructors();
    (void)main();
    Default_Handler();
}

namespace {

constexpr std::array<Vector, kEntries> MakeHandlers()
{
    std::array<Vector, kEntries> table{};
    for (Vector &v : table) v = Default_Handler;
    table[0] = Reset_Handler;
    // Reserved core entries 7..10 and 13 stay empty.
    for (std::size_t i : {6U, 7U, 8U, 9U, 12U}) table[i] = nullptr;
    constexpr std::array<Vector, INTC_SHARED_IRQ_COUNT> shared = {
        IRQ000_Handler, IRQ001_Handler, IRQ002_Handler, IRQ003_Handler, IRQ004_Handler, IRQ005_Handler,
        IRQ006_Handler, IRQ007_Handler, IRQ008_Handler, IRQ009_Handler, IRQ010_Handler, IRQ011_Handler,
        IRQ012_Handler, IRQ013_Handler, IRQ014_Handler, IRQ015_Handler};
    for (std::size_t n = 0U; n < shared.size(); ++n) table[kCoreEntries + n] = shared[n];
    table[kCoreEntries + static_cast<std::size_t>(TMR0_2_IRQn)] = TMR0_2_Handler;
    return table;
}

struct VectorTable {
    std::uint32_t *initial_stack;
    std::array<Vector, kEntries> handlers;
};

}  // namespace

// Entry n of the chip's table is handlers[n - 1]: interrupt TMR0_2_IRQn sits at entry 16 + TMR0_2_IRQn.
__attribute__((section(".isr_vector"), used)) const VectorTable g_vector_table = {&_estack, MakeHandlers()};
static_assert(sizeof(VectorTable) == 4U * (1U + kEntries));
