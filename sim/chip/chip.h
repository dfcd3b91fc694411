// The chip model: the HC32F334 peripherals the firmware uses, in simulated time.
//
// One Chip at a time (a second one, while the first is live, is refused with std::logic_error)
// binds itself to the register cells of the host build (the firmware's CM_xxx blocks) and gives
// them their hardware meaning: write-1-to-set pin registers, write-0-to-clear flags,
// start/stop/update commands, Timer0 compare flags, HRPWM counters with buffered compares
// and programmed output actions, ADC conversions at their instants, comparators and the emergency
// brake. Everything happens in a deterministic discrete-event loop; interrupt handlers are called
// through the host vector table at their event instants, by priority.
//
// Time moves only while the firmware polls the millisecond flag (CM_TMR0_1->STFLR) or when a test
// calls run_until(). When the run's end time is reached during a poll, the poll throws RunEnded,
// which unwinds out of the firmware's main.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "environment.h"
#include "host_vectors.h"
#include "state_archive.h"
#include "register_binding.h"
#include "sim_time.h"

namespace varnix::chip {

// Thrown from the millisecond-flag poll when the run's end time is reached.
struct RunEnded {
    Ticks at;
};

// The host build's vector table (drivers/host: 16 core exception entries, then one per interrupt).
using host::kCoreExceptionCount;
using host::kInterruptCount;
using host::Vector;
using host::VectorTable;

extern const int kSamplingTimerIrq;  // Timer0 unit 2 compare match (the device header's number)

enum class CalibrationOutcome : std::uint8_t { Ok, Error, Timeout };

struct ChipOptions {
    Ticks end_time = kNever;  // the millisecond-flag poll throws RunEnded from here on
    CalibrationOutcome calibration = CalibrationOutcome::Ok;
    int calibration_polls = 3;       // CALCR reads until the end flag shows
    bool record_timing_pin = false;  // PA12 toggles twice per sample: off by default
    // ADC clock: 120 MHz by default (see adc_model.h); kTicksPerPclkCycle gives 60 MHz.
    Ticks adc_clock_cycle = kTicksPerPclkCycle / 2;
};

// Output pins whose changes are recorded.
enum class WatchedPin : std::uint8_t { RelayPA2, LedPC11, ZeroCrossPA5, TimingPA12 };
struct PinChange {
    WatchedPin pin;
    bool level;
    Ticks at;
};

// Register effects of the start-up, in the order they happened.
enum class TraceKind : std::uint8_t {
    Timer0Start,          // unit = Timer0 unit
    SoftwareBrake,        // unit = EMB group, level = SOE after the write
    HrpwmSoftwareStart,   // unit = HRPWM unit (SSTAR)
    HrpwmSyncStart,       // unit = HRPWM unit (TMR_SYNENR)
    HrpwmStop,            // unit = HRPWM unit (SSTPR)
    HrpwmSoftwareUpdate,  // unit = HRPWM unit (SUPDR)
    FirstInterrupt,       // unit = interrupt number, first entry of each handler
};
struct TraceEntry {
    TraceKind kind;
    int unit;
    bool level;
    Ticks at;
};

// What the firmware saw and drove, condensed: every gate pattern handed to the environment with
// its instant, every ADC result register read with its value and instant. Two runs whose digests
// agree drove the same gate edges at the same ticks and read the same conversions.
struct FirmwareIo {
    std::uint64_t digest = 0xCBF29CE484222325ULL;
    std::uint64_t gate_changes = 0;
    std::uint64_t adc_reads = 0;
    void mix(std::uint64_t word) {
        digest = (digest ^ word) * 0x100000001B3ULL;
        digest ^= digest >> 29;
    }
};

class Chip;

// Told each time the firmware starts waiting for the millisecond flag, that is after each
// supervisory pass (and after the start-up), at that instant.
class PollObserver {
public:
    virtual ~PollObserver() = default;
    virtual void on_poll(const Chip& chip) = 0;
};

// A perturbation added to an analog input where the ADC samples it: `sampled` returns the value the
// conversion quantises, given the input's value at the end of the sampling window. The run layer
// installs one for a loop-gain measurement; without one the ADC converts the input as it is.
class AdcInjection {
public:
    virtual ~AdcInjection() = default;
    virtual double sampled(AnalogInput input, Ticks t, double counts) = 0;
};

// Sees every gate pattern the chip hands to the environment, with its instant.
class GateObserver {
public:
    virtual ~GateObserver() = default;
    virtual void on_gates(Ticks t, const GateOutputs& gates) = 0;
};

class Timer0Model;
class GpioModel;
class HrpwmModel;
class AdcModel;
class ProtectionModel;
class InterruptController;

class Chip {
public:
    Chip(Environment& env, const VectorTable& vectors, ChipOptions options = {});
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    [[nodiscard]] Ticks now() const { return now_; }
    [[nodiscard]] const ChipOptions& options() const { return options_; }

