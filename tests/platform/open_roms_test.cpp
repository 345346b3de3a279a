// The open replacement ROM set under the profile "or": outside test data,
// read in place through links from a scratch data folder's roms/open/. It
// boots to its own READY, and the disk commands of its BASIC reach the
// high-level drive through the KERNAL traps and BASIC interceptions, or,
// with the traps off, through the KERNAL's own serial code on the lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "platform/apple/platform_core.h"
#include "support/paths.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

namespace fs = std::filesystem;
using vantrel::test::HeadlessRun;
using vantrel::test::ScratchDir;
using vantrel::test::link_open_roms;

namespace {

// A disk "OPEN DISK" written to `dir`/open.d64 with these program files.
std::string disk_with(const ScratchDir& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    D64Image disk;
    std::string error;
    EXPECT_TRUE(disk.create_empty(D64Image::DiskFormat::D64, "OPEN DISK", "OD", &error)) << error;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(disk.save_prg_file(name, bytes, &error)) << error;
    const std::string path = dir / "open.d64";
    EXPECT_TRUE(disk.save_to_file(path, &error)) << error;
    return path;
}

// A disk holding two BASIC programs, PRINT"HI" and PRINT"HO".
std::string two_program_disk(const ScratchDir& dir) {
    const std::vector<uint8_t> hi = {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99, 0x22, 'H', 'I', 0x22, 0x00, 0x00, 0x00};
    std::vector<uint8_t> ho = hi;
    ho[9] = 'O';
    return disk_with(dir, {{"HI", hi}, {"HO", ho}});
}

bool screen_has(const HeadlessRun& r, const std::string& line) {
    for (const std::string& l : r.lines) {
        if (l.rfind(line, 0) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(HeadlessOpenRoms, BootsToTheOpenBasicsReady) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    // Without a profile given the first available one in menu order is taken:
    // no stock images, so the open set.
    for (const std::vector<std::string>& profile : {std::vector<std::string>{"--profile", "or"}, {}}) {
        std::vector<std::string> args = {"--warp", "--frames", "150", "--screen-text"};
        args.insert(args.end(), profile.begin(), profile.end());
        const HeadlessRun r = vantrel::test::run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("OPEN ROMS"), std::string::npos) << r.out;
        EXPECT_TRUE(screen_has(r, "READY.")) << r.out;
    }
}

// LOAD"$" and LOAD"*" are served by the LOAD trap; SAVE goes through the
// serial traps to the drive, which writes the disk back; the BASIC's OPEN of
// the command channel, which it answers with an error, is carried out.
TEST(HeadlessOpenRoms, ListsLoadsSavesAndScratchesThroughTheTraps) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    const std::string disk = two_program_disk(data);
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--seconds", "12", "--screen-text", "--profile", "or", "--attach", disk, "--type",
         "LOAD\"$\",8\nLIST\nLOAD\"*\",8\nRUN\n10 PRINT\"SAVED\"\nSAVE\"NEW\",8\nOPEN15,8,15,\"S:HO\"\n"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(screen_has(r, "0 \"OPEN DISK       \" OD 2A")) << r.out;
    EXPECT_TRUE(screen_has(r, "1    \"HO\"               PRG")) << r.out;
    EXPECT_TRUE(screen_has(r, "HI")) << r.out;  // the first program ran
    EXPECT_FALSE(screen_has(r, "?")) << r.out;  // no error stayed on the screen

    D64Image after;
    std::string error;
    ASSERT_TRUE(after.loadFromFile(disk, &error)) << error;
    const auto saved = after.loadFileData("NEW");
    ASSERT_TRUE(saved);
    EXPECT_NE(std::string(saved->begin(), saved->end()).find("SAVED"), std::string::npos);
    EXPECT_FALSE(after.loadFileData("HO")) << "scratched";
    EXPECT_TRUE(after.loadFileData("HI"));
}

// Typed lines wait after each RETURN until the screen editor waits for keys
// again: nothing is typed while machine code keeps the processor busy (the
// KERNAL's keyboard buffer would keep ten keys and drop the rest).
TEST(HeadlessOpenRoms, TypedLinesWaitForTheEditorAfterEveryReturn) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    // At $C000: X and Y count down 256 x 256 times, eight times over
    // ($FB), about 2.7 s.
    const std::vector<uint8_t> busy = {0x00, 0xC0, 0xA9, 0x08, 0x85, 0xFB, 0xA2, 0x00, 0xA0, 0x00, 0x88,
                                       0xD0, 0xFD, 0xCA, 0xD0, 0xFA, 0xC6, 0xFB, 0xD0, 0xF6, 0x60};
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--seconds", "20", "--screen-text", "--profile", "or", "--attach", disk_with(data, {{"BUSY", busy}}),
         "--type", "LOAD\"BUSY\",8,1\nSYS49152\nPRINT\"AFTER ONE\":PRINT\"AFTER TWO\"\n"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(screen_has(r, "AFTER ONE")) << r.out;
    EXPECT_TRUE(screen_has(r, "AFTER TWO")) << r.out;
}

