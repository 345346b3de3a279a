// The high-level drive's DOS as a user reaches it from BASIC typed at the
// READY prompt: a sector edited through a buffer channel, direct channels
// with buffer numbers, the manual's block-write example, append, the
// status that moves on after each read and after LOAD, COPY and scratch
// of several names, names kept as their bytes, a relative file scratched,
// the file kinds and names a 1541 refuses, and the messages of a full
// directory and a relative file; writes refused at their OPEN and the
// commands a 1541 does not carry out; the command channel's CLOSE closing
// the files, names kept as typed and writes that clash; every disk read
// back from its file and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drive/disk_fixtures.h"
#include "softkernal/soft_disk_rig.h"

using vantrel::test::basic_program_file;
using vantrel::test::DiskFile;

namespace {

class SoftDiskDos : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("dos.d64", {{"BETA", beta()}, {"GAMMA", gamma(), D64Image::kFileTypeSeq}})));
    }
    static std::vector<uint8_t> beta() { return disktest::pattern(1, 300); }
    static std::vector<uint8_t> gamma() { return disktest::pattern(2, 40); }

    // The names the disk's file lists, in directory order.
    std::vector<std::string> names_on_disk() {
        std::vector<std::string> names;
        for (const auto& entry : disk_file().entries) names.push_back(entry.name);
        return names;
    }

    // Clears the screen: what is looked for next cannot be an earlier answer.
    void clear_screen() { type("PRINT CHR$(147);"); }

    // Types the program's lines, runs it and waits for `shown`.
    bool run_program(const std::vector<std::string>& lines, const std::string& shown) {
        type("NEW");
        for (const std::string& line : lines) type(line);
        return type_until("RUN", shown);
    }
};

}  // namespace

// U1, B-P, PRINT# and U2 give the disk a new name; the image changes in
// exactly those bytes. The numbers may also follow the command words
// without a colon, as PRINT# sends them.
TEST_F(SoftDiskDos, ASectorEditThroughABufferLands) {
    const D64Image before = disk_file();
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN2,8,2,\"#\"",
            "20 PRINT#15,\"U1:2,0,18,0\"",
            "30 PRINT#15,\"B-P:2,144\"",
            "40 PRINT#2,\"RENAMED\";",
            "50 PRINT#15,\"U2:2,0,18,0\"",
            "60 INPUT#15,E,E$,T,S:CLOSE2:CLOSE15",
            "70 PRINT\"[\"E;E$;T;S\"]\"",
        },
        "[ 0 OK 0  0 ]"))
        << screen();
    D64Image expected = before;
    const std::string name = "RENAMED";
    std::copy(name.begin(), name.end(), expected.data.begin() + long(expected.sectorOffset(18, 0) + 144));
    EXPECT_EQ(disk_file().data, expected.data);
    EXPECT_EQ(disk_file().disk_name, "RENAMED");

    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN2,8,2,\"#\"",
            "20 PRINT#15,\"U1\"2;0;18;0",
            "30 PRINT#15,\"B-P\"2;144",
            "40 PRINT#2,\"EDITED!\";",
            "50 PRINT#15,\"U2\"2;0;18;0",
            "60 INPUT#15,E,E$:CLOSE2:CLOSE15:PRINT\"[\"E;E$\"]\"",
        },
        "[ 0 OK]"))
        << screen();
    EXPECT_EQ(disk_file().disk_name, "EDITED!");
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

TEST_F(SoftDiskDos, AppendAddsToTheEndOfTheFile) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN2,8,2,\"DATA,S,W\":PRINT#2,\"ONE\":CLOSE2",
            "20 OPEN2,8,2,\"DATA,S,A\":PRINT#2,\"TWO\":CLOSE2",
            "30 OPEN2,8,2,\"0:DATA,A\":PRINT#2,\"THREE\":CLOSE2",
            "40 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E$\"]\"",
        },
        "[OK]"))
        << screen();
    const std::vector<uint8_t> stored = file_on_disk("DATA");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "ONE\rTWO\rTHREE\r");
    EXPECT_EQ(file_on_disk("BETA"), beta());
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

