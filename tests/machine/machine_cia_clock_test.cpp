#include <cstdint>
#include <functional>
#include <vector>

#include "bench/workloads.h"
#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"

// The CIAs count their idle runs on the master clock and are brought up to
// date when looked at. Inputs that reach a chip in an idle run from other
// parts of the cycle (the VIC-II's time-of-day pulse before the chip's tick,
// tape pulses on FLAG after it, the host between frames) must leave it as
// full steps do, cycle by cycle; so must a tape motor started in the middle
// of a frame that began with the cassette port at rest.

namespace machine_test {
namespace {

using Poke = std::function<void(C64&)>;

struct Outcome {
    std::vector<CiaState> states;
    std::vector<uint64_t> tape;
    uint64_t trace = 1469598103934665603ull;
};

class CiaClockTest : public MachineTest {
protected:
    Outcome run(const Poke& setup, bool shortcuts) {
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
        m.cpu->instruction_hook = [&](uint16_t pc) {
            const uint64_t words[] = {pc, m.cpu->flags(), m.master_clock->cycle};
            for (uint64_t w : words) r.trace = (r.trace ^ w) * 1099511628211ull;
        };
        for (int f = 0; f < 40; ++f) {
            m.run_frame();
            r.states.push_back(m.cia1->state());
            r.states.push_back(m.cia2->state());
            r.tape.push_back(m.datasette->position);
            r.tape.push_back(m.datasette->remaining);
        }
        m.cpu->instruction_hook = nullptr;
        return r;
    }

    TempDir scratch_;
};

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

TEST_F(CiaClockTest, InputsDuringIdleRunsLeaveTheChipsAsFullStepsDo) {
    struct Case {
        const char* name;
        Poke setup;
    };
    const Case cases[] = {
        {"tape motor started by a POKE",
         [](C64& m) {
             std::vector<uint32_t> pulses;
             for (uint32_t i = 0; i < 3000; ++i) pulses.push_back(300 + (i % 7) * 50);
             m.datasette->mount_tap(pulses);
             m.datasette->play();
             m.cia1->write_register(0x0D, kIcrSetClear | kIcrFlag);
             // LDA #$07, STA $01, RTS: bit 5 low, the motor runs.
             EXPECT_TRUE(m.loader->queue_basic_command(
                 "POKE 49408,169:POKE 49409,7:POKE 49410,133:POKE 49411,1:POKE 49412,96\n"));
             EXPECT_TRUE(m.loader->queue_basic_command("SYS 49408\n"));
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
        const Outcome on = run(c.setup, true);
        const Outcome off = run(c.setup, false);
        EXPECT_EQ(on.tape, off.tape);
        ASSERT_EQ(on.states.size(), off.states.size());
        for (size_t i = 0; i < on.states.size(); ++i) {
            ASSERT_TRUE(on.states[i] == off.states[i]) << "frame " << i / 2 << ", CIA " << i % 2 + 1;
        }
        EXPECT_EQ(on.trace, off.trace);
    }
}

}  // namespace
}  // namespace machine_test