    // Runs every event due up to and including t (tests that drive registers directly use this).
    void run_until(Ticks t);
    // The millisecond-flag poll: runs events until `done()` holds after an instant's events and
    // interrupts; throws RunEnded when the end time comes first.
    template <class Done>
    void run_while_not(Done done);

    // Observations.
    void set_poll_observer(PollObserver* observer) { poll_observer_ = observer; }
    void notify_poll() {
        if (poll_observer_ != nullptr) poll_observer_->on_poll(*this);
    }
    [[nodiscard]] const std::vector<PinChange>& pin_changes() const { return pin_changes_; }
    [[nodiscard]] const std::vector<TraceEntry>& trace() const { return trace_; }
    [[nodiscard]] GateOutputs gates() const { return gates_; }
    [[nodiscard]] std::uint64_t events_processed() const { return events_processed_; }
    [[nodiscard]] const FirmwareIo& firmware_io() const { return io_; }
    // Firmware code on the stack (the thread between two waits, or a handler), and how often
    // firmware code has been left: the firmware's variables can differ from what an observer read
    // only if code was running then or has run since (firmware_left() moved).
    [[nodiscard]] bool firmware_running() const { return firmware_active_ > 0; }
    [[nodiscard]] std::uint64_t firmware_left() const { return firmware_left_; }
    // Marks firmware code as running for its lifetime (a handler) or, with `running` false, as
    // waiting (the thread in a poll, a wait or a delay loop).
    class FirmwareScope {
    public:
        FirmwareScope(Chip& chip, bool running) : chip_(chip), running_(running) {
            running ? enter() : leave();
        }
        ~FirmwareScope() { running_ ? leave() : enter(); }
        FirmwareScope(const FirmwareScope&) = delete;
        FirmwareScope& operator=(const FirmwareScope&) = delete;

    private:
        void enter() { ++chip_.firmware_active_; }
        void leave() {
            --chip_.firmware_active_;
            ++chip_.firmware_left_;
        }
        Chip& chip_;
        bool running_;
    };
    [[nodiscard]] std::uint64_t interrupts_taken(int irq) const;
    [[nodiscard]] bool pin_level(WatchedPin pin) const;

    // The ADC's injection seam (see AdcInjection); nullptr removes it.
    void set_adc_injection(AdcInjection* injection);
    [[nodiscard]] AdcInjection* adc_injection() const { return adc_injection_; }
    void set_gate_observer(GateObserver* observer) { gate_observer_ = observer; }

    // Saves or loads everything that changes as the chip runs: its clock, the event table, the
    // recorded pins and trace, and each peripheral model's state (the register cells are the host
    // binding's, saved apart). Load only into a chip built with the same options, between events.
    void state(state::StateArchive& ar);

    // The supply monitor (LVD1) reports a low supply from now on, or a good one again.
    void set_supply_low(bool low);

    HrpwmModel& hrpwm() { return *hrpwm_; }
    AdcModel& adc() { return *adc_; }
    ProtectionModel& protection() { return *protection_; }

    // ---- services for the peripheral models ----
    enum Slot : std::uint8_t {
        kTimer0Unit1,
        kTimer0Unit2,
        kHrpwm2,  // before unit 1 so that its matches at a phase restart instant come first
        kHrpwm1,
        kHrpwm5,
        kAdc1,
        kAdc2,
        kAdc3,
        kCmp1,
        kCmp2,
        kCmp3,
        kSlotCount
    };
    [[nodiscard]] std::uint64_t events_processed(Slot slot) const { return events_by_slot_[slot]; }
    // Each source's model sets its handler once; the loop runs it at the instant the model
    // scheduled (a plain function pointer and the model, no switch over the sources).
    using EventHandler = void (*)(void* model, Ticks t);
    void set_event_handler(Slot slot, EventHandler handler, void* model) {
        handlers_[slot] = {handler, model};
    }
    [[nodiscard]] static const char* slot_name(Slot slot);  // "Timer0 unit 1", "HRPWM2", "ADC1", ...
    void schedule(Slot slot, Ticks at) {
        const Ticks before = next_[slot];
        next_[slot] = at;
        if (slot >= scan_end_ && at != kNever) scan_end_ = slot + 1U;
        if (!earliest_valid_) return;
        if (at < next_[earliest_] || (at == next_[earliest_] && slot < earliest_))
            earliest_ = slot;  // equal instants run in slot order
        else if (slot == earliest_ && at > before)
            earliest_valid_ = false;
    }
    // Brings the environment to `now` (never beyond) before the chip reads or drives it.
    void sync_environment();
    [[nodiscard]] Ticks environment_time() const { return env_time_; }  // the time the environment reached
    // The comparator watches were worked out again (and with them the shortest filter): a quiet
    // promise made for the old ones no longer holds.
    void watches_changed(Ticks shortest_filter) {
        shortest_filter_ = shortest_filter;
        env_quiet_until_ = Ticks{};
        update_look_at();
    }
    Environment& environment() { return env_; }
    // The event source whose event runs now; kSlotCount outside events (every event of the
    // instant has run).
    [[nodiscard]] Slot current_slot() const { return current_slot_; }
    void pend_interrupt(int irq);
    void hardware_event(unsigned event_number);               // event-routing unit: ADC triggers, now
    void hardware_event_at(unsigned event_number, Ticks at);  // ... at an instant already passed
    // HRPWM special compare A triggers passed without an event (the unit had nothing else to do
    // there) start their ADC sequences, at their own instants, before anything reads or changes
    // the ADC: every access of the ADC settles them first.
    void settle_deferred_triggers() {
        if (deferred_earliest_ <= now_) settle_deferred();
    }
    void set_deferred_earliest(Ticks at) { deferred_earliest_ = at; }  // kNever for none
    void gates_changed(const GateOutputs& g);
    void relay_coil_changed(bool on);  // PA2
    void note(TraceKind kind, int unit, bool level = true);
    void record_pin(WatchedPin pin, bool level);
    void note_adc_read(int unit, int channel, std::uint32_t value) {
        ++io_.adc_reads;
        io_.mix(static_cast<std::uint64_t>(now_.count()));
        io_.mix((static_cast<std::uint64_t>(unit) << 40) | (static_cast<std::uint64_t>(channel) << 32) |
                value);
    }

