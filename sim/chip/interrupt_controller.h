// Nested vectored interrupt controller of the core: pending bits kept here, enables and priorities
// read from the firmware's NVIC cells (ISER, IP), so the firmware's own set-up decides what runs.
#pragma once

#include <array>
#include <cstdint>

#include "chip.h"

namespace varnix::chip {

class InterruptController {
public:
    InterruptController(Chip& chip, const VectorTable& vectors, RegisterBinding& binding);

    void pend(int irq) { pending_[static_cast<std::size_t>(irq / 32)] |= 1U << (irq % 32); }
    // Calls every pending, enabled handler that may pre-empt what is running, highest priority
    // first (lowest number; equal priorities by interrupt number). Handlers take no simulated time.
    void dispatch() {
        if (ready() != 0) dispatch_ready();
    }
    [[nodiscard]] std::uint64_t taken(int irq) const { return taken_[static_cast<std::size_t>(irq)]; }
    [[nodiscard]] std::uint64_t taken_total() const { return taken_total_; }

    void on_clear_pending_low(std::uint32_t& stored, std::uint32_t written);
    void on_clear_pending_high(std::uint32_t& stored, std::uint32_t written);

    // The model's changing state (snapshots; see Chip::state).
    void state(state::StateArchive& ar);

private:
    static_assert(kInterruptCount == 64);
    // Pending and enabled, one bit per interrupt.
    [[nodiscard]] std::uint64_t ready() const;
    void dispatch_ready();
    void clear_pending(int first_irq, std::uint32_t written);
    [[nodiscard]] bool enabled(int irq) const;
    [[nodiscard]] int priority(int irq) const;

    Chip& chip_;
    const VectorTable& vectors_;
    std::array<std::uint32_t, 2> pending_{};
    std::array<std::uint64_t, kInterruptCount> taken_{};
    std::uint64_t taken_total_ = 0;
    int running_priority_ = 256;  // thread mode
};

}  // namespace varnix::chip
