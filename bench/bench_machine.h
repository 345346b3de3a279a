#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/workloads.h"

namespace vantrel::bench {

// PAL: 50 frames a second of emulated time.
inline constexpr double kPalFramesPerSecond = 50.0;

// A scratch folder for the life of the process, made once (empty: no ROM
// image is found in it).
inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }();
    return folder;
}

// The workloads' machine: PAL, warp, the soft KERNAL.
inline std::unique_ptr<C64> make_machine() { return make_soft_kernal_machine(scratch_folder()); }

// Frames per host second, and the same as a multiple of real time.
inline void report_frames(benchmark::State& state, const C64& m) {
    state.SetItemsProcessed(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) / kPalFramesPerSecond,
                                                       benchmark::Counter::kIsRate);
    if (m.cpu_jammed) state.SkipWithError("the processor jammed");
}

// One of the fixed workloads, a frame per iteration after the warm-up.
// `before` sees the rig after the warm-up and may skip the benchmark (false,
// with an error set); `after` sees it after the measured frames.
template <typename Before, typename After>
void run_workload(benchmark::State& state, Workload w, Before before, After after) {
    auto rig = make_workload(w, VANTREL_ASM_DIR, scratch_folder(), scratch_folder());
    if (!rig.machine) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    for (int i = 0; i < kWarmUpFrames; ++i) rig.run_frame();
    if (!before(rig)) return;
    for (auto _ : state) rig.run_frame();
    report_frames(state, *rig.machine);
    after(rig);
}

inline void run_workload(benchmark::State& state, Workload w) {
    run_workload(state, w, [](const WorkloadRig&) { return true; }, [](const WorkloadRig&) {});
}

}  // namespace vantrel::bench
