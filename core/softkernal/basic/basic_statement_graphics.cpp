/*
 * Carries out the Simons' BASIC graphics statements on emulated VIC-II and CIA 2 registers and
 * RAM. The mode statements (HIRES, MULTI, LOW COL, NRM) pick the VIC bank and memory layout, turn
 * the bitmap and multicolour bits on or off, and fill the colour matrix the chip shows. The
 * drawing statements parse integer operands and plot into the 320 x 200 bitmap at $E000 through
 * plot_hires_pixel. ROT stores a rotation and a scale in the runtime state, and DRAW reads them
 * later, so ROT affects only the DRAWs that follow it. Each handler returns through done() or
 * through fail(), which prints "?... ERROR".
 */
#include "core/softkernal/basic/basic_statement_graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kVicControl1 = 0xD011;
constexpr uint16_t kVicControl2 = 0xD016;
constexpr uint16_t kVicMemory = 0xD018;
constexpr uint16_t kBorderColour = 0xD020;
constexpr uint16_t kBackgroundColour = 0xD021;
constexpr uint16_t kCia2PortA = 0xDD00;
constexpr uint16_t kColourRam = 0xD800;
constexpr uint8_t kBitmapMode = 0x20;  // $D011 bit 5
constexpr uint8_t kMulticolour = 0x10;  // $D016 bit 4
constexpr uint8_t kVicBankBits = 0x03;  // $DD00 bits 0-1, inverted bank number
// $D018 for HIRES: matrix at bank + $0000, bitmap at bank + $2000.
constexpr uint8_t kHiresMemory = 0x0B;
// $D018 for text: matrix at $0400, characters at $1000.
constexpr uint8_t kTextMemory = 0x15;
// Bits 0-1 are both set, so shown_matrix reads this value as bank 0.
constexpr uint8_t kClassicPortA = 0x07;
// The full 8 KB from $E000 to $FFFF, although the 320 x 200 bitmap uses only 8000 bytes of it.
constexpr uint16_t kBitmapBytes = 8192;
// One colour cell for each 8 x 8 block, 40 x 25 of them.
constexpr uint16_t kMatrixCells = 1000;
// Mode 1 sets pixels.
constexpr int kDefaultMode = 1;

// Marks the statement ready only when it was typed directly, and returns a successful result that
// carries the keyword and "OK".
SoftKernalBasicResult done(const BasicStatement& statement) {
    statement_ready_if_direct(statement.memory);
    return SoftKernalBasicResult{true, true, std::string(statement.keyword), "OK"};
}

// Prints "?<message> ERROR" and returns a result marked unsuccessful that carries the bare
// message.
SoftKernalBasicResult fail(const BasicStatement& statement, const char* message) {
    write_basic_error(statement.memory, "?" + std::string(message) + " ERROR");
    return SoftKernalBasicResult{true, false, std::string(statement.keyword), message};
}

SoftKernalBasicResult bad_mode(const BasicStatement& statement) { return fail(statement, "BAD MODE"); }

std::vector<std::string> operands_of(const BasicStatement& statement) {
    return split_simons_operands(statement.operand());
}

// The integer at index, or 1 when that operand is absent.
int mode_operand(const BasicStatement& statement, const std::vector<std::string>& operands, size_t index) {
    return simons_optional_integer(statement.memory, operands, index).value_or(kDefaultMode);
}

// The numbers a drawing statement needs and its mode, which follows them
// (1 when missing); nothing when one of the numbers is missing.
struct DrawOperands {
    std::vector<int32_t> values;
    int mode = kDefaultMode;
    std::vector<std::string> operands;
};
std::optional<DrawOperands> draw_operands(const BasicStatement& statement, size_t count, size_t mode_index) {
    DrawOperands draw;
    draw.operands = operands_of(statement);
    auto values = simons_integers(statement.memory, draw.operands, count);
    if (!values) return std::nullopt;
    draw.values = std::move(*values);
    draw.mode = mode_operand(statement, draw.operands, mode_index);
    return draw;
}

// Read-modify-write through the processor's view, so only the chosen bits of the I/O register
// change.
void set_register_bits(Memory& memory, uint16_t address, uint8_t bits, bool on) {
    const uint8_t value = memory.read_byte(address);
    memory.write_byte(address, on ? uint8_t(value | bits) : uint8_t(value & ~bits));
}

