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
    uint32_t first_stall;  // first cycle of a badline in which the processor waits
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

// A plain badline: BA low from cycle 12 to 54, processor held from the third
// cycle of BA low on (PAL) or the second (NTSC).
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
    const std::string expect_stall = std::string(s.first_stall - 1, '.') + std::string(55 - s.first_stall, 'S') +
                                     std::string(s.cycles - 54, '.');
    EXPECT_EQ(ba, expect_ba);
    EXPECT_EQ(stall, expect_stall);
    // Every one of the 40 columns was fetched from the matrix.
    EXPECT_TRUE(rig.vic->display_state);
}

INSTANTIATE_TEST_SUITE_P(PalNtsc, VicStandards,
                         ::testing::Values(Standard{Vic::PAL, 312, 63, 15}, Standard{Vic::NTSC, 263, 65, 14}));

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

// Sprite 0 switched on at its Y line: BA drops in cycle 55, the PAL processor
// waits from cycle 58, and the first data byte is read in cycle 59.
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
    EXPECT_EQ(stall, "....SS....");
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

struct MidLineCase {
    uint32_t cycle;  // the cycle the next tick runs when the processor writes
    bool live;
};

class VicMidLineBadline : public ::testing::TestWithParam<MidLineCase> {};

// Moving YSCROLL onto the current line in the middle of it creates a badline
// whose stall runs from the effective cycle to cycle 54.
TEST_P(VicMidLineBadline, StallLengthFollowsTheWrite) {
    const MidLineCase mc = GetParam();
    VicRig rig;
    rig.w(0x11, 0x1B);
    rig.run_to(0x34, mc.cycle);  // line 52: low bits 4, not a badline with YSCROLL 3
    ASSERT_FALSE(rig.vic->badline);
    rig.vic->write_register(0x11, 0x1C, mc.live);
    const uint32_t effective = mc.live ? mc.cycle + 1 : mc.cycle;
    const int32_t k = 55 - int32_t(std::max<uint32_t>(effective, 15));
    if (!mc.live) {
        EXPECT_EQ(rig.vic->stall_cycles, k);
        EXPECT_TRUE(rig.vic->badline);
        return;
    }
    // A processor write takes effect one cycle later and is applied at the
    // start of the cycle after that.
    while (rig.vic->cycle != effective + 1) {
        rig.step();
        EXPECT_EQ(rig.vic->stall_cycles, 0);
    }
    rig.step();
    EXPECT_EQ(rig.vic->stall_cycles, k - 1);
    EXPECT_TRUE(rig.vic->badline);
    EXPECT_TRUE(rig.vic->display_state);
    // The processor waits in every following cycle up to 54.
    while (rig.vic->cycle <= 54) {
        rig.step();
        EXPECT_TRUE(rig.vic->stall_condition()) << "cycle " << rig.vic->cycle - 1;
    }
    rig.step();
    EXPECT_FALSE(rig.vic->stall_condition());
}

INSTANTIATE_TEST_SUITE_P(Cycles, VicMidLineBadline,
                         ::testing::Values(MidLineCase{13, false}, MidLineCase{20, false}, MidLineCase{40, false},
                                           MidLineCase{54, false}, MidLineCase{12, true}, MidLineCase{30, true},
                                           MidLineCase{52, true}));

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

// A badline forced mid-line reads the row at once; the columns whose fetch
// the still-running processor prevented hold $FF with colour 15.
TEST(VicMidLine, PrefetchedRowMarksStolenColumns) {
    VicRig rig;
    uint8_t* b = rig.bank();
    for (int i = 0; i < 40; ++i) b[0x0400 + i] = uint8_t(i + 1);
    for (int i = 0; i < 40; ++i) rig.color_ram()[i] = uint8_t(i & 7);
    rig.w(0x18, 0x10);
    rig.w(0x11, 0x1B);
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
