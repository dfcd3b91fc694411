// Writes the equivalence bench's input vectors: varnix_bench_vectors <file> [min samples] [seed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vector_generator.h"

// Turns the command line into one generator call and one file write, returning 2 for a wrong
// argument count and 1 when the file cannot be written.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <file> [min samples] [seed]\n", argv[0]);
        return 2;
    }
    const auto min_samples = static_cast<std::uint32_t>(argc > 2 ? std::stoul(argv[2]) : 100000UL);
    // The default seed is a constant, so runs without this argument request the same sequence.
    const std::uint64_t seed = argc > 3 ? std::stoull(argv[3]) : 20240611ULL;
    const varnix::bench::VectorSet set = varnix::bench::generate_vectors(min_samples, seed);
    if (!varnix::bench::write_vectors(set, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu samples written to %s\n", set.samples.size(), argv[1]);
    return 0;
}
