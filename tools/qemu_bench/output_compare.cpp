/*
 * Walks two output files in step, sample by sample and field by field, and stops at the first
 * difference that is neither a NaN pair nor excused. Fields are compared as raw bits, so 0.0 and
 * -0.0 differ; describe turns the recorded mismatch into text.
 */
#include "output_compare.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace varnix::bench {
namespace {

// Joins a double's words low first: {0, 0x3FF00000} becomes 0x3FF0000000000000, which is 1.0.
std::uint64_t field_bits(const std::uint32_t* words, unsigned count) {
    return count == 2 ? (words[0] | (std::uint64_t{words[1]} << 32)) : words[0];
}

bool is_nan(Kind kind, std::uint64_t bits) {
    if (kind == Kind::Float) return std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    if (kind == Kind::Double) return std::isnan(std::bit_cast<double>(bits));
    return false;
}

// Nine and seventeen significant digits are enough to tell any two floats or doubles apart.
// Integers print unsigned, so a 32-bit -1 shows as 4294967295.
std::string value_text(Kind kind, std::uint64_t bits) {
    char text[64];
    if (kind == Kind::Float) {
        std::snprintf(text, sizeof text, "0x%08llx (%.9g)", static_cast<unsigned long long>(bits),
                      static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
    } else if (kind == Kind::Double) {
        std::snprintf(text, sizeof text, "0x%016llx (%.17g)", static_cast<unsigned long long>(bits),
                      std::bit_cast<double>(bits));
    } else {
        std::snprintf(text, sizeof text, "0x%08llx (%llu)", static_cast<unsigned long long>(bits),
                      static_cast<unsigned long long>(bits));
    }
    return text;
}

}  // namespace

Comparison compare_outputs(const OutputFile& host, const OutputFile& target,
                           std::span<const OutputField> fields, const Excuse& excuse) {
    Comparison result;
    const std::uint32_t samples = std::min(host.sample_count, target.sample_count);
    // The host's stride serves both files, so the target must have the same words_per_sample, and
    // the fields together must not exceed it.
    const std::uint32_t stride = host.words_per_sample;
    for (std::uint32_t s = 0; s < samples; ++s) {
        const std::uint32_t* h = &host.words[std::size_t{s} * stride];
        const std::uint32_t* t = &target.words[std::size_t{s} * stride];
        for (const OutputField& f : fields) {
            const std::uint64_t hb = field_bits(h, f.words);
            const std::uint64_t tb = field_bits(t, f.words);
            const bool both_nan = is_nan(f.kind, hb) && is_nan(f.kind, tb);
            if (both_nan) {
                ++result.nan_pairs;
                // Reached only with NaN on both sides; a NaN on one side goes on to the excuse or
                // becomes the mismatch.
                if (hb != tb) ++result.nan_payload_differences;
            } else if (hb != tb && excuse && excuse(f, hb, tb)) {
                ++result.excused;
            } else if (hb != tb) {
                // The mismatch points into fields, so that array must outlive the result.
                result.first_difference = Mismatch{s, &f, hb, tb};
                return result;
            }
            h += f.words;
            t += f.words;
        }
        // Counts finished samples only: a mismatch in sample 5 leaves this at 5.
        result.samples_compared = s + 1;
    }
    return result;
}

std::string describe(const Mismatch& m) {
    return "sample " + std::to_string(m.sample) + ", " + m.field->name + ": host " +
           value_text(m.field->kind, m.host_bits) + ", target " + value_text(m.field->kind, m.target_bits);
}

}  // namespace varnix::bench
