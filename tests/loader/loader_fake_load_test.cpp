// The fake load: the program tests, the start-program choice on disks that
// cc1541 wrote, and placement with the high-level drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/loader/loader_fake_load.h"
#include "loader/loader_disk_rig.h"

using loadertest::LoaderDiskMachine;
using vantrel::test::basic_program_file;
using vantrel::test::DiskFile;
using vantrel::test::program_file;
using Bytes = std::vector<uint8_t>;

namespace {

// SEI; RTS at $C000, 20 bytes in all.
Bytes code_at_c000() {
    Bytes code(18, 0xEA);
    code[0] = 0x78;
    code[17] = 0x60;
    return program_file(0xC000, code);
}

// Loaded at $0800: the zero byte before BASIC text, then a BASIC program.
Bytes basic_from_0800() {
    Bytes basic = basic_program_file("PRINT 8");
    Bytes bytes(basic.size() + 1, 0x00);
    bytes[1] = 0x08;
    std::copy(basic.begin() + 2, basic.end(), bytes.begin() + 3);
    return bytes;
}

class FakeLoad : public LoaderDiskMachine {
protected:
    // Attaches a disk cc1541 wrote; false (the test skips) without the tool.
    bool attach_tool_disk(const std::vector<DiskFile>& files) {
        const std::string path = tool_disk("tool.d64", files);
        if (path.empty()) return false;
        EXPECT_TRUE(attach(path));
        return true;
    }
    // The program file whose body stands in RAM at its load address.
    bool placed(const Bytes& program) {
        const uint16_t at = uint16_t(program[0] | program[1] << 8);
        for (size_t i = 2; i < program.size(); ++i) {
            if (ram()[uint16_t(at + i - 2)] != program[i]) return false;
        }
        return true;
    }
};

#define ATTACH_TOOL_DISK(...)                                                                 \
    do {                                                                                      \
        if (!attach_tool_disk(__VA_ARGS__)) GTEST_SKIP() << "cc1541 is not installed";        \
    } while (0)

}  // namespace

TEST(FakeLoadTests, NamesAndDividers) {
    EXPECT_EQ(loader_normalize_directory_name(" \tmain\r\n"), "MAIN");
    EXPECT_EQ(loader_normalize_directory_name("a\xC1z"), "A\xC1Z");
    EXPECT_TRUE(loader_name_has_suffix("TITLE.PIC", ".PIC"));
    EXPECT_FALSE(loader_name_has_suffix("PIC", ".PIC"));
    const struct {
        const char* name;
        bool divider;
    } cases[] = {{"----------------", true}, {" = _ ", true}, {"   ", false}, {"", false}, {"--A--", false}};
    for (const auto& c : cases) EXPECT_EQ(loader_is_divider_name(c.name), c.divider) << '"' << c.name << '"';
}

TEST(FakeLoadTests, ProgramShapes) {
    // A title text, zero bytes, then code: the entry is the code's address.
    Bytes tail = program_file(0x0400, {'G', 'A', 'M', 'E', ' ', '1', 0, 0, 0x78, 0x60});
    EXPECT_EQ(loader_low_machine_tail_entry(tail), 0x0408);
    EXPECT_FALSE(loader_low_machine_tail_entry(program_file(0x0400, {'A', 'B', 0, 0x78, 0x60, 0, 0})));
    EXPECT_FALSE(loader_low_machine_tail_entry(program_file(0x0900, {'G', 'A', 'M', 'E', 0, 0x78})));
    EXPECT_FALSE(loader_low_machine_tail_entry(program_file(0x0400, {'G', 'A', 'M', 'E', 'S', 'S'})));

    // The first data word points at a first instruction inside the file.
    Bytes pointer = program_file(0x0400, Bytes(22, 0));
    pointer[2] = 0x10;
    pointer[3] = 0x04;
    EXPECT_FALSE(loader_prg_is_candidate(pointer));
    pointer[0x12] = 0x78;  // SEI at $0410
    EXPECT_TRUE(loader_prg_is_candidate(pointer));

    EXPECT_TRUE(loader_prg_looks_like_basic(basic_program_file("PRINT")));
    EXPECT_TRUE(loader_prg_contains_embedded_basic_start(basic_from_0800()));
    EXPECT_FALSE(loader_prg_contains_embedded_basic_start(basic_program_file("PRINT")));
    EXPECT_FALSE(loader_prg_is_candidate({0x00, 0xC0}));
    EXPECT_TRUE(loader_prg_is_candidate({0x00, 0xC0, 0x60}));
    for (uint8_t op : {0x08, 0x20, 0x4C, 0x78, 0xA9, 0xF8}) EXPECT_TRUE(loader_plausible_entry_opcode(op)) << int(op);
    for (uint8_t op : {0x00, 0x60, 0xEA, 0xFF}) EXPECT_FALSE(loader_plausible_entry_opcode(op)) << int(op);
}

