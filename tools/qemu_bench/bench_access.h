// Binds the bench's input and output lists (bench_layout.h) to the firmware: writes one sample's
// inputs into the control state and the registers, and reads every output back as words. The same
// code runs in the emulated target bench and in the host replay, so both see the same layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bench_layout.h"
#include "control.h"
#include "hc32f334_device.h"

namespace varnix::bench {

enum class Kind : std::uint8_t { Integer, Float, Double };

struct OutputField {
    const char* name;
    Kind kind;
    unsigned words;
};

template <class T>
constexpr Kind kind_of() {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, double>) return Kind::Double;
    if constexpr (std::is_same_v<V, float>) return Kind::Float;
    return Kind::Integer;  // integers and register cells
}

template <class T>
constexpr unsigned words_of() {
    return kind_of<T>() == Kind::Double ? 2U : 1U;
}

// Writes one input word into a variable or a register, keeping the low bits of a narrower integer.
template <class T>
void assign(T& target, std::uint32_t word) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, float>) {
        float value;
        std::memcpy(&value, &word, sizeof value);
        target = value;
    } else if constexpr (std::is_integral_v<V>) {
        target = static_cast<V>(word);
    } else {  // a register cell of the host binding
        target = static_cast<decltype(target.raw())>(word);
    }
}

// Reads a variable or a register into one or two words; returns the number of words written.
template <class T>
unsigned capture(const T& source, std::uint32_t* out) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_floating_point_v<V>) {
        const V value = source;
        std::memcpy(out, &value, sizeof value);
        return sizeof value / sizeof(std::uint32_t);
    } else if constexpr (std::is_integral_v<V>) {
        out[0] = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<V>>(source));
        return 1;
    } else {
        out[0] = source.raw();
        return 1;
    }
}

inline constexpr unsigned kOutputWords = 0
#define VARNIX_BENCH_COUNT_WORDS(expr) +words_of<decltype(expr)>()
    VARNIX_BENCH_OUTPUTS(VARNIX_BENCH_COUNT_WORDS)
#undef VARNIX_BENCH_COUNT_WORDS
    ;

inline constexpr OutputField kOutputFields[] = {
#define VARNIX_BENCH_FIELD(expr) {#expr, kind_of<decltype(expr)>(), words_of<decltype(expr)>()},
    VARNIX_BENCH_OUTPUTS(VARNIX_BENCH_FIELD)
#undef VARNIX_BENCH_FIELD
};

// What start-up does for the control path before the sampling timer runs.
inline void start_control_path() { BandtrapInit(); }

// record: the write mask (two words, low first), then one word per input.
inline void apply_inputs(const std::uint32_t* record) {
    const std::uint64_t mask = record[0] | (std::uint64_t{record[1]} << 32);
    const std::uint32_t* values = record + 2;
#define VARNIX_BENCH_APPLY(id, expr)                            \
    if ((mask >> static_cast<unsigned>(Input::id)) & 1U) {      \
        assign(expr, values[static_cast<unsigned>(Input::id)]); \
    }
    VARNIX_BENCH_INPUTS(VARNIX_BENCH_APPLY)
#undef VARNIX_BENCH_APPLY
}

// Writes kOutputWords words.
inline void capture_outputs(std::uint32_t* out) {
#define VARNIX_BENCH_CAPTURE(expr) out += capture(expr, out);
    VARNIX_BENCH_OUTPUTS(VARNIX_BENCH_CAPTURE)
#undef VARNIX_BENCH_CAPTURE
}

}  // namespace varnix::bench
