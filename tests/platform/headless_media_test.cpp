// Program files and archives given to the headless runner as FILE, on the
// real machine with no ROM image anywhere: the soft KERNAL runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_program.h"
#include "platform/headless/headless_runner.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/hostile_files.h"
#include "support/media_images.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ArchiveKind;
using vantrel::test::ScratchDir;

namespace {

struct MediaRun {
    int status = -1;
    std::string err;
    std::vector<std::string> lines;
};

MediaRun run_file(const ScratchDir& dir, const std::string& file, const std::string& seconds = "10") {
    std::vector<std::string> args = {"--warp", "--seconds", seconds, "--screen-text", "--data-dir", dir / "data", file};
    std::ostringstream out, err;
    MediaRun r;
    r.status = vantrel::headless::run(args, out, err);
    r.err = err.str();
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    return r;
}

int find_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == wanted) return int(i);
    }
    return -1;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A tokenised one-line BASIC program at $0801, load address first.
std::string basic_prg(const std::string& line) {
    const std::vector<uint8_t> image = vantrel::softkernal::serialize_basic_program({{10, line}}, 0x0801);
    return std::string(image.begin(), image.end());
}

}  // namespace

TEST(HeadlessMedia, AZipStartsItsLoaderProgram) {
    ScratchDir dir;
    const std::string zip = dir / "game.zip";
    vantrel::test::write_archive(zip, ArchiveKind::Zip,
                                 {{"game.prg", basic_prg("PRINT \"GAME\"")},
                                  {"loader.prg", basic_prg("PRINT \"LOADER\"")},
                                  {"readme.txt", "read me"},
                                  {"__MACOSX/._loader.prg", basic_prg("PRINT \"FORK\"")}});
    const MediaRun r = run_file(dir, zip);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, "LOADER"), 0) << joined(r.lines);
    EXPECT_LT(find_line(r.lines, "GAME"), 0);
}

// A member is unpacked only into the data folder's own private folder: one
// that is a link or a pipe is never followed nor opened, and the refusal
// names it.
TEST(HeadlessMedia, AnArchiveRefusedForItsPrivateFolderNamesIt) {
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a link");
        ScratchDir dir;
        ScratchDir outside;
        const std::string zip = dir / "game.zip";
        vantrel::test::write_archive(zip, ArchiveKind::Zip, {{"hello.prg", basic_prg("PRINT \"HELLO\"")}});
        std::filesystem::create_directories(dir / "data");
        std::optional<vantrel::test::GuardedFifo> fifo;
        if (pipe) fifo.emplace(dir / "data/.private");
        else std::filesystem::create_symlink(outside.path(), dir / "data/.private");
        const MediaRun r = run_file(dir, zip);
        EXPECT_EQ(r.status, 2);
        const std::string why = pipe ? ".private: not a folder" : ".private: a symbolic link, never followed";
        EXPECT_NE(r.err.find("failed to extract archive entry: hello.prg (" + why + ")"), std::string::npos) << r.err;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 0);
        if (fifo) {
            EXPECT_FALSE(fifo->waited());
        }
    }
}

// Compressed TAR archives by each of their usual names, a P00 file and a
// ZIP holding one start the program they hold.
TEST(HeadlessMedia, EveryArchiveNameAndP00FilesStartTheirProgram) {
    ScratchDir dir;
    std::string p00 = std::string("C64File\0", 8) + "HELLO";
    p00.resize(26, '\0');
    p00 += basic_prg("PRINT \"FROM P00\"");
    const struct {
        const char* file;
        ArchiveKind kind;
        const char* member;
        std::string data;
        const char* shown;
    } cases[] = {
        {"game.tar.xz", ArchiveKind::TarXz, "game.prg", basic_prg("PRINT \"FROM XZ\""), "FROM XZ"},
        {"game.txz", ArchiveKind::TarXz, "game.prg", basic_prg("PRINT \"FROM TXZ\""), "FROM TXZ"},
        {"game.tgz", ArchiveKind::TarGz, "game.prg", basic_prg("PRINT \"FROM TGZ\""), "FROM TGZ"},
        {"game.tbz2", ArchiveKind::TarBz2, "game.prg", basic_prg("PRINT \"FROM TBZ2\""), "FROM TBZ2"},
        {"game.tar.bz2", ArchiveKind::TarBz2, "game.prg", basic_prg("PRINT \"FROM BZ2\""), "FROM BZ2"},
        {"hello.zip", ArchiveKind::Zip, "hello.p00", p00, "FROM P00"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        vantrel::test::write_archive(path, c.kind, {{c.member, c.data}});
        const MediaRun r = run_file(dir, path);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_GE(find_line(r.lines, c.shown), 0) << c.file << "\n" << joined(r.lines);
    }
    dir.write("hello.p00", p00);
    const MediaRun r = run_file(dir, dir / "hello.p00");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, "FROM P00"), 0) << joined(r.lines);
}

