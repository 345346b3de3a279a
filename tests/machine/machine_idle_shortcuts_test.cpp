#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"

// The idle machine at READY with its shortcuts on must run as with them off,
// instruction by instruction, when something reaches it from outside: the
// soft KERNAL's idle pass repeated without asking the runtime (until the
// processor fetches elsewhere or the host steps in between frames), the
// CIAs' idle runs counted on the master clock (inputs from other parts of
// the cycle: the VIC-II's time-of-day pulse before the chip's tick, tape
// pulses on FLAG after it), and a tape motor started in the middle of a
// frame that began with the cassette port at rest.

namespace machine_test {
namespace {

using Poke = std::function<void(C64&)>;

struct Outcome {
    uint64_t trace = 1469598103934665603ull;
    uint64_t instructions = 0;
    // Once a frame: both CIAs, and where the tape is.
    std::vector<CiaState> cias;
    std::vector<uint64_t> tape;
    uint64_t cycle = 0;
    std::vector<uint8_t> ram;
};

class IdleShortcutsTest : public MachineTest {
protected:
    // The idle workload after its warm-up, `setup` applied between frames,
    // then `frames` frames with every instruction hashed (address,
    // registers, flags and cycle); `during`, when given, once at the first
    // instruction `after` cycles into them, as a trap would.
    Outcome run(const Poke& setup, int frames, bool shortcuts, const Poke& during = {}, uint64_t after = 0) {
        Outcome r;
        auto rig = vantrel::bench::make_workload(vantrel::bench::Workload::Idle, vantrel::test::asm_dir(),
                                                 roms_.path(), scratch_.path());
        if (!rig.machine) {
            ADD_FAILURE() << rig.error;
            return r;
        }
        vantrel::bench::set_shortcuts(rig, shortcuts);
        C64& m = *rig.machine;
        for (int f = 0; f < vantrel::bench::kWarmUpFrames; ++f) m.run_frame();
        setup(m);
        const uint64_t due = m.master_clock->cycle + after;
        bool done = !during;
        m.cpu->instruction_hook = [&](uint16_t pc) {
            if (!done && m.master_clock->cycle >= due) {
                done = true;
                during(m);
            }
            const Cpu& c = *m.cpu;
            const uint64_t words[] = {pc, c.A, c.X, c.Y, c.SP, c.flags(), m.master_clock->cycle};
            for (uint64_t w : words) r.trace = (r.trace ^ w) * 1099511628211ull;
            ++r.instructions;
        };
        for (int f = 0; f < frames; ++f) {
            m.run_frame();
            r.cias.push_back(m.cia1->state());
            r.cias.push_back(m.cia2->state());
            r.tape.push_back(m.datasette->position);
            r.tape.push_back(m.datasette->remaining);
        }
        m.cpu->instruction_hook = nullptr;
        r.cycle = m.master_clock->cycle;
        r.ram.assign(m.memory->ram(), m.memory->ram() + 0x10000);
        return r;
    }

    static void expect_same(const Outcome& on, const Outcome& off) {
        EXPECT_EQ(on.trace, off.trace);
        EXPECT_EQ(on.instructions, off.instructions);
        EXPECT_EQ(on.cycle, off.cycle);
        EXPECT_EQ(on.tape, off.tape);
        EXPECT_TRUE(on.ram == off.ram);
        ASSERT_EQ(on.cias.size(), off.cias.size());
        for (size_t i = 0; i < on.cias.size(); ++i) {
            ASSERT_TRUE(on.cias[i] == off.cias[i]) << "frame " << i / 2 << ", CIA " << i % 2 + 1;
        }
    }

