// The soft KERNAL's host channels through the loader to the high-level
// drive, and named loads from the attached disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/kernal_load_rig.h"

using loadertest::Bytes;
using loadertest::KernalLoadMachine;
using vantrel::test::DiskFile;
using vantrel::test::program_file;

namespace {

// Each test starts with files.d64 attached, holding a SEQ file TEXT ("HI" and a carriage return)
// and a PRG GAME of three bytes that loads at $1000.
class HostChannels : public KernalLoadMachine {
protected:
    void SetUp() override {
        KernalLoadMachine::SetUp();
        path = disk("files.d64", {{"TEXT", {'H', 'I', 13}, D64Image::kFileTypeSeq},
                                  {"GAME", program_file(0x1000, {1, 2, 3})}});
        ASSERT_TRUE(attach(path));
    }
    // Reads the image back from the host file at path, so the tests see what was written to disk,
    // not the attached copy; a failed read fails the test and returns an empty image.
    D64Image stored() {
        D64Image image;
        EXPECT_TRUE(image.loadFromFile(path, nullptr));
        return image;
    }

    std::string path;
};

}  // namespace

TEST_F(HostChannels, ReadingAFileToItsEnd) {
    ASSERT_TRUE(loader().open_host_file_channel(8, 2, "TEXT,S,R"));
    std::string text;
    uint8_t byte = 0;
    bool end = false;
    while (!end && loader().read_host_file_channel_byte(8, 2, &byte, &end)) text.push_back(char(byte));
    EXPECT_EQ(text, "HI\r");
    EXPECT_TRUE(end) << "the last byte carries the end flag";
    // Once the end is passed, reads are refused, as is a read with no byte to fill.
    EXPECT_FALSE(loader().read_host_file_channel_byte(8, 2, &byte, &end)) << "past the end";
    EXPECT_FALSE(loader().read_host_file_channel_byte(8, 2, nullptr, &end));
    EXPECT_FALSE(loader().open_host_file_channel(8, 2, "MISSING,S,R"));
}

TEST_F(HostChannels, StatusAndCommands) {
    std::string before;
    // An empty command runs nothing, so two empty opens report the same status text.
    ASSERT_TRUE(loader().open_host_status_channel(8, "", &before));
    std::string again;
    ASSERT_TRUE(loader().open_host_status_channel(8, "", &again));
    EXPECT_EQ(again, before) << "an empty command runs nothing";
    std::string status;
    // S:GAME scratches GAME. The status begins "01", and stored() shows the file gone from the
    // host image.
    ASSERT_TRUE(loader().open_host_status_channel(8, "S:GAME", &status));
    EXPECT_EQ(status.substr(0, 2), "01");
    EXPECT_FALSE(stored().has_file_named("GAME"));
}

TEST_F(HostChannels, AWrittenFileIsStoredWhenItsChannelCloses) {
    // Written bytes are held until the CLOSE and only then stored in the image.
    ASSERT_TRUE(loader().open_host_file_channel(8, 3, "DATA,S,W"));
    for (const uint8_t byte : {'4', '2', '\r'}) EXPECT_TRUE(loader().write_host_file_channel_byte(8, 3, byte));
    EXPECT_FALSE(stored().has_file_named("DATA")) << "nothing written before the CLOSE";
    EXPECT_TRUE(loader().close_host_file_channel(8, 3));
    const D64Image image = stored();
    ASSERT_TRUE(image.has_file_named("DATA"));
    EXPECT_EQ(image.loadFileData("DATA"), (Bytes{'4', '2', '\r'}));
    // Channel 2 was never opened in this test, so the write is refused.
    EXPECT_FALSE(loader().write_host_file_channel_byte(8, 2, 'X')) << "no channel open for writing";
}

TEST_F(HostChannels, SavingAProgram) {
    ASSERT_TRUE(loader().save_host_prg_file(8, "PROG", program_file(0x0801, {7, 8})));
    EXPECT_EQ(stored().loadFileData("PROG"), program_file(0x0801, {7, 8}));
    // A second save under a taken name is refused, and the first file's bytes stay.
    EXPECT_FALSE(loader().save_host_prg_file(8, "PROG", program_file(0x0801, {9}))) << "the name is taken";
    EXPECT_EQ(stored().loadFileData("PROG"), program_file(0x0801, {7, 8}));
}

// Only device 8 is served here; a refused status open leaves the caller's string untouched.
TEST_F(HostChannels, NoDeviceNine) {
    std::string status = "kept";
    uint8_t byte = 0;
    bool end = false;
    EXPECT_FALSE(loader().open_host_status_channel(9, "I", &status));
    EXPECT_EQ(status, "kept");
    EXPECT_FALSE(loader().open_host_file_channel(9, 2, "TEXT,S,R"));
    EXPECT_FALSE(loader().read_host_file_channel_byte(9, 2, &byte, &end));
    EXPECT_FALSE(loader().write_host_file_channel_byte(9, 2, 'X'));
    EXPECT_FALSE(loader().close_host_file_channel(9, 2));
    EXPECT_FALSE(loader().save_host_prg_file(9, "PROG", program_file(0x0801, {7})));
}

// The start pointer and $C1 are preset to show what the named load leaves alone. The end is $1000
// plus 3 bytes, giving $1003.
TEST_F(HostChannels, NamedLoadsPlaceTheProgramAndSetItsEnd) {
    ram()[0x2B] = 0x01;
    ram()[0x2C] = 0x08;
    ram()[0xC1] = 0x34;
    EXPECT_TRUE(loader().load_file_from_d64("GA*"));
    EXPECT_TRUE(holds(0x1000, {1, 2, 3}));
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x1003) << pointer;
    EXPECT_EQ(word(0x2B), 0x0801);
    EXPECT_EQ(ram()[0xC1], 0x34);

    // Under VERIFY the bytes are compared, as every loader stores them.
    ram()[0x1001] = 0x77;
    // With the VERIFY flag at $0A set, the changed byte at $1001 is kept, and bit $10 of the
    // status at $90 marks the difference.
    ram()[0x0A] = 1;
    ram()[0x90] = 0;
    EXPECT_TRUE(loader().load_file_from_d64("GAME"));
    EXPECT_EQ(ram()[0x1001], 0x77);
    EXPECT_EQ(ram()[0x90] & 0x10, 0x10);
    ram()[0x0A] = 0;

    EXPECT_FALSE(loader().load_file_from_d64("NONE"));
    // With a 1541 model selected, nothing is placed: the LOAD is typed for the drive's own DOS.
    drive.model = DriveModel::D1541;
    EXPECT_TRUE(loader().load_file_from_d64("GAME"));
    EXPECT_EQ(keyboard(), "LOAD\"GAME\"") << "a true drive gets the LOAD typed";
}
