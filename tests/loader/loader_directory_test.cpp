// Directory listings written into RAM as BASIC programs: the listing that
// LIST shows and the numbered PRINT program, against hand-built programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/loader/loader_directory.h"
#include "loader/loader_disk_rig.h"

using loadertest::LoaderDiskMachine;
using vantrel::test::basic_program_file;
using vantrel::test::program_file;
using Bytes = std::vector<uint8_t>;

namespace {

// One placed line: link, line number, text, the zero byte.
void line(Bytes& out, uint16_t link, uint16_t number, const std::string& text) {
    out.insert(out.end(), {uint8_t(link), uint8_t(link >> 8), uint8_t(number), uint8_t(number >> 8)});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

class Directory : public LoaderDiskMachine {
protected:
    Bytes ram_from(uint16_t address, size_t count) { return Bytes(ram() + address, ram() + address + count); }
    void fill(uint8_t value) {
        for (uint32_t a = 0x0801; a < 0x1000; ++a) ram()[a] = value;
    }
};

// A disk with a blank name holding a one-block program, a DEL entry and a
// file whose chain runs off the disk after its first block.
D64Image listed_disk() {
    D64Image image;
    std::string error;
    EXPECT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "", "ab", &error)) << error;
    EXPECT_TRUE(image.save_prg_file("ONE", program_file(0xC000, {0x60}), &error)) << error;
    EXPECT_TRUE(image.save_prg_file("GONE", program_file(0xC000, {0x60}), &error)) << error;
    EXPECT_TRUE(image.save_prg_file("CHAIN", Bytes(600, 0x11), &error)) << error;
    const size_t directory = image.sectorOffset(18, 1);
    image.data[directory + 32 + 2] = 0x80;  // GONE: closed DEL
    image.parseDirectory();
    EXPECT_EQ(image.entries.size(), 3u);
    const size_t chain = image.sectorOffset(image.entries[2].track, image.entries[2].sector);
    image.data[chain] = 40;  // track 40 is not on a 35-track disk
    return image;
}

}  // namespace

// The drive's listing as BASIC's LOAD leaves it: at $0801, relinked; the
// counts are the directory's, the chain is not walked.
TEST_F(Directory, TheListingIsTheProgramADriveDelivers) {
    const D64Image image = listed_disk();
    ASSERT_EQ(image.free_blocks(), 659);
    Bytes expected;
    line(expected, 0x081F, 0, "\x12\"                \" AB 2A");
    line(expected, 0x083F, 1, "   \"ONE\"              PRG  ");
    line(expected, 0x085F, 1, "   \"GONE\"             DEL  ");
    line(expected, 0x087F, 3, "   \"CHAIN\"            PRG  ");
    line(expected, 0x089D, 659, "BLOCKS FREE.             ");
    expected.insert(expected.end(), 10, 0);
    fill(0xAA);
    uint16_t end = 0;
    ASSERT_TRUE(write_basic_directory_program(&memory(), image, &end));
    EXPECT_EQ(ram_from(0x0801, expected.size()), expected);
    EXPECT_EQ(ram()[0x0801 + expected.size()], 0xAA);
    EXPECT_EQ(end, 0x08A7);
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(word(0xC1), 0x0801);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x08A7) << pointer;
    EXPECT_FALSE(write_basic_directory_program(nullptr, image, nullptr));
}

TEST_F(Directory, ThePrintProgramNumbersTheEntries) {
    ASSERT_TRUE(attach(disk("games.d64", {{"ONE", basic_program_file("PRINT 1")},
                                          {"TWO", program_file(0xC000, {0x60}), D64Image::kFileTypeSeq}})));
    // The header name is kept whole, even past 16 characters.
    loader().attached_image.disk_name = "ABCDEFGHIJKLMNOPQ";
    Bytes expected;
    line(expected, 0x0821, 0, "\x99 \"ABCDEFGHIJKLMNOPQ\" ID AB");
    line(expected, 0x0830, 10, "\x99 \"00 ONE\"");
    line(expected, 0x083F, 20, "\x99 \"01 TWO\"");
    expected.insert(expected.end(), 2, 0);
    fill(0xAA);
    ram()[0xC1] = 0x34;
    ASSERT_TRUE(load("$"));
    EXPECT_EQ(ram_from(0x0801, expected.size()), expected);
    EXPECT_EQ(ram()[0x0801 + expected.size()], 0xAA);
    EXPECT_EQ(word(0x2B), 0x0801);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x0841) << pointer;
    EXPECT_EQ(ram()[0xC1], 0x34);
    EXPECT_FALSE(loader().loader_busy);
    EXPECT_EQ(keyboard(), "");
}

