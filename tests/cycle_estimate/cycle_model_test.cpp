// The cycle estimate's parts: the timing of each instruction class as the emulator's disassembler
// names it, the parsing of its log, and the cutting of the trace into interrupt runs.
#include <gtest/gtest.h>

#include "instruction_timing.h"
#include "interrupt_profile.h"
#include "qemu_trace.h"

namespace varnix::cycles {
namespace {

struct Step {
    const char* mnemonic;
    const char* operands;
    bool taken;
    unsigned cycles;
};

// Each row runs after the previous one in the same model (the load/store pipelining depends on it).
TEST(InstructionTiming, ChargesEachClassAndPipeliningAsTheCoreTables) {
    const Step steps[] = {
        {"bic", "r2, r2, #1", false, 1},  // not a branch despite the leading b
        {"bls", "#0x100", false, 1},      // conditional branch, not taken
        {"bls", "#0x100", true, 4},       // taken: 1 + refill 3
        {"bl", "#0x1234", false, 4},      // a call is always taken
        {"ldr", "r0, [r1]", false, 2},
        {"ldrh.w", "r2, [r1, #4]", false, 1},  // pipelined behind a load
        {"str", "r2, [r3]", false, 1},         // a store pipelines behind a load ...
        {"ldr", "r0, [r1]", false, 2},         // ... but nothing behind a store
        {"ldrd", "r2, r3, [r1, #8]", false, 3},
        {"push.w", "{r4, r5, r6, r7, r8, sb, lr}", false, 8},
        {"pop", "{r4, r5}", false, 3},
        {"pop", "{r4, r5, pc}", true, 7},     // 1 + 3 registers + refill
        {"popge", "{r4, r5, pc}", false, 4},  // condition failed: no refill
        {"ldr.w", "pc, [sp], #4", true, 5},
        {"vpush", "{d8, d9}", false, 5},  // two doubles = four words
        {"vldrgt", "s15, [r3, #4]", false, 2},
        {"vmul.f32", "s15, s15, s14", false, 1},
        {"vsubgt.f32", "s0, s1, s2", false, 1},
        {"vdiv.f32", "s15, s16, s14", false, 14},
        {"vmov", "r2, r3, d0", false, 2},
        {"vmov", "r0, s15", false, 1},
        {"vcvtlt.u32.f32", "s15, s15", false, 1},
        {"vfma.f32", "s0, s1, s2", false, 3},
        {"umlal", "r0, r1, r2, r3", false, 1},
        {"udiv", "r0, r1, r2", false, 12},
        {"itt", "ne", false, 1},
        {"cbz", "r0, #0x20", true, 4},
        {"bxeq", "lr", true, 4},
    };
    CycleModel model(3);
    for (const Step& s : steps) {
        EXPECT_EQ(model.cost(classify(s.mnemonic, s.operands), s.taken), s.cycles)
            << s.mnemonic << ' ' << s.operands;
    }
}

TEST(QemuLog, ParsesInstructionAndExecutionLines) {
    TracedInstruction i;
    ASSERT_TRUE(parse_instruction_line("0x00002856:  f04f 23e0  mov.w    r3, #-0x1fff2000", i));
    EXPECT_EQ(i.address, 0x2856U);
    EXPECT_EQ(i.size, 4U);
    EXPECT_EQ(i.mnemonic, "mov.w");
    EXPECT_EQ(i.operands, "r3, #-0x1fff2000");
    ASSERT_TRUE(parse_instruction_line("0x0000287a:  480c       ldr      r0, [pc, #0x30]", i));
    EXPECT_EQ(i.size, 2U);
    EXPECT_EQ(i.mnemonic, "ldr");
    EXPECT_FALSE(parse_instruction_line("IN: Reset_Handler", i));
    std::uint32_t pc = 0;
    ASSERT_TRUE(
        parse_exec_line("Trace 0: 0x7f64e80003c0 [00800408/0000286e/00000010/ff000200] Reset_Handler", pc));
    EXPECT_EQ(pc, 0x286eU);
}

TranslatedBlock block(std::uint32_t start, const char* symbol,
                      std::initializer_list<std::pair<const char*, const char*>> code) {
    TranslatedBlock b{start, symbol, {}};
    std::uint32_t a = start;
    for (const auto& [m, o] : code) {
        b.instructions.push_back({a, 2, m, o});
        a += 2;
    }
    return b;
}

// One interrupt: called from the bench, runs its own code and a library routine, returns. Only what
// lies between the call and the return counts, and the library routine is charged to its caller's
// stretch.
void run_interrupts(InterruptProfiler& p, int calls) {
    p.translated(block(0x100, "_Z17varnix_bench_mainv", {{"movs", "r0, #0"}, {"bl", "#0x200"}}));
    p.translated(block(0x104, "_Z17varnix_bench_mainv", {{"adds", "r0, #1"}, {"b", "#0x100"}}));
    p.translated(block(0x200, "_Z14TMR0_2_Handlerv", {{"push", "{r4, lr}"}, {"bl", "#0x300"}}));
    p.translated(block(0x300, "_Z7PLL_FUNv", {{"vmul.f32", "s0, s0, s1"}, {"bl", "#0x400"}}));
    p.translated(block(0x400, "__aeabi_dmul", {{"movs", "r2, #0"}, {"bx", "lr"}}));
    p.translated(block(0x304, "_Z7PLL_FUNv", {{"bx", "lr"}}));
    p.translated(block(0x204, "_Z14TMR0_2_Handlerv", {{"pop", "{r4, pc}"}}));
    for (int i = 0; i < calls; ++i) {
        for (std::uint32_t pc : {0x100U, 0x200U, 0x300U, 0x400U, 0x304U, 0x204U, 0x104U}) p.executed(pc);
    }
}

TEST(InterruptProfiler, CutsOneRunPerCallAndChargesLibraryCodeToTheCaller) {
    InterruptProfiler p("TMR0_2_Handler", 3);
    run_interrupts(p, 2);
    ASSERT_EQ(p.runs().size(), 2U);
    const InterruptRun& r = p.runs()[0];
    EXPECT_EQ(r.instructions, 8U);
    // push 3 + bl 4 | vmul 1 + bl 4 | movs 1 + bx 4 | bx 4 | pop 1 + 2 + 3
    EXPECT_EQ(r.cycles, 3U + 4U + 1U + 4U + 1U + 4U + 4U + 6U);
    EXPECT_EQ(r.library_cycles, 5U);
    EXPECT_EQ(r.stretch_cycles[static_cast<std::size_t>(Stretch::FiltersAndNotch)], 13U);
    EXPECT_EQ(r.stretch_cycles[static_cast<std::size_t>(Stretch::GridSynchronisation)], 5U + 5U + 4U);
    EXPECT_EQ(p.runs()[1].cycles, r.cycles);
}

// The per-address profile covers the interrupt's instructions (library code included, the bench's
// not) over the first runs asked for, and adds up to their cycles.
TEST(InterruptProfiler, ProfilesEachAddressOverTheFirstRuns) {
    InterruptProfiler p("TMR0_2_Handler", 3);
    p.profile_addresses(2);
    run_interrupts(p, 3);
    ASSERT_EQ(p.runs().size(), 3U);
    const auto& costs = p.address_costs();
    EXPECT_EQ(costs.size(), 8U);
    EXPECT_EQ(costs.count(0x100U) + costs.count(0x102U) + costs.count(0x104U), 0U);
    std::uint64_t cycles = 0;
    for (const auto& [address, cost] : costs) {
        EXPECT_EQ(cost.executions, 2U) << std::hex << address;
        cycles += cost.cycles;
    }
    EXPECT_EQ(cycles, std::uint64_t{p.runs()[0].cycles} + p.runs()[1].cycles);
    EXPECT_EQ(costs.at(0x400U).text, "movs r2, #0");
    EXPECT_EQ(costs.at(0x400U).function, "__aeabi_dmul");
    EXPECT_EQ(costs.at(0x302U).cycles, 8U);  // bl, taken: 4 a run
}

}  // namespace
}  // namespace varnix::cycles