// The screen matrix the VIC-II shows: the 16 KB bank CIA 2 selects (bits 0-1
// of $DD00, inverted) and the 1 KB slot in the upper nibble of $D018. The
// VIC-II reads RAM there, never I/O, so the cells are written as RAM.
uint16_t shown_matrix(Memory& memory) {
    // Worked example: after HIRES, $DD00 bits 0-1 are 0, so the bank is 3; $D018 = $0B, so the
    // slot is 0, which gives $C000. After NRM, the bits are 3 and $D018 = $15, which gives $0000 +
    // 1 * $400 = $0400.
    const int bank = 3 - (memory.read_byte(kCia2PortA) & kVicBankBits);
    return uint16_t(bank * 0x4000 + (memory.read_byte(kVicMemory) >> 4) * 0x400);
}

void fill_shown_matrix(Memory& memory, uint8_t value) {
    const uint16_t matrix = shown_matrix(memory);
    for (uint16_t i = 0; i < kMatrixCells; ++i) memory.write_byte_no_io(uint16_t(matrix + i), value);
}

// Keeps the low four bits, so colour 17 becomes 1.
uint8_t nibble(int32_t value) { return uint8_t(value & 0x0F); }

// Integer Bresenham line whose error term combines dx and the negated dy, so both axes can step in
// one pass. Both endpoints are plotted. Points off the bitmap are still walked, but
// plot_hires_pixel drops them. Worked example: (0,0) to (3,1) plots (0,0), (1,0), (2,1) and (3,1).
void draw_line(Memory& memory, int x1, int y1, int x2, int y2, int mode) {
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1;
    int y = y1;
    for (;;) {
        plot_hires_pixel(memory, x, y, mode);
        if (x == x2 && y == y2) return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Adds 0.5 and then truncates, so 2.5 becomes 3 and 2.4 becomes 2.
int round_coordinate(double value) { return int(std::trunc(value + 0.5)); }

// x MOD 8 with the sign of x, as ROT and DRAW compute directions.
int32_t signed_mod8(int64_t value) { return int32_t(value % 8); }

}  // namespace

// Worked example: x=10, y=9 gives $E000 + 1*320 + 8 + 1 = $E149 with bit $20. The old byte is read
// from raw RAM, not through the processor's view.
void plot_hires_pixel(Memory& memory, int x, int y, int mode) {
    if (x < 0 || x >= kHiresWidth || y < 0 || y >= kHiresHeight) return;
    const uint16_t address = uint16_t(kHiresBitmap + (y / 8) * 320 + (x & 0x1F8) + (y & 7));
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    uint8_t byte = memory.ram()[address];
    if (mode == 0) byte = uint8_t(byte & ~bit);
    else if (mode == 1 || mode == 3) byte = uint8_t(byte | bit);
    else if (mode == 2) byte = uint8_t(byte ^ bit);
    memory.write_byte(address, byte);
}

bool hires_pixel_set(Memory& memory, int x, int y) {
    if (x < 0 || x >= kHiresWidth || y < 0 || y >= kHiresHeight) return false;
    // Uses the same address formula as plot_hires_pixel, so the two always agree on which bit is a
    // pixel.
    const uint16_t address = uint16_t(kHiresBitmap + (y / 8) * 320 + (x & 0x1F8) + (y & 7));
    return (memory.ram()[address] & (0x80 >> (x & 7))) != 0;
}

// Only the first pixel of each run is pushed; PAINT's loop then spreads each seed across its whole
// run. Example: with left=5, right=9, target set and only pixel 7 set, it pushes (5,row) and
// (8,row).
void scan_paint_row(Memory& memory, PaintFill& fill, int row) {
    if (row < 0 || row >= kHiresHeight) return;
    bool in_run = false;
    for (int x = fill.left; x <= fill.right; ++x) {
        const bool lacks = hires_pixel_set(memory, x, row) != fill.target;
        if (lacks && !in_run) fill.points.emplace_back(x, row);
        in_run = lacks;
    }
}

SoftKernalBasicResult execute_hires_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    const auto pen = simons_optional_integer(memory, operands, 0);
    const auto paper = simons_optional_integer(memory, operands, 1);
    // A missing pen gives $10 (colour 1 in the upper nibble), and a missing paper gives 0. For
    // example, HIRES 2,6 fills every cell with $26.
    const uint8_t colours = uint8_t((pen ? nibble(*pen) << 4 : 0x10) | (paper ? nibble(*paper) : 0));

    // Clearing bits 0-1 selects bank 3. With $D018 = $0B, this places the matrix at $C000 and the
    // bitmap at $E000, matching kHiresMatrix and kHiresBitmap.
    memory.write_byte(kCia2PortA, uint8_t(memory.read_byte(kCia2PortA) & ~kVicBankBits));
    memory.write_byte(kVicMemory, kHiresMemory);
    for (uint32_t i = 0; i < kBitmapBytes; ++i) memory.write_byte(uint16_t(kHiresBitmap + i), 0);
    for (uint16_t i = 0; i < kMatrixCells; ++i) memory.write_byte(uint16_t(kHiresMatrix + i), colours);
    set_register_bits(memory, kVicControl1, kBitmapMode, true);
    set_register_bits(memory, kVicControl2, kMulticolour, false);
    return done(statement);
}

