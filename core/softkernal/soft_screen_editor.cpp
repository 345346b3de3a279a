#include <algorithm>
#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_screen_codes.h"

using vantrel::softkernal::SoftScreenCodes;

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kCells = kColumns * kRows;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kStopCode = 0x03;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kShiftReturn = 141;
constexpr uint8_t kDelete = 20;
constexpr uint8_t kInsert = 148;

// KERNAL cells the editor keeps up to date.
constexpr uint16_t kReverse = 0xC7;
constexpr uint16_t kChrinInputRow = 0xC9;
constexpr uint16_t kChrinInputColumn = 0xCA;
constexpr uint16_t kBlinkDisable = 0xCC;
constexpr uint16_t kBlinkCountdown = 0xCD;
constexpr uint16_t kCodeUnderCursor = 0xCE;
constexpr uint16_t kCursorDrawn = 0xCF;
constexpr uint16_t kLinePointer = 0xD1;    // $D1/$D2: the first row of the cursor's logical line
constexpr uint16_t kColumn = 0xD3;         // the column within that logical line, 0-79
constexpr uint16_t kQuoteMode = 0xD4;
constexpr uint16_t kLineLength = 0xD5;     // the line's last column: 39 or 79
constexpr uint16_t kRow = 0xD6;
constexpr uint16_t kInsertCount = 0xD8;
constexpr uint16_t kLineLinks = 0xD9;  // one byte per row, $80 = starts a logical line
constexpr uint16_t kColourPointer = 0xF3;  // $F3/$F4: the line pointer's row in colour RAM
constexpr uint16_t kTextColour = 0x0286;
constexpr uint16_t kColourUnderCursor = 0x0287;
constexpr uint16_t kScreenPage = 0x0288;
constexpr uint16_t kBlinkReload = 0x028B;
constexpr uint16_t kCaseSwitchLock = 0x0291;  // bit 7 set: Shift+C= does not switch the case
constexpr uint16_t kAutoInsert = 0x0292;      // not 0 while keys are typed
constexpr uint16_t kIrqVectorLow = 0x0314;
constexpr uint16_t kColourRam = 0xD800;
constexpr uint8_t kLineStart = 0x80;
constexpr uint8_t kDefaultBlink = 20;
constexpr uint8_t kReverseOn = 18;

uint8_t& cell(Memory& m, uint16_t address) { return m.ram()[address]; }

uint16_t screen_base(Memory& m) {
    const uint8_t page = cell(m, kScreenPage);
    return uint16_t((page == 0 ? 4 : page) << 8);
}

uint8_t& screen_cell(Memory& m, int index) { return cell(m, uint16_t(screen_base(m) + index)); }

void set_colour(Memory& m, int index, uint8_t colour) {
    if (index >= 0 && index < 1024) m.color_ram()[index] = colour & 0x0F;
}

uint8_t& link_byte(Memory& m, int row) { return cell(m, uint16_t(kLineLinks + std::clamp(row, 0, kRows - 1))); }

bool continues_above(Memory& m, int row) { return row > 0 && row < kRows && (link_byte(m, row) & kLineStart) == 0; }

// A logical line is one row, or two when the link table joins the second
// to the first; the row given is always part of it.
int line_first_row(Memory& m, int row) {
    row = std::clamp(row, 0, kRows - 1);
    return continues_above(m, row) ? row - 1 : row;
}

int line_last_row(Memory& m, int row) {
    row = std::clamp(row, 0, kRows - 1);
    return !continues_above(m, row) && continues_above(m, row + 1) ? row + 1 : row;
}

struct Place {
    int row;
    int column;
};

// The screen place of a column within the logical line through `row`, as
// $D3 counts it: that many cells after the line's first. Column 40 on a
// line's first row is a cursor left behind its last cell (by PLOT), the
// wrap still to come.
Place place_in_line(Memory& m, int row, int column) {
    const int first = line_first_row(m, row);
    if (row == first && column == kColumns) return {row, kColumns};
    return {first + column / kColumns, column % kColumns};
}

