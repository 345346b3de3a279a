#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

struct Standard {
    Vic::VideoStandard standard;
    uint32_t lines;
    uint32_t cycles;
};

class VicStandards : public ::testing::TestWithParam<Standard> {};

TEST_P(VicStandards, FrameIsLinesTimesCycles) {
    const Standard s = GetParam();
    VicRig rig(s.standard);
    EXPECT_EQ(rig.vic->cycles_per_line, s.cycles);
    EXPECT_EQ(rig.vic->lines_per_frame, s.lines);
    // Align on a frame wrap, then count a whole frame.
    rig.run_frames(1);
    const uint32_t f = rig.vic->frame_counter;
    uint32_t ticks = 0;
    while (rig.vic->frame_counter == f) {
        rig.step();
        ++ticks;
    }
    EXPECT_EQ(ticks, s.lines * s.cycles);
    EXPECT_EQ(rig.vic->raster_line(), 0u);
    EXPECT_EQ(rig.vic->cycle, 1u);
}

// A plain badline: BA low from cycle 12 to 54, three cycles ahead of the
// matrix fetches, and the processor held for all 43 of them.
TEST_P(VicStandards, BadlineStallWindow) {
    const Standard s = GetParam();
    VicRig rig(s.standard);
    rig.w(0x11, 0x1B);  // DEN, RSEL, YSCROLL 3
    rig.run_to(0x33, 1);
    std::string ba, stall;
    for (uint32_t c = 1; c <= s.cycles; ++c) {
        rig.step();
        ba += rig.vic->ba_low ? 'B' : '.';
        stall += rig.vic->stall_condition() ? 'S' : '.';
    }
    const std::string expect_ba = std::string(11, '.') + std::string(43, 'B') + std::string(s.cycles - 54, '.');
    const std::string expect_stall = std::string(11, '.') + std::string(43, 'S') + std::string(s.cycles - 54, '.');
    EXPECT_EQ(ba, expect_ba);
    EXPECT_EQ(stall, expect_stall);
    // Every one of the 40 columns was fetched from the matrix.
    EXPECT_TRUE(rig.vic->display_state);
}

INSTANTIATE_TEST_SUITE_P(PalNtsc, VicStandards,
                         ::testing::Values(Standard{Vic::PAL, 312, 63}, Standard{Vic::NTSC, 263, 65}));

TEST(VicTiming, StandardWritesKernalFlagOnlyWithMemory) {
    VicRig rig;
    rig.mem->ram()[0x02A6] = 0x55;
    rig.vic->set_video_standard(Vic::NTSC);
    EXPECT_EQ(rig.mem->ram()[0x02A6], 0);
    EXPECT_EQ(rig.vic->visible_height, 248u);
    EXPECT_EQ(rig.vic->first_visible_line, 14u);
    rig.vic->set_video_standard(Vic::PAL);
    EXPECT_EQ(rig.mem->ram()[0x02A6], 1);
}

TEST(VicTiming, SwitchToPalInLateNtscCycleEndsTheLine) {
    VicRig rig(Vic::NTSC);
    rig.run_to(100, 64);
    rig.vic->set_video_standard(Vic::PAL);
    rig.step();
    EXPECT_EQ(rig.vic->raster_line(), 101u);
    EXPECT_EQ(rig.vic->cycle, 1u);
    EXPECT_FALSE(rig.vic->ba_low);
}

TEST(VicTiming, RasterCounterBit8LivesInD011) {
    VicRig rig;
    rig.run_to(300, 5);
    EXPECT_EQ(rig.vic->read_register(0x12), 0x2C);
    EXPECT_EQ(rig.vic->read_register(0x11) & 0x80, 0x80);
    rig.run_frames(1);
    EXPECT_EQ(rig.vic->read_register(0x11) & 0x80, 0);
}

// Sprite 0 switched on at its Y line: BA drops in cycle 55, three cycles
// before the chip takes the bus, the processor waits from then to cycle 59,
// and the first data byte is read in cycle 59.
TEST(VicTiming, SpriteZeroDmaWindow) {
    VicRig rig;
    uint8_t* b = rig.bank();
    b[0x07F8] = 0x80;  // pointer of sprite 0: $2000 of the bank
    b[0x2000] = 0xA5;
    b[0x2001] = 0x5A;
    b[0x2002] = 0x3C;
    rig.w(0x18, 0x10);
    rig.w(0x01, 100);
    rig.w(0x15, 0x01);
    rig.run_to(100, 54);
    std::string ba, stall;
    for (int c = 54; c <= 63; ++c) {
        rig.step();
        ba += rig.vic->ba_low ? 'B' : '.';
        stall += rig.vic->stall_condition() ? 'S' : '.';
    }
    EXPECT_EQ(ba, ".BBBBB....");  // cycles 54-63: sprite 0 releases BA after 59
    EXPECT_EQ(stall, ".SSSSS....");
    EXPECT_EQ(rig.vic->sprite_data[0], 0xA55A3Cu);
    EXPECT_EQ(rig.vic->mc[0], 3);
    EXPECT_EQ(rig.vic->sprite_dma, 0x01);
}

