#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_program.h"
#include "softkernal/soft_trap_rig.h"

namespace {

// The whole machine under the soft KERNAL with no ROM files at all, a fake
// keyboard, and a loader when the machine has none of its own.
struct SoftMachine : ::testing::Test {
    softtest::EmptyRomFolder roms;
    std::unique_ptr<C64> machine;
    softtest::FakeInput input;
    std::unique_ptr<Loader> own_loader;
    Loader* loader = nullptr;

    void SetUp() override {
        C64::Options options;
        options.rom_profile = rom_profiles::SoftKernal;
        machine = std::make_unique<C64>(options);
        machine->set_diagnostics_folder("");
        machine->vic->elapsed_seconds = nullptr;  // no wall-clock overlay in the picture
        machine->set_input_source(&input);
        if (machine->loader == nullptr) {
            own_loader = std::make_unique<Loader>(*machine);
            machine->loader = own_loader.get();
            machine->cpu->loader = own_loader.get();
        }
        loader = machine->loader;
    }

    uint8_t* ram() { return machine->memory->ram(); }
    uint32_t jiffies() { return (uint32_t(ram()[0xA0]) << 16) | (ram()[0xA1] << 8) | ram()[0xA2]; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) machine->run_frame();
    }
    std::string row(int r) {
        std::string line = screen().substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    std::string screen() { return vantrel::softkernal::screen_text(*machine->memory); }
    uint8_t code(int r, int c) { return ram()[0x0400 + r * 40 + c]; }
    uint8_t colour(int r, int c) { return machine->memory->color_ram()[r * 40 + c] & 0x0F; }
    uint8_t link(int r) { return ram()[0xD9 + r]; }
    // The last row reading `text`, or -1.
    int row_of(const std::string& text) {
        int found = -1;
        for (int r = 0; r < 25; ++r) {
            if (row(r) == text) found = r;
        }
        return found;
    }
    // Keys through the keyboard buffer, as the host types them; then the
    // machine runs until they are taken and what they started is done.
    void type(const std::string& keys) {
        ASSERT_TRUE(loader->queue_basic_command(keys));
        for (int i = 0; i < 500 && (loader->pending_typed_text() != 0 || ram()[0xC6] != 0); ++i) frames(1);
        frames(30);
    }
    // The program line as RAM holds it.
    std::string stored(uint16_t line) {
        const auto lines = vantrel::softkernal::decode_loaded_basic_lines(*machine->memory);
        if (lines) {
            for (const auto& l : *lines) {
                if (l.number == line) return l.text;
            }
        }
        return "(none)";
    }
    // The program line's bytes in RAM, tokens as they are stored.
    std::vector<uint8_t> line_bytes(uint16_t number) {
        for (uint16_t at = 0x0801; ram()[at] != 0 || ram()[at + 1] != 0; at = uint16_t(ram()[at] | ram()[at + 1] << 8)) {
            if ((ram()[at + 2] | ram()[at + 3] << 8) != number) continue;
            std::vector<uint8_t> bytes;
            for (uint16_t i = uint16_t(at + 4); ram()[i] != 0; ++i) bytes.push_back(ram()[i]);
            return bytes;
        }
        return {};
    }
    // Holds a key for a few frames, then lets it go for a few.
    void tap(int byte, int bit, bool shift = false) {
        if (shift) input.hold(1, 7);
        input.hold(byte, bit);
        frames(3);
        input.release_all();
        frames(3);
    }
};

// Matrix positions of the letters and keys the tests type.
struct Key {
    char c;
    int byte, bit;
};
constexpr Key kKeys[] = {
    {'P', 5, 1}, {'R', 2, 1}, {'I', 4, 1}, {'N', 4, 7}, {'T', 2, 6}, {'Q', 7, 6},
    {'H', 3, 5}, {'E', 1, 6}, {'L', 5, 2}, {'O', 4, 6}, {'1', 7, 0}, {' ', 7, 4},
};
constexpr Key kReturn{'\n', 0, 1};

}  // namespace

