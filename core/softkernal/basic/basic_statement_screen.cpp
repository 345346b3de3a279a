/*
 * Carries out Simons' BASIC screen, sprite, sound and screen-save statements by writing straight
 * to emulated screen memory, colour RAM, the video and sound chip registers and a few zero-page
 * cells. Each statement splits and evaluates its operands with the shared BASIC operand and
 * expression helpers. Most of them do nothing when operands are missing or out of range, and
 * finish through done, which calls statement_ready_if_direct before returning OK. PRINT AT hands
 * its list to the ordinary PRINT path, and FETCH sets the runtime state's input fields for the
 * input machinery to fill. SCRSV writes through the host's SAVE service.
 */
#include "core/softkernal/basic/basic_statement_screen.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_print_input.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Screen cells are addressed as row * 40 + column, so column 5 of row 2 is offset 85, $0455 on the
// screen and $D855 in colour RAM.
constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr uint16_t kScreen = 0x0400;
constexpr uint16_t kColourRam = 0xD800;
constexpr uint16_t kCursorLine = 0xD1;        // $D1/$D2: screen address of the cursor's row
constexpr uint16_t kCursorColourLine = 0xF3;  // $F3/$F4: the same in colour RAM
constexpr uint16_t kTextColour = 0x0286;
constexpr uint16_t kStatus = 0x90;
constexpr uint8_t kStatusDeviceNotPresent = 0x80;
// MEM stores its value as a word here, low byte at $37 and high byte at $38.
constexpr uint16_t kMemoryTop = 0x37;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kReverse = 0x80;

constexpr uint16_t kBorderColour = 0xD020;
constexpr uint16_t kBackgroundColour = 0xD021;
constexpr uint16_t kSpriteX = 0xD000;         // + 2n, Y at + 2n + 1
constexpr uint16_t kSpriteXHigh = 0xD010;
constexpr uint16_t kSpriteEnable = 0xD015;
constexpr uint16_t kSpritePriority = 0xD01B;
constexpr uint16_t kSpriteMulticolour = 0xD01C;
constexpr uint16_t kSpriteSharedColour1 = 0xD025;
constexpr uint16_t kSpriteSharedColour2 = 0xD026;
constexpr uint16_t kSpriteColour = 0xD027;    // + n
constexpr uint16_t kSpritePointers = 0x07F8;  // + n, behind the screen at $0400
constexpr uint16_t kVoiceControl = 0xD404;    // + 7 (voice - 1)
constexpr uint16_t kVoiceAttackDecay = 0xD405;
constexpr uint16_t kVoiceStride = 7;
constexpr uint16_t kSidVolume = 0xD418;

// Longest text USE prints.
constexpr size_t kUseTextLimit = 63;

