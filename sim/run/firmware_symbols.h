#pragma once
// The firmware's control state as the host build's own debug information describes it: every
// variable that lies in the section `varnix_state` (where VARNIX_STATE places each writable firmware
// global on the host), with its name, declared type and address in this process. Records and arrays
// are opened into their scalar members and elements (`Ug_info.theta`, `t_state[3].all`,
// `sin_table[17]`); pointers are left out.
//
// Read from the running executable's DWARF with elfutils (libdw), the way a debugger finds
// variables, so that a variable added to the firmware is a probe without any list to edit.

#include <cstdint>
#include <string>
#include <vector>

namespace varnix::run {

enum class ScalarKind : std::uint8_t { U8, U16, U32, U64, S8, S16, S32, S64, F32, F64, Bool };

struct FirmwareSymbol {
    std::string name;       // C name, with .member and [index] for parts of records and arrays
    std::string type_name;  // the declared type as written (typedef names kept, qualifiers dropped)
    ScalarKind kind = ScalarKind::U32;
    const void* address = nullptr;  // in this process
};

// Reads the running executable's debug information once and returns the symbols in address order.
// Throws std::runtime_error naming the reason when the executable has no usable debug information
// for the control state.
const std::vector<FirmwareSymbol>& firmware_symbols();

// The value at the symbol's address, converted to double (exact for every kind but 64-bit integers
// beyond 2^53).
double read_scalar(ScalarKind kind, const void* address);

}  // namespace varnix::run
