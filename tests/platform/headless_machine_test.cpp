// The headless runner over the real machine, in a fresh data folder with no
// ROM image anywhere: the soft KERNAL runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "platform/apple/image_audio_files.h"
#include "platform/headless/headless_runner.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

int find_line(const std::vector<std::string>& lines, const std::string& wanted, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == wanted) return int(i);
    }
    return -1;
}

}  // namespace

TEST(HeadlessMachine, BootsToReadyAndPrintsTheScreen) {
    ScratchDir data;
    const HeadlessRun r = run_headless({"--warp", "--frames", "20", "--screen-text"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 25u);
    EXPECT_GE(find_line(r.lines, "READY."), 0) << r.out;
    for (const std::string& line : r.lines) EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
}

TEST(HeadlessMachine, PngIsTheWholeFrame) {
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
        ScratchDir data;
        const std::string png = data / "frame.png";
        std::vector<std::string> args = {"--warp", "--frames", "10", "--png", png};
        if (ntsc) args.push_back("--ntsc");
        const HeadlessRun r = run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint32_t> pixels = vantrel::test::png_pixels(png, 384, ntsc ? 248 : 272);
        ASSERT_FALSE(pixels.empty());
        // The start-up text on its background, every pixel opaque.
        size_t other = 0;
        for (uint32_t p : pixels) {
            ASSERT_EQ(p >> 24, 0xFFu);
            other += p != pixels.front();
        }
        EXPECT_GT(other, 500u);
    }
}

TEST(HeadlessMachine, WavHoldsTheSoundOfTheRun) {
    ScratchDir data;
    const std::string wav_path = data / "run.wav";
    const HeadlessRun r = run_headless({"--warp", "--frames", "25", "--wav", wav_path}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    vantrel::apple::WavContents wav;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_wav(wav_path, wav, &error)) << error;
    EXPECT_EQ(wav.sample_rate, 44100);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_EQ(wav.samples.size(), 21995u);  // 25 PAL frames of 19,656 cycles
}