// Success result: the command name labels the result, and a typed line gets
// statement_ready_if_direct before it returns.
SoftKernalBasicResult done(const BasicStatement& statement, const std::string& command) {
    statement_ready_if_direct(statement.memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

SoftKernalBasicResult done(const BasicStatement& statement) { return done(statement, std::string(statement.keyword)); }

// Simons-style operand split, used wherever the statement's operands are evaluated as integers by
// simons_integers.
std::vector<std::string> operands_of(const BasicStatement& statement) {
    return split_simons_operands(statement.operand());
}

// These helpers truncate rather than reject: low_byte(300) is 44, nibble(17) is 1 and sprite_of(9)
// is 1.
uint8_t low_byte(int32_t value) { return uint8_t(value & 0xFF); }
uint8_t nibble(int32_t value) { return uint8_t(value & 0x0F); }
int sprite_of(int32_t value) { return value & 7; }

// Read-modify-write of a single bit, so the other sprites' bits in a shared register stay as they
// were; bit 3 gives mask $08.
void set_register_bit(Memory& memory, uint16_t address, int bit, bool on) {
    const uint8_t mask = uint8_t(1u << bit);
    const uint8_t value = memory.read_byte(address);
    memory.write_byte(address, on ? uint8_t(value | mask) : uint8_t(value & ~mask));
}

// The editor call takes the row before the column. $D1/$D2 and $F3/$F4 receive the address of the
// cursor cell itself, including the column.
void place_cursor(Memory& memory, int column, int row) {
    SoftScreenEditor::place_cursor(memory, row, column);
    const uint16_t offset = uint16_t(row * kColumns + column);
    memory.write_word_no_io(kCursorLine, uint16_t(kScreen + offset));
    memory.write_word_no_io(kCursorColourLine, uint16_t(kColourRam + offset));
}

// COLOUR's operands: leading decimal digits after an optional sign, as the C
// library reads an integer; nothing without digits.
std::optional<int64_t> read_plain_integer(const std::string& text) {
    // read_c_unsigned returning 0 means no digits were read, and then no value is given; the
    // operand is not evaluated as an expression.
    uint64_t value = 0;
    if (read_c_unsigned(trim(text), 10, value) == 0) return std::nullopt;
    return int64_t(value);
}

// USE's text: "%G", or "%*.*f" with the field width the format's "#"s give
// and two decimals; both as the C locale writes them.
std::string use_text(double number, size_t width) {
    // 400 bytes hold the fixed form of the largest double: 309 integer digits plus sign, point and
    // two decimals.
    char buffer[400];
    char* const end = buffer + sizeof buffer;
    // A format with no "#" gives width 0 and the general form with 6 significant digits. Otherwise
    // the number is fixed with two decimals, so 3.14159 with width 8 becomes "    3.14".
    const auto written = width == 0 ? std::to_chars(buffer, end, number, std::chars_format::general, 6)
                                    : std::to_chars(buffer, end, number, std::chars_format::fixed, 2);
    std::string text(buffer, written.ptr);
    // The exponent in capitals, as the machine writes numbers: a small "e"
    // would show as a graphics character.
    std::replace(text.begin(), text.end(), 'e', 'E');
    // Right-justified within the width; text longer than the width is kept whole, then cut to 63
    // characters.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    if (text.size() > kUseTextLimit) text.resize(kUseTextLimit);
    return text;
}

enum class Scroll : uint8_t { Left, Right, Up, Down };

}  // namespace

SoftKernalBasicResult execute_print_at_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string& text = statement.text;
    size_t list_start = statement.operand_start;
    while (list_start < text.size() && is_basic_space(uint8_t(text[list_start]))) ++list_start;
    if (list_start >= text.size() || text[list_start] != '(') {
        // No position: an ordinary PRINT whose list begins with AT, such as
        // PRINT ATN(1).
        const size_t after_print = text[0] == '?' ? 1 : 5;
        return execute_print_statement(
            BasicStatement{memory, statement.cpu, statement.loader, text, statement.upper, "PRINT", after_print});
    }
    // Without any ")" after the "(", the position is not read and the whole list, parenthesis
    // included, goes to PRINT.
    if (text.find(')', list_start) != std::string::npos) {
        // The position's own parentheses, so that AT(X(1),Y) reads whole.
        const size_t close = balanced_group_end(text, list_start);
        // balanced_group_end's result is one past the group. The ")" is dropped only when it is
        // really there, so an unclosed group keeps its last character.
        const size_t inner_end = text[close - 1] == ')' ? close - 1 : close;
        const std::string position = text.substr(list_start + 1, inner_end - list_start - 1);
        const auto parts = split_basic_operands(position);
        list_start = close;
        const auto column = simons_integer(memory, parts[0]);
        const auto row = parts.size() > 1 ? simons_integer(memory, parts[1]) : std::nullopt;
        // The unsigned casts turn negatives into huge values, so each compare rejects both ends. A
        // position off the screen leaves the cursor where it is, but the list still prints.
        if (column && row && uint32_t(*column) < uint32_t(kColumns) && uint32_t(*row) < uint32_t(kRows)) {
            place_cursor(memory, *column, *row);
        }
    }
    const std::string list = trim(text.substr(std::min(list_start, text.size())));
    // A lone ";" or "," after the position prints nothing; only the cursor moves.
    if (list.empty() || list == ";" || list == ",") return done(statement, "PRINT AT");
    return execute_print_statement(
        BasicStatement{memory, statement.cpu, statement.loader, text, statement.upper, "PRINT", list_start});
}

SoftKernalBasicResult execute_colour_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto parts = split_basic_operands(statement.operand());
    // Only exactly two operands count, so "COLOUR 18,6" gives border 2 and background 6, and
    // "COLOUR 1" changes nothing.
    if (parts.size() == 2) {
        const auto border = read_plain_integer(parts[0]);
        const auto background = read_plain_integer(parts[1]);
        if (border && background) {
            memory.write_byte(kBorderColour, uint8_t(*border & 0x0F));
            memory.write_byte(kBackgroundColour, uint8_t(*background & 0x0F));
        }
    }
    return done(statement, "COLOUR");
}

