/*
 * Reads the firmware's globals and two pin levels at each poll, and stores a snapshot only when it
 * differs from the last one stored, so a long steady stretch costs one row. Two milestones are
 * latched once along the way, and print turns both into text after the run.
 */
#include "boot_timeline.h"

#include <cstdio>

#include "variable.h"

namespace varnix::boot {

// Leaves out the time stamp, which would otherwise make nearly every poll count as a change.
bool BootSnapshot::same_as(const BootSnapshot& o) const {
    return run_state == o.run_state && status == o.status && relay == o.relay && led == o.led &&
           start_flag == o.start_flag && ok_flag == o.ok_flag && single_flag == o.single_flag;
}

void BootTimeline::on_poll(const chip::Chip& chip) {
    ++polls_;
    const bool fault = IS_UI_LACK_FAULT != 0U;
    // Needs a fault seen at an earlier poll, so had_fault_ is updated only afterwards. With the
    // fault present at polls 1 to 3 and gone at poll 4, this stores pass 3; a later fault does not
    // move it.
    if (polls_ > 1 && !fault && !under_voltage_cleared_pass_ && had_fault_)
        under_voltage_cleared_pass_ = polls_ - 1;
    had_fault_ = had_fault_ || fault;
    if (RunStateU16 == STATE_RUN && !running_pass_) running_pass_ = polls_ - 1;
    const BootSnapshot now{chip.now(),
                           RunStateU16,
                           apwr_ui_addr_state,
                           chip.pin_level(chip::WatchedPin::RelayPA2),
                           chip.pin_level(chip::WatchedPin::LedPC11),
                           StartFlag,
                           OK_Flag,
                           SingleFlag};
    // The first poll is stored unconditionally as the starting row.
    if (changes_.empty() || !now.same_as(changes_.back())) changes_.push_back(now);
}

void BootTimeline::print(std::ostream& out) const {
    // An empty optional means the event never happened, and its line is left out.
    if (under_voltage_cleared_pass_)
        out << "under-voltage fault cleared by pass " << *under_voltage_cleared_pass_ << "\n";
    if (running_pass_) {
        out << "state " << STATE_RUN << " from pass " << *running_pass_;
        if (under_voltage_cleared_pass_)
            out << " (" << (*running_pass_ - *under_voltage_cleared_pass_) << " passes later)";
        out << "\n";
    }
    out << "    time [s]  state  status  relay  LED  StartFlag  OK_Flag  SingleFlag\n";
    char line[128];
    for (const BootSnapshot& s : changes_) {
        std::snprintf(line, sizeof line, "%12.6f  %5u    0x%02X  %5s  %3s  %9u  %7u  %10u\n",
                      chip::to_seconds(s.at), static_cast<unsigned>(s.run_state),
                      static_cast<unsigned>(s.status), s.relay ? "on" : "off", s.led ? "on" : "off",
                      static_cast<unsigned>(s.start_flag), static_cast<unsigned>(s.ok_flag),
                      static_cast<unsigned>(s.single_flag));
        out << line;
    }
}

}  // namespace varnix::boot
