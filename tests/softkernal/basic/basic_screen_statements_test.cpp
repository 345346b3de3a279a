// Simons' BASIC screen, sprite and sound statements on the whole machine
// under the soft KERNAL: statements are given to the executor as typed in
// direct mode; the screen, zero page and the chips' registers read back.
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_statement_screen.h"
#include "softkernal/basic/basic_machine_fixture.h"

using namespace vantrel::softkernal;

namespace {

// Fixture for Simons' statements that also saves the statement services on SetUp and puts them
// back on TearDown, so a test that swaps the save service cannot leak it into later tests.
class BasicScreenStatements : public softtest::SimonsStatements {
protected:
    void SetUp() override {
        SimonsStatements::SetUp();
        saved_services_ = soft_statement_services(memory());
    }
    void TearDown() override { soft_statement_services(memory()) = saved_services_; }

    // The READY prompt of each statement goes to rows 16 and 17, clear of the
    // rows the tests look at.
    SoftKernalBasicResult basic(const std::string& text) {
        // Every statement starts at row 15, column 0, so its printed output is expected on row 15
        // whatever an earlier statement left behind.
        SoftScreenEditor::set_input_cursor(memory(), 15, 0);
        return SimonsStatements::basic(text);
    }
    // Screen codes are read straight from screen RAM at 0x0400, which has 40 columns per row.
    uint8_t cell(int row, int column) { return ram()[0x0400 + row * 40 + column]; }
    // Screen codes of one row, from the given text (letters and digits).
    void fill_row(int row, const std::string& text) {
        for (size_t c = 0; c < 40; ++c) {
            const char ch = c < text.size() ? text[c] : ' ';
            // Letters A to Z become screen codes 1 to 26; digits and blanks keep their own codes.
            // Each column's colour is its column number masked to four bits, so moved colours can
            // be traced back to their source column.
            ram()[0x0400 + row * 40 + int(c)] = uint8_t(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 1 : ch);
            memory().color_ram()[row * 40 + int(c)] = uint8_t(c & 0x0F);
        }
    }
    std::string row_text(int row) { return rows()[size_t(row)]; }

private:
    // Services as they stood before the test, restored by TearDown.
    SoftStatementServices saved_services_;
};

// What the installed save service last received.
struct SavedFile {
    uint8_t device = 0;
    std::string name;
    std::vector<uint8_t> bytes;
    SoftSaveResult answer = SoftSaveResult::Saved;
};
// Global because the save hook is a plain function pointer and cannot carry the test object.
SavedFile g_saved;

// Records what SCRSV hands to the host save and returns the answer the test preset in g_saved.
SoftSaveResult save_into_test(Loader*, uint8_t device, const std::string& name, const std::vector<uint8_t>& bytes) {
    g_saved.device = device;
    g_saved.name = name;
    g_saved.bytes = bytes;
    return g_saved.answer;
}

}  // namespace

TEST_F(BasicScreenStatements, PrintAtPlacesTheCursor) {
    // In a program, where no READY prompt moves the cursor on.
    run({"10 PRINT AT(10,5);:C=PEEK(211):R=PEEK(214)", "20 L=PEEK(209)+256*PEEK(210):F=PEEK(243)+256*PEEK(244)"});
    EXPECT_EQ(state().numeric_variables["C"], 10);
    EXPECT_EQ(state().numeric_variables["R"], 5);
    // The line pointer addresses the cursor cell itself: 0x0400 + 5*40 + 10 = 0x04D2, and the
    // colour pointer is 0xD800 plus the same 210.
    EXPECT_EQ(state().numeric_variables["L"], 0x04D2);
    EXPECT_EQ(state().numeric_variables["F"], 0xD8D2);

    SoftScreenEditor::clear_screen(memory());
    basic("PRINT AT(10,5)\"HI\"");
    EXPECT_EQ(row_text(5), "          HI");
    basic("? AT(0,3)\"A\";\"B\"");
    EXPECT_EQ(row_text(3), "AB");

    // Out of range: printed where the cursor stands.
    SoftScreenEditor::clear_screen(memory());
    // Column 40 and row 25 lie one past the 40 by 25 screen, so the text stays at the row-15
    // cursor.
    basic("PRINT AT(40,5)\"HI\"");
    EXPECT_EQ(row_text(15), "HI");
    basic("PRINT AT(3,25)\"NO\"");
    EXPECT_EQ(row_text(15), "NO");
    // Without a position the list is an ordinary PRINT's.
    basic("PRINT ATN(0);AT(1)");
    // ATN must not be read as AT, and AT with a single operand is not taken as a position.
    EXPECT_EQ(row_text(15), " 0  0");
}