TEST_F(SoftMachine, IdlesWithInterruptsOnWhileTheTimerAdvancesTheJiffyClock) {
    frames(2);
    const uint32_t before = jiffies();
    frames(50);  // one PAL second: about 60 timer interrupts
    const uint32_t ticks = jiffies() - before;
    EXPECT_GE(ticks, 58u);
    EXPECT_LE(ticks, 62u);
    EXPECT_FALSE(machine->cpu->I);
    EXPECT_FALSE(machine->cpu_jammed);
    EXPECT_NE(screen().find("READY."), std::string::npos);
}

TEST_F(SoftMachine, CursorBlinksOnTheScreen) {
    // The picture changes when the cursor blinks and stays put in between.
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<uint8_t> phases;
    const int width = machine->get_frame_buffer_width();
    const int height = machine->get_frame_buffer_height();
    for (int i = 0; i < 100; ++i) {  // six phases of 20 jiffies
        frames(1);
        const uint32_t* pixels = machine->get_frame_buffer();
        pictures.emplace_back(pixels, pixels + size_t(width) * size_t(height));
        phases.push_back(ram()[0xCF]);
    }
    // A blink in the interrupt shows in the same frame or the next, depending
    // on whether the beam has passed the cursor row; nothing else moves.
    int picture_changes = 0;
    int phase_changes = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
        phase_changes += phases[i] != phases[i - 1];
        picture_changes += pictures[i] != pictures[i - 1];
    }
    EXPECT_GE(phase_changes, 5);
    EXPECT_NEAR(picture_changes, phase_changes, 1);
}

TEST_F(SoftMachine, KeysAppearInTheEditorOnceEach) {
    frames(5);
    const int input_row = ram()[0xD6];
    for (char c : std::string("PRINT 1")) {
        for (const Key& k : kKeys) {
            if (k.c == c) tap(k.byte, k.bit);
        }
    }
    EXPECT_EQ(row(input_row), "PRINT 1");
    EXPECT_EQ(ram()[0xD3], 7);

    // RETURN hands the line to the BASIC input: the editor moves on below it.
    tap(kReturn.byte, kReturn.bit);
    frames(5);
    EXPECT_EQ(row(input_row), "PRINT 1");
    EXPECT_GT(ram()[0xD6], input_row);
    EXPECT_EQ(ram()[0xC6], 0);
}

TEST_F(SoftMachine, TypedTextFromTheLoaderReachesTheEditor) {
    frames(5);
    const int input_row = ram()[0xD6];
    ASSERT_TRUE(loader->queue_basic_command("HELLO THERE, WORLD\n"));  // longer than the buffer
    frames(10);
    EXPECT_EQ(row(input_row), "HELLO THERE, WORLD");
    EXPECT_GT(ram()[0xD6], input_row);
    EXPECT_EQ(loader->pending_typed_text(), 0u);
    EXPECT_EQ(ram()[0xC6], 0);
}

// READY., SEARCHING FOR and the error lines come in the colour at $0286,
// whether a program's PRINT or a POKE set it.
TEST_F(SoftMachine, MessagesComeInTheCurrentColour) {
    frames(5);
    // Every character below the last row reading `marker` is in `colour`.
    const auto expect_below = [&](const std::string& marker, uint8_t colour) {
        int last = -1;
        for (int r = 0; r < 25; ++r) {
            if (row(r) == marker) last = r;
        }
        ASSERT_GE(last, 0) << screen();
        int checked = 0;
        for (int i = (last + 1) * 40; i < 1000; ++i) {
            if ((ram()[0x0400 + i] & 0x7F) == 0x20) continue;
            EXPECT_EQ(machine->memory->color_ram()[i] & 0x0F, colour) << "row " << i / 40 << "\n" << screen();
            ++checked;
        }
        EXPECT_GT(checked, 0) << screen();
    };
    ASSERT_TRUE(loader->queue_basic_command("10 PRINT CHR$(28);\nRUN\n"));
    frames(30);
    EXPECT_NE(screen().find("\nREADY."), std::string::npos);
    expect_below("RUN", 2);

    ASSERT_TRUE(loader->queue_basic_command("POKE646,7\nLOAD\"NOTHERE\",8\n"));
    frames(60);
    EXPECT_NE(screen().find("SEARCHING FOR NOTHERE"), std::string::npos) << screen();
    expect_below("POKE646,7", 7);
}

