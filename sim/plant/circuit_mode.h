#pragma once
// One switching state of the power stage: how each leg conducts and which boost inductors carry
// current. Within a switching state the stage is a linear circuit.

#include <cstddef>
#include <cstdint>

namespace varnix::plant {

enum class LegConduction : std::uint8_t {
    Open,          // no switch on, no diode conducting
    LowerSwitch,   // lower switch on (conducts both ways)
    UpperSwitch,   // upper switch on (conducts both ways)
    LowerDiode,    // lower body diode: current from the bus return into the leg's node
    UpperDiode,    // upper body diode: current from the leg's node into the bus
    ShootThrough,  // both switches on: the bus is shorted through the leg
    // A switch on whose drop has reached its body diode's: the diode carries the current beyond
    // (diode drop over switch resistance) in parallel with the switch, both ways of the diode.
    LowerShared,  // lower switch and its body diode, current from the bus return into the node
    UpperShared,  // upper switch and its body diode, current from the node into the bus
};
inline constexpr std::size_t kLegConductionCount = 8;

struct CircuitMode {
    LegConduction phase_a = LegConduction::Open;
    LegConduction phase_b = LegConduction::Open;
    LegConduction slow = LegConduction::Open;
    // An inactive inductor has its current held at zero: its path is blocked somewhere.
    bool phase_a_active = false;
    bool phase_b_active = false;
    bool relay_closed = false;

    static constexpr std::size_t kCount =
        kLegConductionCount * 2 * kLegConductionCount * 2 * kLegConductionCount * 2;

    std::size_t index() const {
        std::size_t i = static_cast<std::size_t>(phase_a);
        i = i * 2 + (phase_a_active ? 1u : 0u);
        i = i * kLegConductionCount + static_cast<std::size_t>(phase_b);
        i = i * 2 + (phase_b_active ? 1u : 0u);
        i = i * kLegConductionCount + static_cast<std::size_t>(slow);
        i = i * 2 + (relay_closed ? 1u : 0u);
        return i;
    }
    friend bool operator==(const CircuitMode&, const CircuitMode&) = default;
};

}  // namespace varnix::plant