// With DMA switched on without BA having been low long enough, s1 takes the
// old bus byte instead of reading memory.
TEST(VicTiming, FirstSpriteByteNeedsTwoCyclesOfBa) {
    VicRig rig;
    uint8_t* b = rig.bank();
    b[0x07F8] = 0x80;  // pointer of sprite 0: $2000 of the bank
    b[0x2000] = 0x11;
    b[0x2001] = 0x22;
    b[0x2002] = 0x33;
    rig.w(0x18, 0x10);
    rig.run_to(100, 59);
    // Force sprite 0 on just before its fetch, as a late switch would.
    rig.vic->sprite_dma = 0x01;
    rig.vic->mc[0] = 0;
    rig.vic->ba_low = false;
    rig.vic->ba_low_cycles = 0;
    rig.vic->bus_byte = 0x77;
    rig.step();  // 59: s1 without a read, s2
    rig.step();  // 60: s3
    EXPECT_EQ(rig.vic->sprite_data[0], 0x772233u) << std::hex << rig.vic->sprite_data[0];
}

// BA lines per sprite set over two PAL lines, cycle 55 of the first to 11 of
// the next: each sprite holds the processor for five cycles, BA dropping
// three cycles before its two bus cycles; sprites whose windows touch merge.
TEST(VicTiming, SpriteBaWindowsMerge) {
    struct Case {
        uint8_t enable;
        const char* stall;  // cycles 55-63, then 1-11
    };
    const Case cases[] = {
        {0x01, "SSSSS....|..........."},
        {0x80, ".........|.....SSSSS."},
        {0x03, "SSSSSSS..|..........."},  // sprites 0 and 1 share three cycles
        {0x09, "SSSSS.SSS|SS........."},  // sprites 0 and 3 do not touch
        {0xFF, "SSSSSSSSS|SSSSSSSSSS."},  // 19 cycles
    };
    for (const Case& c : cases) {
        VicRig rig;
        for (int n = 0; n < 8; ++n) rig.w(uint8_t(1 + 2 * n), 100);
        rig.w(0x15, c.enable);
        rig.run_to(100, 55);
        std::string stall;
        for (int i = 0; i < 63 - 54 + 11; ++i) {
            rig.step();
            stall += rig.vic->stall_condition() ? 'S' : '.';
            if (i == 8) stall += '|';
        }
        EXPECT_EQ(stall, c.stall) << "sprites $" << std::hex << int(c.enable);
    }
}

struct MidLineCase {
    uint32_t cycle;  // the cycle the next tick runs when $D011 is written
    bool live;
};

class VicMidLineBadline : public ::testing::TestWithParam<MidLineCase> {};

// Moving YSCROLL onto the current line in the middle of it creates a badline:
// BA drops in the next cycle, processor write or not, and the processor
// waits from there to cycle 54.
TEST_P(VicMidLineBadline, BaDropsInTheNextCycle) {
    const MidLineCase mc = GetParam();
    VicRig rig;
    rig.w(0x11, 0x1B);
    rig.run_to(0x34, mc.cycle);  // line 52: low bits 4, not a badline with YSCROLL 3
    ASSERT_FALSE(rig.vic->badline);
    rig.vic->write_register(0x11, 0x1C, mc.live);
    EXPECT_EQ(rig.vic->stall_cycles, 55 - int32_t(mc.cycle));
    if (!mc.live) {
        EXPECT_TRUE(rig.vic->badline);
    }
    while (rig.vic->cycle <= 54) {
        rig.step();
        EXPECT_TRUE(rig.vic->ba_low) << "cycle " << rig.vic->cycle - 1;
        EXPECT_TRUE(rig.vic->stall_condition()) << "cycle " << rig.vic->cycle - 1;
    }
    EXPECT_EQ(rig.vic->stall_cycles, 0);
    rig.step();
    EXPECT_FALSE(rig.vic->stall_condition());
    // The line is bad to its end, and in display state.
    rig.step();
    EXPECT_TRUE(rig.vic->badline);
    EXPECT_TRUE(rig.vic->display_state);
}

INSTANTIATE_TEST_SUITE_P(Cycles, VicMidLineBadline,
                         ::testing::Values(MidLineCase{13, false}, MidLineCase{20, false}, MidLineCase{40, false},
                                           MidLineCase{54, false}, MidLineCase{12, true}, MidLineCase{30, true},
                                           MidLineCase{52, true}, MidLineCase{54, true}));

TEST(VicMidLine, BadlineMadeBeforeCycle12IsTheNormalOne) {
    VicRig rig;
    rig.w(0x11, 0x1B);
    rig.run_to(0x34, 5);
    rig.w(0x11, 0x1C);
    std::string ba;
    for (int c = 5; c <= 16; ++c) {
        rig.step();
        ba += rig.vic->ba_low ? 'B' : '.';
    }
    EXPECT_EQ(ba, ".......BBBBB");  // BA from cycle 12
    EXPECT_EQ(rig.vic->stall_cycles, 0);
}