SoftKernalBasicResult execute_scr_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // Unlike COLOUR, SCR evaluates its operands as expressions, but it also keeps only their low
    // nibbles.
    if (const auto v = simons_integers(memory, operands_of(statement), 2)) {
        memory.write_byte(kBorderColour, nibble((*v)[0]));
        memory.write_byte(kBackgroundColour, nibble((*v)[1]));
    }
    return done(statement);
}

SoftKernalBasicResult execute_fetch_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    // Only the third operand, the variable, is used; with fewer than three, FETCH does nothing.
    if (operands.size() < 3) return done(statement);
    const std::string name = upper_ascii(trim(operands[2]));
    if (!is_numeric_variable_name(name) && !is_string_variable_name(name)) {
        write_basic_error(memory, "?SYNTAX ERROR");
        return SoftKernalBasicResult{true, false, "FETCH", "SYNTAX ERROR"};
    }
    // As INPUT: typed in direct mode the answer would start the stored
    // program instead of coming back here.
    if (!runtime_state(memory).program_running) {
        write_basic_error(memory, "?ILLEGAL DIRECT ERROR");
        return SoftKernalBasicResult{true, false, "FETCH", "ILLEGAL DIRECT"};
    }
    auto& state = runtime_state(memory);
    state.awaiting_input = true;
    // The answer goes to this one variable, with no prompt text kept from an earlier INPUT.
    state.input_targets = {name};
    state.input_prompt.clear();
    SoftScreenEditor::begin_input(memory);
    return SoftKernalBasicResult{true, true, "FETCH", "OK"};
}

SoftKernalBasicResult execute_centre_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    std::string text = evaluate_basic_expression(memory, statement.operand());
    // Left padding is half the spare width, rounded down: a 10-character text gets 15 spaces. Text
    // of 40 characters or more is printed as it is.
    if (text.size() < size_t(kColumns)) text.insert(0, (size_t(kColumns) - text.size()) / 2, ' ');
    basic_print_text(memory, text, true);
    return done(statement, "CENTRE");
}

SoftKernalBasicResult execute_use_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    if (operands.size() < 2) return done(statement);
    const std::string format = evaluate_basic_expression(memory, operands[0]);
    if (trim(operands[1]).empty()) return done(statement);
    const double number = *evaluate_numeric_expression(memory, operands[1]);
    // The field width is the count of "#" in the evaluated format wherever they stand, so "##.##"
    // gives width 4.
    basic_print_text(memory, use_text(number, size_t(std::count(format.begin(), format.end(), '#'))), false);
    return done(statement);
}

SoftKernalBasicResult execute_inv_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto v = simons_integers(memory, operands_of(statement), 4);
    if (!v) return done(statement);
    // Clipped on every side: a negative row or column would reach below the
    // screen into the KERNAL's work area.
    const int top = std::max((*v)[0], 0);
    const int left = std::max((*v)[1], 0);
    const int bottom = std::min((*v)[0] + (*v)[3], kRows);
    const int right = std::min((*v)[1] + (*v)[2], kColumns);
    for (int row = top; row < bottom; ++row) {
        for (int column = left; column < right; ++column) {
            const uint16_t address = uint16_t(kScreen + row * kColumns + column);
            // XOR with $80 toggles reverse video, so the same INV twice restores the area.
            memory.write_byte(address, uint8_t(memory.read_byte(address) ^ kReverse));
        }
    }
    return done(statement);
}

