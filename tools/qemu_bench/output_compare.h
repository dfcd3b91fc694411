// Bit-for-bit comparison of two runs of the bench's outputs, field by field.
//
// Integers and registers must be identical. A float or double counts as equal when the bits are
// identical or when both sides are NaN: the payload of a NaN differs between the x86 and the Arm
// default NaN, and the firmware turns every NaN into 0 before it reaches an integer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "bench_access.h"
#include "bench_files.h"

namespace varnix::bench {

struct Mismatch {
    std::uint32_t sample = 0;
    const OutputField* field = nullptr;
    std::uint64_t host_bits = 0;
    std::uint64_t target_bits = 0;
};

// A difference the caller accepts for a stated reason (counted, not reported).
using Excuse =
    std::function<bool(const OutputField& field, std::uint64_t host_bits, std::uint64_t target_bits)>;

struct Comparison {
    std::uint32_t samples_compared = 0;
    std::uint64_t excused = 0;
    std::uint64_t nan_pairs = 0;                // float outputs that were NaN on both sides
    std::uint64_t nan_payload_differences = 0;  // ... of which the bits differed
    std::optional<Mismatch> first_difference;
};

Comparison compare_outputs(const OutputFile& host, const OutputFile& target,
                           std::span<const OutputField> fields = kOutputFields, const Excuse& excuse = {});

// "sample 1234, Vin_value: host 0x00004118 (16664), target 0x00000003 (3)"
std::string describe(const Mismatch& m);

}  // namespace varnix::bench
