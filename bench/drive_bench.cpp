// A true drive in lockstep with the machine, its disk spinning under a read
// loop that takes every byte off the surface (drive1541_test's last entry):
// emulated seconds per host second, against the same machine without it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"

namespace {

constexpr double kPalFramesPerSecond = 50.0;
constexpr uint16_t kSpinEntry = 0xC00C;

void BM_MachineWithSpinningDrive(benchmark::State& state) {
    const std::string rom = std::string(VANTREL_ASM_DIR) + "/drive1541_test.bin";
    if (!std::ifstream(rom)) {
        state.SkipWithError("drive1541_test.bin not built");
        return;
    }
    const std::string disk = vantrel::bench::scratch_folder() + "/spin.d64";
    D64Image image;
    std::string error;
    if (!image.create_empty(D64Image::DiskFormat::D64, "BENCH", "BE", &error) || !image.save_to_file(disk, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    // The bus and the drive outlive the machine that points at them.
    IecBus bus;
    Drive15xx drive;
    if (!drive.load_rom_file(rom) || !drive.mount_image(disk, true)) {
        state.SkipWithError("the drive did not start");
        return;
    }
    bus.attach_device(&drive);
    auto m = vantrel::bench::make_machine();
    m->set_iec_bus(&bus);
    drive.cpu->PC = kSpinEntry;
    for (int i = 0; i < 50; ++i) m->run_frame();
    if (!drive.disk_spinning) {
        state.SkipWithError("the disk does not spin");
        return;
    }
    const uint64_t turned = drive.rotation_cycles;
    for (auto _ : state) m->run_frame();
    state.SetItemsProcessed(state.iterations());
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) / kPalFramesPerSecond, benchmark::Counter::kIsRate);
    state.counters["drive_cycles_per_frame"] =
        double(drive.rotation_cycles - turned) / double(std::max<int64_t>(state.iterations(), 1));
    m->set_iec_bus(nullptr);
}
BENCHMARK(BM_MachineWithSpinningDrive)->Unit(benchmark::kMillisecond);

}  // namespace