    TempDir scratch_;
};

Poke typed(std::vector<std::string> lines) {
    return [lines](C64& m) {
        for (const std::string& line : lines) EXPECT_TRUE(m.loader->queue_basic_command(line));
    };
}

TEST_F(IdleShortcutsTest, TypedLinesRunAsWithTheShortcutsOff) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        uint16_t address;  // where the case leaves its mark
        uint8_t value;
    };
    const Case cases[] = {
        {"direct statement", {"POKE 49152,7\n"}, 0xC000, 7},
        {"program run", {"10 FOR I=1 TO 40:POKE 49153,I:NEXT\n", "RUN\n"}, 0xC001, 40},
        // INC $C002, RTS: a direct SYS returns to the idle loop.
        {"direct SYS", {"POKE 49200,238:POKE 49201,2:POKE 49202,192:POKE 49203,96\n", "SYS 49200\n"}, 0xC002, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome on = run(typed(c.lines), 150, true);
        const Outcome off = run(typed(c.lines), 150, false);
        EXPECT_EQ(on.ram[c.address], c.value);
        expect_same(on, off);
    }
}

// Timer B counting beside the KERNAL's timer A, so an idle run covers both.
void start_timer_b(CiaCore<Cia1>& cia) {
    cia.write_register(0x06, 0x34);
    cia.write_register(0x07, 0x12);
    cia.write_register(0x0F, kCrStart | kCrForceLoad);
}

// The alarm one tenth after the time set, with its interrupt on or off.
template <typename Chip>
void arm_alarm(CiaCore<Chip>& cia, bool interrupt) {
    cia.write_register(0x0F, uint8_t(kCrStart | kCrbAlarm));
    cia.write_register(0x0B, 0x01);
    cia.write_register(0x0A, 0x00);
    cia.write_register(0x09, 0x00);
    cia.write_register(0x08, 0x01);
    cia.write_register(0x0F, kCrStart);
    cia.write_register(0x0B, 0x01);
    cia.write_register(0x0A, 0x00);
    cia.write_register(0x09, 0x00);
    cia.write_register(0x08, 0x00);
    if (interrupt) cia.write_register(0x0D, kIcrSetClear | kIcrAlarm);
}

TEST_F(IdleShortcutsTest, InputsDuringTheCiasIdleRunsAsWithTheShortcutsOff) {
    struct Case {
        const char* name;
        Poke setup;
    };
    const Case cases[] = {
        {"tape motor started by a processor port write",
         [](C64& m) {
             std::vector<uint32_t> pulses;
             for (uint32_t i = 0; i < 3000; ++i) pulses.push_back(300 + (i % 7) * 50);
             m.datasette->mount_tap(pulses);
             m.datasette->play();
             m.cia1->write_register(0x0D, kIcrSetClear | kIcrFlag);
             // LDA #$07, STA $01, RTS: bit 5 low, the motor runs.
             typed({"POKE 49408,169:POKE 49409,7:POKE 49410,133:POKE 49411,1:POKE 49412,96\n", "SYS 49408\n"})(m);
         }},
        {"timer B beside timer A", [](C64& m) { start_timer_b(*m.cia1); }},
        {"alarm flag during a run",
         [](C64& m) {
             start_timer_b(*m.cia1);
             arm_alarm(*m.cia1, false);
         }},
        {"alarm interrupt during a run",
         [](C64& m) {
             start_timer_b(*m.cia1);
             arm_alarm(*m.cia1, true);
         }},
        {"alarm NMI on CIA 2",
         [](C64& m) {
             m.cia2->write_register(0x04, 0xFF);
             m.cia2->write_register(0x05, 0x7F);
             m.cia2->write_register(0x0E, kCrStart | kCrForceLoad);
             arm_alarm(*m.cia2, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(run(c.setup, 40, true), run(c.setup, 40, false));
    }
}

// The motor running with no tape in leaves the datasette at rest, so frames
// take the loops that leave it alone; a tape put in and PLAY pressed in the
// middle of such a frame (from a trap, say) must set it going in that very
// cycle, as when it is ticked every cycle.
TEST_F(IdleShortcutsTest, ATapePutInWhileTheMotorRunsWithoutOnePlaysAsWithTheShortcutsOff) {
    // LDA #$07, STA $01, RTS: bit 5 low, the motor runs.
    const Poke motor_on = [](C64& m) {
        m.cia1->write_register(0x0D, kIcrSetClear | kIcrFlag);
        typed({"POKE 49408,169:POKE 49409,7:POKE 49410,133:POKE 49411,1:POKE 49412,96\n", "SYS 49408\n"})(m);
    };
    const Poke insert = [](C64& m) {
        EXPECT_TRUE(m.datasette->motor_at_speed);
        EXPECT_TRUE(m.datasette->at_rest());
        std::vector<uint32_t> pulses;
        for (uint32_t i = 0; i < 3000; ++i) pulses.push_back(300 + (i % 7) * 50);
        m.datasette->mount_tap(pulses);
        m.datasette->keys_honoured = true;
        m.datasette->play();
    };
    // Typed, run, the motor up to speed, then in the middle of a frame.
    constexpr uint64_t kMidFrame = 30 * 19656 + 7001;
    const Outcome on = run(motor_on, 60, true, insert, kMidFrame);
    const Outcome off = run(motor_on, 60, false, insert, kMidFrame);
    EXPECT_GT(on.tape.back(), 0u) << "the tape played";
    expect_same(on, off);
}

}  // namespace
}  // namespace machine_test
