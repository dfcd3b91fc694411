// A second cost table for the cycle estimate, written apart from instruction_timing.h so that the
// two can be compared on the same trace (tests/qemu/cycle_models_test.cpp: they must agree within a few per
// cent). It looks mnemonics up in a table of its own, after removing the condition and flag suffixes, and
// takes its numbers from the core's timing tables:
//
//   every data-processing, shift, extend, bit-field, compare, IT, multiply and multiply-long ...... 1
//   UDIV/SDIV (worst case) ......................................................................... 12
//   LDR/STR of any width, VLDR/VSTR ........................ 2, or 1 directly after another single one
//   LDRD/STRD ....................................................................................... 3
//   PUSH/POP/LDM/STM, VPUSH/VPOP/VLDM/VSTM ....................................... 1 + words moved
//   VFP arithmetic, conversion, compare, move, VMRS/VMSR .......................................... 1
//   VMOV of a double or register pair ............................................................... 2
//   VMLA/VMLS/VNMLA/VNMLS, VFMA/VFMS/VFNMA/VFNMS ...................................................... 3
//   VDIV/VSQRT ...................................................................................... 14
//   B, BL, BX, BLX, CBZ, CBNZ: 1, taken 4 (pipeline refill of 3); TBB/TBH 2, taken 5;
//   a load into PC (POP {..., pc}, LDR pc) its load plus a refill of 3 when it is taken
//
// Differences from the main table are deliberate and small: here any single load or store pipelines
// behind any single load or store.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnix::cycles {

// Marks a single load or store: the caller charges 2, or 1 directly after another one.
inline constexpr std::uint8_t kIndependentSingleAccess = 0xFF;

struct IndependentCost {
    std::uint8_t cycles = 1;        // not taken (or no branch); kIndependentSingleAccess for LDR/STR
    std::uint8_t taken_cycles = 1;  // when the instruction branches
};

IndependentCost independent_cost(std::string_view mnemonic, std::string_view operands);

}  // namespace varnix::cycles
