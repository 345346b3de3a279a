// Whole-machine speed in warp: emulated frames per host second, and the same
// as a multiple of real time (50 PAL frames a second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/time_travel.h"

namespace {

constexpr double kPalFramesPerSecond = 50.0;

// An empty ROM folder, so every machine here runs the soft KERNAL.
const std::string& empty_rom_folder() {
    static const std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }();
    return folder;
}

std::unique_ptr<C64> make_machine() {
    Memory::set_rom_base_path(empty_rom_folder());
    C64::Options o;
    o.rom_profile = rom_profiles::SoftKernal;
    o.warp = true;
    auto m = std::make_unique<C64>(o);
    m->set_diagnostics_folder("");
    return m;
}

void report(benchmark::State& state, const C64& m) {
    state.SetItemsProcessed(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) / kPalFramesPerSecond,
                                                       benchmark::Counter::kIsRate);
    if (m.cpu_jammed) state.SkipWithError("the processor jammed");
}

// The soft KERNAL waiting at READY.
void BM_MachineIdle(benchmark::State& state) {
    auto m = make_machine();
    for (int i = 0; i < 50; ++i) m->run_frame();
    for (auto _ : state) m->run_frame();
    report(state, *m);
}
BENCHMARK(BM_MachineIdle)->Unit(benchmark::kMillisecond);

// The same without rewind points (one every 10 frames above): their share of
// a frame's time.
void BM_MachineIdleWithoutRewind(benchmark::State& state) {
    auto m = make_machine();
    m->time_travel->enabled = false;
    for (int i = 0; i < 50; ++i) m->run_frame();
    for (auto _ : state) m->run_frame();
    report(state, *m);
}
BENCHMARK(BM_MachineIdleWithoutRewind)->Unit(benchmark::kMillisecond);

// A raster interrupt moving eight sprites over a text screen, and one SID
// playing three voices through the filter.
void run_busy(benchmark::State& state, bool sound_in_warp) {
    std::ifstream in(std::string(VANTREL_ASM_DIR) + "/machine_bench_busy.bin", std::ios::binary);
    const std::vector<uint8_t> prog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (prog.empty()) {
        state.SkipWithError("machine_bench_busy.bin not built");
        return;
    }
    auto m = make_machine();
    m->set_warp_audio_enabled(sound_in_warp);
    std::copy(prog.begin(), prog.end(), m->memory->ram() + 0x0800);
    m->cpu->PC = 0x0800;
    for (int i = 0; i < 50; ++i) m->run_frame();
    for (auto _ : state) m->run_frame();
    report(state, *m);
}
void BM_MachineBusy(benchmark::State& state) { run_busy(state, false); }
BENCHMARK(BM_MachineBusy)->Unit(benchmark::kMillisecond);

// The same with the SID producing samples in warp too.
void BM_MachineBusyWarpSound(benchmark::State& state) { run_busy(state, true); }
BENCHMARK(BM_MachineBusyWarpSound)->Unit(benchmark::kMillisecond);

}  // namespace
