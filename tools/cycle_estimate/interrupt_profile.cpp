/*
 * Rebuilds each run of the handler from a block trace and adds up its estimated cycles. translated
 * does the text work once per block and stores the results per instruction. executed follows the
 * order in which blocks run, opens and closes a run, and hands each finished block to charge. A
 * block is charged one step late, when the next pc shows whether its last instruction branched.
 * SourceMap and the two stretch lookups decide which part of the control path receives the cycles.
 */
#include "interrupt_profile.h"

#include "independent_timing.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace varnix::cycles {
namespace {

std::string demangled_function(const std::string& symbol) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. A symbol that is
    // not a mangled C++ name gives a nonzero status and is used unchanged.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    std::string s = status == 0 && name ? std::string(name.get()) : symbol;
    return s.substr(0, s.find('('));
}

bool is_library(std::string_view f) { return f.starts_with("__") || f.starts_with("mem"); }

}  // namespace

std::string_view stretch_name(Stretch s) {
    switch (s) {
        case Stretch::FiltersAndNotch: return "filters and notch";
        case Stretch::GridSynchronisation: return "grid synchronisation";
        case Stretch::InputMeasurement: return "line polarity, input measurement";
        case Stretch::VoltageLoop: return "voltage loop";
        case Stretch::CurrentLoops: return "current loops";
        case Stretch::PwmUpdate: return "PWM update";
        case Stretch::ControlStepCalls: return "control-step calls";
        case Stretch::Count: break;
    }
    return "?";
}

bool stretch_of_function(std::string_view f, Stretch& stretch) {
    struct Entry {
        std::string_view prefix;
        Stretch stretch;
    };
    static constexpr Entry kMap[] = {
        {"TMR0_2_Handler", Stretch::FiltersAndNotch},
        {"Bandtrap_", Stretch::FiltersAndNotch},
        {"PLL_FUN", Stretch::GridSynchronisation},
        {"Sine", Stretch::GridSynchronisation},
        {"Cosine", Stretch::GridSynchronisation},
        {"Line_Input_Measure", Stretch::InputMeasurement},
        {"Vbus_Voltage_Loop", Stretch::VoltageLoop},
        {"Phase_Current_Loops", Stretch::CurrentLoops},
        {"Pwm_", Stretch::PwmUpdate},
        {"CURR_H_A_DAC1O1", Stretch::PwmUpdate},
        {"Two_phase_pfc_CTRL", Stretch::ControlStepCalls},
    };
    for (const Entry& e : kMap) {
        // An entry ending in an underscore matches as a prefix, the others only as the full name:
        // "Pwm_" covers names that begin with it, while "Sine" does not cover a longer name. When
        // nothing matches, stretch is left untouched.
        if (f == e.prefix || (e.prefix.back() == '_' && f.starts_with(e.prefix))) {
            stretch = e.stretch;
            return true;
        }
    }
    return false;
}

bool stretch_of_source(std::string_view file, Stretch& stretch) {
    struct Entry {
        std::string_view file;
        Stretch stretch;
    };
    static constexpr Entry kMap[] = {
        {"sampling.cpp", Stretch::FiltersAndNotch},      {"notch.cpp", Stretch::FiltersAndNotch},
        {"notch_recursion.h", Stretch::FiltersAndNotch}, {"pll.cpp", Stretch::GridSynchronisation},
        {"table.cpp", Stretch::GridSynchronisation},     {"line_input.cpp", Stretch::InputMeasurement},
        {"voltage_loop.cpp", Stretch::VoltageLoop},      {"current_loop.cpp", Stretch::CurrentLoops},
        {"pwm_update.cpp", Stretch::PwmUpdate},          {"pwm_polarity.cpp", Stretch::PwmUpdate},
        {"pwm_buffer.cpp", Stretch::PwmUpdate},          {"dac.cpp", Stretch::PwmUpdate},
        {"control.cpp", Stretch::ControlStepCalls},
    };
    for (const Entry& e : kMap) {
        if (file == e.file) {
            stretch = e.stretch;
            return true;
        }
    }
    return false;
}

