#include "core/softkernal/soft_line_input.h"

#include <algorithm>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_keyboard.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_screen_codes.h"
#include "core/softkernal/soft_trap_handler.h"

using vantrel::softkernal::SoftScreenCodes;

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr uint8_t kReturn = 0x0D;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kScreenDevice = 3;

// Editor cells, at their stock addresses.
constexpr uint16_t kLineEnd = 0xC8;      // read position that gives RETURN
constexpr uint16_t kInputRow = 0xC9;     // where the input began
constexpr uint16_t kInputColumn = 0xCA;
constexpr uint16_t kKeyCount = 0xC6;
constexpr uint16_t kBlinkDisable = 0xCC;
constexpr uint16_t kReadingLine = 0xD0;  // not 0 while the line is read back
constexpr uint16_t kLinePointer = 0xD1;
constexpr uint16_t kColumn = 0xD3;       // the read position while reading
constexpr uint16_t kQuoteMode = 0xD4;
constexpr uint16_t kLineLength = 0xD5;   // the line's last position
constexpr uint16_t kRow = 0xD6;
constexpr uint16_t kInsertCount = 0xD8;
constexpr uint16_t kColourPointer = 0xF3;
constexpr uint16_t kInputDevice = 0x99;
constexpr uint16_t kOutputDevice = 0x9A;
constexpr uint16_t kScreenPage = 0x0288;
constexpr uint16_t kColourRam = 0xD800;

// The stock loop's pass: LDA $C6, STA $CC, STA $0292, BEQ.
constexpr uint32_t kWaitPassCycles = 13;

constexpr uint16_t kChrin = 0xFFCF;

uint8_t peek(Memory& m, uint16_t address) { return m.ram()[address]; }
void poke(Memory& m, uint16_t address, uint8_t value) { m.write_byte_no_io(address, value); }

uint16_t screen_base(Memory& m) {
    const uint8_t page = peek(m, kScreenPage);
    return uint16_t((page == 0 ? 4 : page) << 8);
}

void set_quote_mode(Memory& m, bool on) { poke(m, kQuoteMode, on ? 1 : 0); }

// RETURN: the logical line under the cursor becomes the line to read back,
// from where the input began when that was on it, up to its last non-space
// position.
void begin_line(Memory& m) {
    SoftScreenEditor::hide_cursor(m);
    const int row = std::min<int>(peek(m, kRow), kRows - 1);
    const int first = SoftScreenEditor::logical_line_first_row(m, row);
    const int rows = SoftScreenEditor::logical_line_last_row(m, row) - first + 1;
    const uint8_t last = uint8_t(rows * kColumns - 1);
    const uint16_t line = uint16_t(screen_base(m) + first * kColumns);
    m.write_word_no_io(kLinePointer, line);
    m.write_word_no_io(kColourPointer, uint16_t(kColourRam + first * kColumns));
    poke(m, kLineLength, last);

    // The stock scan never looks at the first cell: an empty line reads as
    // one space.
    uint8_t end = last;
    while (end != 0 && peek(m, uint16_t(line + end)) == kSpace) --end;
    poke(m, kLineEnd, uint8_t(end + 1));
    poke(m, kReadingLine, last);
    SoftScreenEditor::set_typing(m, false);
    set_quote_mode(m, false);

    // $CA counts within the logical line, as $D3 did when the input began.
    const int input_row = peek(m, kInputRow);
    uint8_t start = 0;
    if (input_row >= first && input_row < first + rows) start = std::min(peek(m, kInputColumn), last);
    poke(m, kColumn, start);
}

// After the line: the cursor behind what was read, on the screen row it
// falls in.
void place_cursor_after_line(Memory& m) {
    const uint16_t line = m.read_word_no_io(kLinePointer);
    const int first = std::clamp((int(line) - int(screen_base(m))) / kColumns, 0, kRows - 1);
    const int position = std::min<int>(peek(m, kColumn), peek(m, kLineLength));
    SoftScreenEditor::place_cursor(m, std::min(first + position / kColumns, kRows - 1), position % kColumns);
}

// The line ends: RETURN to the caller, and echoed on the screen unless the
// keyboard reads for a screen that shows it anyway.
uint8_t end_line(Memory& m) {
    poke(m, kReadingLine, 0);
    place_cursor_after_line(m);
    set_quote_mode(m, false);
    if (peek(m, kInputDevice) == kScreenDevice || peek(m, kOutputDevice) != kScreenDevice) {
        SoftScreenEditor::output_character(m, kReturn);
    }
    return kReturn;
}

// The next character of the line being read; RETURN at its end, where the
// read position has passed one cell beyond the text, as the stock editor
// leaves it.
uint8_t next_line_byte(Memory& m) {
    const uint8_t position = peek(m, kColumn);
    poke(m, kColumn, uint8_t(position + 1));
    if (position >= peek(m, kLineEnd)) return end_line(m);
    const uint8_t code = peek(m, uint16_t(m.read_word_no_io(kLinePointer) + position));
    // Cells INST opened read as what they show too, as inside quotes.
    const uint8_t c = SoftScreenCodes::read_back(code, peek(m, kQuoteMode) != 0 || peek(m, kInsertCount) != 0);
    if (c == '"') set_quote_mode(m, peek(m, kQuoteMode) == 0);
    return c;
}

}  // namespace

bool soft_keyboard_chrin(Cpu& cpu, Memory& m) {
    if (peek(m, kReadingLine) != 0) {
        cpu.a(next_line_byte(m));
        return true;
    }
    poke(m, kInputRow, peek(m, kRow));
    poke(m, kInputColumn, peek(m, kColumn));
    cpu.PC = kLineInputWait;
    return false;
}

bool soft_line_input_wait(Cpu& cpu, Memory& m) {
    if (cpu.irq_pending || cpu.nmi_pending) return false;
    // Keys waiting stop the blink and mark them typed, as the stock wait
    // stores their count in $CC and $0292.
    if (peek(m, kKeyCount) != 0) {
        poke(m, kBlinkDisable, peek(m, kKeyCount));
        SoftScreenEditor::set_typing(m, true);
    }
    while (peek(m, kKeyCount) != 0) {
        const uint8_t key = soft_getin_byte(m);
        // The key is taken with interrupts on again, as the stock $E5B4 ends.
        if (cpu.I) cpu.irq_delay = true;
        cpu.I = false;
        if (key == kReturn) {
            // A full first row has made its line two rows long.
            SoftScreenEditor::settle_deferred_wrap(m);
            // Input that began behind the line's text gives RETURN alone.
            begin_line(m);
            cpu.a(peek(m, kColumn) >= peek(m, kLineEnd) ? end_line(m) : next_line_byte(m));
            cpu.C = false;
            return_from_subroutine(cpu, m, kChrin);
            return true;
        }
        if (key == kLoadRunKey) {
            type_load_and_run(m);
            continue;
        }
        SoftScreenEditor::output_character(m, key);
    }
    // Nothing typed: the cursor blinks, and the machine counts as waiting
    // for keys.
    poke(m, kBlinkDisable, 0);
    SoftScreenEditor::set_typing(m, false);
    ++keyboard_wait_count(m);
    cpu.stall_cycles += kWaitPassCycles;
    cpu.step_stall_cycles += kWaitPassCycles;
    return true;
}