// Where $D6 and $D3 put the cursor, kept on the screen.
Place cursor_place(Memory& m) {
    const Place at = place_in_line(m, std::min<int>(cell(m, kRow), kRows - 1),
                                   std::min<int>(cell(m, kColumn), 2 * kColumns - 1));
    return {std::min(at.row, kRows - 1), at.column};
}

// The cell the blinking cursor occupies; a cursor left at column 40 shows it
// in column 39.
int cursor_cell(Memory& m) {
    const Place at = cursor_place(m);
    return at.row * kColumns + std::min(at.column, kColumns - 1);
}

// The working cursor from $D6 and $D3, which a program may have set.
void sync_cursor(Memory& m, SoftRuntimeState& s) {
    const int column = cell(m, kColumn);
    if (cell(m, kRow) > kRows - 1) {
        if (column <= kColumns - 1) s.cursor_column = column;
        return;
    }
    s.cursor_row = cell(m, kRow);
    if (column > 2 * kColumns - 1) return;
    const Place at = place_in_line(m, s.cursor_row, column);
    s.cursor_row = at.row;
    s.cursor_column = at.column;
}

// $D6 the cursor's screen row, $D3 its column within the logical line, and
// the line's pointers, as the stock editor keeps them after every move
// ($E56C): what PLOT, POS and programs peeking 211 read.
void store_cursor(Memory& m) {
    const auto& s = runtime_state(m);
    cell(m, kRow) = uint8_t(s.cursor_row);
    if (s.cursor_row < 0 || s.cursor_row > kRows - 1) {
        cell(m, kColumn) = uint8_t(s.cursor_column);
        return;
    }
    const int first = line_first_row(m, s.cursor_row);
    cell(m, kColumn) = uint8_t((s.cursor_row - first) * kColumns + s.cursor_column);
    cell(m, kLineLength) = uint8_t(line_last_row(m, first) == first ? kColumns - 1 : 2 * kColumns - 1);
    m.write_word_no_io(kLinePointer, uint16_t(screen_base(m) + first * kColumns));
    m.write_word_no_io(kColourPointer, uint16_t(kColourRam + first * kColumns));
}

// Next row; at the bottom the screen scrolls and the row stays 24.
void next_row(Memory& m) {
    ++runtime_state(m).cursor_row;
    while (runtime_state(m).cursor_row > kRows - 1) SoftScreenEditor::scroll_screen_up(m);
}

// Column 0 of the row below, which begins a logical line: RETURN's move,
// and the wrap after a line's 80th character.
void begin_next_line(Memory& m) {
    runtime_state(m).cursor_column = 0;
    next_row(m);
    link_byte(m, runtime_state(m).cursor_row) = kLineStart;
}

void clear_row(Memory& m, int row) {
    const uint8_t text_colour = cell(m, kTextColour);
    for (int i = row * kColumns; i < (row + 1) * kColumns; ++i) {
        screen_cell(m, i) = kSpace;
        set_colour(m, i, text_colour);
    }
}

// The logical line whose last row is `row` grows a blank row below, as the
// stock editor's does: the rows beneath move down one (the bottom row
// drops off), or at the bottom the screen scrolls up first. Returns where
// `row` is afterwards.
int open_row_below(Memory& m, int row) {
    SoftScreenEditor::hide_cursor(m);
    if (row >= kRows - 1) {
        row -= SoftScreenEditor::scroll_screen_up(m);
    } else {
        uint8_t* colour = m.color_ram();
        for (int i = kCells - 1; i >= (row + 2) * kColumns; --i) {
            screen_cell(m, i) = screen_cell(m, i - kColumns);
            colour[i] = colour[i - kColumns] & 0x0F;
        }
        for (int r = kRows - 1; r > row + 1; --r) link_byte(m, r) = link_byte(m, r - 1);
    }
    clear_row(m, row + 1);
    link_byte(m, row + 1) = 0;
    return row;
}