// Operands are the two matrix colours, then the colour RAM colour. For example, MULTI 1,2,3 writes
// $12 into every shown matrix cell and 3 into colour RAM.
SoftKernalBasicResult execute_multi_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto c = simons_integers(memory, operands_of(statement), 3)) {
        // The colours go where the VIC-II looks: the HIRES matrix after HIRES,
        // the text screen otherwise. Nothing else of memory is cleared: the
        // bitmap HIRES shows lies at $E000, so clearing $2000-$3FFF would only
        // destroy the user's program or data.
        fill_shown_matrix(memory, uint8_t(nibble((*c)[0]) << 4 | nibble((*c)[1])));
        // Colour RAM is written through the processor's view, since it lies in the I/O area.
        for (uint16_t i = 0; i < kMatrixCells; ++i) memory.write_byte(uint16_t(kColourRam + i), nibble((*c)[2]));
    }
    // The mode bits are set even when the colours fail to parse.
    set_register_bits(memory, kVicControl1, kBitmapMode, true);
    set_register_bits(memory, kVicControl2, kMulticolour, true);
    return done(statement);
}

SoftKernalBasicResult execute_low_col_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // The operand may still begin with COL, in any case. It is stripped so that the three numbers
    // follow.
    std::string operand = trim(statement.operand());
    if (upper_ascii(operand.substr(0, 3)) == "COL") operand = operand.substr(3);
    if (const auto c = simons_integers(memory, split_simons_operands(operand), 3)) {
        memory.write_byte(kBackgroundColour, nibble((*c)[0]));
        memory.write_byte(kBorderColour, nibble((*c)[2]));
        const uint16_t matrix = shown_matrix(memory);
        // The low nibble comes from the first cell only and is copied to all 1000 cells. Example:
        // LOW COL 0,5,6 with a first cell of $12 makes every cell $52.
        fill_shown_matrix(memory, uint8_t(nibble((*c)[1]) << 4 | (memory.read_byte_no_io(matrix) & 0x0F)));
    }
    return done(statement);
}

SoftKernalBasicResult execute_nrm_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    set_register_bits(memory, kVicControl1, kBitmapMode, false);
    set_register_bits(memory, kVicControl2, kMulticolour, false);
    // Classic colours rewrite the whole port as $07; otherwise only bits 0-1 are set and the other
    // bits are kept. Either way, bank 0 is selected and, with $D018 = $15, the text screen at
    // $0400.
    const uint8_t port = runtime_state(memory).classic_colours ? kClassicPortA
                                                               : uint8_t(memory.read_byte(kCia2PortA) | kVicBankBits);
    memory.write_byte(kCia2PortA, port);
    memory.write_byte(kVicMemory, kTextMemory);
    return done(statement);
}

SoftKernalBasicResult execute_plot_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    // Fewer than two operands draws nothing and raises no error.
    if (operands.size() < 2) return done(statement);
    const auto mode = simons_optional_integer(memory, operands, 2);
    const auto point = simons_integers(memory, operands, 2);
    // The unsigned cast makes negative modes fail as well: PLOT 10,10,-1 gives BAD MODE. The mode
    // is checked before the point, so a bad mode is reported even when the coordinates do not
    // parse.
    if (mode && uint32_t(*mode) > 3) return bad_mode(statement);
    if (point) plot_hires_pixel(memory, (*point)[0], (*point)[1], mode.value_or(kDefaultMode));
    return done(statement);
}

SoftKernalBasicResult execute_line_statement(const BasicStatement& statement) {
    if (const auto d = draw_operands(statement, 4, 4)) {
        draw_line(statement.memory, d->values[0], d->values[1], d->values[2], d->values[3], d->mode);
    }
    return done(statement);
}