// Keys go on into machine code that reads them through the KERNAL slower
// than they are typed: the typist waits while the buffer is full and every
// key arrives, in order.
TEST(HeadlessOpenRoms, TypedKeysWaitForRoomInTheBufferOfAProgramReadingSlowly) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    // At $C000: about ten frames of counting down, then GETIN; a key other
    // than RETURN is printed and the loop goes on, RETURN ends it.
    const std::vector<uint8_t> slow = {0x00, 0xC0, 0xA2, 0xA0, 0xA0, 0x00, 0x88, 0xD0, 0xFD, 0xCA, 0xD0,
                                       0xF8, 0x20, 0xE4, 0xFF, 0xC9, 0x00, 0xF0, 0xEF, 0xC9, 0x0D, 0xF0,
                                       0x06, 0x20, 0xD2, 0xFF, 0x4C, 0x00, 0xC0, 0x60};
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--seconds", "20", "--screen-text", "--profile", "or", "--attach", disk_with(data, {{"SLOW", slow}}),
         "--type", "LOAD\"SLOW\",8,1\nSYS49152\nABCDEFGHIJKLMNOPQRSTUVWXYZ\n"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    // The program prints the keys under its SYS line, and READY follows.
    const size_t sys = size_t(std::find(r.lines.begin(), r.lines.end(), "SYS49152") - r.lines.begin());
    ASSERT_LT(sys + 2, r.lines.size()) << r.out;
    EXPECT_EQ(r.lines[sys + 1], "ABCDEFGHIJKLMNOPQRSTUVWXYZ") << r.out;
    EXPECT_EQ(r.lines[sys + 2], "READY.") << r.out;
    EXPECT_EQ(r.err, "");
}

// A machine-code program file given as FILE runs and its RTS comes back to
// the open BASIC's READY.
TEST(HeadlessOpenRoms, AProgramFileAboveBasicRunsAndReturnsToReady) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    const std::string program = data / "white.prg";
    const std::string png = data / "white.png";
    vantrel::test::write_file(program, vantrel::test::white_border_program());
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--frames", "250", "--screen-text", "--profile", "or", "--png", png, program}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vantrel::test::border_pixel(png), vantrel::test::kWhitePixel);
    EXPECT_NE(r.out.find("OPEN ROMS"), std::string::npos) << r.out;
    EXPECT_FALSE(screen_has(r, "BRK")) << r.out;
}

