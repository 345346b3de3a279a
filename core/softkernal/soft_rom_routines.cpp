// The inner routines of the KERNAL and BASIC ROM that machine-language
// programs call at their stock addresses, served on the processor's
// registers and the machine's memory as the stock routines leave them.
// Contracts follow the published C64 ROM memory maps.
#include "core/softkernal/soft_rom_routines.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_math.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_cpu_flags.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/softkernal/soft_trap_handler.h"

namespace sk = vantrel::softkernal;

namespace {

constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kBasicArea = 0xA000;
constexpr uint16_t kBasicAreaEnd = 0xC000;
constexpr uint16_t kKernalArea = 0xE000;
constexpr uint8_t kStackAtReady = 0xFA;  // where BASIC's STKINI leaves it

// Zero page and page 2 cells the routines read and write.
constexpr uint16_t kChannel = 0x13;          // BASIC's CMD file, 0 = screen
constexpr uint16_t kLinnum = 0x14;           // integer result $14/$15
constexpr uint16_t kIndex = 0x22;            // pointer $22/$23
constexpr uint16_t kTxtTab = 0x2B;
constexpr uint16_t kVarTab = 0x2D;
constexpr uint16_t kAryTab = 0x2F;
constexpr uint16_t kStrEnd = 0x31;
constexpr uint16_t kFreTop = 0x33;
constexpr uint16_t kMemSiz = 0x37;
constexpr uint16_t kDataPointer = 0x41;
constexpr uint16_t kMoveDestEnd = 0x58;      // block move: destination end
constexpr uint16_t kMoveSourceEnd = 0x5A;    // source end (exclusive)
constexpr uint16_t kLowTr = 0x5F;            // source start / line found
constexpr uint16_t kFac1 = 0x61;             // exponent, 4 mantissa bytes, sign
constexpr uint16_t kFac2 = 0x69;
constexpr uint16_t kFacRounding = 0x70;
constexpr uint16_t kTxtPtr = 0x7A;
constexpr uint16_t kLoadVerify = 0x93;
constexpr uint16_t kInputDevice = 0x99;
constexpr uint16_t kOutputDevice = 0x9A;
constexpr uint16_t kMessageMode = 0x9D;
constexpr uint16_t kTapeBuffer = 0xB2;
constexpr uint16_t kNameLength = 0xB7;
constexpr uint16_t kNamePointer = 0xBB;
constexpr uint16_t kSaveStart = 0xC1;
constexpr uint16_t kLoadEnd = 0xAE;
constexpr uint16_t kKeyCount = 0xC6;
constexpr uint16_t kBlinkDisable = 0xCC;
constexpr uint16_t kBlinkCountdown = 0xCD;
constexpr uint16_t kBlinkPhase = 0xCF;
constexpr uint16_t kLinePointer = 0xD1;
constexpr uint16_t kColumn = 0xD3;
constexpr uint16_t kQuoteFlag = 0xD4;
constexpr uint16_t kLineLength = 0xD5;
constexpr uint16_t kRow = 0xD6;
constexpr uint16_t kLastPrinted = 0xD7;
constexpr uint16_t kLineLinks = 0xD9;
constexpr uint16_t kLinkSentinel = 0xF2;
constexpr uint16_t kColourPointer = 0xF3;
constexpr uint16_t kOutputBuffer = 0x0100;  // FOUT's text
constexpr uint16_t kKeyBuffer = 0x0277;
constexpr uint16_t kTextColour = 0x0286;
constexpr uint16_t kScreenPage = 0x0288;
constexpr uint16_t kKeyBufferSize = 0x0289;
constexpr uint16_t kRepeatSpeed = 0x028B;
constexpr uint16_t kRepeatDelay = 0x028C;
constexpr uint16_t kKeyDecodeVector = 0x028F;
constexpr uint16_t kShiftSwitch = 0x0291;
constexpr uint16_t kPalFlag = 0x02A6;
constexpr uint16_t kErrorVector = 0x0300;
constexpr uint16_t kStockErrorHandler = 0xE38B;
constexpr uint8_t kErrorIllegalQuantity = 14;

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr uint16_t kColourRam = 0xD800;

// ---- registers, cells and returns -----------------------------------------

uint8_t peek(Memory& m, uint16_t address) { return m.ram()[address]; }
void poke(Memory& m, uint16_t address, uint8_t value) { m.write_byte_no_io(address, value); }
uint16_t word(Memory& m, uint16_t address) { return m.read_word_no_io(address); }
void set_word(Memory& m, uint16_t address, uint16_t value) { m.write_word_no_io(address, value); }
uint16_t ay(const Cpu& cpu) { return uint16_t(cpu.a() | cpu.y() << 8); }
uint16_t xy(const Cpu& cpu) { return uint16_t(cpu.x() | cpu.y() << 8); }

// CLI, as the screen routines end: a waiting interrupt comes one
// instruction later, as after the processor's own CLI.
void enable_interrupts(Cpu& cpu) {
    if (cpu.I) cpu.irq_delay = true;
    cpu.I = false;
}

void finish(Cpu& cpu, Memory& m, const SoftRomRoutine& row) { return_from_subroutine(cpu, m, row.address); }

// BASIC's error exit: the message, the program stopped, READY, and the
// machine waiting there with the stack as BASIC resets it.
void stop_at_ready(Cpu& cpu, Memory& m) {
    if (const SoftMachineState& machine = soft_machine_state(m); machine.usr_calls > 0 && machine.usr_error) {
        // A USR routine's BASIC error ends the statement that called it,
        // which reports it: only the routine ends here.
        cpu.PC = kIdle;
        return;
    }
    sk::forget_direct_sys(m);
    auto& s = runtime_state(m);
    s.direct_running = false;
    s.program_running = false;
    s.user_irq_active = false;
    s.user_irq_stack = 0xFF;
    cpu.SP = kStackAtReady;
    cpu.PC = kIdle;
}

void stop_with_error(Cpu& cpu, Memory& m, const std::string& message) {
    sk::write_basic_error(m, message);
    stop_at_ready(cpu, m);
}

void stop_with_basic_error(Cpu& cpu, Memory& m, const sk::BasicError& error) {
    stop_with_error(cpu, m, "?" + std::string(error.what()) + " ERROR");
}

// ---- the floating-point accumulators --------------------------------------

// An accumulator: exponent (0 = zero), four mantissa bytes with the top bit
// explicit, a sign byte (bit 7).
double accumulator(Memory& m, uint16_t at) {
    const uint8_t* r = m.ram();
    if (r[at] == 0) return 0.0;
    const uint32_t mantissa = uint32_t(r[at + 1]) << 24 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 8 |
                              r[at + 4];
    const double value = std::ldexp(double(mantissa), int(r[at]) - 128 - 32);
    return (r[at + 5] & 0x80) ? -value : value;
}

// Exponent and 32-bit mantissa of a value, rounded to the nearest; exponent 0
// for zero. "OVERFLOW" beyond the largest float.
struct Packed {
    uint8_t exponent = 0;
    uint32_t mantissa = 0;
    bool negative = false;
};

Packed pack(double value) {
    value = sk::basic_checked(value);
    Packed p;
    if (value == 0.0) return p;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    double scaled = std::nearbyint(std::ldexp(fraction, 32));
    if (scaled >= 4294967296.0) {
        scaled = 2147483648.0;
        ++exponent;
    }
    if (exponent + 128 > 255) throw sk::BasicError(sk::kErrOverflow);
    if (exponent + 128 < 1) return p;
    p.exponent = uint8_t(exponent + 128);
    p.mantissa = uint32_t(scaled);
    p.negative = value < 0.0;
    return p;
}

void set_accumulator(Memory& m, uint16_t at, double value) {
    const Packed p = pack(value);
    poke(m, at, p.exponent);
    for (int i = 0; i < 4; ++i) poke(m, uint16_t(at + 1 + i), uint8_t(p.mantissa >> (24 - 8 * i)));
    poke(m, uint16_t(at + 5), p.negative ? 0xFF : 0x00);
    if (at == kFac1) poke(m, kFacRounding, 0);
}

// The five-byte packed form in memory: the mantissa's top bit holds the sign.
double packed_value(Memory& m, uint16_t address) {
    uint8_t b[5];
    for (int i = 0; i < 5; ++i) b[i] = m.read_byte(uint16_t(address + i));
    if (b[0] == 0) return 0.0;
    const uint32_t mantissa = uint32_t(b[1] | 0x80) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
    const double value = std::ldexp(double(mantissa), int(b[0]) - 128 - 32);
    return (b[1] & 0x80) ? -value : value;
}

std::array<uint8_t, 5> packed_bytes(double value) {
    const Packed p = pack(value);
    return {p.exponent, uint8_t((p.mantissa >> 24 & 0x7F) | (p.negative ? 0x80 : 0)), uint8_t(p.mantissa >> 16),
            uint8_t(p.mantissa >> 8), uint8_t(p.mantissa)};
}

double fac1(Memory& m) { return accumulator(m, kFac1); }
double fac2(Memory& m) { return accumulator(m, kFac2); }

// FAC1 from a computation; a BASIC error stops at READY as the ROM's error
// exit does.
template <typename Compute>
void fac1_from(Cpu& cpu, Memory& m, const SoftRomRoutine& row, Compute compute) {
    try {
        set_accumulator(m, kFac1, compute());
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    finish(cpu, m, row);
}

// ---- the screen -------------------------------------------------------------

uint16_t screen_base(Memory& m) {
    const uint8_t page = peek(m, kScreenPage);
    return uint16_t((page == 0 ? 4 : page) << 8);
}

uint16_t line_address(Memory& m, int row) { return uint16_t(screen_base(m) + kColumns * row); }

// $D1/$D2 at a screen row and $F3/$F4 at its colour row.
void point_at_row(Memory& m, int row) {
    set_word(m, kLinePointer, line_address(m, row));
    set_word(m, kColourPointer, uint16_t(kColourRam + kColumns * row));
}

// The colour pointer following the line pointer ($EA24).
void sync_colour_pointer(Memory& m) {
    poke(m, kColourPointer, peek(m, kLinePointer));
    poke(m, kColourPointer + 1, uint8_t((peek(m, kLinePointer + 1) & 0x03) | 0xD8));
}

// The line pointers of the logical line the cursor is on ($E56C): $D1/$D2
// at its first row, $D3 the column within it, $D5 its last column.
void point_at_cursor_line(Memory& m) {
    int row = std::min<int>(peek(m, kRow), kRows - 1);
    int column = peek(m, kColumn);
    while (row > 0 && (peek(m, uint16_t(kLineLinks + row)) & 0x80) == 0) {
        --row;
        column += kColumns;
    }
    poke(m, kColumn, uint8_t(column));
    const bool continued = row + 1 < kRows && (peek(m, uint16_t(kLineLinks + row + 1)) & 0x80) == 0;
    poke(m, kLineLength, continued ? 2 * kColumns - 1 : kColumns - 1);
    point_at_row(m, row);
}

void home(Memory& m) {
    poke(m, kColumn, 0);
    poke(m, kRow, 0);
    auto& s = runtime_state(m);
    s.cursor_row = 0;
    s.cursor_column = 0;
    point_at_cursor_line(m);
}

// $E544: every row a line of its own, spaces in the text colour, cursor home.
void clear_screen(Memory& m) {
    SoftScreenEditor::clear_screen(m);
    for (int row = 0; row < kRows; ++row) {
        poke(m, uint16_t(kLineLinks + row), uint8_t(0x80 | line_address(m, row) >> 8));
    }
    poke(m, kLinkSentinel, 0xFF);
    home(m);
}

// $E5A0: keyboard in, screen out, the VIC-II's start values.
void screen_io_defaults(Memory& m) {
    poke(m, kOutputDevice, 3);
    poke(m, kInputDevice, 0);
    write_vic_start_values(m);
}

// $E518: the screen editor's set-up and a cleared screen.
void screen_and_keyboard_setup(Memory& m) {
    screen_io_defaults(m);
    poke(m, kShiftSwitch, 0);
    poke(m, kBlinkPhase, 0);
    set_word(m, kKeyDecodeVector, 0xEB48);
    poke(m, kKeyBufferSize, 10);
    poke(m, kRepeatDelay, 10);
    poke(m, kTextColour, 14);
    poke(m, kRepeatSpeed, 4);
    poke(m, kBlinkCountdown, 0x0C);
    poke(m, kBlinkDisable, 0x0C);
    clear_screen(m);
}

// ---- the CIA timer ----------------------------------------------------------

// $FF6E: CIA 1 timer A running with its interrupt, the serial clock released.
void start_jiffy_timer(Memory& m) {
    m.write_byte(0xDC0D, 0x81);
    m.write_byte(0xDC0E, uint8_t((m.read_byte(0xDC0E) & 0x80) | 0x11));
    m.write_byte(0xDD00, uint8_t(m.read_byte(0xDD00) & ~0x10));
}

// $FDDD: one jiffy of the PAL or NTSC clock as $02A6 tells, then $FF6E.
void set_jiffy_timer(Memory& m) {
    const uint16_t latch = peek(m, kPalFlag) != 0 ? 0x4025 : 0x4295;
    m.write_byte(0xDC04, uint8_t(latch));
    m.write_byte(0xDC05, uint8_t(latch >> 8));
    start_jiffy_timer(m);
}

}  // namespace

void soft_cint(Memory& m) {
    screen_and_keyboard_setup(m);
    if (m.vic != nullptr) poke(m, kPalFlag, m.vic->standard == Vic::PAL ? 1 : 0);
    set_jiffy_timer(m);
}

namespace {

// ---- BASIC text -------------------------------------------------------------

uint8_t text_byte(Memory& m, uint16_t address) { return m.read_byte(address); }

// TXTPTR at `position` with A and the flags as CHRGOT leaves them there.
void text_position(Cpu& cpu, Memory& m, uint16_t position) {
    set_word(m, kTxtPtr, position);
    const uint8_t value = text_byte(m, position);
    cpu.a(value);
    set_chrget_flags(cpu, value);
}

uint16_t skip_spaces(Memory& m, uint16_t position) {
    for (int guard = 0; guard < 0x10000 && text_byte(m, position) == ' '; ++guard) ++position;
    return position;
}

// Where a numeric expression at `start` ends: a comma, colon, closing
// parenthesis or the keywords that follow one (THEN, TO, STEP, GOTO, GOSUB)
// outside quotes and parentheses, or the end of the line.
uint16_t expression_end(Memory& m, uint16_t start) {
    constexpr uint8_t kStops[] = {0xA4, 0xA7, 0xA9, 0x89, 0x8D};
    int depth = 0;
    bool quoted = false;
    uint16_t p = start;
    for (int guard = 0; guard < 256; ++guard, ++p) {
        const uint8_t c = text_byte(m, p);
        if (c == 0) break;
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) break;
        if (depth == 0 && (c == ',' || c == ':' || std::find(std::begin(kStops), std::end(kStops), c) != std::end(kStops)))
            break;
    }
    return p;
}

// The end of a statement (DATAN, `colon_ends`) or line (REMN) as an offset from
// TXTPTR; quoted colons do not end a statement.
uint8_t statement_offset(Memory& m, bool colon_ends) {
    const uint16_t start = word(m, kTxtPtr);
    bool quoted = false;
    uint16_t y = 0;
    for (; y < 255; ++y) {
        const uint8_t c = text_byte(m, uint16_t(start + y));
        if (c == 0 || (colon_ends && c == ':' && !quoted)) break;
        if (c == '"') quoted = !quoted;
    }
    return uint8_t(y);
}

// ---- BASIC's program and variables ----------------------------------------

// $A533: each line's link from the start of BASIC, up to the zero link.
void relink_program(Cpu& cpu, Memory& m) {
    const uint16_t start = word(m, kTxtTab);
    const uint16_t line = relink_basic_lines(m, start);
    // X holds the low byte of the last link set.
    if (line != start) cpu.x(uint8_t(line));
    set_word(m, kIndex, line);
    cpu.a(0);
    cpu.y(1);
    cpu.Z = true;
    cpu.N = false;
    cpu.C = false;
    // The interpreter reads the changed text afresh.
    runtime_state(m).program_lines.clear();
}

// $A613/$A617: the line numbered $14/$15 from `start`: C set and $5F/$60 at
// it when found, else C clear and $5F/$60 at the first higher line or the
// end link.
void find_line(Cpu& cpu, Memory& m, uint16_t start) {
    const uint16_t wanted = word(m, kLinnum);
    uint16_t line = start;
    bool found = false;
    for (uint32_t lines = 0; lines < 0x8000; ++lines) {
        if (peek(m, uint16_t(line + 1)) == 0) break;
        const uint16_t number = word(m, uint16_t(line + 2));
        if (number >= wanted) {
            found = number == wanted;
            break;
        }
        line = word(m, line);
    }
    set_word(m, kLowTr, line);
    cpu.C = found;
}

// CLR on the pointers: strings from the top of memory, arrays and their end
// at the start of variables, DATA from the start; the open-file table
// forgotten as CLALL forgets it.
void clear_variables(Memory& m, Loader* loader) {
    soft_close_all_files(m, loader);
    set_word(m, kFreTop, word(m, kMemSiz));
    set_word(m, kAryTab, word(m, kVarTab));
    set_word(m, kStrEnd, word(m, kVarTab));
    set_word(m, kDataPointer, uint16_t(word(m, kTxtTab) - 1));
    clear_basic_variables(m);
}

// ---- the jump table's targets -----------------------------------------------

// The jump table entry the routine belongs to serves it; the stack is as the
// caller left it.
void hand_over(Cpu& cpu, Memory&, Loader*, const SoftRomRoutine& row) { cpu.PC = row.target; }

// ---- the routines -----------------------------------------------------------

using Row = SoftRomRoutine;

// A routine whose whole work is on memory, then the return to the caller.
template <void (*Effect)(Memory&)>
void then_return(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    Effect(m);
    finish(cpu, m, row);
}

// PLOT's inner entries, each running on into the next: $E50C takes the row
// from X and the column from Y, $E510 points $D1/$D2 and $F3/$F4 at the
// cursor's line ($E56C), $E513 hands the row back in X and the column in Y.
void serve_plot_inner(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    if (row.address == 0xE50C) {
        poke(m, kRow, cpu.x());
        poke(m, kColumn, cpu.y());
    }
    if (row.address <= 0xE510) point_at_cursor_line(m);
    cpu.x(peek(m, kRow));
    cpu.y(peek(m, kColumn));
    set_nz(cpu, cpu.y());
    finish(cpu, m, row);
}

void serve_e5b4(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const uint8_t count = peek(m, kKeyCount);
    const uint8_t first = peek(m, kKeyBuffer);
    if (count > 0) {
        for (int i = 0; i + 1 < count && i < 9; ++i) poke(m, uint16_t(kKeyBuffer + i), peek(m, uint16_t(kKeyBuffer + i + 1)));
        poke(m, kKeyCount, uint8_t(count - 1));
    }
    cpu.a(first);
    cpu.y(first);
    cpu.x(count);
    set_nz(cpu, first);
    enable_interrupts(cpu);
    cpu.C = false;
    finish(cpu, m, row);
}

void serve_e684(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    if (cpu.a() == '"') poke(m, kQuoteFlag, peek(m, kQuoteFlag) ^ 1);
    finish(cpu, m, row);
}

void serve_e716(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    poke(m, kLastPrinted, cpu.a());
    SoftScreenEditor::output_character(m, cpu.a());
    enable_interrupts(cpu);
    cpu.C = false;
    finish(cpu, m, row);
}

void serve_e8cb(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    constexpr uint8_t kColourCodes[16] = {144, 5, 28, 159, 156, 30, 31, 158, 129, 149, 150, 151, 152, 153, 154, 155};
    int colour = 15;
    while (colour >= 0 && kColourCodes[colour] != cpu.a()) --colour;
    if (colour >= 0) poke(m, kTextColour, uint8_t(colour));
    cpu.x(uint8_t(colour));
    finish(cpu, m, row);
}

void serve_e8ea(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    // The row a program set in $D6 is the one that moves up.
    if (peek(m, kRow) < kRows) runtime_state(m).cursor_row = peek(m, kRow);
    SoftScreenEditor::scroll_screen_up(m);
    poke(m, kRow, uint8_t(runtime_state(m).cursor_row));
    finish(cpu, m, row);
}

void serve_e9f0(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    set_word(m, kLinePointer, line_address(m, cpu.x()));
    cpu.a(peek(m, kLinePointer + 1));
    set_nz(cpu, cpu.a());
    finish(cpu, m, row);
}

void serve_e9ff(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const int r = cpu.x();
    if (r < kRows) {
        point_at_row(m, r);
        const uint8_t colour = peek(m, kTextColour) & 0x0F;
        for (int c = 0; c < kColumns; ++c) {
            poke(m, uint16_t(line_address(m, r) + c), ' ');
            m.color_ram()[r * kColumns + c] = colour;
        }
    }
    cpu.a(0x20);
    cpu.y(0xFF);
    set_nz(cpu, 0xFF);
    finish(cpu, m, row);
}

// $EA13 and $EA1C: the screen code in A and the colour in X at the cursor's
// column of the line pointers.
void store_at_cursor(Cpu& cpu, Memory& m, const Row& row, bool from_ea13) {
    if (from_ea13) {
        poke(m, kBlinkCountdown, 2);
        sync_colour_pointer(m);
    }
    const uint8_t column = peek(m, kColumn);
    m.write_byte(uint16_t(word(m, kLinePointer) + column), cpu.a());
    m.write_byte(uint16_t(word(m, kColourPointer) + column), cpu.x());
    cpu.y(column);
    cpu.a(cpu.x());
    finish(cpu, m, row);
}

void serve_ea24(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    sync_colour_pointer(m);
    cpu.a(peek(m, kColourPointer + 1));
    set_nz(cpu, cpu.a());
    finish(cpu, m, row);
}

void serve_f5af(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    if (peek(m, kMessageMode) & 0x80) sk::print_kernal_load_messages(m, read_filename_tuple(m), false);
    finish(cpu, m, row);
}

void serve_f5c1(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    for (char c : read_filename_tuple(m)) soft_chrout(m, loader, uint8_t(c));
    finish(cpu, m, row);
}

void serve_f5d2(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    if (peek(m, kMessageMode) & 0x80) {
        SoftScreenEditor::output_character(m, 13);
        sk::basic_print_text(m, peek(m, kLoadVerify) != 0 ? "VERIFYING" : "LOADING", false);
    }
    cpu.C = false;
    finish(cpu, m, row);
}

void serve_f5ed(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    cpu.a(uint8_t(kSaveStart));
    cpu.x(peek(m, kLoadEnd));
    cpu.y(peek(m, kLoadEnd + 1));
    cpu.PC = row.target;
}

void serve_f7d0(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    cpu.x(peek(m, kTapeBuffer));
    cpu.y(peek(m, kTapeBuffer + 1));
    cpu.C = cpu.y() >= 2;
    set_nz(cpu, uint8_t(cpu.y() - 2));
    finish(cpu, m, row);
}

void serve_fd02(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    constexpr uint8_t kCbm80[5] = {0xC3, 0xC2, 0xCD, 0x38, 0x30};
    int x = 5;
    bool equal = true;
    for (; x > 0; --x) {
        const uint8_t value = m.read_byte(uint16_t(0x8003 + x));
        cpu.a(kCbm80[x - 1]);
        equal = value == kCbm80[x - 1];
        cpu.C = kCbm80[x - 1] >= value;
        if (!equal) break;
    }
    cpu.x(uint8_t(x));
    cpu.Z = equal;
    finish(cpu, m, row);
}

void serve_fdd0(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    m.write_byte(0xDD02, 0x3F);
    poke(m, 0x0001, 0xE7);
    poke(m, 0x0000, 0x2F);
    set_jiffy_timer(m);
    finish(cpu, m, row);
}

// $FE66: what RUN/STOP and RESTORE lead to: the KERNAL's vectors and I/O
// restored, the screen set up and cleared, BASIC's warm start at READY.
void serve_fe66(Cpu& cpu, Memory& m, Loader* loader, const Row&) {
    restore_kernal_vectors(m);
    io_init(m);
    screen_and_keyboard_setup(m);
    soft_clear_channels(m, loader);
    stop_at_ready(cpu, m);
    sk::write_ready_prompt(m);
}

// $E394: BASIC's cold start, banner and all.
void serve_e394(Cpu& cpu, Memory& m, Loader*, const Row&) {
    sk::forget_direct_sys(m);
    const auto& s = runtime_state(m);
    SoftKernalRuntime::cold_start(m, s.simons_basic_at_start, s.classic_colours);
    cpu.SP = 0xFB;
    cpu.PC = kIdle;
}

// $E38B and $A43A: the error handler for the number in X; bit 7 set means
// no error, only READY.
void report_error(Cpu& cpu, Memory& m) {
    if (cpu.x() & 0x80) {
        stop_at_ready(cpu, m);
        sk::write_ready_prompt(m);
        return;
    }
    stop_with_error(cpu, m, basic_error_message(cpu.x()));
}

void serve_error(Cpu& cpu, Memory& m, Loader*, const Row&) { report_error(cpu, m); }

void serve_a437(Cpu& cpu, Memory& m, Loader*, const Row&) {
    const uint16_t vector = word(m, kErrorVector);
    if (vector != kStockErrorHandler && vector != 0xA43A && vector != 0) {
        cpu.PC = vector;
        return;
    }
    report_error(cpu, m);
}

// $B248: ?ILLEGAL QUANTITY, error 14 through the error vector. The USR
// vector points here at power-on.
void serve_b248(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    cpu.x(kErrorIllegalQuantity);
    serve_a437(cpu, m, loader, row);
}

void serve_a474(Cpu& cpu, Memory& m, Loader*, const Row&) {
    stop_at_ready(cpu, m);
    sk::write_ready_prompt(m);
}

// $A3BF: the block from ($5F) up to ($5A) moved so that it ends at ($58),
// highest byte first: the odd bytes, then whole pages downwards; the
// pointers end a page below the block as the ROM's loop leaves them.
void serve_a3bf(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    uint16_t source = word(m, kMoveSourceEnd);
    uint16_t dest = word(m, kMoveDestEnd);
    const uint16_t length = uint16_t(source - word(m, kLowTr));
    const uint8_t odd = uint8_t(length);
    int pages = ((length >> 8) + 1) & 0xFF;
    if (pages == 0) pages = 256;
    auto copy = [&](int count) {
        for (int i = count - 1; i >= 0; --i) m.write_byte(uint16_t(dest + i), m.read_byte(uint16_t(source + i)));
    };
    if (odd != 0) {
        source = uint16_t(source - odd);
        dest = uint16_t(dest - odd);
        copy(odd);
    }
    while (true) {
        source = uint16_t(source - 0x100);
        dest = uint16_t(dest - 0x100);
        if (--pages == 0) break;
        copy(0x100);
    }
    set_word(m, kMoveSourceEnd, source);
    set_word(m, kMoveDestEnd, dest);
    cpu.x(0);
    cpu.y(0);
    finish(cpu, m, row);
}

void serve_a533(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    relink_program(cpu, m);
    finish(cpu, m, row);
}

void serve_a613(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    find_line(cpu, m, word(m, kTxtTab));
    finish(cpu, m, row);
}

void serve_a617(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    find_line(cpu, m, uint16_t(cpu.a() | cpu.x() << 8));
    finish(cpu, m, row);
}

// NEW: an empty program at the start of BASIC and everything CLR clears.
void new_program(Memory& m, Loader* loader) {
    const uint16_t start = word(m, kTxtTab);
    poke(m, start, 0);
    poke(m, uint16_t(start + 1), 0);
    set_word(m, kVarTab, uint16_t(start + 2));
    set_word(m, kTxtPtr, uint16_t(start - 1));
    clear_variables(m, loader);
    runtime_state(m).program_lines.clear();
}

void serve_a642(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    if (cpu.Z) new_program(m, loader);
    finish(cpu, m, row);
}

void serve_a644(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    new_program(m, loader);
    finish(cpu, m, row);
}

void serve_a65e(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    if (cpu.Z) clear_variables(m, loader);
    finish(cpu, m, row);
}

void serve_a660(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    clear_variables(m, loader);
    finish(cpu, m, row);
}

// STKINI: the stack emptied down to BASIC's level, keeping the caller's
// return.
void serve_a67a(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const SoftReturnTarget back = capture_subroutine_return_target(cpu.SP, m, row.address);
    poke(m, 0x16, 0x19);
    poke(m, 0x3E, 0);
    poke(m, 0x10, 0);
    cpu.SP = uint8_t(kStackAtReady + 2);
    cpu.PC = back.pc;
}

void serve_a68e(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    set_word(m, kTxtPtr, uint16_t(word(m, kTxtTab) - 1));
    finish(cpu, m, row);
}

void serve_a81d(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    set_word(m, kDataPointer, uint16_t(word(m, kTxtTab) - 1));
    runtime_state(m).data_index = 0;
    finish(cpu, m, row);
}

void serve_statement_end(Cpu& cpu, Memory& m, const Row& row, bool colon_ends) {
    const uint8_t y = statement_offset(m, colon_ends);
    cpu.y(y);
    cpu.a(text_byte(m, uint16_t(word(m, kTxtPtr) + y)));
    cpu.Z = true;
    finish(cpu, m, row);
}

// LINGET: the decimal line number at TXTPTR into $14/$15; 64000 and more is
// a syntax error.
void serve_a96b(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    uint16_t position = skip_spaces(m, word(m, kTxtPtr));
    uint32_t value = 0;
    for (int guard = 0; guard < 256; ++guard) {
        const uint8_t c = text_byte(m, position);
        if (c < '0' || c > '9') break;
        if (value >= 6400) {
            stop_with_error(cpu, m, "?SYNTAX ERROR");
            return;
        }
        value = value * 10 + uint32_t(c - '0');
        position = skip_spaces(m, uint16_t(position + 1));
    }
    set_word(m, kLinnum, uint16_t(value));
    text_position(cpu, m, position);
    finish(cpu, m, row);
}

// CRDO's work: RETURN, and a line feed after it when $13 has bit 7 set; A is
// the last one sent, inverted.
void print_return(Cpu& cpu, Memory& m, Loader* loader) {
    soft_chrout(m, loader, 13);
    uint8_t last = 13;
    if (peek(m, kChannel) & 0x80) {
        soft_chrout(m, loader, 10);
        last = 10;
    }
    cpu.a(uint8_t(last ^ 0xFF));
    set_nz(cpu, cpu.a());
}

// FININL, where INLIN ends: the buffer terminated behind X, X/Y = $01FF,
// and RETURN printed when the input came from the keyboard ($13 = 0).
void serve_aaca(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    poke(m, uint16_t(0x0200 + cpu.x()), 0);
    cpu.x(0xFF);
    cpu.y(0x01);
    if (peek(m, kChannel) == 0) {
        print_return(cpu, m, loader);
    } else {
        cpu.a(uint8_t(peek(m, kChannel) ^ 0xFF));
        set_nz(cpu, cpu.a());
    }
    finish(cpu, m, row);
}

void serve_aad7(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    print_return(cpu, m, loader);
    finish(cpu, m, row);
}

// $AB3B-$AB47: a space (to a file) or cursor right (to the screen), a
// space, cursor right, "?", or the character in A; the flags from A.
void print_one(Cpu& cpu, Memory& m, Loader* loader, const Row& row, uint8_t code) {
    cpu.a(code);
    soft_chrout(m, loader, code);
    set_nz(cpu, code);
    finish(cpu, m, row);
}

// STROUT: the string at A/Y through CHROUT byte by byte as it stands, so
// shifted letters, colours, case switches and reverse act; it ends before a
// zero byte or a double quote, as BASIC's string literal does, and after
// 255 bytes at most.
void serve_ab1e(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    const uint16_t start = ay(cpu);
    for (uint16_t i = 0; i < 255; ++i) {
        const uint8_t c = m.read_byte(uint16_t(start + i));
        if (c == 0 || c == '"') break;
        soft_chrout(m, loader, c);
    }
    finish(cpu, m, row);
}

void serve_ab3b(Cpu& cpu, Memory& m, Loader* loader, const Row& row) {
    print_one(cpu, m, loader, row, peek(m, kChannel) == 0 ? 0x1D : ' ');
}
void serve_ab3f(Cpu& cpu, Memory& m, Loader* loader, const Row& row) { print_one(cpu, m, loader, row, ' '); }
void serve_ab42(Cpu& cpu, Memory& m, Loader* loader, const Row& row) { print_one(cpu, m, loader, row, 0x1D); }
void serve_ab45(Cpu& cpu, Memory& m, Loader* loader, const Row& row) { print_one(cpu, m, loader, row, '?'); }
void serve_ab47(Cpu& cpu, Memory& m, Loader* loader, const Row& row) { print_one(cpu, m, loader, row, cpu.a()); }

// FRMNUM: the numeric expression at TXTPTR into FAC1, TXTPTR after it.
void serve_ad8a(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const uint16_t start = word(m, kTxtPtr);
    const uint16_t end = expression_end(m, start);
    try {
        const std::string text = sk::decode_basic_line_text(m, start, end);
        const std::optional<double> value = sk::evaluate_numeric_expression(m, text);
        if (!value) throw sk::BasicError(sk::kErrSyntax);
        set_accumulator(m, kFac1, *value);
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    text_position(cpu, m, end);
    finish(cpu, m, row);
}

// AYINT: FAC1 as a signed 16-bit integer, high byte in $64, low in $65.
void serve_b1bf(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    try {
        const int16_t value = sk::basic_int16(fac1(m));
        poke(m, 0x64, uint8_t(uint16_t(value) >> 8));
        poke(m, 0x65, uint8_t(value));
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    finish(cpu, m, row);
}

// QINT: FAC1 truncated to a signed 32-bit integer in $62-$65, high byte first.
void serve_bc9b(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const double value = std::trunc(fac1(m));
    const uint32_t bits = uint32_t(int64_t(std::clamp(value, -2147483648.0, 4294967295.0)));
    for (int i = 0; i < 4; ++i) poke(m, uint16_t(0x62 + i), uint8_t(bits >> (24 - 8 * i)));
    finish(cpu, m, row);
}

void serve_bba2(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return packed_value(m, ay(cpu)); });
}

void serve_bbd4(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    try {
        const auto bytes = packed_bytes(fac1(m));
        for (int i = 0; i < 5; ++i) m.write_byte(uint16_t(xy(cpu) + i), bytes[i]);
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    finish(cpu, m, row);
}

void serve_bbfc(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return fac2(m); });
}