// Operands are the top-left corner, width and height; the far edges are x+width and y+height.
// Example: REC 10,20,5,3 covers columns 10-15 and rows 20-23. Each corner is plotted twice, so in
// mode 2 the corners end up unchanged.
SoftKernalBasicResult execute_rec_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 4, 4);
    if (!d) return done(statement);
    const int mode = d->mode;
    const int x = d->values[0], y = d->values[1], width = d->values[2], height = d->values[3];
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width >= kHiresWidth || y + height >= kHiresHeight) {
        return bad_mode(statement);
    }
    for (int i = x; i <= x + width; ++i) plot_hires_pixel(memory, i, y, mode);
    for (int i = x; i <= x + width; ++i) plot_hires_pixel(memory, i, y + height, mode);
    for (int j = y; j <= y + height; ++j) plot_hires_pixel(memory, x, j, mode);
    for (int j = y; j <= y + height; ++j) plot_hires_pixel(memory, x + width, j, mode);
    return done(statement);
}

// The corners may be given in either order: BLOCK 30,40,10,20 fills columns 10-30 and rows 20-40.
SoftKernalBasicResult execute_block_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 4, 4);
    if (!d) return done(statement);
    const int mode = d->mode;
    const auto [left, right] = std::minmax(d->values[0], d->values[2]);
    const auto [top, bottom] = std::minmax(d->values[1], d->values[3]);
    if (right >= kHiresWidth || bottom >= kHiresHeight || left < 0 || top < 0) {
        return fail(statement, "ILLEGAL QUANTITY");
    }
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) plot_hires_pixel(memory, x, y, mode);
    }
    return done(statement);
}

SoftKernalBasicResult execute_circle_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 4, 4);
    if (!d) return done(statement);
    const int mode = d->mode;
    const int xc = d->values[0], yc = d->values[1], xr = d->values[2], yr = d->values[3];
    // The whole bounding box of the ellipse must lie inside the bitmap, or BAD MODE is reported.
    if (xc < xr || xc + xr >= kHiresWidth || yc < yr || yc + yr >= kHiresHeight) return bad_mode(statement);
    // Angles grow clockwise on the screen, whose y grows downward.
    for (int a = 0; a < 360; ++a) {
        // One point per whole degree. For a=90 the point is (xc, yc+yr), directly below the centre
        // on screen.
        plot_hires_pixel(memory, round_coordinate(xc + xr * std::cos(radians(a))),
                         round_coordinate(yc + yr * std::sin(radians(a))), mode);
    }
    return done(statement);
}

// Operands are the centre, the start and end angles, xr, then optional yr (default xr), rotation
// in degrees (default 0) and mode at index 7. There is no bounds check; off-bitmap points are
// dropped.
SoftKernalBasicResult execute_arc_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 5, 7);
    if (!d) return done(statement);
    const int xc = d->values[0], yc = d->values[1], start = d->values[2], xr = d->values[4];
    int end = d->values[3];
    const int yr = simons_optional_integer(memory, d->operands, 5).value_or(xr);
    const int rotation = simons_optional_integer(memory, d->operands, 6).value_or(0);
    const int mode = d->mode;
    // An end angle below the start wraps forward: start 300 and end 30 sweep from 300 to 390.
    if (end < start) end += 360;
    const double r = radians(rotation);
    for (int a = start; a <= end; ++a) {
        const double c = std::cos(radians(a));
        const double s = std::sin(radians(a));
        // Each point of the axis-aligned ellipse is rotated about the centre by the rotation
        // angle.
        plot_hires_pixel(memory, round_coordinate(xc + xr * c * std::cos(r) - yr * s * std::sin(r)),
                         round_coordinate(yc + xr * c * std::sin(r) + yr * s * std::cos(r)), mode);
    }
    return done(statement);
}

SoftKernalBasicResult execute_angl_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 4, 5);
    if (!d) return done(statement);
    // Operands are the centre, the angle, xr, optional yr (default xr) and mode at index 5. The
    // line runs from the centre to the point at that angle on the ellipse.
    const int xc = d->values[0], yc = d->values[1], angle = d->values[2], xr = d->values[3];
    const int yr = simons_optional_integer(memory, d->operands, 4).value_or(xr);
    draw_line(memory, xc, yc, round_coordinate(xc + xr * std::cos(radians(angle))),
              round_coordinate(yc + yr * std::sin(radians(angle))), d->mode);
    return done(statement);
}

