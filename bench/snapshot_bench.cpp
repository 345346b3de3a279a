#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/machine/c64.h"
#include "core/state/snapshot.h"

namespace {

// The in-memory copies rewind takes: a whole state of a machine running the
// built-in KERNAL, written and read back.
void BM_SnapshotToMemoryAndBack(benchmark::State& state) {
    C64::Options options;
    options.rom_profile = rom_profiles::SoftKernal;
    C64 machine(options);
    machine.set_warp_mode(true);
    for (int i = 0; i < 3; ++i) machine.run_frame();
    std::vector<uint8_t> bytes;
    std::string error;
    for (auto _ : state) {
        Snapshot::save_to_memory(&machine, bytes);
        const bool ok = Snapshot::load_from_memory(&machine, bytes, &error, true);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()) * 2);
}
BENCHMARK(BM_SnapshotToMemoryAndBack)->Unit(benchmark::kMicrosecond);

}  // namespace
