// BASIC on a disk cc1541 wrote, as the user types it at the READY prompt:
// SAVE, LOAD, VERIFY and RUN; files written and read back with OPEN,
// PRINT#, INPUT# and CLOSE; commands on channel 15; the DOS wedge; Simons'
// BASIC's SCRSV; the file statements' errors; and the directory and a
// program with control codes as LIST shows them. Also a program loaded from
// a raw GCR disk with a damaged and a missing track.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_screen_codes.h"
#include "drive/disk_fixtures.h"
#include "softkernal/soft_disk_rig.h"

using vantrel::test::basic_program_file;
using vantrel::test::program_file;

namespace {

class SoftDiskBasic : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        const std::string path = tool_disk("blank.d64", {});
        if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
        ASSERT_TRUE(attach_disk(path));
    }

    // The BASIC program in RAM as a program file, as SAVE writes it.
    std::vector<uint8_t> program_in_ram() {
        const uint16_t start = word(0x2B);
        return program_file(start, std::vector<uint8_t>(ram() + start, ram() + word(0x2D)));
    }
};

}  // namespace

TEST_F(SoftDiskBasic, SaveLoadVerifyAndRun) {
    type("10 PRINT \"SAVED\";6*7");
    ASSERT_TRUE(type_until("SAVE\"PROG\",8", "SAVING PROG\nREADY.")) << screen();
    const std::vector<uint8_t> saved = file_on_disk("PROG");
    EXPECT_EQ(saved, basic_program_file("PRINT \"SAVED\";6*7"));
    EXPECT_EQ(saved, program_in_ram());

    ASSERT_TRUE(type_until("NEW", "NEW\n\nREADY."));
    ASSERT_TRUE(type_until("LOAD\"PROG\",8", "\n\nSEARCHING FOR PROG\nLOADING\nREADY.")) << screen();
    ASSERT_TRUE(type_until("VERIFY\"PROG\",8", "\n\nSEARCHING FOR PROG\nVERIFYING\nOK\n\nREADY.")) << screen();
    ASSERT_TRUE(type_until("RUN", "SAVED 42")) << screen();

    type("10 PRINT \"CHANGED\"");
    ASSERT_TRUE(type_until("VERIFY\"PROG\",8", "VERIFYING\n?VERIFY ERROR\nREADY.")) << screen();
    EXPECT_EQ(file_on_disk("PROG"), saved) << "VERIFY leaves the file alone";
}

// SAVE, LOAD and VERIFY take the name as a string expression, in direct
// mode and in a program: a variable or joined strings name the file.
TEST_F(SoftDiskBasic, FileNamesAreStringExpressions) {
    type("10 PRINT \"ONE\"");
    ASSERT_TRUE(type_until("SAVE\"LIT\"+\"ERAL\",8", "SAVING LITERAL\nREADY.")) << screen();
    type("10 PRINT \"TWO\"");
    type("N$=\"FX1\"");
    ASSERT_TRUE(type_until("SAVE N$,8", "SAVING FX1\nREADY.")) << screen();
    EXPECT_EQ(file_on_disk("LITERAL"), basic_program_file("PRINT \"ONE\""));
    EXPECT_EQ(file_on_disk("FX1"), basic_program_file("PRINT \"TWO\""));

    type("NEW");
    type("N$=\"FX1\"");
    ASSERT_TRUE(type_until("LOAD N$,8", "SEARCHING FOR FX1\nLOADING\nREADY.")) << screen();
    EXPECT_EQ(program_in_ram(), basic_program_file("PRINT \"TWO\""));
    type("N$=\"FX1\"");  // LOAD cleared the variables
    ASSERT_TRUE(type_until("VERIFY N$,8", "SEARCHING FOR FX1\nVERIFYING\nOK")) << screen();

    type("NEW");
    type("10 N$=\"IN\":SAVE N$+\"PROG\",8");
    // A running program has the KERNAL's messages off, as V2's RUN leaves them.
    ASSERT_TRUE(type_until("RUN", "RUN\n\nREADY.")) << screen();
    EXPECT_FALSE(on_screen("SAVING INPROG")) << screen();
    EXPECT_EQ(file_on_disk("INPROG"), program_in_ram());
}