// Each message is read once, then the channel answers OK; a LOAD leaves
// its own answer there, and so does the wedge's reading of it.
TEST_F(SoftDiskDos, TheStatusMovesOnAfterItIsRead) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:INPUT#15,A,A$:INPUT#15,B,B$",
            "20 PRINT#15,\"S0:NOPE\":INPUT#15,C,C$,T,S:INPUT#15,D,D$:CLOSE15",
            "30 PRINT A;A$;B;B$:PRINT C;C$;T;D;D$",
        },
        " 73 CBM DOS V2.6 1541 0 OK\n 1 FILES SCRATCHED 0  0 OK\n"))
        << screen();

    const std::vector<std::string> report = {"10 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E;E$\"]\""};
    type("NEW");
    type("10 PRINT\"KEEP\"");
    type("SAVE\"KEEP\",8");
    type("LOAD\"NOPE\",8");
    ASSERT_TRUE(run_program(report, "[ 62 FILE NOT FOUND]")) << screen();
    type("LOAD\"NOPE\",8");
    type("LOAD\"KEEP\",8");
    ASSERT_TRUE(run_program(report, "[ 0 OK]")) << screen();

    type("LOAD\"NOPE\",8");
    ASSERT_TRUE(basic("@").ok);
    EXPECT_TRUE(on_screen("62, FILE NOT FOUND,00,00\n")) << screen();
    ASSERT_TRUE(basic("@").ok);
    EXPECT_TRUE(on_screen("00, OK,00,00\n")) << screen();
}

// COPY, a joined copy, a name taken, several names scratched at once, a
// missing name scratched, a reset and a relative file, each answered as a
// 1541 answers.
TEST_F(SoftDiskDos, CommandsAnswerAsA1541) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15",
            "20 READ C$:IF C$=\"END\" THEN 60",
            "30 PRINT#15,C$:INPUT#15,E,E$,T,S",
            "40 R$=R$+MID$(STR$(E),2)+\"/\"+MID$(STR$(T),2)+\" \"",
            "50 GOTO 20",
            "60 OPEN2,8,2,\"RELF,L,\"+CHR$(20):INPUT#15,E,E$",
            "65 CLOSE2:CLOSE15:PRINT R$:PRINT\"REL\";E",
            "70 DATA \"C0:BCOPY=BETA\",\"C0:CAT=BETA,GAMMA\",\"C0:BETA=GAMMA\",\"COPY0:X=NOPE\"",
            "80 DATA \"S0:BCOPY,X\",\"S0:NOPE\",\"RENAME0:EPS=GAMMA\",\"UJ\",\"END\"",
        },
        "0/0 0/0 63/0 62/0 1/1 1/0 0/0 73/0\nREL 64"))
        << screen();
    const D64Image image = disk_file();
    std::vector<std::string> names;
    for (const auto& entry : image.entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"BETA", "EPS", "CAT"}));
    std::vector<uint8_t> joined = beta();
    const std::vector<uint8_t> tail = gamma();
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(image.loadFileData("CAT"), joined);
    EXPECT_EQ(image.loadFileData("BETA"), beta());
    EXPECT_EQ(disktest::d64_inconsistency(image), "");
}

// A SAVE to a disk whose 144 directory entries are taken finds no room.
TEST_F(SoftDiskDos, ASaveToAFullDirectoryAnswersDiskFull) {
    std::vector<DiskFile> files;
    for (int i = 0; i < 144; ++i) files.push_back({"F" + std::to_string(i), {1, 8}});
    ASSERT_TRUE(attach_disk(disk("full.d64", files)));
    const D64Image before = disk_file();
    type("10 PRINT");
    ASSERT_TRUE(type_until("SAVE\"MORE\",8", "READY.")) << screen();
    ASSERT_TRUE(run_program({"10 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E;E$\"]\""}, "[ 72 DISK FULL]"))
        << screen();
    EXPECT_EQ(disk_file().data, before.data);
}

