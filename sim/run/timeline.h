#pragma once
// The start-up timeline: every change of the firmware's run state, input status, relay, phase
// mode, burst, stop request and protection flags, with the instant it happened, found by comparing
// snapshots of the firmware variables at every instant at which the chip model acted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_probe.h"
#include "scenario.h"

namespace varnix::run {

enum class MilestoneEvent : std::uint8_t {
    InputStatus,      // status byte's input-voltage bits changed; value = the new bits (UI_STATE_BITS)
    InputLevelClass,  // Vinav moved between outside / band / inside; value = InputLevelClass
    RunState,         // value = the new RunStateU16
    StartFlag,        // value = the new StartFlag
    StartCompleted,   // OK_Flag; value = the new flag
    RelayRequested,   // RelyON_Flag
    RelayOutput,      // RelyON_Active_flag
    RelayContact,     // the plant's contact; value = 1 closed
    PhaseMode,        // value = SingleFlag (1 single-phase, 0 two-phase)
    Burst,            // value = Burst_flag
    StopRequest,      // value = OffStateU16 bit 0
    BusOvLow,         // software over-voltage bands and latched protection flags; value = flag
    BusOvHigh,
    BusOvComparator,
    PortBrake,
    Count
};
inline constexpr std::size_t kMilestoneEventCount = static_cast<std::size_t>(MilestoneEvent::Count);

struct TimelineEntry {
    double t_s = 0.0;
    MilestoneEvent event = MilestoneEvent::RunState;
    std::int64_t value = 0;
};

std::string describe(const TimelineEntry& e);
const char* event_name(MilestoneEvent e);

// One supervisory pass: Timer0 unit 1 matches every 60000 cycles of its 60 MHz clock.
inline constexpr double kPassPeriod_s = 1e-3;

class Timeline {
public:
    // Entries beyond this many of one kind are counted but not listed (burst and phase-mode
    // changes repeat every line half-cycle at light load).
    static constexpr std::size_t kListedPerKind = 24;

    // The firmware and the relay contact as they are at `t_s`.
    void observe(double t_s, const FirmwareSnapshot& fw, bool relay_contact_closed);

    [[nodiscard]] const std::vector<TimelineEntry>& entries() const { return entries_; }
    // Changes seen so far (grows with every change, listed or not).
    [[nodiscard]] std::uint64_t changes() const { return changes_; }
    [[nodiscard]] std::uint64_t count(MilestoneEvent e) const { return counts_[static_cast<std::size_t>(e)]; }

    // First instant at which the milestone was seen (nullopt: not yet).
    [[nodiscard]] std::optional<double> first(const MilestoneTrigger& m) const;
    [[nodiscard]] std::optional<double> first_input_inside_s() const { return first_inside_s_; }
    // Passes with the input level inside its window since the last pass outside it, up to and
    // including the pass that first cleared the input fault: the passes the input-window timer
    // counted (band passes pause it, an outside pass restarts it).
    [[nodiscard]] std::optional<std::int64_t> inside_passes_at_clear() const {
        return inside_passes_at_clear_;
    }
    // Passes with the input level in the hysteresis band after the first inside pass of the same
    // stretch: each delays the clear by one pass.
    [[nodiscard]] std::int64_t band_passes_before_clear() const { return band_passes_before_clear_; }

    // Everything seen so far (snapshots).
    void state(state::StateArchive& ar);

private:
    void record(double t_s, MilestoneEvent e, std::int64_t value);
    void close_level_stretch(double t_s);

    bool started_ = false;
    FirmwareSnapshot last_{};
    bool contact_ = false;
    InputLevelClass level_class_ = InputLevelClass::Outside;
    std::vector<TimelineEntry> entries_;
    std::array<std::uint64_t, kMilestoneEventCount> counts_{};
    std::uint64_t changes_ = 0;
    std::optional<double> first_inside_s_;
    std::optional<double> fault_cleared_s_;
    std::optional<double> contact_closed_s_;
    std::array<std::optional<double>, kRunStateCount> state_s_{};  // in the order of kRunStates
    double class_since_s_ = 0.0;
    double inside_s_ = 0.0;  // time inside since the last outside level
    double band_s_ = 0.0;
    std::optional<std::int64_t> inside_passes_at_clear_;
    std::int64_t band_passes_before_clear_ = 0;
};

}  // namespace varnix::run