TEST(VicMidLine, UnmakingABadlineEarlyReleasesBa) {
    VicRig rig;
    rig.w(0x11, 0x1B);
    rig.run_to(0x33, 3);
    rig.w(0x11, 0x1C);  // YSCROLL 4: line $33 is no longer bad
    rig.run_to(0x33, 20);
    EXPECT_FALSE(rig.vic->badline);
    EXPECT_FALSE(rig.vic->ba_low);
}

// Text row 0 of the screen at $0400 holds 1-40 in colours 0-7 repeated,
// with the display on from line $33.
uint8_t* fill_first_row(VicRig& rig) {
    uint8_t* b = rig.bank();
    for (int i = 0; i < 40; ++i) b[0x0400 + i] = uint8_t(i + 1);
    for (int i = 0; i < 40; ++i) rig.color_ram()[i] = uint8_t(i & 7);
    rig.w(0x18, 0x10);
    rig.w(0x11, 0x1B);
    return b;
}

// A badline forced mid-line reads the row at once; the columns whose fetch
// the still-running processor prevented hold $FF with colour 15.
TEST(VicMidLine, PrefetchedRowMarksStolenColumns) {
    VicRig rig;
    uint8_t* b = fill_first_row(rig);
    rig.run_to(0x33, 58);  // first row displayed; display state holds into line $34
    rig.run_to(0x34, 30);
    ASSERT_TRUE(rig.vic->display_state);
    rig.vic->write_register(0x11, 0x1C, false);  // line $34 becomes bad at cycle 30
    // First column 15, three stolen columns, the rest read from vc_base.
    const uint16_t base = rig.vic->vc_base;
    for (int i = 15; i < 18; ++i) {
        EXPECT_EQ(rig.vic->matrix_line[i], 0xFF) << i;
        EXPECT_EQ(rig.vic->color_line[i], 0x0F) << i;
    }
    for (int i = 18; i < 40; ++i) EXPECT_EQ(rig.vic->matrix_line[i], b[0x0400 + ((base + i) & 0x3FF)]) << i;
    EXPECT_EQ(rig.vic->stall_cycles, 25);
    EXPECT_EQ(rig.vic->prefetch_mode, 2);
}

// A processor write that makes a line bad in the middle of a character row
// (FLI) re-reads that row: BA drops in the cycle after the write and the
// processor keeps the bus three cycles more, so the matrix fetches of those
// cycles read $FF with colour 15; the row and the counter base stay.
TEST(VicMidLine, LineMadeBadMidRowRereadsItsRow) {
    struct Case {
        uint32_t write_cycle;  // the cycle the processor's write falls in
        int first_bus_column;
        int bus_columns;
        uint8_t rc_after;  // a write before cycle 14 lets that cycle reset the row counter
    };
    const Case cases[] = {{11, 0, 0, 1}, {12, 0, 1, 1}, {13, 0, 2, 1},
                          {14, 0, 3, 2}, {20, 6, 3, 2},  {52, 38, 2, 2}};
    for (const Case& c : cases) {
        VicRig rig;
        fill_first_row(rig);
        rig.run_to(0x34, c.write_cycle + 1);  // the chip has run the write's cycle
        ASSERT_TRUE(rig.vic->display_state);
        ASSERT_EQ(rig.vic->rc, 1);
        rig.w(0x11, 0x1C);
        rig.run_to(0x34, 58);
        for (int i = 0; i < 40; ++i) {
            const bool bus = i >= c.first_bus_column && i < c.first_bus_column + c.bus_columns;
            EXPECT_EQ(rig.vic->matrix_line[i], bus ? 0xFF : i + 1) << "write in " << c.write_cycle << ", column " << i;
            EXPECT_EQ(rig.vic->color_line[i], bus ? 0x0F : i & 7) << "write in " << c.write_cycle << ", column " << i;
        }
        rig.step();
        EXPECT_EQ(rig.vic->vc_base, 0) << "write in " << c.write_cycle;
        EXPECT_EQ(rig.vic->rc, c.rc_after) << "write in " << c.write_cycle;
    }
}

TEST(VicMidLine, DenWrittenInLine30Enables) {
    VicRig rig;
    rig.w(0x11, 0x0B);  // DEN off
    rig.run_to(0x30, 20);
    EXPECT_FALSE(rig.vic->den_latched);
    rig.w(0x11, 0x1B);
    EXPECT_TRUE(rig.vic->den_latched);
    rig.run_to(0x33, 20);
    EXPECT_TRUE(rig.vic->badline);
}

TEST(VicMidLine, DenOffAtLine30LeavesIdle) {
    VicRig rig;
    rig.w(0x11, 0x0B);
    rig.run_frames(1);
    rig.run_to(0x40, 1);
    EXPECT_FALSE(rig.vic->den_latched);
    for (int line = 0x40; line < 0x50; ++line) {
        rig.run_to(uint32_t(line), 20);
        EXPECT_FALSE(rig.vic->badline);
        EXPECT_FALSE(rig.vic->ba_low);
    }
}

}  // namespace
