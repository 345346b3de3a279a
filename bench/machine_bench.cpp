// Whole-machine speed in warp: emulated frames per host second, and the same
// as a multiple of real time (50 PAL frames a second).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/time_travel.h"

namespace {

using vantrel::bench::run_workload;
using vantrel::bench::Workload;

// The soft KERNAL waiting at READY.
void BM_MachineIdle(benchmark::State& state) { run_workload(state, Workload::Idle); }
BENCHMARK(BM_MachineIdle)->Unit(benchmark::kMillisecond);

// The same without rewind points (one every 10 frames above): their share of
// a frame's time.
void BM_MachineIdleWithoutRewind(benchmark::State& state) {
    run_workload(
        state, Workload::Idle,
        [](const vantrel::bench::WorkloadRig& rig) {
            rig.machine->time_travel->enabled = false;
            return true;
        },
        [](const vantrel::bench::WorkloadRig&) {});
}
BENCHMARK(BM_MachineIdleWithoutRewind)->Unit(benchmark::kMillisecond);

// The soft KERNAL waiting at READY with the SuperCPU's 65816 at 20 MHz: a
// made-up 64 KB firmware carries the soft KERNAL's own stubs and vectors.
void BM_MachineSuperCpuIdle(benchmark::State& state) {
    Memory::set_rom_base_path(vantrel::bench::scratch_folder());
    const std::string firmware = vantrel::bench::scratch_folder() + "/scpu-bench.bin";
    {
        const Memory soft(false, false, false, false, rom_profiles::SoftKernal);
        std::ofstream out(firmware, std::ios::binary);
        const std::vector<char> low(0x8000, char(0xEA));
        out.write(low.data(), std::streamsize(low.size()));
        out.write(reinterpret_cast<const char*>(soft.rom() + 0x8000), 0x8000);
    }
    C64::Options o;
    o.rom_profile = rom_profiles::SoftKernal;
    o.warp = true;
    o.supercpu = true;
    o.supercpu_firmware_selector = firmware;
    auto m = std::make_unique<C64>(o);
    m->set_diagnostics_folder("");
    if (!m->supercpu_firmware_loaded) {
        state.SkipWithError("the firmware did not load");
        return;
    }
    for (int i = 0; i < 50; ++i) m->run_frame();
    for (auto _ : state) m->run_frame();
    vantrel::bench::report_frames(state, *m);
}
BENCHMARK(BM_MachineSuperCpuIdle)->Unit(benchmark::kMillisecond);

// A raster interrupt moving eight sprites over a text screen, and one SID
// playing three voices through the filter.
void BM_MachineBusy(benchmark::State& state) { run_workload(state, Workload::Busy); }
BENCHMARK(BM_MachineBusy)->Unit(benchmark::kMillisecond);

// The same with the SID producing samples in warp too.
void BM_MachineBusyWarpSound(benchmark::State& state) { run_workload(state, Workload::BusySound); }
BENCHMARK(BM_MachineBusyWarpSound)->Unit(benchmark::kMillisecond);

// The same reading voice 3's oscillator ($D41B) every pass of its main loop.
void BM_MachineBusySoundOsc3(benchmark::State& state) { run_workload(state, Workload::BusySoundOsc3); }
BENCHMARK(BM_MachineBusySoundOsc3)->Unit(benchmark::kMillisecond);

// The machine as the runner and the app build it, a frame per host tick at
// real-time pace, its picture handed over and its sound pulled: idle at
// READY, and running the busy program.
void BM_MachineShippedIdle(benchmark::State& state) { run_workload(state, Workload::ShippedIdle); }
BENCHMARK(BM_MachineShippedIdle)->Unit(benchmark::kMillisecond);

void BM_MachineShippedBusySound(benchmark::State& state) { run_workload(state, Workload::ShippedBusySound); }
BENCHMARK(BM_MachineShippedBusySound)->Unit(benchmark::kMillisecond);

// The KERNAL's wait for a key ($E5CD: LDA $C6 / STA $CC / STA $0292 / BEQ)
// run from the RAM under the KERNAL with interrupts off, against the same
// loop below it: every fetch in the KERNAL's area passes the host traps'
// address test.
void run_key_wait_loop(benchmark::State& state, uint16_t at) {
    auto m = vantrel::bench::make_machine();
    const uint8_t loop[] = {0xA5, 0xC6, 0x85, 0xCC, 0x8D, 0x92, 0x02, 0xF0, 0xF7};
    std::copy(std::begin(loop), std::end(loop), m->memory->ram() + at);
    m->memory->ram()[0xC6] = 0;
    m->memory->write_byte(0x0001, 0x35);  // KERNAL and BASIC out, I/O in
    m->cpu->I = true;
    m->cpu->PC = at;
    for (int i = 0; i < 50; ++i) m->run_frame();
    for (auto _ : state) m->run_frame();
    vantrel::bench::report_frames(state, *m);
}
void BM_MachineKeyWaitInKernalArea(benchmark::State& state) { run_key_wait_loop(state, 0xE5CD); }
BENCHMARK(BM_MachineKeyWaitInKernalArea)->Unit(benchmark::kMillisecond);
void BM_MachineKeyWaitBelowKernalArea(benchmark::State& state) { run_key_wait_loop(state, 0xC5CD); }
BENCHMARK(BM_MachineKeyWaitBelowKernalArea)->Unit(benchmark::kMillisecond);

}  // namespace
