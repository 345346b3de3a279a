#include <bit>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/workloads.h"
#include "core/chips/cia.h"
#include "core/chips/sid.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu6502.h"
#include "machine/machine_fixture.h"

// The fixed workloads the speed figures are measured on, replayed frame by
// frame: every picture, every audio sample, every instruction of both
// processors (registers and the cycle it started in) and the chips' state at
// the end. The values were recorded on the tree without the speed work (and
// recorded again there when rewind points, the soft drive's serial protocol
// and the VIAs' power-on registers changed the workloads themselves, the true
// drive's when a new disk's header got the shifted spaces a 1541 writes, and with
// the shortcuts off agreeing when the soft KERNAL's interrupt entry and exits
// became the stock code, and when the idle cursor's blink came to be counted
// by the interrupt alone, and the sound again when the volume's own click
// took each chip model's level, and the idle end states when the blinking
// cursor came to keep the colour under it at $0287, and when the screen
// editor came to keep its line pointers at $D1/$D2 and $F3/$F4); making the machine cheaper must
// leave every one of them as it is. The same runs with every shortcut off
// (set_shortcuts) must give the same values: the full path each shortcut
// skips agrees with it on these machines.

namespace machine_test {
namespace {

using vantrel::bench::Workload;

class Fnv {
public:
    void byte(uint8_t b) { h_ = (h_ ^ b) * 1099511628211ull; }
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) byte(b[i]);
    }
    void u64(uint64_t v) { bytes(&v, sizeof v); }
    void str(const std::string& s) { bytes(s.data(), s.size()); }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 1469598103934665603ull;
};

struct Trace {
    uint64_t frames = 0;
    uint64_t audio = 0;
    uint64_t cpu = 0;
    uint64_t drive_cpu = 0;
    uint64_t end_state = 0;
    uint64_t samples = 0;
    uint64_t instructions = 0;
    uint64_t drive_instructions = 0;
};

// The whole run the benchmark makes: the warm-up and the measured frames.
constexpr int kFrames = vantrel::bench::kWarmUpFrames + 100;

class WorkloadSamenessTest : public MachineTest {
protected:
    Trace run(Workload w, bool shortcuts = true) {
        Trace t;
        auto rig = vantrel::bench::make_workload(w, vantrel::test::asm_dir(), roms_.path(), scratch_.path());
        if (!rig.machine) {
            ADD_FAILURE() << rig.error;
            return t;
        }
        vantrel::bench::set_shortcuts(rig, shortcuts);
        C64& m = *rig.machine;
        Fnv frames, audio, cpu, drive_cpu, end;

        m.cpu->instruction_hook = [&](uint16_t pc) {
            const Cpu& c = *m.cpu;
            const uint8_t regs[6] = {uint8_t(pc), uint8_t(pc >> 8), c.A, c.X, c.Y, c.SP};
            cpu.bytes(regs, sizeof regs);
            cpu.byte(c.flags());
            cpu.u64(m.master_clock->cycle);
            ++t.instructions;
        };
        if (rig.drive && rig.drive->model != DriveModel::Soft) {
            rig.drive->cpu->instruction_hook = [&](uint16_t pc) {
                const Cpu& c = *rig.drive->cpu;
                const uint8_t regs[6] = {uint8_t(pc), uint8_t(pc >> 8), c.A, c.X, c.Y, c.SP};
                drive_cpu.bytes(regs, sizeof regs);
                drive_cpu.byte(c.flags());
                drive_cpu.u64(c.cycle_count);
                drive_cpu.u64(m.master_clock->cycle);
                ++t.drive_instructions;
            };
        }

        const size_t pixels = size_t(m.get_frame_buffer_width()) * size_t(m.get_frame_buffer_height());
        std::vector<float> samples;
        for (int f = 0; f < kFrames; ++f) {
            rig.run_frame();
            // A shipped machine's picture is the one handed to the front end.
            frames.bytes(rig.core ? rig.core->frameBuffer() : m.get_frame_buffer(), pixels * sizeof(uint32_t));
            const uint8_t flags[3] = {m.vic->irq_latch, m.vic->sprite_collision, m.vic->background_collision};
            frames.bytes(flags, sizeof flags);
            frames.u64(m.master_clock->cycle);

            if (rig.core) {
                samples = rig.audio;
            } else {
                const size_t queued = m.sid_slots[0]->queued_samples();
                samples.assign(queued * size_t(std::max(1, m.audio_channels())), 0.0f);
                m.read_audio_samples(samples.data(), queued);
            }
            for (float s : samples) audio.u64(std::bit_cast<uint32_t>(s));
            t.samples += samples.size() / size_t(std::max(1, m.audio_channels()));
        }
        m.cpu->instruction_hook = nullptr;
        if (rig.drive) rig.drive->cpu->instruction_hook = nullptr;

        end.bytes(m.memory->ram(), 0x10000);
        end.bytes(m.memory->color_ram(), 0x400);
        std::ostringstream chips;
        m.vic->save_state(chips);
        m.cia1->save_state(chips);
        m.cia2->save_state(chips);
        end.str(chips.str());
        for (uint16_t r = 0; r < 0x19; ++r) end.byte(m.sid_slots[0]->read_register(uint16_t(0xD400 + r)));
        end.u64(m.cpu->cycle_count);
        if (rig.drive) {
            const Drive15xx& d = *rig.drive;
            end.bytes(d.ram.data(), d.ram.size());
            std::ostringstream vias;
            d.via1.save_state(vias);
            d.via2.save_state(vias);
            end.str(vias.str());
            end.u64(d.rotation_cycles);
            end.u64(d.cpu->cycle_count);
            const uint64_t surface[] = {d.bit_phase, d.bit_clock, d.bit_counter, d.read_shift, d.half_track,
                                        d.byte_ready_level, d.sync_found, d.disk_spinning};
            for (uint64_t v : surface) end.u64(v);
            end.u64(rig.bus->bus_lines.packed());
        }
        t.frames = frames.value();
        t.audio = audio.value();
        t.cpu = cpu.value();
        t.drive_cpu = drive_cpu.value();
        t.end_state = end.value();
        return t;
    }

