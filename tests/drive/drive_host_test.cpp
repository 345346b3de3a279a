/*
 * Tests the drive's high-level DOS paths against a real image file: host-direct calls that open,
 * read, write and close channels and run DOS commands; ATN and data bytes injected the way the
 * KERNAL's serial routines send them; and the glue that picks channel names and builds directory
 * listings. HostRig formats a disk holding PROG and TEXT, mounts it in the Soft model and reloads
 * the file through on_disk, so each check sees only what was written back to disk, not the drive's
 * copy in memory. The stock ROM folder is pointed at an empty directory for the rig's lifetime,
 * and one test redirects the log stream to read a message back.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "core/drive/iec_bus.h"
#include "drive/disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/paths.h"
#include "support/temp_dir.h"

// Log output goes to this stream when it is set; the unwritable-file test points it at a temporary
// file and clears it before closing that file.
extern std::FILE* g_c64_log_file;

using disktest::Format;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::write_file;

namespace {

// Copies the characters with no terminator, so "HELLO\r" gives six bytes.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A high-level drive with a disk from a file in a private folder; no drive
// ROM is looked up (the stock ROM folder is an empty one).
struct HostRig {
    // Folder that holds the disk image file.
    TempDir dir;
    // Empty folder used as the stock ROM folder.
    TempDir roms;
    // Must be declared after roms, because its initializer reads roms.path().
    drivetest::RomBaseGuard base{roms.path()};
    // Declared after base, so the drive is built with the empty ROM folder in place and destroyed
    // before the old folder is restored.
    Drive15xx drive;
    std::string path;

    // The image file's extension follows the format, and the two files are saved before mounting
    // so the drive sees them on disk.
    explicit HostRig(Format format = Format::D64) {
        // The name a file of the format carries.
        path = dir.file(format == Format::D81 ? "disk.d81" : format == Format::D71 ? "disk.d71" : "disk.d64");
        D64Image image = disktest::formatted(format, "work", "wk");
        std::string error;
        // Bytes 1 and 8 are the load address $0801; the program body is LDA #$00.
        EXPECT_TRUE(image.save_prg_file("PROG", {1, 8, 0xA9, 0x00}, &error)) << error;
        // Saved as SEQ; the trailing carriage return is the byte the read test expects to carry
        // the end flag.
        EXPECT_TRUE(image.save_prg_file("TEXT", bytes_of("HELLO\r"), &error, D64Image::kFileTypeSeq)) << error;
        EXPECT_TRUE(image.save_to_file(path, &error)) << error;
        drive.model = DriveModel::Soft;
        EXPECT_TRUE(drive.mount_image(path, false));
        // Set again after the mount, so every test starts in the Soft model.
        drive.model = DriveModel::Soft;
    }

    // Loads a fresh copy from the file, so changes made only in the drive's memory don't show.
    D64Image on_disk() const {
        D64Image image;
        std::string error;
        EXPECT_TRUE(image.loadFromFile(path, &error)) << error;
        return image;
    }

    // Reads until a read fails, ignoring the end flag: the byte flagged as the end is kept, and
    // the read after it ends the loop.
    std::vector<uint8_t> read_channel(uint8_t channel) {
        std::vector<uint8_t> out;
        uint8_t b = 0;
        bool end = false;
        while (drive.read_host_file_channel_byte_direct(channel, &b, &end)) out.push_back(b);
        return out;
    }

    // Bytes under ATN and data bytes as the KERNAL's serial routines send them.
    void atn(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) drive.inject_serial_trap_byte(b);
    }
    void data(const std::string& text) {
        for (char c : text) drive.inject_serial_trap_data(uint8_t(c));
    }
    // Stops when no byte comes or right after the byte flagged as the end, which is included.
    std::vector<uint8_t> talk_all() {
        std::vector<uint8_t> out;
        uint8_t b = 0;
        bool end = false;
        while (drive.get_serial_trap_talk_byte(&b, &end)) {
            out.push_back(b);
            if (end) break;
        }
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Host-direct operations

TEST(DriveHostDirect, CommandNeedsADiskAndText) {
    HostRig rig;
    const std::string before = rig.drive.soft_backend.status;
    // An empty command is refused before anything runs: the status string is not touched.
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct(""));
    EXPECT_EQ(rig.drive.soft_backend.status, before);
    rig.drive.eject_image();
    // Without a disk even a valid command is refused, and the drive is left not listening.
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct("I"));
    EXPECT_EQ(rig.drive.soft_backend.status, before);
    EXPECT_FALSE(rig.drive.listening);
}

TEST(DriveHostDirect, ScratchRewritesTheSectorImageFile) {
    HostRig rig;
    EXPECT_TRUE(rig.drive.execute_host_dos_command_direct("S:PROG"));
    EXPECT_EQ(rig.drive.soft_backend.status, "01, FILES SCRATCHED,01,00\r");
    EXPECT_FALSE(rig.drive.listening);
    EXPECT_FALSE(rig.on_disk().has_file_named("PROG"));
    // The disk ID formatted as "wk" shows up uppercased in drive RAM at $16 and $17.
    EXPECT_EQ(rig.drive.ram[0x16], 'W');
    EXPECT_EQ(rig.drive.ram[0x17], 'K');
    EXPECT_EQ(rig.drive.ram[0x18], 18);
    // A failed command writes nothing.
    const std::vector<uint8_t> file = read_file(rig.path);
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct("R:X=NOTHERE"));
    EXPECT_EQ(read_file(rig.path), file);
}

// A raw image is never written back: the scratch is refused rather than
// done in memory and lost.
TEST(DriveHostDirect, ScratchOnARawImageIsRefused) {
    HostRig rig;
    const std::string raw = rig.dir.file("raw.g64");
    D64Image image = disktest::formatted(Format::D64, "raw", "rw");
    ASSERT_TRUE(image.save_prg_file("GONE", {1, 8, 1}, nullptr));
    write_file(raw, disktest::g64_file(false, 84, disktest::encode_all(image)));
    ASSERT_TRUE(rig.drive.mount_image(raw, false));
    // As in the rig, Soft is set again after mounting the G64.
    rig.drive.model = DriveModel::Soft;
    const std::vector<uint8_t> before = read_file(raw);
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct("S:GONE"));
    // The scratch is refused with the write-protect status; the in-memory image still lists the
    // file and the G64 file is unchanged.
    EXPECT_EQ(rig.drive.soft_backend.status, dos_status::kWriteProtectOn);
    EXPECT_TRUE(rig.drive.d64->has_file_named("GONE"));
    EXPECT_EQ(read_file(raw), before);
}

TEST(DriveHostDirect, MemoryCommandsReachTheDrive) {
    HostRig rig;
    rig.drive.ram[0x0300] = 0x5A;
    // Explicit lengths keep the embedded zero bytes: M-R with address low $00, high $03 and count
    // 1 reads one byte from $0300.
    ASSERT_TRUE(rig.drive.open_host_channel_direct(15, std::string("M-R\x00\x03\x01", 6)));
    EXPECT_EQ(rig.read_channel(15), (std::vector<uint8_t>{0x5A}));
    // M-W to $0500, one byte: $60.
    EXPECT_TRUE(rig.drive.execute_host_dos_command_direct(std::string("M-W\x00\x05\x01\x60", 7)));
    EXPECT_EQ(rig.drive.ram[0x0500], 0x60);  // RTS
    // M-E at $0500 runs the RTS just written and returns.
    EXPECT_TRUE(rig.drive.execute_host_dos_command_direct(std::string("M-E\x00\x05", 5)));
    // JMP $0600 at $0600 never returns: the runner gives up.
    rig.drive.ram[0x0600] = 0x4C;
    rig.drive.ram[0x0601] = 0x00;
    rig.drive.ram[0x0602] = 0x06;
    // Executing the endless loop at $0600 gives false and leaves status 74.
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct(std::string("M-E\x00\x06", 5)));
    EXPECT_EQ(rig.drive.soft_backend.status, "74, DRIVE ERROR,00,00\r");
}

TEST(DriveHostDirect, StatusChannel) {
    HostRig rig;
    std::string status;
    // An empty command and UJ both give the 73 message; the status pointer may be null.
    EXPECT_TRUE(rig.drive.open_host_status_channel_direct("", &status));
    EXPECT_EQ(status, "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_TRUE(rig.drive.open_host_status_channel_direct("UJ", &status));
    EXPECT_EQ(status, "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_TRUE(rig.drive.open_host_status_channel_direct("I", nullptr));
}

TEST(DriveHostDirect, OpenReadAndEndFlag) {
    HostRig rig;
    const std::vector<uint8_t> file = read_file(rig.path);
    // Opening channel 15 runs the text as a command and succeeds even though the command fails
    // with 62.
    EXPECT_TRUE(rig.drive.open_host_channel_direct(15, "R:X=MISSING"));
    EXPECT_EQ(rig.drive.soft_backend.status, "62, FILE NOT FOUND,00,00\r");
    // A data channel on a missing file fails to open.
    EXPECT_FALSE(rig.drive.open_host_channel_direct(2, "MISSING,S,R"));

    ASSERT_TRUE(rig.drive.open_host_file_channel_direct(2, "TEXT,S,R"));
    uint8_t b = 0;
    // The flag starts true, so each read in the loop must clear it.
    bool end = true;
    for (char c : std::string("HELLO")) {
        ASSERT_TRUE(rig.drive.read_host_file_channel_byte_direct(2, &b, &end));
        EXPECT_EQ(b, uint8_t(c));
        EXPECT_FALSE(end);
    }
    // The sixth byte is the last one and carries the end flag.
    ASSERT_TRUE(rig.drive.read_host_file_channel_byte_direct(2, &b, &end));
    EXPECT_EQ(b, '\r');
    EXPECT_TRUE(end);
    // After the end a read fails; a null byte pointer or an out-of-range channel such as 200 fails
    // as well.
    EXPECT_FALSE(rig.drive.read_host_file_channel_byte_direct(2, &b, &end));
    EXPECT_FALSE(rig.drive.read_host_file_channel_byte_direct(2, nullptr, &end));
    EXPECT_FALSE(rig.drive.read_host_file_channel_byte_direct(200, &b, &end));

    ASSERT_TRUE(rig.drive.open_host_channel_direct(0, "PROG"));
    EXPECT_EQ(rig.read_channel(0), (std::vector<uint8_t>{1, 8, 0xA9, 0x00}));
    // Opening and reading leave the file as it was.
    EXPECT_EQ(read_file(rig.path), file);
    // With no disk the same open fails.
    rig.drive.eject_image();
    EXPECT_FALSE(rig.drive.open_host_channel_direct(0, "PROG"));
}

TEST(DriveHostDirect, WriteChannelIsSavedAtClose) {
    HostRig rig;
    ASSERT_TRUE(rig.drive.open_host_file_channel_direct(3, "0:DATA,S,W"));
    for (uint8_t b : bytes_of("42\r")) EXPECT_TRUE(rig.drive.write_host_file_channel_byte_direct(3, b));
    // Channel 4 was never opened and 99 is out of range, so both writes fail.
    EXPECT_FALSE(rig.drive.write_host_channel_byte_direct(4, 1));
    EXPECT_FALSE(rig.drive.write_host_channel_byte_direct(99, 1));
    EXPECT_TRUE(rig.drive.close_host_channel_direct(3));
    const D64Image disk = rig.on_disk();
    ASSERT_TRUE(disk.has_file_named("DATA"));
    // The file written with ,S is the last directory entry, with type byte 0x81.
    EXPECT_EQ(disk.entries.back().type, 0x81);
    EXPECT_EQ(disk.loadFileData("DATA"), bytes_of("42\r"));
    // A read channel closes without a save; a channel that does not exist fails.
    ASSERT_TRUE(rig.drive.open_host_channel_direct(2, "DATA"));
    EXPECT_TRUE(rig.drive.close_host_channel_direct(2));
    // Channel 16 is out of range, so the close fails.
    EXPECT_FALSE(rig.drive.close_host_channel_direct(16));
}

// A new buffer's pointer stands past byte 0, the count B-W keeps there.
TEST(DriveHostDirect, BufferChannelTakesBytesFromByteOne) {
    HostRig rig;
    ASSERT_TRUE(rig.drive.open_host_channel_direct(5, "#"));
    EXPECT_TRUE(rig.drive.write_host_channel_byte_direct(5, 0x11));
    EXPECT_TRUE(rig.drive.write_host_channel_byte_direct(5, 0x22));
    // The pointer starts at 1, so 0x11 lands at 1, 0x22 at 2 and the pointer ends at 3.
    EXPECT_EQ(rig.drive.soft_backend.channels[5].position, 3u);
    // U2 writes channel 5's buffer to drive 0, track 1, sector 0, the first 256 bytes of the file:
    // byte 0 stays zero and byte 1 is 0x11.
    EXPECT_TRUE(rig.drive.execute_host_dos_command_direct("U2:5 0 1 0"));
    EXPECT_EQ(rig.on_disk().data[0], 0x00);
    EXPECT_EQ(rig.on_disk().data[1], 0x11);
}

TEST(DriveHostDirect, SaveProgramFile) {
    HostRig rig;
    std::string error;
    // A one-byte payload is refused with the same message as having no disk.
    EXPECT_FALSE(rig.drive.save_host_file_direct("ONE", {1}, &error));
    EXPECT_EQ(error, "No mounted writable image or empty PRG data");

    ASSERT_TRUE(rig.drive.save_host_file_direct("GAME", {1, 8, 7, 7}, &error)) << error;
    EXPECT_EQ(rig.on_disk().loadFileData("GAME"), (std::vector<uint8_t>{1, 8, 7, 7}));
    // After a write-back that succeeds the image no longer counts as modified.
    EXPECT_FALSE(rig.drive.d64->modified);
    // Saving over an existing name fails with status 63; the @0: prefix below replaces the file.
    EXPECT_FALSE(rig.drive.save_host_file_direct("GAME", {1, 8, 9}, &error));
    EXPECT_EQ(error, "File already exists");
    EXPECT_EQ(rig.drive.soft_backend.status, "63, FILE EXISTS,00,00\r");
    ASSERT_TRUE(rig.drive.save_host_file_direct("@0:GAME", {1, 8, 9}, &error)) << error;
    EXPECT_EQ(rig.on_disk().loadFileData("GAME"), (std::vector<uint8_t>{1, 8, 9}));

    rig.drive.eject_image();
    EXPECT_FALSE(rig.drive.save_host_file_direct("GAME", {1, 8, 9}, &error));
    EXPECT_EQ(error, "No mounted writable image or empty PRG data");
}

TEST(DriveHostDirect, SaveOnAD81) {
    HostRig rig(Format::D81);
    std::string error;
    // 5000 bytes needs many sectors on the D81 layout.
    ASSERT_TRUE(rig.drive.save_host_file_direct("BIG", disktest::pattern(1, 5000), &error)) << error;
    EXPECT_EQ(rig.on_disk().loadFileData("BIG"), disktest::pattern(1, 5000));
}

TEST(DriveHostDirect, AFileThatCannotBeWrittenIsReported) {
    HostRig rig;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    g_c64_log_file = log;
    std::filesystem::remove(rig.path);
    // Writing to a folder fails, so every write-back below fails.
    std::filesystem::create_directory(rig.path);  // the image's path is now a folder
    std::string error;
    EXPECT_FALSE(rig.drive.save_host_file_direct("LOST", {1, 8, 1}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(rig.drive.soft_backend.status, "74, DRIVE ERROR,00,00\r");
    // The new file stays in memory and the image stays marked modified even though the write
    // failed.
    EXPECT_TRUE(rig.drive.d64->modified);
    EXPECT_TRUE(rig.drive.d64->has_file_named("LOST"));
    // A scratch fails the same way, with status 74, since it cannot be written back either.
    EXPECT_FALSE(rig.drive.execute_host_dos_command_direct("S:LOST"));
    EXPECT_EQ(rig.drive.soft_backend.status, "74, DRIVE ERROR,00,00\r");
    rig.drive.eject_image();
    // Cleared before the file is closed, so later output can't reach a closed stream.
    g_c64_log_file = nullptr;
    std::rewind(log);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    EXPECT_NE(std::string(line).find("[DRIVE] could not write the changed disk back to " + rig.path), std::string::npos);
}

// ---------------------------------------------------------------------------
// KERNAL serial traps

TEST(DriveTraps, CommandLogKeepsTheFirst32) {
    HostRig rig;
    // Forty bytes are sent and only the first 32 are kept, from 0x70 to 0x8F.
    for (int i = 0; i < 40; ++i) rig.drive.inject_serial_trap_byte(uint8_t(0x70 + i));
    EXPECT_EQ(rig.drive.atn_command_count, 32u);
    EXPECT_EQ(rig.drive.atn_command_log[0], 0x70);
    EXPECT_EQ(rig.drive.atn_command_log[31], 0x70 + 31);
    ASSERT_TRUE(rig.drive.execute_host_dos_command_direct("I"));
    // Reset empties the log and brings back the power-up status.
    rig.drive.reset();
    EXPECT_EQ(rig.drive.atn_command_count, 0u);
    EXPECT_EQ(rig.drive.soft_backend.status, "73, CBM DOS V2.6 1541,00,00\r");
}

TEST(DriveTraps, ListenAddressesTheDrive) {
    HostRig rig;
    // 0x29 addresses device 9, so device 8 doesn't listen and its activity count stays 0.
    rig.atn({0x29});
    EXPECT_FALSE(rig.drive.listening);
    EXPECT_EQ(rig.drive.command_activity, 0);
    rig.atn({0x28});
    EXPECT_TRUE(rig.drive.listening);
    // Being addressed sets the activity count to 500000.
    EXPECT_EQ(rig.drive.command_activity, 500000);
    EXPECT_TRUE(rig.drive.iec_drive_active());
    // 0x3F is UNLISTEN, 0x48 TALK for device 8 and 0x5F UNTALK.
    rig.atn({0x3F});
    EXPECT_FALSE(rig.drive.listening);
    rig.atn({0x48});
    EXPECT_TRUE(rig.drive.talking);
    rig.atn({0x5F});
    EXPECT_FALSE(rig.drive.talking);
}

TEST(DriveTraps, LoadAFileAndTheDirectory) {
    HostRig rig;
    // LOAD"PROG",8: OPEN channel 0, then TALK it.
    rig.atn({0x28, 0xF0});
    rig.data("PROG");
    rig.atn({0x3F, 0x48, 0x60});
    EXPECT_TRUE(rig.drive.expecting_talk_data());
    // The secondary address is kept in drive RAM at $53.
    EXPECT_EQ(rig.drive.ram[0x53], 0x60);
    EXPECT_EQ(rig.talk_all(), (std::vector<uint8_t>{1, 8, 0xA9, 0x00}));
    // 0xE0 closes channel 0, after which no talk data is expected.
    rig.atn({0x5F, 0x28, 0xE0, 0x3F});
    EXPECT_FALSE(rig.drive.expecting_talk_data());

    rig.atn({0x28, 0xF0});
    rig.data("$");
    rig.atn({0x3F, 0x48, 0x60});
    const std::vector<uint8_t> listing = rig.talk_all();
    ASSERT_GT(listing.size(), 30u);
    EXPECT_EQ(listing[0], 0x01);
    // The listing loads at $0401; the disk name from the header starts at byte 8.
    EXPECT_EQ(listing[1], 0x04);
    EXPECT_EQ(std::string(listing.begin() + 8, listing.begin() + 12), "WORK");
    rig.atn({0x5F});

    // A missing file: the TALK is taken and nothing comes.
    rig.atn({0x28, 0xF0});
    rig.data("NOPE");
    rig.atn({0x3F, 0x48, 0x60});
    // A missing file still takes the TALK but sends nothing.
    EXPECT_TRUE(rig.talk_all().empty());
    rig.atn({0x5F});
}

TEST(DriveTraps, StatusThenOk) {
    HostRig rig;
    // 0x6F reads channel 15: the first read gives the power-up message and the next one gives OK.
    rig.atn({0x48, 0x6F});
    std::vector<uint8_t> first = rig.talk_all();
    rig.atn({0x5F, 0x48, 0x6F});
    std::vector<uint8_t> second = rig.talk_all();
    rig.atn({0x5F});
    EXPECT_EQ(std::string(first.begin(), first.end()), "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_EQ(std::string(second.begin(), second.end()), "00, OK,00,00\r");
}

TEST(DriveTraps, WritingAFileThroughTheTrapsSavesTheImage) {
    HostRig rig;
    // 0xF2 opens channel 2 and 0x62 sends it data; the data is written to the file when 0xE2
    // closes the channel.
    rig.atn({0x28, 0xF2});
    rig.data("LOG,S,W");
    rig.atn({0x3F, 0x28, 0x62});
    rig.data("LINE\r");
    rig.atn({0x3F, 0x28, 0xE2, 0x3F});
    EXPECT_EQ(rig.drive.soft_backend.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.on_disk().loadFileData("LOG"), bytes_of("LINE\r"));
    // A command through channel 15 goes back to the file as well.
    rig.atn({0x28, 0x6F});
    // The command ends with a carriage return, which is sent along with the data.
    rig.data("S:LOG\r");
    rig.atn({0x3F});
    EXPECT_EQ(rig.drive.soft_backend.status, "01, FILES SCRATCHED,01,00\r");
    EXPECT_FALSE(rig.on_disk().has_file_named("LOG"));
}

TEST(DriveTraps, OtherDevicesAndModels) {
    HostRig rig;
    // A 1541 on device 8 is served on the lines: only UNLISTEN and UNTALK reach it.
    rig.drive.model = DriveModel::D1541;
    // The 1541 doesn't take this LISTEN, and the name is not stored on channel 0.
    rig.atn({0x28, 0xF0});
    EXPECT_FALSE(rig.drive.listening);
    rig.data("PROG");
    EXPECT_TRUE(rig.drive.soft_backend.channels[0].name.empty());
    // A 1581 queues every byte for its CIA and follows along in the soft DOS.
    rig.drive.model = DriveModel::D1581;
    rig.atn({0x28, 0xF0});
    rig.data("PROG");
    rig.atn({0x3F});
    // Three ATN bytes plus the four name bytes gives seven queued.
    EXPECT_EQ(rig.drive.fast_serial_queue.size(), 3u + 4u);
    EXPECT_TRUE(rig.drive.burst_byte_pending);
    EXPECT_EQ(rig.drive.ram[0x76] & 1, 1);
    EXPECT_TRUE(rig.drive.soft_backend.channels[0].open);
    rig.atn({0x48, 0x60});
    EXPECT_TRUE(rig.drive.burst_command_open);
    EXPECT_EQ(rig.talk_all(), (std::vector<uint8_t>{1, 8, 0xA9, 0x00}));
}

TEST(DriveTraps, SoftSpinIsTheTrapByte) {
    HostRig first;
    HostRig second;
    for (HostRig* rig : {&first, &second}) {
        rig->atn({0x28, 0xF0});
        rig->data("PROG");
        rig->atn({0x3F, 0x48, 0x60});
    }
    uint8_t a = 0, b = 0;
    bool end_a = false, end_b = false;
    for (int i = 0; i < 5; ++i) {
        const bool got_a = first.drive.get_serial_trap_talk_byte(&a, &end_a);
        // Both rigs got the same bytes, so spinning with a budget of 1000 must give the same bytes
        // and end flags as the direct trap call.
        const bool got_b = second.drive.spin_for_talk_byte(&b, &end_b, 1000);
        EXPECT_EQ(got_a, got_b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(end_a, end_b);
    }
}

TEST(DriveTraps, FastSerialAnswer) {
    HostRig rig(Format::D81);
    rig.drive.fast_serial = true;
    EXPECT_TRUE(rig.drive.iec_accepts_fast_serial_byte());
    // Fast serial is accepted only with fast_serial on and atn_in true.
    rig.drive.atn_in = false;
    EXPECT_FALSE(rig.drive.iec_accepts_fast_serial_byte());
    rig.drive.atn_in = true;
    rig.drive.fast_serial = false;
    EXPECT_FALSE(rig.drive.iec_accepts_fast_serial_byte());

    // With a second device on the bus only the addressed listener takes it.
    rig.drive.fast_serial = true;
    IecBus bus;
    Drive15xx other;
    bus.attach_device(&rig.drive);
    bus.attach_device(&other);
    // With two devices on the bus the drive accepts only while listening.
    EXPECT_FALSE(rig.drive.iec_accepts_fast_serial_byte());
    rig.drive.listening = true;
    EXPECT_TRUE(rig.drive.iec_accepts_fast_serial_byte());
    // A 1541 never does.
    rig.drive.model = DriveModel::D1541;
    EXPECT_FALSE(rig.drive.iec_accepts_fast_serial_byte());
}

// ---------------------------------------------------------------------------
// The drive around its DOS

TEST(DriveSoftGlue, HostNameStandsInForAShortenedOne) {
    struct Case {
        uint8_t channel;
        const char* received;
        const char* host;
        const char* used;
    };
    // The host name replaces the received one when the received one is empty or a leading part of
    // it ("PR" becomes "PROG", "S" becomes "S:X"); otherwise the received name stays, as "PROG"
    // against "OTHER" or "I" against "UJ".
    const Case cases[] = {
        {0, "$", "$:A*", "$:A*"},
        {0, "PR", "PROG", "PROG"},
        {0, "PROG", "OTHER", "PROG"},
        {0, "", "PROG", "PROG"},
        {0, "PROG", "", "PROG"},
        {15, "N:WORK", "N:WORK,01", "N:WORK,01"},
        {15, "S", "S:X", "S:X"},
        {15, "I", "UJ", "I"},
        {2, "", "DATA", "DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.received) + " / " + c.host);
        HostRig rig;
        const std::string host = c.host;
        rig.drive.filename_request = [host] { return host; };
        // 0xF0 with the channel in the low bits opens that channel; the name is settled at
        // UNLISTEN.
        rig.drive.soft_backend.handle_open_secondary(uint8_t(0xF0 | c.channel));
        for (const char* p = c.received; *p; ++p) rig.drive.soft_backend.handle_data_byte(uint8_t(*p));
        rig.drive.soft_handle_unlisten();
        EXPECT_EQ(rig.drive.soft_backend.channels[c.channel].name, c.used);
    }
}

// The loader and the soft KERNAL hand over the whole name: the machine's
// guess at a name never replaces it.
TEST(DriveSoftGlue, AHostDirectNameIsTakenAsGiven) {
    HostRig rig;
    rig.drive.filename_request = [] { return std::string("PROG"); };
    // The direct open keeps "$" as a directory although the name callback says PROG.
    ASSERT_TRUE(rig.drive.open_host_channel_direct(0, "$"));
    EXPECT_TRUE(rig.drive.soft_backend.channels[0].is_directory);
    EXPECT_EQ(rig.drive.soft_backend.channels[0].data[1], 0x04) << "the listing's load address";
}

TEST(DriveSoftGlue, LinesReleasedAfterSuccessOnly) {
    HostRig rig;
    int released = 0;
    rig.drive.release_iec_lines = [&] { ++released; };
    ASSERT_TRUE(rig.drive.open_host_channel_direct(0, "PROG"));
    EXPECT_EQ(released, 1);
    // A failed open doesn't release the lines.
    EXPECT_FALSE(rig.drive.open_host_channel_direct(0, "NOPE"));
    EXPECT_EQ(released, 1);
}

TEST(DriveListingBuffer, RomListingAndDolphinLinks) {
    HostRig rig;
    rig.drive.rom_generate_directory();
    ASSERT_GT(rig.drive.listing_buffer.size(), 6u);
    // As the 1541 sends it: load address $0401, placeholder links.
    EXPECT_EQ(std::vector<uint8_t>(rig.drive.listing_buffer.begin(), rig.drive.listing_buffer.begin() + 4),
              (std::vector<uint8_t>{0x01, 0x04, 0x01, 0x01}));
    std::vector<uint8_t> copy = rig.drive.listing_buffer;
    // Rebasing to $0801 rewrites the load address and makes the first link real: $0801 + 30 =
    // $081F.
    rig.drive.rebase_directory_program(copy, 0x0801);
    EXPECT_EQ(copy[1], 0x08);
    EXPECT_EQ(copy[2] | copy[3] << 8, 0x0801 + 30) << "the header line is 30 bytes";

    // DolphinDOS takes the DOS channel's listing whole: its links are real.
    rig.drive.dolphin_rom = true;
    rig.drive.soft_backend.handle_open_secondary(0xF0);
    rig.drive.soft_backend.channels[0].is_directory = true;
    rig.drive.soft_generate_directory();
    const std::vector<uint8_t>& data = rig.drive.soft_backend.channels[0].data;
    EXPECT_EQ(data[1], 0x04);
    // The soft listing's first link is already real: $0401 + 30 = $041F.
    EXPECT_EQ(data[2] | data[3] << 8, 0x0401 + 30);

    rig.drive.eject_image();
    // With no disk the listing is empty.
    rig.drive.rom_generate_directory();
    EXPECT_TRUE(rig.drive.listing_buffer.empty());
}

TEST(DriveListingBuffer, D81CountsItsOwnFreeBlocks) {
    HostRig rig(Format::D81);
    rig.drive.rom_generate_directory();
    const std::vector<uint8_t>& listing = rig.drive.listing_buffer;
    // The last line starts 32 bytes before the end; its blocks-free count follows its two-byte
    // link.
    const size_t footer = listing.size() - 2 - 1 - 25 - 4;
    EXPECT_EQ(listing[footer + 2] | listing[footer + 3] << 8, rig.drive.d64->free_blocks());
}