// Control keys typed inside quotes show reversed and RETURN reads them back
// as the codes they show: the line keeps them, LIST shows them again and
// PRINT carries them out.
TEST_F(SoftMachine, SymbolsTypedInsideQuotesAreKept) {
    frames(5);
    type("\x93" "20 PRINT\"\x11\x1D\x1D" "C\"\r");
    EXPECT_EQ(code(0, 9), 0x91);  // CRSR down
    EXPECT_EQ(code(0, 10), 0x9D);  // CRSR right
    EXPECT_EQ(code(0, 11), 0x9D);
    EXPECT_EQ(stored(20), "PRINT\"\x11\x1D\x1D" "C\"");

    type("\x93" "LIST\r");
    const int listed = row_of("20 PRINT\"   C\"");
    ASSERT_GE(listed, 0) << screen();
    EXPECT_EQ(code(listed, 9), 0x91);
    EXPECT_EQ(code(listed, 11), 0x9D);

    type("\x93" "RUN\r");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "  C") << screen();

    // CLR, HOME, colours and RVS alike.
    type("\x93" "10 PRINT\"\x93\x11\x1D" "C\x13\x1C\x12R\x92\"\r");
    const uint8_t shown[] = {0xD3, 0x91, 0x9D, 0x03, 0x93, 0x9C, 0x92, 0x12, 0xD2, 0x22};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(code(0, 9 + i), shown[i]) << i;
    EXPECT_EQ(stored(10), "PRINT\"\x93\x11\x1D" "C\x13\x1C\x12R\x92\"");
    type("20\r" "RUN\r");
    EXPECT_EQ(code(0, 0), 0x92) << "a reversed R, after CLR and HOME\n" << screen();
    EXPECT_EQ(machine->memory->color_ram()[0] & 0x0F, 2);
    EXPECT_EQ(code(1, 1), 0x03);
}

// A listed line typed on past column 40 opens a row of its own: the line
// below keeps its place and text, and RETURN stores every character.
TEST_F(SoftMachine, ListedLineLengthenedPastFortyKeepsTheNextRow) {
    frames(5);
    const std::string line10 = "10 PRINT\"A\":REM 1234567890123456";
    type("\x93" + line10 + "\r20 PRINT\"B\"\r" "\x93" "LIST\r");
    const int listed = row_of(line10);
    ASSERT_GE(listed, 0) << screen();
    ASSERT_EQ(row(listed + 1), "20 PRINT\"B\"");

    type("\x13" + std::string(size_t(listed), '\x11') + std::string(line10.size(), '\x1D') + "ABCDEFGHIJKL\r");
    EXPECT_EQ(row(listed), line10 + "ABCDEFGH") << screen();
    EXPECT_EQ(row(listed + 1), "IJKL");
    EXPECT_EQ(link(listed + 1), 0);
    EXPECT_EQ(row(listed + 2), "20 PRINT\"B\"");
    EXPECT_EQ(stored(10), "PRINT\"A\":REM 1234567890123456ABCDEFGHIJKL");
    EXPECT_EQ(stored(20), "PRINT\"B\"");
}

