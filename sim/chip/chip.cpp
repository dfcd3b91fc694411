#include "chip.h"

#include <algorithm>

#include "adc_model.h"
#include "gpio_model.h"
#include "hc32f334_device.h"
#include "host_platform.h"
#include "hrpwm_model.h"
#include "interrupt_controller.h"
#include "protection_model.h"
#include "timer0_model.h"
#include "varnix_core.h"

namespace varnix::chip {
namespace {

constexpr Ticks kTicksPerCoreCycle = kTicksPerPclkCycle / 2;  // 120 MHz core
constexpr std::int64_t kCoreCyclesPerCounterRead = 8;         // one turn of a delay loop
constexpr std::size_t kTraceLimit = 4096;

}  // namespace

const int kSamplingTimerIrq = TMR0_2_IRQ_NUMBER;

const char* Chip::slot_name(Slot slot) {
    switch (slot) {
        case kTimer0Unit1: return "Timer0 unit 1";
        case kTimer0Unit2: return "Timer0 unit 2";
        case kHrpwm2: return "HRPWM2";
        case kHrpwm1: return "HRPWM1";
        case kHrpwm5: return "HRPWM5";
        case kAdc1: return "ADC1";
        case kAdc2: return "ADC2";
        case kAdc3: return "ADC3";
        case kCmp1: return "CMP1";
        case kCmp2: return "CMP2";
        case kCmp3: return "CMP3";
        case kSlotCount: break;
    }
    return "?";
}

Chip::Chip(Environment& env, const VectorTable& vectors, ChipOptions options) : env_(env), options_(options) {
    host::reset_registers();
    next_.fill(kNever);
    interrupts_ = std::make_unique<InterruptController>(*this, vectors, binding_);
    timer0_ = std::make_unique<Timer0Model>(*this, binding_);
    hrpwm_ = std::make_unique<HrpwmModel>(*this, binding_);
    gpio_ = std::make_unique<GpioModel>(*this, binding_);
    protection_ = std::make_unique<ProtectionModel>(*this, binding_);
    adc_ = std::make_unique<AdcModel>(*this, binding_);
    binding_.on_write<&Chip::on_sync_start>(CM_PERIC->TMR_SYNENR, this);
    binding_.on_read<&Chip::on_cycle_counter_read>(CM_DWT->CYCCNT, this);
    host::set_core_wait_handler(&Chip::wait_for_interrupt, this);
    port_delay_ = std::max(Ticks{1}, from_seconds(std::min(env_.port_input_delay_s(), 1.0)));
    follows_time_alone_ = env_.keeps_past() && env_.follows_time_alone();
    ports_reported_ = env_.reports_port_changes();
    update_look_at();
    protection_->poll_port_inputs();
}

Chip::~Chip() { host::clear_core_wait_handler(); }

// ---- event loop ---------------------------------------------------------------------------------

Chip::Slot Chip::earliest() {
    if (earliest_valid_) return earliest_;
    std::size_t best = 0;
    std::size_t last = 0;  // the highest slot with an event
    Ticks best_at = next_[0];
    // Selects without branches (conditional moves): which slot is earliest changes from event to
    // event, so a branch here is mispredicted often. Slots from scan_end_ on have no event.
    for (std::size_t i = 1; i < scan_end_; ++i) {
        const Ticks at = next_[i];
        const bool earlier = at < best_at;
        best_at = earlier ? at : best_at;
        best = earlier ? i : best;
        last = at != kNever ? i : last;
    }
    scan_end_ = last + 1;
    earliest_ = static_cast<Slot>(best);
    earliest_valid_ = true;
    return earliest_;
}

bool Chip::advance_environment_to(Ticks t) {
    if (t <= env_time_) return true;
    const bool promised = t < env_quiet_until_;  // no port input changed on the way here
    const Advance a = env_.advance_to(to_seconds(t), protection_->watches());
    if (a.crossed_watch < 0 && !a.port_changed) {
        env_time_ = t;
        env_quiet_until_ = Ticks{};
        if (a.quiet_until_s > a.reached_s)
            env_quiet_until_ =
                a.quiet_until_s >= to_seconds(kNever) / 2 ? kNever : from_seconds(a.quiet_until_s);
        update_look_at();
        if (!promised && !ports_reported_) protection_->poll_port_inputs();
        return true;
    }
    env_quiet_until_ = Ticks{};
    env_time_ = std::clamp(from_seconds(a.reached_s), env_time_, t);
    update_look_at();
    if (a.crossed_watch < 0) {  // a port input changed: it acts at its instant
        const bool inside_event = processing_;
        now_ = std::max(now_, env_time_);
        processing_ = true;
        protection_->poll_port_inputs();
        processing_ = inside_event;
        if (!inside_event) take_interrupts();
        return false;
    }
    // Between events the crossing's instant becomes the present; inside one (the environment was
    // brought up to it) the comparator still flips at the crossing, its filter running from there.
    const bool inside_event = processing_;
    now_ = std::max(now_, env_time_);
    protection_->poll_port_inputs();
    processing_ = true;
    protection_->on_crossing(a.crossed_watch, env_time_);
    processing_ = inside_event;
    if (!inside_event) take_interrupts();
    return false;
}

void Chip::sync_environment() {
    while (env_time_ < now_) advance_environment_to(now_);
}

bool Chip::step(Ticks limit) {
    const Slot slot = earliest();
    const Ticks t = next_[slot];
    if (t > limit) {
        if (!advance_environment_to(limit)) return true;  // a crossing came first
        now_ = std::max(now_, limit);
        return false;
    }
    // The environment is brought along only when an event reads or drives it (sync_environment),
    // but never lags an event by the shortest comparator filter or more: a crossing found later
    // then still acts, after its filter, no earlier than every event already run.
    // A quiet promise of the environment spares these looks (look_at_).
    if (t >= look_at_ && !advance_environment_to(t)) return true;
    now_ = t;
    schedule(slot, kNever);
    processing_ = true;
    current_slot_ = slot;
    handlers_[slot].run(handlers_[slot].model, t);
    current_slot_ = kSlotCount;
    processing_ = false;
    ++events_processed_;
    ++events_by_slot_[slot];
    if (next_[earliest()] > t) take_interrupts();  // every event of this instant has run
    return true;
}

void Chip::run_until(Ticks t) {
    while (step(t)) {}
}

void Chip::take_interrupts() { interrupts_->dispatch(); }

void Chip::set_supply_low(bool low) {
    processing_ = true;
    protection_->set_supply_low(low);
    processing_ = false;
    take_interrupts();
}

void Chip::hardware_event(unsigned event_number) {
    settle_deferred_triggers();  // earlier triggers first
    adc_->trigger(event_number, now_);
}

void Chip::hardware_event_at(unsigned event_number, Ticks at) { adc_->trigger(event_number, at); }

void Chip::settle_deferred() { hrpwm_->fire_deferred_triggers(); }

// An injection sees every conversion at its instant: triggers the HRPWM would pass without an event
// become events again (and passed ones start first, as they did).
void Chip::set_adc_injection(AdcInjection* injection) {
    settle_deferred_triggers();
    adc_injection_ = injection;
    hrpwm_->reschedule_all();
}

void Chip::pend_interrupt(int irq) {
    interrupts_->pend(irq);
    if (!processing_) take_interrupts();  // raised by thread or handler code: acts at once
}

// WFI: sleep until an interrupt has been taken (or the run ends).
void Chip::wait_for_interrupt(void* self) {
    auto& chip = *static_cast<Chip*>(self);
    const FirmwareScope waiting(chip, false);
    const std::uint64_t before = chip.interrupts_->taken_total();
    chip.run_while_not([&] { return chip.interrupts_->taken_total() != before; });
}

// ---- chip-level registers -----------------------------------------------------------------------

// One write starts every selected timer in the same instant.
void Chip::on_sync_start(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    const std::uint32_t mask = written & PERIC_TMR_SYNENR_ALL;
    if (mask & PERIC_TMR_SYNENR_TMR0U1A) timer0_->start(1);
    if (mask & PERIC_TMR_SYNENR_TMR0U2A) timer0_->start(2);
    hrpwm_->start(static_cast<int>((mask & PERIC_TMR_SYNENR_ALL) >> 24), TraceKind::HrpwmSyncStart);
}

// The core's cycle counter: each read is one turn of a delay loop, so time passes while the
// firmware waits on it.
std::uint32_t Chip::on_cycle_counter_read(std::uint32_t stored) {
    (void)stored;
    const FirmwareScope waiting(*this, false);
    run_until(now_ + kCoreCyclesPerCounterRead * kTicksPerCoreCycle);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now_ / kTicksPerCoreCycle));
}

