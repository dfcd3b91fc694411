// Input vectors for the equivalence bench: realistic operating sequences of the converter as the
// sampling interrupt sees them (line, bus, phase currents, buffer flags and the supervisory loop's
// settings) followed by random extremes that drive the wrap, saturation and NaN paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_layout.h"

namespace varnix::bench {

struct InputRecord {
    std::uint64_t mask = 0;
    std::uint32_t values[kInputCount] = {};

    void set(Input in, std::uint32_t value);
    void set_float(Input in, float value);
};

struct VectorSet {
    std::vector<InputRecord> samples;
    std::uint32_t operating_samples = 0;  // leading samples from operating sequences
};

// At least min_samples samples, the same for the same seed.
VectorSet generate_vectors(std::uint32_t min_samples, std::uint64_t seed);

// The converter stopped on a 50 Hz line while the bus reads exactly 0 for about 8.5 s (330000
// samples), then returns: long enough for the notch filter's double-precision history to decay into
// the subnormal range.
VectorSet generate_long_zero_bus(std::uint64_t seed);

// Writes the set in the bench's input-file layout; false if the file cannot be written.
bool write_vectors(const VectorSet& set, const std::string& path);

}  // namespace varnix::bench