TEST_F(BasicScreenStatements, ColourAndScr) {
    ASSERT_TRUE(basic("COLOUR 2,5").ok);
    EXPECT_EQ(peek(0xD020) & 0x0F, 2);
    EXPECT_EQ(peek(0xD021) & 0x0F, 5);
    // All three forms are reported as COLOUR and succeed, yet the border keeps the 2 set above.
    for (const char* text : {"COLOUR A,B", "COLOR 1", "COLOR 1,2,3"}) {
        const auto result = basic(text);
        EXPECT_TRUE(result.ok) << text;
        EXPECT_EQ(result.command, "COLOUR") << text;
    }
    EXPECT_EQ(peek(0xD020) & 0x0F, 2);
    // The checks hold if each value keeps its low four bits: 18 gives 2, and -3 as the byte 0xFD
    // gives 13.
    basic("COLOR 18,-3");
    EXPECT_EQ(peek(0xD020) & 0x0F, 2);
    EXPECT_EQ(peek(0xD021) & 0x0F, 13);
    basic("SCR 7,8");
    EXPECT_EQ(peek(0xD020) & 0x0F, 7);
    EXPECT_EQ(peek(0xD021) & 0x0F, 8);
}

TEST_F(BasicScreenStatements, CentreAndUse) {
    SoftScreenEditor::clear_screen(memory());
    // CENTER is accepted and reported under the name CENTRE. Three characters get (40-3)/2 = 18
    // leading blanks.
    EXPECT_EQ(basic("CENTER \"ABC\"").command, "CENTRE");
    EXPECT_EQ(row_text(15), std::string(18, ' ') + "ABC");
    const std::string forty(40, 'X');
    // A full 40-character string gets no padding.
    basic("CENTRE \"" + forty + "\"");
    EXPECT_EQ(row_text(15), forty);

    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"USE \"###\",3.14159", "3.14"},
        {"USE \"ABC\",2", "2"},
        {"USE \"######\",3.14159", "  3.14"},
        {"USE \"\",1E20", "1E+20"},
        {"USE \"#\",-0.5", "-0.50"},
    };
    for (const auto& c : cases) {
        SoftScreenEditor::clear_screen(memory());
        ASSERT_TRUE(basic(c.text).ok) << c.text;
        EXPECT_EQ(row_text(15), c.shown) << c.text;
    }
}

TEST_F(BasicScreenStatements, InvClipsOnEverySide) {
    SoftScreenEditor::clear_screen(memory());
    // Snapshot of the page just below screen RAM, used to show that negative coordinates write
    // nothing before 0x0400.
    const std::vector<uint8_t> below(ram() + 0x0300, ram() + 0x0400);
    // A 5 by 5 block from row 24, column 38 keeps only the two cells that are on screen; 0xA0 is
    // the blank 0x20 with bit 7 set.
    basic("INV 24,38,5,5");
    EXPECT_EQ(cell(24, 38), 0xA0);
    EXPECT_EQ(cell(24, 39), 0xA0);
    EXPECT_EQ(cell(24, 37), 0x20);
    EXPECT_EQ(cell(23, 38), 0x20);

    // Starting at -1,-1 with size 3 covers rows and columns -1 to 1, so only the 2 by 2 corner at
    // 0,0 is inverted.
    basic("INV -1,-1,3,3");
    EXPECT_EQ(cell(0, 0), 0xA0);
    EXPECT_EQ(cell(0, 1), 0xA0);
    EXPECT_EQ(cell(1, 0), 0xA0);
    EXPECT_EQ(cell(1, 1), 0xA0);
    EXPECT_EQ(cell(2, 0), 0x20);
    EXPECT_EQ(cell(0, 2), 0x20);
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0x0300, ram() + 0x0400), below);
}