// The name is one expression, and a string: a number or a numeric variable
// is a type mismatch and text that is no expression a syntax error, typed
// or after a colon in a program. Nothing is saved, loaded, verified or
// opened, and the program and its variables stay.
TEST_F(SoftDiskBasic, AFileNameThatIsNoStringIsAnError) {
    ASSERT_TRUE(attach_disk(tool_disk("first.d64", {{"FIRST", basic_program_file("PRINT\"HI\"")}})));
    type("10 PRINT\"X\"");
    const std::vector<uint8_t> program = program_in_ram();
    constexpr const char* kType = "?TYPE MISMATCH ERROR";
    constexpr const char* kSyntax = "?SYNTAX ERROR";
    const struct {
        const char* statement;
        const char* shown;
    } cases[] = {
        {"SAVE HELLO,8", kType},         {"SAVE 1,8", kType},           {"SAVE ]A],8", kSyntax},
        {"LOAD HELLO,8", kType},         {"LOAD 1,8", kType},           {"LOAD ,8", kSyntax},
        {"LOAD\"FIRST\"X,8", kSyntax},   {"VERIFY HELLO,8", kType},     {"VERIFY 2*A,8", kType},
        {"OPEN 1,8,2,HELLO", kType},     {"OPEN 1,8,2,1", kType},       {"OPEN 1,8,2,", kSyntax},
    };
    auto refused = [&](const std::string& run, const std::string& shown) {
        EXPECT_TRUE(on_screen(shown + "\nREADY.")) << run << ": " << screen();
        EXPECT_FALSE(on_screen("SAVING")) << run << ": " << screen();
        EXPECT_FALSE(on_screen("SEARCHING")) << run << ": " << screen();
        EXPECT_EQ(state().numeric_variables["A"], 7) << run;
        EXPECT_TRUE(state().open_files.empty()) << run;
    };
    for (const auto& c : cases) {
        SoftScreenEditor::clear_screen(memory());
        type("A=7");
        type(c.statement);
        refused(c.statement, c.shown);
        EXPECT_EQ(program_in_ram(), program) << c.statement;

        const std::string line = std::string("20 A=7:") + c.statement;
        type(line);
        SoftScreenEditor::clear_screen(memory());
        type("RUN");
        refused(line, std::string(c.shown) + " IN 20");
        type("20");
        EXPECT_EQ(program_in_ram(), program) << line;
    }
    const D64Image disk = disk_file();
    ASSERT_EQ(disk.entries.size(), 1u);
    EXPECT_EQ(disk.entries[0].name, "FIRST");

    // Any string expression names the file.
    ASSERT_TRUE(type_until("SAVE CHR$(72)+\"I\",8", "SAVING HI\nREADY.")) << screen();
    EXPECT_EQ(file_on_disk("HI"), program);
    type("OPEN 1,8,2,LEFT$(\"DATAX\",4)+\",S,W\":PRINT#1,\"IN\":CLOSE 1");
    const std::vector<uint8_t> data = file_on_disk("DATA");
    EXPECT_EQ(std::string(data.begin(), data.end()), "IN\r") << screen();
    ASSERT_TRUE(type_until("VERIFY MID$(\"AHI\",2),8", "VERIFYING\nOK")) << screen();
    type("N$=\"FIR\"");
    ASSERT_TRUE(type_until("LOAD N$+\"ST\",8", "SEARCHING FOR FIRST\nLOADING\nREADY.")) << screen();
    EXPECT_EQ(program_in_ram(), basic_program_file("PRINT\"HI\""));
}

TEST_F(SoftDiskBasic, AProgramWritesAFileAndReadsItBack) {
    for (const char* line : {
             "10 OPEN 2,8,2,\"DIARY,S,W\"",
             "20 PRINT#2,\"DEAR DIARY\"",
             "30 CLOSE 2",
             "40 OPEN 3,8,0,\"DIARY\"",
             "50 INPUT#3,A$",
             "60 CLOSE 3",
             "70 PRINT \"READ \";A$",
         }) {
        type(line);
    }
    ASSERT_TRUE(type_until("RUN", "READ DEAR DIARY\n")) << screen();
    const std::vector<uint8_t> stored = file_on_disk("DIARY");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "DEAR DIARY\r");
    EXPECT_TRUE(state().open_files.empty());
}

