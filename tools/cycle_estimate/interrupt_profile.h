// Turns the emulator's block trace into estimated cycles per run of the sampling interrupt, split by
// the stretch of the control path each instruction belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <unordered_map>
#include <vector>

#include "instruction_timing.h"
#include "qemu_trace.h"

namespace varnix::cycles {

enum class Stretch : std::uint8_t {
    FiltersAndNotch,
    GridSynchronisation,
    InputMeasurement,
    VoltageLoop,
    CurrentLoops,
    PwmUpdate,
    ControlStepCalls,
    Count
};
inline constexpr std::size_t kStretchCount = static_cast<std::size_t>(Stretch::Count);

std::string_view stretch_name(Stretch s);

// The stretch of a firmware function (demangled name without its parameter list). Every other
// function, library routines (software double arithmetic, memcpy, ...) as well as the firmware's
// helpers that the compiler kept out of line, returns false and is charged to its caller's stretch.
bool stretch_of_function(std::string_view function, Stretch& stretch);

// The stretch of a firmware source file (file name without folder): the file of each stretch's
// functions. Headers and library sources return false and are charged to the code around them.
bool stretch_of_source(std::string_view file, Stretch& stretch);

// The source file of every code address, from the ELF's line table. With link-time optimisation the
// stretches are inlined into the handler, so the function names no longer tell them apart; the line
// table still names the file each instruction was compiled from.
class SourceMap {
public:
    // Reads `objdump --dwarf=decodedline <elf>`; empty if the tool fails or the ELF has no line table.
    static SourceMap from_elf(const std::string& objdump, const std::string& elf);
    // One line of that listing ("notch.cpp   29   0x104   x"); lines that are no row are ignored.
    void add_listing_line(const std::string& line);
    // The file of the row that covers address, or an empty view.
    std::string_view file_at(std::uint32_t address) const;
    bool empty() const { return rows_.empty(); }

private:
    void sort() const;
    mutable std::vector<std::pair<std::uint32_t, std::string>> rows_;
    mutable bool sorted_ = true;
};

// Flash wait states behind the chip's flash cache (an option of the estimate; off by default).
// Assumptions: code and constants below the RAM base (0x20000000) are in flash, everything at or
// above it in RAM without wait states. The flash is read in lines of 16 bytes with `wait_cycles`
// wait cycles each. The cache is cold at the start of every interrupt (the supervisory loop may have
// evicted all of it) and holds every line the interrupt touches until it returns; prefetching hides
// nothing. So each distinct flash line the interrupt fetches code from, or reads a literal from
// (PC-relative loads), costs `wait_cycles` once per run. Loads from flash through other registers
// (tables of constants) cannot be seen in the trace; each run is charged `table_reads` of them.
// `code_in_flash` treats all code as flash code, as an image without the RAM placement would run.
struct FlashModel {
    unsigned wait_cycles = 0;  // 0: off
    unsigned table_reads = 8;
    bool code_in_flash = false;
    static constexpr std::uint32_t kRamBase = 0x20000000U;
    static constexpr std::uint32_t kLineBytes = 16U;
};

struct InterruptRun {
    std::uint32_t instructions = 0;
    std::uint32_t taken_branches = 0;
    std::uint32_t cycles = 0;              // instructions only, without entry and exit
    std::uint32_t library_cycles = 0;      // of those, in library routines (software double arithmetic)
    std::uint32_t flash_cycles = 0;        // flash wait cycles (included in cycles when the model is on)
    std::uint32_t independent_cycles = 0;  // the same instructions in the independent cost table
    std::array<std::uint32_t, kStretchCount> stretch_cycles{};
    std::array<std::uint32_t, static_cast<std::size_t>(InstructionClass::Count)> class_cycles{};
};

class InterruptProfiler {
public:
    InterruptProfiler(std::string handler, unsigned refill_cycles)
        : handler_(std::move(handler)), model_(refill_cycles) {}
    // Charge instructions to stretches by their source file instead of their function's name.
    void use_sources(const SourceMap* sources) { sources_ = sources; }
    void use_flash(const FlashModel& flash) { flash_ = flash; }
    // Keep cycles per instruction address over the interrupts first ... first + runs - 1 (see AddressCost).
    void profile_addresses(std::size_t runs, std::size_t first = 0) {
        profile_first_ = first;
        profile_runs_ = runs;
    }

    // Per code address: executions and cycles summed over the profiled runs, with the instruction.
    struct AddressCost {
        std::uint64_t executions = 0;
        std::uint64_t cycles = 0;
        std::string text;      // mnemonic and operands
        std::string function;  // the emulator's symbol
    };
    const std::unordered_map<std::uint32_t, AddressCost>& address_costs() const { return address_costs_; }

    void translated(TranslatedBlock&& block);
    void executed(std::uint32_t pc);
    const std::vector<InterruptRun>& runs() const { return runs_; }
    // Functions other than library routines that ran in the interrupt but belong to no stretch
    // themselves, so they were charged to their caller's.
    const std::set<std::string>& helper_functions() const { return helper_functions_; }

private:
    struct Block {
        std::uint32_t end = 0;
        bool is_handler = false;
        bool has_stretch = false;
        bool library = false;
        Stretch stretch = Stretch::FiltersAndNotch;
        std::string function;
        std::vector<InstructionTiming> timings;
        std::vector<std::int8_t> source_stretch;      // per instruction, -1: the code around it
        std::vector<std::uint32_t> address;           // per instruction
        std::vector<std::uint32_t> literal;           // per instruction: PC-relative load address, or 0
        std::vector<std::uint8_t> independent;        // per instruction: independent table's cycles
        std::vector<std::uint8_t> independent_taken;  // ... when it branches
        std::vector<std::string> text;                // per instruction, kept only when profiling
    };
    void charge(const Block& b, bool last_taken);

    std::string handler_;
    CycleModel model_;
    const SourceMap* sources_ = nullptr;
    FlashModel flash_;
    std::set<std::uint32_t> flash_lines_;
    bool previous_single_access_ = false;  // state of the independent table's pipelining
    unsigned flash_charge(std::uint32_t address);
    std::unordered_map<std::uint32_t, Block> blocks_;
    const Block* previous_ = nullptr;
    bool inside_ = false;
    std::uint32_t return_address_ = 0;
    Stretch stretch_ = Stretch::FiltersAndNotch;
    InterruptRun current_;
    std::vector<InterruptRun> runs_;
    std::set<std::string> helper_functions_;
    std::size_t profile_first_ = 0;
    std::size_t profile_runs_ = 0;
    std::unordered_map<std::uint32_t, AddressCost> address_costs_;
};

}  // namespace varnix::cycles
