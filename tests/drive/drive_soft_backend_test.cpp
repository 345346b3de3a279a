/*
 * Exercises the soft DOS backend through the test rig: the two filename matchers, request cleaning
 * and CBM name parsing first, then files opened, read, saved, replaced and closed, direct buffer
 * channels, the status channel, and sector reads backed by a scanned GCR track index. Each test
 * builds its own SoftDosRig, or a bare DriveSoftBackend, so no state passes from one test to
 * another. Within a test the calls follow bus order: an OPEN before sends or reads on that
 * channel, and a CLOSE to commit a write. Expectations compare the exact status text the backend
 * leaves in dos.status, which is how each failure or success is told apart.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_soft_backend.h"
#include "core/drive/filename_pattern.h"
#include "core/drive/gcr_sector_index.h"
#include "drive/soft_dos_rig.h"

using namespace disktest;

namespace {

// The file type codes come from D64Image itself, so the parsed types and saved kinds below compare
// against the image's own values.
constexpr uint8_t kSeq = D64Image::kFileTypeSeq;
constexpr uint8_t kPrg = D64Image::kFileTypePrg;

// Copies the characters byte for byte, so text sent to a channel can be compared with the bytes
// read back.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Linear search of the parsed directory by exact name; it returns the first match or nullptr,
// which is why callers ASSERT_NE before dereferencing.
const D64Image::FileEntry* entry_named(const D64Image& image, const std::string& name) {
    for (const D64Image::FileEntry& e : image.entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

TEST(FilenamePattern, WildcardsAndCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Star matches zero or more bytes ("A*B" against "AB"), a question mark needs exactly one
    // ("A?" against "A" fails), an empty pattern matches only an empty name, and several stars
    // backtrack ("A*C*E" against "ABCDCE"); this loader form also folds ASCII letter case, so "a*"
    // takes "ABC".
    const Case cases[] = {
        {"A*B", "AXXB", true}, {"A*B", "AB", true},     {"A?", "A", false},     {"a*", "ABC", true},
        {"*", "", true},       {"", "", true},          {"", "A", false},       {"A*C*E", "ABCDCE", true},
        {"*.PRG", "NAME.PRG", true}, {"A?C", "ABCD", false}, {"*B", "AAAB", true}, {"x", "X", true},
        // Only ASCII letters fold: shifted PETSCII stays as it is.
        {"\xC1", "\xE1", false}, {"*", "*", true},    {"A*", "B", false},
    };
    // Streaming the pattern and the name identifies the failing row in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(loader_filename_matches_pattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
    // The DOS's form folds nothing: every byte is itself.
    const Case exact[] = {
        {"A*B", "AXXB", true}, {"a*", "ABC", false}, {"x", "X", false}, {"A\xC8X", "A\xC9X", false},
        {"A?X", "A\xC9X", true}, {"A\xC9*", "A\xC9X", true},
    };
    // The DOS matcher keeps the wildcards, which still match any byte including non-ASCII ones,
    // but lower case no longer equals upper case.
    for (const Case& c : exact) {
        EXPECT_EQ(dos_filename_matches_pattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(SoftDosNames, CleaningCutsAtLineEndsAndDropsShiftedSpaces) {
    // Trailing shifted spaces and the CR are removed, leaving the bare name.
    EXPECT_EQ(sanitize_filename_request("PROG\xA0\xA0\r"), "PROG");
    // The two-argument constructor keeps the embedded NUL in the string; the cleaned result stops
    // before it.
    EXPECT_EQ(sanitize_filename_request(std::string("AB\0CD", 5)), "AB");
    // The literal is split so the hex escape ends at 8D and "CD" is not read as more hex digits;
    // the name is cut at that byte.
    EXPECT_EQ(sanitize_filename_request("AB\x8D" "CD"), "AB");
    // Colon, commas and lower case pass through untouched, leaving the parts for
    // parse_dos_file_name to split.
    EXPECT_EQ(sanitize_filename_request("0:prog,s,w\xA0"), "0:prog,s,w");
}

TEST(SoftDosNames, CbmFileNameParts) {
    struct Case {
        const char* text;
        const char* name;
        bool replace;
        int type;  // -1 when none
        char mode;
    };
    // A drive prefix before the colon is dropped (":", "0:", "X:", "@AB0:"), but one ending in 1
    // ("1:F", "AB1:Y") keeps the whole text as the name; a leading "@" sets replace; after a comma
    // S, P and U give a type, W, R and A give a mode, and "F,L" gives PRG with no mode.
    const Case cases[] = {
        {"PROG", "PROG", false, -1, 0},         {"0:PROG", "PROG", false, -1, 0},
        {":PROG", "PROG", false, -1, 0},        {"@0:X", "X", true, -1, 0},
        {"@:X,P,W", "X", true, kPrg, 'W'},      {"DATA,S,W", "DATA", false, kSeq, 'W'},
        {"DATA,S,R", "DATA", false, kSeq, 'R'}, {"LOG,U,A", "LOG", false, 3, 'A'},
        {"F,W", "F", false, -1, 'W'},           {"F,L", "F", false, kPrg, 0},
        {"1:F", "1:F", false, -1, 0},           {"X:Y", "Y", false, -1, 0},
        {"@AB0:Y,S,W", "Y", true, kSeq, 'W'},   {"AB1:Y", "AB1:Y", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DosFileName parsed = parse_dos_file_name(c.text);
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.replace, c.replace);
        // file_type is optional; an empty one maps to -1 so it compares with the table's marker.
        EXPECT_EQ(parsed.file_type ? int(*parsed.file_type) : -1, c.type);
        EXPECT_EQ(parsed.mode, c.mode);
    }
}

TEST(SoftDosFiles, DollarAndEmptyNameListTheDirectory) {
    // "$", an empty name, "$0" and "$:A*" all open the listing, each on a fresh rig so channel
    // state does not carry over between names.
    for (const char* name : {"$", "", "$0", "$:A*"}) {
        SoftDosRig rig;
        rig.open(0, name);
        EXPECT_EQ(rig.dos.status, "00, OK,00,00\r") << name;
        EXPECT_TRUE(rig.dos.channels[0].is_directory);
        const std::vector<uint8_t> listing = rig.read(0);
        // The listing begins with a two-byte load address, low byte first, so 01 04 is $0401.
        ASSERT_GT(listing.size(), 8u);
        EXPECT_EQ(listing[0], 0x01);
        EXPECT_EQ(listing[1], 0x04);
    }
}

TEST(SoftDosFiles, LoadWithoutDiskChangesNothing) {
    SoftDosRig rig;
    // With no disk the OPEN answers with the power-on 73 text and channel 0 stays closed.
    rig.disk_in = false;
    rig.open(0, "$");
    EXPECT_EQ(rig.dos.status, "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_FALSE(rig.dos.channels[0].open);
}

// FILE1 is SEQ and FILE2 is PRG: a bare pattern takes only programs, so "FILE*" skips FILE1, while
// an exact name opens either kind.
TEST(SoftDosFiles, PatternsTakeProgramsAndPlainNamesAnyKind) {
    SoftDosRig rig;
    rig.save("FILE1", {1, 2, 3}, kSeq);
    rig.save("FILE2", {4, 5, 6}, kPrg);
    rig.open(0, "FILE*");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{4, 5, 6}));
    rig.open(0, "FILE1");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{1, 2, 3}));
    // A type letter picks the kind, for patterns and plain names alike.
    rig.open(0, "FILE?,S");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{1, 2, 3}));
    // A file of another kind is a mismatch, not a missing file.
    rig.open(0, "FILE2,S");
    EXPECT_EQ(rig.dos.status, "64, FILE TYPE MISMATCH,00,00\r");
    rig.open(0, "FILE3,S");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
}

TEST(SoftDosFiles, StarSkipsSeparatorLines) {
    SoftDosRig rig;
    rig.save("----------------", {9, 9}, kPrg);
    rig.save("- = _", {8, 8}, kPrg);
    rig.save("GAME", {7, 7}, kPrg);
    // Both separator names are passed over by the star, so the first real program, GAME, is what
    // loads.
    rig.open(0, "*");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{7, 7}));
    // Asked for by name, a separator line is an ordinary file.
    rig.open(0, "----------------");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{9, 9}));
}

TEST(SoftDosFiles, NameWithShiftedSpacesAndLineEndIsFound) {
    SoftDosRig rig;
    rig.save("PROG", {1, 8, 0x60});
    // The request carries the same padding sanitize_filename_request strips, so the lookup still
    // finds PROG.
    rig.open(0, "PROG\xA0\xA0\r");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{1, 8, 0x60}));
}

TEST(SoftDosFiles, DrivePrefixIsDroppedAndMissingFileReported) {
    SoftDosRig rig;
    rig.save("PROG", {1, 8, 0x60});
    // The "0:" prefix is removed before the directory search.
    rig.open(0, "0:PROG");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.read(0), (std::vector<uint8_t>{1, 8, 0x60}));
    rig.open(0, "0:NOPE");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
    EXPECT_FALSE(rig.dos.channels[0].open);
    // The TALK is still taken, and the talker finds nothing to send.
    rig.dos.handle_talk_secondary(0x60);
    EXPECT_TRUE(rig.dos.talk_active);
    EXPECT_TRUE(rig.read(0).empty());
}

TEST(SoftDosFiles, SequentialFileWrittenAndReadBack) {
    SoftDosRig rig;
    // The ",S,W" suffix opens channel 2 as a SEQ write; the directory is checked only after the
    // CLOSE.
    rig.open(2, "0:DATA,S,W");
    EXPECT_TRUE(rig.dos.channels[2].is_write);
    rig.send(2, "HELLO\r");
    rig.close(2);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    ASSERT_EQ(rig.image.entries.size(), 1u);
    EXPECT_EQ(rig.image.entries[0].name, "DATA");
    // 0x81 is the directory type byte of a closed SEQ file.
    EXPECT_EQ(rig.image.entries[0].type, 0x81);

    rig.open(3, "DATA,S,R");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.read(3), bytes_of("HELLO\r"));
    // Without a mode a data channel reads, as on a 1541: the file is never
    // opened for writing over, and a missing one is not created.
    rig.open(4, "DATA");
    EXPECT_FALSE(rig.dos.channels[4].is_write);
    EXPECT_EQ(rig.read(4), bytes_of("HELLO\r"));
    rig.open(6, "NEW");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
    EXPECT_FALSE(rig.dos.channels[6].is_write);
    rig.close(6);
    EXPECT_EQ(rig.image.entries.size(), 1u);
    rig.open(5, "MISSING,S,R");
    EXPECT_EQ(rig.dos.status, "62, FILE NOT FOUND,00,00\r");
    EXPECT_FALSE(rig.dos.channels[5].open);
}

TEST(SoftDosFiles, SaveChannelKindsAndReplace) {
    SoftDosRig rig;
    // On channel 1 ",U" saves a USR file, whose closed type byte is 0x83.
    rig.open(1, "U1,U");
    rig.send(1, std::vector<uint8_t>{1, 2});
    rig.close(1);
    ASSERT_NE(entry_named(rig.image, "U1"), nullptr);
    EXPECT_EQ(entry_named(rig.image, "U1")->type, 0x83);

    // Without a type, a save on channel 1 is a PRG; the second save of the same name fails at
    // CLOSE with 63.
    rig.open(1, "PROG");
    rig.send(1, std::vector<uint8_t>{1, 8, 1});
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    rig.open(1, "PROG");
    rig.send(1, std::vector<uint8_t>{1, 8, 2});
    rig.close(1);
    // The refused save leaves the first contents in place.
    EXPECT_EQ(rig.dos.status, "63, FILE EXISTS,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("PROG"), (std::vector<uint8_t>{1, 8, 1}));

    // "@0:" replaces PROG in place, so the directory still holds just U1 and PROG.
    rig.open(1, "@0:PROG");
    rig.send(1, std::vector<uint8_t>{1, 8, 3});
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("PROG"), (std::vector<uint8_t>{1, 8, 3}));
    EXPECT_EQ(rig.image.entries.size(), 2u);
}

TEST(SoftDosFiles, ReplaceUsesTheOldFilesBlocksAndKeepsItWhenTheDiskIsFull) {
    SoftDosRig rig;
    // 600 * 254 bytes fill 600 blocks at 254 data bytes each; with OLD's 60 blocks the fresh disk
    // has 664 - 660 = 4 left.
    rig.save("BIG", pattern(1, 600 * 254));
    rig.save("OLD", pattern(2, 60 * 254));
    ASSERT_EQ(rig.image.free_blocks(), 4);

    // 62 blocks fit only in the room OLD leaves.
    rig.open(1, "@:OLD");
    // 4 free blocks plus OLD's 60 give 64, enough for 62 blocks but not for the 70 below.
    rig.send(1, pattern(3, 62 * 254));
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("OLD"), pattern(3, 62 * 254));

    // 70 blocks do not: OLD stays as it was.
    rig.open(1, "@:OLD");
    rig.send(1, pattern(4, 70 * 254));
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "72, DISK FULL,00,00\r");
    EXPECT_EQ(rig.image.loadFileData("OLD"), pattern(3, 62 * 254));
}

TEST(SoftDosFiles, CloseFailures) {
    SoftDosRig rig;
    // On a protected image the save is refused at CLOSE with 26 and no entry is added.
    rig.image.write_protected = true;
    rig.open(1, "PROG");
    rig.send(1, std::vector<uint8_t>{1, 8});
    rig.close(1);
    EXPECT_EQ(rig.dos.status, "26, WRITE PROTECT ON,00,00\r");
    EXPECT_TRUE(rig.image.entries.empty());

    // With no disk a SEQ write fails at CLOSE with 74 and the channel ends closed.
    rig.disk_in = false;
    rig.open(2, "DATA,S,W");
    rig.send(2, "X");
    rig.close(2);
    EXPECT_EQ(rig.dos.status, "74, DRIVE ERROR,00,00\r");
    EXPECT_FALSE(rig.dos.channels[2].open);

    rig.disk_in = true;
    // Append is refused at the OPEN itself while the image stays protected.
    rig.open(2, "DATA,S,A");
    EXPECT_EQ(rig.dos.status, "26, WRITE PROTECT ON,00,00\r");
    EXPECT_FALSE(rig.dos.channels[2].open);
}

// "#" takes a free buffer and "#n" buffer n, each a channel's own: one
// taken, or beyond the five, answers 70 and opens nothing.
TEST(SoftDosFiles, DirectChannelsTakeBuffersOfTheirOwn) {
    SoftDosRig rig;
    rig.open(5, "#");
    EXPECT_TRUE(rig.dos.channels[5].is_buffer);
    EXPECT_TRUE(rig.dos.channels[5].open);
    // Reopening channel 5 gives up the buffer "#" took, so channel 5 holds only buffer 2.
    rig.open(5, "#2");
    EXPECT_TRUE(rig.dos.channels[5].is_buffer);
    EXPECT_EQ(rig.dos.channels[5].buffer, 2);
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    // Buffer 2 is held by channel 5 and "#5" is past the five buffers, so both answer 70.
    for (const char* taken : {"#2", "#5"}) {
        rig.open(7, taken);
        EXPECT_EQ(rig.dos.status, "70, NO CHANNEL,00,00\r") << taken;
        EXPECT_FALSE(rig.dos.channels[7].open) << taken;
    }
    // Channels 8 to 11 take the other four buffers, filling all five.
    for (uint8_t channel = 8; channel < 12; ++channel) rig.open(channel, "#");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
    rig.open(12, "#");
    EXPECT_EQ(rig.dos.status, "70, NO CHANNEL,00,00\r") << "all five taken";
    rig.close(5);
    // The CLOSE of channel 5 freed buffer 2, so channel 12 can take it by number.
    rig.open(12, "#2");
    EXPECT_EQ(rig.dos.status, "00, OK,00,00\r") << "freed by CLOSE";
    // A non-digit after "#" makes the text a file name, and no buffer is claimed.
    rig.open(13, "#X");
    EXPECT_FALSE(rig.dos.channels[13].is_buffer) << "not a buffer number: a file name";

    // Data sent to a buffer lands at its pointer, which starts past the
    // count byte and moves on.
    rig.close(8);
    rig.open(6, "#");
    rig.send(6, std::vector<uint8_t>{1, 2, 3});
    // The pointer began at 1 and three bytes moved it to 4.
    EXPECT_EQ(rig.dos.channels[6].position, 4u);
    // Setting the pointer to 0 makes the read return the whole 256-byte buffer; byte 0 is still
    // zero, ahead of the three bytes sent.
    rig.command("B-P:6,0");
    EXPECT_EQ(rig.read(6).size(), 256u);
    EXPECT_EQ(std::vector<uint8_t>(rig.dos.channels[6].data.begin(), rig.dos.channels[6].data.begin() + 4),
              (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(SoftDosChannels, StatusReadsOnceThenOk) {
    SoftDosRig rig;
    // The power-on message is read once, then channel 15 falls back to OK; a failed OPEN sets a
    // new pending message.
    EXPECT_EQ(rig.read_text(15), "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
    rig.open(0, "NOPE");
    EXPECT_EQ(rig.read_text(15), "62, FILE NOT FOUND,00,00\r");
    EXPECT_EQ(rig.read_text(15), "00, OK,00,00\r");
}

TEST(SoftDosChannels, PartlyReadStatusIsNotReplaced) {
    SoftDosRig rig;
    // 0x6F is TALK on channel 15; one byte, '7', is taken before status is overwritten.
    rig.dos.handle_talk_secondary(0x6F);
    uint8_t b = 0;
    ASSERT_TRUE(rig.dos.take_channel_byte(15, &b, nullptr));
    EXPECT_EQ(b, '7');
    rig.dos.status = "99, CHANGED,00,00\r";
    // The message already being sent is not replaced, so the remainder of the power-on text
    // follows the '7'.
    EXPECT_EQ(rig.read_text(15), "3, CBM DOS V2.6 1541,00,00\r");
}

TEST(SoftDosChannels, TalkToChannelOneAfterLoadSendsTheRest) {
    SoftDosRig rig;
    rig.save("PROG", {1, 8, 10, 20, 30});
    rig.open(0, "PROG");
    uint8_t b = 0;
    // The two bytes taken are PROG's load address.
    rig.dos.handle_talk_secondary(0x60);
    ASSERT_TRUE(rig.dos.take_channel_byte(0, &b, nullptr));
    ASSERT_TRUE(rig.dos.take_channel_byte(0, &b, nullptr));
    // A TALK to channel 1 sends what channel 0 has left, and current_channel still reports 0.
    EXPECT_EQ(rig.read(1), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(rig.dos.current_channel, 0);
    // Not after a directory listing.
    rig.open(0, "$");
    EXPECT_TRUE(rig.read(1).empty());
}

TEST(SoftDosChannels, LastByteIsMarked) {
    SoftDosRig rig;
    rig.save("AB", {1, 2});
    rig.open(0, "AB");
    uint8_t b = 0;
    bool last = true;
    // last starts true so that a false here is really written; it turns true only on the final
    // byte, and the call after that returns false.
    ASSERT_TRUE(rig.dos.take_channel_byte(0, &b, &last));
    EXPECT_FALSE(last);
    ASSERT_TRUE(rig.dos.take_channel_byte(0, &b, &last));
    EXPECT_TRUE(last);
    EXPECT_FALSE(rig.dos.take_channel_byte(0, &b, &last));
}

TEST(SoftDosChannels, FewerChannelsSkipTheMissingOnes) {
    // Four channels leave channel 15 absent, so OPEN 0xFF, LISTEN 0x6F, TALK 0x6F and CLOSE 0xEF
    // on it find nothing: the "I" never runs, the power-on status stays and no talker becomes
    // active.
    DriveSoftBackend dos(4);
    D64Image image = formatted(Format::D64);
    // Only the image is given; the other two view pointers are null.
    const DriveSoftMediaView view{&image, nullptr, nullptr};
    dos.handle_open_secondary(0xFF);
    dos.handle_data_byte('I');
    dos.handle_unlisten(view);
    dos.handle_listen_secondary(0x6F);
    dos.handle_unlisten(view);
    dos.handle_talk_secondary(0x6F);
    dos.handle_close_secondary(0xEF, &image);
    EXPECT_EQ(dos.status, "73, CBM DOS V2.6 1541,00,00\r");
    EXPECT_FALSE(dos.talk_active);
}

TEST(SoftDosChannels, ResetReturnsToPowerOn) {
    SoftDosRig rig;
    rig.open(2, "#");
    rig.open(15, "I");
    // reset clears every channel, the "#" buffer and the command channel alike, and restores the
    // power-on message.
    rig.dos.reset();
    EXPECT_EQ(rig.dos.status, "73, CBM DOS V2.6 1541,00,00\r");
    for (const DriveSoftBackend::ChannelState& ch : rig.dos.channels) {
        EXPECT_FALSE(ch.open);
        EXPECT_TRUE(ch.data.empty());
        EXPECT_TRUE(ch.name.empty());
    }
}

TEST(SoftDosMedia, ScannedTrackGivesTheSectorItHas) {
    SoftDosRig rig;
    GcrSectorIndex index;
    // The index holds a scan of track 20 that has sector 3, filled with 0x33.
    scanned_track(index, 20, 3, 0x33);
    rig.sector_index = &index;
    const DriveSoftMediaView view = rig.view();

    std::vector<uint8_t> out(256);
    uint8_t got = 0xFF;
    // Asked for sector 5 of the scanned track, the view returns the sector the scan has and
    // reports 3 through got.
    ASSERT_TRUE(view.read_sector_with_track_scan_fallback(20, 5, out.data(), &got));
    EXPECT_EQ(got, 3);
    EXPECT_EQ(out[0], 0x33);
    // A track the index holds nothing of falls back to the sector image.
    ASSERT_TRUE(view.read_sector_with_track_scan_fallback(18, 0, out.data(), &got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(out, sector_bytes(rig.image, 18, 0));
    // Track 36 has neither an index entry nor an image sector, so the read fails.
    EXPECT_FALSE(view.read_sector_with_track_scan_fallback(36, 0, out.data(), &got));
}
