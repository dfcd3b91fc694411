#pragma once
// What a scenario expects of its run (its [expect] table), and the check of a run against it.

#include <optional>
#include <string>
#include <vector>

namespace varnix::run {

// The converter regulates the bus within `within_percent` of the firmware's reference from `by_s` on.
struct RegulatedExpectation {
    double within_percent = 1.0;
    double by_s = 0.0;
};

// Names of the causes of a stop, as [expect] stopped_by and the summary write them.
inline constexpr const char* kStopInputOverVoltage = "input over-voltage";
inline constexpr const char* kStopInputUnderVoltage = "input under-voltage";
inline constexpr const char* kStopBusComparator = "bus over-voltage comparator";
inline constexpr const char* kStopPortInput = "port input";

struct Expectations {
    std::optional<RegulatedExpectation> regulated;
    std::optional<std::string> stopped_by;  // one of the stop causes above
    std::optional<bool> restarted;          // state 204 again after the first stop
    std::optional<bool> latched_off;        // a latched protection flag holds the converter off at the end
    std::optional<bool> never_started;
    std::optional<std::string> reason;            // part of the never-started reason
    std::optional<double> max_line_current_A;     // |line current| with the relay closed
    std::optional<double> max_phase_current_A;    // |phase current| with the relay closed
    std::optional<double> bus_min_V;              // bus with the relay closed stays at or above
    std::optional<double> bus_max_V;              // ... and at or below
    std::optional<double> max_reverse_current_A;  // reversed phase current, either phase

    [[nodiscard]] bool any() const {
        return regulated || stopped_by || restarted || latched_off || never_started || reason ||
               max_line_current_A || max_phase_current_A || bus_min_V || bus_max_V || max_reverse_current_A;
    }
};

// The facts of a run that expectations are checked against.
struct RunFacts {
    struct Plateau {
        std::string label;
        double measured_from_s = 0.0;
        double bus_mean_V = 0.0;
        double reference_V = 0.0;  // mean of the firmware's reference
        bool stopped = false;
    };
    struct Stop {
        double t_s = 0.0;
        std::string cause;
    };
    std::optional<double> first_regulating_s;
    std::vector<Plateau> plateaus;
    std::vector<Stop> stops;
    bool restarted = false;
    bool latched_off = false;
    std::optional<std::string> never_started_reason;
    bool relay_closed_seen = false;
    double line_peak_A = 0.0;
    double phase_peak_A = 0.0;
    double reverse_peak_A = 0.0;
    double bus_min_V = 0.0;
    double bus_max_V = 0.0;
};

struct ExpectationResult {
    std::string key;
    bool held = false;
    std::string detail;  // what the run did
};

std::vector<ExpectationResult> check_expectations(const Expectations& e, const RunFacts& facts);

}  // namespace varnix::run
