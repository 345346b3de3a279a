#pragma once

#include <array>
#include <cstdint>

namespace vantrel::softkernal {

namespace detail {

constexpr std::array<uint8_t, 256> make_petscii_to_screen() {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t code = 0;
        if (c < 0x20) code = uint8_t(c + 0x80);  // control codes show as reversed glyphs
        else if (c < 0x40) code = uint8_t(c);
        else if (c < 0x60) code = uint8_t(c - 0x40);
        else if (c < 0x80) code = uint8_t(c - 0x20);
        else if (c < 0xA0) code = uint8_t(c + 0x40);
        else if (c < 0xC0) code = uint8_t(c - 0x40);
        else if (c < 0xFF) code = uint8_t(c - 0x80);
        else code = 0x5E;  // pi
        table[c] = code;
    }
    return table;
}

constexpr std::array<uint8_t, 256> make_screen_to_ascii() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = '.';
    // The signs of codes 0 and 27-31 read back as their PETSCII codes, so a
    // typed line keeps its @, brackets, pound, up arrow (power) and left arrow.
    table[0x00] = '@';
    for (unsigned c = 0x01; c <= 0x1A; ++c) table[c] = uint8_t('A' + c - 1);
    for (unsigned c = 0x1B; c <= 0x1F; ++c) table[c] = uint8_t(c + 0x40);
    for (unsigned c = 0x20; c <= 0x2D; ++c) table[c] = uint8_t(c);
    for (unsigned c = 0x2F; c <= 0x3F; ++c) table[c] = uint8_t(c);
    for (unsigned c = 0x41; c <= 0x4C; ++c) table[c] = uint8_t(c + 0x80);
    table[0x4D] = '\\';
    table[0x4E] = '/';
    for (unsigned c = 0x4F; c <= 0x5A; ++c) table[c] = uint8_t(c + 0x80);
    return table;
}

}  // namespace detail

// Conversions between PETSCII, the screen codes the VIC-II shows, and plain
// text read back from the screen ("." for cells without a text character).
struct SoftScreenCodes {
    static constexpr std::array<uint8_t, 256> kPetsciiToScreen = detail::make_petscii_to_screen();
    static constexpr std::array<uint8_t, 256> kScreenToAscii = detail::make_screen_to_ascii();

    // A screen code as the stock editor reads a line back: letters, digits
    // and signs as typed, graphics in their shifted range, pi as 255. A
    // reversed cell read `quoted` is the control code it shows (reversed Q
    // cursor down 17, reversed shifted S CLR 147); otherwise it reads as
    // the character it reverses.
    static constexpr uint8_t read_back(uint8_t code, bool quoted) {
        uint8_t c = code & 0x3F;
        if (code & 0x40) c |= 0x80;
        const bool reversed = (code & 0x80) != 0;
        if ((!reversed || !quoted) && (code & 0x20) == 0) c |= 0x40;
        return c == 0xDE ? 0xFF : c;
    }
};

}  // namespace vantrel::softkernal
