// Screen text and selection, media context and the machine's small services;
// the memory map's KERNAL file-name capture, file-name request and trace.
#include <stdlib.h>

#include <string>

#include "tests/machine/machine_fixture.h"
#include "tests/machine/memory_fixture.h"

using machine_test::MachineTest;

namespace {

// Each test gets a fresh machine from make() whose text matrix at $0400 is blanked, so only the
// rows a test writes hold text.
class MachineScreen : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        clear_screen();
    }

    // Fills the 1000 cells of one matrix (40 columns by 25 rows) with $20, the space screen code;
    // $0400 is the matrix shown until a test moves it.
    void clear_screen(uint16_t matrix = 0x0400) {
        for (uint16_t a = matrix; a < matrix + 1000; ++a) m->memory->ram()[a] = 0x20;
    }
    // Text as the screen editor would store it: letters as screen codes 1-26.
    void put(int row, int column, const std::string& text, uint16_t matrix = 0x0400) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // Only A-Z are shifted down by 64, so 'A' (65) is stored as 1 and 'Z' as 26; digits,
            // spaces, quotes and commas keep their ASCII values, which equal their screen codes.
            const uint8_t code = (c >= 'A' && c <= 'Z') ? uint8_t(c - 64) : uint8_t(c);
            // A cell's address is matrix + row * 40 + column, e.g. row 10, column 0 of $0400 is
            // $0590; nothing checks that the text fits on the row.
            m->memory->ram()[matrix + row * 40 + column + int(i)] = code;
        }
    }
    void put_ram(uint16_t at, const std::string& text) {
        // Raw bytes, no screen-code conversion, stored through the ram() pointer rather than
        // write_byte, so the memory map's capture on store does not run.
        for (size_t i = 0; i < text.size(); ++i) m->memory->ram()[at + i] = uint8_t(text[i]);
    }
    // A KERNAL file name: its bytes, pointer and length.
    void ram_name(const std::string& name, uint16_t at = 0x0340) {
        // The pointer goes low byte first into $BB/$BC and the length into $B7, e.g. $0340 gives
        // $BB=$40, $BC=$03; an empty name leaves the length 0.
        put_ram(at, name);
        m->memory->ram()[0xBB] = uint8_t(at);
        m->memory->ram()[0xBC] = uint8_t(at >> 8);
        m->memory->ram()[0xB7] = uint8_t(name.size());
    }
    static std::vector<std::string> lines(const std::string& text) {
        // Starts with one empty row, so text with n newlines yields n+1 rows and an empty string
        // yields one empty row.
        std::vector<std::string> out(1);
        for (char c : text) {
            if (c == '\n') out.emplace_back();
            else out.back().push_back(c);
        }
        return out;
    }

    std::unique_ptr<C64> m;
};

TEST_F(MachineScreen, PowerOnScreenReadsAsText) {
    // A second machine, because SetUp blanks the fixture's own screen.
    auto fresh = make();
    const auto rows = lines(fresh->get_screen_text());
    ASSERT_EQ(rows.size(), 25u);
    bool ready = false;
    for (const std::string& row : rows) {
        // get_screen_text trims trailing spaces from each row, so no row may end in a space.
        EXPECT_TRUE(row.empty() || row.back() != ' ');
        // rfind from position 0 only matches at the start of the row.
        if (row.rfind("READY.", 0) == 0) ready = true;
    }
    EXPECT_TRUE(ready);
}

TEST_F(MachineScreen, ScreenCodesFollowTheCharacterSet) {
    const uint8_t codes[] = {1, 65, 129, 0, 28, 31, 27, 29, 30, 64, 91, 0x31, 0x3F, 26};
    // Row 5 begins at $0400 + 5 * 40 = $04C8; sizeof counts the codes because each is one byte.
    for (size_t i = 0; i < sizeof codes; ++i) m->memory->ram()[0x0400 + 5 * 40 + i] = codes[i];
    // With $14 the upper-case set is in use: 1 and 129 both read as A, 65 as a space, 26 as Z.
    m->memory->write_byte(0xD018, 0x14);
    EXPECT_EQ(lines(m->get_screen_text())[5], "A A@$ []^  1?Z");
    // $16 sets bit 1 and the lower-case set: 1 and 26 become a and z, 65 becomes A.
    m->memory->write_byte(0xD018, 0x16);
    EXPECT_EQ(lines(m->get_screen_text())[5], "aAa@$ []^  1?z");
    EXPECT_TRUE(lines(m->get_screen_text())[6].empty());
    const std::string text = m->get_screen_text();
    // Rows are joined, not ended, by newlines: 25 rows give 24.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
}