// A program's line growing past its first row takes the row below as it
// stands, as the stock editor does with $0292 clear: that row continues the
// line (the one after it begins a line of its own), and the text goes on
// over what it shows. Returns where `row` is afterwards.
int link_row_below(Memory& m, int row) {
    if (row >= kRows - 1) row -= SoftScreenEditor::scroll_screen_up(m);
    link_byte(m, row + 1) = 0;
    if (row + 2 < kRows) link_byte(m, row + 2) |= kLineStart;
    return row;
}

// The row below a one-row line joined to it: the one already linked, else
// a new blank one while keys are typed, else the one there. Returns where
// `row` is afterwards.
int join_row_below(Memory& m, int row) {
    if (continues_above(m, row + 1)) return row;
    return cell(m, kAutoInsert) != 0 ? open_row_below(m, row) : link_row_below(m, row);
}

// The cursor behind the last column of a row goes on at the start of the
// next: behind a line's 80th character that begins a line of its own,
// behind the 40th the row below joins the line (a blank one opened while
// keys are typed), scrolling first on the bottom row.
void wrap_to_next_row(Memory& m) {
    auto& s = runtime_state(m);
    const int row = std::clamp(s.cursor_row, 0, kRows - 1);
    if (continues_above(m, row)) {
        s.cursor_row = row;
        begin_next_line(m);
        return;
    }
    const int joined = join_row_below(m, row) + 1;
    auto& after = runtime_state(m);
    after.cursor_row = joined;
    after.cursor_column = 0;
}

// Where the next character goes: rows brought back on screen, a cursor
// left behind the last column (by PLOT, or a state saved so) taken on to
// the next row.
int print_position(Memory& m) {
    while (runtime_state(m).cursor_row > kRows - 1) SoftScreenEditor::scroll_screen_up(m);
    if (runtime_state(m).cursor_row < 0) runtime_state(m).cursor_row = 0;
    if (runtime_state(m).cursor_column >= kColumns) wrap_to_next_row(m);
    auto& s = runtime_state(m);
    if (s.cursor_column < 0) s.cursor_column = 0;
    return s.cursor_row * kColumns + s.cursor_column;
}

// Each character printed fills one of the cells INST opened. The character
// that fills a row's last cell moves the cursor on at once, as the stock
// editor does, so PEEK(214), INST and DEL see it on the next row.
void put_character(Memory& m, uint8_t screen_code, uint8_t colour) {
    const int index = print_position(m);
    screen_cell(m, index) = screen_code;
    set_colour(m, index, colour);
    auto& s = runtime_state(m);
    ++s.cursor_column;
    if (cell(m, kInsertCount) != 0) --cell(m, kInsertCount);
    if (s.cursor_column >= kColumns) wrap_to_next_row(m);
}

// A cursor left behind a full first row makes the line two rows long
// before RETURN moves past it.
void settle_wrap(Memory& m) {
    auto& s = runtime_state(m);
    if (s.cursor_column < kColumns) return;
    s.cursor_row = std::clamp(s.cursor_row, 0, kRows - 1);
    if (!continues_above(m, s.cursor_row)) s.cursor_row = join_row_below(m, s.cursor_row);
}

void cursor_left(SoftRuntimeState& s) {
    if (s.cursor_column > 0) {
        s.cursor_column = std::min(s.cursor_column, kColumns) - 1;
    } else if (s.cursor_row > 0) {
        --s.cursor_row;
        s.cursor_column = kColumns - 1;
    }
}

int working_cell(const SoftRuntimeState& s) {
    return std::clamp(s.cursor_row, 0, kRows - 1) * kColumns + std::clamp(s.cursor_column, 0, kColumns - 1);
}

int line_end_cell(Memory& m, int row) { return line_last_row(m, row) * kColumns + kColumns - 1; }

