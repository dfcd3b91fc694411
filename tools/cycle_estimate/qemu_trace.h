// Runs the emulated bench under qemu-system-arm with its translation and execution log
// (-d in_asm,exec,nochain) streamed through a pipe, and hands every translated block and every
// executed block to the caller in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnix::cycles {

struct TracedInstruction {
    std::uint32_t address = 0;
    std::uint8_t size = 0;  // bytes
    std::string mnemonic;
    std::string operands;
};

// One translation block: straight-line code that ends at a branch (or at a size limit).
struct TranslatedBlock {
    std::uint32_t start = 0;
    std::string symbol;  // the emulator's name of the function it lies in (as in the ELF)
    std::vector<TracedInstruction> instructions;
    std::uint32_t end() const {
        return instructions.empty() ? start : instructions.back().address + instructions.back().size;
    }
};

struct TraceSink {
    std::function<void(TranslatedBlock&&)> translated;
    std::function<void(std::uint32_t pc)> executed;
};

struct BenchRun {
    std::string qemu = "qemu-system-arm";
    std::string elf;
    std::string vectors;
    std::string outputs;  // where the bench writes its outputs
};

// Parses one line of the log; exposed for tests. Returns false for lines it does not use.
bool parse_instruction_line(const std::string& line, TracedInstruction& out);
bool parse_exec_line(const std::string& line, std::uint32_t& pc);

// Returns the emulator's exit status (0 when the bench ran through), or -1 if it could not start.
int run_traced(const BenchRun& run, const TraceSink& sink);

}  // namespace varnix::cycles