// INST on a row whose text reaches the right edge opens a row below for
// what it pushes on.
TEST_F(SoftMachine, InstWidensARowIntoANewOne) {
    frames(5);
    const std::string digits = "12345678901234567890123456789012";
    type("\x93" "10 REM " + digits + "\r20 PRINT\"B\"\r" "\x93" "LIST\r");
    const int listed = row_of("10 REM " + digits);
    ASSERT_GE(listed, 0) << screen();

    type("\x13" + std::string(size_t(listed), '\x11') + std::string(7, '\x1D') + "\x94\x94" "XY\r");
    EXPECT_EQ(row(listed), "10 REM XY" + digits.substr(0, 31)) << screen();
    EXPECT_EQ(row(listed + 1), digits.substr(31));
    EXPECT_EQ(row(listed + 2), "20 PRINT\"B\"");
    EXPECT_EQ(stored(10), "REM XY" + digits);
    EXPECT_EQ(stored(20), "PRINT\"B\"");
}

// Keys typed into cells INST opened show as symbols, as in quotes, and
// are read back as their codes; INST typed in quote mode shows its own.
TEST_F(SoftMachine, InsertModeShowsControlKeysAsSymbols) {
    frames(5);
    type("\x93" "10 PRINT\"AB\"\r");
    type("\x91" + std::string(10, '\x1D') + "\x94\x94\x94\x11\x1C\x14");
    EXPECT_EQ(code(0, 10), 0x91);
    EXPECT_EQ(code(0, 11), 0x9C);
    EXPECT_EQ(code(0, 12), 0x94);  // DEL
    EXPECT_EQ(code(0, 13), 0x02);
    EXPECT_EQ(ram()[0x0286], 14) << "the colour key did not act";
    EXPECT_EQ(ram()[0xD8], 0);
    type("\r");
    EXPECT_EQ(stored(10), "PRINT\"A\x11\x1C\x14" "B\"");

    type("\x93" "PRINT\"\x94");
    EXPECT_EQ(code(0, 6), 0xD4);
    EXPECT_EQ(ram()[0xD8], 0);
}

// Shift+RETURN, typed or printed, goes on at the start of the next row and
// runs nothing.
TEST_F(SoftMachine, ShiftReturnMovesOnWithoutRunning) {
    frames(5);
    type("\x93" "PRINT\"L1\";CHR$(141);\"L2\"\r");
    EXPECT_EQ(row(1), "L1") << screen();
    EXPECT_EQ(row(2), "L2");

    type("\x93" "10 PRINT 5\x8D");
    EXPECT_EQ(ram()[0xD6], 1);
    EXPECT_EQ(ram()[0xD3], 0);
    EXPECT_EQ(stored(10), "(none)");
    EXPECT_EQ(row(1), "");
}

TEST_F(SoftMachine, CaseLockAndUnusedCodesPrintNothing) {
    frames(5);
    type("\x93" "PRINT CHR$(8);\"A\"\r");
    EXPECT_EQ(row(1), "A") << screen();
    EXPECT_EQ(ram()[0x0291] & 0x80, 0x80);
    type("\x93" "PRINT CHR$(9);\"A\"\r");
    EXPECT_EQ(row(1), "A") << screen();
    EXPECT_EQ(ram()[0x0291] & 0x80, 0);
    // Nor do the codes with no function at all: CTRL+A and F1, printed or typed.
    type("\x93" "PRINT CHR$(1);CHR$(133);\"A\"\r");
    EXPECT_EQ(row(1), "A") << screen();
    type("\x93\x01\x85");
    EXPECT_EQ(row(0), "") << screen();
}

// The 40th character of a row makes its line two rows long, so a blank row
// follows a full printed or typed row.
TEST_F(SoftMachine, AFullRowJoinsTheRowBelow) {
    frames(5);
    type("\x93" "10 A$=\"1234567890\":A$=A$+A$+A$+A$\r20 PRINT A$:PRINT \"X\"\rRUN\r");
    EXPECT_EQ(row(3), "1234567890123456789012345678901234567890") << screen();
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(link(4), 0);
    EXPECT_EQ(row(5), "X");

    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    type("\x93" "? \"" + letters + "\"\r");
    EXPECT_EQ(row(0), "? \"" + letters + "\"");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), letters) << screen();
}

