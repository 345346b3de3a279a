// The rewind history's cost through the platform core, as the app runs it:
// warp frames with the history on. Each case reports the speed as a multiple
// of real time and the process's peak resident memory, so run one case per
// process for a peak of its own:
//
//   build/bench/vantrel_bench --benchmark_filter=BM_HistoryTapePlaying
//   build/bench/vantrel_bench --benchmark_filter=BM_HistorySuperCpuIdle
//
// The plain machine's per-frame cost is measured in instructions instead:
// build/bench/vantrel_frame_profile idle 500 [nohistory] under callgrind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/drive/datasette.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/time_travel.h"
#include "platform/apple/platform_core.h"
#include "support/supercpu_images.h"

namespace fs = std::filesystem;

namespace {

// The largest resident size the process reached, in MB (Linux).
double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0.0;
}

// A documents root of its own with no ROM image: the soft KERNAL runs.
struct Scratch {
    fs::path path;
    Scratch() {
        std::string p = (fs::temp_directory_path() / "vantrel-history-XXXXXX").string();
        if (::mkdtemp(p.data())) path = p;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A TAP version 1 file of `size` data bytes: pulses of 256 to 760 cycles in a
// fixed pseudo-random order (no program in the KERNAL's format).
std::vector<uint8_t> tap_file(size_t size) {
    std::vector<uint8_t> bytes = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(size >> (8 * i)));
    uint32_t seed = 0x2545F491;
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(uint8_t(0x20 + ((seed >> 16) % 0x40)));
    }
    return bytes;
}

// A BASIC line "10 SYS 2061" (its link to the end mark at $080B) and, at
// 2061 ($080D), a loop that holds the tape motor on with interrupts off.
std::vector<uint8_t> motor_on_program() {
    return {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x9E, '2', '0', '6', '1', 0x00, 0x00, 0x00,
            0x78,                    // SEI
            0xA9, 0x2F, 0x85, 0x00,  // LDA #$2F : STA $00
            0xA9, 0x07, 0x85, 0x01,  // LDA #$07 : STA $01 (motor on)
            0x4C, 0x16, 0x08};       // $0816: JMP *
}

vantrel::apple::PlatformOptions options_for(const Scratch& scratch) {
    vantrel::apple::PlatformOptions o;
    o.data_dir = scratch.path.string();
    o.resources_dir = scratch.path.string();
    o.rom_profile = rom_profiles::SoftKernal;
    return o;
}

// Warp frames until `seconds` of PAL time have run; returns the wall time.
double run_emulated_seconds(vantrel::apple::ApplePlatformCore& core, double seconds) {
    const uint64_t frames = uint64_t(seconds * 50.0);
    const uint64_t first = core.emulatedFrameCount();
    const auto start = std::chrono::steady_clock::now();
    while (core.emulatedFrameCount() - first < frames) core.runFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double emulated, double wall, const C64* machine) {
    state.counters["x_real_time"] = wall > 0.0 ? emulated / wall : 0.0;
    state.counters["peak_mb"] = peak_resident_mb();
    if (machine && machine->time_travel) state.counters["points"] = double(machine->time_travel->history.size());
    if (machine && machine->datasette) state.counters["pulses_played"] = double(machine->datasette->pulses_played);
}

// A 5 MB tape attached and playing for 60 emulated seconds.
void BM_HistoryTapePlaying(benchmark::State& state) {
    for (auto _ : state) {
        Scratch scratch;
        const fs::path tape = scratch.path / "long.tap";
        write_file(tape, tap_file(5u << 20));
        vantrel::apple::ApplePlatformCore core(options_for(scratch));
        if (!core.initialize({}) || !core.attachTAP(tape.string())) {
            state.SkipWithError("the core did not start with the tape");
            return;
        }
        core.setWarpMode(true);
        core.runFrameAtMost(1);
        core.datasettePlay();
        if (!core.loadPRG(motor_on_program(), true)) {
            state.SkipWithError("the program did not load");
            return;
        }
        const double wall = run_emulated_seconds(core, 60.0);
        if (core.machine()->datasette->pulses_played == 0) {
            state.SkipWithError("the tape did not play");
            return;
        }
        report(state, 60.0, wall, core.machine());
    }
}
BENCHMARK(BM_HistoryTapePlaying)->Iterations(1)->Unit(benchmark::kSecond);

// The SuperCPU idle at READY for 20 emulated seconds.
void BM_HistorySuperCpuIdle(benchmark::State& state) {
    for (auto _ : state) {
        Scratch scratch;
        const fs::path roms = scratch.path / "empty-roms";
        fs::create_directories(roms);
        Memory::set_rom_base_path(roms.string());
        const fs::path firmware = scratch.path / "scpu.bin";
        write_file(firmware, vantrel::test::soft_kernal_supercpu_firmware(0x10000));
        vantrel::apple::ApplePlatformCore core(options_for(scratch));
        if (!core.initialize({}) || !core.setSuperCpuFirmwareSelector(firmware.string()) ||
            !core.setSuperCpuEnabledWithReboot(true)) {
            state.SkipWithError("the core did not start with the SuperCPU");
            return;
        }
        core.setWarpMode(true);
        const double wall = run_emulated_seconds(core, 20.0);
        report(state, 20.0, wall, core.machine());
    }
}
BENCHMARK(BM_HistorySuperCpuIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
