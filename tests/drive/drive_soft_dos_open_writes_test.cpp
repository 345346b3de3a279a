// The high-level DOS with files being written, as a 1541 keeps them: the
// entry and first block are the write's from its OPEN, so every refusal
// comes there and nothing answered OK is lost later; closing the command
// channel closes every file; names nothing could reach are refused; and
// the answers of VALIDATE, U1, SAVE and COPY a 1541 gives. Each disk is
// checked, and compared byte for byte where nothing may change.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_soft_backend.h"
#include "drive/soft_dos_rig.h"

using namespace disktest;

namespace open_writes {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> names(const D64Image& image) {
    std::vector<std::string> found;
    for (const D64Image::FileEntry& entry : image.entries) found.push_back(entry.name);
    return found;
}

// A disk holding ALPHA (PRG, one block) and BETA (SEQ, two blocks).
struct TwoFiles : SoftDosRig {
    TwoFiles() {
        save("ALPHA", pattern(1, 40));
        save("BETA", pattern(2, 300), D64Image::kFileTypeSeq);
    }
    // Fills every free block but `left` with one file.
    void fill_leaving(int left) { save("BIG", pattern(3, size_t(image.free_blocks() - left) * 254)); }
    // A SAVE as the KERNAL's reaches the DOS: one call, no channel.
    std::string save_program(const std::string& name) {
        dos.save_named_file(image, name, {1, 8, 42}, nullptr);
        return dos.status;
    }
};

}  // namespace open_writes

using namespace open_writes;

// The User's Guide's idiom: CLOSE of channel 15 closes the drive's files.
// The file being written is stored whole and listed, the file being read
// and the buffer are let go.
TEST(SoftDosOpenWrites, ClosingTheCommandChannelClosesEveryFile) {
    TwoFiles rig;
    rig.open(15, "");
    rig.open(2, "LATE,S,W");
    rig.send(2, "KEEP ME\r");
    rig.open(3, "BETA,S,R");
    rig.open(4, "#");
    rig.close(15);
    EXPECT_EQ(rig.dos.status, dos_status::kOk);
    EXPECT_EQ(rig.image.loadFileData("LATE"), bytes("KEEP ME\r"));
    EXPECT_EQ(rig.image.entries.back().type, 0x80 | D64Image::kFileTypeSeq);
    EXPECT_EQ(names(rig.image), (std::vector<std::string>{"ALPHA", "BETA", "LATE"}));
    for (uint8_t channel : {2, 3, 4}) {
        EXPECT_FALSE(rig.dos.channels[channel].open) << int(channel);
        EXPECT_FALSE(rig.dos.channels[channel].is_write) << int(channel);
    }
    EXPECT_EQ(d64_inconsistency(rig.image), "");
    // Closing the written file again afterwards adds nothing.
    const std::vector<uint8_t> after = rig.image.data;
    rig.close(2);
    EXPECT_EQ(rig.image.data, after);

    // A write whose bytes outgrew the disk reports its failure at the
    // CLOSE of 15; another one is still written.
    TwoFiles full;
    full.fill_leaving(2);
    full.open(2, "ONE,S,W");
    full.send(2, pattern(4, 600));  // three blocks: two are free
    full.open(4, "TWO,S,W");
    EXPECT_EQ(full.dos.status, dos_status::kOk) << "ONE holds only its first block";
    full.send(4, "SHORT");
    full.open(5, "THREE,S,W");
    EXPECT_EQ(full.dos.status, dos_status::kDiskFull);
    full.close(15);
    EXPECT_EQ(full.dos.status, dos_status::kDiskFull);
    EXPECT_EQ(names(full.image), (std::vector<std::string>{"ALPHA", "BETA", "BIG", "TWO"}));
    EXPECT_EQ(full.image.loadFileData("TWO"), bytes("SHORT"));
    EXPECT_EQ(d64_inconsistency(full.image), "");
}