// "#1" gives channel 4 buffer 1 of its own: reading a block into it leaves
// the directory sector held in channel 2 as it was, and writing that back
// keeps every file. A buffer taken answers 70 and a channel without a
// buffer takes no block; one channel with a numbered buffer edits a sector.
TEST_F(SoftDiskDos, DirectChannelsKeepTheirOwnBuffers) {
    const D64Image before = disk_file();
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN2,8,2,\"#\":OPEN4,8,4,\"#1\":INPUT#15,E",
            "20 PRINT#15,\"U1:2,0,18,1\":PRINT#15,\"U1:4,0,30,2\"",
            "30 PRINT#15,\"U2:2,0,18,1\":INPUT#15,F",
            "40 OPEN5,8,5,\"#1\":INPUT#15,G:PRINT#15,\"U1:5,0,30,2\":INPUT#15,H",
            "50 PRINT#15,\"U2:5,0,18,1\":INPUT#15,I",
            "60 CLOSE5:CLOSE4:CLOSE2:CLOSE15:PRINT\"[\"E;F;G;H;I\"]\"",
        },
        "[ 0  0  70  70  70 ]"))
        << screen();
    EXPECT_EQ(disk_file().data, before.data);

    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN4,8,4,\"#2\"",
            "20 PRINT#15,\"U1:4,0,18,0\":PRINT#15,\"B-P:4,144\"",
            "30 PRINT#4,\"NEWNAME\";:PRINT#15,\"U2:4,0,18,0\":INPUT#15,E,E$",
            "40 CLOSE4:CLOSE15:PRINT\"[\"E;E$\"]\"",
        },
        "[ 0 OK]"))
        << screen();
    D64Image expected = before;
    const std::string name = "NEWNAME";
    std::copy(name.begin(), name.end(), expected.data.begin() + long(expected.sectorOffset(18, 0) + 144));
    EXPECT_EQ(disk_file().data, expected.data);
    EXPECT_EQ(disk_file().entries.size(), 2u);
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

// The manual's BLOCK-WRITE example: fifty TEST lines into a new buffer,
// B-W, then B-R and GET# until ST gives every byte back.
TEST_F(SoftDiskDos, TheBlockWriteExampleReadsBack) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN5,8,5,\"#\"",
            "20 FOR I=1 TO 50:PRINT#5,\"TEST\":NEXT",
            "30 PRINT#15,\"B-W:5,0,30,1\":CLOSE5",
            "40 OPEN5,8,5,\"#\":PRINT#15,\"B-R:5,0,30,1\"",
            "50 GET#5,A$:N=N+1:IF N<5 THEN F$=F$+A$",
            "60 IF ST=0 THEN 50",
            "70 CLOSE5:CLOSE15:PRINT\"[\"N;F$\"]\"",
        },
        "[ 250 TEST]"))
        << screen();
    const std::vector<uint8_t> block = disktest::sector_bytes(disk_file(), 30, 1);
    EXPECT_EQ(block[0], 250);
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "TEST\r";
    EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 251), lines);
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