// A data file named with drive 0 and its type and mode, as BASIC programs
// write them; then scratched through the command channel.
TEST_F(SoftDiskBasic, ADataFileOnDriveZeroIsWrittenReadAndScratched) {
    for (const char* line : {
             "10 OPEN 2,8,2,\"0:DATA,S,W\"",
             "20 PRINT#2,\"HELLO DISK\"",
             "30 CLOSE 2",
             "40 OPEN 2,8,2,\"0:DATA,S,R\"",
             "50 INPUT#2,A$",
             "60 CLOSE 2",
             "70 PRINT \"READ \";A$",
         }) {
        type(line);
    }
    ASSERT_TRUE(type_until("RUN", "READ HELLO DISK\n")) << screen();
    const D64Image written = disk_file();
    ASSERT_EQ(written.entries.size(), 1u);
    EXPECT_EQ(written.entries[0].name, "DATA");
    EXPECT_EQ(written.entries[0].type & 0x07, D64Image::kFileTypeSeq);
    const std::vector<uint8_t> stored = file_on_disk("DATA");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "HELLO DISK\r");

    type("OPEN 15,8,15,\"S:DATA\":INPUT#15,E$,M$,T$,S$:CLOSE 15");
    ASSERT_TRUE(type_until("PRINT E$\",\"M$\",\"T$\",\"S$", "\n01,FILES SCRATCHED,01,00\n")) << screen();
    EXPECT_TRUE(disk_file().entries.empty());
    EXPECT_TRUE(state().open_files.empty());
}

// INPUT# splits a record at its commas, whatever type the last variable
// has: a data file and the drive's status on channel 15.
TEST_F(SoftDiskBasic, InputSplitsRecordsIntoFields) {
    for (const char* line : {
             "10 OPEN 2,8,2,\"NUMS,S,W\":PRINT#2,\"1,HELLO,3\":PRINT#2,\"4,BYE,6\":CLOSE 2",
             "20 OPEN 2,8,2,\"NUMS\":INPUT#2,A,B$,C:INPUT#2,D,E$:CLOSE 2",
             "30 PRINT A;\"[\"B$\"]\"C;D;\"[\"E$\"]\"",
             "40 OPEN 15,8,15,\"S:NUMS\":INPUT#15,E,E$:CLOSE 15",
             "50 PRINT E;\"[\"E$\"]\"",
         }) {
        type(line);
    }
    ASSERT_TRUE(type_until("RUN", " 1 [HELLO] 3  4 [BYE]\n 1 [FILES SCRATCHED]\n")) << screen();
}

// Drive memory written with M-W and read back with M-R and GET#.
TEST_F(SoftDiskBasic, MemoryCommandsReachTheDrivesRam) {
    for (const char* line : {
             "10 OPEN 15,8,15",
             "20 PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(3)CHR$(169)CHR$(13)CHR$(96)",
             "30 PRINT#15,\"M-R\"CHR$(0)CHR$(5)CHR$(3)",
             "40 FOR I=1 TO 3:GET#15,A$:PRINT ASC(A$+CHR$(0));:NEXT",
             "50 CLOSE 15",
         }) {
        type(line);
    }
    ASSERT_TRUE(type_until("RUN", " 169  13  96\n")) << screen();
    EXPECT_EQ(drive.ram[0x0500], 169);
    EXPECT_EQ(drive.ram[0x0501], 13);
    EXPECT_EQ(drive.ram[0x0502], 96);
}

TEST_F(SoftDiskBasic, FileStatementErrors) {
    const struct {
        const char* line;
        const char* command;
        const char* message;
        const char* shown;
    } cases[] = {
        {"OPEN", "OPEN", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"OPEN 1,9,1,\"X\"", "OPEN", "DEVICE NOT PRESENT", "?DEVICE NOT PRESENT ERROR"},
        {"CLOSE 300", "CLOSE", "SYNTAX ERROR", "?SYNTAX ERROR"},
        // A drive needs a name: nothing is searched for or saved.
        {"LOAD\"\",8", "LOAD", "MISSING FILE NAME", "?MISSING FILE NAME ERROR"},
        {"LOAD N$,8", "LOAD", "MISSING FILE NAME", "?MISSING FILE NAME ERROR"},
        {"VERIFY\"\",8", "VERIFY", "MISSING FILE NAME", "?MISSING FILE NAME ERROR"},
        {"SAVE\"\",8", "SAVE", "MISSING FILE NAME", "?MISSING FILE NAME ERROR"},
        {"SAVE\"X\",9", "SAVE", "DEVICE NOT PRESENT", "?DEVICE NOT PRESENT ERROR"},
    };
    for (const auto& c : cases) {
        ram()[0x90] = 0;
        const auto result = basic(c.line);
        EXPECT_FALSE(result.ok) << c.line;
        EXPECT_EQ(result.command, c.command) << c.line;
        EXPECT_EQ(result.message, c.message) << c.line;
        EXPECT_TRUE(on_screen(std::string(c.shown) + "\n")) << c.line << ": " << screen();
    }
    EXPECT_EQ(ram()[0x90], 0x80) << "a SAVE nothing answers";
    EXPECT_FALSE(on_screen("SEARCHING FOR\n")) << screen();
    EXPECT_FALSE(on_screen("SAVING\n")) << screen();
    EXPECT_TRUE(disk_file().entries.empty()) << "nothing saved";
    // The tape takes its next file when no name is given.
    EXPECT_NE(basic("LOAD\"\",1").message, "MISSING FILE NAME");

    EXPECT_TRUE(basic("CLOSE 5").ok) << "a file that is not open has nothing to close";
    ASSERT_TRUE(basic("OPEN 2,8").ok);
    const SoftOpenFile& file = state().open_files.at(2);
    EXPECT_EQ(file.device, 8);
    EXPECT_EQ(file.secondary_address, 2);
    EXPECT_TRUE(basic("CLOSE 2").ok);

    // Without a loader LOAD, VERIFY and SAVE say so.
    const auto alone = vantrel::softkernal::execute_softkernal_basic_command(memory(), &cpu(), nullptr, "SAVE\"X\",8");
    EXPECT_EQ(alone.message, "NOT IMPLEMENTED");
}