TEST(HeadlessMedia, BasicTextRunsInLineOrder) {
    ScratchDir dir;
    const std::string tgz = dir / "prog.tar.gz";
    vantrel::test::write_archive(tgz, ArchiveKind::TarGz, {{"prog.bas", "20 PRINT \"SECOND\"\n10 PRINT \"FIRST\"\n"}});
    const MediaRun r = run_file(dir, tgz);
    ASSERT_EQ(r.status, 0) << r.err;
    const int first = find_line(r.lines, "FIRST");
    ASSERT_GE(first, 0) << joined(r.lines);
    EXPECT_EQ(find_line(r.lines, "SECOND"), first + 1);
}

TEST(HeadlessMedia, AT64RunsItsFirstEntry) {
    ScratchDir dir;
    const std::string program = basic_prg("PRINT \"FROM TAPE\"").substr(2);
    std::string t64(64 + 2 * 32, '\0');
    t64.replace(0, 19, "C64 tape image file");
    t64[34] = 2;  // two directory slots, the first one free
    char* entry = t64.data() + 96;
    entry[0] = 1;
    entry[2] = 0x01;
    entry[3] = 0x08;
    const uint16_t end = uint16_t(0x0801 + program.size());
    entry[4] = char(end & 0xFF);
    entry[5] = char(end >> 8);
    entry[8] = char(t64.size());
    dir.write("tape.t64", t64 + program);
    const MediaRun r = run_file(dir, dir / "tape.t64");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, "FROM TAPE"), 0) << joined(r.lines);
}

TEST(HeadlessMedia, MachineCodeStartsAtItsAddressWithNothingTyped) {
    ScratchDir dir;
    // LDX #0; LDA text,X; BEQ stop; STA $0720,X; INX; BNE loop; stop: JMP stop
    const std::string code = std::string("\xA2\x00\xBD\x11\xC0\xF0\x06\x9D\x20\x07\xE8\xD0\xF5\x4C\x0D\xC0", 16);
    const std::string text = std::string("\x03\x0F\x04\x05\x20\x12\x15\x0E\x13\x00", 10);  // "CODE RUNS"
    dir.write("code.prg", std::string("\x00\xC0", 2) + code + std::string(1, '\xEA') + text);
    const MediaRun r = run_file(dir, dir / "code.prg");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 25u);
    EXPECT_EQ(r.lines[20].substr(0, 9), "CODE RUNS") << joined(r.lines);
    EXPECT_LT(find_line(r.lines, "RUN"), 0);
}


// Tapes, cartridges and tapecart images reach their loaders from FILE.
TEST(HeadlessMedia, ATapeWithABasicProgramRunsIt) {
    using namespace vantrel::test;
    ScratchDir dir;
    KernalTapeBuilder tape;
    tape.program(0x0801, basic_print_program("1000+42"));
    write_file(dir / "prog.tap", tap_file_bytes(tap_v1_data(tape.pulses)));
    const MediaRun r = run_file(dir, dir / "prog.tap");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, " 1042"), 0) << joined(r.lines);
}