// Shifted letters are names of their own: two programs whose names differ
// only there are both saved and each loads, a third SAVE of one is refused,
// and the capital finds neither. A cc1541 disk's name is found by its bytes.
TEST_F(SoftDiskDos, NamesAreKeptAsTheirBytes) {
    const std::string shifted_h = "\"A\"+CHR$(200)+\"X\"";
    const std::string shifted_i = "\"A\"+CHR$(201)+\"X\"";
    type("NEW");
    type("10 PRINT 40+1");
    type("SAVE" + shifted_h + ",8");
    type("NEW");
    type("10 PRINT 40+2");
    type("SAVE" + shifted_i + ",8");
    type("SAVE" + shifted_i + ",8");
    const std::vector<std::string> report = {"10 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E;E$\"]\""};
    ASSERT_TRUE(run_program(report, "[ 63 FILE EXISTS]")) << screen();

    const D64Image image = disk_file();
    std::vector<std::string> names;
    for (const auto& file : image.read_listing().files) {
        names.emplace_back(file.name.begin(), std::find(file.name.begin(), file.name.end(), 0xA0));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BETA", "GAMMA", "A\xC8X", "A\xC9X"}));
    EXPECT_EQ(image.loadFileData(2), basic_program_file("PRINT 40+1"));
    EXPECT_EQ(image.loadFileData(3), basic_program_file("PRINT 40+2"));
    EXPECT_EQ(disktest::d64_inconsistency(image), "");

    auto load_and_run = [&](const std::string& name, const std::string& shown) {
        type("NEW");
        type("LOAD" + name + ",8");
        clear_screen();
        return type_until("RUN", shown);
    };
    EXPECT_TRUE(load_and_run(shifted_i, " 42")) << screen();
    EXPECT_TRUE(load_and_run(shifted_h, " 41")) << screen();
    type("LOAD\"AIX\",8");
    clear_screen();
    EXPECT_TRUE(run_program(report, "[ 62 FILE NOT FOUND]")) << screen();

    const std::string path = tool_disk("shifted.d64", {{"A#C9X", basic_program_file("PRINT 40+3")}});
    if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
    ASSERT_TRUE(attach_disk(path));
    type("LOAD\"AIX\",8");
    clear_screen();
    EXPECT_TRUE(run_program(report, "[ 62 FILE NOT FOUND]")) << screen();
    EXPECT_TRUE(load_and_run(shifted_i, " 43")) << screen();
    clear_screen();
    EXPECT_TRUE(run_program({"10 OPEN15,8,15,\"S0:\"+" + shifted_i + ":INPUT#15,E,E$,T:CLOSE15:PRINT\"[\"E;T\"]\""},
                            "[ 1  1 ]"))
        << screen();
    EXPECT_TRUE(disk_file().entries.empty());
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

// A relative file scratched gives back its data blocks and its side sector.
TEST_F(SoftDiskDos, ScratchingARelativeFileFreesItsSideSectors) {
    const std::string path = patched_disk("rel.d64", {{"RELF", disktest::pattern(3, 400)}}, [](D64Image& image) {
        // Two data blocks of 20-byte records and the side sector listing them.
        const D64Image::FileEntry file = image.entries.front();
        std::vector<uint8_t> side(256, 0);
        side[1] = 19;  // the last byte used: two block links from byte 16
        side[3] = 20;
        side[4] = 19;  // side sector 0 lies at 19/0
        side[16] = file.track;
        side[17] = file.sector;
        const std::vector<uint8_t> first = disktest::sector_bytes(image, file.track, file.sector);
        side[18] = first[0];
        side[19] = first[1];
        ASSERT_EQ(image.set_block_used(19, 0, true), D64Image::BamChange::Done);
        ASSERT_TRUE(image.write_sector(19, 0, side.data(), nullptr));
        uint8_t* entry = image.data.data() + image.sectorOffset(18, 1) + 32 * file.entry_slot;
        entry[2] = 0x80 | D64Image::kFileTypeRel;
        entry[21] = 19;
        entry[22] = 0;
        entry[23] = 20;
        entry[30] = 3;
        image.parseDirectory();
    });
    ASSERT_TRUE(attach_disk(path));
    ASSERT_EQ(disktest::d64_inconsistency(disk_file()), "");
    ASSERT_TRUE(run_program({"10 OPEN15,8,15,\"S0:RELF\":INPUT#15,E,E$,T:CLOSE15:PRINT\"[\"E;T\"]\""}, "[ 1  1 ]"))
        << screen();
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
    EXPECT_EQ(disk_file().free_blocks(), 664);
}

// A data file written without a kind is SEQ; a kind asked for that the
// file is not answers 64; a pattern cannot name a new file (33, nothing
// written); "X:Y" names Y; drive 1 is not ready for any command.
TEST_F(SoftDiskDos, KindsAndNamesAsA1541TakesThem) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN2,8,2,\"NOTE,W\":PRINT#2,\"HI\":CLOSE2",
            "20 OPEN2,8,2,\"NOTE,S,R\":INPUT#15,E:INPUT#2,A$:CLOSE2:R$=STR$(E)+A$",
            "30 OPEN2,8,2,\"BETA,S,R\":INPUT#15,E:CLOSE2:R$=R$+STR$(E)",
            "40 OPEN2,8,2,\"A*,S,W\":INPUT#15,E:PRINT#2,\"X\":CLOSE2:R$=R$+STR$(E)",
            "50 READ C$:IF C$=\"END\" THEN 70",
            "60 PRINT#15,C$:INPUT#15,E:R$=R$+STR$(E):GOTO 50",
            "70 CLOSE15:PRINT\"[\"R$\"]\"",
            "80 DATA \"S1:BETA\",\"N1:X,AB\",\"R1:Z=BETA\",\"C1:Z=BETA\",\"SCRATCH1:GAMMA\",\"END\"",
        },
        "[ 0HI 64 33 74 74 74 74 74]"))
        << screen();
    type("NEW");
    type("10 PRINT\"KEPT\"");
    type("SAVE\"B?\",8");
    clear_screen();
    const std::vector<std::string> report = {"10 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E;E$\"]\""};
    ASSERT_TRUE(run_program(report, "[ 33 SYNTAX ERROR]")) << screen();
    type("NEW");
    type("10 PRINT\"KEPT\"");
    type("SAVE\"X:Y\",8");

    const D64Image image = disk_file();
    std::vector<std::string> names;
    for (const auto& entry : image.entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"BETA", "GAMMA", "NOTE", "Y"}));
    uint8_t type = 0;
    EXPECT_EQ(file_on_disk("NOTE", &type), (std::vector<uint8_t>{'H', 'I', 13}));
    EXPECT_EQ(type, D64Image::kFileTypeSeq);
    EXPECT_EQ(file_on_disk("Y", &type), basic_program_file("PRINT\"KEPT\""));
    EXPECT_EQ(type, D64Image::kFileTypePrg);
    EXPECT_EQ(file_on_disk("BETA"), beta());
    EXPECT_EQ(disktest::d64_inconsistency(image), "");
}

