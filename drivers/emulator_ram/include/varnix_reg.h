// Binding of the register map for the emulated bench build: each register is a volatile integer, as
// on the chip, but every peripheral instance is an ordinary object in RAM instead of a block at the
// chip's address. The emulated board has other devices at those addresses; here the firmware's
// register accesses become plain memory accesses that the bench presets and reads back.
#pragma once

#include <cstdint>

#define VARNIX_REG8 volatile std::uint8_t
#define VARNIX_REG16 volatile std::uint16_t
#define VARNIX_REG32 volatile std::uint32_t

// periph_instances.cpp sets VARNIX_DEFINE_PERIPHS before including the device header, which turns
// the declarations into the one definition of every instance of the map.
#ifdef VARNIX_DEFINE_PERIPHS
#define VARNIX_DECLARE_PERIPH(type, name, addr) type varnix_periph_##name;
#else
#define VARNIX_DECLARE_PERIPH(type, name, addr) extern type varnix_periph_##name;
#endif
#define VARNIX_PERIPH(type, name, addr) (&varnix_periph_##name)

// The control state is ordinary initialised data, as on the chip.
#define VARNIX_STATE
