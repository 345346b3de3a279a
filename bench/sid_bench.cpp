#include <benchmark/benchmark.h>

#include <vector>

#include "core/chips/sid_new.h"

namespace {

constexpr double kPalClock = 985248.0;
constexpr uint64_t kFrameCycles = 19656;  // one PAL frame

void write(SidNew& sid, uint8_t reg, uint8_t value) {
    sid.write_register(static_cast<uint16_t>(0xD400 + reg), value);
}

// Three voices playing (pulse, sawtooth, triangle+ring) through the filter,
// with a player-like update of a few registers once per frame.
void BM_SidOneSecond(benchmark::State& state) {
    const auto model = static_cast<Sid::ChipModel>(state.range(0));
    SidNew sid(kPalClock, 44100.0, model);
    sid.quality = static_cast<SidNew::QualityProfile>(state.range(1));
    const uint8_t controls[3] = {0x41, 0x21, 0x15};
    const uint16_t freqs[3] = {0x1CD6, 0x0E6B, 0x2B34};
    for (int v = 0; v < 3; ++v) {
        const uint8_t base = static_cast<uint8_t>(v * 7);
        write(sid, base + 0, freqs[v] & 0xFF);
        write(sid, base + 1, freqs[v] >> 8);
        write(sid, base + 2, 0x00);
        write(sid, base + 3, 0x08);
        write(sid, base + 5, 0x09);
        write(sid, base + 6, 0xA9);
        write(sid, base + 4, controls[v]);
    }
    write(sid, 0x15, 0x03);
    write(sid, 0x16, 0x50);
    write(sid, 0x17, 0xA7);  // resonance 10, all three voices filtered
    write(sid, 0x18, 0x3F);  // low-pass + band-pass, volume 15

    std::vector<float> out(4096);
    uint64_t now = 0;
    uint8_t pw = 0;
    const uint64_t second = static_cast<uint64_t>(kPalClock);
    for (auto _ : state) {
        for (uint64_t done = 0; done < second; done += kFrameCycles) {
            now += kFrameCycles;
            sid.execute_until(now);
            write(sid, 0x02, pw);
            write(sid, 0x16, static_cast<uint8_t>(0x40 + (pw >> 3)));
            ++pw;
            benchmark::DoNotOptimize(sid.read_samples(out.data(), sid.queued_samples()));
        }
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SidOneSecond)
    ->ArgNames({"model", "simpler"})
    ->Args({Sid::MOS6581, SidNew::kQualityNormal})
    ->Args({Sid::MOS8580, SidNew::kQualityNormal})
    ->Args({Sid::MOS6581, SidNew::kQualitySimpler})
    ->Args({Sid::MOS8580, SidNew::kQualitySimpler})
    ->Unit(benchmark::kMillisecond);
