// Host time per emulated VIC-II frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/chips/vic.h"
#include "core/machine/memory.h"

namespace {

// A memory map on the stock KERNAL profile with a VIC-II reading from it; the constructor fills
// the screen so every line of a frame has characters, colours and pixels to draw.
struct Rig {
    Memory mem{false, false, false, false, rom_profiles::StockKernal};
    std::unique_ptr<Vic> vic;

    explicit Rig(Vic::VideoStandard standard) : vic(new Vic(standard)) {
        vic->memory = &mem;
        uint8_t* bank = mem.ram() + 0xC000;  // bank 3: no CIA 2 wired
        uint32_t x = 12345;
        // A fixed-seed linear congruential generator, so each run draws the same pseudo-random
        // screen and character set.
        for (int i = 0; i < 0x4000; ++i) {
            x = x * 1103515245u + 12345u;
            bank[i] = uint8_t(x >> 16);
        }
        for (int i = 0; i < 1024; ++i) mem.color_ram()[i] = uint8_t(i * 7);
        vic->write_register(0x18, 0x18, false);  // matrix $0400, characters $2000
        // Display on, 25 rows, vertical scroll 3; then 40 columns.
        vic->write_register(0x11, 0x1B, false);
        vic->write_register(0x16, 0x08, false);
    }

    // Pointers at $07F8 select blocks $C0 to $C7. Odd sprites are multicolour, sprites 0 and 4
    // doubled in width, 1 and 5 in height, and all eight enabled.
    void sprites_on() {
        uint8_t* bank = mem.ram() + 0xC000;
        for (int n = 0; n < 8; ++n) {
            bank[0x07F8 + n] = uint8_t(0xC0 + n);
            vic->write_register(uint8_t(2 * n), uint8_t(40 + 36 * n), false);
            vic->write_register(uint8_t(2 * n + 1), uint8_t(60 + 12 * n), false);
            vic->write_register(uint8_t(0x27 + n), uint8_t(n + 1), false);
        }
        vic->write_register(0x1C, 0xAA, false);
        vic->write_register(0x1D, 0x11, false);
        vic->write_register(0x17, 0x22, false);
        vic->write_register(0x15, 0xFF, false);
    }

    // Ticks single cycles until the frame counter changes, so it runs only to the next frame
    // boundary.
    void frame() {
        const uint32_t f = vic->frame_counter;
        while (vic->frame_counter == f) {
            vic->tick(1);
            vic->render_pending_line();
        }
    }
};

void BM_VicPalFrameTextWithSprites(benchmark::State& state) {
    Rig rig(Vic::PAL);
    rig.sprites_on();
    // Aligns to a frame start, so each measured call covers one whole frame.
    rig.frame();
    for (auto _ : state) {
        rig.frame();
        benchmark::DoNotOptimize(rig.vic->frame_pixels()[1000]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VicPalFrameTextWithSprites)->Unit(benchmark::kMicrosecond);

void BM_VicPalFrameText(benchmark::State& state) {
    Rig rig(Vic::PAL);
    rig.frame();
    for (auto _ : state) {
        rig.frame();
        benchmark::DoNotOptimize(rig.vic->frame_pixels()[1000]);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VicPalFrameText)->Unit(benchmark::kMicrosecond);

}  // namespace
