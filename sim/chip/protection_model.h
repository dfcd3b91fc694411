// Comparators CMP1 to CMP3 against DAC1, and the emergency-brake groups.
//
// Comparator: the positive input is a board signal (CMP1 phase A current on PA7, CMP2 phase B
// current on PB0, CMP3 bus voltage on PB11), the reference DAC1 output 1 (CMP1, CMP2) or output 2
// (CMP3), whose 12-bit code shares the ADC's reference, so a code is directly a level in ADC counts.
// The raw output goes high when the input rises above code + h/2 and low when it falls below
// code - h/2 (h = the hysteresis, 10/20/30 mV of 3.3 V). The output filter passes a level that has
// held for 3 filter-clock samples (3 * 2^(FCKS-1) PCLK cycles); shorter pulses are swallowed.
// CMP1 and CMP2 drive the HRPWM external events; CMP3 (and CMP1/2 where enabled) brake through EMB.
//
// EMB group: each enabled source (comparator, port input 3 and 4, system) sets its flag when it
// becomes active (one flag, one interrupt request per event); the group brakes while the software
// brake SOE is set or while a source holds it: every source while it is active, and a source
// released on flag zero (RLSSEL bit clear) in addition until software clears its flag. So a flag
// cleared while its source is still active lifts nothing; the brake goes once both are gone.
// Release on state zero (RLSSEL bit set): the brake goes when the source is inactive. The low-voltage
// detector (set_supply_low) counts as a system source where PVDEN enables it; the other system sources never
// become active here. A flag whose interrupt is enabled requests the group's interrupt through the shared
// slot INTC routes it to.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "chip.h"

struct CM_CMP_TypeDef;
struct CM_EMB_TypeDef;

namespace varnix::chip {

class ProtectionModel {
public:
    ProtectionModel(Chip& chip, RegisterBinding& binding);

    [[nodiscard]] std::span<const ComparatorWatch> watches() const {
        return {watches_.data(), static_cast<std::size_t>(watch_count_)};
    }
    void on_crossing(int watch_index, Ticks at);  // the environment stopped at this watch
    // How far the environment may lag behind the chip: the shortest filter of an enabled
    // comparator (a crossing acts no sooner than that after it happened).
    [[nodiscard]] Ticks shortest_filter_delay() const { return shortest_filter_; }
    void on_filter_elapsed(int comparator);  // a filtered output change becomes visible
    void poll_port_inputs();                 // after the environment moved
    void set_supply_low(bool low);           // the low-voltage detector's output
    [[nodiscard]] bool comparator_output(int comparator) const { return cmp(comparator).out_high; }
    [[nodiscard]] bool group_braked(int group) const {
        return groups_[static_cast<std::size_t>(group)].braked;
    }

    template <int Comparator>
    void on_comparator_config(std::uint32_t& stored, std::uint32_t written);
    void on_dac_write(std::uint32_t& stored, std::uint32_t written);
    template <int Group>
    void on_software_brake(std::uint32_t& stored, std::uint32_t written);
    template <int Group>
    void on_flag_clear(std::uint32_t& stored, std::uint32_t written);
    template <int Group>
    void on_brake_config(std::uint32_t& stored, std::uint32_t written);

    // The model's changing state (snapshots; see Chip::state).
    void state(state::StateArchive& ar);

private:
    struct Comparator {
        CM_CMP_TypeDef* regs = nullptr;
        AnalogInput input = AnalogInput::Bus;
        Chip::Slot slot = Chip::kSlotCount;
        bool raw_high = false;
        bool out_high = false;
        bool change_pending = false;
    };
    struct Group {
        CM_EMB_TypeDef* regs = nullptr;
        bool braked = false;
    };

    Comparator& cmp(int n) { return comparators_[static_cast<std::size_t>(n - 1)]; }
    [[nodiscard]] const Comparator& cmp(int n) const { return comparators_[static_cast<std::size_t>(n - 1)]; }
    [[nodiscard]] bool enabled(const Comparator& c) const;
    [[nodiscard]] double reference_counts(int n) const;
    [[nodiscard]] double hysteresis_counts(const Comparator& c) const;
    [[nodiscard]] Ticks filter_delay(const Comparator& c) const;
    void reevaluate(int n);             // configuration or reference changed: compare without history
    void raw_changed(int n, Ticks at);  // start or cancel the filter, from the instant of the change
    void set_output(int n, bool high);
    void rebuild_watches();
    void update_sources(int group);
    void update_brake(int group);
    void request_interrupt(int group) { requested_ |= 1U << group; }
    void raise_requested();  // after every group has seen a change: the handler sees them all

    Chip& chip_;
    std::array<Comparator, 3> comparators_{};
    std::array<Group, 4> groups_{};
    std::array<ComparatorWatch, 3> watches_{};
    std::array<int, 3> watch_comparator_{};
    int watch_count_ = 0;
    Ticks shortest_filter_ = kTicksPerSecond;  // no comparator enabled: lag bounded anyway
    std::uint32_t requested_ = 0;              // groups whose interrupt a new flag requested
    bool supply_low_ = false;
    bool port3_high_ = false;
    bool port4_high_ = true;
};

}  // namespace varnix::chip
