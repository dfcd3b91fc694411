// varnix-boot [seconds] [--line-rms V] [--line-hz F] [--bus V] [--plant [--load W]]
//
// Boots the unmodified firmware on the chip model with the line on the L and N channels and the bus
// held at a fixed voltage (default: 230 V / 50 Hz, bus precharged to the line peak), runs it for the
// given simulated time (default 6 s) and prints the start-up timeline and the run's speed.
// With --plant the chip drives the switched power stage instead (cold start from power-up, a
// constant-power load, 20 W by default): a smoke run and speed figure of the co-simulation.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "boot_timeline.h"
#include "adc_model.h"
#include "chip.h"
#include "firmware_run.h"
#include "host_platform.h"
#include "line_environment.h"
#include "plant_environment.h"
#include "power_stage.h"
#include "validation.h"
#include "variable.h"

namespace {

constexpr const char* kUsage =
    "usage: varnix-boot [seconds] [--line-rms V] [--line-hz F] [--bus V] [--plant [--load W]]\n"
    "Boots the firmware on the chip model and prints the start-up timeline and the run's speed.\n"
    "\n"
    "  seconds          simulated time, 1e-06 ... 3600 s (default 6)\n"
    "  --line-rms V     line voltage, 0 ... 400 V rms (default 230)\n"
    "  --line-hz F      line frequency, 40 ... 70 Hz (default 50)\n"
    "  --bus V          bus held at this voltage, 0 ... 600 V (default: the line peak)\n"
    "  --plant          the switched power stage instead of a held bus: a cold start\n"
    "  --load W         constant-power load of --plant, 0 ... 10000 W (default 20)\n"
    "  --help           this text\n"
    "Exit status: 0 after the run, 2 for a bad command line, 1 when the run fails.\n";

// A bad command line: the message, then exit status 2.
[[noreturn]] void refuse(const std::string& msg) {
    std::cerr << "varnix-boot: " << msg << " (see --help)\n";
    std::exit(2);
}

double number(const std::string& what, const char* text, const varnix::run::Range& range) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        refuse(what + ": expected a finite number, got '" + text + "'");
    if (const auto msg = varnix::run::range_error(what, v, range)) refuse(*msg);
    return v;
}

}  // namespace

int main(int argc, char** argv) try {
    using namespace varnix;
    double seconds = 6.0;
    chip::LineEnvironment::Settings settings;
    std::optional<double> plant_load_W;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) refuse(arg + ": missing value");
            ++i;
            if (arg == "--line-rms") return number(arg, argv[i], run::kLineRmsRange);
            if (arg == "--line-hz") return number(arg, argv[i], run::kLineFrequencyRange);
            if (arg == "--bus") return number(arg, argv[i], run::kBusVoltageRange);
            return number(arg, argv[i], run::kConstantPowerLoadRange);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--line-rms") {
            settings.board.line_rms_V = value();
        } else if (arg == "--line-hz") {
            settings.board.line_frequency_Hz = value();
        } else if (arg == "--bus") {
            settings.bus_V = value();
        } else if (arg == "--plant") {
            plant_load_W = plant_load_W.value_or(20.0);
        } else if (arg == "--load") {
            plant_load_W = value();
        } else if (!arg.empty() && arg[0] != '-') {
            seconds = number("seconds", argv[i], run::kEndTimeRange);
        } else {
            refuse("unknown option '" + arg + "'");
        }
    }

    host::set_chip_fp_mode();
    std::unique_ptr<plant::PowerStage> stage;
    std::unique_ptr<chip::Environment> environment;
    if (plant_load_W) {
        stage = std::make_unique<plant::PowerStage>(settings.board);
        stage->set_load(plant::LoadSetting{plant::LoadKind::ConstantPower, *plant_load_W});
        environment = std::make_unique<run::PlantEnvironment>(*stage);
    } else {
        environment = std::make_unique<chip::LineEnvironment>(settings);
    }
    chip::Environment& env = *environment;
    chip::ChipOptions options;
    options.end_time = chip::from_seconds(seconds);
    chip::Chip chip(env, chip::firmware_vectors(), options);
    boot::BootTimeline timeline;
    chip.set_poll_observer(&timeline);

    if (plant_load_W)
        std::printf("varnix-boot: line %.1f V rms %.1f Hz, power stage from cold with %.0f W load, %.3f s simulated\n",
                    settings.board.line_rms_V, settings.board.line_frequency_Hz, *plant_load_W, seconds);
    else
        std::printf("varnix-boot: line %.1f V rms %.1f Hz, bus %.1f V, %.3f s simulated\n", settings.board.line_rms_V,
                    settings.board.line_frequency_Hz,
                    settings.bus_V.value_or(1.4142135623730951 * settings.board.line_rms_V), seconds);
    const auto wall_start = std::chrono::steady_clock::now();
    const chip::Ticks ended = chip::run_firmware(chip);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    timeline.print(std::cout);
    std::printf("ended at %.6f s after %llu passes, %llu sampling interrupts, %llu chip events\n",
                chip::to_seconds(ended), static_cast<unsigned long long>(timeline.passes()),
                static_cast<unsigned long long>(chip.interrupts_taken(chip::kSamplingTimerIrq)),
                static_cast<unsigned long long>(chip.events_processed()));
    std::printf("chip events per simulated second:");
    for (int s = 0; s < chip::Chip::kSlotCount; ++s)
        std::printf("%s %s %.0f", s == 0 ? "" : ",", chip::Chip::slot_name(static_cast<chip::Chip::Slot>(s)),
                    static_cast<double>(chip.events_processed(static_cast<chip::Chip::Slot>(s))) / chip::to_seconds(ended));
    std::printf("\n");
    std::printf("firmware at the end: VbusU16 %u, VgainU16 %u, Vbus_gain_comm %u, Vinav %u (counts)\n",
                static_cast<unsigned>(VbusU16), static_cast<unsigned>(VgainU16), static_cast<unsigned>(Vbus_gain_comm),
                static_cast<unsigned>(Vinav));
    std::printf("ADC triggers that found the unit converting: ADC1 %llu, ADC2 %llu, ADC3 %llu\n",
                static_cast<unsigned long long>(chip.adc().missed_triggers(1)),
                static_cast<unsigned long long>(chip.adc().missed_triggers(2)),
                static_cast<unsigned long long>(chip.adc().missed_triggers(3)));
    if (stage) {
        const plant::PlantSignals sig = stage->signals();
        std::printf("power stage at the end: bus %.1f V, %zu shoot-through(s)\n", sig.bus_voltage_V,
                    stage->shoot_throughs().size());
    }
    std::printf("speed: %.1f x real time (%.3f s wall), %.2f M chip events/s\n", chip::to_seconds(ended) / wall_s,
                wall_s, static_cast<double>(chip.events_processed()) / wall_s / 1e6);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "varnix-boot: " << e.what() << "\n";
    return 1;
}
