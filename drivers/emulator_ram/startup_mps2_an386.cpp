// Start-up of the emulated bench build on the Cortex-M4F board model mps2-an386: the vector table,
// the floating-point unit in the chip's mode (round to nearest, flush-to-zero, default NaN), the
// copy of the code run from RAM and of the initialised data, the zeroing of the rest, and the call of the
// bench.
#include <cstdint>
#include <cstring>

#include "semihosting.h"

int varnix_bench_main();

extern "C" {
extern std::uint32_t __stack_top[];
extern std::uint32_t __ramfunc_load[], __ramfunc_start[], __ramfunc_end[];
extern std::uint32_t __data_load[], __data_start[], __data_end[];
extern std::uint32_t __bss_start[], __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void Reset_Handler();
[[noreturn]] void Fault_Handler();
extern void *const varnix_vector_table[16];
}

namespace {

constexpr std::uintptr_t kCpacr = 0xE000ED88U;   // coprocessor access control
constexpr std::uintptr_t kFpdscr = 0xE000EF3CU;  // FPSCR default for exception handlers
constexpr std::uint32_t kCp10Cp11Full = 0xFU << 20;
constexpr std::uint32_t kFpscrFlushToZero = 1U << 24;
constexpr std::uint32_t kFpscrDefaultNan = 1U << 25;

void enable_fpu()
{
    *reinterpret_cast<volatile std::uint32_t *>(kCpacr) |= kCp10Cp11Full;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
    const std::uint32_t mode = kFpscrFlushToZero | kFpscrDefaultNan;  // RMode 0: round to nearest
    *reinterpret_cast<volatile std::uint32_t *>(kFpdscr) = mode;
    __asm__ volatile("vmsr fpscr, %0" : : "r"(mode) : "memory");
}

}  // namespace

void Reset_Handler()
{
    enable_fpu();
    const auto code_bytes = static_cast<std::size_t>(reinterpret_cast<char *>(__ramfunc_end) -
                                                     reinterpret_cast<char *>(__ramfunc_start));
    std::memcpy(__ramfunc_start, __ramfunc_load, code_bytes);
    const auto data_bytes = static_cast<std::size_t>(reinterpret_cast<char *>(__data_end) -
                                                     reinterpret_cast<char *>(__data_start));
    std::memcpy(__data_start, __data_load, data_bytes);
    const auto bss_bytes =
        static_cast<std::size_t>(reinterpret_cast<char *>(__bss_end) - reinterpret_cast<char *>(__bss_start));
    std::memset(__bss_start, 0, bss_bytes);
    for (auto *init = __init_array_start; init != __init_array_end; ++init) (*init)();
    varnix::semihost::exit(varnix_bench_main());
}

void Fault_Handler()
{
    varnix::semihost::print("bench: processor fault\n");
    varnix::semihost::exit(3);
}

// Initial stack pointer, reset and the six fault/system entries; the bench raises no interrupt.
__attribute__((section(".vectors"), used)) void *const varnix_vector_table[16] = {
    __stack_top,
    reinterpret_cast<void *>(Reset_Handler),
    reinterpret_cast<void *>(Fault_Handler),  // NMI
    reinterpret_cast<void *>(Fault_Handler),  // HardFault
    reinterpret_cast<void *>(Fault_Handler),  // MemManage
    reinterpret_cast<void *>(Fault_Handler),  // BusFault
    reinterpret_cast<void *>(Fault_Handler),  // UsageFault
};