TEST_F(BasicScreenStatements, WindowScrolls) {
    const struct {
        const char* text;
        const char* row0;
        const char* row1;
    } cases[] = {
        {"LEFT 0,0,39,0", "BCDEFGHIJ", "KLM"},
        {"LEFT W,0,0,39,0", "BCDEFGHIJ                              A", "KLM"},
        {"LEFTW 0,0,39,0", "BCDEFGHIJ                              A", "KLM"},
        {"RIGHT B,0,0,3,1", " ABCEFGHIJ", " KLM"},
        {"RIGHT W,0,0,3,0", "DABCEFGHIJ", "KLM"},
        {"UP 0,0,2,1", "KLMDEFGHIJ", ""},
        {"DOWN W,0,0,2,1", "KLMDEFGHIJ", "ABC"},
        {"LEFT 0,5,2,0", "ABCDEFGHIJ", "KLM"},  // left column beyond right: nothing
        {"UP 0,0,40,1", "ABCDEFGHIJ", "KLM"},   // column out of range: nothing
    };
    for (const auto& c : cases) {
        fill_row(0, "ABCDEFGHIJ");
        fill_row(1, "KLM");
        // Cursor colour that a vacated cell receives.
        ram()[0x0286] = 7;
        ASSERT_TRUE(basic(c.text).ok) << c.text;
        EXPECT_EQ(row_text(0), c.row0) << c.text;
        EXPECT_EQ(row_text(1), c.row1) << c.text;
    }
    // Colours move with their characters; a blank takes the cursor colour.
    fill_row(0, "ABCDEFGHIJ");
    ram()[0x0286] = 7;
    basic("LEFT 0,0,39,0");
    // Column 0 now holds B, which came from column 1 with colour 1. Column 39 is blanked and takes
    // the cursor colour 7.
    EXPECT_EQ(memory().color_ram()[0], 1);
    EXPECT_EQ(memory().color_ram()[39], 7);
}

TEST_F(BasicScreenStatements, SpritesAndSound) {
    // X 300 = 256 + 44, so 44 goes to the low X register of sprite 2 and bit 2 of the high-X byte
    // is set.
    basic("MMOB 2,300,100");
    EXPECT_EQ(peek(0xD004), 44);
    EXPECT_EQ(peek(0xD005), 100);
    EXPECT_NE(peek(0xD010) & 0x04, 0);
    // A sprite number of 10 selects the same registers as sprite 2. X 20 needs no high bit, so bit
    // 2 is cleared.
    basic("RLOCMOB 10,20,30");  // sprite 10 is sprite 2
    EXPECT_EQ(peek(0xD004), 20);
    EXPECT_EQ(peek(0xD010) & 0x04, 0);

    // Sprite 1's pointer is written at 0x07F8 + 1 and its colour at 0xD027 + 1; bit 1 is set or
    // cleared in the other three registers.
    basic("MOB SET 1,13,7,1,0");
    EXPECT_EQ(ram()[0x07F9], 13);
    EXPECT_EQ(peek(0xD028) & 0x0F, 7);
    EXPECT_NE(peek(0xD01B) & 0x02, 0);
    EXPECT_EQ(peek(0xD01C) & 0x02, 0);
    EXPECT_NE(peek(0xD015) & 0x02, 0);
    basic("MOB OFF 1");
    EXPECT_EQ(peek(0xD015) & 0x02, 0);
    basic("CMOB 3,4");
    EXPECT_EQ(peek(0xD025) & 0x0F, 3);
    EXPECT_EQ(peek(0xD026) & 0x0F, 4);

    basic("ENVELOPE 1,1,2,3,4");
    // The four envelope values are packed two nibbles per byte: 1,2 gives 0x12 and 3,4 gives 0x34
    // in voice 1's pair.
    EXPECT_EQ(peek(0xD405), 0x12);
    EXPECT_EQ(peek(0xD406), 0x34);
    basic("ENVELOPE 3,15,14,13,12");
    // Voice 3's pair lies 14 bytes above voice 1's, at 0xD413 and 0xD414.
    EXPECT_EQ(peek(0xD413), 0xFE);
    EXPECT_EQ(peek(0xD414), 0xDC);
    basic("ENVELOPE 4,1,1,1,1");
    // Voice numbers 4 and 0 are out of range and change neither pair checked below.
    basic("ENVELOPE 0,1,1,1,1");
    EXPECT_EQ(peek(0xD405), 0x12);
    EXPECT_EQ(peek(0xD413), 0xFE);
    basic("WAVE 2,33");
    // Voice 2's byte at 0xD40B lies 7 above voice 1's 0xD404.
    EXPECT_EQ(peek(0xD40B), 33);
    basic("VOL 9");
    EXPECT_EQ(machine->sid_slots[0]->master_volume(), 9);
}

TEST_F(BasicScreenStatements, MemSetsTheTopOfBasic) {
    // 40960 + 255 = 0xA0FF, stored low byte first at 0x37 and 0x38.
    ASSERT_TRUE(basic("MEM 40960+255").ok);
    EXPECT_EQ(ram()[0x37], 0xFF);
    EXPECT_EQ(ram()[0x38], 0xA0);
    // MEM with no operand succeeds and leaves the stored top as it was.
    EXPECT_TRUE(basic("MEM").ok);
    EXPECT_EQ(ram()[0x38], 0xA0);
}