// A program's output goes on over the row below a line it makes longer than
// a row, as the stock editor prints it; only typing opens new rows.
TEST_F(SoftMachine, ProgramOutputWritesOverTheRowsBelow) {
    frames(5);
    type("1 PRINTCHR$(147);:FORI=0TO5:PRINT\"LINE\";I:NEXT\r"
         "2 PRINTCHR$(19);:FORI=1TO80:PRINT\"*\";:NEXT\r"
         "3 GOTO3\rRUN\r");
    frames(20);
    EXPECT_EQ(row(0), std::string(40, '*')) << screen();
    EXPECT_EQ(row(1), std::string(40, '*'));
    EXPECT_EQ(link(1), 0);
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(row(r), "LINE " + std::to_string(r)) << screen();
    EXPECT_EQ(link(2), 0x80);
}

// Quote mode, the insert count and reverse are the stock cells $D4, $D8
// and $C7: what a program puts there rules what the editor prints.
TEST_F(SoftMachine, EditorFlagsInZeroPageRuleWhatPrints) {
    frames(5);
    struct Case {
        const char* line;
        uint8_t first, second;
    };
    const Case cases[] = {
        {"POKE212,1:PRINTCHR$(1);\"X\"", 0x81, 0x18},   // a reversed A before the X
        {"POKE216,1:PRINTCHR$(17);\"X\"", 0x91, 0x18},  // one inserted cell shows CRSR down
        {"POKE199,1:PRINT\"XX\"", 0x98, 0x98},
    };
    for (const Case& c : cases) {
        type("\x93" + std::string(c.line) + "\r");
        EXPECT_EQ(code(1, 0), c.first) << c.line << "\n" << screen();
        EXPECT_EQ(code(1, 1), c.second) << c.line;
        EXPECT_EQ(ram()[0xD4], 0) << "RETURN ends quote mode";
    }
}

// A memory monitor's dump: the routine sets $D4 and prints each byte
// through CHROUT, so control codes show as reversed symbols.
TEST_F(SoftMachine, RoutineInQuoteModePrintsControlCodesAsSymbols) {
    frames(5);
    const uint8_t routine[] = {
        0xA9, 0x01, 0x85, 0xD4,  // LDA #1 : STA $D4
        0xA2, 0x00,              // LDX #0
        0xBD, 0x12, 0xC0,        // LDA codes,X
        0x20, 0xD2, 0xFF,        // JSR CHROUT
        0xE8, 0xE0, 0x04,        // INX : CPX #4
        0xD0, 0xF5,              // BNE back to the LDA
        0x60,                    // RTS
        0x93, 0x11, 0x1C, 0x05,  // codes: CLR, CRSR down, red, white
    };
    std::copy(std::begin(routine), std::end(routine), ram() + 0xC000);
    const uint8_t colour_before = ram()[0x0286];
    type("\x93" "SYS49152\r");
    EXPECT_EQ(code(1, 0), 0xD3) << screen();
    EXPECT_EQ(code(1, 1), 0x91);
    EXPECT_EQ(code(1, 2), 0x9C);
    EXPECT_EQ(code(1, 3), 0x85);
    EXPECT_EQ(ram()[0x0286], colour_before) << "no colour code acted";
    EXPECT_EQ(row_of("READY."), 2) << screen();
}

