// libFuzzer target: arbitrary text as a scenario file. A refusal (ScenarioError) is a fine answer;
// any other exception, a crash, a hang or a sanitizer report is a finding. An accepted scenario
// must lie inside the ranges of the validation layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scenario.h"
#include "validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    varnix::run::Scenario sc;
    try {
        sc = varnix::run::parse_scenario(text, "fuzz");
    } catch (const varnix::run::ScenarioError&) {
        return 0;
    }
    // What was accepted lies inside the stated ranges.
    try {
        varnix::run::check_board(sc.board, "fuzz.board");
    } catch (const varnix::run::ScenarioError&) {
        std::abort();
    }
    if (!varnix::run::kEndTimeRange.contains(sc.end_s) || varnix::run::event_beyond_end(sc)) std::abort();
    return 0;
}
