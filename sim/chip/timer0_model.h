// Timer0 units 1 and 2, channel A, in compare mode on PCLK1 (60 MHz, divider 1).
//
// Unit 1 (the millisecond tick) counts from TMR0_Start; its compare flag is only polled. Unit 2 (the
// sampling timer) counts from the synchronous start; each compare match sets its flag, triggers the
// event-routing event EVT_SRC_TMR0_2_CMP_A (ADC3) and requests its fixed interrupt (TMR0_2_IRQ_NUMBER).
#pragma once

#include <array>
#include <cstdint>

#include "chip.h"

struct CM_TMR0_TypeDef;

namespace varnix::chip {

class Timer0Model {
public:
    Timer0Model(Chip& chip, RegisterBinding& binding);

    void start(int unit);  // 1 or 2
    void on_match(int unit, Ticks t);
    [[nodiscard]] bool millisecond_flag() const;

    void on_control_write_1(std::uint32_t& stored, std::uint32_t written);
    void on_control_write_2(std::uint32_t& stored, std::uint32_t written);
    void on_flags_write(std::uint32_t& stored, std::uint32_t written);
    std::uint32_t on_tick_flags_read(std::uint32_t stored);

    // The model's changing state (snapshots; see Chip::state).
    void state(state::StateArchive& ar);

private:
    struct Unit {
        CM_TMR0_TypeDef* regs;
        bool running = false;
        Ticks next_match = kNever;
    };
    void control_write(int unit, std::uint32_t& stored, std::uint32_t written);
    [[nodiscard]] Ticks period(const Unit& u) const;

    Chip& chip_;
    std::array<Unit, 2> units_;
};

}  // namespace varnix::chip
