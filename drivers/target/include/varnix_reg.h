// Target binding of the register map: each register is a volatile integer at its address in the
// chip's memory map.
#pragma once

#include <cstdint>

#define VARNIX_REG8 volatile std::uint8_t
#define VARNIX_REG16 volatile std::uint16_t
#define VARNIX_REG32 volatile std::uint32_t

#define VARNIX_DECLARE_PERIPH(type, name, addr)
#define VARNIX_PERIPH(type, name, addr) (reinterpret_cast<type *>(addr))

// On the chip the control state is ordinary initialised data (.data/.bss), set up by the start-up copy.
#define VARNIX_STATE
