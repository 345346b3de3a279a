// The high-level DOS answering as a 1541 does: block buffers and their
// pointer, B-A/B-F, the command words and number forms of listings, several
// names in one scratch, locked files, COPY, append, validate, short NEW and
// the messages; writes refused at their OPEN, names no file may take, long
// commands, unknown ones, blocks the disk lacks and drive 1; each disk
// checked in its BAM, directory and data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_soft_backend.h"
#include "drive/soft_dos_rig.h"

using namespace disktest;

namespace {

constexpr uint8_t kSeqFile = D64Image::kFileTypeSeq;

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> file_names(const D64Image& image) {
    std::vector<std::string> names;
    for (const D64Image::FileEntry& entry : image.entries) names.push_back(entry.name);
    return names;
}

uint8_t* directory_slot(D64Image& image, size_t slot) {
    return image.data.data() + image.sectorOffset(18, 1) + 32 * slot;
}

// A disk holding ALPHA (PRG), BETA (PRG, two blocks), GAMMA (SEQ) and
// DELTA (PRG), each with its own bytes.
struct GreekDisk : SoftDosRig {
    GreekDisk() {
        save("ALPHA", pattern(1, 40));
        save("BETA", pattern(2, 300));
        save("GAMMA", pattern(3, 100), kSeqFile);
        save("DELTA", pattern(4, 10));
    }
};

}  // namespace

