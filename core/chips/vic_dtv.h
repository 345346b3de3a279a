#pragma once

#include <array>
#include <cstdint>

#include "core/chips/vic.h"

// The C64 Direct-to-TV's VIC-II: the stock chip with a 256-colour palette
// reached through 16 palette registers (one DTV colour per C64 colour
// number), an 8-bit border colour, and a linear 8-bits-per-pixel canvas read
// straight from RAM or flash. Every colour of the stock drawing passes
// through get_color(), so text, bitmaps and sprites show the DTV palette too.
// The memory map writes the extension registers directly.
class VicDtv : public Vic {
public:
    // Indices into dtv_registers, which stand for $D036-$D04F.
    static constexpr uint8_t kFirstRegister = 0x36;
    static constexpr uint8_t kRegisterCount = 26;
    static constexpr uint8_t kD03C = 0x3C - kFirstRegister;
    static constexpr uint8_t kModuloLow = 0x47 - kFirstRegister;
    static constexpr uint8_t kModuloHigh = 0x48 - kFirstRegister;
    static constexpr uint8_t kLinearBase = 0x49 - kFirstRegister;  // three bytes
    static constexpr uint8_t kLinearStep = 0x4C - kFirstRegister;
    // $D03C bits.
    static constexpr uint8_t kBorderOff = 0x02;
    static constexpr uint8_t kBorderColor8 = 0x04;
    static constexpr uint8_t kLinearMode = 0x40;

    static constexpr std::array<uint8_t, 16> kDefaultPaletteRegisters = {
        0x00, 0x0F, 0x36, 0xBE, 0x58, 0xDB, 0x86, 0xFF, 0x29, 0x26, 0x3B, 0x05, 0x07, 0xDF, 0x9A, 0x0A};

    explicit VicDtv(VideoStandard standard);
    ~VicDtv() override;

    void draw_canvas_8px() override;
    void draw_border_8px() override;
    uint32_t get_color(uint8_t c) const override { return dtv_colors[dtv_palette_regs[c & 15]]; }
    bool dtv_mode() const override { return true; }
    uint32_t get_dtv_color(uint8_t i) const override { return dtv_colors[i]; }
    uint8_t dtv_palette_reg(uint8_t i) const override { return dtv_palette_regs[i & 15]; }
    void set_dtv_palette_reg(uint8_t i, uint8_t v) override;

    // The default palette registers and the 256 colours.
    void init_dtv_palette();

    std::array<uint32_t, 256> dtv_colors{};
    std::array<uint8_t, 16> dtv_palette_regs{};
    std::array<uint8_t, kRegisterCount> dtv_registers{};
    // The whole bytes last written to $D020 and $D021-$D024.
    uint8_t dtv_border_color = 0;
    std::array<uint8_t, 4> dtv_background_color{};

private:
    void draw_linear_8px(uint32_t line, uint32_t top);
    uint8_t linear_byte(uint32_t address) const;
};