void serve_bc0c(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    try {
        set_accumulator(m, kFac2, fac1(m));
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    finish(cpu, m, row);
}

// The arithmetic with the operand in memory at A/Y, or in FAC2.
template <typename Op>
void arithmetic(Cpu& cpu, Memory& m, const Row& row, bool from_memory, Op op) {
    fac1_from(cpu, m, row, [&] {
        const double left = from_memory ? packed_value(m, ay(cpu)) : fac2(m);
        return sk::basic_checked(op(left, fac1(m)));
    });
}

double divide(double dividend, double divisor) {
    if (divisor == 0.0) throw sk::BasicError(sk::kErrDivisionByZero);
    return dividend / divisor;
}

void serve_b849(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return sk::basic_checked(fac1(m) + 0.5); });
}
void serve_b850(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, true, [](double a, double b) { return a - b; });
}
void serve_b853(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, false, [](double a, double b) { return a - b; });
}
void serve_b867(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, true, [](double a, double b) { return a + b; });
}
void serve_b86a(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, false, [](double a, double b) { return a + b; });
}
void serve_ba28(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, true, [](double a, double b) { return a * b; });
}
void serve_ba2b(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    arithmetic(cpu, m, row, false, [](double a, double b) { return a * b; });
}
void serve_bb0f(Cpu& cpu, Memory& m, Loader*, const Row& row) { arithmetic(cpu, m, row, true, divide); }
void serve_bb12(Cpu& cpu, Memory& m, Loader*, const Row& row) { arithmetic(cpu, m, row, false, divide); }
void serve_bf78(Cpu& cpu, Memory& m, Loader*, const Row& row) { arithmetic(cpu, m, row, true, sk::basic_power); }
void serve_bf7b(Cpu& cpu, Memory& m, Loader*, const Row& row) { arithmetic(cpu, m, row, false, sk::basic_power); }

