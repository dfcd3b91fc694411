/*
 * Loads the bench's two files into word vectors and produces the host's counterpart of the
 * target's output. Both readers take in the whole file and accept it only if its length fits the
 * header; a failure is an empty optional without a cause. replay_on_host fills the same structure
 * as read_output_file, so the two results can be compared directly.
 */
#include "bench_files.h"

#include <fstream>
#include <iterator>

#include "bench_access.h"
#include "host_platform.h"

namespace varnix::bench {
namespace {

std::optional<std::vector<char>> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<VectorFile> read_vector_file(const std::string& path) {
    const auto bytes = slurp(path);
    InputHeader header{};
    if (!bytes || bytes->size() < sizeof header) return std::nullopt;
    std::memcpy(&header, bytes->data(), sizeof header);
    const std::size_t words = std::size_t{header.sample_count} * kInputRecordWords;
    // The length must match exactly: with 40 inputs a record is 42 words or 168 bytes, so three
    // samples need 16 + 504 = 520 bytes.
    if (header.magic != kInputMagic || header.input_count != kInputCount ||
        bytes->size() != sizeof header + words * sizeof(std::uint32_t)) {
        return std::nullopt;
    }
    VectorFile file{header.sample_count, std::vector<std::uint32_t>(words)};
    std::memcpy(file.records.data(), bytes->data() + sizeof header, words * sizeof(std::uint32_t));
    return file;
}

std::optional<OutputFile> read_output_file(const std::string& path) {
    const auto bytes = slurp(path);
    OutputHeader header{};
    if (!bytes || bytes->size() < sizeof header) return std::nullopt;
    std::memcpy(&header, bytes->data(), sizeof header);
    const std::size_t payload = bytes->size() - sizeof header;
    const std::size_t record_bytes = std::size_t{header.words_per_sample} * sizeof(std::uint32_t);
    // A zero record size is rejected before it becomes a divisor. The count comes from the
    // payload, not the header: 120 bytes at 10 words per sample give 3 samples.
    if (header.magic != kOutputMagic || record_bytes == 0 || payload % record_bytes != 0) return std::nullopt;
    OutputFile file{header.words_per_sample, static_cast<std::uint32_t>(payload / record_bytes),
                    std::vector<std::uint32_t>(payload / sizeof(std::uint32_t))};
    std::memcpy(file.words.data(), bytes->data() + sizeof header, payload);
    return file;
}

OutputFile replay_on_host(const VectorFile& vectors) {
    host::restore_control_state();
    start_control_path();
    OutputFile out{kOutputWords, vectors.sample_count,
                   std::vector<std::uint32_t>(std::size_t{vectors.sample_count} * kOutputWords)};
    // Samples must run in order, because a clear mask bit leaves an input at its earlier value.
    for (std::uint32_t s = 0; s < vectors.sample_count; ++s) {
        apply_inputs(&vectors.records[std::size_t{s} * kInputRecordWords]);
        TMR0_2_Handler();
        capture_outputs(&out.words[std::size_t{s} * kOutputWords]);
    }
    return out;
}

}  // namespace varnix::bench
