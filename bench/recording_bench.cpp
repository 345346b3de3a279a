// What rewind, recording and the composite filter cost the emulation thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_machine.h"
#include "core/chips/video_filter.h"
#include "core/machine/c64.h"
#include "core/state/av_recorder.h"
#include "core/state/time_travel.h"

namespace {

constexpr int kWidth = 384;
constexpr int kHeight = 272;

std::vector<uint32_t> noisy_picture() {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    std::minstd_rand random(1);
    for (uint32_t& p : pixels) p = 0xFF000000u | (uint32_t(random()) & 0xFFFFFFu);
    return pixels;
}

// One rewind point of a machine at the READY prompt: settling, the whole
// saved state into memory and the sound clip, with a full history.
void BM_RewindCapture(benchmark::State& state) {
    const std::unique_ptr<C64> machine = vantrel::bench::make_machine();
    TimeTravelManager& tt = *machine->time_travel;
    tt.enabled = false;
    for (int i = 0; i < 3; ++i) machine->run_frame();
    for (uint64_t i = 0; i < tt.capacity; ++i) tt.capture_snapshot(machine.get());
    for (auto _ : state) tt.capture_snapshot(machine.get());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tt.history.back().state.size()));
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);

// The composite filter over a PAL frame, normal and strong form.
void BM_CompositeFilter(benchmark::State& state) {
    const std::vector<uint32_t> picture = noisy_picture();
    std::vector<uint32_t> out;
    const bool strong = state.range(0) != 0;
    for (auto _ : state) {
        VideoFilter::apply_composite(picture.data(), kWidth, kHeight, strong, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CompositeFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A picture and a frame of sound handed to a recorder: the copy and the
// conversion on the emulation thread (the worker writes to /dev/null).
void BM_AviFeed(benchmark::State& state) {
    const std::vector<uint32_t> picture = noisy_picture();
    const std::vector<float> sound(882, 0.25f);
    AvRecorder recorder;
    if (!recorder.start("/dev/null", kWidth, kHeight, 50, 44100)) {
        state.SkipWithError("cannot record to /dev/null");
        return;
    }
    for (auto _ : state) {
        recorder.on_audio_samples(sound.data(), sound.size());
        recorder.on_video_frame(picture.data(), kWidth, kHeight);
    }
    recorder.stop();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AviFeed)->Unit(benchmark::kMicrosecond);

}  // namespace