// Quote mode is $D4 itself, so a program that sets it gets control codes
// shown as symbols; a quote flips bit 0 as the stock editor's EOR #1 does.
bool quote_mode(Memory& m) { return cell(m, kQuoteMode) != 0; }
void toggle_quote_mode(Memory& m) { cell(m, kQuoteMode) ^= 1; }

void delete_left(Memory& m) {
    auto& s = runtime_state(m);
    int left = -1;
    if (s.cursor_column > 0) {
        left = std::clamp(s.cursor_row, 0, kRows - 1) * kColumns + std::min(s.cursor_column, kColumns) - 1;
    } else if (s.cursor_row > 0) {
        left = (std::min(s.cursor_row, kRows) - 1) * kColumns + kColumns - 1;
    }
    if (left >= 0 && (screen_cell(m, left) & 0x7F) == '"') toggle_quote_mode(m);
    cursor_left(s);
    // The rest of the logical line closes the gap, colours with the
    // characters; the cell freed at its end becomes a space in the text
    // colour. Rows of other lines stay where they are.
    const int at = working_cell(s);
    const int last = line_end_cell(m, s.cursor_row);
    uint8_t* colour = m.color_ram();
    for (int i = at; i < last; ++i) {
        screen_cell(m, i) = screen_cell(m, i + 1);
        colour[i] = colour[i + 1] & 0x0F;
    }
    screen_cell(m, last) = kSpace;
    set_colour(m, last, cell(m, kTextColour));
}

// The rest of the logical line moves right by one, colours with the
// characters, and a space in the text colour opens at the cursor, counted
// at $D8 (insert mode). A one-row line whose last cell is
// taken, or under the cursor, grows a row first; a full two-row line takes
// nothing more.
void insert_space(Memory& m) {
    auto& s = runtime_state(m);
    s.cursor_row = std::clamp(s.cursor_row, 0, kRows - 1);
    int at = working_cell(s);
    int end = line_end_cell(m, s.cursor_row);
    if (screen_cell(m, end) != kSpace || at == end) {
        if (line_first_row(m, s.cursor_row) != line_last_row(m, s.cursor_row)) return;
        s.cursor_row = open_row_below(m, s.cursor_row);
        at = working_cell(s);
        end = line_end_cell(m, s.cursor_row);
    }
    uint8_t* colour = m.color_ram();
    for (int i = end; i > at; --i) {
        screen_cell(m, i) = screen_cell(m, i - 1);
        colour[i] = colour[i - 1] & 0x0F;
    }
    screen_cell(m, at) = kSpace;
    set_colour(m, at, cell(m, kTextColour));
    ++cell(m, kInsertCount);
}

// Colour set by a PETSCII colour code, or -1.
int colour_for_code(uint8_t code) {
    switch (code) {
        case 144: return 0;
        case 5: return 1;
        case 28: return 2;
        case 159: return 3;
        case 156: return 4;
        case 30: return 5;
        case 31: return 6;
        case 158: return 7;
        case 129: return 8;
        case 149: return 9;
        case 150: return 10;
        case 151: return 11;
        case 152: return 12;
        case 153: return 13;
        case 154: return 14;
        case 155: return 15;
        default: return -1;
    }
}

// In quote mode and in the cells INST opened, control codes show as
// reversed symbols instead of acting, as on the stock editor; DEL still
// deletes in quote mode and INST still inserts in insert mode.
bool shows_symbol(Memory& m, uint8_t code) {
    if ((code & 0x7F) >= 0x20) return true;
    const bool quoted = quote_mode(m);
    const bool inserting = cell(m, kInsertCount) != 0;
    if (code == kDelete) return inserting;
    if (code == kInsert) return quoted;
    return quoted || inserting;
}

