/*
 * Keeps the pending bits of 64 interrupts and runs the firmware handlers that are due. A pending
 * bit counts only while its ISER bit is set; dispatch_ready takes the lowest priority number below
 * running_priority_, calls its vector and looks again until nothing may pre-empt. Writes to the
 * two ICPR cells arrive through the binding and drop pending bits.
 */
#include "interrupt_controller.h"

#include <stdexcept>
#include <string>

#include "hc32f334_device.h"

namespace varnix::chip {

InterruptController::InterruptController(Chip& chip, const VectorTable& vectors, RegisterBinding& binding)
    : chip_(chip), vectors_(vectors) {
    // Clear-pending writes (the firmware clears before it enables) drop what the model holds.
    binding.on_write<&InterruptController::on_clear_pending_low>(CM_NVIC->ICPR[0], this);
    binding.on_write<&InterruptController::on_clear_pending_high>(CM_NVIC->ICPR[1], this);
}

void InterruptController::clear_pending(int first_irq, std::uint32_t written) {
    pending_[static_cast<std::size_t>(first_irq / 32)] &= ~written;
}

void InterruptController::on_clear_pending_low(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    clear_pending(0, written);
}

void InterruptController::on_clear_pending_high(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    clear_pending(32, written);
}

bool InterruptController::enabled(int irq) const {
    return ((CM_NVIC->ISER[irq / 32].raw() >> (irq % 32)) & 1U) != 0;
}

// The priority sits in the top NVIC_PRIO_BITS of the IP byte: with 4 such bits, 0x50 gives 5.
int InterruptController::priority(int irq) const {
    return static_cast<int>(CM_NVIC->IP[irq].raw() >> (8U - NVIC_PRIO_BITS));
}

std::uint64_t InterruptController::ready() const {
    const auto& nvic = *CM_NVIC;
    return (static_cast<std::uint64_t>(pending_[1] & nvic.ISER[1].raw()) << 32) |
           (pending_[0] & nvic.ISER[0].raw());
}

void InterruptController::dispatch_ready() {
    // Worked out afresh after each handler, which may have pended, cleared, enabled or disabled
    // interrupts.
    for (std::uint64_t r = ready(); r != 0; r = ready()) {
        int best = -1;
        int best_priority = running_priority_;
        for (; r != 0; r &= r - 1) {
            const int irq = __builtin_ctzll(r);
            const int p = priority(irq);
            // Bits are scanned upwards, so the strict comparison leaves ties to the lower number
            // and keeps an interrupt of the running priority waiting.
            if (p < best_priority) {
                best = irq;
                best_priority = p;
            }
        }
        if (best < 0) return;
        // Cleared before the call, so that a pend during the handler is kept and runs it again.
        pending_[static_cast<std::size_t>(best / 32)] &= ~(1U << (best % 32));
        const Vector handler = vectors_[static_cast<std::size_t>(kCoreExceptionCount + best)];
        if (handler == nullptr)
            throw std::logic_error("interrupt " + std::to_string(best) +
                                   " has no handler (default handler loops)");
        ++taken_total_;
        if (taken_[static_cast<std::size_t>(best)]++ == 0) chip_.note(TraceKind::FirstInterrupt, best);
        const int saved = running_priority_;
        // A dispatch nested inside the handler must beat this priority; the saved one returns
        // afterwards.
        running_priority_ = best_priority;
        {
            const Chip::FirmwareScope running(chip_, true);
            handler();
        }
        running_priority_ = saved;
    }
}

void InterruptController::state(state::StateArchive& ar) {
    ar(pending_, taken_, taken_total_, running_priority_);
}

}  // namespace varnix::chip
