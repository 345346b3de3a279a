// The SID player's display over the picture, read back from the platform
// core's frame buffer on PAL and NTSC machines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "platform/apple/platform_core.h"
#include "platform/apple/sid_overlay.h"
#include "support/paths.h"
#include "support/sid_file.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;
using vantrel::test::ManualClock;
using vantrel::test::ScratchDir;
using vantrel::test::SidFileSpec;

namespace {

constexpr char kGlyphChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.:-/><()";

// Palette indices the display uses.
constexpr uint8_t kBlack = 0, kWhite = 1, kRed = 2, kCyan = 3, kGreen = 5, kYellow = 7;
constexpr uint8_t kDarkGrey = 11, kGrey = 12, kLightGreen = 13, kLightBlue = 14, kLightGrey = 15;

struct OverlayRig {
    explicit OverlayRig(bool ntsc = false) {
        PlatformOptions options;
        options.data_dir = dir.path();
        options.resources_dir = dir / "no-resources";
        options.clock = &clock;
        core = std::make_unique<ApplePlatformCore>(std::move(options));
        CoreConfig config;
        config.video_standard = ntsc ? 1 : 0;
        started = core->initialize(config);
        core->runFrame();  // the first paced call only takes the time
    }

    SidPlayer& player() { return *core->machine()->sid_player; }
    int width() const { return core->getFrameDimensions().width; }
    int height() const { return core->getFrameDimensions().height; }

    bool load(SidFileSpec spec) {
        if (spec.data.empty()) spec.data = vantrel::test::asm_program("sid_tune");
        const std::string path = vantrel::test::write_sid_file(dir / "tune.sid", spec);
        std::string error;
        const bool ok = player().load_and_init(core->machine(), path, 0, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Paced ticks 20 ms apart, one emulated frame each on either standard.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance_ms(20.0);
            core->runFrameAtMost(1);
        }
    }

    uint32_t pixel(int x, int y) const { return core->frameBuffer()[size_t(y) * size_t(width()) + size_t(x)]; }
    bool is(int x, int y, uint8_t colour) const { return pixel(x, y) == kC64Palette[colour]; }

    // Text drawn at (x, y) in a colour, read back cell by cell: a cell with
    // no pixel of the colour reads as a space, an unknown pattern as '?'.
    std::string text(int x, int y, size_t cells, uint8_t colour) const {
        std::string s;
        for (size_t i = 0; i < cells; ++i, x += 8) {
            SidOverlayGlyph cell{};
            for (int row = 0; row < 8; ++row) {
                for (int bit = 0; bit < 8; ++bit) {
                    if (is(x + bit, y + row, colour)) cell[size_t(row)] |= uint8_t(0x80 >> bit);
                }
            }
            char c = cell == SidOverlayGlyph{} ? ' ' : '?';
            for (const char* g = kGlyphChars; *g && c == '?'; ++g) {
                if (*sid_overlay_glyph_for_char(*g) == cell) c = *g;
            }
            s += c;
        }
        return s;
    }
    // Every pixel of a rectangle has the colour.
    bool filled(int x0, int y0, int x1, int y1, uint8_t colour) const {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (!is(x, y, colour)) return false;
            }
        }
        return true;
    }

    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
    bool started = false;
};

// First column of the progress bar's fill and its lit length.
int bar_length(const OverlayRig& r, uint8_t colour) {
    int length = 0;
    while (length < 400 && r.is(21 + length, 75, colour)) ++length;
    return length;
}

// All 18 segments of the bar at x are unlit.
bool dark(const OverlayRig& r, int x, int top) {
    for (int j = 0; j < 18; ++j) {
        const int y = top + 118 - 5 * j;
        if (!r.filled(x, y, x + 8, y + 3, kDarkGrey)) return false;
    }
    return true;
}

}  // namespace