// A control code's function; false for the codes that have none.
bool control_function(Memory& m, uint8_t code) {
    if (int colour = colour_for_code(code); colour >= 0) {
        cell(m, kTextColour) = uint8_t(colour);
        return true;
    }
    auto& s = runtime_state(m);
    switch (code) {
        case kStopCode:
            // RUN/STOP's code: the stock editor has no function for it and
            // prints nothing.
            return true;
        case 8:
            cell(m, kCaseSwitchLock) |= 0x80;
            return true;
        case 9:
            cell(m, kCaseSwitchLock) &= 0x7F;
            return true;
        case 14:  // lower-case character set: bit 1 of the VIC-II memory pointers
            m.write_byte(0xD018, m.read_byte(0xD018) | 0x02);
            return true;
        case 142:
            m.write_byte(0xD018, m.read_byte(0xD018) & ~0x02);
            return true;
        case kReverseOn:
            // The stock editor keeps the code itself as the flag.
            cell(m, kReverse) = kReverseOn;
            return true;
        case 146:
            cell(m, kReverse) = 0;
            return true;
        case kDelete:
            delete_left(m);
            return true;
        case kInsert:
            insert_space(m);
            return true;
        case 17:
            next_row(m);
            return true;
        case 19:
            s.cursor_row = 0;
            s.cursor_column = 0;
            return true;
        case 29:
            // From behind a full first row the line goes on in the row
            // below: the cursor moves on from its first cell.
            print_position(m);
            if (++s.cursor_column > kColumns - 1) {
                s.cursor_column = 0;
                next_row(m);
            }
            return true;
        case 145:
            s.cursor_row = std::max(s.cursor_row - 1, 0);
            return true;
        case 147:
            SoftScreenEditor::clear_screen(m);
            return true;
        case 157:
            cursor_left(s);
            return true;
        default:
            return false;
    }
}

}  // namespace

void SoftScreenEditor::hide_cursor(Memory& m) {
    if (cell(m, kCursorDrawn) == 0) return;
    screen_cell(m, cursor_cell(m)) = cell(m, kCodeUnderCursor);
    set_colour(m, cursor_cell(m), cell(m, kColourUnderCursor));
    cell(m, kCursorDrawn) = 0;
    runtime_state(m).cursor_drawn = false;
}

void SoftScreenEditor::show_cursor(Memory& m) {
    if (cell(m, kCursorDrawn) != 0) return;
    const int index = cursor_cell(m);
    const uint8_t code = screen_cell(m, index);
    cell(m, kCodeUnderCursor) = code;
    // The cursor shows in the text colour; the cell's own comes back with
    // it hidden, as the stock blink keeps it at $0287.
    cell(m, kColourUnderCursor) = m.color_ram()[index] & 0x0F;
    screen_cell(m, index) = code ^ 0x80;
    set_colour(m, index, cell(m, kTextColour));
    cell(m, kCursorDrawn) = 1;
    runtime_state(m).cursor_drawn = true;
}

void SoftScreenEditor::tick_cursor(Memory& m) {
    if (cell(m, kBlinkDisable) != 0) {
        SoftScreenEditor::hide_cursor(m);
        return;
    }
    if (cell(m, kBlinkCountdown) > 1) {
        --cell(m, kBlinkCountdown);
        return;
    }
    // A program that points the IRQ vector at $xx3C asked for the fast blink.
    uint8_t reload = cell(m, kBlinkReload);
    if (reload == 0) reload = kDefaultBlink;
    if (cell(m, kIrqVectorLow) == 0x3C) reload = 4;
    if (cell(m, kCursorDrawn) != 0) {
        SoftScreenEditor::hide_cursor(m);
    } else {
        show_cursor(m);
    }
    cell(m, kBlinkCountdown) = reload;
}