// A function of FAC1 into FAC1.
template <double (*Function)(double)>
void serve_function(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return sk::basic_checked(Function(fac1(m))); });
}

double negate(double x) { return -x; }

void serve_e097(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return sk::basic_rnd(m, fac1(m)); });
}

void serve_b391(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return double(int16_t(uint16_t(cpu.a() << 8 | cpu.y()))); });
}

void serve_bc3c(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    fac1_from(cpu, m, row, [&] { return double(int8_t(cpu.a())); });
}

// SIGN: A = 1, 0 or $FF as FAC1 is positive, zero or negative.
uint8_t fac1_sign(Memory& m) {
    const double value = fac1(m);
    return value > 0 ? 1 : value < 0 ? 0xFF : 0;
}

void serve_bc2b(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    cpu.a(fac1_sign(m));
    set_nz(cpu, cpu.a());
    finish(cpu, m, row);
}

// FCOMP: A = 0 when FAC1 equals the value at A/Y, 1 when FAC1 is greater,
// $FF when it is smaller.
void serve_bc5b(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const double other = packed_value(m, ay(cpu));
    const double value = fac1(m);
    cpu.a(value == other ? 0 : value > other ? 1 : 0xFF);
    set_nz(cpu, cpu.a());
    finish(cpu, m, row);
}

