#include <benchmark/benchmark.h>

#include <vector>

#include "core/chips/sid_new.h"

namespace {

constexpr double kPalClock = 985248.0;
constexpr uint64_t kFrameCycles = 19656;  // one PAL frame

void write(SidNew& sid, uint8_t reg, uint8_t value) {
    sid.write_register(static_cast<uint16_t>(0xD400 + reg), value);
}

// Three voices playing (pulse, sawtooth, triangle+ring) through the filter.
constexpr uint8_t kTuneControls[3] = {0x41, 0x21, 0x15};

void start_tune(SidNew& sid, const uint8_t* controls = kTuneControls) {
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
}

// A second of frames, each caught up and then updated as a player does,
// with a few registers; `after` gets the frame's end and its number.
template <typename After>
void play_second(SidNew& sid, uint64_t& now, uint8_t& frame, After after) {
    for (uint64_t done = 0; done < static_cast<uint64_t>(kPalClock); done += kFrameCycles) {
        now += kFrameCycles;
        sid.execute_until(now);
        write(sid, 0x02, frame);
        write(sid, 0x16, static_cast<uint8_t>(0x40 + (frame >> 3)));
        after(now, frame);
        ++frame;
    }
}

void BM_SidOneSecond(benchmark::State& state) {
    const auto model = static_cast<Sid::ChipModel>(state.range(0));
    SidNew sid(kPalClock, 44100.0, model);
    sid.quality = static_cast<SidNew::QualityProfile>(state.range(1));
    start_tune(sid);

    std::vector<float> out(4096);
    uint64_t now = 0;
    uint8_t frame = 0;
    for (auto _ : state) {
        play_second(sid, now, frame, [&](uint64_t, uint8_t) {
            benchmark::DoNotOptimize(sid.read_samples(out.data(), sid.queued_samples()));
        });
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same tune in warp without sound, where nothing is mixed but the voices
// keep the machine's time: besides the update, every fifth frame the gates
// close or open again, so the envelopes move, and the program reads ENV3
// and OSC3 a few times a frame. With sync, the sawtooth is hard-synced to
// the pulse.
void BM_SidOneSecondWarpWithoutSound(benchmark::State& state) {
    SidNew sid(kPalClock, 44100.0, Sid::MOS6581);
    sid.set_warp_mode(true);
    uint8_t controls[3] = {kTuneControls[0], kTuneControls[1], kTuneControls[2]};
    if (state.range(0)) controls[1] |= 0x02;
    start_tune(sid, controls);

    uint64_t now = 0;
    uint8_t frame = 0;
    for (auto _ : state) {
        play_second(sid, now, frame, [&](uint64_t end, uint8_t n) {
            if (n % 5 == 0) {
                const uint8_t gate = (n / 5) % 2 ? 0 : 1;
                for (int v = 0; v < 3; ++v)
                    write(sid, static_cast<uint8_t>(v * 7 + 4), static_cast<uint8_t>((controls[v] & 0xFE) | gate));
            }
            for (uint64_t at = 1000; at < kFrameCycles; at += 4000) {
                benchmark::DoNotOptimize(sid.read_register_at(0xD41C, end + at));
                benchmark::DoNotOptimize(sid.read_register_at(0xD41B, end + at + 7));
            }
        });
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
BENCHMARK(BM_SidOneSecondWarpWithoutSound)->ArgName("sync")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
