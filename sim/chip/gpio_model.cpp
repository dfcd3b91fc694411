/*
 * Turns firmware writes to the GPIO output registers into pin changes the rest of the chip can
 * see. Each write works out the port's output data before and after it, and port_changed()
 * compares the two, so that only real level changes are passed on: the relay pin switches the coil
 * and is recorded, while the LED, zero-crossing and timing pins are only recorded. A write to the
 * HRPWM routing register goes to the HRPWM model instead, which works out its outputs again.
 */
#include "gpio_model.h"

#include "hc32f334_device.h"
#include "hrpwm_model.h"

namespace varnix::chip {
namespace {

constexpr std::uint16_t kRelay = GPIO_PIN_02;      // PA2
constexpr std::uint16_t kZeroCross = GPIO_PIN_05;  // PA5
constexpr std::uint16_t kTiming = GPIO_PIN_12;     // PA12
constexpr std::uint16_t kLed = GPIO_PIN_11;        // PC11

bool changed(std::uint16_t before, std::uint16_t after, std::uint16_t pin) {
    return ((before ^ after) & pin) != 0;
}

hw::RegCell<std::uint16_t>& output_data(GpioModel::Port port) {
    switch (port) {
        case GpioModel::Port::A: return CM_GPIO->PODRA;
        case GpioModel::Port::B: return CM_GPIO->PODRB;
        case GpioModel::Port::C: return CM_GPIO->PODRC;
        case GpioModel::Port::D: return CM_GPIO->PODRD;
        case GpioModel::Port::E: return CM_GPIO->PODRE;
        case GpioModel::Port::F: break;
    }
    return CM_GPIO->PODRF;
}

// Set, reset, toggle and data registers of one port.
#define VARNIX_BIND_PORT(P)                                                                     \
    binding.on_write<&GpioModel::on_output_write<Port::P, Op::Set>>(CM_GPIO->POSR##P, this);    \
    binding.on_write<&GpioModel::on_output_write<Port::P, Op::Reset>>(CM_GPIO->PORR##P, this);  \
    binding.on_write<&GpioModel::on_output_write<Port::P, Op::Toggle>>(CM_GPIO->POTR##P, this); \
    binding.on_write<&GpioModel::on_output_write<Port::P, Op::Write>>(CM_GPIO->PODR##P, this)

}  // namespace

GpioModel::GpioModel(Chip& chip, RegisterBinding& binding) : chip_(chip) {
    VARNIX_BIND_PORT(A);
    VARNIX_BIND_PORT(B);
    VARNIX_BIND_PORT(C);
    VARNIX_BIND_PORT(D);
    VARNIX_BIND_PORT(E);
    VARNIX_BIND_PORT(F);
#undef VARNIX_BIND_PORT
    binding.on_write<&GpioModel::on_hrpwm_routing>(CM_GPIO->HRPWM, this);
}

// Set, reset and toggle registers act on the output data, one bit per pin, and read back as 0; the
// output data register itself is written as a whole.
template <GpioModel::Port P, GpioModel::Op O>
void GpioModel::on_output_write(std::uint32_t& stored, std::uint32_t written) {
    auto& data = output_data(P);
    const std::uint16_t before = data.raw();
    // The pins are the low 16 bits; with 0x0024 before, writing 0x0004 to the toggle or reset
    // register gives 0x0020, and to the set register leaves 0x0024.
    const auto bits = static_cast<std::uint16_t>(written);
    std::uint16_t after = before;
    switch (O) {
        case Op::Set: after = static_cast<std::uint16_t>(before | bits); break;
        case Op::Reset: after = static_cast<std::uint16_t>(before & ~bits); break;
        case Op::Toggle: after = static_cast<std::uint16_t>(before ^ bits); break;
        case Op::Write: after = bits; break;
    }
    // The handler for Op::Write sits on the output data register itself, so the new value goes
    // back through stored; the other three must change a second cell.
    if constexpr (O == Op::Write) {
        stored = after;
    } else {
        stored = 0;
        data.set_raw(after);
    }
    port_changed(P, before, after);
}

void GpioModel::on_hrpwm_routing(std::uint32_t& stored, std::uint32_t written) {
    // Stored first, because outputs_reconfigured() reads the routing bits again to decide which
    // channels are enabled.
    stored = written;
    chip_.hrpwm().outputs_reconfigured();
}

void GpioModel::port_changed(Port port, std::uint16_t before, std::uint16_t after) {
    if (port == Port::C) {
        if (changed(before, after, kLed)) chip_.record_pin(WatchedPin::LedPC11, (after & kLed) != 0);
        return;
    }
    // Ports B, D, E and F keep their output data but have no pin whose change is reported.
    if (port != Port::A) return;
    if (changed(before, after, kRelay)) {
        const bool on = (after & kRelay) != 0;
        chip_.relay_coil_changed(on);
        chip_.record_pin(WatchedPin::RelayPA2, on);
    }
    if (changed(before, after, kZeroCross))
        chip_.record_pin(WatchedPin::ZeroCrossPA5, (after & kZeroCross) != 0);
    if (changed(before, after, kTiming)) chip_.record_pin(WatchedPin::TimingPA12, (after & kTiming) != 0);
}

}  // namespace varnix::chip