// FIN: the decimal number at TXTPTR into FAC1, TXTPTR after it.
void serve_bcf3(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    uint16_t position = word(m, kTxtPtr);
    std::string text;
    for (int i = 0; i < 64; ++i) {
        const uint8_t c = text_byte(m, uint16_t(position + i));
        if (c == 0 || c == ':') break;
        text += char(c);
    }
    // Spaces do not end a number for CHRGET; the text is read without them.
    std::string digits;
    std::vector<uint16_t> offsets;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        digits += text[i];
        offsets.push_back(uint16_t(i));
    }
    bool negative = false;
    size_t sign = 0;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+' || uint8_t(digits[0]) == 0xAB ||
                            uint8_t(digits[0]) == 0xAA)) {
        negative = digits[0] == '-' || uint8_t(digits[0]) == 0xAB;
        sign = 1;
    }
    double value = 0;
    size_t used = 0;
    try {
        used = sk::read_basic_decimal(std::string_view(digits).substr(sign), value);
        set_accumulator(m, kFac1, negative ? -value : value);
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    const size_t taken = sign + used;
    position = uint16_t(position + (taken < offsets.size() ? offsets[taken] : text.size()));
    text_position(cpu, m, skip_spaces(m, position));
    finish(cpu, m, row);
}

// FOUT: FAC1 as BASIC prints it (a space or "-" first) at $0100, ending in
// a zero byte; A/Y point at it.
void serve_bddd(Cpu& cpu, Memory& m, Loader*, const Row& row) {
    const double value = fac1(m);
    std::string text;
    try {
        text = (value < 0 ? "" : " ") + sk::format_c64_number(value);
    } catch (const sk::BasicError& error) {
        stop_with_basic_error(cpu, m, error);
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) poke(m, uint16_t(kOutputBuffer + i), uint8_t(text[i]));
    poke(m, uint16_t(kOutputBuffer + text.size()), 0);
    cpu.a(uint8_t(kOutputBuffer));
    cpu.y(uint8_t(kOutputBuffer >> 8));
    finish(cpu, m, row);
}

