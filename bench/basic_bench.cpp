// The built-in BASIC running a counting loop, typed in direct mode and as a
// program line: frames per host second, and the loop's passes per emulated
// frame (its pace in the machine, which the two should share).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_machine.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/softkernal/soft_runtime_state.h"

namespace {

void run_basic_loop(benchmark::State& state, const std::string& typed) {
    auto m = vantrel::bench::make_machine();
    if (m->loader == nullptr || !m->loader->queue_basic_command(typed)) {
        state.SkipWithError("nothing to type with");
        return;
    }
    for (int i = 0; i < 50; ++i) m->run_frame();
    auto& basic = runtime_state(*m->memory);
    const double start = basic.numeric_variables["I"];
    for (auto _ : state) m->run_frame();
    vantrel::bench::report_frames(state, *m);
    state.counters["passes_per_frame"] = (basic.numeric_variables["I"] - start) / double(state.iterations());
}

void BM_BasicLoopTyped(benchmark::State& state) { run_basic_loop(state, "FOR I=1 TO 1E9:A=A+1:NEXT\n"); }
BENCHMARK(BM_BasicLoopTyped)->Unit(benchmark::kMillisecond);

void BM_BasicLoopInAProgram(benchmark::State& state) {
    run_basic_loop(state, "10 FOR I=1 TO 1E9:A=A+1:NEXT\nRUN\n");
}
BENCHMARK(BM_BasicLoopInAProgram)->Unit(benchmark::kMillisecond);

}  // namespace