// A machine-code program on a tape is started as the same program in a
// program file: by SYS at READY, so its RTS comes back to BASIC.
TEST(HeadlessMedia, MachineCodeOnATapeStartsAsItsProgramFileDoes) {
    using namespace vantrel::test;
    for (const uint16_t start : {0xC000, 0x1000}) {
        ScratchDir dir;
        std::vector<uint8_t> code = white_border_program();
        code.erase(code.begin(), code.begin() + 2);
        KernalTapeBuilder tape;
        tape.program(start, code);
        write_file(dir / "white.tap", tap_file_bytes(tap_v1_data(tape.pulses)));
        const std::string png = dir / "white.png";
        const HeadlessRun r =
            run_headless({"--warp", "--frames", "250", "--screen-text", "--png", png, dir / "white.tap"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(border_pixel(png), kWhitePixel) << std::hex << start;
        EXPECT_NE(r.out.find("\nSYS" + std::to_string(start) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nREADY.\n"), std::string::npos) << r.out;
    }
}

TEST(HeadlessMedia, ACartridgeStartsAndABrokenOneIsRefused) {
    using namespace vantrel::test;
    ScratchDir dir;
    std::vector<uint8_t> crt = crt_image({}, {{asm_program("cart_hello")}});
    write_file(dir / "cart.crt", crt);
    // The machine is powered on with the cartridge: it has started at once,
    // with no READY to wait for.
    // So is a cartridge that an archive starts.
    write_archive(dir / "cart.zip", ArchiveKind::Zip, {{"cart.crt", std::string(crt.begin(), crt.end())}});
    for (const std::string file : {"cart.crt", "cart.zip"}) {
        const MediaRun r = run_file(dir, dir / file, "3");
        ASSERT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_NE(joined(r.lines).find("HELLO FROM THE CARTRIDGE"), std::string::npos) << file << joined(r.lines);
    }

    crt[0] = 'X';
    write_file(dir / "bad.crt", crt);
    const MediaRun bad = run_file(dir, dir / "bad.crt");
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.err, "vantrel-headless: " + (dir / "bad.crt") + ": bad CRT signature\n");
}

// Bank switching and the clock port, driven by the cartridge's own code.
namespace {

// An assembled 8 KB ROML image, padded as an EPROM would be.
std::vector<uint8_t> roml_image(const std::string& name) {
    std::vector<uint8_t> rom = vantrel::test::asm_program(name);
    EXPECT_FALSE(rom.empty()) << name;
    rom.resize(0x2000, 0xFF);
    return rom;
}

MediaRun run_cartridge(const ScratchDir& dir, uint16_t type, const std::vector<vantrel::test::CrtPacket>& packets) {
    vantrel::test::CrtHeader h;
    h.hardware_type = type;
    vantrel::test::write_file(dir / "cart.crt", vantrel::test::crt_image(h, packets));
    return run_file(dir, dir / "cart.crt", "5");
}

}  // namespace

TEST(HeadlessMedia, AMagicDeskCartridgeRunsOnInItsNextBank) {
    ScratchDir dir;
    const std::vector<uint8_t> bank0 = roml_image("cart_magic_desk");
    std::vector<uint8_t> bank1 = bank0;
    const std::string text = "TEXT OF BANK 0";
    const auto at = std::search(bank1.begin(), bank1.end(), text.begin(), text.end());
    ASSERT_NE(at, bank1.end());
    at[text.size() - 1] = '1';
    const MediaRun r = run_cartridge(dir, 19 /* MAGIC_DESK */, {{bank0, 0}, {bank1, 1}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], "TEXT OF BANK 0") << joined(r.lines);
    EXPECT_EQ(r.lines[1], "TEXT OF BANK 1") << joined(r.lines);
}

TEST(HeadlessMedia, AnMmc64CartridgeReadsTheRrNetSignature) {
    ScratchDir dir;
    const MediaRun r = run_cartridge(dir, 37 /* MMC64 */, {{roml_image("cart_mmc64")}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "FBFF51E1") << joined(r.lines);
}

TEST(HeadlessMedia, ATapecartImageBootsItsProgram) {
    using namespace vantrel::test;
    ScratchDir dir;
    // Writes "OK" to the top-left screen cells and stays.
    const std::vector<uint8_t> show_ok = {0xA9, 0x0F, 0x8D, 0x00, 0x04, 0xA9, 0x0B,
                                          0x8D, 0x01, 0x04, 0x4C, 0x0A, 0xC0};
    std::vector<uint8_t> flash(0x100, 0xFF);
    flash[0x10] = 0x00;
    flash[0x11] = 0xC0;
    std::copy(show_ok.begin(), show_ok.end(), flash.begin() + 0x12);
    TcrtHeader h;
    h.data_offset = 0x10;
    h.data_length = uint16_t(show_ok.size() + 2);
    write_file(dir / "boot.tcrt", tcrt_image(h, flash));
    const MediaRun r = run_file(dir, dir / "boot.tcrt");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0].substr(0, 2), "OK") << joined(r.lines);
}

// The image's boot program talks to the tapecart over the cassette port: it
// asks for the device information and reads 16 bytes of the flash, and shows
// both (tests/asm/tapecart_client.s, with its script at $C800).
TEST(HeadlessMedia, ATapecartClientReadsTheModuleOverThePort) {
    using namespace vantrel::test;
    ScratchDir dir;
    std::vector<uint8_t> flash = {0x00, 0xC0};
    const std::vector<uint8_t> client = asm_program("tapecart_client");
    flash.insert(flash.end(), client.begin(), client.end());
    flash.resize(2 + 0x800, 0x00);
    // $01, then $10 of 16 bytes from offset $1000.
    const std::vector<uint8_t> script = {1, 0x01, 24, 6, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 16, 0xFF};
    flash.insert(flash.end(), script.begin(), script.end());
    TcrtHeader h;
    h.data_length = uint16_t(flash.size());
    const std::string text = "HELLO FROM FLASH";
    flash.resize(0x1000, 0xFF);
    flash.insert(flash.end(), text.begin(), text.end());
    write_file(dir / "client.tcrt", tcrt_image(h, flash));
    const MediaRun r = run_file(dir, dir / "client.tcrt");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "TAPECART V1.0 W25QFLASH@" + text) << joined(r.lines);
}


// Disks start through the fake load with the high-level drive: the program
// that looks most like the disk's start program is placed and run.
TEST(HeadlessMedia, ADiskRunsItsMainProgram) {
    using namespace vantrel::test;
    if (!cc1541_installed()) GTEST_SKIP() << "cc1541 is not installed";
    ScratchDir dir;
    const std::string d64 = write_cc1541_disk(dir / "disk.d64", "demo disk",
                                              {{"INTRO", basic_program_file("PRINT \"INTRO\"")},
                                               {"README", basic_program_file("PRINT \"README\"")},
                                               {"MAIN", basic_program_file("PRINT \"MAIN\"")}});
    const MediaRun r = run_file(dir, d64, "12");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, "MAIN"), 0) << joined(r.lines);
    EXPECT_LT(find_line(r.lines, "INTRO"), 0);
    EXPECT_LT(find_line(r.lines, "README"), 0);
}