// A write the drive refuses answers right after its OPEN, as the 1541
// User's Guide has programs read it, and the CLOSE answers nothing new; a
// rename to a name nothing could load, a command too long for the drive,
// one it does not know and one for drive 1 change nothing either.
TEST_F(SoftDiskDos, RefusalsAnswerAtOnceAndChangeNothing) {
    ASSERT_TRUE(attach_disk(patched_disk("locked.d64", {{"BETA", beta()}, {"LOCKED", gamma()}}, [](D64Image& image) {
        image.data[image.sectorOffset(18, 1) + 32 + 2] |= 0x40;
        image.parseDirectory();
    })));
    const D64Image before = disk_file();
    ASSERT_EQ(disktest::d64_inconsistency(before), "");
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15",
            "20 READ N$:IF N$=\"END\" THEN 50",
            "30 OPEN2,8,2,N$:INPUT#15,E:PRINT#2,\"LOST\":CLOSE2:INPUT#15,F",
            "40 R$=R$+MID$(STR$(E),2)+\"/\"+MID$(STR$(F),2)+\" \":GOTO 20",
            "50 L$=\"S0:*,\":FOR I=1 TO 60:L$=L$+\"Q\":NEXT",
            "55 PRINT#15,L$:INPUT#15,E:R$=R$+MID$(STR$(E),2)",
            "60 READ C$:IF C$=\"END\" THEN 80",
            "70 PRINT#15,C$:INPUT#15,E:R$=R$+\" \"+MID$(STR$(E),2):GOTO 60",
            "80 CLOSE15:PRINT\"[\"R$\"]\"",
            "90 DATA \"BETA,P,W\",\"@0:LOCKED,P,W\",\",S,W\",\"END\"",
            "100 DATA \"R0:A*=BETA\",\"R0:=BETA\",\"XYZZY\",\"B-A:1,1,1\",\"V1\",\"END\"",
        },
        "[63/0 63/0 34/0 32 33 34 31 74 74]"))
        << screen();
    EXPECT_EQ(disk_file().data, before.data);
}

// Closing channel 15 closes the drive's files: a file being written is
// written whole and listed, also after the User's Guide's idiom for files
// left open by an error (CLR, then OPEN1,8,15:CLOSE1).
TEST_F(SoftDiskDos, ClosingTheCommandChannelWritesTheOpenFile) {
    ASSERT_TRUE(run_program({"10 OPEN15,8,15:OPEN2,8,2,\"LATE,S,W\":PRINT#2,\"KEEP ME\":CLOSE15", "20 PRINT\"[\";\"DONE]\""},
                            "[DONE]"))
        << screen();
    uint8_t kind = 0;
    EXPECT_EQ(file_on_disk("LATE", &kind), (std::vector<uint8_t>{'K', 'E', 'E', 'P', ' ', 'M', 'E', 13}));
    EXPECT_EQ(kind, D64Image::kFileTypeSeq);
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");

    ASSERT_TRUE(run_program({"10 OPEN3,8,3,\"AGAIN,S,W\":PRINT#3,\"KEEP ME\"", "20 PRINT\"[\";\"STOPPED]\""}, "[STOPPED]"))
        << screen();
    type("CLR");
    type("OPEN1,8,15:CLOSE1");
    EXPECT_EQ(file_on_disk("AGAIN"), file_on_disk("LATE"));
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{"BETA", "GAMMA", "LATE", "AGAIN"}));
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");
}

