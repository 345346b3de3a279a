#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/iec_device.h"
#include "support/null_iec_device.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "support/temp_dir.h"
#include "support/paths.h"

namespace machine_test {

using vantrel::test::TempDir;

// A machine built with no ROM files: the soft KERNAL runs it, and the jam
// dump goes to a folder of the test's own.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { Memory::set_rom_base_path(roms_.path()); }

    std::unique_ptr<C64> make(C64::Options o = {}) {
        if (o.rom_profile == rom_profiles::StockKernal) o.rom_profile = rom_profiles::SoftKernal;
        auto m = std::make_unique<C64>(o);
        m->set_diagnostics_folder(diagnostics_.path());
        return m;
    }

    // Copies an assembled program to its load address and starts it there
    // with the ROMs still banked in.
    static void load_program(C64& m, const std::string& name, uint16_t at = 0x0800) {
        const auto prog = vantrel::test::asm_program(name);
        ASSERT_FALSE(prog.empty());
        std::copy(prog.begin(), prog.end(), m.memory->ram() + at);
        m.cpu->PC = at;
    }

    // Steps single machine cycles until the next cycle the VIC-II runs is
    // `c` of raster line `line`.
    static void run_to(C64& m, uint32_t line, uint32_t c) {
        for (int guard = 0; guard < 40000; ++guard) {
            if (m.vic->raster_line() == line && m.vic->cycle == c) return;
            m.master_clock->step();
        }
        ADD_FAILURE() << "raster position not reached";
    }

    static uint32_t pixel(const C64& m, int column, int raster) {
        const int row = raster - int(m.vic->first_visible_line);
        return m.get_frame_buffer()[row * Vic::kFrameWidth + column];
    }

    TempDir roms_;
    TempDir diagnostics_;
};

struct Event {
    enum Kind { Tick, Execute, StepCpu } kind;
    uint64_t clock;
    uint32_t vic_cycle;
    uint32_t cpu_cycles;
    bool irq_line;
    bool line_pending;
};

// A serial-bus device that records every call the machine makes, with the
// machine's state at that moment.
class RecordingDevice : public vantrel::test::NullIecDevice {
public:
    RecordingDevice(C64& m, bool lockstep, int multiplier = 1) : m_(m), lockstep_(lockstep), multiplier_(multiplier) {}

    std::vector<Event> log;
    // Drive cycles of each instruction iec_step_cpu starts.
    int instruction_cycles = 1;
    int instructions = 0;
    // Run at every tick, after recording it.
    std::function<void()> on_tick;

    void iec_tick() override {
        record(Event::Tick);
        if (on_tick) on_tick();
    }
    void iec_execute_until(uint64_t) override { record(Event::Execute); }
    int iec_step_cpu() override {
        record(Event::StepCpu);
        ++instructions;
        return instruction_cycles;
    }
    bool iec_uses_lockstep() const override { return lockstep_; }
    int iec_clock_multiplier() const override { return multiplier_; }

    void iec_reset() override { ++resets; }
    void iec_set_warp_mode(bool on) override { warp = on; }
    bool iec_drive_active() const override { return active; }

    bool warp = false;
    bool active = false;
    int resets = 0;

private:
    void record(Event::Kind kind) {
        log.push_back({kind, m_.master_clock->cycle, m_.vic->cycle, m_.cpu->cycle_count, m_.cpu->irq_line,
                       m_.vic->line_pending});
    }

    C64& m_;
    bool lockstep_;
    int multiplier_;
};

}  // namespace machine_test
