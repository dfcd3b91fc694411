// HRPWM units 1 to 6 and their common block.
//
// Units 1, 2 and 5 are modelled fully: saw-tooth counters, the output action of each channel on
// each counter event as the action registers say, buffered registers and their transfers, the
// global-buffer flags, special compare A events (ADC triggers), unit 1's counter clear on its special
// compare B, unit 2's restart at unit 1's phase compare, the channel swap, the comparator-driven
// external events and the emergency-brake hold with its release point. Units 3, 4 and 6 only keep
// their start state (no outputs of theirs reach the power stage).
//
// Conventions of this model where the register text leaves room:
//  - A period of P counts runs from count 0 to count P; reaching P is the period end (peak and valley
//    at the same instant), after which counting restarts at 0. A compare value of 0 or above the
//    period end never matches.
//  - Events at the same count act together; a low action wins over high, high over invert, invert
//    over hold. So equal set and reset compares leave the channel low.
//  - Unit 1's counter clear (special compare B) and unit 2's restart at the phase event are period
//    ends of that unit: peak/valley actions, buffer transfer point, flag source, brake release.
//  - Global-buffer transfers copy every buffered pair whose buffer is enabled (BCONR1/BCONR2 BEN bits,
//    PHSCTL.BENPHS). Unit 1 in one-shot mode transfers at its first period end after OSTBTRU1 is set
//    (the bit clears itself); a unit whose BCONR2 has BTRU0 bits follows unit 1's one-shot at its own
//    next period end; every other unit transfers at each period end. All need their GBCONR BTRUnEN.
//  - The channel swap (GCONR1.SWAPEN) takes effect at the next period start; in immediate swap mode
//    (GCONR1.SWAPMD) at the write.
//  - A unit linked to an EMB group (PCNAR1 EMBSA, brake output not normal) is held in its brake
//    level while the group brakes; the hold ends at the release point (valley or peak, both the
//    period end here) after the group lets go, at once when immediate or when the unit is stopped.
//    Linking (a PCNAR1/PCNBR1 write) takes the group's present brake state at once.
//  - External events are level sensitive; while active their action dominates. The blanking filter
//    (mode 2) ignores an event from the period start to the filter offset.
#pragma once

#include <array>
#include <cstdint>

#include "chip.h"

struct CM_HRPWM_TypeDef;

namespace varnix::chip {

class HrpwmModel {
public:
    HrpwmModel(Chip& chip, RegisterBinding& binding);

    void on_counter_event(int unit, Ticks t);  // a scheduled count of unit 1, 2 or 5 is reached
    void start(int unit_mask, TraceKind how);  // one bit per unit, bit 0 = unit 1
    void outputs_reconfigured();               // output enables, run requests or pin routing changed
    // Special compare A triggers passed without an event start their ADC sequences now, at their
    // own instants (Chip::settle_deferred_triggers).
    void fire_deferred_triggers();
    void reschedule_all();  // the ADC injection changed: which triggers may pass without an event
    void set_comparator(int comparator, bool high);  // filtered comparator outputs 1..3
    void set_brake(int group, bool braked);          // EMB group brake state

    // Observation for tests and reports.
    [[nodiscard]] bool running(int unit) const;
    [[nodiscard]] std::uint32_t count(int unit) const;  // counter value now

    // Register handlers.
    void on_start(std::uint32_t& stored, std::uint32_t written);
    void on_stop(std::uint32_t& stored, std::uint32_t written);
    void on_software_update(std::uint32_t& stored, std::uint32_t written);
    void on_flags_write(std::uint32_t& stored, std::uint32_t written);
    void on_run_request(std::uint32_t& stored, std::uint32_t written);
    void on_event_config_write(std::uint32_t& stored, std::uint32_t written);
    void on_calibration_write(std::uint32_t& stored, std::uint32_t written);
    std::uint32_t on_calibration_read(std::uint32_t stored);
    template <int Unit>
    void on_timing_write(std::uint32_t& stored, std::uint32_t written);
    template <int Unit>
    void on_channel_control_write(std::uint32_t& stored, std::uint32_t written);
    template <int Unit>
    void on_swap_control_write(std::uint32_t& stored, std::uint32_t written);
    template <int Unit>
    void on_event_action_write(std::uint32_t& stored, std::uint32_t written);

