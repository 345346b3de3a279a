// Screen text and selection, media context, frame access, input and the
// serial-bus connection.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/chips/cia.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"

namespace {

// VIC register offset read for the screen location and the character set.
constexpr uint8_t kD018 = 0x18;
// Bit of register $18 that makes screen_cells use the lower-case mapping.
constexpr uint8_t kLowerCaseSet = 0x02;
constexpr int32_t kColumns = 40;
constexpr int32_t kRows = 25;

// One screen code as ASCII, reverse video ignored. The pound sign (28)
// becomes "$"; graphics and the letters of the other set become spaces.
char screen_code_to_ascii(uint8_t code, bool lower_case_set) {
    // Bit 7 (reverse video) is dropped: 0x81 becomes 1, which is 'A' in the upper-case set and 'a'
    // in the lower-case set.
    const uint8_t k = code & 0x7F;
    if (k == 0) return '@';
    if (k <= 26) return char(lower_case_set ? k + 96 : k + 64);
    switch (k) {
    case 27: return '[';
    case 28: return '$';
    case 29: return ']';
    case 30: return '^';
    case 31: return ' ';
    default: break;
    }
    // Codes 32 to 63 are the same as ASCII (space, digits, punctuation). In the lower-case set, 65
    // to 90 are the capital letters.
    if (k <= 63) return char(k);
    if (k >= 65 && k <= 90) return lower_case_set ? char(k) : ' ';
    return ' ';
}

void trim_right(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

std::string C64::screen_cells(uint8_t d018, int32_t first_column, int32_t width, int32_t first_row,
                              int32_t last_row) {
    const bool lower = (d018 & kLowerCaseSet) != 0;
    // The top nibble picks the 1 KB screen block. A value of 0x15 gives 0x400 with bit 1 clear,
    // which selects the upper-case set.
    const uint32_t matrix = uint32_t(d018 >> 4) * 0x400;
    std::string text;
    for (int32_t row = first_row; row <= last_row; ++row) {
        std::string line;
        for (int32_t i = 0; i < width; ++i) {
            // The offset wraps into 0 to 0x3FFF. With the screen at 0x400, row 24, column 39 reads
            // 0x7E7.
            const uint32_t offset = (matrix + uint32_t(kColumns * row + first_column + i)) & 0x3FFF;
            line.push_back(screen_code_to_ascii(memory->vic_read_byte(uint16_t(offset), false), lower));
        }
        // Trailing spaces are trimmed on each line. Lines are joined by newlines, with none after
        // the last.
        trim_right(line);
        text += line;
        if (row != last_row) text.push_back('\n');
    }
    return text;
}

std::string C64::get_screen_text() {
    // Returns empty text rather than failing when a chip or memory is absent.
    if (!memory || !cia2 || !vic) return std::string();
    return screen_cells(vic->read_register(kD018), 0, kColumns, 0, kRows - 1);
}

std::string C64::get_selection_text() {
    if (!has_active_selection() || !memory || !cia2 || !vic) return std::string();
    // The rectangle is normalised, so either drag direction gives the same text. Start (10,5) and
    // end (3,2) give columns 3 to 10 (width 8) and rows 2 to 5.
    const int32_t first_column = std::min(selection_start.column, selection_end.column);
    const int32_t width = std::abs(selection_start.column - selection_end.column) + 1;
    const int32_t first_row = std::min(selection_start.row, selection_end.row);
    const int32_t last_row = std::max(selection_start.row, selection_end.row);
    return screen_cells(vic->read_register(kD018), first_column, width, first_row, last_row);
}

void C64::start_selection(int32_t column, int32_t row) {
    // The start point is stored as given; only update_selection clamps, and only the end point, to
    // the 40 by 25 grid.
    selecting = true;
    selection_start = {column, row};
    selection_end = {column, row};
}

void C64::update_selection(int32_t column, int32_t row) {
    if (!selecting) return;
    selection_end = {std::clamp(column, 0, kColumns - 1), std::clamp(row, 0, kRows - 1)};
}

void C64::clear_selection() {
    // has_active_selection treats a column of -1 as no selection.
    selection_start = {};
    selection_end = {};
}

bool C64::has_active_selection() const {
    return selection_start.column != -1 && selection_end.column != -1;
}

void C64::get_selection_range(int32_t& start_column, int32_t& start_row, int32_t& end_column,
                              int32_t& end_row) const {
    start_column = selection_start.column;
    start_row = selection_start.row;
    end_column = selection_end.column;
    end_row = selection_end.row;
}

void C64::set_current_media_path(const std::string& path) {
    // "games/Foo.d64" gives the name "Foo.d64" and the title "Foo". rfind cuts only the last
    // extension, so "a.b.prg" gives "a.b".
    const size_t slash = path.find_last_of("/\\");
    media_file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = media_file_name.rfind('.');
    media_title = dot == std::string::npos ? media_file_name : media_file_name.substr(0, dot);
}

double C64::get_elapsed_seconds() const {
    // "wall" or "host", in any case, switches to host time since start_time; nanoseconds divided
    // by 1e6 and then 1e3 give seconds. Any other value falls through to emulated time.
    if (const char* base = std::getenv("VANTREL_AUTOINPUT_TIMEBASE")) {
        std::string v(base);
        for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (v == "wall" || v == "host") {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start_time);
            return double(ns.count()) / 1000000.0 / 1000.0;
        }
    }
    // Emulated seconds are cycles divided by the PAL or NTSC clock rate; without a master clock
    // this is 0.
    const uint64_t cycles = master_clock ? master_clock->cycle : 0;
    return double(cycles) / sid_clock_hz();
}

const uint32_t* C64::get_frame_buffer() const { return vic ? vic->frame_pixels() : nullptr; }

int32_t C64::get_frame_buffer_width() const { return vic ? Vic::kFrameWidth : 0; }

int32_t C64::get_frame_buffer_height() const { return vic ? int32_t(vic->visible_height) : 0; }

void C64::set_input_source(vantrel::IInputSource* source) {
    input_source = source;
    if (cia1) cia1->input_source = source;
    if (memory) memory->input_source = source;
}

void C64::set_snapshot_control_port_mapping(int32_t port, int32_t mapping) {
    // Ports other than 0 and 1 are ignored, and the getter returns 0 for them.
    if (port == 0 || port == 1) snapshot_port_mappings[size_t(port)] = mapping;
}

int32_t C64::snapshot_control_port_mapping(int32_t port) const {
    return port == 0 || port == 1 ? snapshot_port_mappings[size_t(port)] : 0;
}

void C64::set_snapshot_primary_joystick_port(int32_t port) {
    if (port == 0 || port == 1) snapshot_primary_joystick_port = port;
}