// A drive that answers but cannot store the program: SAVING and READY as
// on the stock machine, the reason on channel 15 only.
TEST_F(SoftDiskBasic, ASaveTheDriveRefusesLeavesOnlyItsStatus) {
    type("10 PRINT 1");
    ASSERT_TRUE(basic("SAVE\"PROG\",8").ok);
    const struct {
        bool disk;
        const char* status;
    } cases[] = {{true, "63, FILE EXISTS"}, {false, "74,"}};
    for (const auto& c : cases) {
        if (!c.disk) loader().detach_disk();
        ram()[0x90] = 0;
        const auto result = basic("SAVE\"PROG\",8");
        EXPECT_TRUE(result.ok) << c.status;
        EXPECT_EQ(ram()[0x90], 0) << c.status;
        EXPECT_FALSE(on_screen("ERROR")) << c.status << ": " << screen();
        std::string status;
        ASSERT_TRUE(loader().open_host_status_channel(8, "", &status));
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
    }
}

TEST_F(SoftDiskBasic, TheWedgeReachesTheDrive) {
    ASSERT_TRUE(basic("@").ok);
    EXPECT_TRUE(on_screen("73, CBM DOS V2.6 1541,00,00\n")) << screen();

    type("10 PRINT \"WEDGED\"");
    ASSERT_TRUE(basic("\xE2\x86\x90PROG").ok) << screen();  // the left arrow saves
    EXPECT_EQ(file_on_disk("PROG"), basic_program_file("PRINT \"WEDGED\""));
    ASSERT_TRUE(basic("_COPY").ok);
    EXPECT_EQ(file_on_disk("COPY"), file_on_disk("PROG"));

    ASSERT_TRUE(type_until("NEW", "NEW\n\nREADY."));
    ASSERT_TRUE(basic("/PROG").ok);
    bool ran = false;
    for (int i = 0; i < 100 && !ran; ++i) {
        machine->run_frame();
        ran = on_screen("WEDGED\n");
    }
    EXPECT_TRUE(ran) << screen();

    const std::vector<uint8_t> code = {0xA9, 0x2A, 0x60};
    ASSERT_TRUE(loader().save_host_prg_file(8, "CODE", program_file(0xC000, code)));
    ASSERT_TRUE(basic("%CODE").ok);
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0xC000, ram() + 0xC003), code) << "at the file's own address";

    ASSERT_TRUE(basic("@S:COPY").ok);
    EXPECT_TRUE(on_screen("01, FILES SCRATCHED,01,00\n")) << screen();
    ASSERT_TRUE(type_until("@$", "BLOCKS FREE.")) << screen();
    EXPECT_TRUE(on_screen("\"PROG\"             PRG\n")) << screen();
    EXPECT_FALSE(on_screen("\"COPY\"")) << screen();
}