TEST_F(MachineScreen, MatrixFollowsD018AndTheVicBank) {
    clear_screen(0x0800);
    put(0, 0, "LOW", 0x0800);
    // The high nibble of $D018 picks the matrix in 1 KB steps: 2 * $400 = $0800.
    m->memory->write_byte(0xD018, 0x24);
    EXPECT_EQ(lines(m->get_screen_text())[0], "LOW");
    // CIA 2 port A selects bank 1: $4000-$7FFF.
    clear_screen(0x4800);
    put(0, 0, "BANK ONE", 0x4800);
    // Bits 0-1 of port A made outputs, so the bank bits written next reach the port.
    m->memory->write_byte(0xDD02, 0x03);
    // The bank bits are inverted: %10 selects bank 1 at $4000, and the $0800 offset still set in
    // $D018 puts the matrix at $4800.
    m->memory->write_byte(0xDD00, 0x02);
    EXPECT_EQ(lines(m->get_screen_text())[0], "BANK ONE");
    EXPECT_EQ(m->memory->screen_text_ascii().substr(0, 8), "BANK ONE");
}

TEST_F(MachineScreen, SelectionIsARectangleOfCells) {
    put(3, 10, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    put(4, 5, "0123456789012345678901234567890");
    put(5, 30, "X");
    // Dragged up and left from (column 30, row 5) to (10, 3): the range keeps that order, while
    // the text spans rows 3-5, columns 10-30.
    m->start_selection(30, 5);
    EXPECT_TRUE(m->selecting);
    m->update_selection(10, 3);
    m->finish_selection();
    EXPECT_FALSE(m->selecting);
    EXPECT_TRUE(m->has_active_selection());
    int32_t sc, sr, ec, er;
    m->get_selection_range(sc, sr, ec, er);
    EXPECT_EQ(sc, 30);
    EXPECT_EQ(sr, 5);
    EXPECT_EQ(ec, 10);
    EXPECT_EQ(er, 3);
    // 21 cells a row: row 3 from 'A' at column 10 to 'U'; row 4 from its sixth digit '5'; row 5 is
    // 20 spaces and the X at column 30, inner spaces kept.
    EXPECT_EQ(m->get_selection_text(), "ABCDEFGHIJKLMNOPQRSTU\n567890123456789012345\n                    X");

    // finish_selection ended the drag, so this update is ignored.
    m->update_selection(0, 0);
    EXPECT_EQ(m->selection_end.column, 10) << "no drag, no update";
    m->start_selection(3, 3);
    // Points off the screen are clamped: column 55 to 39, row -3 to 0.
    m->update_selection(55, -3);
    EXPECT_EQ(m->selection_end.column, 39);
    EXPECT_EQ(m->selection_end.row, 0);
    // clear_selection drops the selection but leaves selecting as start_selection set it.
    m->clear_selection();
    EXPECT_TRUE(m->selecting);
    EXPECT_FALSE(m->has_active_selection());
    EXPECT_TRUE(m->get_selection_text().empty());
}

TEST_F(MachineScreen, MediaPathGivesFileNameAndTitle) {
    struct Case {
        const char* path;
        const char* name;
        const char* title;
    };
    // Both '/' and '\' end a directory; the title drops only the last extension, so "Tape.v2.tap"
    // keeps "Tape.v2", and ".hidden" has an empty title.
    const Case cases[] = {
        {"disks/Game Disk.d64", "Game Disk.d64", "Game Disk"},
        {"C:\\games\\Tape.v2.tap", "Tape.v2.tap", "Tape.v2"},
        {"plain", "plain", "plain"},
        {"dir/.hidden", ".hidden", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        m->set_current_media_path(c.path);
        EXPECT_EQ(m->media_file_name, c.name) << c.path;
        EXPECT_EQ(m->media_title, c.title) << c.path;
    }
}

TEST_F(MachineScreen, ElapsedTimeIsEmulatedUnlessTheHostClockIsAsked) {
    ::unsetenv("VANTREL_AUTOINPUT_TIMEBASE");
    // 985248 cycles at the 985248 Hz clock are exactly one emulated second.
    m->master_clock->set_current_cycle(985248);
    EXPECT_DOUBLE_EQ(m->get_elapsed_seconds(), 1.0);
    ::setenv("VANTREL_AUTOINPUT_TIMEBASE", "walls", 1);
    EXPECT_DOUBLE_EQ(m->get_elapsed_seconds(), 1.0);
    ::setenv("VANTREL_AUTOINPUT_TIMEBASE", "HOST", 1);
    // Host time: any plausible wall reading, only not the emulated 1.0.
    const double wall = m->get_elapsed_seconds();
    EXPECT_GE(wall, 0.0);
    EXPECT_LT(wall, 60.0);
    EXPECT_NE(wall, 1.0);
    ::unsetenv("VANTREL_AUTOINPUT_TIMEBASE");
}

TEST_F(MachineScreen, ControlPortSettingsAndInputSource) {
    EXPECT_EQ(m->snapshot_control_port_mapping(0), 0);
    EXPECT_EQ(m->snapshot_control_port_mapping(1), 4);
    m->set_snapshot_control_port_mapping(1, 6);
    // Index 2 is past the ports and ignored; reading it, or -1, gives 0.
    m->set_snapshot_control_port_mapping(2, 9);
    EXPECT_EQ(m->snapshot_control_port_mapping(1), 6);
    EXPECT_EQ(m->snapshot_control_port_mapping(2), 0);
    EXPECT_EQ(m->snapshot_control_port_mapping(-1), 0);
    m->set_snapshot_primary_joystick_port(0);
    // Port 5 is refused and the 0 set before stays.
    m->set_snapshot_primary_joystick_port(5);
    EXPECT_EQ(m->snapshot_primary_joystick_port, 0);

    memtest::FakeInput input;
    // One call wires the source into both CIA 1 and the memory map; nullptr unwires both.
    m->set_input_source(&input);
    EXPECT_EQ(m->cia1->input_source, &input);
    EXPECT_EQ(m->memory->input_source, &input);
    m->set_input_source(nullptr);
    EXPECT_EQ(m->cia1->input_source, nullptr);
    EXPECT_EQ(m->memory->input_source, nullptr);
}

// ---- KERNAL file names in the memory map ------------------------------------

TEST_F(MachineScreen, KernalWritesCaptureTheFileName) {
    Memory& mem = *m->memory;
    put_ram(0x0340, "GAME");
    mem.write_byte(0xBB, 0x40);
    mem.write_byte(0xBC, 0x03);
    // Captured from the value being written, before RAM changes.
    mem.write_byte(0xB7, 4);
    EXPECT_EQ(mem.captured_iec_filename, "GAME");

    // A byte outside $20-$7E, or a name running past $FFFF, captures nothing.
    put_ram(0x0350, "BA\x01D");
    mem.write_byte(0xBB, 0x50);
    // The pointer write alone re-reads the name; the $01 at $0352 is unprintable, so the old name
    // stays.
    EXPECT_EQ(mem.captured_iec_filename, "GAME");
    mem.write_byte(0xBB, 0xF0);
    mem.write_byte(0xBC, 0xFF);
    // $FFF0 + 20 = $10004 runs past $FFFF, so nothing is taken.
    mem.write_byte(0xB7, 20);
    EXPECT_EQ(mem.captured_iec_filename, "GAME");

    // A no-I/O store captures after the store.
    put_ram(0x0360, "DATA");
    // Unlike write_byte, the store lands before capture reads RAM, which then holds length 4.
    mem.write_byte_no_io(0xBB, 0x60);
    mem.write_byte_no_io(0xBC, 0x03);
    mem.write_byte_no_io(0xB7, 4);
    EXPECT_EQ(mem.captured_iec_filename, "DATA");
    mem.reset();
    EXPECT_TRUE(mem.captured_iec_filename.empty());
}

// The KERNAL's own name wins whenever it holds one, "$" included: the screen
// may show any other file. Only without a name the screen, the input buffer
// and the captured name stand in.
TEST_F(MachineScreen, FileNameRequestTakesTheKernalNameBeforeAnyGuess) {
    struct Case {
        const char* what;
        const char* screen;  // row 10
        const char* ram;     // KERNAL name; nullptr leaves the length 0
        const char* input;   // $0200 onwards
        const char* expected;
    };
    const Case cases[] = {
        {"typed LOAD", "LOAD\"GAME\",8", "GAME", "", "GAME"},
        {"RAM wins over the screen", "LOAD\"OTHER\",8", "GAME", "", "GAME"},
        {"a short RAM name is not lengthened", "LOAD\"GAME\",8", "GAM", "", "GAM"},
        {"no drive prefix from the screen", "LOAD\"0:GAME\",8", "GAME", "", "GAME"},
        {"the directory beside another OPEN", "OPEN2,8,2,\"X\"", "$", "", "$"},
        {"the directory beside a typed LOAD", "", "$", "\x93\"PROG\",8", "$"},
        {"no name: searching", "SEARCHING FOR GAME   ", nullptr, "", "GAME"},
        {"no name: open", "OPEN 1,8,2,\"SEQ,S,R\"", "", "", "SEQ,S,R"},
        {"no printable byte: tokenised LOAD in the buffer", "", "\x01", "\x93\"PROG\",8", "PROG"},
        {"no printable byte: buffer up to a comma", "", "\x01", "NAME,8", "NAME"},
    };
    for (const Case& c : cases) {
        clear_screen();
        // Clears $0200-$024F and the length, so each case starts without a name or typed input.
        for (uint16_t a = 0x0200; a < 0x0250; ++a) m->memory->ram()[a] = 0;
        m->memory->ram()[0xB7] = 0;
        put(10, 0, c.screen);
        // nullptr skips ram_name and keeps length 0; "" calls it and also gives length 0.
        if (c.ram) ram_name(c.ram);
        put_ram(0x0200, c.input);
        EXPECT_EQ(m->memory->current_iec_filename_request(), c.expected) << c.what;
    }
    // Nothing anywhere: the captured name.
    clear_screen();
    // The buffer still holds "NAME,8" from the last case; with the length 0 it is not used, and
    // the blank screen leaves the captured name.
    m->memory->ram()[0xB7] = 0;
    m->memory->captured_iec_filename = "CAUGHT";
    EXPECT_EQ(m->memory->current_iec_filename_request(), "CAUGHT");
}

TEST_F(MachineScreen, ScreenTextAsciiKeepsEveryCell) {
    m->memory->ram()[0x0400] = 0x81;  // reverse A
    m->memory->ram()[0x0401] = 0x00;
    m->memory->ram()[0x0402] = 0x01;
    m->memory->ram()[0x0403] = 0x1B;
    m->memory->ram()[0x0404] = 0x3A;
    const std::string text = m->memory->screen_text_ascii();
    // 25 rows of 40 cells plus a newline each, 1025 bytes: nothing is trimmed and the last row
    // ends in a newline.
    ASSERT_EQ(text.size(), 25u * 41u);
    // Reverse A and $1B read as '.', $00 as '@', $01 as 'A', $3A as ':', and the untouched sixth
    // cell as a space.
    EXPECT_EQ(text.substr(0, 6), ".@A.: ");
    EXPECT_EQ(text[40], '\n');
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(MachineScreen, SeamTraceWritesALinePerCia2PortWrite) {
    struct Case {
        const char* value;
        bool traced;
    };
    // "0" and "" leave the trace off; any other value, "00" included, turns it on.
    for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"00", true}, Case{"", false}}) {
        ::setenv("VANTREL_EOB_TRACE", c.value, 1);
        // PC set so the line's pc= field is known.
        m->cpu->PC = 0x1234;
        testing::internal::CaptureStderr();
        m->memory->write_byte(0xDD02, 0x3F);
        const std::string out = testing::internal::GetCapturedStderr();
        if (c.traced) {
            EXPECT_NE(out.find("[MAIN] SEAMIO frame="), std::string::npos) << out;
            EXPECT_NE(out.find("addr=DD02 val=3F pc=1234\n"), std::string::npos) << out;
            // Local time first: "YYYY-MM-DD HH:MM:SS.mmm ".
            ASSERT_GT(out.size(), 24u);
            // Index 4 is the dash after the year, 19 the dot before the milliseconds, 23 the space
            // after them.
            EXPECT_EQ(out[4], '-');
            EXPECT_EQ(out[19], '.');
            EXPECT_EQ(out[23], ' ');
        } else {
            EXPECT_TRUE(out.empty()) << c.value;
        }
    }
    ::unsetenv("VANTREL_EOB_TRACE");
}

}  // namespace
