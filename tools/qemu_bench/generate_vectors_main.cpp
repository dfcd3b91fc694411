// Writes the equivalence bench's input vectors:
//   varnix_bench_vectors <file> [min samples] [seed]   operating sequences and random extremes
//   varnix_bench_vectors <file> zero-bus [seed]         the bus at exactly 0 for about 8.5 s
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vector_generator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <file> [min samples | zero-bus] [seed]\n", argv[0]);
        return 2;
    }
    const std::string what = argc > 2 ? argv[2] : "100000";
    const std::uint64_t seed = argc > 3 ? std::stoull(argv[3]) : 20240611ULL;
    const varnix::bench::VectorSet set =
        what == "zero-bus"
            ? varnix::bench::generate_long_zero_bus(seed)
            : varnix::bench::generate_vectors(static_cast<std::uint32_t>(std::stoul(what)), seed);
    if (!varnix::bench::write_vectors(set, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu samples written to %s\n", set.samples.size(), argv[1]);
    return 0;
}