// ---- snapshots ----------------------------------------------------------------------------------

void Chip::state(state::StateArchive& ar) {
    ar(now_, env_time_, port_delay_, next_, events_processed_, events_by_slot_);
    ar.raw(gates_);
    ar(io_.digest, io_.gate_changes, io_.adc_reads, firmware_active_, firmware_left_, current_slot_);
    std::size_t n = ar.size(pin_changes_.size());
    pin_changes_.resize(n);
    for (PinChange& c : pin_changes_) ar.raw(c);
    n = ar.size(trace_.size());
    trace_.resize(n);
    for (TraceEntry& e : trace_) ar.raw(e);
    interrupts_->state(ar);
    timer0_->state(ar);
    hrpwm_->state(ar);
    protection_->state(ar);
    adc_->state(ar);
    earliest_valid_ = false;
    processing_ = false;
    env_quiet_until_ = Ticks{};  // the environment promises again at its next advance
    shortest_filter_ = protection_->shortest_filter_delay();
    update_look_at();
    scan_end_ = kSlotCount;
}

// ---- observation --------------------------------------------------------------------------------

// Bringing the environment up to now can itself drive the pins again: a port input or a crossing
// found on the way brakes a group, and that nested call hands the newer pattern over. The pattern
// this call was made with is then out of date and must not follow it.
void Chip::gates_changed(const GateOutputs& g) {
    if (g == gates_) return;
    gates_ = g;
    sync_environment();
    if (gates_ != g) return;
    adc_->resolve_samples_taken();  // the environment answers for the past only since its last input change
    if (!follows_time_alone_ && env_quiet_until_ != Ticks{}) {  // the promise was for the gates as they were
        env_quiet_until_ = Ticks{};
        update_look_at();
    }
    if (gate_observer_ != nullptr) gate_observer_->on_gates(now_, g);
    env_.set_gates(g);
    ++io_.gate_changes;
    io_.mix(static_cast<std::uint64_t>(now_.count()));
    io_.mix(static_cast<std::uint64_t>(g.phase_a_ch_a) | static_cast<std::uint64_t>(g.phase_a_ch_b) << 1 |
            static_cast<std::uint64_t>(g.phase_b_ch_a) << 2 |
            static_cast<std::uint64_t>(g.phase_b_ch_b) << 3 | static_cast<std::uint64_t>(g.slow_ch_a) << 4 |
            static_cast<std::uint64_t>(g.slow_ch_b) << 5 | 1U << 6);
}

