#include "timer0_model.h"

#include "hc32f334_device.h"

namespace varnix::chip {

Timer0Model::Timer0Model(Chip& chip, RegisterBinding& binding)
    : chip_(chip), units_{Unit{CM_TMR0_1}, Unit{CM_TMR0_2}} {
    binding.on_write<&Timer0Model::on_control_write_1>(CM_TMR0_1->BCONR, this);
    binding.on_write<&Timer0Model::on_control_write_2>(CM_TMR0_2->BCONR, this);
    binding.on_write<&Timer0Model::on_flags_write>(CM_TMR0_1->STFLR, this);
    binding.on_write<&Timer0Model::on_flags_write>(CM_TMR0_2->STFLR, this);
    binding.on_read<&Timer0Model::on_tick_flags_read>(CM_TMR0_1->STFLR, this);
    chip.set_event_handler(
        Chip::kTimer0Unit1, [](void* m, Ticks t) { static_cast<Timer0Model*>(m)->on_match(1, t); }, this);
    chip.set_event_handler(
        Chip::kTimer0Unit2, [](void* m, Ticks t) { static_cast<Timer0Model*>(m)->on_match(2, t); }, this);
}

Ticks Timer0Model::period(const Unit& u) const {
    // Compare match every CMPAR counts of PCLK1 (divider 1); the counter restarts at the match.
    const std::uint32_t counts = u.regs->CMPAR.raw() & 0xFFFFU;
    return pclk_cycles(counts == 0 ? 0x10000 : counts);
}

void Timer0Model::start(int unit) {
    Unit& u = units_[static_cast<std::size_t>(unit - 1)];
    if (u.running) return;
    u.running = true;
    u.regs->BCONR.set_raw(u.regs->BCONR.raw() | TMR0_BCONR_CSTA);
    u.next_match = chip_.now() + period(u);
    chip_.schedule(unit == 1 ? Chip::kTimer0Unit1 : Chip::kTimer0Unit2, u.next_match);
    chip_.note(TraceKind::Timer0Start, unit);
}

void Timer0Model::on_match(int unit, Ticks t) {
    Unit& u = units_[static_cast<std::size_t>(unit - 1)];
    u.regs->STFLR.set_raw(u.regs->STFLR.raw() | TMR0_STFLR_CMFA);
    u.next_match = t + period(u);
    chip_.schedule(unit == 1 ? Chip::kTimer0Unit1 : Chip::kTimer0Unit2, u.next_match);
    if (unit == 2) {
        chip_.hardware_event(EVT_SRC_TMR0_2_CMP_A);
        if ((u.regs->BCONR.raw() & TMR0_BCONR_INTENA) != 0) chip_.pend_interrupt(kSamplingTimerIrq);
    }
}

bool Timer0Model::millisecond_flag() const { return (CM_TMR0_1->STFLR.raw() & TMR0_STFLR_CMFA) != 0; }

void Timer0Model::control_write(int unit, std::uint32_t& stored, std::uint32_t written) {
    const bool was_counting = (stored & TMR0_BCONR_CSTA) != 0;
    stored = written;
    if (!was_counting && (written & TMR0_BCONR_CSTA) != 0) {
        stored &= ~TMR0_BCONR_CSTA;  // start() sets it again
        start(unit);
    } else if (was_counting && (written & TMR0_BCONR_CSTA) == 0) {
        Unit& u = units_[static_cast<std::size_t>(unit - 1)];
        u.running = false;
        chip_.schedule(unit == 1 ? Chip::kTimer0Unit1 : Chip::kTimer0Unit2, kNever);
    }
}

void Timer0Model::on_control_write_1(std::uint32_t& stored, std::uint32_t written) {
    control_write(1, stored, written);
}
void Timer0Model::on_control_write_2(std::uint32_t& stored, std::uint32_t written) {
    control_write(2, stored, written);
}

// Compare-match flags are cleared by writing 0; a 1 leaves a flag as it is.
void Timer0Model::on_flags_write(std::uint32_t& stored, std::uint32_t written) { stored &= written; }

// The firmware's only wait: reading the millisecond flag while it is clear lets simulated time run
// until the next compare match of unit 1, or to the end of the run when the unit is not counting.
std::uint32_t Timer0Model::on_tick_flags_read(std::uint32_t stored) {
    if ((stored & TMR0_STFLR_CMFA) != 0) return stored;
    chip_.notify_poll();
    const Chip::FirmwareScope waiting(chip_, false);
    chip_.run_while_not([this] { return millisecond_flag(); });
    return CM_TMR0_1->STFLR.raw();
}

void Timer0Model::state(state::StateArchive& ar) {
    for (Unit& u : units_) ar(u.running, u.next_match);
}

}  // namespace varnix::chip