// LIST sends each byte as CHROUT does: the reverse-on code before the
// directory header's quote reverses the rest of that line, control codes
// inside quotes show as their reversed glyphs without acting, and the RETURN
// before the next line ends reverse and quote mode.
TEST_F(SoftDiskBasic, ListShowsControlCodesAsTheScreenEditorPrintsThem) {
    using vantrel::softkernal::SoftScreenCodes;
    const std::string path = tool_disk("codes.d64", {{"SHOW", basic_program_file("PRINT\"\x93\x05HI\"")}});
    ASSERT_TRUE(attach_disk(path));
    auto row = [&](int r) { return std::vector<uint8_t>(ram() + 0x0400 + 40 * r, ram() + 0x0400 + 40 * r + 40); };
    auto codes = [](const std::string& text, uint8_t reverse) {
        std::vector<uint8_t> out;
        for (const char c : text) out.push_back(uint8_t(SoftScreenCodes::kPetsciiToScreen[uint8_t(c)] | reverse));
        return out;
    };
    auto list = [&] {
        SoftScreenEditor::clear_screen(memory());
        type("LIST");
    };

    type("LOAD\"$\",8");
    list();
    // Rows: LIST, a blank one, the header, the entry, the free blocks, READY.
    // The header's 24 characters after its line number (quote, 16 of name,
    // quote, space, ID, space, DOS type) are all reversed.
    std::vector<uint8_t> header = codes("0 ", 0);
    const std::vector<uint8_t> name = codes("\"TOOL DISK", 0x80);
    header.insert(header.end(), name.begin(), name.end());
    const std::vector<uint8_t> shown = row(2);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), shown.begin())) << screen();
    for (size_t i = 2; i < 26; ++i) EXPECT_NE(shown[i] & 0x80, 0) << "column " << i;
    for (int r = 3; r <= 5; ++r) {
        for (const uint8_t cell : row(r)) ASSERT_EQ(cell & 0x80, 0) << "row " << r << " is not reversed";
    }

    type("LOAD\"SHOW\",8");
    list();
    std::vector<uint8_t> line = codes("10 PRINT\"", 0);
    line.insert(line.end(), {0xD3, 0x85});  // CLR as a reversed heart, WHITE as a reversed E
    const std::vector<uint8_t> rest = codes("HI\"", 0);
    line.insert(line.end(), rest.begin(), rest.end());
    line.resize(40, 0x20);
    EXPECT_EQ(row(2), line) << screen();
    EXPECT_EQ(memory().color_ram()[80 + 10] & 0x0F, 14) << "the quoted colour code leaves the text colour";
}

// Simons' BASIC's SCRSV writes the text screen and its colours through the
// same host SAVE as BASIC's SAVE.
TEST_F(SoftDiskBasic, ScrsvWritesTheScreenToTheDisk) {
    state().simons_basic = true;
    for (uint16_t i = 0; i < 1000; ++i) {
        ram()[0x0400 + i] = uint8_t(i % 26 + 1);
        memory().color_ram()[i] = uint8_t(i % 16);
    }
    ASSERT_TRUE(basic("SCRSV 2,8,2,\"SCREEN\"").ok) << screen();
    const std::vector<uint8_t> stored = file_on_disk("SCREEN");
    ASSERT_EQ(stored.size(), 2002u);
    EXPECT_EQ(stored[0], 0x00);
    EXPECT_EQ(stored[1], 0x04);
    for (uint16_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(stored[2 + i], uint8_t(i % 26 + 1)) << i;
        ASSERT_EQ(stored[1002 + i] & 0x0F, i % 16) << i;
    }

    const auto failed = basic("SCRSV 2,9,2,\"SCREEN\"");
    EXPECT_EQ(failed.message, "DEVICE NOT PRESENT");
    EXPECT_EQ(ram()[0x90], 0x80);
}

using SoftRawDiskBasic = softtest::SoftDiskMachine;

// A raw GCR disk with a damaged sector header on one track and another
// track missing, neither of them used by its program: the program loads and
// runs, and the disk file is never written back.
TEST_F(SoftRawDiskBasic, AG64WithADamagedAndAMissingTrackLoadsAndRuns) {
    D64Image image = disktest::formatted(disktest::Format::D64, "raw disk", "rd");
    std::string error;
    ASSERT_TRUE(image.save_prg_file("HELLO", basic_program_file("PRINT \"RAW\";6*7"), &error)) << error;
    const std::vector<uint8_t> g64 = vantrel::test::damaged_g64_file(image);
    const std::string path = write("raw.g64", std::string(g64.begin(), g64.end()));
    ASSERT_TRUE(attach_disk(path));
    ASSERT_NE(drive.sector_index, nullptr);
    const auto& decoded = drive.sector_index->tracks;
    EXPECT_FALSE(decoded[1].present[0]);
    EXPECT_TRUE(decoded[1].present[1]);
    EXPECT_FALSE(decoded[30].present[0]);

    ASSERT_TRUE(type_until("LOAD\"*\",8", "SEARCHING FOR *\nLOADING\nREADY.")) << screen();
    ASSERT_TRUE(type_until("RUN", "RAW 42\n")) << screen();
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), g64);
}
