#pragma once
// The per-sample file: one CSV row of plant signals, gate states and firmware variables at each
// recording instant. Numbers are written in a locale-free fixed form, so the same run gives the
// same bytes.

#include <filesystem>
#include <fstream>
#include <string>

#include "firmware_probe.h"
#include "power_stage.h"

namespace varnix::run {

// Appends `v` with `significant` digits in the shortest fixed or scientific form (no locale).
void append_number(std::string& out, double v, int significant = 7);

class SampleRecorder {
public:
    // With `with_firmware` false (plant-only runs) the firmware columns are left out.
    SampleRecorder(const std::filesystem::path& file, bool with_firmware);

    void record(const plant::PowerStage& plant, const FirmwareSnapshot* firmware);
    void flush();  // both throw OutputError when a write has failed
    void close();
    [[nodiscard]] std::uint64_t rows() const { return rows_; }

private:
    std::filesystem::path file_;
    std::ofstream out_;
    std::string line_;
    bool with_firmware_;
    std::uint64_t rows_ = 0;
};

}  // namespace varnix::run
