/*
 * Drives the soft DOS command channel: status text builders, a table of simple commands, the
 * one-shot status read on channel 15, commands that need a disk, scratch, rename, copy, the
 * drive-number prefix, format, block read, write and pointer, memory read, write and execute, and
 * the utility loader. Memory commands reach the drive only through the backend's read_memory,
 * write_memory and execute_memory hooks, which DriveMemory fills with a flat 64 KiB array and a
 * log of executed addresses; without them those commands answer 30. Most table rows start from a
 * fresh rig, so status, channels and disk do not leak from one row to the next.
 */
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_soft_backend.h"
#include "core/drive/gcr_sector_index.h"
#include "drive/soft_dos_rig.h"

using namespace disktest;

namespace {

// Drive memory behind the three hooks, with a log of the routines run.
struct DriveMemory {
    // The whole 16-bit address space, zero-filled, so every address a hook gets is in range.
    std::array<uint8_t, 0x10000> bytes{};
    std::vector<uint16_t> executed;
    // What execute_memory reports back; false makes M-E answer 74.
    bool returns = true;

    // The lambdas capture this, so the DriveMemory must outlive every use of the hooks by the
    // backend.
    void install(DriveSoftBackend& dos) {
        dos.read_memory = [this](uint16_t a) { return bytes[a]; };
        dos.write_memory = [this](uint16_t a, uint8_t v) { bytes[a] = v; };
        dos.execute_memory = [this](uint16_t a) {
            executed.push_back(a);
            return returns;
        };
    }
};

// Builds a command whose text is followed by raw bytes such as addresses and counts, which may be
// CR or zero and so cannot travel in a C string.
std::vector<uint8_t> with(std::string text, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

}  // namespace

TEST(SoftDosCommands, StatusTexts) {
    // read_error puts the track in the first number, padded to two digits, and the sector in the
    // second; 123 shows the second is not cut to two digits.
    EXPECT_EQ(dos_status::read_error(99, 0), "21, READ ERROR,99,00\r");
    EXPECT_EQ(dos_status::read_error(5, 123), "21, READ ERROR,05,123\r");
    // files_scratched keeps the count modulo 100, so 105 becomes 05.
    EXPECT_EQ(dos_status::files_scratched(3), "01, FILES SCRATCHED,03,00\r");
    EXPECT_EQ(dos_status::files_scratched(105), "01, FILES SCRATCHED,05,00\r");
    // is_success accepts 01 as well as 00.
    EXPECT_TRUE(dos_status::is_success("01, FILES SCRATCHED,01,00\r"));
    EXPECT_FALSE(dos_status::is_success("21, READ ERROR,18,00\r"));
}

TEST(SoftDosCommands, SimpleCommandsTable) {
    struct Case {
        std::string command;
        const char* status;
    };
    const Case cases[] = {
        {"I\r", "00, OK,00,00\r"},
        {"INITIALIZE", "00, OK,00,00\r"},
        {"i", "00, OK,00,00\r"},
        {"UJ", "73, CBM DOS V2.6 1541,00,00\r"},
        {"UI", "73, CBM DOS V2.6 1541,00,00\r"},
        {"U1 2 0 18 0", "70, NO CHANNEL,00,00\r"},  // channel 2 has no buffer
        {"B-P 2 5", "70, NO CHANNEL,00,00\r"},
        {"B-R:2 0 18 0", "70, NO CHANNEL,00,00\r"},
        {"P", "30, SYNTAX ERROR,00,00\r"},
        {"R:NEW", "30, SYNTAX ERROR,00,00\r"},
        {"C:COPY", "30, SYNTAX ERROR,00,00\r"},
        {"C:COPY=FILE", "62, FILE NOT FOUND,00,00\r"},
        {"S:NOTHING", "01, FILES SCRATCHED,00,00\r"},
        {"V", "00, OK,00,00\r"},
        {"B-P:15 5", "70, NO CHANNEL,00,00\r"},
        {"M-E", "30, SYNTAX ERROR,00,00\r"},
    };
    for (const Case& c : cases) {
        SoftDosRig rig;
        EXPECT_EQ(rig.command(c.command), c.status) << c.command;
    }
}

TEST(SoftDosCommands, ResultIsReadBackOnChannel15) {
    SoftDosRig rig;
    // An unknown command word answers 31, read once before channel 15 falls back to OK.
    rig.command("X");
    EXPECT_EQ(rig.read_text(15), "31, SYNTAX ERROR,00,00\r");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
    // An empty command reports the old status again.
    rig.command("X");
    // A bare CR leaves the 31 of the command before it in place.
    rig.command("\r");
    EXPECT_EQ(rig.dos.status, "31, SYNTAX ERROR,00,00\r");
    // A command may also come as the name of an OPEN of channel 15.
    rig.open(15, "I");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
}

TEST(SoftDosCommands, CommandsNeedingADisk) {
    // Expected status for each command with no disk; channel 2 is opened with "#" first in every
    // case.
    const std::map<std::string, std::string> without_disk = {
        {"S:X", "62, FILE NOT FOUND,00,00\r"},   {"R:A=B", "62, FILE NOT FOUND,00,00\r"},
        {"C:A=B", "62, FILE NOT FOUND,00,00\r"}, {"N:X,AB", "74, DRIVE ERROR,00,00\r"},
        {"U2:2 0 1 0", "70, NO CHANNEL,00,00\r"}, {"U1:2 0 18 0", "21, READ ERROR,18,00\r"},
        {"&UTIL", "39, FILE NOT FOUND,00,00\r"}, {"V", "00, OK,00,00\r"},
    };
    for (const auto& [command, status] : without_disk) {
        SoftDosRig rig;
        rig.disk_in = false;
        rig.open(2, "#");
        EXPECT_EQ(rig.command(command), status) << command;
    }
    // Each command that changes the disk answers 26 on a protected image.
    const char* protected_commands[] = {"S:X", "R:A=B", "C:A=B", "N:X,AB", "U2:2 0 1 0"};
    for (const char* command : protected_commands) {
        SoftDosRig rig;
        rig.open(2, "#");
        rig.image.write_protected = true;
        EXPECT_EQ(rig.command(command), "26, WRITE PROTECT ON,00,00\r") << command;
    }
}

TEST(SoftDosCommands, ScratchCountsFiles) {
    SoftDosRig rig;
    for (const char* name : {"TEST1", "TEST2", "TESTING", "OTHER"}) rig.save(name, {1, 8});
    // Three names match TEST*, OTHER stays; a second scratch finds none and reports 00.
    EXPECT_EQ(rig.command("S:TEST*"), "01, FILES SCRATCHED,03,00\r");
    ASSERT_EQ(rig.image.entries.size(), 1u);
    EXPECT_EQ(rig.command("S:TEST*"), "01, FILES SCRATCHED,00,00\r");

    SoftDosRig many;
    for (int i = 0; i < 105; ++i) many.save("F" + std::to_string(i), {1, 8});
    // All 105 files go, but the count shows only 05 because files_scratched keeps two digits.
    EXPECT_EQ(many.command("S:F*"), "01, FILES SCRATCHED,05,00\r");
    EXPECT_TRUE(many.image.entries.empty());
}

TEST(SoftDosCommands, RenameAndCopy) {
    SoftDosRig rig;
    rig.save("OLD", {1, 8});
    rig.save("TAKEN", {1, 8});
    // RENAME keeps the entry in its slot and changes only the name; a name already taken answers
    // 63 and a missing source 62.
    EXPECT_EQ(rig.command("R:NEW=OLD"), "00, OK,00,00\r");
    EXPECT_EQ(rig.image.entries[0].name, "NEW");
    EXPECT_EQ(rig.command("R:TAKEN=NEW"), "63, FILE EXISTS,00,00\r");
    EXPECT_EQ(rig.command("R:X=GONE"), "62, FILE NOT FOUND,00,00\r");
    // COPY makes a new file with the same bytes.
    EXPECT_EQ(rig.command("C:COPY=NEW"), "00, OK,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("COPY"), (std::vector<uint8_t>{1, 8}));
}

// Drive 0 before the colon is the unit's only drive: the same as no number.
// Drive 1 does not exist on these units.
TEST(SoftDosCommands, DriveZeroBeforeTheColon) {
    struct Case {
        const char* command;
        const char* status;
        std::vector<std::string> files;  // left on the disk, which starts with OLD
        // Every row expects GAMES unless it formats the disk with NEW as WORK.
        const char* disk_name = "GAMES";
    };
    const std::vector<std::string> old{"OLD"};
    const Case cases[] = {
        {"S:OLD", "01, FILES SCRATCHED,01,00\r", {}},
        {"S0:OLD", "01, FILES SCRATCHED,01,00\r", {}},
        {"S0:O*", "01, FILES SCRATCHED,01,00\r", {}},
        {"R:NEW=OLD", "00, OK,00,00\r", {"NEW"}},
        {"R0:NEW=OLD", "00, OK,00,00\r", {"NEW"}},
        {"R0:NEW=0:OLD", "00, OK,00,00\r", {"NEW"}},
        {"R0:NEW", "30, SYNTAX ERROR,00,00\r", old},
        {"C:COPY=OLD", "00, OK,00,00\r", {"OLD", "COPY"}},
        {"C0:COPY=0:OLD", "00, OK,00,00\r", {"OLD", "COPY"}},
        {"C0:COPY", "30, SYNTAX ERROR,00,00\r", old},
        {"N:WORK,XY", "00, OK,00,00\r", {}, "WORK"},
        {"N0:WORK,XY", "00, OK,00,00\r", {}, "WORK"},
        {"NEW0:WORK,XY", "00, OK,00,00\r", {}, "WORK"},
        {"I0", "00, OK,00,00\r", old},
        {"V0", "00, OK,00,00\r", old},
        {"S1:OLD", "74, DRIVE NOT READY,00,00\r", old},
        {"R1:NEW=OLD", "74, DRIVE NOT READY,00,00\r", old},
        {"N1:WORK,XY", "74, DRIVE NOT READY,00,00\r", old},
        {"C1:COPY=OLD", "74, DRIVE NOT READY,00,00\r", old},
        {"S00:OLD", "30, SYNTAX ERROR,00,00\r", old},
    };
    for (const Case& c : cases) {
        SoftDosRig rig;
        // Each row starts from a disk holding only OLD and then compares the file list and disk
        // name; a two-digit drive number such as "S00:" answers 30.
        rig.save("OLD", {1, 8});
        EXPECT_EQ(rig.command(c.command), c.status) << c.command;
        std::vector<std::string> files;
        for (const auto& entry : rig.image.entries) files.push_back(entry.name);
        EXPECT_EQ(files, c.files) << c.command;
        EXPECT_EQ(rig.image.disk_name, c.disk_name) << c.command;
    }
}

TEST(SoftDosCommands, FormatTakesNameAndId) {
    struct Case {
        const char* command;
        const char* name;
        const char* id;
    };
    // A missing name gives EMPTY DISK and a missing ID gives ZZ here; a four-character ID keeps
    // its first two, and a single character stays single.
    const Case cases[] = {
        {"N:GAMES,AB", "GAMES", "AB"}, {"N:", "EMPTY DISK", "ZZ"}, {"N:X,ABCD", "X", "AB"},
        {"NEW:WORK", "WORK", "ZZ"},    {"N:,Z", "EMPTY DISK", "Z"},
    };
    for (const Case& c : cases) {
        SoftDosRig rig;
        rig.image = formatted(Format::D71, "old", "zz");
        rig.save("FILE", {1, 8});
        EXPECT_EQ(rig.command(c.command), "00, OK,00,00\r") << c.command;
        EXPECT_EQ(rig.image.format, Format::D71);
        EXPECT_EQ(rig.image.disk_name, c.name);
        EXPECT_EQ(rig.image.disk_id, c.id);
        EXPECT_TRUE(rig.image.entries.empty());
        // The format stays D71 and the whole disk comes back empty: 1328 free blocks, twice the
        // 664 of a single-sided D64.
        EXPECT_EQ(rig.image.free_blocks(), 1328);
    }
}

TEST(SoftDosCommands, BlockReadWriteAndPointer) {
    SoftDosRig rig;
    rig.open(2, "#");
    // U1 loads the whole sector into channel 2's buffer; spaces and commas separate the numbers
    // alike.
    EXPECT_EQ(rig.command("U1:2 0 18 0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.dos.channels[2].data, sector_bytes(rig.image, 18, 0));
    EXPECT_EQ(rig.command("U1:2,0,18,0"), "00, OK,00,00\r");
    // Track 99 answers 66 naming the track, and three numbers instead of four answer 30.
    EXPECT_EQ(rig.command("U1:2 0 99 0"), "66, ILLEGAL TRACK OR SECTOR,99,00\r");
    EXPECT_EQ(rig.command("U1:2 0 18"), "30, SYNTAX ERROR,00,00\r");

    ASSERT_EQ(rig.command("U1:2 0 18 0"), "00, OK,00,00\r");
    // Moving the pointer to 5 leaves 256 - 5 = 251 bytes to read, starting with sector byte 5.
    EXPECT_EQ(rig.command("B-P:2 5"), "00, OK,00,00\r");
    const std::vector<uint8_t> rest = rig.read(2);
    ASSERT_EQ(rest.size(), 251u);
    EXPECT_EQ(rest[0], sector_bytes(rig.image, 18, 0)[5]);
    // The pointer is clamped: 999 gives 256 and -4 gives 0.
    EXPECT_EQ(rig.command("B-P:2 999"), "00, OK,00,00\r");
    EXPECT_EQ(rig.dos.channels[2].position, 256u);
    EXPECT_EQ(rig.command("B-P:2 -4"), "00, OK,00,00\r");
    EXPECT_EQ(rig.dos.channels[2].position, 0u);

    // The bytes sent land at the pointer; the whole buffer goes to the disk.
    rig.send(2, std::vector<uint8_t>{0xAA, 0xBB});
    EXPECT_EQ(rig.command("U2:2 0 1 7"), "00, OK,00,00\r");
    std::vector<uint8_t> expected = sector_bytes(rig.image, 18, 0);
    expected[0] = 0xAA;
    expected[1] = 0xBB;
    EXPECT_EQ(sector_bytes(rig.image, 1, 7), expected);
    // Track 1 has no sector 21, so U2 answers 66 naming 01,21.
    EXPECT_EQ(rig.command("U2:2 0 1 21"), "66, ILLEGAL TRACK OR SECTOR,01,21\r");
}

// A block command acts on the channel it names, and only on a direct one:
// another channel's buffer is never touched, and a channel without a
// buffer gets none.
TEST(SoftDosCommands, BlockCommandTargets) {
    SoftDosRig rig;
    EXPECT_EQ(rig.command("U1:3 0 18 0"), "70, NO CHANNEL,00,00\r");
    EXPECT_FALSE(rig.dos.channels[3].open);
    EXPECT_EQ(rig.command("U1:0 0 18 0"), "70, NO CHANNEL,00,00\r");
    EXPECT_EQ(rig.command("B-P:15 1"), "70, NO CHANNEL,00,00\r");
    rig.open(7, "#");
    rig.open(4, "DATA,S,W");
    const std::vector<uint8_t> held = rig.dos.channels[7].data;
    const D64Image before = rig.image;
    // Channel 0 has no buffer, 4 is a SEQ write and 5 is not open, so every read, write and
    // pointer command on them answers 70.
    for (const char* command : {"U1:0 0 18 1", "U1:4 0 18 1", "B-R:5 0 18 1", "B-P:4 1", "U2:4 0 1 0", "B-W:5 0 1 0"}) {
        EXPECT_EQ(rig.command(command), "70, NO CHANNEL,00,00\r") << command;
    }
    EXPECT_EQ(rig.dos.channels[7].data, held);
    EXPECT_TRUE(rig.dos.channels[4].is_write);
    EXPECT_EQ(rig.image.data, before.data);
    // Only the direct channel 7 takes the block.
    EXPECT_EQ(rig.command("U1:7 0 18 1"), "00, OK,00,00\r");
    EXPECT_EQ(rig.dos.channels[7].data, sector_bytes(rig.image, 18, 1));
}

TEST(SoftDosCommands, BlockWriteOnAScannedRawTrack) {
    SoftDosRig rig;
    GcrSectorIndex index;
    GcrSectorIndex::Track& track = scanned_track(index, 20, 3, 0x00);
    rig.sector_index = &index;
    rig.open(2, "#");
    rig.send(2, std::vector<uint8_t>{0x55});
    // The scan of track 20 holds only sector 3, so writing sector 4 answers 21 with 20,04.
    EXPECT_EQ(rig.command("U2:2 0 20 4"), "21, READ ERROR,20,04\r");
    EXPECT_EQ(rig.command("U2:2 0 20 3"), "00, OK,00,00\r");
    // The byte went where a new buffer's pointer starts: byte 1.
    EXPECT_EQ(track.data[3][1], 0x55);
    EXPECT_EQ(sector_bytes(rig.image, 20, 3)[1], 0x55);
}

TEST(SoftDosCommands, MemoryCommands) {
    SoftDosRig rig;
    DriveMemory memory;
    memory.install(rig.dos);
    // The bytes 0x40 to 0x4F at 0x0300 make each value read show its offset from the address.
    for (int i = 0; i < 16; ++i) memory.bytes[0x0300 + size_t(i)] = uint8_t(0x40 + i);

    // M-R takes the address low byte first, then a count: three bytes from 0x0300.
    rig.send(15, with("M-R", {0x00, 0x03, 3}));
    EXPECT_EQ(rig.read(15), (std::vector<uint8_t>{0x40, 0x41, 0x42}));
    // The bytes returned stand in for the status for one read; channel 15 then gives OK.
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
    // With the line end PRINT# adds, and a count of 13 that is itself a CR.
    rig.send(15, with("M-R", {0x00, 0x03, 2, 13}));
    EXPECT_EQ(rig.read(15).size(), 2u);
    // The lower-case command word is accepted.
    rig.send(15, with("m-r", {0x00, 0x03, 13}));
    EXPECT_EQ(rig.read(15).size(), 13u);
    // Zero bytes: an empty status, and nothing to send.
    rig.send(15, with("M-R", {0x00, 0x03, 0}));
    EXPECT_EQ(rig.dos.status, "");
    EXPECT_TRUE(rig.read(15).empty());

    // M-W writes count bytes from the address; bytes equal to CR count as data because the count
    // says how many follow.
    rig.send(15, with("M-W", {0x00, 0x05, 3, 0xA9, 0x0D, 0x0D}));
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(memory.bytes[0x0500], 0xA9);
    EXPECT_EQ(memory.bytes[0x0502], 0x0D);
    // One data byte, then the CR PRINT# adds: only 0x77 is written.
    rig.send(15, with("M-W", {0x10, 0x05, 1, 0x77, 13}));
    EXPECT_EQ(memory.bytes[0x0510], 0x77);
    // A count of 4 with one byte supplied answers 30.
    rig.send(15, with("M-W", {0x20, 0x05, 4, 1}));
    EXPECT_EQ(rig.dos.status, "30, SYNTAX ERROR,00,00\r");

    rig.send(15, with("M-E", {0x00, 0x05}));
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    memory.returns = false;
    rig.send(15, with("M-E", {0x00, 0x05, 13}));
    // A false return from execute_memory answers 74; both runs went to 0x0500, with or without the
    // trailing CR.
    EXPECT_EQ(rig.dos.status, "74, DRIVE ERROR,00,00\r");
    EXPECT_EQ(memory.executed, (std::vector<uint16_t>{0x0500, 0x0500}));

    // Without the drive's hooks the commands are not known.
    SoftDosRig bare;
    bare.send(15, with("M-R", {0x00, 0x03, 1}));
    EXPECT_EQ(bare.dos.status, "30, SYNTAX ERROR,00,00\r");
}

TEST(SoftDosCommands, UtilityLoader) {
    SoftDosRig rig;
    DriveMemory memory;
    memory.install(rig.dos);
    // Load address $0300, three bytes summing to $0180: $80 by byte sum, $81 modulo 255.
    rig.save("GOOD", {0x00, 0x03, 3, 0x80, 0x80, 0x80, 0x80});
    rig.save("GOOD255", {0x00, 0x04, 3, 0x80, 0x80, 0x80, 0x81});
    rig.save("BAD", {0x00, 0x03, 3, 0x80, 0x80, 0x80, 0x00});
    // SHORT announces 5 bytes but holds only 2.
    rig.save("SHORT", {0x00, 0x03, 5, 1, 2});
    EXPECT_EQ(rig.command("&GOOD"), "00, OK,00,00\r");
    EXPECT_EQ(memory.bytes[0x0300], 0x80);
    EXPECT_EQ(memory.bytes[0x0302], 0x80);
    EXPECT_EQ(rig.command("&GOOD255"), "00, OK,00,00\r");
    // BAD's last byte matches neither sum, so it answers 50 and its code does not run.
    EXPECT_EQ(rig.command("&BAD"), "50, RECORD NOT PRESENT,00,00\r");
    EXPECT_EQ(rig.command("&SHORT"), "51, OVERFLOW IN RECORD,00,00\r");
    EXPECT_EQ(rig.command("&MISSING"), "39, FILE NOT FOUND,00,00\r");
    // Each good file runs at its load address: 0x0300 for GOOD and 0x0400 for GOOD255.
    EXPECT_EQ(memory.executed, (std::vector<uint16_t>{0x0300, 0x0400}));

    // "&" alone runs the routine at the address kept at $02E2, else $0500.
    EXPECT_EQ(rig.command("&"), "00, OK,00,00\r");
    // The address 0x1234 is stored low byte first at 0x02E2.
    memory.bytes[0x02E2] = 0x34;
    memory.bytes[0x02E3] = 0x12;
    rig.command("&");
    EXPECT_EQ(memory.executed, (std::vector<uint16_t>{0x0300, 0x0400, 0x0500, 0x1234}));
}
