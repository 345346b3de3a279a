#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/loader/loader.h"

namespace {

// A 5-million-pulse tape with no program in the KERNAL's format: turbo-like
// pulses of all three classes in a fixed pseudo-random order, so byte markers
// and broken bytes stand everywhere and both searches run over the whole tape.
void BM_DecodeTapeWithoutKernalProgram(benchmark::State& state) {
    constexpr uint32_t kLengths[4] = {240, 520, 700, 300};
    Loader::TapPulseStream stream;
    stream.version = 1;
    stream.pulses.reserve(5'000'000);
    uint32_t seed = 0x1234567;
    for (size_t i = 0; i < 5'000'000; ++i) {
        seed = seed * 1103515245u + 12345u;
        stream.pulses.push_back(kLengths[(seed >> 16) & 3]);
    }
    Loader::TapPrgImage image;
    std::string error;
    for (auto _ : state) {
        const bool ok = Loader::decode_tap_to_prg(stream, image, error, true);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(stream.pulses.size()));
    state.SetLabel(error);
}
BENCHMARK(BM_DecodeTapeWithoutKernalProgram)->Unit(benchmark::kMillisecond);

}  // namespace