void SourceMap::add_listing_line(const std::string& line) {
    std::istringstream in(line);
    std::string file, number, address;
    // Headings and other text in the listing fail here or at the next test, since a row needs
    // three fields, with a hexadecimal address third and a decimal number or "-" second.
    if (!(in >> file >> number >> address) || !address.starts_with("0x")) return;
    if (number != "-" && number.find_first_not_of("0123456789") != std::string::npos) return;
    const std::uint32_t a = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
    // An end of sequence ("-") closes the file's range; a later row at the same address wins.
    rows_.emplace_back(a, number == "-" ? std::string() : file);
    sorted_ = false;
}

void SourceMap::sort() const {
    if (sorted_) return;
    // The sort must be stable: rows at one address keep their order of arrival, and file_at picks
    // the last of them. It runs on the first lookup after an addition, so even a const lookup can
    // move rows_.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    sorted_ = true;
}

std::string_view SourceMap::file_at(std::uint32_t address) const {
    sort();
    // Finds the first row above address; the row before it covers address. With rows at 0x100 and
    // 0x104, address 0x102 belongs to the first. The returned view points into rows_, so use it
    // before adding more lines.
    auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                               [](std::uint32_t a, const auto& row) { return a < row.first; });
    if (it == rows_.begin()) return {};
    return std::prev(it)->second;
}

SourceMap SourceMap::from_elf(const std::string& objdump, const std::string& elf) {
    SourceMap map;
    const std::string command = objdump + " --dwarf=decodedline '" + elf + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return map;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        map.add_listing_line(line);
    }
    pclose(pipe);
    return map;
}

// Call use_sources and profile_addresses before blocks arrive, because source stretches and
// instruction text are recorded here and not added later. The per-instruction vectors share one
// index.
void InterruptProfiler::translated(TranslatedBlock&& block) {
    Block b;
    b.end = block.end();
    const std::string function = demangled_function(block.symbol);
    b.is_handler = function == handler_;
    b.library = is_library(function);
    b.has_stretch = stretch_of_function(function, b.stretch);
    b.function = function;
    b.timings.reserve(block.instructions.size());
    for (const TracedInstruction& i : block.instructions) {
        b.timings.push_back(classify(i.mnemonic, i.operands));
        b.address.push_back(i.address);
        b.literal.push_back(pc_relative_load_address(i.address, i.mnemonic, i.operands));
        const IndependentCost ic = independent_cost(i.mnemonic, i.operands);
        b.independent.push_back(ic.cycles);
        b.independent_taken.push_back(ic.taken_cycles);
        if (profile_runs_ != 0) b.text.push_back(i.mnemonic + " " + i.operands);
        if (sources_ == nullptr) continue;
        Stretch s{};
        // The -1 tells charge to leave the current stretch as it is, so code from an unlisted file
        // counts towards whatever ran before it.
        b.source_stretch.push_back(stretch_of_source(sources_->file_at(i.address), s)
                                       ? static_cast<std::int8_t>(s)
                                       : std::int8_t{-1});
    }
    // A block translated again at the same start replaces the old one in place. previous_ may
    // point into this map, which works because unordered_map does not move its elements when it
    // grows.
    blocks_[block.start] = std::move(b);
}

unsigned InterruptProfiler::flash_charge(std::uint32_t address) {
    if (flash_.wait_cycles == 0 || (address >= FlashModel::kRamBase && !flash_.code_in_flash)) return 0;
    return flash_lines_.insert(address / FlashModel::kLineBytes).second ? flash_.wait_cycles : 0;
}

