#pragma once
// What changed the power stage's switching state, and when.

namespace varnix::plant {

enum class PlantEventKind {
    GateEdge,
    CurrentZero,
    DiodeTurnOn,
    RelayContact,
    LineChange,
    LoadChange,
    DiodeSharing
};  // a switch's body diode starts or stops sharing its current

struct PlantEvent {
    double time_s = 0.0;
    PlantEventKind kind = PlantEventKind::GateEdge;
};

}  // namespace varnix::plant