TEST_F(Directory, ThePrintProgramUsesTheLabelAndThreeDigitsFromEntry100) {
    ASSERT_TRUE(attach(disk("NONAME.D64", {}, "")));
    D64Image::FileEntry entry;
    entry.name = "F";
    entry.type = 0x82;
    for (int i = 0; i < 101; ++i) loader().attached_image.entries.push_back(entry);
    ASSERT_TRUE(loader().fake_dir_from_attached_d64());
    // No header name: the label, the file name without ".D64".
    Bytes header;
    line(header, 0x0816, 0, "\x99 \"NONAME\" ID AB");
    EXPECT_EQ(ram_from(0x0801, header.size()), header);
    // Entry lines are 13 bytes up to entry 99, 14 from entry 100.
    const uint16_t line100 = uint16_t(0x0816 + 100 * 13);
    Bytes last;
    line(last, uint16_t(line100 + 14), 1010, "\x99 \"100 F\"");
    EXPECT_EQ(ram_from(line100, last.size()), last);
    Bytes ninth;
    line(ninth, uint16_t(0x0816 + 10 * 13), 100, "\x99 \"09 F\"");
    EXPECT_EQ(ram_from(uint16_t(0x0816 + 9 * 13), ninth.size()), ninth);
}

TEST_F(Directory, AnEmptyDirectoryGivesNoPrintProgram) {
    ASSERT_TRUE(attach(disk("empty.d64", {})));
    fill(0xAA);
    EXPECT_FALSE(loader().fake_dir_from_attached_d64());
    EXPECT_FALSE(loader().loader_busy);
    EXPECT_EQ(ram()[0x0801], 0xAA);
}

TEST_F(Directory, VerifyLeavesRamAloneInBothWriters) {
    ASSERT_TRUE(attach(disk("games.d64", {{"ONE", basic_program_file("PRINT 1")}})));
    fill(0xAA);
    ram()[0x0A] = 1;
    ram()[0x90] = 0;
    ASSERT_TRUE(loader().fake_dir_from_attached_d64());
    EXPECT_EQ(ram_from(0x0801, 64), Bytes(64, 0xAA));
    EXPECT_EQ(ram()[0x90] & 0x10, 0x10);
    ram()[0x90] = 0;
    ASSERT_TRUE(write_basic_directory_program(&memory(), loader().attached_image));
    EXPECT_EQ(ram_from(0x0801, 64), Bytes(64, 0xAA));
    EXPECT_EQ(ram()[0x90] & 0x10, 0x10);
}

TEST_F(Directory, ATrueDriveListsItsOwnDirectory) {
    drive.model = DriveModel::D1541;
    ASSERT_TRUE(attach(disk("games.d64", {{"ONE", basic_program_file("PRINT 1")}})));
    fill(0xAA);
    ASSERT_TRUE(loader().fake_dir_from_attached_d64());
    EXPECT_EQ(ram()[0x0801], 0xAA);
    EXPECT_EQ(keyboard(), "LOAD\"$\",8\r");
    EXPECT_EQ(loader().pending_typed_text(), 5u);  // LIST and RETURN

    // A front end that types for itself gets the whole text at once.
    std::string typed;
    int before = 0;
    loader().set_frontend_hooks([&](const std::string& text) { typed += text; }, [&] { ++before; }, nullptr, nullptr,
                                nullptr);
    ASSERT_TRUE(loader().fake_dir_from_attached_d64());
    EXPECT_EQ(typed, "LOAD\"$\",8\nLIST\n");
    EXPECT_EQ(before, 1);
}
