// Cortex-M4 cycle estimate of one executed Thumb-2/VFP instruction, from its mnemonic and operands as
// the emulator's disassembler prints them, with the timings of the core's reference tables:
//
//   data processing, IT, VFP add/sub/mul/neg/abs/compare/convert/move ........... 1
//   multiply (MUL, MLA, UMULL, SMLAL, ...) ......................................... 1
//   integer divide (UDIV, SDIV; 2 to 12 by operand) ............................... 12
//   single load/store (LDR*, STR*, VLDR, VSTR) ..................................... 2, or 1 when it
//       directly follows a single load (address and data phases pipeline; nothing pipelines after
//       a store)
//   LDRD/STRD ....................................................................... 3
//   LDM/STM/PUSH/POP, VLDM/VSTM/VPUSH/VPOP .......................................... 1 + registers
//   VMOV between two core registers and a double or two singles ...................... 2
//   VMLA/VMLS/VFMA family ........................................................... 3
//   VDIV, VSQRT ..................................................................... 14
//   branch taken (B, BL, BX, BLX, CBZ, CBNZ; POP/LDM/LDR into PC add their load) ..... 1 + refill
//   branch not taken ................................................................ 1
//
// The refill after a taken branch is 1 to 3 cycles on the core (target alignment and width); the
// model charges a fixed number, 3 by default. Flash wait states, bus contention and peripheral-bus
// wait states are not modelled; a conditional instruction that fails its condition is charged as
// if it executed.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnix::cycles {

enum class InstructionClass : std::uint8_t {
    DataProcessing,
    Multiply,
    Divide,
    Load,           // single load, pipelines with a preceding single load
    Store,          // single store, pipelines after a single load
    LoadStorePair,  // LDRD, STRD
    LoadStoreMultiple,
    Branch,
    FpArithmetic,  // VADD, VSUB, VMUL, VNMUL, VNEG, VABS, VCMP, VCVT, VMOV, VMRS, VMSR
    FpMultiplyAccumulate,
    FpDivide,
    Count
};

std::string_view class_name(InstructionClass c);

struct InstructionTiming {
    InstructionClass klass = InstructionClass::DataProcessing;
    std::uint8_t cycles = 1;    // without the refill of a taken branch and without pipelining
    bool can_branch = false;    // the instruction may change the flow (charged the refill if taken)
    bool always_taken = false;  // BL, BLX: no fall-through
};

// The address a PC-relative load ("ldr r3, [pc, #0x2c]") reads, or 0 for any other instruction.
std::uint32_t pc_relative_load_address(std::uint32_t address, std::string_view mnemonic,
                                       std::string_view operands);

// mnemonic as printed (e.g. "ldr.w", "popge", "vcvt.f32.u32"); operands the rest of the line.
InstructionTiming classify(std::string_view mnemonic, std::string_view operands);

// Sequential part of the model: pipelining of neighbouring loads and stores, the refill of taken
// branches.
class CycleModel {
public:
    explicit CycleModel(unsigned refill_cycles = 3) : refill_(refill_cycles) {}
    unsigned cost(const InstructionTiming& t, bool taken);
    void reset() { previous_was_load_ = false; }

private:
    unsigned refill_;
    bool previous_was_load_ = false;
};

}  // namespace varnix::cycles