void Chip::relay_coil_changed(bool on) {
    sync_environment();
    adc_->resolve_samples_taken();
    if (!follows_time_alone_ && env_quiet_until_ != Ticks{}) {
        env_quiet_until_ = Ticks{};
        update_look_at();
    }
    env_.set_relay_coil(on);
}

void Chip::note(TraceKind kind, int unit, bool level) {
    if (trace_.size() < kTraceLimit) trace_.push_back(TraceEntry{kind, unit, level, now_});
}

void Chip::record_pin(WatchedPin pin, bool level) {
    if (pin == WatchedPin::TimingPA12 && !options_.record_timing_pin) return;
    pin_changes_.push_back(PinChange{pin, level, now_});
}

bool Chip::pin_level(WatchedPin pin) const {
    switch (pin) {
        case WatchedPin::RelayPA2: return (CM_GPIO->PODRA.raw() & GPIO_PIN_02) != 0;
        case WatchedPin::LedPC11: return (CM_GPIO->PODRC.raw() & GPIO_PIN_11) != 0;
        case WatchedPin::ZeroCrossPA5: return (CM_GPIO->PODRA.raw() & GPIO_PIN_05) != 0;
        case WatchedPin::TimingPA12: return (CM_GPIO->PODRA.raw() & GPIO_PIN_12) != 0;
    }
    return false;
}

std::uint64_t Chip::interrupts_taken(int irq) const { return interrupts_->taken(irq); }

}  // namespace varnix::chip
