// The chip model's only view of the outside world: the analog pins it samples, the gate pins it
// drives, the relay coil and the emergency-brake port inputs.
//
// Implemented by the co-simulation layer over the power stage (sim/run) and, for tests and the boot
// tool, by line::LineEnvironment (sim/line: analog inputs as simple functions of time).
#pragma once

#include <cstdint>
#include <span>

namespace varnix::chip {

// Analog signals in ADC counts (double, 0 ... 4095 before quantisation; 12-bit, the ADC and DAC
// share one reference). Each signal reaches the pins named next to it.
enum class AnalogInput : std::uint8_t {
    PhaseACurrent,  // PC1 (ADC1), PA7 (CMP1)
    PhaseBCurrent,  // PC2 (ADC2), PB0 (CMP2)
    LineN,          // PC4 (ADC1)
    LineL,          // PC5 (ADC2)
    Bus,            // PB1 (ADC3), PB11 (CMP3)
};
inline constexpr int kAnalogInputCount = 5;

// Gate pin levels as they leave the chip: after channel swap, emergency brake and output enables.
// On the reference board output A of a fast-leg unit drives the leg's upper switch and output B its
// lower switch (so the swap, which the firmware turns on while L is above N, puts the main-switch
// waveform on the lower switch). Slow-leg output A drives the switch that returns the line current
// while L is above N (the lower one), output B the other.
struct GateOutputs {
    bool phase_a_ch_a = false;  // HRPWM1 output A
    bool phase_a_ch_b = false;  // HRPWM1 output B
    bool phase_b_ch_a = false;  // HRPWM2 output A
    bool phase_b_ch_b = false;  // HRPWM2 output B
    bool slow_ch_a = false;     // HRPWM5 output A
    bool slow_ch_b = false;     // HRPWM5 output B
    friend bool operator==(const GateOutputs&, const GateOutputs&) = default;
};

// A comparator input level the environment must not step over: advance_to stops at the first
// instant `input` crosses `level_counts` in the given direction.
struct ComparatorWatch {
    AnalogInput input = AnalogInput::Bus;
    double level_counts = 0.0;
    bool rising = true;
};

// EMB port inputs (PA0/PA1). Port 3 brakes while high, port 4 while low.
enum class EmbPort : std::uint8_t { Port3, Port4 };

// How far an advance got: to the time asked for, to the first crossing of a watch, or to the
// instant an EMB port input changed (the chip polls the ports there).
struct Advance {
    double reached_s = 0.0;
    int crossed_watch = -1;     // index into the watches passed, -1 when none crossed
    bool port_changed = false;  // stopped early (no crossing): a port input changed at reached_s
    // Optional promise: with the same watches and unchanged gates and relay coil, no watch crosses
    // and no port input changes before this instant (0: no promise). The chip then need not look
    // at the environment before it, unless it reads or drives it.
    double quiet_until_s = 0.0;
};

class Environment {
public:
    virtual ~Environment() = default;

    // Advance from the time reached so far to t_s (never backwards). Stops early at the first
    // instant one of the watches crosses its level (the value there is at or beyond the level) and
    // says which; the chip then flips that comparator and advances again with new watches.
    virtual Advance advance_to(double t_s, std::span<const ComparatorWatch> watches) = 0;
    // Value at the time reached.
    [[nodiscard]] virtual double analog_counts(AnalogInput in) const = 0;
    // Takes effect at the time reached; called only when a level changes.
    virtual void set_gates(const GateOutputs& gates) = 0;
    // PA2 (high = coil driven); called only when the level changes.
    virtual void set_relay_coil(bool on) = 0;
    // Pin level at the time reached.
    [[nodiscard]] virtual bool emb_port_input(EmbPort port) const = 0;
    // Past values. An environment that keeps its solution since its inputs last changed can give
    // the value of an analog input at any instant from the last set_gates or set_relay_coil call
    // (or the start) up to the time reached, without being stopped there (keeps_past() true). The
    // chip then resolves an ADC sample when the firmware reads its result, or before it changes an
    // input, whichever comes first; otherwise it brings the environment to each sampling instant
    // and reads analog_counts there.
    [[nodiscard]] virtual bool keeps_past() const { return false; }
    [[nodiscard]] virtual double analog_counts_at(AnalogInput in, double t_s) const {
        (void)t_s;
        return analog_counts(in);
    }
    // An environment whose analog inputs and port levels are functions of time alone (gates and
    // relay coil act on nothing, follows_time_alone() true) answers analog_counts_at for every
    // instant up to the time reached, also before its last input change, and its quiet promises
    // (Advance::quiet_until_s) outlive input changes: the chip then leaves unread samples
    // unresolved across gate and relay changes. Meaningful only with keeps_past().
    [[nodiscard]] virtual bool follows_time_alone() const { return false; }
    // The shortest time from a cause the environment finds in an advance (a current beyond a
    // detector's threshold) to the port change it makes: the chip keeps the environment no further
    // behind its own events than that, so the change acts at its instant. Ports driven by timed
    // levels alone put no bound (seconds).
    [[nodiscard]] virtual double port_input_delay_s() const { return 1.0; }
    // Every port input change ends an advance with Advance::port_changed, also one made between
    // advances (the next advance then ends at once): the chip polls the ports only after such an
    // advance or a crossing. Otherwise (false) it polls after every advance.
    [[nodiscard]] virtual bool reports_port_changes() const { return false; }
};

}  // namespace varnix::chip