// The whole road from the command line to the BASIC interpreter and back to
// the screen: typed keys reach the soft KERNAL's keyboard poll, the direct-mode
// line runs, and its output stands under it.
TEST(HeadlessMachine, TypedPrintStatementAnswersUnderTheLine) {
    ScratchDir data;
    const HeadlessRun r = run_headless({"--warp", "--seconds", "10", "--type", "PRINT 6*7\n", "--screen-text"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    const int typed = find_line(r.lines, "PRINT 6*7");
    ASSERT_GE(typed, 0) << r.out;
    ASSERT_LT(size_t(typed + 1), r.lines.size()) << r.out;
    EXPECT_EQ(r.lines[size_t(typed + 1)], " 42") << r.out;
    EXPECT_GE(find_line(r.lines, "READY.", size_t(typed + 2)), typed + 2) << r.out;
}

// After each RETURN the rest of the text waits until the machine waits for
// keys again: nothing is typed into a running program that reads no keys
// (its keyboard buffer would keep ten keys and drop the rest), and a line
// input and a key prompt of the program each get their own line.
TEST(HeadlessMachine, TypedLinesWaitForTheMachineAfterEveryReturn) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> shown;
    } cases[] = {
        {"a program busy for seconds", "10 FORI=1TO2000:NEXT\nRUN\nPRINT\"AFTER ONE\":PRINT\"AFTER TWO\"\n",
         {"AFTER ONE", "AFTER TWO"}},
        {"a line input", "10 INPUTA$:PRINT\"GOT \"A$\nRUN\nHELLO\nPRINT\"DONE\"\n", {"GOT HELLO", "DONE"}},
        {"a key prompt", "10 GETA$:IFA$=\"\"THEN10\n20 PRINT\"KEY \"A$\nRUN\nX", {"KEY X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir data;
        const HeadlessRun r = run_headless({"--warp", "--seconds", "15", "--type", c.text, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        int at = 0;
        for (const std::string& line : c.shown) {
            at = find_line(r.lines, line, size_t(at));
            ASSERT_GE(at, 0) << line << "\n" << r.out;
        }
    }
}

// Keys go on into a running program while the keyboard buffer has room and
// wait while it is full: a program gets them whether it waits on location
// 198, reads the keyboard matrix itself, counts the keys in the buffer or
// takes them slower than they are typed.
TEST(HeadlessMachine, TypedKeysReachAProgramHoweverItReadsThem) {
    const struct {
        const char* name;
        const char* text;
        const char* seconds;
        const char* shown;
    } cases[] = {
        {"WAIT 198,1", "10 PRINT \"PRESS\":WAIT 198,1:GET A$:PRINT \"GOT \";A$\nRUN\nX", "8", "GOT X"},
        {"the matrix", "10 POKE56320,127:IF PEEK(56321)AND16 THEN 10\n20 PRINT \"SPACE SEEN\"\nRUN\n ", "12",
         "SPACE SEEN"},
        {"location 198", "10 IF PEEK(198)<2 THEN 10\n20 GET A$,B$:PRINT A$;B$\nRUN\nXY", "8", "XY"},
        {"a slow GET loop",
         "10 FOR I=1 TO 200:NEXT:GET K$:IF K$<>\"\" THEN PRINT K$;\n20 GOTO 10\nRUN\n"
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n",
         "25", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir data;
        const HeadlessRun r = run_headless({"--warp", "--seconds", c.seconds, "--type", c.text, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GE(find_line(r.lines, c.shown), 0) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A program that never asks for keys gets none: the rest waits, and what
// the run had no time to type is named in one line.
TEST(HeadlessMachine, TextLeftUntypedIsNamed) {
    ScratchDir data;
    const HeadlessRun r =
        run_headless({"--warp", "--seconds", "6", "--type", "10 GOTO 10\nRUN\nABCDEFGHIJ\nK", "--screen-text"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vantrel-headless: the run ended before --type typed its last 12 characters: ABCDEFGHIJ\\nK\n");
}

// One script types alike in warp and paced: keys are timed in the machine's
// frames, so even the jiffy clock the typed line prints is the same.
TEST(HeadlessMachine, TypedScriptShowsTheSameScreenInWarpAndPaced) {
    ScratchDir data;
    const std::vector<std::string> paced = {"--frames", "75", "--type", "?TI\nAB", "--screen-text"};
    std::vector<std::string> warp = paced;
    warp.push_back("--warp");
    const HeadlessRun w = run_headless(warp, data);
    const HeadlessRun p = run_headless(paced, data);
    ASSERT_EQ(w.status, 0) << w.err;
    ASSERT_EQ(p.status, 0) << p.err;
    const int typed = find_line(w.lines, "?TI");
    ASSERT_GE(typed, 0) << w.out;
    EXPECT_NE(w.lines[size_t(typed) + 1].find_first_of("123456789"), std::string::npos) << w.out;
    EXPECT_GE(find_line(w.lines, "AB"), 0) << w.out;
    EXPECT_EQ(w.out, p.out);
}

// The C64's own signs typed from host text: the up arrow is BASIC's power
// operator, and pound and left arrow reach the screen as their own characters.
TEST(HeadlessMachine, TypedSignsKeepTheirKeys) {
    ScratchDir data;
    const HeadlessRun r = run_headless({"--warp", "--seconds", "10", "--type",
                                        "PRINT 2^3,-2^2\nPRINT ASC(\"\xC2\xA3\")ASC(\"_\")ASC(\"\\\")\n",
                                        "--screen-text"},
                                       data);
    ASSERT_EQ(r.status, 0) << r.err;
    const int power = find_line(r.lines, "PRINT 2^3,-2^2");
    ASSERT_GE(power, 0) << r.out;
    EXPECT_EQ(r.lines[size_t(power + 1)], " 8        -4") << r.out;
    // The screen text shows pound as "$" and left arrow as a space; their codes tell them apart.
    const int signs = find_line(r.lines, "PRINT ASC(\"$\")ASC(\" \")ASC(\"$\")");
    ASSERT_GE(signs, 0) << r.out;
    EXPECT_EQ(r.lines[size_t(signs + 1)], " 92  95  92") << r.out;
}

// BASIC drives the RAM Expansion Unit through its registers at $DF00: a
// stash of four bytes, its status read twice (end of block and the 256 KB+
// size bit, then only the size bit), and a fetch of the bytes back.
TEST(HeadlessMachine, ReuStashesAndFetchesForTypedBasic) {
    ScratchDir data;
    const HeadlessRun r = run_headless({"--reu", "512", "--warp", "--seconds", "30", "--screen-text", "--type",
                                        "FOR I=0 TO 3:POKE 4096+I,65+I:NEXT\n"
                                        "POKE 57091,16:POKE 57095,4:POKE 57096,0:POKE 57089,176\n"
                                        "PRINT PEEK(57088):PRINT PEEK(57088)\n"
                                        "FOR I=0 TO 3:POKE 4096+I,0:NEXT:POKE 57089,177\n"
                                        "FOR I=0 TO 3:PRINT PEEK(4096+I);:NEXT\n"},
                                       data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("512K REU, 38911 BASIC BYTES FREE"), std::string::npos) << r.out;
    const int status = find_line(r.lines, "PRINT PEEK(57088):PRINT PEEK(57088)");
    ASSERT_GE(status, 0) << r.out;
    EXPECT_EQ(r.lines[size_t(status + 1)], " 80") << r.out;
    EXPECT_EQ(r.lines[size_t(status + 2)], " 16") << r.out;
    EXPECT_GE(find_line(r.lines, " 65  66  67  68", size_t(status)), 0) << r.out;
}

// Simons' BASIC through the runner's switch: a typed program's structured
// statements, error trap and CENTRE, two errors typed in direct mode; with
// the switch off its words are no statements.
TEST(HeadlessMachine, SimonsBasicRunsATypedProgram) {
    const struct {
        bool simons;
        const char* frames;
        const char* typed;
        std::vector<std::vector<std::string>> blocks;  // each a run of whole lines, in this order
    } runs[] = {
        {true, "1400",
         "10 REPEAT:I=I+1:PRINT I;:UNTIL I=5:PRINT\n"
         "20 ON ERROR GOTO 70\n"
         "30 EXEC P:PRINT \"BACK\";V:X=1/0\n"
         "40 PRINT \"NO\"\n"
         "50 PROC P\n"
         "60 V=7:END PROC\n"
         "70 PRINT \"ERR\";ERRLN:CENTRE \"MID\"\n"
         "RUN\n"
         "UNTIL 1\n"
         "FOR I=1 TO 11:DO:NEXT\n",
         {{"RUN", " 1  2  3  4  5", "BACK 7", "ERR 30", std::string(18, ' ') + "MID", "", "READY."},
          {"UNTIL 1", "", "?UNTIL WITHOUT REPEAT ERROR", "READY."},
          {"FOR I=1 TO 11:DO:NEXT", "", "?OUT OF MEMORY ERROR", "READY."}}},
        {false, "200", "HIRES 1,0\n", {{"HIRES 1,0", "", "?SYNTAX ERROR", "READY."}}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.typed);
        ScratchDir data;
        std::vector<std::string> args = {"--warp", "--frames", run.frames, "--type", run.typed, "--screen-text"};
        if (run.simons) args.insert(args.begin(), "--simons-basic");
        const HeadlessRun r = run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        size_t from = 0;
        for (const auto& block : run.blocks) {
            const int at = find_line(r.lines, block.front(), from);
            ASSERT_GE(at, 0) << block.front() << "\n" << r.out;
            for (size_t i = 0; i < block.size(); ++i) {
                ASSERT_LT(size_t(at) + i, r.lines.size()) << r.out;
                EXPECT_EQ(r.lines[size_t(at) + i], block[i]) << r.out;
            }
            from = size_t(at) + block.size();
        }
    }
}

// Simons' BASIC graphics typed through the runner: the PNG's 320 x 200
// window at (32, 35) holds exactly the pixels the shapes stand for, worked
// out here point by point, in white on black after HIRES 1,0.
TEST(HeadlessMachine, SimonsBasicGraphicsReachThePng) {
    constexpr int kWidth = 320, kHeight = 200;
    std::vector<bool> expected(size_t(kWidth) * kHeight, false);
    auto set = [&](int x, int y) { expected[size_t(y) * kWidth + size_t(x)] = true; };
    auto fill = [&](int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x) set(x, y);
        }
    };
    fill(40, 40, 60, 55);  // BLOCK; PLOT 50,50,2 twice leaves its pixel lit
    // LINE 150,60,100,20: right to left and upward, stepping x and y on the
    // error term; both end points are drawn.
    {
        int x = 150, y = 60;
        const int x2 = 100, y2 = 20, dx = 50, dy = -40;
        int err = dx + dy;
        for (;;) {
            set(x, y);
            if (x == x2 && y == y2) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x -= 1;
            if (e2 <= dx) err += dx, y -= 1;
        }
    }
    fill(200, 20, 260, 60);  // REC 200,20,60,40 painted inside: frame and interior
    for (int y = 147; y <= 149; ++y) set(100, y);  // ROT 2,3 turns "5" upward, three steps
    set(319, 199);                                 // PLOT 320,0 is outside and draws nothing

    ScratchDir data;
    const std::string png = data / "hires.png";
    const HeadlessRun r = run_headless(
        {"--simons-basic", "--warp", "--frames", "960", "--png", png, "--type",
         "HIRES 1,0:BLOCK 40,40,60,55:LINE 150,60,100,20:REC 200,20,60,40:PAINT 230,40\n"
         "ROT 2,3:DRAW \"5\",100,150:PLOT 319,199:PLOT 320,0:PLOT 50,50,2:PLOT 50,50,2\n"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint32_t> pixels = vantrel::test::png_pixels(png);
    ASSERT_FALSE(pixels.empty());
    C64 machine(C64::Options{});
    const uint32_t pen = machine.vic->get_color(1), paper = machine.vic->get_color(0);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t want = expected[size_t(y) * kWidth + size_t(x)] ? pen : paper;
            const uint32_t got = pixels[size_t(35 + y) * 384 + size_t(32 + x)];
            if (got != want && ++wrong <= 10) {
                ADD_FAILURE() << "(" << x << "," << y << ") is " << std::hex << got << ", not " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}