// An OPEN's name reaches the drive as typed: a blank at its end is part of
// it, so a command names the file it names, and an empty string variable
// sends no command at all.
TEST_F(SoftDiskDos, AnOpenNameIsKeptAsTyped) {
    type("NEW");
    type("10 PRINT 1");
    type("SAVE\"GAME\",8");
    type("NEW");
    type("10 PRINT 2");
    type("SAVE\"GAME \",8");
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15,\"S0:GAME \":INPUT#15,E,E$,T:CLOSE15:R$=STR$(E)+STR$(T)",
            "20 OPEN3,8,3,\"BETA \":OPEN15,8,15:INPUT#15,E:CLOSE3:R$=R$+STR$(E)",
            "30 PRINT#15,\"R0:DELTA=BETA \":INPUT#15,E:CLOSE15:R$=R$+STR$(E)",
            "40 A$=\"\":OPEN15,8,15,A$:INPUT#15,E:CLOSE15:PRINT\"[\"R$+STR$(E)\"]\"",
        },
        "[ 1 1 62 62 0]"))
        << screen();
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{"BETA", "GAMMA", "GAME"}));
    const D64Image image = disk_file();
    EXPECT_EQ(image.loadFileData("GAME"), basic_program_file("PRINT 1"));
    EXPECT_EQ(image.loadFileData("BETA"), beta());
    EXPECT_EQ(disktest::d64_inconsistency(image), "");
}

// Through BASIC too, a write the drive refuses answers at its OPEN or at
// the SAVE that clashes, and the file answered OK is written whole: the
// same name on two channels, a SAVE of a name channel 2 writes, and a SAVE
// without a name (34, as for OPEN).
TEST_F(SoftDiskDos, ClashingWritesAreRefusedAndNothingIsLost) {
    ASSERT_TRUE(run_program(
        {
            "10 OPEN15,8,15:OPEN2,8,2,\"TWICE,S,W\":OPEN4,8,4,\"TWICE,S,W\"",
            "15 INPUT#15,E:R$=STR$(E)",
            "20 PRINT#2,\"FIRST\":PRINT#4,\"LOST\":CLOSE4:CLOSE2:INPUT#15,E:R$=R$+STR$(E)",
            "30 OPEN2,8,2,\"CLASH,S,W\":PRINT#2,\"SEQ DATA\"",
            "40 SAVE\"CLASH\",8:INPUT#15,E:R$=R$+STR$(E)",
            "50 CLOSE2:INPUT#15,E:CLOSE15:PRINT\"[\"R$+STR$(E)\"]\"",
        },
        "[ 63 0 63 0]"))
        << screen();
    uint8_t kind = 0;
    EXPECT_EQ(file_on_disk("TWICE"), (std::vector<uint8_t>{'F', 'I', 'R', 'S', 'T', 13}));
    const std::string seq = "SEQ DATA\r";
    EXPECT_EQ(file_on_disk("CLASH", &kind), std::vector<uint8_t>(seq.begin(), seq.end()));
    EXPECT_EQ(kind, D64Image::kFileTypeSeq);
    EXPECT_EQ(disktest::d64_inconsistency(disk_file()), "");

    const D64Image before = disk_file();
    type("NEW");
    type("10 PRINT");
    type("SAVE\"0:\",8");
    clear_screen();
    ASSERT_TRUE(run_program({"10 OPEN15,8,15:INPUT#15,E,E$:CLOSE15:PRINT\"[\"E;E$\"]\""}, "[ 34 SYNTAX ERROR]"))
        << screen();
    EXPECT_EQ(disk_file().data, before.data);
}
