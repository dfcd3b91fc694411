/*
 * Turns the printed text of one instruction into a cost class and a cycle count, then adjusts that
 * count for what ran just before it. classify cuts the mnemonic at its first dot, matches the rest
 * against base mnemonics through is and is_any, and reads the operands where the mnemonic alone
 * does not settle the cost. It keeps no state, so a result can be stored and reused each time the
 * instruction runs. CycleModel::cost does carry state from call to call and has to see
 * instructions in the order they executed.
 */
#include "instruction_timing.h"

#include <algorithm>
#include <array>
#include <string>

namespace varnix::cycles {
namespace {

constexpr std::array<std::string_view, 17> kConditions = {
    "eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};

// An empty suffix counts as a condition, so is accepts a bare mnemonic and a conditional one by
// the same test.
bool is_condition(std::string_view s) {
    return s.empty() || std::find(kConditions.begin(), kConditions.end(), s) != kConditions.end();
}

// True if mnemonic (without its width/type suffix) is base, optionally followed by the flag-setting
// "s" (if allowed) and a condition.
bool is(std::string_view m, std::string_view base, bool flag_setting = false) {
    if (!m.starts_with(base)) return false;
    std::string_view rest = m.substr(base.size());
    // The whole rest is tried as a condition before an "s" is split off. For base "mul", "muls"
    // leaves "s", which fails here and matches below. For base "bl", "blt" leaves "t", which
    // fails, so it stays free to match "b" plus "lt".
    if (is_condition(rest)) return true;
    return flag_setting && rest.starts_with('s') && is_condition(rest.substr(1));
}

bool is_any(std::string_view m, std::initializer_list<std::string_view> bases, bool flag_setting = false) {
    return std::any_of(bases.begin(), bases.end(),
                       [&](std::string_view b) { return is(m, b, flag_setting); });
}

// Registers named in a register list "{r4, r5, pc}" or "{d8, d9}" / "{s16-s17}", in single-word units.
unsigned list_words(std::string_view operands) {
    const auto open = operands.find('{');
    const auto close = operands.find('}');
    if (open == std::string_view::npos || close == std::string_view::npos) return 1;
    std::string_view list = operands.substr(open + 1, close - open - 1);
    unsigned words = 0;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        // A d register is two words, so "{d8, d9}" gives 4 where "{r4, r5, pc}" gives 3.
        const unsigned per_register = item.starts_with('d') ? 2U : 1U;
        const auto dash = item.find('-');
        if (dash != std::string_view::npos) {  // range such as s16-s19
            // Both ends must be one letter followed by a number. In "s16-s19" the dash is at index
            // 3, so 16 and 19 are cut out and the range adds 19 - 16 + 1 = 4 words.
            const int first = std::stoi(std::string(item.substr(1, dash - 1)));
            const int last = std::stoi(std::string(item.substr(dash + 2)));
            words += per_register * static_cast<unsigned>(last - first + 1);
        } else if (!item.empty()) {
            words += per_register;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return std::max(words, 1U);
}

// With a register list, pc counts anywhere before the closing brace. Without one, only the first
// operand is tested, because it is the destination: "r3, [pc, #0x2c]" merely reads pc and gives
// false.
bool writes_pc(std::string_view operands) {
    const auto close = operands.find('}');
    if (close != std::string_view::npos) {
        return operands.substr(0, close).find("pc") != std::string_view::npos;
    }
    return operands.starts_with("pc");
}

// Counts r0, r1 and so on where they begin an operand, that is at the start of the text or after a
// space or comma. The bound i + 1 < size() keeps the look-ahead in range and skips empty text.
unsigned count_core_registers(std::string_view operands) {
    unsigned n = 0;
    for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
        const bool start = i == 0 || operands[i - 1] == ' ' || operands[i - 1] == ',';
        if (start && operands[i] == 'r' && operands[i + 1] >= '0' && operands[i + 1] <= '9') ++n;
    }
    return n;
}

}  // namespace

std::string_view class_name(InstructionClass c) {
    switch (c) {
        case InstructionClass::DataProcessing: return "data processing";
        case InstructionClass::Multiply: return "multiply";
        case InstructionClass::Divide: return "integer divide";
        case InstructionClass::Load: return "load";
        case InstructionClass::Store: return "store";
        case InstructionClass::LoadStorePair: return "load/store pair";
        case InstructionClass::LoadStoreMultiple: return "load/store multiple";
        case InstructionClass::Branch: return "branch";
        case InstructionClass::FpArithmetic: return "FP add/mul/convert/move";
        case InstructionClass::FpMultiplyAccumulate: return "FP multiply-accumulate";
        case InstructionClass::FpDivide: return "FP divide/sqrt";
        case InstructionClass::Count: break;
    }
    return "?";
}

InstructionTiming classify(std::string_view mnemonic, std::string_view operands) {
    const std::string_view m = mnemonic.substr(0, mnemonic.find('.'));
    using C = InstructionClass;
    // Each mnemonic starting with "v" is settled inside this block, so the integer tests further
    // down do not see it.
    if (m.starts_with('v')) {
        if (is_any(m, {"vdiv", "vsqrt"})) return {C::FpDivide, 14};
        if (is_any(m, {"vmla", "vmls", "vnmla", "vnmls", "vfma", "vfms", "vfnma", "vfnms"})) {
            return {C::FpMultiplyAccumulate, 3};
        }
        if (is(m, "vldr")) return {C::Load, 2};
        if (is(m, "vstr")) return {C::Store, 2};
        if (is_any(m, {"vpush", "vpop", "vldm", "vldmia", "vldmdb", "vstm", "vstmia", "vstmdb"})) {
            return {C::LoadStoreMultiple, static_cast<std::uint8_t>(1 + list_words(operands))};
        }
        // Two core registers mark the form that moves a pair, as in "r0, r1, d0"; "s0, r1" has one
        // and falls through to a single cycle.
        if (is(m, "vmov") && count_core_registers(operands) == 2) return {C::FpArithmetic, 2};
        return {C::FpArithmetic, 1};
    }
    // These bases come before plain "b" and carry always_taken, so cost adds the refill whatever
    // its caller passes as taken.
    if (is_any(m, {"bl", "blx"})) return {C::Branch, 1, true, true};
    if (is_any(m, {"b", "bx"}) || m == "cbz" || m == "cbnz") return {C::Branch, 1, true};
    if (is_any(m, {"tbb", "tbh"})) return {C::Branch, 2, true};
    if (is_any(m, {"push", "pop", "ldm", "ldmia", "ldmdb", "ldmfd", "stm", "stmia", "stmdb", "stmfd",
                   "stmea"})) {
        // Only the loading forms can branch by putting a value into pc; for the storing forms the
        // flag stays false.
        const bool pc = m.starts_with("pop") || m.starts_with("ldm") ? writes_pc(operands) : false;
        return {C::LoadStoreMultiple, static_cast<std::uint8_t>(1 + list_words(operands)), pc};
    }
    if (is_any(m, {"ldrd", "strd"})) return {C::LoadStorePair, 3};
    if (is_any(m, {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh", "ldrex", "ldrexb", "ldrexh", "ldrt", "ldrbt",
                   "ldrht", "ldrsbt", "ldrsht"})) {
        return {C::Load, 2, writes_pc(operands)};
    }
    if (is_any(m, {"str", "strb", "strh", "strex", "strexb", "strexh", "strt", "strbt", "strht"})) {
        return {C::Store, 2};
    }
    if (is_any(m, {"sdiv", "udiv"})) return {C::Divide, 12};
    if (is_any(m, {"mul", "mla", "mls", "umull", "smull", "umlal", "smlal"}, true) || m.starts_with("smul") ||
        m.starts_with("smla") || m.starts_with("smls") || m.starts_with("smmul") || m.starts_with("smmla") ||
        m.starts_with("smuad") || m.starts_with("smusd") || m.starts_with("umaal")) {
        return {C::Multiply, 1};
    }
    // Whatever matched nothing above ends here, so an unknown mnemonic is charged one cycle and
    // raises no error.
    return {C::DataProcessing, 1};
}

std::uint32_t pc_relative_load_address(std::uint32_t address, std::string_view mnemonic,
                                       std::string_view operands) {
    if (!mnemonic.starts_with("ldr") && !mnemonic.starts_with("vldr")) return 0;
    const auto at = operands.find("[pc, #");
    if (at == std::string_view::npos) return 0;
    const std::string number(operands.substr(at + 6, operands.find(']', at) - at - 6));
    const long offset = std::stol(number, nullptr, 0);
    // In Thumb code pc reads as the instruction's address plus 4, here rounded down to a word. For
    // "[pc, #0x2c]" at 0x102 that is 0x106, then 0x104, and the result is 0x130.
    return static_cast<std::uint32_t>(static_cast<long>((address + 4U) & ~3U) + offset);
}

// Call once per executed instruction. The sequence ldr, ldr, str, ldr costs 2, 1, 1, 2: the store
// gains from the load before it, but the last load gains nothing from the store.
unsigned CycleModel::cost(const InstructionTiming& t, bool taken) {
    unsigned cycles = t.cycles;
    const bool single = t.klass == InstructionClass::Load || t.klass == InstructionClass::Store;
    // A load into pc is kept out of the discount and pays its full load cycles plus the refill
    // when taken.
    if (single && previous_was_load_ && !t.can_branch) cycles = 1;
    previous_was_load_ = t.klass == InstructionClass::Load;
    if (t.can_branch && (taken || t.always_taken)) cycles += refill_;
    return cycles;
}

}  // namespace varnix::cycles
