#pragma once

// A whole C64 under the soft KERNAL with no ROM file anywhere, driven as a
// user drives it: text goes through the loader's typed-text queue and the
// screen editor, programs run in the per-frame runner, and tests read the
// screen back.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"
#include "softkernal/soft_trap_rig.h"

namespace softtest {

using Rows = std::vector<std::string>;

// Lines typed at READY and the rows BASIC leaves below them, one case of a
// table.
struct TypedRows {
    const char* name;
    Rows typed;                   // typed in one go, each line ended by RETURN
    Rows screen;                  // the rows below the last typed line
    const char* after = nullptr;  // the line the rows follow, when not the last typed
};

inline void PrintTo(const TypedRows& rows, std::ostream* out) { *out << rows.name; }

constexpr int kMaxFrames = 600;
constexpr int kRunStopByte = 7, kRunStopBit = 7;

class BasicPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        C64::Options options;
        options.rom_profile = rom_profiles::SoftKernal;
        machine = std::make_unique<C64>(options);
        machine->set_diagnostics_folder("");
        machine->vic->elapsed_seconds = nullptr;
        machine->set_warp_mode(true);
        machine->set_input_source(&input);
        if (machine->loader == nullptr) {
            own_loader = std::make_unique<Loader>(*machine);
            machine->loader = own_loader.get();
            machine->cpu->loader = own_loader.get();
        }
        frames(3);
    }

    Memory& memory() { return *machine->memory; }
    SoftRuntimeState& state() { return runtime_state(memory()); }
    uint8_t* ram() { return memory().ram(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) machine->run_frame();
    }
    bool idle() {
        return machine->loader->pending_typed_text() == 0 && ram()[0xC6] == 0 && !state().program_running &&
               !state().direct_running && machine->cpu->PC == 0xFFF6;
    }
    // Types the text and runs frames until everything typed has been taken
    // and neither a program nor a typed line runs any more.
    void type(const std::string& text) {
        ASSERT_TRUE(machine->loader->queue_basic_command(text));
        settle();
    }
    // Runs frames until BASIC is idle.
    void settle() {
        int n = 0;
        do {
            frames(1);
        } while (!idle() && ++n < kMaxFrames);
        ASSERT_LT(n, kMaxFrames) << "still busy: " << screen();
    }
    std::string screen() { return vantrel::softkernal::screen_text(memory()); }
    Rows rows() {
        Rows all;
        const std::string text = screen();
        for (int r = 0; r < 25; ++r) {
            std::string line = text.substr(size_t(r) * 41, 40);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            all.push_back(line);
        }
        return all;
    }
    // The rows after the last one that reads `marker`, up to the last
    // non-empty row.
    Rows rows_after(const std::string& marker) {
        const Rows all = rows();
        size_t start = all.size();
        for (size_t r = 0; r < all.size(); ++r) {
            if (all[r] == marker) start = r + 1;
        }
        Rows after(all.begin() + std::ptrdiff_t(std::min(start, all.size())), all.end());
        while (!after.empty() && after.back().empty()) after.pop_back();
        return after;
    }
    // A table's case typed in one go: the rows below the line it names.
    Rows typed_rows(const TypedRows& rows) {
        std::string text;
        for (const auto& line : rows.typed) text += line + "\n";
        type(text);
        return rows_after(rows.after != nullptr ? rows.after : rows.typed.back());
    }
    // The lines, then RUN: what the run printed.
    Rows run(const Rows& program) {
        std::string text;
        for (const auto& line : program) text += line + "\n";
        type(text);
        type("RUN\n");
        return rows_after("RUN");
    }

    softtest::EmptyRomFolder roms;
    softtest::FakeInput input;
    std::unique_ptr<C64> machine;
    std::unique_ptr<Loader> own_loader;
};

// The same machine with Simons' BASIC on; statements go to the executor as
// a line typed in direct mode does, and registers read back through the map.
class SimonsStatements : public BasicPrograms {
protected:
    void SetUp() override {
        BasicPrograms::SetUp();
        state().simons_basic = true;
        // No processor stall per statement: the tests run no frames between them.
        state().host_speed = true;
    }

    vantrel::softkernal::SoftKernalBasicResult basic(const std::string& text) {
        return vantrel::softkernal::execute_softkernal_basic_command(memory(), machine->cpu.get(), machine->loader,
                                                                     text);
    }
    uint8_t peek(uint16_t address) { return memory().read_byte(address); }
};

}  // namespace softtest
