// The high-level drive's DOS as a user reaches it from BASIC typed at the
// READY prompt: a sector edited through a buffer channel, append, the
// status that moves on after each read and after LOAD, COPY and scratch
// of several names, and the messages of a full directory and a relative
// file; every disk read back from its file and checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/disk_fixtures.h"
#include "softkernal/soft_disk_rig.h"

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
        " 73 VANTREL DOS 0 OK\n 1 FILES SCRATCHED 0  0 OK\n"))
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
