// The emulated target bench: reads the input vectors from the host, runs the sampling interrupt
// once per sample and writes every output back, all through semihosting.
//
// Command line (given to the emulator): <program> <input file> <output file>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bench_access.h"
#include "semihosting.h"

namespace {

using namespace varnix;
using bench::kInputRecordWords;
using bench::kOutputWords;

constexpr std::size_t kSamplesPerChunk = 256;

std::array<std::uint32_t, kSamplesPerChunk * kInputRecordWords> input_chunk;
std::array<std::uint32_t, kSamplesPerChunk * kOutputWords> output_chunk;
std::array<char, 512> command_line;

// The interrupt is called through a pointer the compiler cannot see through, as the core calls it
// through the vector table: with link-time optimisation a direct call could be inlined into the
// bench, and the handler would then no longer run as the function the image has.
void (*volatile sampling_interrupt)(void) = TMR0_2_Handler;

// Splits the command line in place; returns the number of arguments found.
std::size_t split_arguments(char* text, char** args, std::size_t max_args) {
    std::size_t n = 0;
    while (*text != '\0' && n < max_args) {
        while (*text == ' ') *text++ = '\0';
        if (*text == '\0') break;
        args[n++] = text;
        while (*text != '\0' && *text != ' ') ++text;
    }
    return n;
}

int fail(const char* message) {
    semihost::print("bench: ");
    semihost::print(message);
    semihost::print("\n");
    return 2;
}

}  // namespace

int varnix_bench_main() {
    char* args[3] = {};
    if (!semihost::command_line(command_line.data(), command_line.size()) ||
        split_arguments(command_line.data(), args, 3) != 3) {
        return fail("usage: <program> <input file> <output file>");
    }
    const int in = semihost::open(args[1], semihost::Mode::ReadBinary);
    if (in < 0) return fail("cannot open the input file");
    const int out = semihost::open(args[2], semihost::Mode::WriteBinary);
    if (out < 0) return fail("cannot open the output file");

    bench::InputHeader header{};
    if (semihost::read(in, &header, sizeof header) != sizeof header || header.magic != bench::kInputMagic ||
        header.input_count != bench::kInputCount) {
        return fail("input file does not match this bench's input list");
    }
    const bench::OutputHeader out_header{bench::kOutputMagic, kOutputWords, header.sample_count, 0};
    if (!semihost::write(out, &out_header, sizeof out_header)) return fail("cannot write the output file");

    bench::start_control_path();
    std::uint32_t remaining = header.sample_count;
    while (remaining > 0) {
        const std::size_t n = remaining < kSamplesPerChunk ? remaining : kSamplesPerChunk;
        const std::size_t bytes = n * kInputRecordWords * sizeof(std::uint32_t);
        if (semihost::read(in, input_chunk.data(), bytes) != bytes) return fail("input file is short");
        for (std::size_t i = 0; i < n; ++i) {
            bench::apply_inputs(&input_chunk[i * kInputRecordWords]);
            sampling_interrupt();
            bench::capture_outputs(&output_chunk[i * kOutputWords]);
        }
        if (!semihost::write(out, output_chunk.data(), n * kOutputWords * sizeof(std::uint32_t))) {
            return fail("cannot write the output file");
        }
        remaining -= static_cast<std::uint32_t>(n);
    }
    semihost::close(in);
    semihost::close(out);
    return 0;
}
