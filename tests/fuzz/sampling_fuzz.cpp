// libFuzzer target: the sampling interrupt fed with arbitrary inputs, its invariants checked after
// every sample.
//
// Input: a stream of samples. Each sample is an 8-byte write mask (one bit per bench input, the
// inputs of tools/qemu_bench/bench_layout.h: ADC data registers, buffer-ready flags, loop-owned variables,
// integrator and compare presets) followed by 4 bytes for every input whose bit is set. ADC data
// registers keep 12 bits, as the converter's right-aligned results do; every other input takes any
// 32-bit pattern (narrower variables their low bits). Each run starts from the reset state.
//
// After each sample:
//  - each main-switch compare is 3077 (no pulse) or lies in 3100 ... 93077;
//  - phase A's synchronous compare is its main compare + 3077, the full period, or the wrapped
//    discontinuous fall end (90000 - D - SR_Value_now), and never below the main compare + 3077;
//    phase B's is its main compare + 3077 or the full period;
//  - both on-time table indices lie in 0 ... 22500;
//  - the fast-leg buffers (HRPWM1/2 compares, the arming bits) are written only when both unit-1 and
//    unit-2 ready flags were set, and then with this sample's compares; the slow-leg buffer only
//    when the unit-5 flag was set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bench_access.h"
#include "host_platform.h"
#include "pwm_timing.h"

