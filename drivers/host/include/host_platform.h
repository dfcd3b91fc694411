// What the host build offers around the firmware: the chip's floating-point mode and the reset of
// the control state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace varnix::host {

// Flush-to-zero and denormals-are-zero, as the Cortex-M4F FPU runs after start-up. Call once per
// thread before any firmware code runs (the test main and the simulator do).
void set_chip_fp_mode();

// Brings every firmware global of the control state back to its reset value by copying back the
// initialised-data image taken before the first firmware code ran, as the chip's start-up copy does.
void restore_control_state();

// Brings every peripheral register block back to its reset state (all cells 0, no handlers), as a
// chip reset does. The chip model calls it when it is created.
void reset_registers();

// The stored value of every register cell of every block, in a fixed order (snapshots), and their
// return; the handlers the chip model installed stay as they are.
std::vector<std::uint32_t> register_values();
void load_register_values(
    const std::vector<std::uint32_t> &values);  // throws std::length_error on a wrong count

// The control state's bytes (the section VARNIX_STATE places every writable firmware global in).
std::span<char> control_state();

}  // namespace varnix::host