// The same program on a tape, at $C000 and at $1000, starts by SYS as well.
TEST(HeadlessOpenRoms, AMachineCodeTapeRunsAndReturnsToReady) {
    REQUIRE_OPEN_ROMS();
    for (const uint16_t start : {0xC000, 0x1000}) {
        ScratchDir data;
        link_open_roms(data);
        std::vector<uint8_t> code = vantrel::test::white_border_program();
        code.erase(code.begin(), code.begin() + 2);
        vantrel::test::KernalTapeBuilder tape;
        tape.program(start, code);
        const std::string tap = data / "white.tap";
        const std::string png = data / "white.png";
        vantrel::test::write_file(tap, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
        const HeadlessRun r = vantrel::test::run_headless(
            {"--warp", "--frames", "250", "--screen-text", "--profile", "or", "--png", png, tap}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(vantrel::test::border_pixel(png), vantrel::test::kWhitePixel) << std::hex << start;
        EXPECT_TRUE(screen_has(r, "SYS" + std::to_string(start))) << r.out;
        EXPECT_FALSE(screen_has(r, "BRK")) << r.out;
    }
}

TEST(HeadlessOpenRoms, AnImageOfTheWrongSizeIsRefusedWithItsSize) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    fs::remove(data / "roms/open/basic_generic.rom");
    data.write("roms/open/basic_generic.rom", std::string(8000, 'x'));
    const HeadlessRun r = vantrel::test::run_headless({"--profile", "or", "--frames", "1"}, data);
    EXPECT_EQ(r.status, 1);
    const std::string path = fs::absolute(data / "roms/open/basic_generic.rom").lexically_normal().string();
    EXPECT_EQ(r.err, "vantrel-headless: ROM profile OpenROMs is not available: " + path +
                         ": 8000 bytes is not the size of the OpenROMs BASIC (8192 bytes)\n");
}

namespace {

// A platform core on the open set with a disk in the high-level drive, run
// frame by frame, its typed text and screen read directly.
struct OpenRomMachine {
    explicit OpenRomMachine(bool traps) {
        link_open_roms(dir);
        disk = two_program_disk(dir);
        vantrel::apple::PlatformOptions options;
        options.data_dir = dir.path();
        options.clock = &clock;
        options.rom_profile = rom_profiles::OpenROMs;
        core = std::make_unique<vantrel::apple::ApplePlatformCore>(std::move(options));
        started = core->initialize(vantrel::apple::CoreConfig{});
        if (!started) return;
        if (!traps) {
            core->machine()->cpu->loader = nullptr;
            core->drive()->serve_lines = true;
        }
        core->runFrameAtMost(1);
        started = run_until("READY.", 300) && core->insertDisk(disk, 8);
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i) {
            clock.advance_ms(20.0);
            core->runFrameAtMost(1);
        }
    }
    // Frames until the screen's last non-empty line reads `text`.
    bool run_until(const std::string& text, int frames) {
        for (int i = 0; i < frames; ++i) {
            clock.advance_ms(20.0);
            core->runFrameAtMost(1);
            if (last_line() == text) return true;
        }
        return false;
    }
    // The screen's non-empty lines, from the bottom up.
    std::vector<std::string> lines_up() const {
        const std::string screen = core->getScreenText();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < screen.size()) {
            size_t end = screen.find('\n', start);
            if (end == std::string::npos) end = screen.size();
            std::string line = screen.substr(start, end - start);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) lines.insert(lines.begin(), line);
            start = end + 1;
        }
        return lines;
    }
    std::string last_line() const {
        const std::vector<std::string> lines = lines_up();
        return lines.empty() ? std::string() : lines[0];
    }
    // The last command's VERIFY found a difference: the traps leave ST bit 4
    // for the program; the open KERNAL's own code reports it and clears ST.
    bool verify_failed() const {
        const std::vector<std::string> lines = lines_up();
        return (core->machine()->memory->ram()[0x90] & 0x10) != 0 ||
               (lines.size() > 1 && lines[1] == "?VERIFY ERROR");
    }
    // Types a line and runs until READY. stands under it again.
    bool command(const std::string& line, int frames = 1500) {
        core->typeString(line + "\n");
        run(40);
        return run_until("READY.", frames);
    }
    ScratchDir dir;
    vantrel::test::ManualClock clock;
    std::unique_ptr<vantrel::apple::ApplePlatformCore> core;
    std::string disk;
    bool started = false;
};

}  // namespace

TEST(OpenRomSerial, ListsAndLoadsWithTheTrapsOnAndOff) {
    REQUIRE_OPEN_ROMS();
    for (const bool traps : {true, false}) {
        SCOPED_TRACE(traps ? "traps on" : "traps off");
        OpenRomMachine m(traps);
        ASSERT_TRUE(m.started) << m.core->getScreenText();
        ASSERT_TRUE(m.command("LOAD\"$\",8")) << m.core->getScreenText();
        ASSERT_TRUE(m.command("LIST")) << m.core->getScreenText();
        const std::string listing = m.core->getScreenText();
        EXPECT_NE(listing.find("\"OPEN DISK"), std::string::npos) << listing;
        EXPECT_NE(listing.find("\"HO\""), std::string::npos) << listing;
        ASSERT_TRUE(m.command("LOAD\"*\",8")) << m.core->getScreenText();
        ASSERT_TRUE(m.command("RUN")) << m.core->getScreenText();
        EXPECT_NE(m.core->getScreenText().find("\nHI"), std::string::npos) << m.core->getScreenText();
    }
}