    // The model's changing state (snapshots; see Chip::state).
    void state(state::StateArchive& ar);

private:
    enum class Action : std::uint8_t { Low = 0, High = 1, Hold = 2, Invert = 3 };

    // A period worked out once from the unit's registers: the counts at which a compare matches
    // with the actions of every compare matching there, and the period end
    // with its own actions. Rebuilt after a write to a register it reads (period, compares, counter
    // clear, phase compare, action registers, GCONR1) or a buffer transfer; the external events,
    // their blanking and the brake stay live.
    struct PlanEntry {
        std::uint32_t count = 0;
        std::uint32_t action_a = 0;  // combined action codes
        std::uint32_t action_b = 0;
        bool triggers = false;  // special compare A with its ADC trigger enabled
        bool phase = false;     // unit 1's phase compare: unit 2's restart
        std::uint8_t keep = 0;  // on the levels (bit 0 A, bit 1 B): new = (old & keep) ^ flip
        std::uint8_t flip = 0;
    };
    struct PeriodPlan {
        bool valid = false;
        std::uint32_t end = 0;    // period end count
        std::uint32_t end_a = 0;  // actions at the period end (peak and valley)
        std::uint32_t end_b = 0;
        std::uint32_t scma = 0;  // special compare A: ADC trigger when enabled
        bool scma_triggers = false;
        bool blanking = false;               // GCONR1.EEFM: blanking filters in use
        std::uint32_t phase = 0;             // unit 1: unit 2's restart
        std::array<PlanEntry, 8> entries{};  // ascending counts from 1 (those beyond `end` never come)
        int size = 0;
        std::uint32_t event_mask = 0;  // bit n: external event n acts on a channel (not hold on both)
        int end_entry = -1;            // the entry at the period end count, -1 for none
        // Byte `levels` of next_for[i]: the first entry from i on that changes these levels,
        // triggers or restarts unit 2 (size when none).
        std::array<std::uint32_t, 9> next_for{};
        [[nodiscard]] int next_from(int i, std::uint8_t levels) const {
            return static_cast<int>((next_for[static_cast<std::size_t>(i)] >> (8U * levels)) & 0xFFU);
        }
    };
    // What a plan takes from the action and control registers: worked out again only when one of
    // them holds another value than it was worked out from (the counts change far more often).
    static constexpr int kPlanSources = 7;  // compares A, B, E, F, special A and B, unit 1's phase
    struct PlanShape {
        bool valid = false;
        std::array<std::uint32_t, 7> from{};  // PCNAR1, PCNBR1, PCNAR2, PCNBR2, GCONR1, HCLRR1, HCLRR2
        std::array<std::uint8_t, kPlanSources> strength_a{};  // of each source's action, per channel
        std::array<std::uint8_t, kPlanSources> strength_b{};
        std::uint32_t end_a = 0;  // actions at the period end
        std::uint32_t end_b = 0;
        bool scma_triggers = false;
        bool blanking = false;
        bool clear_on_scmb = false;    // unit 1's counter clear: special compare B ends the period
        std::uint32_t event_mask = 0;  // as PeriodPlan::event_mask
    };