int SoftScreenEditor::scroll_screen_up(Memory& m) {
    SoftScreenEditor::hide_cursor(m);
    const uint16_t base = screen_base(m);
    uint8_t* colour = m.color_ram();
    auto& s = runtime_state(m);
    int rows = 0;
    // A logical line leaves the top whole: while row 0 continues the line
    // scrolled away, the screen scrolls again, as the stock scroll tests $D9
    // after each pass. The bottom row begins a line, so this ends.
    do {
        for (int i = 0; i < kCells - kColumns; ++i) {
            cell(m, uint16_t(base + i)) = cell(m, uint16_t(base + i + kColumns));
            colour[i] = colour[i + kColumns] & 0x0F;
        }
        for (int r = 0; r < kRows - 1; ++r) cell(m, uint16_t(kLineLinks + r)) = cell(m, uint16_t(kLineLinks + r + 1));
        clear_row(m, kRows - 1);
        link_byte(m, kRows - 1) = kLineStart;
        // The row where CHRIN's input began moves up with it ($FF once gone),
        // as the stock scroll counts $C9 down.
        --cell(m, kChrinInputRow);
        s.cursor_row = std::max(s.cursor_row - 1, 0);
        s.input_row = std::max(s.input_row - 1, 0);
        ++rows;
    } while ((link_byte(m, 0) & kLineStart) == 0);
    s.cursor_drawn = false;
    return rows;
}

void SoftScreenEditor::clear_screen(Memory& m) {
    SoftScreenEditor::hide_cursor(m);
    for (int r = 0; r < kRows; ++r) {
        clear_row(m, r);
        link_byte(m, r) = kLineStart;
    }
    auto& s = runtime_state(m);
    s.cursor_row = 0;
    s.cursor_column = 0;
    s.input_row = 0;
    s.input_column = 0;
    store_cursor(m);
    cell(m, kBlinkCountdown) = kDefaultBlink;
}

void SoftScreenEditor::basic_print_text(Memory& m, const std::string& text) {
    SoftScreenEditor::hide_cursor(m);
    sync_cursor(m, runtime_state(m));
    // The KERNAL prints its messages through CHROUT: in the colour at $0286.
    const uint8_t colour = cell(m, kTextColour);
    for (char c : text) put_character(m, SoftScreenCodes::kPetsciiToScreen[uint8_t(c)], colour);
    store_cursor(m);
}

void SoftScreenEditor::output_character(Memory& m, uint8_t code) {
    SoftScreenEditor::hide_cursor(m);
    sync_cursor(m, runtime_state(m));
    if (code == kReturn || code == kShiftReturn) {
        // On to the row after the logical line, past its second row;
        // Shift+RETURN moves the same way, only nothing reads the line.
        end_line_modes(m);
        settle_wrap(m);
        auto& s = runtime_state(m);
        s.cursor_row = line_last_row(m, s.cursor_row);
        begin_next_line(m);
    } else if (shows_symbol(m, code)) {
        if (code == '"') toggle_quote_mode(m);
        uint8_t screen_code = SoftScreenCodes::kPetsciiToScreen[code];
        if (cell(m, kReverse) != 0) screen_code |= 0x80;
        put_character(m, screen_code, cell(m, kTextColour));
    } else {
        // A control code with no function (CTRL+A, F1) prints nothing
        // outside quotes, as on the stock editor.
        control_function(m, code);
    }
    store_cursor(m);
}

void SoftScreenEditor::end_line_modes(Memory& m) {
    cell(m, kQuoteMode) = 0;
    cell(m, kReverse) = 0;
    cell(m, kInsertCount) = 0;
}

void SoftScreenEditor::set_typing(Memory& m, bool typing) { cell(m, kAutoInsert) = typing ? 1 : 0; }

int SoftScreenEditor::logical_line_column(Memory& m) { return cell(m, kColumn); }

namespace {

// The input field begins at the working cursor, on the screen.
void start_input_field(Memory& m) {
    auto& s = runtime_state(m);
    s.input_row = s.cursor_row;
    s.input_column = s.cursor_column;
    store_cursor(m);
    cell(m, kBlinkCountdown) = kDefaultBlink;
    // A new input line has no cells INST opened.
    cell(m, kInsertCount) = 0;
    // The line is waited for with the cursor blinking, as the stock key wait
    // clears $CC (a program, or CINT, may have left it set).
    cell(m, kBlinkDisable) = 0;
}

}  // namespace