// The screen gets cursor-right for SPC, TAB, the comma, the blank after a
// number and INPUT's blank after "?": what stands under them stays.
TEST_F(SoftMachine, PrintBlanksMoveOverTheScreen) {
    frames(5);
    struct Case {
        const char* first;
        const char* second;
        const char* shown;
    };
    const Case cases[] = {
        {"HELLO", "SPC(2)\"X\"", "HEXLO"},
        {"XXXXXXXX", ";1;\"Y\"", " 1XYXXXX"},
        {"ABCDEFGH", "TAB(3)\"X\"", "ABCXEFGH"},
        {"ABCDEFGHIJKL", "\"1\",\"2\"", "1BCDEFGHIJ2L"},
    };
    for (const Case& c : cases) {
        type("\x93?\"" + std::string(c.first) + "\":?CHR$(145)" + c.second + "\r");
        EXPECT_EQ(row(1), c.shown) << c.second << "\n" << screen();
    }

    type("\x93" "10 ?\"ABC\":?CHR$(145);:INPUTA$\r20 ?\"[\"A$\"]\"\rRUN\r");
    const int asked = ram()[0xD6];
    EXPECT_EQ(row(asked).substr(0, 2), "?B") << screen();
    EXPECT_EQ(ram()[0xD3], 2);
    EXPECT_EQ(code(asked, 2) & 0x7F, 0x03) << "the C under the cursor";
    type("Z\r");
    EXPECT_EQ(row(asked), "?BZ") << screen();
    EXPECT_EQ(row(asked + 1), "[Z]");
}

// Outside quotes a reversed cell reads back as the character it reverses.
TEST_F(SoftMachine, ReversedCharactersOutsideQuotesReadAsTheirCharacters) {
    frames(5);
    type("\x93\x12" "PRINT 5\r");
    EXPECT_EQ(row(1), " 5") << screen();
    type("\x93" "PRINT 6\x12" "7\r");
    EXPECT_EQ(row(1), " 67") << screen();
    type("\x93" "10 PRINT 1\x12" "23\r");
    EXPECT_EQ(stored(10), "PRINT 123");
}

// V2 keeps the rest of a REM line as typed and drops graphics elsewhere
// outside quotes; graphics in quotes stay.
TEST_F(SoftMachine, GraphicsTypedInARemAreStoredAsTheirBytes) {
    frames(5);
    // SHIFT+A and C=+A after REM, after DATA and in quotes.
    type("\x93" "10 REM\xC1\xB0\r" "20 DATA\xC1\xB0\r" "30 PRINT\"\xC1\"\r");
    type("40 READ A$:PRINT\"[\"A$\"]\"\rRUN\r");
    EXPECT_EQ(line_bytes(10), (std::vector<uint8_t>{0x8F, 0xC1, 0xB0}));
    EXPECT_EQ(line_bytes(20), (std::vector<uint8_t>{0x83}));
    EXPECT_EQ(line_bytes(30), (std::vector<uint8_t>{0x99, 0x22, 0xC1, 0x22}));
    EXPECT_GE(row_of("[]"), 0) << screen();

    // LIST shows each byte as the keyword it is.
    type("\x93" "LIST 10\r");
    EXPECT_EQ(row(2), "10 REMATNOR") << screen();
}

// INST and DEL move the colours with the characters.
TEST_F(SoftMachine, InstAndDelCarryTheColours) {
    frames(5);
    type("\x93\x1C" "ABCDE\x05" "FGHIJ\x13\x94\x94\x94");
    EXPECT_EQ(row(0), "   ABCDEFGHIJ") << screen();
    for (int c = 3; c < 8; ++c) EXPECT_EQ(colour(0, c), 2) << c;
    for (int c = 8; c < 13; ++c) EXPECT_EQ(colour(0, c), 1) << c;

    // The opened cells filled, DEL takes the Z back; then the cursor away.
    type("XYZ\x14\x11");
    EXPECT_EQ(row(0), "XYABCDEFGHIJ") << screen();
    for (int c = 2; c < 7; ++c) EXPECT_EQ(colour(0, c), 2) << c;
    for (int c = 7; c < 12; ++c) EXPECT_EQ(colour(0, c), 1) << c;
    EXPECT_EQ(colour(0, 39), 1) << "the freed cell in the text colour";
}
