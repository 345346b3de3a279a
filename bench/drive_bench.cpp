// The machine with a drive on the serial bus: the high-level drive idle, and
// a true drive in lockstep with its disk spinning under a read loop that
// takes every byte off the surface (drive1541_test's last entry).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/bench_machine.h"
#include "core/drive/drive15xx.h"

namespace {

using vantrel::bench::run_workload;
using vantrel::bench::Workload;
using vantrel::bench::WorkloadRig;

void BM_MachineWithSoftDrive(benchmark::State& state) { run_workload(state, Workload::SoftDrive); }
BENCHMARK(BM_MachineWithSoftDrive)->Unit(benchmark::kMillisecond);

void BM_MachineWithSpinningDrive(benchmark::State& state) {
    uint64_t turned = 0;
    run_workload(
        state, Workload::TrueDrive,
        [&](const WorkloadRig& rig) {
            if (!rig.drive->disk_spinning) {
                state.SkipWithError("the disk does not spin");
                return false;
            }
            turned = rig.drive->rotation_cycles;
            return true;
        },
        [&](const WorkloadRig& rig) {
            state.counters["drive_cycles_per_frame"] = double(rig.drive->rotation_cycles - turned) /
                                                       double(std::max<int64_t>(state.iterations(), 1));
        });
}
BENCHMARK(BM_MachineWithSpinningDrive)->Unit(benchmark::kMillisecond);

}  // namespace
