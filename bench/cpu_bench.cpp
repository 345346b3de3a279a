// The 6510 core alone: emulated cycles per second on an assembled workload
// (copies through (zp),Y, abs,X sums, JSR/RTS arithmetic with ADC/SBC,
// (zp,X) reads, a bubble-sort pass) against flat RAM.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"

namespace {

constexpr uint16_t kLoadAddress = 0x0800;
constexpr int64_t kCyclesPerIteration = 1'000'000;
constexpr double kPalClockHz = 985'248.0;

std::vector<uint8_t> workload() {
#ifdef VANTREL_ASM_DIR
    std::ifstream in(std::string(VANTREL_ASM_DIR) + "/cpu_bench.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
#else
    return {};
#endif
}

// A processor whose bus is a plain array: the cost of the engine without any
// memory map behind it.
class FlatCpu : public Cpu6510 {
public:
    std::array<uint8_t, 0x10000> ram{};
    uint8_t load_byte(uint16_t address) override { return ram[address]; }
    void store_byte(uint16_t address, uint8_t value) override { ram[address] = value; }
};

template <typename Setup>
void run(benchmark::State& state, Cpu& cpu, std::array<uint8_t, 0x10000>& ram, Setup&& setup) {
    const std::vector<uint8_t> program = workload();
    if (program.empty()) {
        state.SkipWithError("cpu_bench.bin not found; build the tests/asm programs");
        return;
    }
    std::copy(program.begin(), program.end(), ram.begin() + kLoadAddress);
    ram[0xFFFC] = uint8_t(kLoadAddress);
    ram[0xFFFD] = uint8_t(kLoadAddress >> 8);
    setup();
    uint64_t clock = 0;
    cpu.clock_cycle_counter = &clock;
    cpu.nmi_cycle_counter = &clock;
    cpu.reset();

    int64_t cycles = 0;
    for (auto _ : state) {
        // The machine's per-cycle call and the poll after each retirement.
        for (int64_t i = 0; i < kCyclesPerIteration; ++i) {
            ++clock;
            cpu.bus_ready = true;
            if (cpu.execute_cycle()) cpu.interrupt_poll();
        }
        cycles += kCyclesPerIteration;
    }
    benchmark::DoNotOptimize(ram.data());
    if (cpu.jammed) state.SkipWithError("the workload jammed the processor");
    state.counters["cycles/s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
    state.counters["x PAL"] =
        benchmark::Counter(double(cycles) / kPalClockHz, benchmark::Counter::kIsRate);
}

// The hook path the vector checker and the drive use: std::function calls.
void BM_Cpu6510_Overrides(benchmark::State& state) {
    Cpu6510 cpu;
    std::array<uint8_t, 0x10000> ram{};
    run(state, cpu, ram, [&] {
        cpu.read_override = [&ram](uint16_t address) { return ram[address]; };
        cpu.write_override = [&ram](uint16_t address, uint8_t value) { ram[address] = value; };
    });
}
BENCHMARK(BM_Cpu6510_Overrides)->Unit(benchmark::kMillisecond);

void BM_Cpu6510_FlatBus(benchmark::State& state) {
    FlatCpu cpu;
    run(state, cpu, cpu.ram, [] {});
}
BENCHMARK(BM_Cpu6510_FlatBus)->Unit(benchmark::kMillisecond);

}  // namespace