// U1 reads a block, B-P moves the pointer, bytes sent land there and U2
// writes the buffer: the disk gets a new name and nothing else changes.
TEST(SoftDosBuffers, ASectorEditChangesExactlyTheBytesWritten) {
    SoftDosRig rig;
    const D64Image before = rig.image;
    rig.open(15, "");
    rig.open(2, "#");
    EXPECT_EQ(rig.command("U1:2,0,18,0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.command("B-P:2,144"), "00, OK,00,00\r");
    rig.send(2, "RENAMED");
    EXPECT_EQ(rig.command("U2:2,0,18,0"), "00, OK,00,00\r");
    std::vector<uint8_t> expected = before.data;
    const std::string name = "RENAMED";
    std::copy(name.begin(), name.end(), expected.begin() + long(before.sectorOffset(18, 0) + 144));
    EXPECT_EQ(rig.image.data, expected);
    EXPECT_EQ(rig.image.disk_name, "RENAMED");
    EXPECT_EQ(d64_inconsistency(rig.image), "");

    // 256 bytes from position 0 fill the whole block, and U2 writes them.
    EXPECT_EQ(rig.command("U1:2 0 1 0"), "00, OK,00,00\r");
    const std::vector<uint8_t> block = pattern(9, 256);
    rig.send(2, block);
    EXPECT_EQ(rig.dos.channels[2].position, 0u) << "the one-byte pointer wraps";
    EXPECT_EQ(rig.command("U2 2 0 1 0"), "00, OK,00,00\r");
    EXPECT_EQ(sector_bytes(rig.image, 1, 0), block);
}

// B-W stores the pointer's last position in byte 0, and B-R reads the block
// back from byte 1 up to that count.
TEST(SoftDosBuffers, BlockWriteAndReadCarryTheirCount) {
    SoftDosRig rig;
    rig.open(3, "#");
    EXPECT_EQ(rig.command("B-P:3,1"), "00, OK,00,00\r");
    rig.send(3, "HELLO");
    EXPECT_EQ(rig.command("B-W:3,0,1,0"), "00, OK,00,00\r");
    const std::vector<uint8_t> written = sector_bytes(rig.image, 1, 0);
    EXPECT_EQ(written[0], 5);
    EXPECT_EQ(std::string(written.begin() + 1, written.begin() + 6), "HELLO");

    rig.open(4, "#");
    EXPECT_EQ(rig.command("B-R:4,0,1,0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.read(4), text_bytes("HELLO"));
    // U1 of the same block gives all 256 bytes from byte 0.
    EXPECT_EQ(rig.command("U1:4,0,1,0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.read(4), written);
}

TEST(SoftDosBuffers, AllocateAndFreeBlocks) {
    SoftDosRig rig;
    EXPECT_EQ(rig.command("B-A:0,1,0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.image.free_blocks(), 663);
    EXPECT_EQ(rig.command("B-A 0 1 0"), "65, NO BLOCK,01,01\r") << "used: the next free block";
    EXPECT_EQ(rig.command("B-A:0,18,0"), "65, NO BLOCK,19,00\r") << "the directory track is never offered";
    EXPECT_EQ(rig.command("B-A:0,36,0"), "66, ILLEGAL TRACK OR SECTOR,36,00\r");
    EXPECT_EQ(rig.command("B-F:0,1,0"), "00, OK,00,00\r");
    EXPECT_EQ(rig.command("B-F:0,1,0"), "00, OK,00,00\r") << "freeing a free block changes nothing";
    EXPECT_EQ(rig.image.free_blocks(), 664);
    EXPECT_EQ(d64_inconsistency(rig.image), "");

    // The last block of the disk used: nothing after it.
    EXPECT_EQ(rig.command("B-A:0,35,16"), "00, OK,00,00\r");
    EXPECT_EQ(rig.command("B-A:0,35,16"), "65, NO BLOCK,00,00\r");
    rig.image.write_protected = true;
    EXPECT_EQ(rig.command("B-F:0,35,16"), "26, WRITE PROTECT ON,00,00\r");
}

// The forms listings and manuals use: a command's first letter decides,
// numbers follow with or without a colon, and the user resets answer with
// the DOS's name.
TEST(SoftDosCommandForms, WordsNumbersAndResets) {
    struct Case {
        const char* command;
        const char* status;
        std::vector<std::string> files;  // left on the disk
    };
    const std::vector<std::string> all = {"ALPHA", "BETA", "GAMMA", "DELTA"};
    const Case cases[] = {
        {"SCRATCH0:GAMMA", "01, FILES SCRATCHED,01,00\r", {"ALPHA", "BETA", "DELTA"}},
        {"RENAME0:EPS=DELTA", "00, OK,00,00\r", {"ALPHA", "BETA", "GAMMA", "EPS"}},
        {"COPY0:X=BETA", "00, OK,00,00\r", {"ALPHA", "BETA", "GAMMA", "DELTA", "X"}},
        {"U1 2 0 18 0", "00, OK,00,00\r", all},
        {"U1 2  0  18  0 \r", "00, OK,00,00\r", all},  // PRINT#15,"U1"2;0;18;0
        {"UA:2,0,18,0", "00, OK,00,00\r", all},
        {"B-P 2  144 ", "00, OK,00,00\r", all},
        {"BLOCK-READ:2,0,18,0", "00, OK,00,00\r", all},
        {"B-R 2 0 18 0", "00, OK,00,00\r", all},
        {"UI", "73, CBM DOS V2.6 1541,00,00\r", all},
        {"UJ", "73, CBM DOS V2.6 1541,00,00\r", all},
        {"U:", "73, CBM DOS V2.6 1541,00,00\r", all},
        {"UI-", "00, OK,00,00\r", all},
        {"VALIDATE0", "00, OK,00,00\r", all},
        {"U1:2 0 18", "30, SYNTAX ERROR,00,00\r", all},
        {"B-Q:2 0 18 0", "30, SYNTAX ERROR,00,00\r", all},
        {"X", "31, SYNTAX ERROR,00,00\r", all},
    };
    for (const Case& c : cases) {
        GreekDisk rig;
        rig.open(2, "#");
        EXPECT_EQ(rig.command(c.command), c.status) << c.command;
        EXPECT_EQ(file_names(rig.image), c.files) << c.command;
        EXPECT_EQ(d64_inconsistency(rig.image), "") << c.command;
    }

    GreekDisk rig;
    rig.open(2, "#");
    rig.command("U1 2 0 18 0");
    rig.command("B-P 2  144 ");
    EXPECT_EQ(rig.dos.channels[2].position, 144u);
    const std::vector<uint8_t> rest = rig.read(2);
    ASSERT_EQ(rest.size(), 256u - 144);
    EXPECT_EQ(rest.front(), sector_bytes(rig.image, 18, 0)[144]);
    // A reset closes the buffer.
    rig.command("UJ");
    EXPECT_FALSE(rig.dos.channels[2].open);
    // An empty command changes nothing: the status is the current one.
    rig.command("S0:NOPE");
    EXPECT_EQ(rig.command("\r"), "01, FILES SCRATCHED,00,00\r");
}

TEST(SoftDosScratch, SeveralNamesLockedFilesAndNone) {
    struct Case {
        const char* command;
        const char* status;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"S0:BETA,GAMMA", "01, FILES SCRATCHED,02,00\r", {"ALPHA", "DELTA"}},
        {"S0:G?MMA,BETA", "01, FILES SCRATCHED,02,00\r", {"ALPHA", "DELTA"}},
        {"S0:BETA,0:DELTA", "01, FILES SCRATCHED,02,00\r", {"ALPHA", "GAMMA"}},
        {"S0:NOPE", "01, FILES SCRATCHED,00,00\r", {"ALPHA", "BETA", "GAMMA", "DELTA"}},
        // BETA is locked: even the star leaves it.
        {"S0:*", "01, FILES SCRATCHED,03,00\r", {"BETA"}},
        {"S:BETA", "01, FILES SCRATCHED,00,00\r", {"ALPHA", "BETA", "GAMMA", "DELTA"}},
    };
    for (const Case& c : cases) {
        GreekDisk rig;
        const bool lock_beta = std::string(c.command) == "S0:*" || std::string(c.command) == "S:BETA";
        if (lock_beta) {
            directory_slot(rig.image, 1)[2] |= 0x40;
            rig.image.parseDirectory();
        }
        EXPECT_EQ(rig.command(c.command), c.status) << c.command;
        EXPECT_EQ(file_names(rig.image), c.files) << c.command;
        EXPECT_EQ(d64_inconsistency(rig.image), "") << c.command;
    }
}

TEST(SoftDosCopy, CopiesAndJoinsFiles) {
    GreekDisk rig;
    EXPECT_EQ(rig.command("C0:BCOPY=BETA"), "00, OK,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("BCOPY"), pattern(2, 300));
    EXPECT_EQ(rig.command("C0:CAT=0:GAMMA,BETA"), "00, OK,00,00\r");
    std::vector<uint8_t> joined = pattern(3, 100);
    const std::vector<uint8_t> beta = pattern(2, 300);
    joined.insert(joined.end(), beta.begin(), beta.end());
    EXPECT_EQ(rig.image.loadFileData("CAT"), joined);
    EXPECT_EQ(rig.image.entries.back().type, 0x81) << "the kind of the first file";
    EXPECT_EQ(rig.image.loadFileData("BETA"), beta) << "the source stays";
    EXPECT_EQ(d64_inconsistency(rig.image), "");

    const std::vector<uint8_t> before = rig.image.data;
    EXPECT_EQ(rig.command("C0:BETA=GAMMA"), "63, FILE EXISTS,00,00\r");
    EXPECT_EQ(rig.command("C0:NEW=NOPE"), "62, FILE NOT FOUND,00,00\r");
    EXPECT_EQ(rig.command("C0:NEW=ALPHA,NOPE"), "62, FILE NOT FOUND,00,00\r");
    EXPECT_EQ(rig.command("C0:NEW"), "30, SYNTAX ERROR,00,00\r");
    EXPECT_EQ(rig.image.data, before);

    // A copy that does not fit writes nothing.
    SoftDosRig full;
    full.save("BIG", pattern(5, 400 * 254));
    const std::vector<uint8_t> kept = full.image.data;
    EXPECT_EQ(full.command("C:TWO=BIG"), "72, DISK FULL,00,00\r");
    EXPECT_EQ(full.image.data, kept);
}

// Append adds to the end of a SEQ file: in its last block first, then in new
// blocks linked after it.
TEST(SoftDosAppend, AddsAfterTheLastByte) {
    for (const char* name : {"DATA,S,A", "DATA,A", "0:DATA,S,A"}) {
        SCOPED_TRACE(name);
        SoftDosRig rig;
        rig.save("DATA", pattern(6, 250), kSeqFile);
        rig.save("AFTER", pattern(7, 20));
        rig.open(2, name);
        EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
        rig.send(2, pattern(8, 300));
        rig.close(2);
        EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
        std::vector<uint8_t> expected = pattern(6, 250);
        const std::vector<uint8_t> added = pattern(8, 300);
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(rig.image.loadFileData("DATA"), expected);
        EXPECT_EQ(rig.image.loadFileData("AFTER"), pattern(7, 20));
        EXPECT_EQ(file_names(rig.image), (std::vector<std::string>{"DATA", "AFTER"}));
        EXPECT_EQ(d64_inconsistency(rig.image), "");
    }

    SoftDosRig rig;
    rig.save("PROG", {1, 8});
    rig.open(2, "NOPE,S,A");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
    EXPECT_FALSE(rig.dos.channels[2].open);
    rig.open(2, "PROG,S,A");
    EXPECT_EQ(rig.dos.status, "64, FILE TYPE MISMATCH,00,00\r");
    rig.open(2, "PROG,P,A");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    rig.send(2, std::vector<uint8_t>{7});
    rig.close(2);
    EXPECT_EQ(rig.image.loadFileData("PROG"), (std::vector<uint8_t>{1, 8, 7}));

    // A disk too full for the bytes keeps the file as it was.
    SoftDosRig full;
    full.save("LOG", text_bytes("OLD"), kSeqFile);
    full.save("BIG", pattern(5, 663 * 254));
    const std::vector<uint8_t> kept = full.image.data;
    full.open(2, "LOG,A");
    full.send(2, pattern(1, 300));
    full.close(2);
    EXPECT_EQ(full.dos.status, "72, DISK FULL,00,00\r");
    EXPECT_EQ(full.image.data, kept);
}

// A file never closed: validate frees its blocks and removes its entry, as
// a 1541 does, so a later SAVE takes the blocks without a shared entry.
TEST(SoftDosValidate, RemovesUnclosedFiles) {
    SoftDosRig rig;
    rig.save("KEEP", pattern(1, 600));
    rig.save("SPLAT", pattern(2, 600));
    directory_slot(rig.image, 1)[2] = 0x02;  // *PRG
    rig.image.parseDirectory();
    EXPECT_EQ(rig.command("V0"), "00, OK,00,00\r");
    EXPECT_EQ(directory_slot(rig.image, 1)[2], 0);
    EXPECT_EQ(rig.image.read_listing().files.size(), 1u);
    EXPECT_EQ(rig.image.free_blocks(), 664 - 3);
    EXPECT_EQ(d64_inconsistency(rig.image), "");
    rig.save("NEXT", pattern(3, 600));
    EXPECT_EQ(rig.image.read_listing().files.size(), 2u);
    EXPECT_EQ(rig.image.loadFileData("KEEP"), pattern(1, 600));
    EXPECT_EQ(d64_inconsistency(rig.image), "");
}

TEST(SoftDosMessages, FullDirectoryShortNewAndRelativeFiles) {
    // 144 entries fill the directory track: the 145th SAVE finds no room.
    SoftDosRig rig;
    for (int i = 0; i < 144; ++i) rig.save("F" + std::to_string(i), {1, 8});
    rig.open(1, "ONE MORE");
    rig.send(1, std::vector<uint8_t>{1, 8});
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "72, DISK FULL,00,00\r");
    EXPECT_EQ(rig.image.entries.size(), 144u);
    EXPECT_EQ(d64_inconsistency(rig.image), "");

    // NEW without an ID clears the directory and keeps the ID.
    SoftDosRig fresh;
    fresh.save("FILE", pattern(1, 300));
    EXPECT_EQ(fresh.command("N0:WORK"), "00, OK,00,00\r");
    EXPECT_EQ(fresh.image.disk_name, "WORK");
    EXPECT_EQ(fresh.image.disk_id, "AB");
    EXPECT_TRUE(fresh.image.entries.empty());
    EXPECT_EQ(fresh.image.free_blocks(), 664);
    EXPECT_EQ(d64_inconsistency(fresh.image), "");
    // The header's shifted spaces stand where a 1541 writes them.
    const std::vector<uint8_t> header = sector_bytes(fresh.image, 18, 0);
    for (size_t at : {0xA0, 0xA1, 0xA4, 0xA7, 0xA8, 0xA9, 0xAA}) EXPECT_EQ(header[at], 0xA0) << at;
    EXPECT_EQ(std::string(header.begin() + 0xA2, header.begin() + 0xA7), "AB\xA0" "2A");

    // Relative files are not built: the OPEN says so and writes nothing.
    SoftDosRig relative;
    const std::vector<uint8_t> before = relative.image.data;
    relative.open(2, std::string("RELF,L,") + char(20));
    EXPECT_EQ(relative.dos.status, "64, FILE TYPE MISMATCH,00,00\r");
    relative.send(2, "RECORD");
    relative.close(2);
    EXPECT_EQ(relative.image.data, before);
}

// Channel 15 gives each message once; a reader then gets OK.
TEST(SoftDosStatus, MovesOnAfterItIsRead) {
    GreekDisk rig;
    EXPECT_EQ(rig.read_text(15), "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
    rig.command("S0:BETA");
    EXPECT_EQ(rig.read_text(15), "01, FILES SCRATCHED,01,00\r");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
    // A message made after a command's status was left unread is the one read.
    rig.command("I");
    rig.open(0, "NOPE");
    EXPECT_EQ(rig.read_text(15), "62, FILE NOT FOUND,00,00\r");
}

namespace {

const char* const kFileExists = "63, FILE EXISTS,00,00\r";
const char* const kBadName = "33, SYNTAX ERROR,00,00\r";
const char* const kNoName = "34, SYNTAX ERROR,00,00\r";
const char* const kNotReady = "74, DRIVE NOT READY,00,00\r";
const std::vector<std::string> kGreekNames = {"ALPHA", "BETA", "GAMMA", "DELTA"};

// The Greek disk with DELTA locked.
struct LockedDeltaDisk : GreekDisk {
    LockedDeltaDisk() {
        directory_slot(image, 3)[2] |= 0x40;
        image.parseDirectory();
    }
};

std::string padded(std::string text, size_t length) {
    text.resize(length, 'Q');
    return text;
}

}  // namespace

// A write a 1541 refuses is refused at its OPEN, where programs read the
// status: the channel stays closed, the bytes sent go nowhere, and the
// CLOSE neither writes nor answers anything new.
TEST(SoftDosRefusals, ComeAtTheOpenAndTheCloseAddsNothing) {
    struct Case {
        uint8_t channel;
        const char* name;
        const char* status;
    };
    const Case cases[] = {
        {2, "BETA,P,W", kFileExists},
        {2, "0:GAMMA,S,W", kFileExists},
        {2, "BETA,S,W", kFileExists},  // a name is taken whatever the kind
        {1, "BETA", kFileExists},
        {2, "@0:DELTA,P,W", kFileExists},  // locked: "@" may not replace it
        {1, "@:DELTA", kFileExists},
        {2, ",S,W", kNoName},
        {2, "0:,P,W", kNoName},
        {2, "@0:,S,W", kNoName},
        {1, "", kNoName},
        {2, "B*,S,W", kBadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockedDeltaDisk rig;
        const std::vector<uint8_t> before = rig.image.data;
        rig.open(c.channel, c.name);
        EXPECT_EQ(rig.dos.status, c.status);
        EXPECT_FALSE(rig.dos.channels[c.channel].open);
        rig.send(c.channel, "LOST");
        rig.close(c.channel);
        EXPECT_EQ(rig.dos.status, c.status);
        EXPECT_EQ(rig.image.data, before);
        EXPECT_EQ(d64_inconsistency(rig.image), "");
    }

    // "@" over a file that is not locked still replaces it at the CLOSE.
    LockedDeltaDisk rig;
    rig.open(2, "@0:BETA,P,W");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    rig.send(2, "NEW");
    rig.close(2);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("BETA"), text_bytes("NEW"));
    EXPECT_EQ(d64_inconsistency(rig.image), "");
}

// Every name RENAME gives can be loaded: a pattern (33) or nothing (34) is
// refused and the file keeps its name.
TEST(SoftDosRefusals, RenameGivesNoNameThatCannotBeLoaded) {
    const std::pair<const char*, const char*> cases[] = {
        {"R0:A*=BETA", kBadName}, {"R0:B?=BETA", kBadName}, {"RENAME0:*=0:ALPHA", kBadName},
        {"R0:=ALPHA", kNoName},   {"R:=ALPHA", kNoName},
    };
    for (const auto& [command, status] : cases) {
        GreekDisk rig;
        const std::vector<uint8_t> before = rig.image.data;
        EXPECT_EQ(rig.command(command), status) << command;
        EXPECT_EQ(rig.image.data, before) << command;
        EXPECT_EQ(file_names(rig.image), kGreekNames) << command;
        EXPECT_EQ(d64_inconsistency(rig.image), "") << command;
    }
}

// A command longer than the 1541 takes is refused whole, as data on
// channel 15 or as the name of its OPEN: "S0:*,QQQ..." would scratch every
// file. One of 58 bytes is carried out, with or without PRINT#'s line end.
TEST(SoftDosCommandLength, LongCommandsAreRefusedWhole) {
    for (size_t length : {59, 60, 255, 18000}) {
        for (bool as_open : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (as_open ? " as the OPEN name" : " as data"));
            GreekDisk rig;
            const std::vector<uint8_t> before = rig.image.data;
            const std::string command = padded("S0:*,", length);
            if (as_open) rig.open(15, command);
            else rig.send(15, command + "\r");
            EXPECT_EQ(rig.dos.status, "32, SYNTAX ERROR,00,00\r");
            EXPECT_EQ(rig.read_text(15), "32, SYNTAX ERROR,00,00\r");
            EXPECT_EQ(rig.image.data, before);
            EXPECT_EQ(d64_inconsistency(rig.image), "");
        }
    }
    for (const std::string& command : {padded("S0:ALPHA,", 58), padded("S0:ALPHA,", 58) + "\r"}) {
        GreekDisk rig;
        EXPECT_EQ(rig.command(command), "01, FILES SCRATCHED,01,00\r");
        EXPECT_EQ(file_names(rig.image), (std::vector<std::string>{"BETA", "GAMMA", "DELTA"}));
        EXPECT_EQ(d64_inconsistency(rig.image), "");
    }
}

// Commands a 1541 does not carry out change nothing, the disk and the
// buffer of the direct channel alike: a word it does not know (31), a
// block its disk does not have (66), a drive other than 0 (74).
TEST(SoftDosCommandForms, UnknownWordsMissingBlocksAndDriveOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"Z", "31, SYNTAX ERROR,00,00\r"},
        {"XYZZY", "31, SYNTAX ERROR,00,00\r"},
        {"U1:2,0,36,0", "66, ILLEGAL TRACK OR SECTOR,36,00\r"},
        {"U1:2,0,1,21", "66, ILLEGAL TRACK OR SECTOR,01,21\r"},
        {"UA:2,0,0,0", "66, ILLEGAL TRACK OR SECTOR,00,00\r"},
        {"B-R:2,0,18,19", "66, ILLEGAL TRACK OR SECTOR,18,19\r"},
        {"U2:2,0,36,0", "66, ILLEGAL TRACK OR SECTOR,36,00\r"},
        {"U2:2,0,30,18", "66, ILLEGAL TRACK OR SECTOR,30,18\r"},
        {"B-W:2,0,0,1", "66, ILLEGAL TRACK OR SECTOR,00,01\r"},
        {"V1", kNotReady},
        {"VALIDATE1", kNotReady},
        {"I1", kNotReady},
        {"INITIALIZE1", kNotReady},
        {"U1:2,1,18,0", kNotReady},
        {"U2:2,1,18,0", kNotReady},
        {"B-R:2,1,18,0", kNotReady},
        {"B-W:2,1,18,0", kNotReady},
        {"B-A:1,1,1", kNotReady},
        {"B-F:1,17,10", kNotReady},  // ALPHA's first block
    };
    for (const auto& [command, status] : cases) {
        GreekDisk rig;
        rig.open(2, "#");
        rig.send(2, "HELD");
        const std::vector<uint8_t> before = rig.image.data;
        const std::vector<uint8_t> held = rig.dos.channels[2].data;
        EXPECT_EQ(rig.command(command), status) << command;
        EXPECT_EQ(rig.image.data, before) << command;
        EXPECT_EQ(rig.dos.channels[2].data, held) << command;
        EXPECT_EQ(d64_inconsistency(rig.image), "") << command;
    }

    // V1 leaves a file never closed, which V0 removes.
    GreekDisk rig;
    directory_slot(rig.image, 1)[2] = 0x02;
    rig.image.parseDirectory();
    const std::vector<uint8_t> before = rig.image.data;
    EXPECT_EQ(rig.command("V1"), kNotReady);
    EXPECT_EQ(rig.image.data, before);
    EXPECT_EQ(rig.command("V0"), "00, OK,00,00\r");
    EXPECT_EQ(d64_inconsistency(rig.image), "");
}