// ---- the table ------------------------------------------------------------

constexpr const char* kServedByTrap = "served by the trap's fixed entries";

const std::vector<SoftRomRoutine>& build_rows() {
    static const std::vector<SoftRomRoutine> rows = [] {
        std::vector<SoftRomRoutine> r = {
            // BASIC
            {0xA3BF, "BLTU", "move ($5F)..($5A) so it ends at ($58), top byte first; X = Y = 0", serve_a3bf},
            {0xA437, "ERROR", "error number X: through $0300 when a program set it, else as $A43A", serve_a437},
            {0xA43A, "ERROR", "print the message of error X (bit 7: none), stop, READY", serve_error},
            {0xA474, "READY", "stop the program, print READY., wait for a line", serve_a474},
            {0xA480, "MAIN", kServedByTrap, nullptr},
            {0xA483, "MAIN1", kServedByTrap, nullptr},
            {0xA533, "LINKPRG", "relink the program from ($2B); $22/$23 at the end link, A = 0, Y = 1, C clear", serve_a533},
            {0xA613, "FNDLIN", "find line ($14) from ($2B): C set and $5F/$60 at it, else C clear", serve_a613},
            {0xA617, "FNDLNC", "find line ($14) from A/X: as $A613", serve_a617},
            {0xA642, "NEW", "with Z set: as $A644", serve_a642},
            {0xA644, "SCRTCH", "empty program at ($2B), VARTAB = TXTTAB + 2, TXTPTR = TXTTAB - 1, CLR", serve_a644},
            {0xA659, "RUNC", kServedByTrap, nullptr},
            {0xA65E, "CLEAR", "with Z set: as $A660", serve_a65e},
            {0xA660, "CLEARC", "CLR: variables, arrays and files forgotten, FRETOP = MEMSIZ, STREND = VARTAB", serve_a660},
            {0xA67A, "STKINI", "stack to $FA keeping the caller's return", serve_a67a},
            {0xA68E, "STXTP", "TXTPTR = TXTTAB - 1", serve_a68e},
            {0xA7AE, "NEWSTT", kServedByTrap, nullptr},
            {0xA81D, "RESTORE", "DATA from the start: $41/$42 = TXTTAB - 1", serve_a81d},
            {0xA857, "ERROR", kServedByTrap, nullptr},
            {0xA906, "DATAN", "Y = offset from TXTPTR to the statement's end (':' outside quotes or 0)",
             [](Cpu& c, Memory& m, Loader*, const Row& row) { serve_statement_end(c, m, row, true); }},
            {0xA909, "REMN", "Y = offset from TXTPTR to the line's end (0)",
             [](Cpu& c, Memory& m, Loader*, const Row& row) { serve_statement_end(c, m, row, false); }},
            {0xA96B, "LINGET", "decimal line number at TXTPTR into $14/$15, TXTPTR after it (64000 up: ?SYNTAX)", serve_a96b},
            {0xAACA, "FININL", "$0200,X = 0, X = $FF, Y = 1; RETURN printed when $13 = 0", serve_aaca},
            {0xAAD7, "CRDO", "print RETURN (and line feed when $13 bit 7); A = the last EOR $FF", serve_aad7},
            {0xAB1E, "STROUT", "print the string at A/Y through CHROUT, up to a zero byte or '\"'", serve_ab1e},
            {0xAB3B, "OUTSPC", "print cursor right (screen, $13 = 0) or a space (file)", serve_ab3b},
            {0xAB3F, "OUTSPC", "print a space", serve_ab3f},
            {0xAB42, "OUTSPC", "print cursor right", serve_ab42},
            {0xAB45, "OUTQST", "print '?'", serve_ab45},
            {0xAB47, "OUTDO", "print A through CHROUT; Z and N from A", serve_ab47},
            {0xAD48, "NEXT", "no routine starts here in BASIC V2 (inside NEXT): not implemented", nullptr},
            {0xAD8A, "FRMNUM", "numeric expression at TXTPTR into FAC1, TXTPTR after it", serve_ad8a},
            {0xAEF7, "CHKCLS", kServedByTrap, nullptr},
            {0xAEFD, "CHKCOM", kServedByTrap, nullptr},
            {0xAEFF, "SYNCHR", kServedByTrap, nullptr},
            {0xAF08, "SYNERR", kServedByTrap, nullptr},
            {0xAF15, "CHKOPN", kServedByTrap, nullptr},
            {0xB1AA, "AYINT", kServedByTrap, nullptr},
            {0xB1BF, "AYINT", "FAC1 as signed integer: $64 high, $65 low (outside -32768..32767: ?ILLEGAL QUANTITY)", serve_b1bf},
            {0xB1D1, "INTIDX", kServedByTrap, nullptr},
            {0xB248, "FCERR", "?ILLEGAL QUANTITY: error 14 as $A437", serve_b248},
            {0xB37D, "ERROR", kServedByTrap, nullptr},
            {0xB391, "GIVAYF", "FAC1 = signed integer A (high) / Y (low)", serve_b391},
            {0xB3A2, "STROUT", kServedByTrap, nullptr},
            {0xB3B3, "STROUT", kServedByTrap, nullptr},
            {0xB749, "GETBYT", kServedByTrap, nullptr},
            {0xB79E, "GETBYT", kServedByTrap, nullptr},
            {0xB7EB, "GETNUM", kServedByTrap, nullptr},
            {0xB7F7, "GETADR", kServedByTrap, nullptr},
            {0xB849, "FADDH", "FAC1 = FAC1 + 0.5", serve_b849},
            {0xB850, "FSUB", "FAC1 = value at A/Y - FAC1", serve_b850},
            {0xB853, "FSUBT", "FAC1 = FAC2 - FAC1", serve_b853},
            {0xB867, "FADD", "FAC1 = value at A/Y + FAC1", serve_b867},
            {0xB86A, "FADDT", "FAC1 = FAC2 + FAC1", serve_b86a},
            {0xB9EA, "LOG", "FAC1 = natural log of FAC1 (<= 0: ?ILLEGAL QUANTITY)", serve_function<sk::basic_log>},
            {0xBA28, "FMULT", "FAC1 = value at A/Y * FAC1", serve_ba28},
            {0xBA2B, "FMULTT", "FAC1 = FAC2 * FAC1", serve_ba2b},
            {0xBB0F, "FDIV", "FAC1 = value at A/Y / FAC1 (FAC1 = 0: ?DIVISION BY ZERO)", serve_bb0f},
            {0xBB12, "FDIVT", "FAC1 = FAC2 / FAC1", serve_bb12},
            {0xBBA2, "MOVFM", "FAC1 = the packed value at A/Y", serve_bba2},
            {0xBBD4, "MOVMF", "the packed FAC1 to X/Y", serve_bbd4},
            {0xBBFC, "MOVFA", "FAC1 = FAC2", serve_bbfc},
            {0xBC0C, "MOVAF", "FAC2 = FAC1", serve_bc0c},
            {0xBC2B, "SIGN", "A = 1, 0 or $FF for FAC1 positive, zero or negative", serve_bc2b},
            {0xBC39, "SGN", "FAC1 = SGN(FAC1)", serve_function<sk::basic_sgn>},
            {0xBC3C, "FLOAT", "FAC1 = A as a signed byte", serve_bc3c},
            {0xBC58, "ABS", "FAC1 = ABS(FAC1)", serve_function<sk::basic_abs>},
            {0xBC5B, "FCOMP", "compare FAC1 with the value at A/Y: A = 0 equal, 1 greater, $FF smaller", serve_bc5b},
            {0xBC9B, "QINT", "FAC1 truncated to a signed 32-bit integer in $62-$65, high byte first", serve_bc9b},
            {0xBCCC, "INT", "FAC1 = INT(FAC1)", serve_function<sk::basic_int>},
            {0xBCF3, "FIN", "decimal number at TXTPTR into FAC1, TXTPTR after it", serve_bcf3},
            {0xBDCD, "LINPRT", kServedByTrap, nullptr},
            {0xBDDD, "FOUT", "FAC1 as text at $0100 (a space or '-' first), zero-terminated; A/Y = $0100", serve_bddd},
            {0xBF71, "SQR", "FAC1 = SQR(FAC1) (negative: ?ILLEGAL QUANTITY)", serve_function<sk::basic_sqr>},
            {0xBF78, "FPWR", "FAC1 = value at A/Y raised to FAC1", serve_bf78},
            {0xBF7B, "FPWRT", "FAC1 = FAC2 raised to FAC1", serve_bf7b},
            {0xBFB4, "NEGOP", "FAC1 = -FAC1", serve_function<negate>},
            {0xBFED, "EXP", "FAC1 = e raised to FAC1", serve_function<sk::basic_exp>},
            // KERNAL
            {0xE000, "RESET", kServedByTrap, nullptr},
            {0xE006, "IRQ", kServedByTrap, nullptr},
            {0xE009, "NMI", kServedByTrap, nullptr},
            {0xE097, "RND", "FAC1 = RND(FAC1)", serve_e097},
            {0xE264, "COS", "FAC1 = COS(FAC1)", serve_function<sk::basic_cos>},
            {0xE26B, "SIN", "FAC1 = SIN(FAC1)", serve_function<sk::basic_sin>},
            {0xE2B4, "TAN", "FAC1 = TAN(FAC1)", serve_function<sk::basic_tan>},
            {0xE30E, "ATN", "FAC1 = ATN(FAC1)", serve_function<sk::basic_atn>},
            {0xE37B, "WARM", kServedByTrap, nullptr},
            {0xE386, "READY", kServedByTrap, nullptr},
            {0xE38B, "ERROR", "the error handler $0300 leads to: as $A43A", serve_error},
            {0xE394, "INIT", "BASIC's cold start: banner, empty program, READY", serve_e394},
            {0xE3BF, "INITBA", kServedByTrap, nullptr},
            {0xE422, "INITMS", kServedByTrap, nullptr},
            {0xE440, "INITMS", kServedByTrap, nullptr},
            {0xE453, "INITV", kServedByTrap, nullptr},
            {0xE500, "IOBASE", "as $FFF3", hand_over, 0xFFF3},
            {0xE505, "SCREEN", "as $FFED", hand_over, 0xFFED},
            {0xE50A, "PLOT", "as $FFF0", hand_over, 0xFFF0},
            {0xE50C, "PLOT", "$D6 = X, $D3 = Y, then $E510", serve_plot_inner},
            {0xE510, "PLOT", "$E56C, then $E513", serve_plot_inner},
            {0xE513, "PLOT", "X = $D6, Y = $D3", serve_plot_inner},
            {0xE518, "CINT1", "screen and keyboard set-up: $E5A0, editor cells ($0286 = 14, $0289 = 10, ...), $E544", then_return<screen_and_keyboard_setup>},
            {0xE544, "CLRSCR", "clear the screen in colour $0286, line links, cursor home", then_return<clear_screen>},
            {0xE566, "HOME", "cursor to row 0, column 0, then $E56C", then_return<home>},
            {0xE56C, "SETPNT", "$D1/$D2 and $F3/$F4 at the cursor's logical line, $D3 the column in it, $D5 its end",
             then_return<point_at_cursor_line>},
            {0xE5A0, "IODEF", "$9A = 3, $99 = 0, the VIC-II's start values", then_return<screen_io_defaults>},
            {0xE5B4, "LP2", "A = Y = the first key in the buffer, the rest moved up, $C6 - 1; C clear, CLI", serve_e5b4},
            {0xE5CD, "LOOP", kServedByTrap, nullptr},
            {0xE5D4, "LOOP", "CHRIN's wait for a typed line (the trap's key wait)", nullptr},
            {0xE684, "QTSWC", "A = '\"' toggles quote mode ($D4)", serve_e684},
            {0xE716, "PRINT", "the character in A on the screen (controls act); registers kept, C clear, CLI", serve_e716},
            {0xE8CB, "COLCHK", "A a colour code: $0286 = its colour, X = the colour (else $FF)", serve_e8cb},
            {0xE8EA, "SCROL", "scroll the screen up a row, cursor row - 1", serve_e8ea},
            {0xE9F0, "LINPTR", "$D1/$D2 = start of screen row X", serve_e9f0},
            {0xE9FF, "CLRLIN", "clear screen row X in colour $0286; A = $20, Y = $FF", serve_e9ff},
            {0xEA13, "DSPP", "blink count 2, $EA24, then $EA1C", [](Cpu& c, Memory& m, Loader*, const Row& row) {
                 store_at_cursor(c, m, row, true);
             }},
            {0xEA1C, "DSPP2", "screen code A and colour X at column $D3 of ($D1) and ($F3); Y = $D3",
             [](Cpu& c, Memory& m, Loader*, const Row& row) { store_at_cursor(c, m, row, false); }},
            {0xEA24, "SCOLOR", "$F3/$F4 = the colour RAM row of $D1/$D2", serve_ea24},
            {0xEA31, "IRQ", kServedByTrap, nullptr},
            {0xEA87, "SCNKEY", "as $FF9F", hand_over, 0xFF9F},
            {0xED09, "TALK", "as $FFB4", hand_over, 0xFFB4},
            {0xED0C, "LISTEN", "as $FFB1", hand_over, 0xFFB1},
            {0xEDB9, "SECOND", "as $FF93", hand_over, 0xFF93},
            {0xEDC7, "TKSA", "as $FF96", hand_over, 0xFF96},
            {0xEDDD, "CIOUT", "as $FFA8", hand_over, 0xFFA8},
            {0xEDEF, "UNTLK", "as $FFAB", hand_over, 0xFFAB},
            {0xEDFE, "UNLSN", "as $FFAE", hand_over, 0xFFAE},
            {0xEE13, "ACPTR", "as $FFA5", hand_over, 0xFFA5},
            {0xF13E, "GETIN", "as $FFE4 (the $032A vector's target)", hand_over, 0xFFE4},
            {0xF1CA, "CHROUT", "as $FFD2 (the $0326 vector's target)", hand_over, 0xFFD2},
            {0xF20E, "CHKIN", "as $FFC6 (the $031E vector's target)", hand_over, 0xFFC6},
            {0xF250, "CHKOUT", "as $FFC9 (the $0320 vector's target)", hand_over, 0xFFC9},
            {0xF291, "CLOSE", "as $FFC3 (the $031C vector's target)", hand_over, 0xFFC3},
            {0xF32F, "CLALL", "as $FFE7 (the $032C vector's target)", hand_over, 0xFFE7},
            {0xF333, "CLRCHN", "as $FFCC (the $0322 vector's target)", hand_over, 0xFFCC},
            {0xF34A, "OPEN", "as $FFC0 (the $031A vector's target)", hand_over, 0xFFC0},
            {0xF5AF, "SRCHING", "with $9D bit 7: RETURN, SEARCHING and FOR with the name", serve_f5af},
            {0xF5C1, "OUTFN", "print the file name ($BB, $B7 bytes)", serve_f5c1},
            {0xF5D2, "LDING", "with $9D bit 7: RETURN and LOADING, or VERIFYING when $93 is not 0", serve_f5d2},
            {0xF5DD, "SAVE", "as $FFD8", hand_over, 0xFFD8},
            {0xF5ED, "SAVE", "SAVE ($C1) up to ($AE) (the $0332 vector's target)", serve_f5ed, 0xFFD8},
            {0xF69B, "UDTIM", "as $FFEA", hand_over, 0xFFEA},
            {0xF6DD, "RDTIM", "as $FFDE", hand_over, 0xFFDE},
            {0xF6E4, "SETTIM", "as $FFDB", hand_over, 0xFFDB},
            {0xF6ED, "STOP", "as $FFE1 (the $0328 vector's target)", hand_over, 0xFFE1},
            {0xF7D0, "TAPEBUF", "X/Y = the tape buffer ($B2); C set when it is at $0200 or above", serve_f7d0},
            {0xFCE2, "START", kServedByTrap, nullptr},
            {0xFD02, "CHKCART", "Z set when $8004 holds CBM80 (X = 0)", serve_fd02},
            {0xFD15, "RESTOR", "as $FF8A", hand_over, 0xFF8A},
            {0xFD1A, "VECTOR", "as $FF8D", hand_over, 0xFF8D},
            {0xFD50, "RAMTAS", "as $FF87", hand_over, 0xFF87},
            {0xFDA3, "IOINIT", "as $FF84", hand_over, 0xFF84},
            {0xFDD0, "IOINIT2", "$DD02 = $3F, port $01 = $E7 and $00 = $2F, then $FDDD", serve_fdd0},
            {0xFDDD, "TIMER", "CIA 1 timer A = one jiffy ($02A6: PAL or NTSC), then $FF6E", then_return<set_jiffy_timer>},
            {0xFDF9, "SETNAM", "as $FFBD", hand_over, 0xFFBD},
            {0xFE00, "SETLFS", "as $FFBA", hand_over, 0xFFBA},
            {0xFE07, "READST", "as $FFB7", hand_over, 0xFFB7},
            {0xFE18, "SETMSG", "as $FF90", hand_over, 0xFF90},
            {0xFE21, "SETTMO", "as $FFA2", hand_over, 0xFFA2},
            {0xFE25, "MEMTOP", "as $FF99", hand_over, 0xFF99},
            {0xFE34, "MEMBOT", "as $FF9C", hand_over, 0xFF9C},
            {0xFE47, "NMI", kServedByTrap, nullptr},
            {0xFE66, "WARM", "RUN/STOP-RESTORE and BRK: $FD15, $FDA3, $E518, then READY", serve_fe66},
            {0xFEBC, "NMIEXIT", kServedByTrap, nullptr},
            {0xFF5B, "CINT", "as $FF81", hand_over, 0xFF81},
            {0xFF6E, "TIMERON", "CIA 1 timer A started with its interrupt, serial clock released", then_return<start_jiffy_timer>},
            {0xFFF6, "IDLE", kServedByTrap, nullptr},
        };
        std::sort(r.begin(), r.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
        return r;
    }();
    return rows;
}

// A bit per address of the two ROM areas: set where a row has a handler,
// so that a fetch no row serves is turned away at once.
constexpr size_t area_index(uint16_t pc) { return pc < kBasicAreaEnd ? pc - kBasicArea : pc - kKernalArea + 0x2000; }

const std::bitset<0x4000>& served_addresses() {
    static const std::bitset<0x4000> bits = [] {
        std::bitset<0x4000> b;
        for (const auto& row : build_rows()) {
            if (row.handler != nullptr) b.set(area_index(row.address));
        }
        return b;
    }();
    return bits;
}

// True when the fetch at `pc` reads the generated ROM (not RAM, a cartridge
// or the SuperCPU's firmware) outside the code it holds.
bool fetch_reads_generated_rom(Memory& m, uint16_t pc) {
    const bool basic = pc < kBasicAreaEnd;
    if (basic ? m.basic_area_ram : m.kernal_area_ram) return false;
    if (m.cartridge != nullptr && m.cartridge_visible(pc)) return false;
    const SoftMachineState* state = find_soft_machine_state(m);
    if (state == nullptr || !(basic ? state->basic_area_generated : state->kernal_area_generated)) return false;
    if (m.classify_supercpu_fast_access(0, pc, false) == Memory::kScpuFirmware) return false;
    // The stub KERNAL's NMI trampoline is code to run.
    if (pc == 0xFE43) return false;
    for (const auto& code : soft_rom_code()) {
        if (pc >= code.address && pc < code.address + code.bytes.size()) return false;
    }
    return true;
}

// A packed float at a stock address, for programs that load the ROM's
// constants into FAC1.
SoftRomCode constant(uint16_t address, const char* name, double value) {
    const auto bytes = packed_bytes(value);
    return SoftRomCode{address, name, "floating-point constant", std::vector<uint8_t>(bytes.begin(), bytes.end()),
                       false};
}

// RESTOR's vectors as the little-endian table the stock ROM keeps at $FD30:
// programs copy it to $0314 themselves (a freezer's firmware does before it
// enables interrupts).
SoftRomCode default_vector_table() {
    std::vector<uint8_t> bytes;
    for (const uint16_t vector : kKernalDefaultVectors) {
        bytes.push_back(uint8_t(vector));
        bytes.push_back(uint8_t(vector >> 8));
    }
    return SoftRomCode{0xFD30, "VECTORS", "the RAM vectors $0314-$0333 as RESTOR sets them", bytes, false};
}

}  // namespace

