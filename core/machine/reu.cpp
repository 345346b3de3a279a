// Placeholder: the window reads; the DMA controller arrives with the unit itself.
#include "core/machine/reu.h"

Reu::Reu(Memory* m, Cpu* p, uint32_t size_kb, Type t)
    : memory(m), processor(p), ram(std::size_t(size_kb) * 1024, 0), type(t) {
    address_mask = ram.empty() ? 0 : ram.size() - 1;
    window_blocks = ram.size() / 16384;
}

uint8_t Reu::read(uint16_t address) {
    if (!uses_window()) return 0xFF;
    if (ram.empty() || address < 0xDE00 || address > 0xDEFF) return 0xFF;
    const uint64_t block = window_blocks ? window_block % window_blocks : 0;
    const uint64_t index =
        (block * 16384 + uint64_t(window_page) * 256 + (address & 0xFF)) & address_mask;
    return ram[index];
}

void Reu::write_reg(uint8_t, uint8_t) {}

void Reu::execute_dma() {}
