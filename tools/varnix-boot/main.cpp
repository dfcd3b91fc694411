// varnix-boot [seconds] [--line-rms V] [--line-hz F] [--bus V] [--plant [--load W]]  (--help lists them)
//
// Boots the unmodified firmware on the chip model with the line on the L and N channels and the bus
// held at a fixed voltage (default: 230 V / 50 Hz, bus precharged to the line peak), runs it for the
// given simulated time (default 6 s) and prints the start-up timeline and the run's speed.
// With --plant the chip drives the switched power stage instead (cold start from power-up, a
// constant-power load, 20 W by default): a smoke run and speed figure of the co-simulation.
// GCC 12 reports a null dereference inside std::string as inlined from CLI11's option-name split
// (a false positive of -Wnull-dereference); it is silenced for this file only.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adc_model.h"
#include "boot_timeline.h"
#include "chip.h"
#include "cli_options.h"
#include "firmware_run.h"
#include "host_platform.h"
#include "line_environment.h"
#include "plant_environment.h"
#include "power_stage.h"
#include "validation.h"
#include "variable.h"

int main(int argc, char** argv) try {
    using namespace varnix;
    double seconds = 6.0;
    line::LineEnvironment::Settings settings;
    std::optional<double> plant_load_W;
    bool plant = false;
    bool help = false;

    CLI::App app("Boots the firmware on the chip model and prints the start-up timeline and the run's speed.",
                 "varnix-boot");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    tools::set_help_layout(app, help,
                           "Exit status: 0 after the run, 2 for a bad command line, 1 when the run fails.");
    tools::add_number<double>(app, "seconds", "seconds", "simulated time (default 6)", run::kEndTimeRange,
                              [&](double v) { seconds = v; })
        ->type_name("SECONDS");
    tools::add_number<double>(app, "--line-rms", "--line-rms", "line voltage (default 230)",
                              run::kLineRmsRange, [&](double v) { settings.board.line_rms_V = v; })
        ->type_name("V");
    tools::add_number<double>(app, "--line-hz", "--line-hz", "line frequency (default 50)",
                              run::kLineFrequencyRange,
                              [&](double v) { settings.board.line_frequency_Hz = v; })
        ->type_name("F");
    tools::add_number<double>(app, "--bus", "--bus", "bus held at this voltage (default: the line peak)",
                              run::kBusVoltageRange, [&](double v) { settings.bus_V = v; })
        ->type_name("V");
    app.add_flag("--plant", plant, "the switched power stage instead of a held bus: a cold start");
    tools::add_number<double>(app, "--load", "--load", "constant-power load of --plant (default 20)",
                              run::kConstantPowerLoadRange, [&](double v) { plant_load_W = v; })
        ->type_name("W");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A bad command line: one line on stderr, exit status 2.
        std::cerr << "varnix-boot: " << e.what() << " (see --help)\n";
        return 2;
    }
    if (help) {
        std::cout << app.help();
        return 0;
    }
    if (plant && !plant_load_W) plant_load_W = 20.0;  // --load alone implies --plant

    host::set_chip_fp_mode();
    std::unique_ptr<plant::PowerStage> stage;
    std::unique_ptr<chip::Environment> environment;
    if (plant_load_W) {
        stage = std::make_unique<plant::PowerStage>(settings.board);
        stage->set_load(plant::LoadSetting{plant::LoadKind::ConstantPower, *plant_load_W});
        environment = std::make_unique<run::PlantEnvironment>(*stage);
    } else {
        environment = std::make_unique<line::LineEnvironment>(settings);
    }
    chip::Environment& env = *environment;
    chip::ChipOptions options;
    options.end_time = chip::from_seconds(seconds);
    chip::FirmwareRun firmware(env, options);
    chip::Chip& chip = firmware.chip();
    boot::BootTimeline timeline;
    chip.set_poll_observer(&timeline);

    if (plant_load_W)
        std::printf(
            "varnix-boot: line %.1f V rms %.1f Hz, power stage from cold with %.0f W load, %.3f s "
            "simulated\n",
            settings.board.line_rms_V, settings.board.line_frequency_Hz, *plant_load_W, seconds);
    else
        std::printf("varnix-boot: line %.1f V rms %.1f Hz, bus %.1f V, %.3f s simulated\n",
                    settings.board.line_rms_V, settings.board.line_frequency_Hz,
                    settings.bus_V.value_or(1.4142135623730951 * settings.board.line_rms_V), seconds);
    const auto wall_start = std::chrono::steady_clock::now();
    const chip::Ticks ended = firmware.run();
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    timeline.print(std::cout);
    std::printf("ended at %.6f s after %llu passes, %llu sampling interrupts, %llu chip events\n",
                chip::to_seconds(ended), static_cast<unsigned long long>(timeline.passes()),
                static_cast<unsigned long long>(chip.interrupts_taken(chip::kSamplingTimerIrq)),
                static_cast<unsigned long long>(chip.events_processed()));
    std::printf("chip events per simulated second:");
    for (int s = 0; s < chip::Chip::kSlotCount; ++s)
        std::printf("%s %s %.0f", s == 0 ? "" : ",", chip::Chip::slot_name(static_cast<chip::Chip::Slot>(s)),
                    static_cast<double>(chip.events_processed(static_cast<chip::Chip::Slot>(s))) /
                        chip::to_seconds(ended));
    std::printf("\n");
    std::printf("firmware at the end: VbusU16 %u, VgainU16 %u, Vbus_gain_comm %u, Vinav %u (counts)\n",
                static_cast<unsigned>(VbusU16), static_cast<unsigned>(VgainU16),
                static_cast<unsigned>(Vbus_gain_comm), static_cast<unsigned>(Vinav));
    const chip::FirmwareIo& io = chip.firmware_io();
    std::printf("firmware I/O: %llu gate changes, %llu ADC reads, digest 0x%016llx\n",
                static_cast<unsigned long long>(io.gate_changes),
                static_cast<unsigned long long>(io.adc_reads), static_cast<unsigned long long>(io.digest));
    std::printf("ADC triggers that found the unit converting: ADC1 %llu, ADC2 %llu, ADC3 %llu\n",
                static_cast<unsigned long long>(chip.adc().missed_triggers(1)),
                static_cast<unsigned long long>(chip.adc().missed_triggers(2)),
                static_cast<unsigned long long>(chip.adc().missed_triggers(3)));
    if (stage) {
        const plant::PlantSignals sig = stage->signals();
        std::printf("power stage at the end: bus %.1f V, %zu shoot-through(s)\n", sig.bus_voltage_V,
                    stage->shoot_throughs().size());
    }
    std::printf("speed: %.1f x real time (%.3f s wall), %.2f M chip events/s\n",
                chip::to_seconds(ended) / wall_s, wall_s,
                static_cast<double>(chip.events_processed()) / wall_s / 1e6);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "varnix-boot: " << e.what() << "\n";
    return 1;
}