    static void expect(const Trace& t, const Trace& want) {
        EXPECT_EQ(t.frames, want.frames) << std::hex << "frames 0x" << t.frames;
        EXPECT_EQ(t.audio, want.audio) << std::hex << "audio 0x" << t.audio;
        EXPECT_EQ(t.cpu, want.cpu) << std::hex << "cpu 0x" << t.cpu;
        EXPECT_EQ(t.drive_cpu, want.drive_cpu) << std::hex << "drive cpu 0x" << t.drive_cpu;
        EXPECT_EQ(t.end_state, want.end_state) << std::hex << "end state 0x" << t.end_state;
        EXPECT_EQ(t.samples, want.samples);
        EXPECT_EQ(t.instructions, want.instructions);
        EXPECT_EQ(t.drive_instructions, want.drive_instructions);
    }

    TempDir scratch_;
};

// Nothing hashed yet.
constexpr uint64_t kEmpty = 1469598103934665603ull;
// The soft KERNAL's picture and instructions at READY, with or without a drive.
constexpr uint64_t kIdleFrames = 0x833b5d80e611417full;
constexpr uint64_t kIdleCpu = 0x24511b83ff9b2072ull;
constexpr uint64_t kIdleInstructions = 917327;
constexpr uint64_t kBusyFrames = 0xa72a37df2d8336f7ull;
constexpr uint64_t kBusyCpu = 0x4e9c96e4e27c902dull;
constexpr uint64_t kBusyEnd = 0x23c61146117232ffull;
constexpr uint64_t kBusyInstructions = 882722;

const Trace kIdle = {kIdleFrames, kEmpty, kIdleCpu, kEmpty, 0x32c5f0c123f7a533ull, 0, kIdleInstructions, 0};
const Trace kBusy = {kBusyFrames, kEmpty, kBusyCpu, kEmpty, kBusyEnd, 0, kBusyInstructions, 0};
const Trace kBusySound = {kBusyFrames, 0x3a4a9f4240efd6efull, kBusyCpu, kEmpty, kBusyEnd, 131971,
                          kBusyInstructions, 0};
const Trace kSoftDrive = {kIdleFrames, kEmpty, kIdleCpu, kEmpty, 0xed20974c949c72adull, 0, kIdleInstructions, 0};
const Trace kTrueDrive = {kIdleFrames,          kEmpty, kIdleCpu,          0x7e8ee0eca6af661eull,
                          0x05c77ce136e87abbull, 0,      kIdleInstructions, 1016237};

// The platform core's machine: the soft drive on the bus, the history on,
// the sound made and pulled in every frame.
// The pictures and both processors' instructions are the bare machine's.
const Trace kShippedIdle = {kIdleFrames,       0x03e4dd8b856a62a3ull, kIdleCpu, kEmpty, 0x0bfaef0c6a50453dull, 131971,
                            kIdleInstructions, 0};
const Trace kShippedBusySound = {kBusyFrames,       0x3a4a9f4240efd6efull, kBusyCpu, kEmpty, 0xf8225ab2e053b3d1ull,
                                 131971,            kBusyInstructions,     0};

