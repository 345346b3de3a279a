/*
 * Shared doubles and a fixture for the memory tests: a seeded byte generator for made-up ROM
 * images, a SID that records register traffic and catch-up calls, an input source with settable
 * paddles, and a fixture that gives each Memory an empty ROM folder of its own. Tests link the
 * doubles to the Memory's pointers themselves.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/chips/sid.h"
#include "core/chips/input_source.h"
#include "core/machine/memory.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace memtest {

using vantrel::test::TempDir;

using vantrel::test::write_file;

// Made-up ROM contents: a deterministic byte pattern per seed.
inline std::vector<uint8_t> pattern(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    // Seed 0 starts at 1 rather than at 0, since from a zero state the shift-and-xor steps only
    // ever give zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is bits 8-15 of the state after three shift-and-xor steps.
        b = uint8_t(x >> 8);
    }
    return bytes;
}

class FakeSid : public Sid {
public:
    // Registers are indexed by address & 0x1F, so every mirror of a register shares one slot;
    // reads and writes log the full address.
    uint8_t regs[32]{};
    std::vector<uint16_t> reads;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    // Each execute_until target is logged, which lets the tests see when the memory brings the
    // chip up to date.
    std::vector<uint64_t> executed_until;
    int updates = 0;

    void reset() override {}
    uint8_t read_register(uint16_t address) override {
        reads.push_back(address);
        return regs[address & 0x1F];
    }
    void write_register(uint16_t address, uint8_t value) override {
        writes.emplace_back(address, value);
        regs[address & 0x1F] = value;
    }
    void update() override { ++updates; }
    void execute_until(uint64_t cycle) override { executed_until.push_back(cycle); }
    void set_last_executed_cycle(uint64_t) override {}
    void set_warp_mode(bool) override {}
    void set_warp_audio_enabled(bool) override {}
    void set_per_voice_output_enabled(bool) override {}
    ChipModel getChipModel() const override { return MOS6581; }
    void setChipModel(ChipModel) override {}
    uint8_t master_volume() const override { return 0; }
    uint32_t queued_samples() const override { return 0; }
    double sample_rate_hz() const override { return 44100.0; }
    void add_cycles(uint32_t) override {}
    size_t read_samples(float*, size_t) override { return 0; }
    size_t read_samples_per_voice(float*, float*, float*, size_t) override { return 0; }
    void get_voice_debug(VoiceMeter*) const override {}
    void set_voice_mask(uint8_t) override {}
    uint8_t get_voice_mask() const override { return 7; }
    bool save_state(std::ostream&) const override { return false; }
    bool load_state(std::istream&) override { return false; }
};

class FakeInput : public vantrel::IInputSource {
public:
    bool pot_device[2] = {false, false};
    uint8_t pot_x[2] = {0, 0};
    uint8_t pot_y[2] = {0, 0};

    uint16_t get_joystick_state() const override { return 0xFFFF; }
    uint8_t get_keyboard_matrix(int) const override { return 0xFF; }
    void press_key(vantrel::KeyPosition) override {}
    void release_key(vantrel::KeyPosition) override {}
    void release_all_keys() override {}
    void set_joystick(int, uint8_t) override {}
    void type_string(const std::string&) override {}
    void poll() override {}
    // Only ports 0 and 1 can have a device, which also keeps the index inside the two-entry
    // arrays.
    bool pot_device_active_on_port(int port) const override {
        return (port == 0 || port == 1) && pot_device[port];
    }
    uint8_t pot_value(int port, bool x) const override {
        // With no device on the port the value reads $FF.
        if (!pot_device_active_on_port(port)) return 0xFF;
        return x ? pot_x[port] : pot_y[port];
    }
    bool is_active() const override { return true; }
};

// Every Memory built here loads its ROMs from a folder of the test's own.
class MemoryTest : public ::testing::Test {
protected:
    // The ROM folder is set before the Memory is built, and it is empty, so the requested stock
    // profile falls back to the soft KERNAL.
    void SetUp() override {
        Memory::set_rom_base_path(roms.path());
        mem = std::make_unique<Memory>(false, false, false, false, rom_profiles::StockKernal);
    }
    void TearDown() override {
        mem.reset();
        Memory::set_rom_base_path("");
    }

    // Marks the ROM image array and the RAM beneath it with different bytes.
    void mark_roms() {
        for (uint32_t a = 0xA000; a < 0x10000; ++a) {
            mem->rom()[a] = uint8_t(0x80 | (a >> 12));
            mem->ram()[a] = uint8_t(0x40 | (a >> 12));
        }
    }

    TempDir roms;
    std::unique_ptr<Memory> mem;
};

}  // namespace memtest
