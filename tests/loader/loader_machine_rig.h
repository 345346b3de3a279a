#pragma once

// A whole C64 under the soft KERNAL with no ROM file anywhere, for the media
// loaders: files are written into a scratch folder, opened through the
// machine's loader, and what reached RAM, the processor and the typed-text
// queue is read back. Status messages are recorded in order.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "softkernal/soft_trap_rig.h"
#include "support/temp_dir.h"

namespace loadertest {

struct Status {
    std::string text;
    bool is_error = false;
};

class LoaderMachine : public ::testing::Test {
protected:
    void SetUp() override {
        C64::Options options;
        options.rom_profile = rom_profiles::SoftKernal;
        machine = std::make_unique<C64>(options);
        machine->set_diagnostics_folder("");
        ASSERT_NE(machine->loader, nullptr);
        loader().set_frontend_hooks(nullptr, nullptr, nullptr, nullptr,
                                    [this](const std::string& text, bool error) { statuses.push_back({text, error}); });
        machine->run_frame();
        ram()[0xC6] = 0;
    }

    Loader& loader() { return *machine->loader; }
    Memory& memory() { return *machine->memory; }
    uint8_t* ram() { return memory().ram(); }
    uint16_t word(uint16_t address) { return uint16_t(ram()[address] | ram()[uint16_t(address + 1)] << 8); }
    uint16_t pc() { return machine->cpu->PC; }
    // What the typed-text queue put into the keyboard buffer.
    std::string keyboard() { return std::string(reinterpret_cast<const char*>(ram() + 0x0277), ram()[0xC6]); }
    // The same, taken out of the buffer as the screen editor takes it, so
    // that the next load's command is typed too.
    std::string take_keyboard() {
        const std::string typed = keyboard();
        ram()[0xC6] = 0;
        return typed;
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    bool load(const std::string& path) { return loader().load_file(path.c_str()); }

    static std::string prg(uint16_t address, const std::string& data) {
        return std::string{char(address & 0xFF), char(address >> 8)} + data;
    }

    softtest::EmptyRomFolder roms;
    std::unique_ptr<C64> machine;
    vantrel::test::TempDir dir;
    std::vector<Status> statuses;
};

}  // namespace loadertest
