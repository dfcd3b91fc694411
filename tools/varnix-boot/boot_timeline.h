// The start-up timeline of a boot: one line each time the run state, the status byte, the relay,
// the LED or one of the start flags changes, as seen after each supervisory pass.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "chip.h"

namespace varnix::boot {

struct BootSnapshot {
    chip::Ticks at{};
    std::uint16_t run_state = 0;
    std::uint8_t status = 0;
    bool relay = false;
    bool led = false;
    std::uint8_t start_flag = 0;
    std::uint8_t ok_flag = 0;
    std::uint8_t single_flag = 0;
    bool same_as(const BootSnapshot& o) const;
};

class BootTimeline final : public chip::PollObserver {
public:
    void on_poll(const chip::Chip& chip) override;
    [[nodiscard]] const std::vector<BootSnapshot>& changes() const { return changes_; }
    [[nodiscard]] std::uint64_t passes() const {
        return polls_ == 0 ? 0 : polls_ - 1;
    }  // the first poll follows the start-up
    void print(std::ostream& out) const;

private:
    std::vector<BootSnapshot> changes_;
    std::uint64_t polls_ = 0;
    bool had_fault_ = false;
    std::optional<std::uint64_t> under_voltage_cleared_pass_;  // pass numbers count from 1
    std::optional<std::uint64_t> running_pass_;
};

}  // namespace varnix::boot