TEST(HeadlessMedia, AZipOfADiskSetStartsTheFirstDisk) {
    using namespace vantrel::test;
    ScratchDir dir;
    const auto image = [&](const std::string& name, const std::string& text) {
        const std::vector<uint8_t> bytes =
            read_file(write_disk(dir / name, "game", {{"GAME", basic_program_file("PRINT \"" + text + "\"")}}));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string zip = dir / "game.zip";
    write_archive(zip, ArchiveKind::Zip,
                  {{"Game (Disk 2).d64", image("two.d64", "DISK TWO")}, {"Game (Disk 1).d64", image("one.d64", "DISK ONE")}});
    const MediaRun r = run_file(dir, zip);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(find_line(r.lines, "DISK ONE"), 0) << joined(r.lines);
    EXPECT_LT(find_line(r.lines, "DISK TWO"), 0);
}

// A folder named like an archive is a folder: a program in "my.zip/"
// starts, and with a data folder named "data.zip" the member a ZIP's start
// unpacks into it starts too.
TEST(HeadlessMedia, AFolderNamedLikeAnArchiveIsAFolder) {
    ScratchDir dir;
    dir.write("my.zip/game.prg", basic_prg("PRINT \"IN FOLDER\""));
    const MediaRun in_folder = run_file(dir, dir / "my.zip/game.prg");
    ASSERT_EQ(in_folder.status, 0) << in_folder.err;
    EXPECT_GE(find_line(in_folder.lines, "IN FOLDER"), 0) << joined(in_folder.lines);

    vantrel::test::write_archive(dir / "game.zip", ArchiveKind::Zip, {{"game.prg", basic_prg("PRINT \"FROM ZIP\"")}});
    std::vector<std::string> args = {"--warp", "--seconds", "10", "--screen-text", "--data-dir", dir / "data.zip",
                                     dir / "game.zip"};
    std::ostringstream out, err;
    ASSERT_EQ(vantrel::headless::run(args, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("\nFROM ZIP\n"), std::string::npos) << out.str();
}
