// ADC1 to ADC3 with the event-routing trigger selection.
//
// A trigger whose event number matches the unit's AOS selection (sequence A, hardware trigger 0
// enabled) converts the channels of sequence A in ascending order. Each channel samples for its
// SSTRn ADC clocks and converts for 12 more; the environment is read at the end of the sampling
// window and the result appears in DRn at the end of the conversion.
//
// ADC clock: 120 MHz by default (ChipOptions::adc_clock_cycle changes it). The firmware leaves the
// peripheral clock selection as the chip has it after reset, so the figure is ours to choose; the
// firmware's own timing decides it: near the line zero crossing it shortens the switching period to
// 25600 counts (3.33 us) and still expects a phase-current sequence of five channels per period,
// which fits only from about 66 MHz up. At 120 MHz a channel takes (32 + 12) / 120 MHz = 367 ns,
// ADC1 and ADC2 need 1.83 us for their five channels and ADC3 1.47 us for its four. A trigger that
// arrives while a sequence is still converting is ignored (counted in missed_triggers): at 60 MHz
// every second phase-current trigger near the zero crossing is lost that way, and the line channels
// of the same sequence go stale just when the firmware looks for the new polarity.
//
// Resolution: when the environment keeps its past (Environment::keeps_past), a trigger only notes
// the sequence (its instant and layout) and no event runs per channel. A data register read finds
// the newest conversion of its channel complete at that instant (of the last sequence or the one
// before) and resolves that sample from the environment's value at its sampling instant, once: the
// code is kept for further reads. A sample nobody reads is never resolved. Before the chip changes
// one of the environment's inputs (gates, relay coil), every sample taken is resolved, since the
// environment answers for the past only since its last input change (not needed when it follows
// time alone). Otherwise each sampling instant is an event that brings the environment there and
// reads it.
//
// The sequence's layout (channels in order, their inputs, sampling instants and conversion ends
// relative to the trigger) is worked out once and again only after a write to CHSELRA, CHMUXRn or
// SSTRn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "chip.h"

struct CM_ADC_TypeDef;

namespace varnix::chip {

inline constexpr int kAdcConversionCycles = 12;
inline constexpr int kAdcChannelCount = 12;

class AdcModel {
public:
    AdcModel(Chip& chip, RegisterBinding& binding);

    // A hardware event (trigger) at `at`: now, or a special compare A the HRPWM passed without an
    // event of its own (Chip::settle_deferred_triggers).
    void trigger(unsigned event_number, Ticks at);
    void on_sample(int unit, Ticks t);  // the sampling window of the current channel ends

    [[nodiscard]] std::uint64_t sequences_started(int unit) {
        chip_.settle_deferred_triggers();
        return adc(unit).sequences;
    }
    [[nodiscard]] std::uint64_t missed_triggers(int unit) {
        chip_.settle_deferred_triggers();
        return adc(unit).missed;
    }
    // Instant of the last sample taken on a channel (kNever before the first).
    [[nodiscard]] Ticks last_sample_time(int unit, int channel);
    // Resolves every sample already taken (the environment's inputs are about to change), unless
    // the environment answers for its whole past anyway.
    void resolve_samples_taken() {
        if (lazy_ && !follows_time_alone_) {
            chip_.settle_deferred_triggers();
            resolve_taken();
        }
    }

    template <int Unit>
    void on_software_start(std::uint32_t& stored, std::uint32_t written);
    template <int Unit, int Channel>
    std::uint32_t on_data_read(std::uint32_t stored);
    template <int Unit>
    void on_layout_write(std::uint32_t& stored, std::uint32_t written);
    void on_trigger_config_write(std::uint32_t& stored, std::uint32_t written);