void SoftScreenEditor::set_input_cursor(Memory& m, int row, int column) {
    SoftScreenEditor::hide_cursor(m);
    if (column >= kColumns) {
        row += column / kColumns;
        column %= kColumns;
    }
    while (row > kRows - 1) row -= scroll_screen_up(m);
    auto& s = runtime_state(m);
    s.cursor_row = std::max(row, 0);
    s.cursor_column = std::max(column, 0);
    link_byte(m, s.cursor_row) = kLineStart;
    start_input_field(m);
}

void SoftScreenEditor::begin_input(Memory& m) {
    SoftScreenEditor::hide_cursor(m);
    sync_cursor(m, runtime_state(m));
    print_position(m);
    start_input_field(m);
}

void SoftScreenEditor::place_cursor(Memory& m, int row, int column) {
    SoftScreenEditor::hide_cursor(m);
    auto& s = runtime_state(m);
    s.cursor_row = row;
    s.cursor_column = column;
    store_cursor(m);
    sync_cursor(m, s);
}

void SoftScreenEditor::count_saved_column_in_line(Memory& m) {
    // Saved while $D3 and $CA counted within the screen row: on a row that
    // continues a line, they now count the first row's 40 cells too. A state
    // saved since holds 40 or more there, so this changes nothing in it.
    const auto& s = runtime_state(m);
    if (cell(m, kRow) == s.cursor_row && continues_above(m, s.cursor_row) && cell(m, kColumn) == s.cursor_column &&
        s.cursor_column < kColumns) {
        cell(m, kColumn) = uint8_t(cell(m, kColumn) + kColumns);
    }
    if (continues_above(m, cell(m, kChrinInputRow)) && cell(m, kChrinInputColumn) < kColumns) {
        cell(m, kChrinInputColumn) = uint8_t(cell(m, kChrinInputColumn) + kColumns);
    }
}

int SoftScreenEditor::logical_line_first_row(Memory& m, int row) { return line_first_row(m, row); }

int SoftScreenEditor::logical_line_last_row(Memory& m, int row) { return line_last_row(m, row); }

void SoftScreenEditor::settle_deferred_wrap(Memory& m) {
    SoftScreenEditor::hide_cursor(m);
    sync_cursor(m, runtime_state(m));
    settle_wrap(m);
    store_cursor(m);
}

