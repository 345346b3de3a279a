// The VIC-II's bus steal as a program on the machine sees it: a read-only
// loop timed with a CIA timer loses every cycle in which BA is low, three
// cycles ahead of each takeover; writes go on under BA and stop at the next
// read. The processor skipped while it waits must end where stepping it
// every cycle ends.
#include <algorithm>

#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;

namespace {

// Cycles of the timed loop with nothing stolen (see machine_ba_timing.s).
uint32_t unstolen(uint32_t outer, uint32_t inner) { return outer * (5 * inner + 8) + 4; }

class MachineBa : public MachineTest {
protected:
    struct Setup {
        Vic::VideoStandard standard = Vic::PAL;
        uint8_t d011 = 0x0B;  // display off: no badline anywhere
        uint8_t sprites = 0;
        uint8_t sprite_y = 100;
        // Lines below 56 would also start the loop in the line 256 above.
        uint8_t line = 0;
        uint8_t outer = 1;
        uint8_t inner = 1;
    };

    // Cycles the VIC-II took from one timed pass of the loop.
    int32_t stolen(const Setup& s) {
        C64::Options o;
        o.video_standard = s.standard;
        auto m = make(o);
        load_program(*m, "machine_ba_timing");
        uint8_t* io = m->memory->ram() + 0xC000;
        io[0] = s.line;
        io[1] = s.outer;
        io[2] = s.inner;
        Vic& vic = *m->vic;
        vic.write_register(0x11, s.d011, true);
        vic.write_register(0x15, s.sprites, true);
        for (int n = 0; n < 8; ++n) vic.write_register(uint8_t(1 + 2 * n), s.sprite_y, true);
        // The first pass may start before DEN was seen in line $30.
        for (int f = 0; f < 10 && io[5] < 2; ++f) m->run_frame();
        EXPECT_GE(io[5], 2) << "the timed loop did not finish";
        EXPECT_FALSE(m->cpu_jammed);
        const uint32_t elapsed = io[3] | (io[4] << 8);
        return int32_t(elapsed) - int32_t(unstolen(s.outer, s.inner));
    }
};

TEST_F(MachineBa, NothingIsStolenWithTheDisplayAndSpritesOff) {
    Setup s;
    s.line = 250;
    s.outer = 2;
    s.inner = 10;
    EXPECT_EQ(stolen(s), 0);
    // A whole frame with DEN clear in line $30: no badline at all.
    s.line = 250;
    s.outer = 200;
    s.inner = 19;
    EXPECT_EQ(stolen(s), 0);
    s.d011 = 0x1B;
    EXPECT_EQ(stolen(s), 25 * 43) << "the 25 badlines of a frame with the display on";
}

// A badline holds the processor from cycle 12, when BA drops, to cycle 54:
// 43 cycles, in both standards.
TEST_F(MachineBa, BadlineTakes43Cycles) {
    for (const auto standard : {Vic::PAL, Vic::NTSC}) {
        Setup s;
        s.standard = standard;
        s.d011 = 0x1B;  // YSCROLL 3: line $43 is bad, $41-$4A hold no other
        s.line = 0x41;
        s.outer = 4;
        s.inner = 12;
        EXPECT_EQ(stolen(s), 43) << "standard " << int(standard);
    }
}

// Sprite DMA over the sprites' 21 lines: five cycles a line for sprite 0
// (BA from 55, the bus in 58-59), two cycles more for each neighbour whose
// window touches, 19 for all eight (BA from 55 to cycle 10 of the next line).
TEST_F(MachineBa, SpritesTakeTheirWindowsEveryLine) {
    struct Case {
        Vic::VideoStandard standard;
        uint8_t sprites;
        int32_t per_line;
    };
    const Case cases[] = {{Vic::PAL, 0x01, 5},  {Vic::PAL, 0x80, 5},  {Vic::PAL, 0x03, 7},
                          {Vic::PAL, 0x09, 10}, {Vic::PAL, 0xFF, 19}, {Vic::NTSC, 0x01, 5}};
    for (const Case& c : cases) {
        Setup s;
        s.standard = c.standard;
        s.sprites = c.sprites;
        s.sprite_y = 100;
        s.line = 97;
        s.outer = 20;
        s.inner = 16;
        EXPECT_EQ(stolen(s), 21 * c.per_line) << "standard " << int(c.standard) << " sprites $" << std::hex
                                              << int(c.sprites);
    }
}

// A BRK whose three pushes fall on the three cycles of BA lead before a
// badline: the pushes are written while BA is low, and the processor stops
// at the vector read until the chip lets go after cycle 54.
TEST_F(MachineBa, WritesGoOnUnderBaAndStopAtTheNextRead) {
    auto m = make();
    uint8_t* ram = m->memory->ram();
    ram[0x0900] = 0x00;  // BRK
    ram[0x0A00] = 0x4C;  // JMP $0A00
    ram[0x0A01] = 0x00;
    ram[0x0A02] = 0x0A;
    m->vic->write_register(0x11, 0x1B, true);
    m->vic->write_register(0x15, 0x00, true);
    m->run_frame();
    Cpu& cpu = *m->cpu;
    m->memory->write_byte(0x01, 0x35);  // RAM at $E000-$FFFF: the vector is ours
    ram[0xFFFE] = 0x00;
    ram[0xFFFF] = 0x0A;
    cpu.I = true;
    cpu.PC = 0x0A00;
    cpu.micro_state = 0;
    run_to(*m, 0x32, 1);
    // The fetch in cycle 10, the dummy read in 11, the pushes in 12-14.
    run_to(*m, 0x33, 10);
    cpu.PC = 0x0900;
    cpu.micro_state = 0;
    cpu.SP = 0xF0;
    cpu.irq_pending = cpu.nmi_pending = false;
    m->master_clock->step();
    m->master_clock->step();
    for (uint32_t c = 12; c <= 14; ++c) {
        m->master_clock->step();
        EXPECT_TRUE(m->vic->ba_low) << "cycle " << c;
        EXPECT_EQ(cpu.SP, uint8_t(0xF0 - (c - 11))) << "push in cycle " << c;
    }
    EXPECT_EQ(ram[0x01F0], 0x09);
    EXPECT_EQ(ram[0x01EF], 0x02);
    EXPECT_EQ(ram[0x01EE] & 0x10, 0x10);
    const uint32_t micro = cpu.micro_state;
    for (uint32_t c = 15; c <= 54; ++c) {
        m->master_clock->step();
        ASSERT_EQ(cpu.micro_state, micro) << "cycle " << c;
    }
    m->master_clock->step();  // 55: vector low
    m->master_clock->step();  // 56: vector high
    EXPECT_EQ(cpu.PC, 0x0A00);
    EXPECT_EQ(cpu.micro_state, 0u);
}

// The master clock skips the processor while a read waits under BA; with
// the shortcut off it calls it every cycle. Both must end alike, also when
// cycles a trap has charged run out under the steal.
TEST_F(MachineBa, SkippingAWaitingProcessorEqualsSteppingIt) {
    for (const bool charge : {false, true}) {
        SCOPED_TRACE(charge ? "charged cycles over the badline" : "video mix");
        std::unique_ptr<C64> machines[2] = {make(), make()};
        machines[1]->master_clock->stalled_cpu_skip = false;
        for (auto& m : machines) load_program(*m, "machine_video_mix");
        for (int frame = 0; frame < 30; ++frame) {
            for (auto& m : machines) {
                if (charge && frame > 2) {
                    // Ten cycles owed from cycle 8 of a badline on: they end
                    // under BA, which drops in cycle 12.
                    run_to(*m, 0x43, 8 + uint32_t(frame % 5));
                    m->cpu->stall_cycles += 10;
                    m->cpu->step_stall_cycles += 10;
                }
                m->run_frame();
            }
            const Cpu& a = *machines[0]->cpu;
            const Cpu& b = *machines[1]->cpu;
            ASSERT_EQ(a.cycle_count, b.cycle_count) << "frame " << frame;
            ASSERT_EQ(a.PC, b.PC) << "frame " << frame;
            ASSERT_EQ(a.micro_state, b.micro_state) << "frame " << frame;
            ASSERT_EQ(a.stall_cycles, b.stall_cycles) << "frame " << frame;
            ASSERT_EQ(a.A | a.X << 8 | a.Y << 16 | a.SP << 24, b.A | b.X << 8 | b.Y << 16 | b.SP << 24);
            ASSERT_TRUE(std::equal(machines[0]->memory->ram(), machines[0]->memory->ram() + 0x10000,
                                   machines[1]->memory->ram()))
                << "frame " << frame;
            const size_t pixels = size_t(Vic::kFrameWidth) * Vic::kFrameHeight;
            ASSERT_TRUE(std::equal(machines[0]->get_frame_buffer(), machines[0]->get_frame_buffer() + pixels,
                                   machines[1]->get_frame_buffer()))
                << "frame " << frame;
        }
    }
}

}  // namespace
