// Processor reads through the memory map: plain RAM and ROM with and without
// a cartridge in the expansion port, and the cartridge's own ROM.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/memory.h"

namespace {

constexpr uint32_t kReadsPerIteration = 0x2000;

// An empty ROM folder: the soft KERNAL's images fill the ROM areas.
const std::string& empty_rom_folder() {
    static const std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }();
    return folder;
}

// Reads 8 KB from `first` on, through a map with or without an 8K cartridge.
void read_area(benchmark::State& state, uint16_t first, bool with_cartridge) {
    Memory::set_rom_base_path(empty_rom_folder());
    Memory memory(false, false, false, false, rom_profiles::SoftKernal);
    Cartridge cartridge;
    ExpansionPort port;
    if (with_cartridge) {
        cartridge.chips.push_back({0, 0x8000, 0x2000, std::vector<uint8_t>(0x2000, 0x42)});
        cartridge.exrom = 0;
        cartridge.game = 1;
        cartridge.loaded = true;
        port.attach(&cartridge, ExpansionPort::kMainSlot);
        memory.expansion_port = &port;
        memory.cartridge = &cartridge;
        memory.update_memory_banks_from_port();
    }
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kReadsPerIteration; ++i) sum += memory.read_byte(uint16_t(first + i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadsPerIteration);
}

void BM_MemoryReadRam(benchmark::State& state) { read_area(state, 0x2000, false); }
void BM_MemoryReadBasicRom(benchmark::State& state) { read_area(state, 0xA000, false); }
void BM_MemoryReadKernalRom(benchmark::State& state) { read_area(state, 0xE000, false); }
void BM_MemoryReadRamWithCartridge(benchmark::State& state) { read_area(state, 0x2000, true); }
void BM_MemoryReadBasicRomWithCartridge(benchmark::State& state) { read_area(state, 0xA000, true); }
void BM_MemoryReadCartridgeRom(benchmark::State& state) { read_area(state, 0x8000, true); }
BENCHMARK(BM_MemoryReadRam);
BENCHMARK(BM_MemoryReadBasicRom);
BENCHMARK(BM_MemoryReadKernalRom);
BENCHMARK(BM_MemoryReadRamWithCartridge);
BENCHMARK(BM_MemoryReadBasicRomWithCartridge);
BENCHMARK(BM_MemoryReadCartridgeRom);

}  // namespace
