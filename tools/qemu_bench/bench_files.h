// Reading the bench's vector and output files, and replaying vectors through the host build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench_layout.h"

namespace varnix::bench {

struct VectorFile {
    std::uint32_t sample_count = 0;
    std::vector<std::uint32_t> records;  // kInputRecordWords per sample
};

struct OutputFile {
    std::uint32_t words_per_sample = 0;
    std::uint32_t sample_count = 0;  // from the file's length
    std::vector<std::uint32_t> words;
};

std::optional<VectorFile> read_vector_file(const std::string& path);
std::optional<OutputFile> read_output_file(const std::string& path);

// Runs the host build's sampling interrupt over every sample, from the reset state, and returns
// the outputs in the bench's output layout. Registers are not reset: call it once per process.
OutputFile replay_on_host(const VectorFile& vectors);

}  // namespace varnix::bench