const std::vector<SoftRomRoutine>& soft_rom_routines() { return build_rows(); }

const std::vector<SoftRomCode>& soft_rom_code() {
    static const std::vector<SoftRomCode> code = {
        // INLIN, as the stock routine: CHRIN until RETURN into the buffer
        // at $0200; the 89th character is ?STRING TOO LONG; FININL ends it.
        {0xA560, "INLIN", "read a line through CHRIN into $0200, then $AACA",
         {0xA2, 0x00,              // LDX #0
          0x20, 0xCF, 0xFF,        // JSR CHRIN
          0xC9, 0x0D,              // CMP #RETURN
          0xF0, 0x0D,              // BEQ done
          0x9D, 0x00, 0x02,        // STA $0200,X
          0xE8,                    // INX
          0xE0, 0x59,              // CPX #89
          0x90, 0xF1,              // BCC read
          0xA2, 0x17,              // LDX #STRING TOO LONG
          0x4C, 0x37, 0xA4,        // JMP ERROR
          0x4C, 0xCA, 0xAA},       // done: JMP FININL
         true},
        // The interrupt exits as the stock KERNAL has them, so that a
        // handler leaving through them takes the stock time: $EA7E
        // acknowledges CIA 1 (26 cycles to the interrupted code), $EA81
        // only restores the registers (22 cycles).
        {0xEA7E, "IRQEXIT", "LDA $DC0D, then restore Y, X and A and RTI",
         {0xAD, 0x0D, 0xDC,        // LDA $DC0D
          0x68, 0xA8,              // PLA, TAY
          0x68, 0xAA,              // PLA, TAX
          0x68,                    // PLA
          0x40},                   // RTI
         true},
        // The IRQ entry the hardware vector leads to: 29 cycles from the
        // vector to the handler, which finds A, X and Y pushed, X = the
        // stack pointer and A = the pushed status AND $10 (B, set for BRK).
        {0xFF48, "IRQ", "push A, X and Y; through $0316 for BRK, else through $0314",
         {0x48, 0x8A, 0x48,        // PHA, TXA, PHA
          0x98, 0x48,              // TYA, PHA
          0xBA,                    // TSX
          0xBD, 0x04, 0x01,        // LDA $0104,X
          0x29, 0x10,              // AND #$10
          0xF0, 0x03,              // BEQ irq
          0x6C, 0x16, 0x03,        // JMP ($0316)
          0x6C, 0x14, 0x03},       // irq: JMP ($0314)
         true},
        constant(0xAEA8, "PI", std::numbers::pi),
        constant(0xB1A5, "N32768", -32768.0),
        constant(0xB9BC, "FONE", 1.0),
        constant(0xBAF9, "TENC", 10.0),
        constant(0xBF11, "FHALF", 0.5),
        constant(0xE2E0, "PI2", std::numbers::pi / 2),
        constant(0xE2E5, "TWOPI", 2 * std::numbers::pi),
        constant(0xE2EA, "FR4", 0.25),
        default_vector_table(),
    };
    return code;
}

