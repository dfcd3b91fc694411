// Host binding of the register map.
//
// Every register of the device map is a RegCell here: it holds the value and can carry a read and a
// write handler that the chip model installs. Without handlers a cell behaves as plain memory.
// Peripheral instances are ordinary globals (defined in drivers/host/periph_instances.cpp), so the
// firmware's CM_xxx->REG expressions work unchanged.
#pragma once

#include <cstdint>
#include <type_traits>

namespace varnix::hw {

// Handlers see the stored value as a 32-bit word whatever the register width.
//  on_read:  returns the value the firmware reads (may also advance the model first).
//  on_write: receives the stored value by reference and the written value; decides what is stored.
struct RegHooks {
    void *ctx = nullptr;
    std::uint32_t (*on_read)(void *ctx, std::uint32_t stored) = nullptr;
    void (*on_write)(void *ctx, std::uint32_t &stored, std::uint32_t written) = nullptr;
};

template <class T>
class RegCell {
    static_assert(std::is_unsigned_v<T>);

public:
    constexpr RegCell() = default;
    RegCell(const RegCell &) = delete;
    RegCell &operator=(const RegCell &) = delete;

    // Firmware side: reads and writes go through the handlers.
    operator T() const
    {  // NOLINT(google-explicit-constructor): a register reads like its value
        if (hooks_.on_read) return static_cast<T>(hooks_.on_read(hooks_.ctx, stored_));
        return static_cast<T>(stored_);
    }
    RegCell &operator=(T v)
    {
        if (hooks_.on_write) {
            hooks_.on_write(hooks_.ctx, stored_, v);
            stored_ = static_cast<T>(stored_);
        } else {
            stored_ = v;
        }
        return *this;
    }
    RegCell &operator|=(T v)
    {
        return *this = static_cast<T>(T(*this) | v);
    }
    RegCell &operator&=(T v)
    {
        return *this = static_cast<T>(T(*this) & v);
    }
    RegCell &operator^=(T v)
    {
        return *this = static_cast<T>(T(*this) ^ v);
    }

    // Model side: bypass the handlers.
    T raw() const
    {
        return static_cast<T>(stored_);
    }
    void set_raw(T v)
    {
        stored_ = v;
    }
    void attach(const RegHooks &hooks)
    {
        hooks_ = hooks;
    }
    void detach()
    {
        hooks_ = RegHooks{};
    }

private:
    std::uint32_t stored_ = 0;
    RegHooks hooks_{};
};

}  // namespace varnix::hw

#define VARNIX_REG8 ::varnix::hw::RegCell<std::uint8_t>
#define VARNIX_REG16 ::varnix::hw::RegCell<std::uint16_t>
#define VARNIX_REG32 ::varnix::hw::RegCell<std::uint32_t>

// A peripheral instance is a global object on the host; its address in the chip's map is not used.
#define VARNIX_DECLARE_PERIPH(type, name, addr) extern type varnix_periph_##name;
#define VARNIX_PERIPH(type, name, addr) (&varnix_periph_##name)

// Firmware globals that make up the control state are gathered in one section, so that a test or a
// simulation run can restore their reset values the way the chip's start-up copy does.
#define VARNIX_STATE __attribute__((section("varnix_state"), used))