// Everything that refuses a write is decided at its OPEN: a name another
// channel writes, a name a file never closed holds, no entry or block
// left. The disk stays as it was, byte for byte, and the channel closed.
TEST(SoftDosOpenWrites, AWriteIsRefusedAtItsOpen) {
    struct Case {
        const char* what;
        void (*prepare)(TwoFiles&);
        const char* name;
        const char* status;
    };
    const Case cases[] = {
        {"the name written on channel 4", [](TwoFiles& r) { r.open(4, "TWICE,S,W"); }, "TWICE,S,W", dos_status::kFileExists},
        {"\"@\" over the name written on 4", [](TwoFiles& r) { r.open(4, "TWICE,S,W"); }, "@0:TWICE,S,W",
         dos_status::kFileExists},
        {"SAVE's name written on 4", [](TwoFiles& r) { r.open(4, "0:PROG,P,W"); }, "PROG,P,W", dos_status::kFileExists},
        {"a file never closed",
         [](TwoFiles& r) {
             uint8_t* entry = r.image.data.data() + r.image.sectorOffset(18, 1) + 32 * 2;
             entry[2] = 0x01;  // *SEQ, without blocks
             const auto name = D64Image::asciiToPetsciiFilename("SPLAT");
             std::copy(name.begin(), name.end(), entry + 5);
             r.image.parseDirectory();
         },
         "SPLAT,S,W", dos_status::kFileExists},
        {"no block free", [](TwoFiles& r) { r.fill_leaving(0); }, "FULL,S,W", dos_status::kDiskFull},
        {"the last block taken by channel 4",
         [](TwoFiles& r) {
             r.fill_leaving(1);
             r.open(4, "LAST,S,W");
         },
         "FULL,S,W", dos_status::kDiskFull},
        {"144 entries",
         [](TwoFiles& r) {
             for (int i = 2; i < 144; ++i) r.save("F" + std::to_string(i), {1});
         },
         "FULL,S,W", dos_status::kDiskFull},
        {"the last entry taken by channel 4",
         [](TwoFiles& r) {
             for (int i = 2; i < 143; ++i) r.save("F" + std::to_string(i), {1});
             r.open(4, "LAST,S,W");
         },
         "FULL,S,W", dos_status::kDiskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoFiles rig;
        c.prepare(rig);
        const std::vector<uint8_t> before = rig.image.data;
        rig.open(2, c.name);
        EXPECT_EQ(rig.dos.status, c.status);
        EXPECT_FALSE(rig.dos.channels[2].open);
        rig.send(2, "LOST");
        rig.close(2);
        EXPECT_EQ(rig.image.data, before);
        EXPECT_EQ(d64_inconsistency(rig.image), "");
    }

    // The SAVE of a name a channel writes answers 63; the channel's file
    // is then written whole, as a SEQ file.
    TwoFiles rig;
    rig.open(2, "CLASH,S,W");
    rig.send(2, "SEQ DATA\r");
    const std::vector<uint8_t> before = rig.image.data;
    EXPECT_EQ(rig.save_program("CLASH"), dos_status::kFileExists);
    EXPECT_EQ(rig.save_program("@0:CLASH"), dos_status::kFileExists);
    EXPECT_EQ(rig.image.data, before);
    rig.close(2);
    EXPECT_EQ(rig.dos.status, dos_status::kOk);
    EXPECT_EQ(rig.image.loadFileData("CLASH"), bytes("SEQ DATA\r"));
    EXPECT_EQ(rig.image.entries.back().type, 0x80 | D64Image::kFileTypeSeq);
    EXPECT_EQ(d64_inconsistency(rig.image), "");
}

// A write answered OK keeps its entry and blocks whatever comes between
// its OPEN and its CLOSE: a COPY, SAVE or RENAME that would take them, or
// the name, is refused and changes nothing.
TEST(SoftDosOpenWrites, WhatAWriteWasGivenStaysItsUntilItsClose) {
    struct Case {
        const char* what;
        void (*prepare)(TwoFiles&);
        size_t note_size;  // the bytes the write has been sent when the command comes
        const char* command;  // empty: the SAVE of NEW
        const char* status;
    };
    const auto entries_but_one = [](TwoFiles& r) {
        for (int i = 2; i < 143; ++i) r.save("F" + std::to_string(i), {1});
    };
    const Case cases[] = {
        {"COPY of the last block", [](TwoFiles& r) { r.fill_leaving(1); }, 0, "C0:NEW=ALPHA", dos_status::kDiskFull},
        {"SAVE of the last block", [](TwoFiles& r) { r.fill_leaving(1); }, 200, "", dos_status::kDiskFull},
        {"COPY of the blocks its bytes fill", [](TwoFiles& r) { r.fill_leaving(3); }, 600, "C0:NEW=ALPHA",
         dos_status::kDiskFull},
        {"COPY of the last entry", entries_but_one, 0, "C0:NEW=ALPHA", dos_status::kDiskFull},
        {"SAVE of the last entry", entries_but_one, 200, "", dos_status::kDiskFull},
        {"COPY to its name", [](TwoFiles&) {}, 600, "C0:NOTE=ALPHA", dos_status::kFileExists},
        {"RENAME to its name", [](TwoFiles&) {}, 0, "R0:NOTE=ALPHA", dos_status::kFileExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoFiles rig;
        c.prepare(rig);
        rig.open(2, "NOTE,S,W");
        ASSERT_EQ(rig.dos.status, dos_status::kOk);
        const std::vector<uint8_t> note = pattern(5, c.note_size);
        rig.send(2, note);
        const std::vector<uint8_t> before = rig.image.data;
        const std::string answer = *c.command ? rig.command(c.command) : rig.save_program("NEW");
        EXPECT_EQ(answer, c.status);
        EXPECT_EQ(rig.image.data, before);
        rig.close(2);
        EXPECT_EQ(rig.dos.status, dos_status::kOk);
        EXPECT_EQ(rig.image.loadFileData("NOTE"), note);
        EXPECT_EQ(d64_inconsistency(rig.image), "");
    }

    // What still fits beside it goes, and both are on the disk.
    const std::vector<uint8_t> note = pattern(5, 600);  // three blocks
    TwoFiles rig;
    rig.fill_leaving(4);
    rig.open(2, "NOTE,S,W");
    rig.send(2, note);
    EXPECT_EQ(rig.command("C0:NEW=ALPHA"), dos_status::kOk);
    rig.close(2);
    EXPECT_EQ(rig.dos.status, dos_status::kOk);
    EXPECT_EQ(rig.image.loadFileData("NOTE"), note);
    EXPECT_EQ(rig.image.loadFileData("NEW"), pattern(1, 40));
    EXPECT_EQ(rig.image.free_blocks(), 0);
    EXPECT_EQ(d64_inconsistency(rig.image), "");
}

// A file being written, or one the disk lists as never closed, opened for
// reading: 60, as on a 1541, whether by OPEN, LOAD or COPY.
TEST(SoftDosOpenWrites, AFileBeingWrittenIsNotRead) {
    TwoFiles rig;
    uint8_t* entry = rig.image.data.data() + rig.image.sectorOffset(18, 1) + 32 * 2;
    entry[2] = 0x82 & 0x7F;  // *PRG, without blocks
    const auto splat = D64Image::asciiToPetsciiFilename("SPLAT");
    std::copy(splat.begin(), splat.end(), entry + 5);
    rig.image.parseDirectory();
    rig.open(2, "NOTE,S,W");
    rig.send(2, "HALF");
    const std::vector<uint8_t> before = rig.image.data;
    for (const auto& [channel, name] : std::vector<std::pair<uint8_t, std::string>>{
             {3, "NOTE,S,R"}, {3, "NOTE"}, {0, "NOTE"}, {0, "0:SPLAT"}, {3, "SPL*"}}) {
        rig.open(channel, name);
        EXPECT_EQ(rig.dos.status, dos_status::kWriteFileOpen) << name;
        EXPECT_FALSE(rig.dos.channels[channel].open) << name;
    }
    EXPECT_EQ(rig.command("C0:COPY=NOTE"), dos_status::kWriteFileOpen);
    EXPECT_EQ(rig.image.data, before);
    EXPECT_EQ(d64_inconsistency(rig.image), "");
    // Found files are read as before, a missing one is still missing.
    rig.open(3, "BETA");
    EXPECT_EQ(rig.dos.status, dos_status::kOk);
    rig.open(0, "NOPE");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
}

// Every name a COPY, RENAME, OPEN or SAVE gives can be found again: two
// names on the left answer 30, a name of shifted spaces or none 34 and a
// pattern 33, and nothing changes.
TEST(SoftDosOpenWrites, NoNameThatNothingCanReach) {
    const std::pair<std::string, const char*> commands[] = {
        {"C0:E,F=ALPHA", "30, SYNTAX ERROR,00,00\r"},
        {"R0:A,B=BETA", "30, SYNTAX ERROR,00,00\r"},
        {"R0:\xA0=BETA", "34, SYNTAX ERROR,00,00\r"},
        {"R0:\xA0X=BETA", "34, SYNTAX ERROR,00,00\r"},
        {"C0:\xA0\xA0=ALPHA", "34, SYNTAX ERROR,00,00\r"},
        {"C0:=ALPHA", "34, SYNTAX ERROR,00,00\r"},
        {"C0:0:=ALPHA", "34, SYNTAX ERROR,00,00\r"},
        {"C0:A*=ALPHA", "33, SYNTAX ERROR,00,00\r"},
        {"COPY0:B?=ALPHA", "33, SYNTAX ERROR,00,00\r"},
    };
    for (const auto& [command, status] : commands) {
        SCOPED_TRACE(command);
        TwoFiles rig;
        const std::vector<uint8_t> before = rig.image.data;
        EXPECT_EQ(rig.command(command), status);
        EXPECT_EQ(rig.image.data, before);
    }
    for (const char* name : {"@0:\xA0,S,W", "\xA0\xA0,P,W"}) {
        SCOPED_TRACE(name);
        TwoFiles rig;
        const std::vector<uint8_t> before = rig.image.data;
        rig.open(2, name);
        EXPECT_EQ(rig.dos.status, "34, SYNTAX ERROR,00,00\r");
        rig.send(2, "LOST");
        rig.close(2);
        EXPECT_EQ(rig.image.data, before);
    }
    for (const char* name : {"0:", "\xA0", "@:"}) {
        SCOPED_TRACE(name);
        TwoFiles rig;
        const std::vector<uint8_t> before = rig.image.data;
        EXPECT_EQ(rig.save_program(name), "34, SYNTAX ERROR,00,00\r");
        EXPECT_EQ(rig.image.data, before);
    }
}

// VALIDATE stops at a chain that leaves the disk, naming the link, and
// changes nothing (not even the entry of a file never closed); U1 and B-R
// on a channel without a buffer have no channel.
TEST(SoftDosOpenWrites, ValidateAndBlockReadAnswerAsA1541) {
    for (const auto& [track, sector, status] : std::vector<std::tuple<uint8_t, uint8_t, std::string>>{
             {36, 0, "66, ILLEGAL TRACK OR SECTOR,36,00\r"}, {1, 21, "66, ILLEGAL TRACK OR SECTOR,01,21\r"}}) {
        TwoFiles rig;
        const D64Image::FileEntry beta = rig.image.entries[1];
        uint8_t* first = rig.image.data.data() + rig.image.sectorOffset(beta.track, beta.sector);
        first[0] = track;
        first[1] = sector;
        uint8_t* splat = rig.image.data.data() + rig.image.sectorOffset(18, 1) + 32 * 2;
        splat[2] = 0x01;
        splat[5] = 'S';
        rig.image.parseDirectory();
        const std::vector<uint8_t> before = rig.image.data;
        EXPECT_EQ(rig.command("V0"), status);
        EXPECT_EQ(rig.image.data, before);
    }

    TwoFiles rig;
    rig.open(3, "BETA,S,R");
    for (const char* command : {"U1:2,0,18,0", "U1:3,0,18,0", "B-R:2,0,18,0", "UA:9 0 18 0"}) {
        EXPECT_EQ(rig.command(command), "70, NO CHANNEL,00,00\r") << command;
    }
    EXPECT_EQ(rig.read(3), pattern(2, 300)) << "the file read stays as it was";
}
