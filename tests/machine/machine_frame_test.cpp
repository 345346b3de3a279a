// Whole frames on the assembled machine: their length, a raster-interrupt
// colour split in the picture, and the processor held off on badlines.
#include <set>

#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;

namespace {

class MachineFrame : public MachineTest {};

TEST_F(MachineFrame, FramesHaveTheStandardsLength) {
    struct Case {
        Vic::VideoStandard standard;
        uint64_t cycles;
    };
    for (const Case c : {Case{Vic::PAL, 312 * 63}, Case{Vic::NTSC, 263 * 65}}) {
        C64::Options o;
        o.video_standard = c.standard;
        auto m = make(o);
        ASSERT_EQ(m->memory->rom_profile, rom_profiles::SoftKernal);
        // The first frame ends wherever construction left the beam; the
        // following ones are whole.
        m->run_frame();
        for (int frame = 0; frame < 3; ++frame) {
            const uint64_t before = m->master_clock->cycle;
            const uint32_t counter = m->vic->frame_counter;
            m->run_frame();
            EXPECT_EQ(m->master_clock->cycle - before, c.cycles) << "standard " << c.standard;
            EXPECT_EQ(m->vic->frame_counter, counter + 1);
        }
        EXPECT_FALSE(m->cpu_jammed);
    }
}

// The border turns white on raster line 100 and black on line 200. The
// compare raises IRQ at the end of cycle 63, and the processor samples it as a
// level when an instruction retires: the JMP loop retires in cycle 63, 1 or 2,
// then come 7 cycles of interrupt entry, LDA abs, CMP, BCS not taken and
// LDA #: the STA writes in cycle 21-23 of the line, and the new colour shows
// from the pixel that cycle draws.
TEST_F(MachineFrame, RasterInterruptSplitsTheBorderOnTheComparedLine) {
    auto m = make();
    load_program(*m, "machine_raster_split");
    m->run_frame();
    m->run_frame();
    const uint32_t black = m->vic->palette[0];
    const uint32_t white = m->vic->palette[1];
    std::set<int> write_cycles;
    for (int frame = 0; frame < 6; ++frame) {
        m->run_frame();
        EXPECT_EQ(pixel(*m, 0, 99), black);
        EXPECT_EQ(pixel(*m, 383, 99), black);
        // Where line 100 changes colour tells the cycle of the write.
        int first_white = -1;
        for (int x = 0; x < Vic::kFrameWidth; ++x) {
            if (pixel(*m, x, 100) == white) {
                first_white = x;
                break;
            }
        }
        ASSERT_GE(first_white, 0) << "frame " << frame;
        EXPECT_EQ(first_white % 8, 0);
        const int c = (first_white + 96) / 8 - 1;
        EXPECT_GE(c, 21) << "frame " << frame;
        EXPECT_LE(c, 23) << "frame " << frame;
        write_cycles.insert(c);
        for (int x = first_white; x < Vic::kFrameWidth; ++x) ASSERT_EQ(pixel(*m, x, 100), white) << x;
        EXPECT_EQ(pixel(*m, 0, 101), white);
        EXPECT_EQ(pixel(*m, 383, 199), white);
        EXPECT_EQ(pixel(*m, 0, 200), white);
        EXPECT_EQ(pixel(*m, 383, 200), black);
        EXPECT_EQ(pixel(*m, 0, 201), black);
    }
    // The loop's phase against the line moves from frame to frame.
    EXPECT_GE(write_cycles.size(), 2u);
}

// On a badline the VIC-II takes the bus for the 40 matrix fetches: a program
// that only reads makes no progress from the first BA cycle, three before the
// fetches, until they end, while the processor's own cycle count keeps time.
TEST_F(MachineFrame, BadlineHoldsTheProcessorOffTheBus) {
    auto m = make();
    // loop: LDA $1000,X / INX / JMP loop
    const uint8_t prog[] = {0xBD, 0x00, 0x10, 0xE8, 0x4C, 0x00, 0x08};
    std::copy(std::begin(prog), std::end(prog), m->memory->ram() + 0x0800);
    m->cpu->PC = 0x0800;
    m->cpu->I = true;
    m->vic->write_register(0x11, 0x1B, true);  // display on, YSCROLL 3
    m->vic->write_register(0x15, 0x00, true);  // no sprite DMA
    m->run_frame();

    struct Window {
        uint32_t line;
        bool badline;
    };
    for (const Window w : {Window{0x33, true}, Window{0x34, false}}) {
        run_to(*m, w.line, 1);
        uint32_t retired = 0;
        m->cpu->instruction_hook = [&retired](uint16_t) { ++retired; };
        uint32_t stalled_cycles = 0;
        const uint32_t cycle_count = m->cpu->cycle_count;
        // BA is low from cycle 12; cycles 15-54 carry the matrix fetches.
        run_to(*m, w.line, 12);
        retired = 0;
        for (int i = 0; i < 43; ++i) {
            m->master_clock->step();
            if (m->master_clock->cpu_stalled) ++stalled_cycles;
        }
        m->cpu->instruction_hook = nullptr;
        if (w.badline) {
            EXPECT_EQ(retired, 0u) << "line " << w.line;
            EXPECT_EQ(stalled_cycles, 43u);
        } else {
            EXPECT_GE(retired, 10u) << "line " << w.line;
            EXPECT_EQ(stalled_cycles, 0u);
        }
        EXPECT_EQ(m->cpu->cycle_count - cycle_count, 54u) << "line " << w.line;
    }
    // After the fetches the loop runs again.
    uint32_t retired = 0;
    m->cpu->instruction_hook = [&retired](uint16_t) { ++retired; };
    for (int i = 0; i < 63; ++i) m->master_clock->step();
    m->cpu->instruction_hook = nullptr;
    EXPECT_GE(retired, 10u);
}

}  // namespace

// The soft KERNAL's cold start clears page 2, where the KERNAL keeps its
// PAL/NTSC flag; programs read it to pick their timing.
TEST_F(MachineTest, ColdStartLeavesThePalNtscFlagOfTheVideoStandard) {
    for (const auto standard : {Vic::PAL, Vic::NTSC}) {
        C64::Options o;
        o.video_standard = standard;
        auto m = make(o);
        m->run_frame();
        EXPECT_EQ(m->memory->ram()[0x02A6], standard == Vic::PAL ? 1 : 0) << int(standard);
    }
}