// Exactly the rows the link table joins: a row below that begins a line of
// its own is another line, whatever it shows. Every cell reads as the stock
// editor reads it: graphics as their shifted codes, a reversed cell inside
// quotes as the control code it shows and outside them as the character it
// reverses, except in insert mode, where reversed cells are control codes
// everywhere.
std::string SoftScreenEditor::read_logical_line(Memory& m, int row, bool inserting) {
    const int first = line_first_row(m, row);
    const int last = line_last_row(m, row);
    std::string text;
    bool quoted = false;
    for (int i = first * kColumns; i < (last + 1) * kColumns; ++i) {
        const uint8_t code = screen_cell(m, i);
        const char c = char(SoftScreenCodes::read_back(code, quoted || inserting));
        if (c == '"') quoted = !quoted;
        text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string SoftScreenEditor::read_typed_line(Memory& m) {
    settle_deferred_wrap(m);
    return read_logical_line(m, std::min<int>(cell(m, kRow), kRows - 1), cell(m, kInsertCount) != 0);
}

namespace vantrel::softkernal {

void basic_print_text(Memory& memory, std::string_view text, bool newline) {
    SoftScreenEditor::basic_print_text(memory, std::string(text));
    if (newline) SoftScreenEditor::output_character(memory, 13);
}

void print_kernal_load_messages(Memory& memory, const std::string& name, bool loading) {
    SoftScreenEditor::output_character(memory, 13);
    SoftScreenEditor::basic_print_text(memory, name.empty() ? std::string("SEARCHING") : "SEARCHING FOR " + name);
    if (!loading) return;
    SoftScreenEditor::output_character(memory, 13);
    SoftScreenEditor::basic_print_text(memory, "LOADING");
}

void write_ready_prompt(Memory& memory) {
    if (runtime_state(memory).output_redirected) {
        // V2 prints READY. on the output channel, so after CMD it goes into
        // the file, with the line feeds its message holds (the screen shows
        // none); the screen waits for the next line where its cursor is.
        Loader* loader = soft_channel_loader(memory);
        for (const char c : std::string_view("\r\nREADY.\r\n")) soft_chrout(memory, loader, uint8_t(c));
        runtime_state(memory).ready_shown = true;
        const Place at = cursor_place(memory);
        SoftScreenEditor::set_input_cursor(memory, at.row, at.column);
        return;
    }
    SoftScreenEditor::output_character(memory, 13);
    SoftScreenEditor::basic_print_text(memory, "READY.");
    SoftScreenEditor::output_character(memory, 13);
    runtime_state(memory).ready_shown = true;
    while (runtime_state(memory).cursor_row > kRows - 1) SoftScreenEditor::scroll_screen_up(memory);
    SoftScreenEditor::set_input_cursor(memory, std::max(runtime_state(memory).cursor_row, 0), 0);
}

void write_ready_if_direct(Memory& memory) {
    if (!runtime_state(memory).program_running) write_ready_prompt(memory);
}

void write_ready_prompt_at(Memory& memory, int row) {
    row = std::clamp(row, 0, kRows - 1);
    auto& s = runtime_state(memory);
    s.cursor_row = row;
    s.cursor_column = 0;
    store_cursor(memory);
    write_ready_prompt(memory);
}

int basic_error_number_for_message(std::string_view message) {
    struct Entry {
        std::string_view word;
        int number;
    };
    static constexpr Entry kNumbers[] = {
        {"DIV", 20},  {"SYNTAX", 2}, {"QUANTITY", 5},  {"OVERFLOW", 6}, {"DATA", 4},   {"REDIM", 10},
        {"SUBSCRIPT", 9}, {"TYPE", 13}, {"UNDEF", 8}, {"NEXT", 1},     {"RETURN", 3}, {"MEMORY", 7},
    };
    const std::string upper = upper_ascii(std::string(message));
    for (const auto& entry : kNumbers) {
        if (upper.find(entry.word) != std::string::npos) return entry.number;
    }
    return 2;
}

void write_basic_error(Memory& memory, std::string_view message) {
    if (SoftMachineState& machine = soft_machine_state(memory); machine.usr_calls > 0) {
        // Raised by a USR routine: the statement that called it reports it.
        if (!machine.usr_error) machine.usr_error = std::string(message);
        return;
    }
    // V2's error handler clears the channels first: after CMD the message
    // and READY come on the screen.
    if (runtime_state(memory).output_redirected) soft_clear_channels(memory, soft_channel_loader(memory));
    {
        auto& s = runtime_state(memory);
        if (s.simons_basic) {
            s.numeric_variables["ERRN"] = basic_error_number_for_message(message);
            s.numeric_variables["ERRLN"] = s.current_line ? *s.current_line : 0;
        }
    }
    SoftScreenEditor::output_character(memory, 13);
    std::string line(message);
    {
        const auto& s = runtime_state(memory);
        if (s.program_running && s.current_line) line += " IN " + std::to_string(*s.current_line);
    }
    SoftScreenEditor::basic_print_text(memory, line);
    runtime_state(memory).program_running = false;
    write_ready_prompt(memory);
}

std::string screen_text(Memory& memory) {
    std::string text;
    text.reserve(kRows * (kColumns + 1));
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const uint8_t code = screen_cell(memory, r * kColumns + c);
            const char ch = char(SoftScreenCodes::kScreenToAscii[code]);
            text += (ch == '.' && code != 0x2E) ? ' ' : ch;
        }
        text += '\n';
    }
    return text;
}

}  // namespace vantrel::softkernal