void InterruptProfiler::charge(const Block& b, bool last_taken) {
    const bool by_source = !b.source_stretch.empty();
    // stretch_ outlives the block, so a library routine or helper without a stretch of its own is
    // charged to the one its caller set.
    if (!by_source && b.has_stretch) stretch_ = b.stretch;
    if (!by_source && !b.has_stretch && !b.library) helper_functions_.insert(b.function);
    for (std::size_t i = 0; i < b.timings.size(); ++i) {
        if (by_source && b.source_stretch[i] >= 0) stretch_ = static_cast<Stretch>(b.source_stretch[i]);
        const InstructionTiming& t = b.timings[i];
        const bool last = i + 1 == b.timings.size();
        // Only the last instruction of a block can leave it, so the others are costed as not
        // taken.
        const bool taken = last && last_taken;
        unsigned c = model_.cost(t, taken);
        const unsigned flash =
            flash_charge(b.address[i]) + (b.literal[i] != 0 ? flash_charge(b.literal[i]) : 0U);
        current_.flash_cycles += flash;
        c += flash;
        // The independent table: its own cycles, its own pipelining rule, the same flash charge.
        const bool single = b.independent[i] == kIndependentSingleAccess;
        unsigned ind = taken ? b.independent_taken[i] : b.independent[i];
        if (single) ind = previous_single_access_ ? 1U : 2U;
        previous_single_access_ = single;
        current_.independent_cycles += ind + flash;
        current_.cycles += c;
        // runs_ holds finished runs, so its size is the index of the current one. With first = 2
        // and runs = 3, indices 2, 3 and 4 are profiled. Testing the lower bound first keeps the
        // unsigned subtraction from wrapping.
        if (runs_.size() >= profile_first_ && runs_.size() - profile_first_ < profile_runs_ &&
            !b.text.empty()) {
            AddressCost& a = address_costs_[b.address[i]];
            if (a.executions++ == 0) {
                a.text = b.text[i];
                a.function = b.function;
            }
            a.cycles += c;
        }
        current_.stretch_cycles[static_cast<std::size_t>(stretch_)] += c;
        current_.class_cycles[static_cast<std::size_t>(t.klass)] += c;
        if (b.library) current_.library_cycles += c;
        if (t.can_branch && (taken || t.always_taken)) ++current_.taken_branches;
    }
    current_.instructions += static_cast<std::uint32_t>(b.timings.size());
}

void InterruptProfiler::executed(std::uint32_t pc) {
    const auto it = blocks_.find(pc);
    const Block* block = it == blocks_.end() ? nullptr : &it->second;
    // Any pc other than the address just past the previous block means that its last instruction
    // branched. This comes before the return test so that the handler's final block, with its
    // return, still counts in the run.
    if (inside_ && previous_ != nullptr) charge(*previous_, pc != previous_->end);
    if (inside_ && pc == return_address_) {
        runs_.push_back(current_);
        // A run opens only on a step from a known block outside the handler into the handler. A
        // trace that begins in the middle of the handler therefore does not open one when it moves
        // between handler blocks.
        inside_ = false;
    } else if (!inside_ && block != nullptr && block->is_handler && previous_ != nullptr &&
               !previous_->is_handler) {
        inside_ = true;
        return_address_ = previous_->end;  // the call is the last instruction of the calling block
        current_ = InterruptRun{};
        stretch_ = Stretch::FiltersAndNotch;
        // The pipelining state of both cost tables and the set of flash lines are cleared so that
        // no run depends on the one before.
        model_.reset();
        flash_lines_.clear();
        previous_single_access_ = false;
        // Charged up front: 3 wait cycles and 8 table reads give 24. These cycles enter the totals
        // but no stretch or class, so the sums of stretch_cycles and class_cycles fall short of
        // cycles by this amount.
        current_.flash_cycles = flash_.wait_cycles * flash_.table_reads;
        current_.cycles = current_.flash_cycles;
        current_.independent_cycles = current_.flash_cycles;
    }
    // For a pc with no translated block this is null, so the next call charges nothing for it and
    // cannot open a run from it.
    previous_ = block;
}

}  // namespace varnix::cycles