TEST(FakeLoadTests, StartProgramScores) {
    const Bytes basic = basic_program_file("PRINT 1");
    const struct {
        const char* name;
        Bytes program;
        int score;
    } cases[] = {
        {"MAIN", basic, 0},
        {" main ", code_at_c000(), 0},
        {"LOADER", basic, 1},
        {"GAME DOCS", basic, 80},
        {"README", basic_program_file("SYS 2064"), 80},
        {"TITLE.PIC", code_at_c000(), 70},
        {"STUB", basic_program_file("SYS 2064"), 5},
        {"NEXT", basic_program_file("LOAD \"X\",8,1"), 10},
        {"BASIC", basic, 40},
        {"LOW BASIC", basic_from_0800(), 40},
        {"CODE", code_at_c000(), 20},
    };
    for (const auto& c : cases) EXPECT_EQ(loader_start_program_score(c.name, c.program), c.score) << c.name;
}

TEST_F(FakeLoad, MainWinsWhereverItStands) {
    const Bytes main = basic_program_file("PRINT \"MAIN\"");
    ATTACH_TOOL_DISK({{"INTRO", basic_program_file("PRINT \"INTRO\"")},
                      {"README", basic_program_file("PRINT \"README\"")},
                      {"MAIN", main},
                      {"BOOT", basic_program_file("PRINT \"BOOT\"")}});
    ASSERT_TRUE(load("*"));
    EXPECT_TRUE(placed(main));
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(FakeLoad, TheLowestScoreWinsAndTiesKeepTheEarlierEntry) {
    const struct {
        std::vector<DiskFile> files;
        size_t chosen;
    } cases[] = {
        {{{"ALPHA", basic_program_file("PRINT 1")}, {"BETA", basic_program_file("PRINT 2")}}, 0},
        {{{"BASIC", basic_program_file("PRINT 1")}, {"CODE", code_at_c000()}, {"STUB", basic_program_file("SYS 2070")}}, 2},
        {{{"BASIC", basic_program_file("PRINT 1")}, {"CODE", code_at_c000()}}, 1},
        // A divider is never chosen, however it would score.
        {{{"----------------", code_at_c000()}, {"GAME", basic_program_file("PRINT 1")}}, 1},
        // Nothing that looks like a program: the first program entry.
        {{{"NOTES", {0x01, 0x08, 0x41}, D64Image::kFileTypeSeq}, {"DATA", program_file(0x0400, {0, 0, 0, 0, 0, 0})}},
         1},
    };
    for (const auto& c : cases) {
        const std::string path = tool_disk("tool.d64", c.files);
        if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
        ASSERT_TRUE(attach(path));
        ram()[0xC6] = 0;
        ASSERT_TRUE(loader().fake_load_from_attached_disk()) << c.files[c.chosen].name;
        EXPECT_TRUE(placed(c.files[c.chosen].data)) << c.files[c.chosen].name;
    }
}

TEST_F(FakeLoad, ASeqOnlyDiskPlacesItsFile) {
    const Bytes notes = program_file(0xC000, {0x60});
    ATTACH_TOOL_DISK({{"NOTES", notes, D64Image::kFileTypeSeq}});
    const uint16_t pc_before = pc();
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_TRUE(placed(notes));
    EXPECT_EQ(keyboard(), "SYS49152\r");
    // Typed only: the program counter is left to the SYS.
    EXPECT_EQ(pc(), pc_before);
    EXPECT_EQ(word(0xAE), 0xC001);
    EXPECT_TRUE(loader().boot_loaded);
    EXPECT_FALSE(loader().loader_busy);
}

TEST_F(FakeLoad, ATwoByteProgramIsRefused) {
    ATTACH_TOOL_DISK({{"X", {0x00, 0xC0}}});
    ram()[0xC000] = 0x55;
    EXPECT_FALSE(loader().fake_load_from_attached_disk());
    EXPECT_FALSE(loader().loader_busy);
    EXPECT_FALSE(loader().boot_loaded);
    EXPECT_EQ(ram()[0xC000], 0x55);
    EXPECT_EQ(keyboard(), "");
}

TEST_F(FakeLoad, BasicGetsItsPointersAndRun) {
    const Bytes game = basic_program_file("PRINT \"GAME\"");
    ASSERT_TRUE(attach(disk("game.d64", {{"GAME", game}})));
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_TRUE(placed(game));
    const uint16_t end = uint16_t(0x0801 + game.size() - 2);
    EXPECT_EQ(word(0x2B), 0x0801);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), end) << pointer;
    // The load start as LOAD leaves it: BASIC's SAVE takes the program from it.
    EXPECT_EQ(word(0xC1), 0x0801);
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(FakeLoad, BasicBehindALowLoadAddressIsRun) {
    const Bytes low = basic_from_0800();
    ASSERT_TRUE(attach(disk("low.d64", {{"LOW", low}})));
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_TRUE(placed(low));
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(word(0x2D), uint16_t(0x0800 + low.size() - 2));
    EXPECT_EQ(keyboard(), "RUN\r");
}