    // The model's changing state (snapshots; see Chip::state).
    void state(state::StateArchive& ar);

private:
    // The sequence as the registers describe it; instants relative to the trigger.
    struct Layout {
        int length = 0;
        std::array<std::uint8_t, kAdcChannelCount> order{};
        std::array<std::int8_t, kAdcChannelCount> position{};  // per channel, -1 when not converted
        std::array<std::int8_t, kAdcChannelCount> input{};     // AnalogInput, -1 for a pin not driven
        std::array<Ticks, kAdcChannelCount> sampled{};         // end of the sampling window
        std::array<Ticks, kAdcChannelCount> ready{};           // end of the conversion
    };
    // A sequence resolved lazily: its trigger and layout. Serial n sits at index n % 2, so the last
    // one and the one before never share a place; serial 0 is none.
    struct Sequence {
        std::uint64_t serial = 0;
        Ticks t0{};
        int layout = 0;    // index into Unit::layouts
        int resolved = 0;  // its samples in positions below this one are resolved (resolve_taken)
    };
    struct Code {  // a resolved sample of sequence `serial`
        std::uint64_t serial = 0;
        std::uint16_t code = 0;
    };
    // A conversion of a sequence run channel by channel (eager).
    struct Pending {
        std::uint16_t code = 0;
        Ticks ready = kNever;
    };
    struct Unit {
        CM_ADC_TypeDef* regs = nullptr;
        std::array<hw::RegCell<std::uint16_t>*, kAdcChannelCount> data{};  // DR0 ... DR11
        Chip::Slot slot = Chip::kSlotCount;
        bool busy = false;
        Ticks busy_until{};  // end of the last conversion of the sequence
        std::array<Layout, 2> layouts{};
        int layout = 0;               // the one the registers describe (unless dirty)
        bool layout_dirty = true;     // a register it reads was written
        bool layouts_differ = false;  // the last two lazy sequences have layouts of their own
        unsigned trigger_event = 0;   // the event that starts sequence A (worked out when needed)
        // Lazy: the last two sequences and the codes resolved from them (index serial % 2).
        std::uint64_t last_serial = 0;
        std::array<Sequence, 2> sequences_kept{};
        std::array<std::array<Code, kAdcChannelCount>, 2> codes{};
        // Eager: the sequence in progress and each channel's conversion.
        int position = 0;
        Ticks trigger_at{};
        std::array<Pending, kAdcChannelCount> pending{};
        bool eager_results = false;  // some pending conversion may not be in its register yet
        std::array<Ticks, kAdcChannelCount> sampled_at{};  // eager samples and settled lazy ones
        std::uint64_t sequences = 0;
        std::uint64_t missed = 0;
    };

    Unit& adc(int n) { return units_[static_cast<std::size_t>(n - 1)]; }
    [[nodiscard]] const Unit& adc(int n) const { return units_[static_cast<std::size_t>(n - 1)]; }
    [[nodiscard]] int unit_number(const Unit& u) const { return static_cast<int>(&u - units_.data()) + 1; }
    // The layout for a sequence starting now, in a place the last lazy sequence does not use.
    const Layout& layout(Unit& u);
    void start_sequence(int unit, Ticks at);
    void schedule_sample(Unit& u);
    [[nodiscard]] std::optional<AnalogInput> input_of(int unit, int channel) const;
    void commit(Unit& u, int channel);
    // Lazy sequences: the one with `serial` (nullptr when not kept), the code of its sample on a
    // channel, resolved at the first need.
    [[nodiscard]] const Sequence* kept(const Unit& u, std::uint64_t serial) const;
    Sequence* kept(Unit& u, std::uint64_t serial) {
        return const_cast<Sequence*>(std::as_const(*this).kept(std::as_const(u), serial));
    }
    std::uint16_t code_of(Unit& u, const Sequence& s, int channel);
    // The lazy sequence whose result a channel's register shows now (nullptr: the register's own).
    [[nodiscard]] const Sequence* shown(const Unit& u, int channel) const;
    void settle_lazy(Unit& u, bool all);  // results of sequences about to be forgotten, into DRn
    [[nodiscard]] bool taken(const Unit& u, Ticks sampled) const;
    void resolve_taken();

    Chip& chip_;
    std::array<Unit, 3> units_{};
    bool lazy_ = false;                // the environment keeps its past: samples resolved when needed
    bool follows_time_alone_ = false;  // ... also before its last input change
    bool triggers_valid_ = false;      // Unit::trigger_event as the registers say
    // No kept sequence has a sample resolve_taken has not resolved before this instant (it may lie
    // earlier than the first such sample: then resolve_taken only looks).
    Ticks unresolved_from_{};
    static constexpr unsigned kNoTrigger = ~0U;
};

}  // namespace varnix::chip