TEST(SidOverlayFont, FortyFourGlyphsLowerCaseAsCapitals) {
    EXPECT_EQ(std::string(kGlyphChars).size(), 44u);
    for (const char* g = kGlyphChars; *g; ++g) ASSERT_NE(sid_overlay_glyph_for_char(*g), nullptr) << *g;
    EXPECT_EQ(*sid_overlay_glyph_for_char('0'), (SidOverlayGlyph{0x1E, 0x21, 0x25, 0x29, 0x31, 0x21, 0x1E, 0x00}));
    EXPECT_EQ(*sid_overlay_glyph_for_char('Q'), (SidOverlayGlyph{0x1C, 0x22, 0x22, 0x22, 0x2A, 0x26, 0x1D, 0x00}));
    EXPECT_EQ(*sid_overlay_glyph_for_char('/'), (SidOverlayGlyph{0x00, 0x03, 0x0C, 0x30, 0xC0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(*sid_overlay_glyph_for_char(')'), (SidOverlayGlyph{0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x18, 0x30, 0x00}));
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(sid_overlay_glyph_for_char(c), sid_overlay_glyph_for_char(char(c - 32)));
    for (char c : {' ', '!', '_', '@', '\0', char(0xE9)}) EXPECT_EQ(sid_overlay_glyph_for_char(c), nullptr) << int(c);
}

TEST(SidOverlayDrawing, BoxesAndTextAreClippedToTheFrame) {
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        OverlayRig r(ntsc);
        ASSERT_TRUE(r.started);
        const int w = r.width(), h = r.height();
        ASSERT_EQ(h, ntsc ? 248 : 272);

        r.core->overlayDrawBox(100, 100, 10, 5, kLightBlue, kRed);
        EXPECT_TRUE(r.filled(100, 100, 109, 100, kLightBlue));
        EXPECT_TRUE(r.filled(100, 104, 109, 104, kLightBlue));
        EXPECT_TRUE(r.filled(100, 100, 100, 104, kLightBlue));
        EXPECT_TRUE(r.filled(109, 100, 109, 104, kLightBlue));
        EXPECT_TRUE(r.filled(101, 101, 108, 103, kRed));
        EXPECT_FALSE(r.is(110, 102, kRed));
        // High bits of a colour are ignored.
        r.core->overlayDrawBox(0, 0, 3, 3, 0xF0 | kWhite, 0x20 | kGreen);
        EXPECT_TRUE(r.is(0, 0, kWhite));
        EXPECT_TRUE(r.is(1, 1, kGreen));

        // Partly outside on every side: only the inside part is drawn.
        r.core->overlayDrawBox(-4, -4, 8, 8, kWhite, kCyan);
        r.core->overlayDrawBox(w - 4, h - 4, 8, 8, kWhite, kCyan);
        EXPECT_TRUE(r.is(3, 3, kWhite));
        EXPECT_TRUE(r.is(2, 2, kCyan));
        EXPECT_TRUE(r.is(w - 4, h - 4, kWhite));
        EXPECT_TRUE(r.is(w - 1, h - 1, kCyan));
        // 'E' on the last three rows: $3E, $20, $20.
        r.core->overlayDrawText(40, h - 3, "E", kYellow, kBlack);
        EXPECT_TRUE(r.filled(42, h - 3, 46, h - 3, kYellow));
        EXPECT_TRUE(r.is(41, h - 3, kBlack) && r.is(47, h - 3, kBlack));
        EXPECT_TRUE(r.is(42, h - 1, kYellow) && r.is(43, h - 1, kBlack));
        r.core->overlayDrawText(-600, -600, "CLIPPED", kYellow, kBlack);

        // Glyphs are opaque; characters without one leave their cell alone;
        // lower case is drawn as capitals; text stops past W - 16.
        r.core->overlayDrawBox(0, 150, w, 10, kRed, kRed);
        // Cells at W-48 .. W-8: 'c' at W - 16 is the last one drawn.
        r.core->overlayDrawText(w - 48, 151, "a b_cdef", kWhite, kBlack);
        EXPECT_EQ(r.text(w - 48, 151, 6, kWhite), "A B C ");
        EXPECT_TRUE(r.filled(w - 40, 151, w - 33, 158, kRed));  // the space
        EXPECT_TRUE(r.filled(w - 24, 151, w - 17, 158, kRed));  // '_'
        EXPECT_TRUE(r.filled(w - 8, 151, w - 1, 158, kRed));    // 'd'
        EXPECT_TRUE(r.is(w - 48, 151, kBlack));
    }
}

TEST(SidOverlayPanel, OneSongTuneWithoutTexts) {
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        OverlayRig r(ntsc);
        ASSERT_TRUE(r.load(SidFileSpec{}));
        r.frames(1);
        // Box at (12, 12), 360 x 110; the spectrum's box (x 92-291) covers
        // the middle of its bottom edge.
        EXPECT_TRUE(r.filled(12, 12, 371, 12, kLightBlue));
        EXPECT_TRUE(r.filled(12, 121, 91, 121, kLightBlue));
        EXPECT_TRUE(r.filled(292, 121, 371, 121, kLightBlue));
        EXPECT_TRUE(r.filled(12, 12, 12, 121, kLightBlue));
        EXPECT_TRUE(r.filled(371, 12, 371, 121, kLightBlue));
        EXPECT_TRUE(r.filled(13, 13, 370, 19, kBlack));
        EXPECT_EQ(r.text(20, 20, 1, kCyan), ">");
        EXPECT_EQ(r.text(30, 20, 14, kWhite), "UNKNOWN TITLE ");
        EXPECT_EQ(r.text(20, 32, 1, kGreen), "<");
        EXPECT_EQ(r.text(30, 32, 15, kLightGreen), "UNKNOWN AUTHOR ");
        EXPECT_TRUE(r.filled(13, 44, 370, 51, kBlack));  // no release line
        for (int x = 16; x <= 367; ++x) ASSERT_EQ(r.pixel(x, 58), 0xFF5B5B5Bu) << x;
        EXPECT_TRUE(r.is(15, 58, kBlack));
        EXPECT_TRUE(r.is(368, 58, kBlack));
        EXPECT_EQ(r.text(20, 64, 11, kYellow), "SONG 1 / 1 ");
        EXPECT_EQ(r.text(272, 64, 6, kLightGreen), "1-SID ");
        // Progress box at (20, 74), 344 x 6, empty at 0.
        EXPECT_TRUE(r.filled(20, 74, 363, 74, kGrey));
        EXPECT_TRUE(r.filled(20, 79, 363, 79, kGrey));
        EXPECT_TRUE(r.filled(21, 75, 362, 78, kDarkGrey));
        EXPECT_TRUE(r.filled(13, 80, 370, 100, kBlack));  // no hint line
    }
}

TEST(SidOverlayPanel, NamedTuneWithSongsAndStereo) {
    OverlayRig r;
    SidFileSpec s;
    s.name = "Cool tune";
    s.author = "a. person";
    s.released = "1987 Group";
    s.songs = 3;
    ASSERT_TRUE(r.load(s));
    ASSERT_TRUE(r.player().play_song(1));
    r.frames(1);
    EXPECT_EQ(r.text(30, 20, 10, kWhite), "COOL TUNE ");
    EXPECT_EQ(r.text(30, 32, 10, kLightGreen), "A. PERSON ");
    EXPECT_EQ(r.text(30, 44, 15, kLightGrey), "(C) 1987 GROUP ");
    EXPECT_EQ(r.text(20, 64, 11, kYellow), "SONG 2 / 3 ");
    EXPECT_EQ(r.text(20, 84, 26, kGrey), "ARROW KEYS: PREV/NEXT SONG");

    // The SID line by the SIDs present and the stereo setting.
    r.core->machine()->set_stereo_output(true);
    r.frames(1);
    EXPECT_EQ(r.text(272, 64, 12, kCyan), "1-SID STEREO");
    s.version = 3;
    s.sid2 = 0x42;
    ASSERT_TRUE(r.load(s));
    r.frames(1);
    EXPECT_EQ(r.text(272, 64, 12, kCyan), "2-SID STEREO");
    s.version = 4;
    s.data_offset = 126;
    s.sid3 = 0xE0;
    ASSERT_TRUE(r.load(s));
    r.frames(1);
    EXPECT_EQ(r.text(272, 64, 12, kYellow), "3-SID STEREO");
}

TEST(SidOverlayPanel, ProgressBarLengthAndColour) {
    OverlayRig r;
    ASSERT_TRUE(r.load(SidFileSpec{}));
    struct Row {
        uint64_t seconds;
        int length;
        uint8_t colour;
    };
    // 124 s is progress 0.689, 126 s exactly 0.7, 162 s 0.9.
    const Row rows[] = {{0, 0, kDarkGrey}, {124, 236, kGreen}, {126, 239, kYellow}, {162, 308, kRed}, {180, 342, kRed}};
    for (const Row& row : rows) {
        r.player().elapsed_frames = row.seconds * 50;
        r.core->renderSidOverlay();
        if (row.length == 0) {
            EXPECT_TRUE(r.filled(21, 75, 362, 78, kDarkGrey));
            continue;
        }
        EXPECT_EQ(bar_length(r, row.colour), row.length) << row.seconds;
        EXPECT_TRUE(r.filled(21, 75, 20 + row.length, 78, row.colour)) << row.seconds;
        if (row.length < 342) {
            EXPECT_TRUE(r.is(21 + row.length, 76, kDarkGrey)) << row.seconds;
        }
        EXPECT_TRUE(r.is(363, 76, kGrey));
    }
}

TEST(SidOverlaySpectrum, BarsRiseFallAndRestartWhenThePlayerStops) {
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        OverlayRig r(ntsc);
        // Voice 1 of two SIDs at $1CD6: band 8 (6,000-7,999) sums both.
        SidFileSpec s;
        s.version = 3;
        s.sid2 = 0x42;
        s.init_address = vantrel::test::kSidTuneTwoSidInit;
        ASSERT_TRUE(r.load(s));
        const int left = (384 - 200) / 2;
        const int top = (r.height() - 98) / 2;
        r.frames(1);
        float sum = 0.0f;
        for (int sid : {0, 1}) {
            Sid::VoiceMeter meters[3];
            r.core->machine()->sid_slots[size_t(sid)]->get_voice_debug(meters);
            ASSERT_GT(meters[0].level, 0.9f);
            sum += meters[0].level;
        }
        EXPECT_FLOAT_EQ(r.core->sidOverlayBars()[8], 0.4f * sum);
        for (int i = 0; i < 16; ++i) {
            if (i != 8) {
                EXPECT_EQ(r.core->sidOverlayBars()[size_t(i)], 0.0f) << i;
            }
        }
        r.frames(40);
        ASSERT_EQ(r.core->sidOverlayBars()[8], 1.0f);

        // Box at (X, Y + 28), 200 x 98.
        EXPECT_TRUE(r.filled(left, top + 28, left + 199, top + 28, kLightBlue));
        EXPECT_TRUE(r.filled(left, top + 125, left + 199, top + 125, kLightBlue));
        // Band 8 lit to the top: segment j spans rows Y+118-5j to Y+121-5j.
        const int x8 = left + 2 + 12 * 8;
        struct Segment {
            int j;
            uint8_t base, highlight;
        };
        for (const Segment& s : {Segment{0, 5, 13}, Segment{5, 5, 13}, Segment{6, 13, 7}, Segment{9, 7, 8},
                                 Segment{12, 8, 2}, Segment{17, 2, 10}}) {
            const int y = top + 118 - 5 * s.j;
            EXPECT_TRUE(r.is(x8, y, s.base) && r.is(x8 + 8, y, s.base)) << s.j;
            EXPECT_TRUE(r.filled(x8 + 1, y, x8 + 7, y, s.highlight)) << s.j;
            EXPECT_TRUE(r.filled(x8, y + 1, x8 + 8, y + 3, s.base)) << s.j;
            EXPECT_TRUE(r.filled(x8, y + 4, x8 + 8, y + 4, kBlack)) << s.j;  // gap row
        }
        EXPECT_TRUE(dark(r, x8 - 12, top));  // band 7

        // Gate off: the bar falls 0.05 a frame and is empty after 20 frames.
        r.core->machine()->memory->write_byte(0xD404, 0x10);
        r.core->machine()->memory->write_byte(0xD424, 0x10);
        r.frames(19);
        EXPECT_NEAR(r.core->sidOverlayBars()[8], 0.05f, 1e-4f);
        r.frames(1);
        EXPECT_NEAR(r.core->sidOverlayBars()[8], 0.0f, 1e-5f);
        EXPECT_TRUE(dark(r, x8, top));

        // Sound again, then the player stops: the bars go back to zero and
        // the machine's picture shows without the display.
        r.core->machine()->memory->write_byte(0xD404, 0x11);
        r.core->machine()->memory->write_byte(0xD424, 0x11);
        r.frames(3);
        EXPECT_GT(r.core->sidOverlayBars()[8], 0.5f);
        r.player().reset();
        r.frames(1);
        for (float bar : r.core->sidOverlayBars()) EXPECT_EQ(bar, 0.0f);
        EXPECT_FALSE(r.filled(12, 12, 371, 12, kLightBlue));
    }
}

TEST(SidOverlayPanel, TenAndAHalfSecondsShowANineteenPixelBar) {
    OverlayRig r;
    SidFileSpec s;
    s.name = "TEN SECONDS";
    ASSERT_TRUE(r.load(s));
    r.frames(525);
    EXPECT_EQ(r.core->emulatedFrameCount(), 525u);
    EXPECT_EQ(r.text(30, 20, 11, kWhite), "TEN SECONDS");
    EXPECT_EQ(bar_length(r, kGreen), 19);
}