namespace {

using namespace varnix::bench;

std::uint64_t g_samples = 0;
std::uint64_t g_inputs = 0;

constexpr std::uint32_t kSentinel = 0xA5A5A5A5U;
constexpr std::uint32_t kFastReady = 0x3U;   // unit-1 and unit-2 buffer-transfer flags
constexpr std::uint32_t kSlowReady = 0x10U;  // unit-5 flag

constexpr varnix::hw::RegHooks kFlagsClearOnZero{
    nullptr, nullptr, [](void*, std::uint32_t& stored, std::uint32_t written) { stored &= written; }};

[[noreturn]] void fail(const char* what, std::uint64_t a, std::uint64_t b = 0) {
    std::fprintf(stderr, "sampling invariant broken after sample %llu: %s (%llu, %llu)\n",
                 static_cast<unsigned long long>(g_samples), what, static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
    std::abort();
}

bool is_adc(Input in) { return static_cast<unsigned>(in) <= static_cast<unsigned>(Input::AdcBus3); }

void print_figures() {
    std::fprintf(stderr, "sampling fuzz: %llu inputs, %llu samples\n",
                 static_cast<unsigned long long>(g_inputs), static_cast<unsigned long long>(g_samples));
}

// Every buffered compare register the handler may write, set to a value no compare can take.
void mark_buffers() {
    for (auto* reg : {&CM_HRPWM1->HRGCMCR, &CM_HRPWM1->HRGCMHR, &CM_HRPWM1->HRGCMGR, &CM_HRPWM1->SCMDR,
                      &CM_HRPWM1->PHSCMP1B, &CM_HRPWM1->SCMCR, &CM_HRPWM1->EEFOFFSETBR, &CM_HRPWM2->HRGCMCR,
                      &CM_HRPWM2->HRGCMHR, &CM_HRPWM2->HRGCMGR, &CM_HRPWM2->SCMCR, &CM_HRPWM2->EEFOFFSETBR,
                      &CM_HRPWM5->HRGCMCR, &CM_HRPWM5->HRGCMGR})
        reg->set_raw(kSentinel);
    CM_HRPWM_COMMON->GBCONR.set_raw(0);
}

void check_compares() {
    const std::uint32_t d = DUTY_VALUE;
    const std::uint32_t db = DUTY_VALUE_B;
    for (const std::uint32_t c : {d, db})
        if (c != PWM_DEAD_TIME && (c < PWM_DUTY_MIN_PULSE || c > PWM_DUTY_MAX))
            fail("main-switch compare", c);
    const std::uint32_t x = DUTY_VALUE_X;
    const std::uint32_t fall_end = 90000U - d - SR_Value_now;
    if (x < d + PWM_DEAD_TIME || (x != d + PWM_DEAD_TIME && x != PWM_SR_FULL && x != fall_end))
        fail("phase A synchronous compare", x, d);
    const std::uint32_t x2 = DUTY_VALUE_X2;
    if (x2 != db + PWM_DEAD_TIME && x2 != PWM_SR_FULL) fail("phase B synchronous compare", x2, db);
    for (const std::int32_t index : {IotKpiI32_A, IotKpiI32_B})
        if (index < 0 || index >= static_cast<std::int32_t>(TON_TABLE_SIZE))
            fail("on-time table index", static_cast<std::uint32_t>(index));
}

void check_buffers(std::uint32_t flags) {
    const bool fast = (flags & kFastReady) == kFastReady;
    const bool slow = (flags & kSlowReady) != 0U;
    if (fast) {
        if (CM_HRPWM1->HRGCMCR.raw() != DUTY_VALUE || CM_HRPWM2->HRGCMCR.raw() != DUTY_VALUE_B ||
            CM_HRPWM1->HRGCMGR.raw() != DUTY_VALUE_X || CM_HRPWM2->HRGCMGR.raw() != DUTY_VALUE_X2)
            fail("fast-leg buffers not this sample's compares", CM_HRPWM1->HRGCMCR.raw(), DUTY_VALUE);
    } else {
        for (auto* reg : {&CM_HRPWM1->HRGCMCR, &CM_HRPWM1->HRGCMHR, &CM_HRPWM1->HRGCMGR, &CM_HRPWM1->SCMDR,
                          &CM_HRPWM1->PHSCMP1B, &CM_HRPWM1->SCMCR, &CM_HRPWM2->HRGCMCR, &CM_HRPWM2->HRGCMHR,
                          &CM_HRPWM2->HRGCMGR, &CM_HRPWM2->SCMCR})
            if (reg->raw() != kSentinel) fail("fast-leg buffer written while not ready", flags, reg->raw());
        if ((CM_HRPWM_COMMON->GBCONR.raw() & 0x3U) != 0U) fail("fast leg armed while not ready", flags);
    }
    if (!slow && (CM_HRPWM5->HRGCMCR.raw() != kSentinel || CM_HRPWM5->HRGCMGR.raw() != kSentinel))
        fail("slow-leg buffer written while not ready", flags);
    if (slow && (CM_HRPWM5->HRGCMCR.raw() != DUTY_VALUE_AC || CM_HRPWM5->HRGCMGR.raw() != DUTY_VALUE_EG))
        fail("slow-leg buffer not this sample's compares", CM_HRPWM5->HRGCMCR.raw(), DUTY_VALUE_AC);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    varnix::host::set_chip_fp_mode();
    std::atexit(print_figures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ++g_inputs;
    varnix::host::restore_control_state();
    varnix::host::reset_registers();
    start_control_path();
    std::size_t at = 0;
    while (size - at >= 8) {
        std::uint64_t mask;
        std::memcpy(&mask, data + at, 8);
        at += 8;
        mask &= (std::uint64_t{1} << kInputCount) - 1U;
        std::uint32_t record[2 + kInputCount] = {};
        for (unsigned i = 0; i < kInputCount; ++i) {
            if (((mask >> i) & 1U) == 0U) continue;
            if (size - at < 4) {  // the data ran out: this input and the rest stay unwritten
                mask &= (std::uint64_t{1} << i) - 1U;
                break;
            }
            std::uint32_t word;
            std::memcpy(&word, data + at, 4);
            at += 4;
            record[2 + i] = is_adc(static_cast<Input>(i)) ? word & 0xFFFU : word;
        }
        record[0] = static_cast<std::uint32_t>(mask);
        record[1] = static_cast<std::uint32_t>(mask >> 32);
        apply_inputs(record);
        const std::uint32_t flags = CM_HRPWM_COMMON->GBSFLR.raw();
        mark_buffers();
        // The ready flags are write-0-to-clear, as on the chip (attached only around the handler:
        // the inputs above set the register's value directly).
        CM_HRPWM_COMMON->GBSFLR.attach(kFlagsClearOnZero);
        TMR0_2_Handler();
        CM_HRPWM_COMMON->GBSFLR.detach();
        ++g_samples;
        check_compares();
        check_buffers(flags);
    }
    return 0;
}