// SAVE reaches the disk, and VERIFY compares: a program that differs from
// the one in memory is reported.
TEST(OpenRomSerial, SavesAndVerifiesWithTheTrapsOnAndOff) {
    REQUIRE_OPEN_ROMS();
    for (const bool traps : {true, false}) {
        SCOPED_TRACE(traps ? "traps on" : "traps off");
        OpenRomMachine m(traps);
        ASSERT_TRUE(m.started) << m.core->getScreenText();
        ASSERT_TRUE(m.command("LOAD\"HI\",8")) << m.core->getScreenText();
        ASSERT_TRUE(m.command("VERIFY\"HI\",8")) << m.core->getScreenText();
        EXPECT_FALSE(m.verify_failed()) << m.core->getScreenText();
        ASSERT_TRUE(m.command("VERIFY\"HO\",8")) << m.core->getScreenText();
        EXPECT_TRUE(m.verify_failed()) << m.core->getScreenText();
        m.core->typeString("10 PRINT\"SAVED\"\n");
        m.run(60);  // a program line answers nothing
        ASSERT_TRUE(m.command("SAVE\"NEW\",8")) << m.core->getScreenText();
        const auto saved = m.core->drive()->d64->loadFileData("NEW");
        ASSERT_TRUE(saved) << m.core->getScreenText();
        EXPECT_NE(std::string(saved->begin(), saved->end()).find("SAVED"), std::string::npos);
        ASSERT_TRUE(m.command("VERIFY\"NEW\",8")) << m.core->getScreenText();
        EXPECT_FALSE(m.verify_failed()) << m.core->getScreenText();
    }
}

// Where the open set's screen editor follows the stock one, the built-in
// KERNAL's agrees with it cell for cell: a routine printing through CHROUT
// that scrolls a two-row line off the top (it goes whole), reads $D3 and
// PLOT after 45 characters on two rows (45, and the second row), and $D6
// and $D3 after the 80th (the next row, column 0), onto row 0.
TEST(HeadlessOpenRoms, ItsScreenEditorAndTheBuiltInOneKeepLogicalLinesAlike) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    const std::string program = data / "lines.prg";
    vantrel::test::write_file(
        program,
        {0x00, 0xC0,
         0xA9, 0x93, 0x20, 0xD2, 0xFF,                                // CLR
         0xA2, 0x32, 0xA9, 0x4C, 0x20, 0xD2, 0xFF, 0xCA, 0xD0, 0xF8,  // 50 x L
         0xA9, 0x0D, 0x20, 0xD2, 0xFF, 0xA9, 0x4E, 0x20, 0xD2, 0xFF,  // RETURN, N
         0xA2, 0x16, 0xA9, 0x0D, 0x20, 0xD2, 0xFF, 0xCA, 0xD0, 0xF8,  // 22 x RETURN: row 24
         0xA2, 0x2D, 0xA9, 0x2A, 0x20, 0xD2, 0xFF, 0xCA, 0xD0, 0xF8,  // 45 x *
         0xA5, 0xD3, 0x85, 0xFC,                                      // $D3 -> $FC
         0x38, 0x20, 0xF0, 0xFF, 0x84, 0xFD, 0x86, 0xFE,              // PLOT: Y -> $FD, X -> $FE
         0xA2, 0x23, 0xA9, 0x2A, 0x20, 0xD2, 0xFF, 0xCA, 0xD0, 0xF8,  // 35 x *
         0xA5, 0xD6, 0x85, 0xFF, 0xA5, 0xD3, 0x85, 0xFB,              // $D6 -> $FF, $D3 -> $FB
         0xA2, 0x05, 0xB5, 0xFA, 0x9D, 0x00, 0x04, 0xCA, 0xD0, 0xF8,  // $FB-$FF -> $0401-$0405
         0x4C, 0x55, 0xC0});                                          // and stay
    std::vector<std::string> screens;
    for (const char* profile : {"or", "sk"}) {
        const HeadlessRun r = vantrel::test::run_headless(
            {"--warp", "--seconds", "5", "--screen-text", "--profile", profile, program}, data);
        ASSERT_EQ(r.status, 0) << profile << ": " << r.err;
        ASSERT_GE(r.lines.size(), 25u) << profile << "\n" << r.out;
        EXPECT_EQ(r.lines[0], "N@--WX") << profile << "\n" << r.out;
        EXPECT_EQ(r.lines[22], std::string(40, '*')) << profile << "\n" << r.out;
        EXPECT_EQ(r.lines[23], std::string(40, '*')) << profile << "\n" << r.out;
        screens.push_back(r.out);
    }
    EXPECT_EQ(screens[0], screens[1]);
}