SoftKernalBasicResult execute_window_scroll_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string_view word = statement.keyword;
    const Scroll scroll = word.starts_with("LEFT")    ? Scroll::Left
                          : word.starts_with("RIGHT") ? Scroll::Right
                          : word.starts_with("UP")    ? Scroll::Up
                                                      : Scroll::Down;
    // The stored keywords LEFTW, UPB, ... carry the choice in their last letter.
    bool wrap = word.ends_with("W");
    std::string operand = trim(statement.operand());
    if (word == "LEFT" || word == "RIGHT" || word == "UP" || word == "DOWN") {
        // The plain keywords take W (wrap) or B (blank) as the first letter of their operand; B
        // only needs removing, because blanking is the default.
        if (!operand.empty() && upper_byte(uint8_t(operand[0])) == 'W') {
            wrap = true;
            operand.erase(0, 1);
        } else if (!operand.empty() && upper_byte(uint8_t(operand[0])) == 'B') {
            operand.erase(0, 1);
        }
    }
    if (!operand.empty() && operand[0] == ',') operand.erase(0, 1);
    const auto v = simons_integers(memory, split_simons_operands(trim(operand)), 4);
    if (!v) return done(statement);
    // Operands are top, left, right and bottom, all inclusive, unlike INV's width and height.
    const int top = (*v)[0], left = (*v)[1], right = (*v)[2], bottom = (*v)[3];
    // Any edge off the screen, or an inverted window, makes the statement do nothing.
    if (uint32_t(left) >= uint32_t(kColumns) || uint32_t(right) >= uint32_t(kColumns) ||
        uint32_t(top) >= uint32_t(kRows) || uint32_t(bottom) >= uint32_t(kRows) || left > right || top > bottom) {
        return done(statement);
    }

    const int width = right - left + 1;
    const int height = bottom - top + 1;
    // The whole window is copied first so the shift reads old cells only; shifting in place would
    // smear one cell across the row.
    std::vector<uint8_t> characters(size_t(width * height));
    std::vector<uint8_t> colours(characters.size());
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const uint16_t offset = uint16_t((top + r) * kColumns + left + c);
            characters[size_t(r * width + c)] = memory.read_byte(uint16_t(kScreen + offset));
            colours[size_t(r * width + c)] = memory.read_byte(uint16_t(kColourRam + offset));
        }
    }
    // Blanked cells get the current text colour.
    const uint8_t blank_colour = nibble(memory.read_byte(kTextColour));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int from_r = r, from_c = c;
            bool trailing = false;
            switch (scroll) {
                // Each cell takes its neighbour's old contents. The trailing edge takes the
                // opposite edge through the modulo, so with width 10 column 9 takes column 0,
                // unless blanking replaces it.
                case Scroll::Left: from_c = (c + 1) % width; trailing = c == width - 1; break;
                case Scroll::Right: from_c = (c + width - 1) % width; trailing = c == 0; break;
                case Scroll::Up: from_r = (r + 1) % height; trailing = r == height - 1; break;
                case Scroll::Down: from_r = (r + height - 1) % height; trailing = r == 0; break;
            }
            const bool blank = trailing && !wrap;
            const size_t from = size_t(from_r * width + from_c);
            const uint16_t offset = uint16_t((top + r) * kColumns + left + c);
            memory.write_byte(uint16_t(kScreen + offset), blank ? kSpace : characters[from]);
            memory.write_byte(uint16_t(kColourRam + offset), blank ? blank_colour : colours[from]);
        }
    }
    return done(statement);
}

SoftKernalBasicResult execute_scrsv_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    if (operands.size() < 4) return done(statement);
    // The first and third operands are evaluated but their values are not used; only device and
    // name matter.
    simons_integer(memory, operands[0]);
    const auto device = simons_integer(memory, operands[1]);
    simons_integer(memory, operands[2]);
    if (!device) return done(statement);
    const std::string name = unquote_basic_string(operands[3]);

    const auto save = soft_statement_services(memory).save_program_file;
    if (statement.loader == nullptr || save == nullptr) {
        // No host SAVE to write with: said plainly rather than pretending.
        return report_not_implemented(memory, "SCRSV", "NOT IMPLEMENTED");
    }
    // Little-endian load address $0400, then 1,000 screen codes and 1,000 colours, which is
    // kScreenSaveBytes.
    std::vector<uint8_t> bytes{uint8_t(kScreen & 0xFF), uint8_t(kScreen >> 8)};
    bytes.reserve(kScreenSaveBytes);
    for (uint16_t i = 0; i < kColumns * kRows; ++i) bytes.push_back(memory.read_byte_no_io(uint16_t(kScreen + i)));
    // Colour RAM lies in the I/O area, so it is read with read_byte, while screen RAM is read with
    // read_byte_no_io.
    for (uint16_t i = 0; i < kColumns * kRows; ++i) bytes.push_back(memory.read_byte(uint16_t(kColourRam + i)));
    // Reported as SAVE reports a failed save, with SAVE's checks of device
    // and name.
    if (low_byte(*device) == 0 || name.empty() ||
        save(statement.loader, low_byte(*device), name, bytes) == SoftSaveResult::NotSent) {
        memory.write_byte_no_io(kStatus, kStatusDeviceNotPresent);
        write_basic_error(memory, "?DEVICE NOT PRESENT ERROR");
        return SoftKernalBasicResult{true, false, "SCRSV", "DEVICE NOT PRESENT"};
    }
    return done(statement);
}