TEST_F(BasicScreenStatements, FetchReadsOneValue) {
    type("10 FETCH \"\",5,A$:PRINT \"[\"A$\"]\"\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    // Polls at most 100 frames for the program to reach the FETCH prompt.
    for (int n = 0; n < 100 && !state().awaiting_input; ++n) frames(1);
    ASSERT_TRUE(state().awaiting_input);
    type("XY\n");
    EXPECT_EQ(rows_after("XY"), (softtest::Rows{"[XY]", "", "READY."}));

    EXPECT_EQ(basic("FETCH \"\",1,3X").message, "SYNTAX ERROR");
    // FETCH needs a running program; typed directly it is refused and leaves no pending input.
    EXPECT_EQ(basic("FETCH \"\",1,A").message, "ILLEGAL DIRECT");
    EXPECT_FALSE(state().awaiting_input);
}

TEST_F(BasicScreenStatements, ScrsvSavesTheTextScreen) {
    const SoftStatementServices installed = soft_statement_services(memory());
    // Restores the services even when an ASSERT returns early; it must run before the fixture's
    // TearDown.
    struct Restore {
        Memory& machine;
        const SoftStatementServices& services;
        ~Restore() { soft_statement_services(machine) = services; }
    } restore{memory(), installed};
    // Without a host SAVE the statement says so.
    soft_statement_services(memory()).save_program_file = nullptr;
    EXPECT_EQ(basic("SCRSV 2,8,2,\"SCREEN\"").message, "NOT IMPLEMENTED");

    soft_statement_services(memory()).save_program_file = save_into_test;
    g_saved = SavedFile{};
    fill_row(0, "SAVED");
    ASSERT_TRUE(basic("SCRSV 2,8,2,\"SCREEN\"").ok);
    EXPECT_EQ(g_saved.device, 8);
    EXPECT_EQ(g_saved.name, "SCREEN");
    // The saved image starts with load address 0x0400, low byte first, followed by 1000 screen
    // codes.
    ASSERT_EQ(g_saved.bytes.size(), kScreenSaveBytes);
    EXPECT_EQ(g_saved.bytes[0], 0x00);
    EXPECT_EQ(g_saved.bytes[1], 0x04);
    EXPECT_EQ(g_saved.bytes[2], 19);  // "S"
    // The colour RAM follows the 1000 screen codes, and fill_row gave column 3 the colour 3.
    EXPECT_EQ(g_saved.bytes[2 + 1000 + 3] & 0x0F, 3);

    // Failures are reported as SAVE reports them: device 0, no name, a save
    // that reached no device; a drive's refusal stays on its channel 15.
    g_saved = SavedFile{};
    // A drive refusal counts as a completed save: the status byte at 0x90 stays 0 and no error is
    // printed.
    g_saved.answer = SoftSaveResult::DriveError;
    SoftScreenEditor::clear_screen(memory());
    ram()[0x90] = 0;
    EXPECT_TRUE(basic("SCRSV 2,8,2,\"SCREEN\"").ok);
    EXPECT_EQ(ram()[0x90], 0);
    EXPECT_EQ(screen().find("ERROR"), std::string::npos);
    g_saved.answer = SoftSaveResult::NotSent;
    // Device 0, an empty name and a NotSent answer each give DEVICE NOT PRESENT and set status bit
    // 0x80.
    for (const char* text : {"SCRSV 2,0,2,\"SCREEN\"", "SCRSV 2,8,2,\"\"", "SCRSV 2,8,2,\"SCREEN\""}) {
        ram()[0x90] = 0;
        const auto result = basic(text);
        EXPECT_FALSE(result.ok) << text;
        EXPECT_EQ(result.message, "DEVICE NOT PRESENT") << text;
        EXPECT_EQ(ram()[0x90], 0x80) << text;
    }
    EXPECT_NE(screen().find("?DEVICE NOT PRESENT ERROR"), std::string::npos);
}

// Numbers are checked before anything is written.
TEST_F(BasicScreenStatements, HugeNumbersAreIllegalQuantities) {
    // Sets a known position for sprite 1 so that any partial write by the failing statements would
    // show up.
    basic("MMOB 1,10,20");
    for (const char* text : {"MMOB 1,70000,0", "PRINT AT(1E9,0)\"X\"", "INV 0,0,1E12,1", "MEM -70000"}) {
        const auto result = basic(text);
        EXPECT_FALSE(result.ok) << text;
        EXPECT_EQ(result.message, "ILLEGAL QUANTITY") << text;
    }
    // Sprite 1 still stands at 10,20, so the failing MMOB wrote nothing before it was rejected.
    EXPECT_EQ(peek(0xD002), 10);
    EXPECT_EQ(peek(0xD003), 20);
}