    struct Unit {
        int number = 0;
        CM_HRPWM_TypeDef* regs = nullptr;
        bool modelled = false;
        Chip::Slot slot = Chip::kSlotCount;
        bool running = false;
        Ticks t_zero{};          // instant of count 0 of the current period
        std::uint32_t done = 0;  // counts up to this one are processed in this period
        std::uint32_t next = 0;  // count of the next scheduled event
        bool wave_a = false;     // channel waveforms before swap, brake and enables
        bool wave_b = false;
        bool swapped = false;  // SWAPEN as latched at the last period start
        bool brake_hold = false;
        bool release_pending = false;
        bool follow_unit1 = false;  // unit 1's one-shot happened: transfer at the next period end
        bool enabled_a = false;     // output A reaches its pin (enable, run request, routing)
        bool enabled_b = false;
        PeriodPlan plan{};
        PlanShape shape{};
        int cursor = 0;                   // plan entries before this one lie at or below `done` (a hint)
        int next_entry = -1;              // the plan entry of the scheduled count, -1 for none (a hint)
        Ticks deferred_trigger = kNever;  // a trigger-only special compare A passed without an event
    };

    Unit& unit(int number) { return units_[static_cast<std::size_t>(number - 1)]; }
    [[nodiscard]] const Unit& unit(int number) const { return units_[static_cast<std::size_t>(number - 1)]; }

    void schedule_next(Unit& u);
    void schedule_from(Unit& u, const PeriodPlan& p, int first);
    void defer_trigger(Unit& u, Ticks at);
    void drop_deferred_trigger(Unit& u);
    void fire_deferred_trigger(Unit& u);
    void deferred_changed();  // tells the chip the earliest passed trigger
    static const PlanEntry* entry_at(const PeriodPlan& p, std::uint32_t count);
    static std::uint8_t wave(const Unit& u) {
        return static_cast<std::uint8_t>(static_cast<unsigned>(u.wave_a) |
                                         (static_cast<unsigned>(u.wave_b) << 1));
    }
    const PeriodPlan& plan(Unit& u) { return u.plan.valid ? u.plan : build_plan(u); }
    const PeriodPlan& build_plan(Unit& u);
    static const PlanShape& plan_shape(Unit& u);
    static void invalidate_plan(Unit& u) { u.plan.valid = false; }
    void apply(Unit& u, Action a, Action b);
    void act_on_events(Unit& u, std::uint32_t c, bool period_end, bool compares);
    void end_period(Unit& u, Ticks t);
    void restart_on_phase(Ticks t);
    void transfer(Unit& u);
    void set_flag(int unit_number);
    void stop(int unit_mask);
    void update_outputs();
    void update_outputs(Unit& u);
    [[nodiscard]] std::uint32_t active_external_events() const { return active_events_; }
    void recompute_active_events();
    void recompute_enables();
    [[nodiscard]] bool blanked(const Unit& u, int event, std::uint32_t c) const;
    [[nodiscard]] std::uint32_t count_at(const Unit& u, Ticks t) const;
    // Pin levels of a unit: swap, then brake hold, then enables.
    static void pin_levels(const Unit& u, bool& pin_a, bool& pin_b) {
        pin_a = u.swapped ? u.wave_b : u.wave_a;
        pin_b = u.swapped ? u.wave_a : u.wave_b;
        if (u.brake_hold) [[unlikely]]
            braked_levels(u, pin_a, pin_b);
        pin_a = pin_a && u.enabled_a;
        pin_b = pin_b && u.enabled_b;
    }
    static void braked_levels(const Unit& u, bool& pin_a, bool& pin_b);
    [[nodiscard]] int brake_group(const Unit& u) const;
    void follow_brake(Unit& u, bool braked);

    Chip& chip_;
    std::array<Unit, 6> units_{};
    std::array<bool, 4> comparator_high_{};  // index 1..3
    int calibration_polls_left_ = -1;        // -1: no calibration running
    std::uint32_t active_events_ = 0;        // bit n: external event n active (comparator and polarity)
    GateOutputs pins_{};                     // pin levels as last worked out, per unit
    bool skip_quiet_ = false;                // compares that change nothing cost no event
};

}  // namespace varnix::chip