const SoftRomRoutine* find_soft_rom_routine(uint16_t address) {
    const auto& rows = build_rows();
    const auto it = std::lower_bound(rows.begin(), rows.end(), address,
                                     [](const SoftRomRoutine& row, uint16_t a) { return row.address < a; });
    return it != rows.end() && it->address == address ? &*it : nullptr;
}

void install_soft_rom_routines(Memory& m, bool basic_generated, bool kernal_generated) {
    SoftMachineState& state = soft_machine_state(m);
    state.basic_area_generated = basic_generated;
    state.kernal_area_generated = kernal_generated;
    for (const auto& code : soft_rom_code()) {
        const bool basic = code.address < kBasicAreaEnd;
        if (basic ? !basic_generated : !kernal_generated) continue;
        std::copy(code.bytes.begin(), code.bytes.end(), m.rom() + code.address);
    }
}

void soft_rom_not_implemented(Cpu& cpu, Memory& m, uint16_t address) {
    char message[48];
    std::snprintf(message, sizeof message, "?SOFTKERNAL NOT IMPLEMENTED $%04X ERROR", address);
    if (g_log_level >= 1) {
        const uint16_t caller = cpu.SP <= 0xFD ? uint16_t(word(m, uint16_t(0x0100 | uint8_t(cpu.SP + 1))) - 2) : 0;
        std::FILE* out = begin_core_log_line("[KERNAL] ");
        std::fprintf(out, "no routine at $%04X (a JSR at $%04X?)\n", address, caller);
        std::fflush(out);
    }
    stop_with_error(cpu, m, message);
}

bool serve_soft_rom_routine(Cpu& cpu, Memory& m, Loader* loader, uint16_t pc) {
    if (pc >= kBasicAreaEnd && pc < kKernalArea) return false;
    if (served_addresses().test(area_index(pc))) {
        // A 16 KB cartridge's own code at $A000-$BFFF runs as it is.
        if (pc < kBasicAreaEnd && m.cartridge != nullptr && m.cartridge_visible(pc)) return false;
        const SoftRomRoutine* row = find_soft_rom_routine(pc);
        row->handler(cpu, m, loader, *row);
        return true;
    }
    if (!fetch_reads_generated_rom(m, pc)) return false;
    soft_rom_not_implemented(cpu, m, pc);
    return true;
}
