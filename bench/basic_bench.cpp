// The built-in BASIC running a counting loop, typed in direct mode, as a
// program line and behind many lines that its GOTO searches past: frames per
// host second, and the loop's passes per emulated frame (its pace in the
// machine, which the two should share).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/soft_runtime_state.h"

namespace {

void run_basic_loop(benchmark::State& state, const std::string& typed,
                    const vantrel::softkernal::BasicProgramText& program = {}) {
    auto m = vantrel::bench::make_machine();
    if (!program.empty()) {
        // In RAM as a LOAD leaves it.
        const std::vector<uint8_t> image = vantrel::softkernal::serialize_basic_program(program, 0x0801);
        Memory& memory = *m->memory;
        for (size_t i = 2; i < image.size(); ++i) memory.write_byte_no_io(uint16_t(0x07FF + i), image[i]);
        const uint16_t end = uint16_t(0x07FF + image.size());
        for (const uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) memory.write_word_no_io(pointer, end);
    }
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

void BM_BasicGotoBehindManyLines(benchmark::State& state) {
    vantrel::softkernal::BasicProgramText program;
    for (uint16_t line = 1; line <= 300; ++line) program[line] = "REM";
    program[1000] = "I=I+1:GOSUB 2000:GOTO 1000";
    program[2000] = "RETURN";
    run_basic_loop(state, "RUN\n", program);
}
BENCHMARK(BM_BasicGotoBehindManyLines)->Unit(benchmark::kMillisecond);

}  // namespace
