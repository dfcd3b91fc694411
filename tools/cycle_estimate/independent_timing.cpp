/*
 * Prices an instruction in Cortex-M4 cycles from its disassembly text alone, as a second opinion
 * on the main cost table. The mnemonic loses its width or type suffix, is looked up as a kind, and
 * the kind sets the cost; operands are read where register lists, loads into pc or vmov matter.
 * Two figures come back, and where they differ, as for a plain b, the second includes the
 * three-cycle refill of a taken branch. The lookup table is the one shared object and is not
 * changed after it is built.
 */
#include "independent_timing.h"

#include <array>
#include <string>
#include <unordered_map>

namespace varnix::cycles {
namespace {

// Groups with one cost rule each. Simple is the fallback for a mnemonic the table doesn't hold, so
// a new multi-cycle instruction must be entered there or it costs one cycle.
enum class Kind : std::uint8_t { Simple, Divide, Single, Pair, Multiple, Branch, Table, Mac, Slow };

// Built on the first call. The keys are views of string literals, which last for the whole
// program.
const std::unordered_map<std::string_view, Kind>& table() {
    static const std::unordered_map<std::string_view, Kind> t = {
        {"udiv", Kind::Divide},     {"sdiv", Kind::Divide},     {"ldr", Kind::Single},
        {"ldrb", Kind::Single},     {"ldrh", Kind::Single},     {"ldrsb", Kind::Single},
        {"ldrsh", Kind::Single},    {"str", Kind::Single},      {"strb", Kind::Single},
        {"strh", Kind::Single},     {"vldr", Kind::Single},     {"vstr", Kind::Single},
        {"ldrex", Kind::Single},    {"strex", Kind::Single},    {"ldrd", Kind::Pair},
        {"strd", Kind::Pair},       {"push", Kind::Multiple},   {"pop", Kind::Multiple},
        {"ldm", Kind::Multiple},    {"ldmia", Kind::Multiple},  {"ldmdb", Kind::Multiple},
        {"ldmfd", Kind::Multiple},  {"stm", Kind::Multiple},    {"stmia", Kind::Multiple},
        {"stmdb", Kind::Multiple},  {"stmfd", Kind::Multiple},  {"stmea", Kind::Multiple},
        {"vpush", Kind::Multiple},  {"vpop", Kind::Multiple},   {"vldm", Kind::Multiple},
        {"vldmia", Kind::Multiple}, {"vldmdb", Kind::Multiple}, {"vstm", Kind::Multiple},
        {"vstmia", Kind::Multiple}, {"vstmdb", Kind::Multiple}, {"b", Kind::Branch},
        {"bl", Kind::Branch},       {"bx", Kind::Branch},       {"blx", Kind::Branch},
        {"cbz", Kind::Branch},      {"cbnz", Kind::Branch},     {"tbb", Kind::Table},
        {"tbh", Kind::Table},       {"vmla", Kind::Mac},        {"vmls", Kind::Mac},
        {"vnmla", Kind::Mac},       {"vnmls", Kind::Mac},       {"vfma", Kind::Mac},
        {"vfms", Kind::Mac},        {"vfnma", Kind::Mac},       {"vfnms", Kind::Mac},
        {"vdiv", Kind::Slow},       {"vsqrt", Kind::Slow},
    };
    return t;
}

constexpr std::array<std::string_view, 16> kConditionCodes = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                                              "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};

// The table's entry for a mnemonic: as written, without a condition, without a flag-setting "s".
Kind kind_of(std::string_view m) {
    const auto& t = table();
    // Writes k only on a hit, so a failed lookup leaves it unchanged.
    auto find = [&](std::string_view s, Kind& k) {
        const auto it = t.find(s);
        if (it == t.end()) return false;
        k = it->second;
        return true;
    };
    Kind k = Kind::Simple;
    if (find(m, k)) return k;
    // At least one letter must remain once two are taken as a condition: "beq" becomes "b" and
    // "ldrne" becomes "ldr". "teq" leaves "t", which is not in the table, and stays Simple.
    if (m.size() > 2) {
        const std::string_view tail = m.substr(m.size() - 2);
        for (std::string_view c : kConditionCodes) {
            if (tail == c && find(m.substr(0, m.size() - 2), k)) return k;
        }
    }
    return Kind::Simple;
}

// Words moved by a register list: d registers count two, ranges are expanded.
unsigned words_in_list(std::string_view ops) {
    // Text without a complete list counts as one word.
    const auto open = ops.find('{');
    const auto close = ops.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return 1;
    unsigned words = 0;
    std::string_view list = ops.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view r = list.substr(0, comma);
        while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
        // A d register is 64 bits wide, so it moves two words.
        const unsigned size = r.starts_with('d') ? 2U : 1U;
        const auto dash = r.find('-');
        if (dash == std::string_view::npos) {
            words += r.empty() ? 0U : size;
        } else {
            // Both ends of a range must be one letter and a number. "d8-d11" gives 8 and 11, hence
            // 2 * (11 - 8 + 1) = 8 words.
            const unsigned a = static_cast<unsigned>(std::stoul(std::string(r.substr(1, dash - 1))));
            const unsigned b = static_cast<unsigned>(std::stoul(std::string(r.substr(dash + 2))));
            words += size * (b - a + 1U);
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return words == 0 ? 1U : words;
}

// Looks at destinations only: the text up to the closing brace of a list, or else the first
// operand. "r0, [pc, #16]" reads a constant relative to pc and is no jump, so it gives false.
bool loads_pc(std::string_view ops) {
    const auto close = ops.find('}');
    const std::string_view regs =
        close == std::string_view::npos ? ops.substr(0, ops.find(',')) : ops.substr(0, close);
    return regs.find("pc") != std::string_view::npos;
}

}  // namespace

IndependentCost independent_cost(std::string_view mnemonic, std::string_view operands) {
    // "vldr.32" becomes "vldr" and "beq.n" becomes "beq"; a name without a dot stays whole.
    const std::string_view m = mnemonic.substr(0, mnemonic.find('.'));
    constexpr std::uint8_t kRefill = 3;
    switch (kind_of(m)) {
        case Kind::Divide: return {12, 12};
        case Kind::Single:
            // The test for "v" and "ldr" keeps stores and FP loads out, as neither can write pc.
            if (!m.starts_with('v') && m.starts_with("ldr") && loads_pc(operands)) return {2, 2 + kRefill};
            return {kIndependentSingleAccess, kIndependentSingleAccess};
        case Kind::Pair: return {3, 3};
        case Kind::Multiple: {
            // One cycle plus one per word: "pop {r4, pc}" gives 3, and 3 + 3 = 6 with the refill.
            const auto n = static_cast<std::uint8_t>(1U + words_in_list(operands));
            const bool pc = (m.starts_with("pop") || m.starts_with("ldm")) && loads_pc(operands);
            return {n, static_cast<std::uint8_t>(pc ? n + kRefill : n)};
        }
        case Kind::Branch:
            return {m.starts_with("bl") ? std::uint8_t{1 + kRefill} : std::uint8_t{1}, 1 + kRefill};
        case Kind::Table: return {2, 2 + kRefill};
        case Kind::Mac: return {3, 3};
        case Kind::Slow: return {14, 14};
        case Kind::Simple: break;
    }
    // VMOV between a double or a register pair and two core registers takes two cycles.
    if (m.starts_with("vmov")) {
        unsigned core = 0;
        for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
            // Counts an "r" only at the start of an operand, with a digit after it. "r0, r1, d7"
            // has two core registers and costs 2; "s0, r3" has one and costs 1.
            const bool start = i == 0 || operands[i - 1] == ' ' || operands[i - 1] == ',';
            if (start && operands[i] == 'r' && operands[i + 1] >= '0' && operands[i + 1] <= '9') ++core;
        }
        if (core == 2) return {2, 2};
    }
    return {1, 1};
}

}  // namespace varnix::cycles