// The busy program reading OSC3 every pass: recorded while each read still
// caught the whole chip up to its cycle, so the sound is the same for reads
// that follow voice 3 alone (its end state again with the stock interrupt
// entry in the generated ROM, as the others).
const Trace kBusySoundOsc3 = {0x1540e5305075d6faull, 0xa284ab3275ed2dc7ull, 0x7f08eb1b0d310954ull, kEmpty,
                              0x2b641620cc47f9a6ull, 131971, 728278, 0};

TEST_F(WorkloadSamenessTest, Idle) { expect(run(Workload::Idle), kIdle); }

TEST_F(WorkloadSamenessTest, Busy) { expect(run(Workload::Busy), kBusy); }

TEST_F(WorkloadSamenessTest, BusySound) { expect(run(Workload::BusySound), kBusySound); }

TEST_F(WorkloadSamenessTest, SoftDrive) { expect(run(Workload::SoftDrive), kSoftDrive); }

TEST_F(WorkloadSamenessTest, TrueDrive) { expect(run(Workload::TrueDrive), kTrueDrive); }

TEST_F(WorkloadSamenessTest, ShippedIdle) { expect(run(Workload::ShippedIdle), kShippedIdle); }

TEST_F(WorkloadSamenessTest, ShippedBusySound) { expect(run(Workload::ShippedBusySound), kShippedBusySound); }

TEST_F(WorkloadSamenessTest, BusySoundOsc3) { expect(run(Workload::BusySoundOsc3), kBusySoundOsc3); }

TEST_F(WorkloadSamenessTest, EveryWorkloadWithTheShortcutsOff) {
    const std::pair<Workload, const Trace*> cases[] = {
        {Workload::Idle, &kIdle},           {Workload::Busy, &kBusy},           {Workload::BusySound, &kBusySound},
        {Workload::SoftDrive, &kSoftDrive}, {Workload::TrueDrive, &kTrueDrive},
        {Workload::ShippedIdle, &kShippedIdle}, {Workload::ShippedBusySound, &kShippedBusySound},
        {Workload::BusySoundOsc3, &kBusySoundOsc3},
    };
    for (const auto& [workload, want] : cases) {
        SCOPED_TRACE(std::string("workload ") + vantrel::bench::kWorkloads[int(workload)].name);
        expect(run(workload, false), *want);
    }
}

}  // namespace
}  // namespace machine_test

