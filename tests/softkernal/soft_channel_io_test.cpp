// The soft KERNAL's logical files on the high-level drive: the command
// channel, files written and read through host channels, the serial
// fallback, closing and the redirections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/softkernal/soft_channel_io.h"
#include "softkernal/soft_disk_rig.h"
#include "support/null_iec_device.h"

namespace {

// A device on the bus whose command channel gives no status text.
class SilentDrive : public vantrel::test::NullIecDevice {
public:
    int device_number() const override { return 9; }
    bool open_host_status_channel_direct(const std::string&, std::string* status_out) override {
        if (status_out != nullptr) status_out->clear();
        return true;
    }
};

class SoftChannels : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("files.d64", {{"NOTES", {'H', 'I', 13}, D64Image::kFileTypeSeq}})));
    }

    bool open(uint8_t file, uint8_t device, uint8_t secondary, const std::string& name, Loader* with) {
        return soft_open_file(memory(), with, file, device, secondary, name);
    }
    bool open(uint8_t file, uint8_t device, uint8_t secondary, const std::string& name) {
        return open(file, device, secondary, name, &loader());
    }
    // What the file gives until ST reports its end (or nothing comes).
    std::string read_all(uint8_t file) {
        EXPECT_TRUE(soft_chkin_file(memory(), &loader(), file));
        std::string text;
        for (int i = 0; i < 200; ++i) {
            const auto byte = soft_read_input_byte(memory(), &loader());
            if (!byte) break;
            text += char(*byte);
            if (status() & 0x40) break;
        }
        soft_clear_channels(memory(), &loader());
        return text;
    }
    void write(uint8_t file, const std::string& text) {
        ASSERT_TRUE(soft_chkout_file(memory(), &loader(), file));
        for (const char c : text) EXPECT_TRUE(soft_write_output_byte(memory(), &loader(), uint8_t(c)));
        soft_clear_channels(memory(), &loader());
    }
    uint8_t status() { return ram()[0x90]; }

    // Put on the bus by the test that wants it; outlives the machine.
    SilentDrive silent;
};

}  // namespace

TEST_F(SoftChannels, TheCommandChannelReadsTheDrivesStatus) {
    ASSERT_TRUE(open(15, 8, 15, ""));
    EXPECT_EQ(read_all(15), "73, CBM DOS V2.6 1541,00,00\r") << "a fresh drive";
    EXPECT_EQ(status(), 0) << "CLRCHN";
    ASSERT_TRUE(open(14, 8, 15, "I"));
    EXPECT_EQ(read_all(14), "00, OK,00,00\r");

    bus.attach_device(&silent);
    ASSERT_TRUE(open(13, 9, 15, ""));
    EXPECT_EQ(read_all(13), "00, OK,00,00\r") << "no status text reads as all well";
}

TEST_F(SoftChannels, ACommandPrintedToChannel15RunsAtClrchn) {
    ASSERT_TRUE(open(15, 8, 15, ""));
    write(15, "S:NOTES\r");
    EXPECT_TRUE(file_on_disk("NOTES").empty());
    EXPECT_EQ(read_all(15), "01, FILES SCRATCHED,01,00\r");
}

// The command channel reads the drive's status as it is when the reading
// starts, not as it was at the OPEN: the error of a later OPEN shows.
TEST_F(SoftChannels, TheCommandChannelFollowsLaterErrors) {
    ASSERT_TRUE(open(15, 8, 15, "I"));
    ASSERT_TRUE(open(2, 8, 2, "MISSING"));
    EXPECT_EQ(read_all(15), "62, FILE NOT FOUND,00,00\r");
}

TEST_F(SoftChannels, AFileIsWrittenAtCloseAndReadBack) {
    ASSERT_TRUE(open(3, 8, 3, "LOG,S,W"));
    write(3, "LINE ONE\r");
    EXPECT_TRUE(file_on_disk("LOG").empty()) << "not on the disk while it is open";
    ASSERT_TRUE(soft_close_file(memory(), &loader(), 3));
    uint8_t type = 0;
    const std::vector<uint8_t> stored = file_on_disk("LOG", &type);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "LINE ONE\r");
    EXPECT_EQ(type, D64Image::kFileTypeSeq);

    ASSERT_TRUE(open(4, 8, 2, "LOG"));
    EXPECT_EQ(read_all(4), "LINE ONE\r");
    EXPECT_EQ(status(), 0) << "CLRCHN clears ST";
}

// Opening a number again, and CLALL, close the file first: what was
// written reaches the disk.
TEST_F(SoftChannels, ReplacedAndClearedFilesAreStored) {
    ASSERT_TRUE(open(3, 8, 3, "FIRST,S,W"));
    write(3, "1\r");
    ASSERT_TRUE(open(3, 8, 4, "SECOND,S,W"));
    write(3, "2\r");
    EXPECT_EQ(file_on_disk("FIRST"), (std::vector<uint8_t>{'1', 13}));
    EXPECT_EQ(state().open_files.at(3).secondary_address, 4);

    call(0xFFE7);  // CLALL
    EXPECT_EQ(file_on_disk("SECOND"), (std::vector<uint8_t>{'2', 13}));
    EXPECT_TRUE(state().open_files.empty());
}

TEST_F(SoftChannels, CloseAndClrchnEndTheRedirections) {
    ASSERT_TRUE(open(2, 8, 2, "NOTES"));
    ASSERT_TRUE(open(3, 8, 3, "OUT,S,W"));
    ASSERT_TRUE(soft_chkin_file(memory(), &loader(), 2));
    ASSERT_TRUE(soft_chkout_file(memory(), &loader(), 3));
    ASSERT_TRUE(soft_close_file(memory(), &loader(), 2));
    EXPECT_FALSE(state().input_redirected);
    EXPECT_TRUE(state().output_redirected);
    soft_clear_channels(memory(), &loader());
    EXPECT_FALSE(state().output_redirected);
    EXPECT_FALSE(soft_close_file(memory(), &loader(), 2)) << "closed already";
    EXPECT_FALSE(soft_chkin_file(memory(), &loader(), 2));
    EXPECT_FALSE(soft_write_output_byte(memory(), &loader(), 'X')) << "output goes to the screen";
}

TEST_F(SoftChannels, OpenFailsWithoutADevice) {
    EXPECT_FALSE(open(1, 8, 0, "X", nullptr));
    ram()[0x90] = 0;
    EXPECT_FALSE(open(1, 9, 0, "X")) << "nothing answers to device 9";
    EXPECT_EQ(status(), 0x80);
    EXPECT_TRUE(state().open_files.empty());
}

// A file the drive cannot open directly is opened over the serial bus, as
// the stock KERNAL would; reading it ends at once with ST = $42 instead of
// leaving ST as it was, so a loop that waits for ST ends.
TEST_F(SoftChannels, AFileTheDriveRefusesEndsAtOnce) {
    ASSERT_TRUE(open(2, 8, 2, "MISSING"));
    EXPECT_FALSE(state().open_files.at(2).host_channel);
    ASSERT_TRUE(soft_chkin_file(memory(), &loader(), 2));
    EXPECT_FALSE(soft_read_input_byte(memory(), &loader()));
    EXPECT_EQ(status(), 0x42);
    soft_clear_channels(memory(), &loader());
    EXPECT_TRUE(soft_close_file(memory(), &loader(), 2));
    EXPECT_EQ(loader().active_serial_device, nullptr);
}
