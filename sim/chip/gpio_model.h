// GPIO output levels: the port set/reset/toggle registers act on the output data, and the pins the
// outside world sees (relay coil) or the run records (LED, zero-crossing and timing pins) report
// their changes with the time.
#pragma once

#include <cstdint>

#include "chip.h"

namespace varnix::chip {

class GpioModel {
public:
    GpioModel(Chip& chip, RegisterBinding& binding);

    enum class Port : std::uint8_t { A, B, C, D, E, F };
    enum class Op : std::uint8_t { Set, Reset, Toggle, Write };
    template <Port P, Op O>
    void on_output_write(std::uint32_t& stored, std::uint32_t written);
    void on_hrpwm_routing(std::uint32_t& stored, std::uint32_t written);

private:
    void port_changed(Port port, std::uint16_t before, std::uint16_t after);

    Chip& chip_;
};

}  // namespace varnix::chip