    // Register handlers of the chip itself.
    void on_sync_start(std::uint32_t& stored, std::uint32_t written);
    std::uint32_t on_cycle_counter_read(std::uint32_t stored);

private:
    bool step(Ticks limit);                // one event; false when the next event lies beyond limit
    bool advance_environment_to(Ticks t);  // false when it stopped at a comparator crossing
    [[nodiscard]] Slot earliest();
    static void wait_for_interrupt(void* self);

    Environment& env_;
    ChipOptions options_;
    RegisterBinding binding_;
    Ticks now_{};
    Ticks env_time_{};
    Ticks port_delay_ = kTicksPerSecond;       // the environment's shortest port-input delay
    Ticks shortest_filter_ = kTicksPerSecond;  // of the enabled comparators
    // The environment's last quiet promise (Advance::quiet_until_s; 0 for none) for the present
    // watches and, unless it follows time alone, the present gates and relay coil.
    Ticks env_quiet_until_{};
    bool follows_time_alone_ = false;  // the environment's promises outlive gate and relay changes
    bool ports_reported_ = false;      // every port change ends an advance: no poll after the others
    // The first event instant at which the environment must be looked at: it never lags an event
    // by the shortest comparator filter or port delay, unless it promised quiet until then.
    Ticks look_at_{};
    void update_look_at() {
        look_at_ = std::max(env_time_ + std::min(shortest_filter_, port_delay_), env_quiet_until_);
    }
    std::size_t scan_end_ = kSlotCount;  // slots from here on have no event (earliest() scans below)
    std::array<Ticks, kSlotCount> next_{};
    struct Handler {
        EventHandler run = nullptr;
        void* model = nullptr;
    };
    std::array<Handler, kSlotCount> handlers_{};
    Slot earliest_ = kTimer0Unit1;  // cached slot of the earliest event while earliest_valid_
    bool earliest_valid_ = false;
    std::uint64_t events_processed_ = 0;
    std::array<std::uint64_t, kSlotCount> events_by_slot_{};
    bool processing_ = false;
    Slot current_slot_ = kSlotCount;  // inside an event: interrupts wait for the end of the instant
    GateOutputs gates_{};
    FirmwareIo io_{};
    int firmware_active_ = 1;  // the thread runs main from the start
    std::uint64_t firmware_left_ = 0;
    std::vector<PinChange> pin_changes_;
    std::vector<TraceEntry> trace_;
    PollObserver* poll_observer_ = nullptr;
    AdcInjection* adc_injection_ = nullptr;
    GateObserver* gate_observer_ = nullptr;

    std::unique_ptr<InterruptController> interrupts_;
    std::unique_ptr<Timer0Model> timer0_;
    std::unique_ptr<GpioModel> gpio_;
    std::unique_ptr<ProtectionModel> protection_;
    std::unique_ptr<HrpwmModel> hrpwm_;
    std::unique_ptr<AdcModel> adc_;

    void take_interrupts();
    void settle_deferred();
    Ticks deferred_earliest_ = kNever;  // the earliest HRPWM trigger passed and not yet started
};

template <class Done>
void Chip::run_while_not(Done done) {
    while (!done()) {
        if (!step(options_.end_time)) {
            now_ = options_.end_time;
            throw RunEnded{now_};
        }
    }
}

}  // namespace varnix::chip
