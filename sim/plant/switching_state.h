#pragma once
// Everything kept per switching state: its circuit, its exact discretisation, the functions whose
// zero crossings end it, and the linear quantities probed at the ends of every step.

#include <array>
#include <cstddef>

#include "circuit_mode.h"
#include "plant_event.h"
#include "sensed_signal.h"
#include "state_space.h"
#include "topology.h"
#include "transition.h"

namespace varnix::plant {

// A linear function g = row . z whose crossing of zero in `direction` ends a switching state.
struct EventFunction {
    StateRow row{};
    StateRow rate_row{};         // row . M: the time derivative of g
    StateRow fourth_rate_row{};  // row . M^4: its fourth derivative
    int direction = 0;           // +1 rising through zero, -1 falling, 0 either way
    PlantEventKind kind = PlantEventKind::CurrentZero;
    int zeroed_state = -1;  // state set to exactly zero at the event (a current that stops)
};

bool is_switch(LegConduction c);

// The drop of a conducting switch less its body diode's, in the diode's conducting direction
// (lower: from the bus return into the node; upper: from the node into the bus), as a row over
// the state; `current` is the current entering the leg at its node. The diode shares while it is
// above zero.
StateRow sharing_row(const StateRow& current, double switch_Ohm, double diode_V, bool lower);

inline StateRow unit_row(std::size_t i) {
    StateRow r{};
    r[i] = 1.0;
    return r;
}

inline constexpr std::size_t kProbeSlots = 12;

struct Probe {
    std::array<double, kProbeSlots> v{};
};

// Linear quantities evaluated at the ends of every step: the ones the energy ledger needs, then
// the event functions.
enum ProbeIndex : std::size_t {
    kProbeBusVoltage,
    kProbeConverterCurrent,
    kProbeBusCapCurrent,
    kProbeLoadCurrent,
    kProbeLineCurrent,
    kProbeDampingVoltage,
    kProbeEvents,
};
inline constexpr std::size_t kMaxEvents = 6;
// zeroed_state of the slow leg's diode-current event: the two inductor currents are made to sum
// to exactly zero.
inline constexpr int kConverterCurrentZeroed = -2;

struct SwitchingState {
    Topology topo;
    std::array<EventFunction, kMaxEvents> events{};
    std::size_t event_count = 0;
    // The sensed signals in ADC counts (unclamped), and their rates, for comparator watches.
    std::array<StateRow, kSensedSignalCount> sensed_rows{};
    std::array<StateRow, kSensedSignalCount> sensed_rate_rows{};
    std::array<StateRow, kSensedSignalCount> sensed_fourth_rate_rows{};  // row . M^4

    // Rate of the bus terminal voltage and its rate (for extrema within a step).
    StateRow bus_rate_row{};
    StateRow bus_rate_rate_row{};

    // probe_columns[j][i]: coefficient of state j in probed quantity i (unused slots zero).
    std::array<std::array<double, kProbeSlots>, kStateCount> probe_columns{};

    // Last: its cache of transition matrices is large, and the rows above, read at every step, then
    // share fewer cache lines with it.
    Transition transition;

    static_assert(kProbeEvents + kMaxEvents <= kProbeSlots);

    // The probed quantities of a state.
    Probe probe(const StateVector& z) const { return probe_part<kProbeSlots, kStateCount>(z); }
    // Of a rate of the state (constant rows zero): the constant columns' terms are zeros, which
    // change no bit of a sum that starts at +0 (such a sum is never -0).
    Probe probe_rate(const StateVector& dz) const { return probe_part<kProbeSlots, kMovingStateCount>(dz); }
    // Only the energy ledger's quantities (the slots before kProbeEvents; the others zero), for
    // step ends where the switching state changes next, and for second derivatives.
    Probe ledger_probe(const StateVector& z) const { return probe_part<kProbeEvents, kStateCount>(z); }
    Probe ledger_probe_rate(const StateVector& dz) const {
        return probe_part<kProbeEvents, kMovingStateCount>(dz);
    }

    SwitchingState(const CircuitMode& mode, const CircuitConstants& constants, double tick_s);

private:
    // Each slot sums its columns in order, the same sum whichever slots and zero columns are left
    // out.
    template <std::size_t Slots, std::size_t Columns>
    Probe probe_part(const StateVector& z) const {
        std::array<double, kProbeSlots> acc{};
#pragma GCC unroll 9
        for (std::size_t j = 0; j < Columns; ++j) {
            const double zj = z[j];
#pragma GCC unroll 12
            for (std::size_t i = 0; i < Slots; ++i) acc[i] += probe_columns[j][i] * zj;
        }
        return Probe{acc};
    }

    void set_sensed_rows(const BoardParameters& b);
    void set_probe_row(std::size_t i, const StateRow& row);
    void add(const StateRow& row, int direction, PlantEventKind kind, int zeroed_state);
    void add_sharing_event(LegConduction leg, bool carries_current, const StateRow& current,
                           double switch_Ohm, double diode_V);
    void add_inductor_events(const CircuitMode& mode, const CircuitConstants& constants, bool phase_a);
};

}  // namespace varnix::plant