SoftKernalBasicResult execute_rot_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto v = simons_integers(memory, operands_of(statement), 2)) {
        auto& state = runtime_state(memory);
        // ROT 10,2 stores rotation 2 and scale 2; ROT -1,1 stores rotation -1.
        state.draw_rotation = signed_mod8((*v)[0]);
        state.draw_scale = (*v)[1];
    }
    return done(statement);
}

SoftKernalBasicResult execute_draw_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = operands_of(statement);
    // Needs the shape, x and y; with fewer operands nothing is drawn.
    if (operands.size() < 3) return done(statement);
    const auto start = simons_optional_integer(memory, operands, 1);
    const auto start_y = simons_optional_integer(memory, operands, 2);
    const int mode = mode_operand(statement, operands, 3);
    if (!start || !start_y) return done(statement);
    // The shape is taken as written, not evaluated.
    std::string shape = operands[0];
    if (shape.size() >= 2 && shape.front() == '"' && shape.back() == '"') shape = shape.substr(1, shape.size() - 2);

    // The eight directions go in 45-degree steps, turning counter-clockwise on screen from right.
    // Index 0 is right, 2 is up, 4 is left and 6 is down.
    constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    constexpr int kBase[4] = {0, 2, 6, 4};  // right, up, down, left
    const auto& state = runtime_state(memory);
    const int64_t step = state.draw_scale > 1 ? state.draw_scale : 1;
    const int rotation = state.draw_rotation;
    int64_t x = *start;
    int64_t y = *start_y;
    for (const char c : shape) {
        if (c == '9') break;
        if (c < '0' || c > '8') continue;
        // Digits 0-3 move right, up, down or left without plotting. Digit 4 moves like 2. Digits
        // 5-8 draw right, up, down or left. Digit 9 ends the shape, and other characters are
        // skipped. For example, digit 5 with rotation 2 gives base 0 + 2 = 2, so it draws up.
        const int digit = c == '4' ? 2 : c - '0';
        const int direction = signed_mod8(kBase[digit < 5 ? digit : digit - 5] + rotation);
        // A negative rotation can make the sum negative; for example, -3 plus base 0 gives -3, and
        // that character is skipped.
        if (direction < 0) continue;
        const int dx = kDx[direction];
        const int dy = kDy[direction];
        if (digit < 5) {
            x += step * dx;
            y += step * dy;
            continue;
        }
        // Each plotting step moves and plots step pixels one at a time, never the starting pixel.
        // Example: DRAW "556",10,10 at scale 1 plots (11,10), (12,10), then (12,9).
        for (int64_t i = 0; i < step; ++i) {
            x += dx;
            y += dy;
            if (x >= 0 && x < kHiresWidth && y >= 0 && y < kHiresHeight) {
                plot_hires_pixel(memory, int(x), int(y), mode);
            }
        }
    }
    return done(statement);
}

SoftKernalBasicResult execute_paint_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto d = draw_operands(statement, 2, 2);
    // Only modes 0, 1 and 3 fill; mode 0 fills with cleared pixels.
    if (!d || (d->mode != 0 && d->mode != 1 && d->mode != 3)) return done(statement);
    const int mode = d->mode;

    PaintFill fill;
    fill.target = mode != 0;
    // A seed that already has the target bit fills nothing. An off-bitmap seed reads as clear, so
    // it is pushed and then dropped by the loop's range check.
    if (hires_pixel_set(memory, d->values[0], d->values[1]) == fill.target) return done(statement);
    fill.points.emplace_back(d->values[0], d->values[1]);
    while (!fill.points.empty()) {
        const auto [px, y] = fill.points.back();
        fill.points.pop_back();
        // The unsigned casts reject negative coordinates in the same comparison as ones that are
        // too large.
        if (uint32_t(px) >= uint32_t(kHiresWidth) || uint32_t(y) >= uint32_t(kHiresHeight) ||
            hires_pixel_set(memory, px, y) == fill.target) {
            continue;
        }
        int x = px;
        while (x >= 0 && hires_pixel_set(memory, x, y) != fill.target) plot_hires_pixel(memory, x--, y, mode);
        fill.left = x + 1;
        x = px + 1;
        while (x < kHiresWidth && hires_pixel_set(memory, x, y) != fill.target) plot_hires_pixel(memory, x++, y, mode);
        fill.right = x - 1;
        scan_paint_row(memory, fill, y - 1);
        scan_paint_row(memory, fill, y + 1);
    }
    return done(statement);
}

}  // namespace vantrel::softkernal