SoftKernalBasicResult execute_mem_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto top = simons_integer(memory, statement.operand())) {
        // MEM 32768 stores $00 at $37 and $80 at $38; values above 65535 lose their upper bits.
        memory.write_byte_no_io(kMemoryTop, low_byte(*top));
        memory.write_byte_no_io(kMemoryTop + 1, low_byte(*top >> 8));
    }
    return done(statement);
}

SoftKernalBasicResult execute_cmob_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    if (operands.size() < 2) return done(statement);
    const auto first = simons_integer(memory, operands[0]);
    const auto second = simons_integer(memory, operands[1]);
    // Each operand counts on its own, so an unreadable one leaves only its own register unchanged.
    if (first) memory.write_byte(kSpriteSharedColour1, low_byte(*first));
    if (second) memory.write_byte(kSpriteSharedColour2, low_byte(*second));
    return done(statement);
}

SoftKernalBasicResult execute_mmob_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto v = simons_integers(memory, operands_of(statement), 3)) {
        const int n = sprite_of((*v)[0]);
        const int32_t x = (*v)[1];
        // Operands are sprite, X and Y. MMOB 1,300,100 writes 44 to $D002 and 100 to $D003, and
        // sets bit 1 of $D010 because 300 needs a ninth bit.
        memory.write_byte(uint16_t(kSpriteX + 2 * n), low_byte(x));
        memory.write_byte(uint16_t(kSpriteX + 2 * n + 1), low_byte((*v)[2]));
        // The unsigned cast makes a negative X count as 256 or more and set the high bit too.
        set_register_bit(memory, kSpriteXHigh, n, uint32_t(x) >= 256);
    }
    return done(statement);
}

SoftKernalBasicResult execute_mob_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string operand = trim(statement.operand());
    // The form needs a space after SET or OFF; any other operand does nothing.
    const std::string form = upper_ascii(operand.substr(0, 4));
    if (form == "SET ") {
        // Operands are sprite, pointer, colour, priority and multicolour. Only the value 1 sets
        // the priority or multicolour bit, and any other value clears it; the sprite is always
        // enabled.
        if (const auto v = simons_integers(memory, split_simons_operands(operand.substr(4)), 5)) {
            const int n = sprite_of((*v)[0]);
            memory.write_byte(uint16_t(kSpritePointers + n), low_byte((*v)[1]));
            memory.write_byte(uint16_t(kSpriteColour + n), low_byte((*v)[2]));
            set_register_bit(memory, kSpritePriority, n, (*v)[3] == 1);
            set_register_bit(memory, kSpriteMulticolour, n, (*v)[4] == 1);
            set_register_bit(memory, kSpriteEnable, n, true);
        }
    } else if (form == "OFF ") {
        if (const auto v = simons_integers(memory, split_simons_operands(operand.substr(4)), 1)) {
            set_register_bit(memory, kSpriteEnable, sprite_of((*v)[0]), false);
        }
    }
    return done(statement);
}

SoftKernalBasicResult execute_vol_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto v = simons_integers(memory, operands_of(statement), 1)) {
        // The high nibble of $D418 is kept; only the volume changes, so VOL 20 sets volume 4.
        memory.write_byte(kSidVolume, uint8_t((memory.read_byte(kSidVolume) & 0xF0) + nibble((*v)[0])));
    }
    return done(statement);
}

SoftKernalBasicResult execute_wave_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto v = simons_integers(memory, operands_of(statement), 2);
    // Only voices 1 to 3 exist; any other voice number does nothing. Voice 3's control register is
    // $D404 + 14 = $D412.
    if (v && (*v)[0] >= 1 && (*v)[0] <= 3) {
        memory.write_byte(uint16_t(kVoiceControl + kVoiceStride * ((*v)[0] - 1)), low_byte((*v)[1]));
    }
    return done(statement);
}

SoftKernalBasicResult execute_envelope_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto v = simons_integers(memory, operands_of(statement), 5);
    if (v && (*v)[0] >= 1 && (*v)[0] <= 3) {
        const uint16_t base = uint16_t(kVoiceAttackDecay + kVoiceStride * ((*v)[0] - 1));
        // ENVELOPE 1,2,3,4,5 packs attack and decay into $D405 as $23 and sustain and release into
        // $D406 as $45.
        memory.write_byte(base, uint8_t(nibble((*v)[1]) << 4 | nibble((*v)[2])));
        memory.write_byte(uint16_t(base + 1), uint8_t(nibble((*v)[3]) << 4 | nibble((*v)[4])));
    }
    return done(statement);
}

}  // namespace vantrel::softkernal