// A start takes no program that runs past $FFFF from a disk, as none is
// taken from a program file: the check before the start, the start and a
// start by name all refuse it, with memory as it was and nothing typed. The
// disk itself attaches (LOAD typed on the machine wraps as the hardware
// does); a program ending at $FFFF exactly starts.
TEST_F(FakeLoad, AProgramPastTheTopIsRefusedByEveryStart) {
    const std::string path = disk("wrap.d64", {{"WRAP", program_file(0xFFFF, {0x11, 0x22, 0x33, 0x44})}});
    const std::string refusal = "wrap.d64: \"WRAP\": 4 bytes from $FFFF run past $FFFF (at most 1 fits)";
    const std::string zero_page(reinterpret_cast<const char*>(ram()), 0x100);
    const uint8_t top = ram()[0xFFFF];
    EXPECT_EQ(Loader::media_refusal(path), refusal);
    EXPECT_FALSE(loader().load_file(path.c_str()));
    EXPECT_EQ(loader().last_error, refusal);
    ASSERT_TRUE(attach(path));
    EXPECT_FALSE(loader().fake_load_from_attached_disk());
    EXPECT_EQ(loader().last_error, refusal);
    loader().last_error.clear();
    EXPECT_FALSE(loader().place_file_from_d64("WRAP").has_value());
    EXPECT_EQ(loader().last_error, refusal);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram()), 0x100), zero_page);
    EXPECT_EQ(ram()[0xFFFF], top);
    EXPECT_EQ(keyboard(), "");

    ASSERT_TRUE(attach(disk("top.d64", {{"TOP", program_file(0xFFFE, {0x11, 0x22})}})));
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_EQ(ram()[0xFFFF], 0x22);
    EXPECT_EQ(keyboard(), "SYS65534\r");
}

