// Simons' BASIC high-resolution graphics on the whole machine under the soft
// KERNAL: statements are given to the executor as typed in direct mode, and
// the bitmap and the chips' registers read back.
#include <algorithm>
#include <set>
#include <utility>

#include "core/softkernal/basic/basic_statement_graphics.h"
#include "softkernal/basic/basic_machine_fixture.h"

using namespace vantrel::softkernal;

namespace {

using Pixels = std::set<std::pair<int, int>>;

class BasicGraphics : public softtest::SimonsStatements {
protected:
    // Every lit pixel of the bitmap.
    Pixels lit() {
        Pixels pixels;
        for (int y = 0; y < kHiresHeight; ++y) {
            for (int x = 0; x < kHiresWidth; ++x) {
                if (hires_pixel_set(memory(), x, y)) pixels.emplace(x, y);
            }
        }
        return pixels;
    }
    void expect_failure(const std::string& text, const char* message) {
        const auto result = basic(text);
        EXPECT_FALSE(result.ok) << text;
        EXPECT_EQ(result.message, message) << text;
        EXPECT_TRUE(screen().find("?" + std::string(message) + " ERROR") != std::string::npos) << text;
    }
};

}  // namespace

TEST_F(BasicGraphics, HiresSetsUpTheBitmapAndNrmGoesBack) {
    std::fill(ram() + 0xE000, ram() + 0x10000, 0x55);
    ASSERT_TRUE(basic("HIRES 2,5").ok);
    EXPECT_EQ(peek(0xDD00) & 3, 0);
    EXPECT_EQ(peek(0xD018) & 0xFE, 0x0A);
    EXPECT_NE(peek(0xD011) & 0x20, 0);
    EXPECT_EQ(peek(0xD016) & 0x10, 0);
    EXPECT_TRUE(std::all_of(ram() + 0xE000, ram() + 0x10000, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(ram() + 0xC000, ram() + 0xC3E8, [](uint8_t b) { return b == 0x25; }));
    basic("HIRES");
    EXPECT_EQ(ram()[0xC000], 0x10);  // pen 1, paper 0

    ASSERT_TRUE(basic("NRM").ok);
    EXPECT_EQ(peek(0xD011) & 0x20, 0);
    EXPECT_EQ(peek(0xDD00) & 3, 3);
    EXPECT_EQ(peek(0xD018) & 0xFE, 0x14);
}

TEST_F(BasicGraphics, PlotBitsAndModes) {
    basic("HIRES 1,0");
    basic("PLOT 0,0");
    EXPECT_EQ(ram()[0xE000], 0x80);
    basic("PLOT 319,199");
    EXPECT_EQ(ram()[0xFF3F], 0x01);
    basic("PLOT 320,0");
    basic("PLOT 0,-1");
    EXPECT_EQ(lit(), (Pixels{{0, 0}, {319, 199}}));

    basic("PLOT 10,10,2");
    EXPECT_TRUE(hires_pixel_set(memory(), 10, 10));
    basic("PLOT 10,10,2");
    basic("PLOT 0,0,0");
    EXPECT_EQ(lit(), (Pixels{{319, 199}}));
    expect_failure("PLOT 10,10,4", "BAD MODE");
    expect_failure("PLOT 10,10,-1", "BAD MODE");
    EXPECT_EQ(lit(), (Pixels{{319, 199}}));
}

TEST_F(BasicGraphics, LinesAndShapes) {
    basic("HIRES");
    basic("LINE 0,0,3,1");
    EXPECT_EQ(lit(), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    // The other way round it meets the same end points.
    basic("LINE 3,1,0,0,0");
    EXPECT_TRUE(lit().empty());

    basic("BLOCK 5,5,2,3");
    EXPECT_EQ(lit().size(), 12u);
    EXPECT_TRUE(hires_pixel_set(memory(), 2, 3) && hires_pixel_set(memory(), 5, 5));
    expect_failure("BLOCK 0,0,320,0", "ILLEGAL QUANTITY");
    expect_failure("BLOCK -1,0,3,3", "ILLEGAL QUANTITY");

    basic("HIRES");
    expect_failure("REC 0,0,320,10", "BAD MODE");
    expect_failure("REC 5,5,-1,10", "BAD MODE");
    ASSERT_TRUE(basic("REC 0,0,319,10").ok);
    const Pixels frame = lit();
    EXPECT_EQ(frame.size(), 2u * 320 + 2 * 9);
    EXPECT_TRUE(frame.count({319, 5}) && frame.count({0, 10}) && !frame.count({5, 5}));

    basic("HIRES");
    ASSERT_TRUE(basic("CIRCLE 10,10,10,10").ok);
    const Pixels circle = lit();
    EXPECT_TRUE(circle.count({20, 10}) && circle.count({0, 10}) && circle.count({10, 20}) && circle.count({10, 0}));
    EXPECT_FALSE(circle.count({10, 10}));
    expect_failure("CIRCLE 9,10,10,10", "BAD MODE");
    expect_failure("CIRCLE 160,195,10,5", "BAD MODE");
}

TEST_F(BasicGraphics, ArcsAndAngles) {
    basic("HIRES");
    basic("ARC 160,100,350,10,50");
    const Pixels arc = lit();
    // 350 to 370 degrees: the right-hand side of the circle only.
    EXPECT_TRUE(arc.count({209, 91}) && arc.count({210, 100}) && arc.count({209, 109}));
    EXPECT_TRUE(std::all_of(arc.begin(), arc.end(), [](const auto& p) { return p.first >= 205; }));
    // Rotated a quarter turn, the same arc stands at the bottom.
    basic("HIRES");
    basic("ARC 160,100,350,10,50,50,90");
    EXPECT_TRUE(lit().count({160, 150}));

    basic("HIRES");
    basic("ANGL 10,10,90,5");
    EXPECT_EQ(lit(), (Pixels{{10, 10}, {10, 11}, {10, 12}, {10, 13}, {10, 14}, {10, 15}}));
}

TEST_F(BasicGraphics, DrawFollowsRotAndScale) {
    basic("HIRES");
    basic("ROT 2,3");
    EXPECT_EQ(state().draw_rotation, 2);
    EXPECT_EQ(state().draw_scale, 3);
    basic("DRAW \"5\",100,100");
    EXPECT_EQ(lit(), (Pixels{{100, 99}, {100, 98}, {100, 97}}));

    // 0-4 move without drawing, 9 ends the shape, other characters are skipped.
    basic("HIRES");
    basic("ROT 0,1");
    basic("DRAW \"0X5059 5\",10,10");
    basic("DRAW \"05095\",10,20");
    EXPECT_EQ(lit(), (Pixels{{12, 10}, {14, 10}, {12, 20}}));
    basic("ROT -9,1");
    EXPECT_EQ(state().draw_rotation, -1);
}

TEST_F(BasicGraphics, PaintFillsOnlyTheInside) {
    basic("HIRES");
    basic("REC 10,10,20,20");
    ASSERT_TRUE(basic("PAINT 15,15,2").ok);
    EXPECT_EQ(lit().size(), 80u);
    basic("PAINT 15,15");
    const Pixels filled = lit();
    EXPECT_EQ(filled.size(), 21u * 21);
    EXPECT_TRUE(filled.count({11, 29}) && !filled.count({9, 15}) && !filled.count({31, 15}));
    // Clearing fills the cleared pixels' area back to 0.
    basic("PAINT 15,15,0");
    EXPECT_TRUE(lit().empty());
    // The whole screen, from an open bitmap.
    basic("PAINT 0,199");
    EXPECT_EQ(lit().size(), size_t(kHiresWidth) * kHiresHeight);
}

// MULTI and LOW COL colour the matrix the VIC-II shows, and MULTI leaves the
// rest of memory alone.
TEST_F(BasicGraphics, MultiAndLowColColourTheShownMatrix) {
    ram()[0x2000] = 0xA5;
    ram()[0x3FFF] = 0x5A;
    const uint8_t text_cell = ram()[0x0400];
    basic("HIRES 0,5");
    ASSERT_TRUE(basic("MULTI 1,2,3").ok);
    EXPECT_EQ(ram()[0xC000], 0x12);
    EXPECT_EQ(ram()[0xC3E7], 0x12);
    EXPECT_EQ(ram()[0x0400], text_cell);
    EXPECT_EQ(memory().color_ram()[999] & 0x0F, 3);
    EXPECT_EQ(ram()[0x2000], 0xA5);
    EXPECT_EQ(ram()[0x3FFF], 0x5A);
    EXPECT_NE(peek(0xD016) & 0x10, 0);

    ASSERT_TRUE(basic("LOW COL 6,7,8").ok);
    EXPECT_EQ(peek(0xD021) & 0x0F, 6);
    EXPECT_EQ(peek(0xD020) & 0x0F, 8);
    EXPECT_EQ(ram()[0xC200], 0x72);

    basic("NRM");
    basic("MULTI 4,5,6");
    EXPECT_EQ(ram()[0x0400], 0x45);
    EXPECT_EQ(ram()[0xC000], 0x72);
}

// Numbers are checked before anything is drawn: huge ones would be undefined
// to convert and would keep LINE or ARC busy for minutes.
TEST_F(BasicGraphics, HugeNumbersAreIllegalQuantities) {
    basic("HIRES");
    for (const char* text : {"PLOT 1E6,0", "LINE 0,0,70000,0", "ARC 0,0,-1E9,1E9,5", "ROT 1E10,1",
                             "DRAW \"5\",0,-65537", "HIRES 65536"}) {
        expect_failure(text, "ILLEGAL QUANTITY");
    }
    EXPECT_TRUE(lit().empty());
    EXPECT_TRUE(basic("LINE -65536,0,65535,0").ok);
    EXPECT_EQ(lit().size(), 320u);
}

TEST_F(BasicGraphics, MissingOperandsDoNothing) {
    basic("HIRES");
    for (const char* text : {"PLOT 5", "LINE 1,2,3", "REC 1,1,5", "BLOCK 1,1,,5", "CIRCLE", "ARC 1,2,3,4",
                             "ANGL 1,2,3", "DRAW \"5\",1", "PAINT", "ROT 1", "MULTI 1,2", "LOW COL 1,2"}) {
        EXPECT_TRUE(basic(text).ok) << text;
    }
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(state().draw_scale, 1);
}

// What the VIC-II shows after HIRES: the bitmap in the 320 x 200 window at
// (32, 35) of the frame, lit pixels in the pen colour, the rest in paper.
TEST_F(BasicGraphics, TheFrameShowsTheBitmap) {
    basic("HIRES 1,0");
    basic("REC 0,0,319,199");
    basic("BLOCK 100,50,103,52");
    basic("PLOT 101,51,2");
    frames(2);
    const uint32_t* frame = machine->get_frame_buffer();
    const int width = machine->get_frame_buffer_width();
    const uint32_t pen = frame[35 * width + 32];
    const uint32_t paper = frame[(35 + 1) * width + 32 + 1];
    ASSERT_NE(pen, paper);
    int wrong = 0;
    for (int y = 0; y < kHiresHeight; ++y) {
        for (int x = 0; x < kHiresWidth; ++x) {
            wrong += frame[(35 + y) * width + 32 + x] != (hires_pixel_set(memory(), x, y) ? pen : paper);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(frame[(35 + 51) * width + 32 + 101], paper);
    EXPECT_EQ(frame[(35 + 51) * width + 32 + 102], pen);
}