namespace machine_test {
namespace {

// The idle soft drive lets the bus sleep, and a spinning 1541 between serial
// exchanges skips its serial tick while nothing reaches it or the bus; each
// way of reaching a drive (a trapped command byte, the machine pulling a
// line, a host DOS command) must end that in time, so the drive ends as a
// drive without the shortcuts does.
class SleepingBusTest : public MachineTest {
protected:
    TempDir scratch_;
};

void pull_lines(C64& m, uint8_t port_a) {
    m.memory->write_byte(0xDD02, 0x3F);
    m.memory->write_byte(0xDD00, port_a);
}

TEST_F(SleepingBusTest, EveryWayOfReachingADriveEndsItsShortcut) {
    using Reach = void (*)(C64&, Drive15xx&);
    struct Case {
        const char* name;
        Workload workload;
        Reach reach;
    };
    const Case cases[] = {
        {"a trapped LISTEN", Workload::SoftDrive, [](C64&, Drive15xx& d) { d.inject_serial_trap_byte(0x28); }},
        {"ATN pulled by the machine", Workload::SoftDrive, [](C64& m, Drive15xx&) { pull_lines(m, 0x0B); }},
        {"a host DOS command", Workload::SoftDrive,
         [](C64&, Drive15xx& d) { d.execute_host_dos_command_direct("I0"); }},
        {"ATN pulled on a 1541", Workload::TrueDrive, [](C64& m, Drive15xx&) { pull_lines(m, 0x0B); }},
        {"CLK and DATA pulled on a 1541", Workload::TrueDrive, [](C64& m, Drive15xx&) { pull_lines(m, 0x33); }},
        {"a host DOS command on a 1541", Workload::TrueDrive,
         [](C64&, Drive15xx& d) { d.execute_host_dos_command_direct("I0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t ends[2] = {};
        for (int on = 0; on < 2; ++on) {
            auto rig = vantrel::bench::make_workload(c.workload, vantrel::test::asm_dir(), roms_.path(), scratch_.path());
            ASSERT_TRUE(rig.machine) << rig.error;
            vantrel::bench::set_shortcuts(rig, on != 0);
            C64& m = *rig.machine;
            for (int f = 0; f < 20; ++f) m.run_frame();
            if (c.workload == Workload::SoftDrive) {
                EXPECT_EQ(rig.bus->asleep, on != 0);
            }
            Fnv end;
            for (int step = 0; step < 2; ++step) {
                if (step == 0) c.reach(m, *rig.drive);
                if (step == 1) pull_lines(m, 0x03);
                for (int f = 0; f < 5; ++f) {
                    m.run_frame();
                    const Drive15xx& d = *rig.drive;
                    const int64_t state[] = {d.atn_activity_cycles, d.command_activity, d.talk_state, d.tick_state,
                                             d.tick_wait, d.atn_in, d.clk_in, d.data_in, d.clk_out, d.data_out,
                                             d.listening, d.cpu->PC, d.cpu->cycle_count, int64_t(d.rotation_cycles)};
                    end.bytes(state, sizeof state);
                    end.bytes(d.ram.data(), d.ram.size());
                    end.u64(rig.bus->bus_lines.packed());
                    end.bytes(m.memory->ram(), 0x10000);
                }
            }
            ends[on] = end.value();
        }
        EXPECT_EQ(ends[0], ends[1]);
    }
}

// A frame whose serial bus sleeps runs a loop that leaves the bus alone
// until the processor wakes it; from that cycle on the frame must go on as
// the loop that asks the bus every cycle: the processor pulls ATN mid-frame
// and reads the lines, releases it, then addresses the drive through the
// KERNAL.
TEST_F(SleepingBusTest, TheProcessorWakesTheBusMidFrame) {
    // SEI; CIA 2's serial outputs; pull ATN and read $DD00 256 times into
    // $C100; release and read 256 times into $C200; then the KERNAL's
    // LISTEN 8, SECOND $6F and UNLISTEN, and loop.
    const uint8_t program[] = {0x78, 0xA9, 0x3F, 0x8D, 0x02, 0xDD, 0xA2, 0x00, 0xA9, 0x0B, 0x8D, 0x00, 0xDD,
                               0xAD, 0x00, 0xDD, 0x9D, 0x00, 0xC1, 0xE8, 0xD0, 0xF7, 0xA9, 0x03, 0x8D, 0x00,
                               0xDD, 0xAD, 0x00, 0xDD, 0x9D, 0x00, 0xC2, 0xE8, 0xD0, 0xF7, 0xA9, 0x08, 0x20,
                               0xB1, 0xFF, 0xA9, 0x6F, 0x20, 0x93, 0xFF, 0x20, 0xAE, 0xFF, 0x4C, 0x31, 0xC0};
    uint64_t ends[2] = {};
    for (int on = 0; on < 2; ++on) {
        auto rig = vantrel::bench::make_workload(Workload::SoftDrive, vantrel::test::asm_dir(), roms_.path(),
                                                 scratch_.path());
        ASSERT_TRUE(rig.machine) << rig.error;
        C64& m = *rig.machine;
        m.master_clock->sleeping_bus_skip = on != 0;
        for (int f = 0; f < 20; ++f) m.run_frame();
        ASSERT_TRUE(rig.bus->asleep);
        std::copy(std::begin(program), std::end(program), m.memory->ram() + 0xC000);
        m.cpu->PC = 0xC000;
        Fnv end;
        // The drive's own activity counts run every cycle it is given.
        m.cpu->instruction_hook = [&](uint16_t pc) {
            end.u64(pc);
            end.u64(m.master_clock->cycle);
            end.u64(uint64_t(rig.drive->atn_activity_cycles));
            end.u64(uint64_t(rig.drive->command_activity));
            end.u64(uint64_t(rig.drive->listening));
        };
        for (int f = 0; f < 3; ++f) m.run_frame();
        m.cpu->instruction_hook = nullptr;
        const uint8_t* ram = m.memory->ram();
        EXPECT_EQ(ram[0xC100] & 0x08, 0x08) << "ATN pulled";
        EXPECT_EQ(ram[0xC2FF] & 0x08, 0x00) << "ATN released";
        end.bytes(ram + 0xC100, 0x200);
        end.u64(rig.bus->bus_lines.packed());
        end.u64(rig.bus->current_cycle);
        const Drive15xx& d = *rig.drive;
        const int64_t state[] = {d.atn_activity_cycles, d.command_activity, d.talk_state, d.atn_in, d.clk_in,
                                 d.data_in, d.clk_out, d.data_out, d.listening};
        end.bytes(state, sizeof state);
        ends[on] = end.value();
    }
    EXPECT_EQ(ends[0], ends[1]);
}

}  // namespace
}  // namespace machine_test