TEST_F(FakeLoad, APendingNameChoosesTheEntry) {
    const Bytes intro = basic_program_file("PRINT \"INTRO\"");
    const Bytes notes = program_file(0xC000, {0x60});
    ASSERT_TRUE(attach(disk("named.d64", {{"NOTES", notes, D64Image::kFileTypeSeq},
                                         {"INTRO", intro},
                                         {"MAIN", basic_program_file("PRINT \"MAIN\"")}})));
    loader().pending_program_name = " intro ";
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_TRUE(placed(intro));
    // A name on no entry takes the first entry, whatever its type.
    ram()[0xC6] = 0;
    loader().pending_program_name = "NONE";
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_TRUE(placed(notes));
    EXPECT_EQ(loader().pending_program_name, "NONE");
}

TEST_F(FakeLoad, VerifyComparesAndLeavesRamAlone) {
    const Bytes game = basic_program_file("PRINT \"GAME\"");
    ASSERT_TRUE(attach(disk("game.d64", {{"GAME", game}})));
    for (size_t i = 0; i < game.size(); ++i) ram()[0x0801 + i] = 0xAA;
    ram()[0x2D] = 0x12;
    ram()[0x0A] = 1;
    ram()[0x90] = 0;
    ASSERT_TRUE(loader().fake_load_from_attached_disk());
    for (size_t i = 0; i < game.size(); ++i) ASSERT_EQ(ram()[0x0801 + i], 0xAA) << i;
    EXPECT_EQ(ram()[0x2D], 0x12);
    EXPECT_EQ(ram()[0x90] & 0x10, 0x10);
}

TEST_F(FakeLoad, FailsWithoutADiskOrWithAnEmptyDirectory) {
    EXPECT_FALSE(loader().fake_load_from_attached_disk());
    EXPECT_FALSE(load("*"));
    EXPECT_EQ(loader().last_error, "failed to load first program from attached image");
    ASSERT_TRUE(attach(disk("empty.d64", {})));
    EXPECT_FALSE(loader().fake_load_from_attached_disk());
    EXPECT_FALSE(load("*"));
    EXPECT_EQ(loader().last_error, "empty.d64: its directory lists no file");
}

// A program whose chain of sectors comes back on itself is refused at
// once, and the refusal names the disk and the program.
TEST_F(FakeLoad, AProgramWhoseSectorsLoopIsRefusedByName) {
    ASSERT_TRUE(attach(disk("loop.d64", {{"GAME", basic_program_file("PRINT 1")}})));
    D64Image& image = loader().attached_image;
    const D64Image::FileEntry& entry = image.entries.at(0);
    bool valid = false;
    uint8_t* block = image.data.data() + image.sectorOffset(entry.track, entry.sector, &valid);
    ASSERT_TRUE(valid);
    block[0] = entry.track;
    block[1] = entry.sector;
    EXPECT_FALSE(load("*"));
    EXPECT_EQ(loader().last_error, "loop.d64: \"GAME\" cannot be read: its chain of sectors loops or leaves the disk");
}

TEST_F(FakeLoad, ATrueDriveIsHandedTheLoad) {
    const Bytes game = basic_program_file("PRINT \"GAME\"");
    drive.model = DriveModel::D1541;
    ASSERT_TRUE(attach(disk("game.d64", {{"GAME", game}})));
    ram()[0x0801] = 0xAA;
    // Nothing is placed: the drive's own DOS loads what is typed.
    EXPECT_TRUE(loader().fake_load_from_attached_disk());
    EXPECT_EQ(ram()[0x0801], 0xAA);
    EXPECT_EQ(keyboard(), "LOAD\"GAME\"");
    EXPECT_EQ(loader().pending_typed_text(), 9u);  // ,8,1 RETURN RUN RETURN
    EXPECT_TRUE(loader().boot_loaded);
}
