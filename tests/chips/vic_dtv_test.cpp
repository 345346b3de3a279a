// The Direct-to-TV VIC-II: its 256-colour palette, palette registers, the
// linear 8-bit canvas and the border switch.
#include <gtest/gtest.h>

#include "core/chips/vic_dtv.h"
#include "vic_fixture.h"

namespace {

using vic_test::VicRig;

// Packs an opaque colour with alpha $FF on top; for example rgb(119, 119, 119) is $FF777777.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Replaces the base rig's plain Vic with a VicDtv and keeps a typed pointer to it. `vic` owns the
// chip, so `dtv` stays valid as long as the rig. The memory pointer is wired again because the
// base constructor wired it to the chip now replaced.
struct DtvVicRig : VicRig {
    VicDtv* dtv = nullptr;

    DtvVicRig() {
        auto chip = std::make_unique<VicDtv>(Vic::PAL);
        dtv = chip.get();
        vic = std::move(chip);
        vic->memory = mem.get();
        dtv->init_dtv_palette();
        dtv->enable_dtv_features(true);
        w(0x11, 0x1B);  // display on, 25 rows
        w(0x16, 0x08);  // 40 columns
    }
    // Returns a reference so a test can set the register's bits directly.
    uint8_t& d03c() { return dtv->dtv_registers[VicDtv::kD03C]; }
};

TEST(VicDtv, PaletteColoursAndGreys) {
    DtvVicRig rig;
    EXPECT_TRUE(rig.vic->dtv_mode());
    EXPECT_EQ(rig.vic->get_color(0), rgb(0, 0, 0));
    EXPECT_EQ(rig.vic->get_color(1), rgb(255, 255, 255));
    EXPECT_EQ(rig.vic->get_color(15), rgb(170, 170, 170));
    EXPECT_EQ(rig.vic->get_color(0x1F), rig.vic->get_color(15)) << "the colour number's low four bits";
    // The first 16 DTV colours are greys in steps of 17, so 15 gives 17 * 15 = 255.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rig.vic->get_dtv_color(uint8_t(i)), rgb(17 * i, 17 * i, 17 * i));
    // Hue 1 at full luminance saturates red and green; at zero luminance blue.
    EXPECT_EQ(rig.vic->get_dtv_color(0x1F) & 0xFFFF00u, 0xFFFF00u);
    EXPECT_EQ(rig.vic->get_dtv_color(0x10) & 0xFFu, 0u);
    for (uint32_t i = 16; i < 256; ++i) EXPECT_EQ(rig.vic->get_dtv_color(uint8_t(i)) >> 24, 0xFFu);
    // A plain Vic without DTV features returns 0 for both DTV colour and palette register.
    Vic plain(Vic::PAL);
    EXPECT_EQ(plain.get_dtv_color(7), 0u);
    EXPECT_EQ(plain.dtv_palette_reg(7), 0);
}

TEST(VicDtv, PaletteRegistersChangeTheColourNumbers) {
    DtvVicRig rig;
    // Index $27 reads register 7, which holds $FF before any write.
    EXPECT_EQ(rig.vic->dtv_palette_reg(0x27), 0xFF) << "index taken modulo 16";
    rig.vic->set_dtv_palette_reg(0x07, 0x07);
    EXPECT_EQ(rig.vic->dtv_palette_reg(7), 0x07);
    // Mapping colour 7 to DTV colour 7 gives the grey 17 * 7 = 119.
    EXPECT_EQ(rig.vic->get_color(7), rgb(119, 119, 119));
    EXPECT_EQ(rig.vic->color_cache[7], rgb(119, 119, 119)) << "the drawing sees the change at once";
}

TEST(VicDtv, LinearModeShowsConsecutiveBytes) {
    DtvVicRig rig;
    vic_test::fill_pattern(rig.mem->ram(), 0x10000, 5);
    rig.d03c() = VicDtv::kLinearMode;
    rig.run_frames(2);
    for (const int line : {0, 1, 199}) {
        SCOPED_TRACE(line);
        for (const int x : {0, 7, 8, 160, 319}) {
            // One byte per pixel and 320 bytes per line; the display's top-left pixel is at (32,
            // 51).
            const uint8_t byte = rig.mem->ram()[line * 320 + x];
            EXPECT_EQ(rig.pixel(32 + x, 51 + line), rig.vic->get_dtv_color(byte)) << x;
        }
    }
}

TEST(VicDtv, LinearStepModuloBaseAndFlash) {
    DtvVicRig rig;
    vic_test::fill_pattern(rig.mem->ram(), 0x10000, 9);
    rig.d03c() = VicDtv::kLinearMode;
    rig.dtv->dtv_registers[VicDtv::kLinearStep] = 1;
    rig.dtv->dtv_registers[VicDtv::kModuloLow] = 0x10;
    rig.dtv->dtv_registers[VicDtv::kLinearBase] = 0x00;
    rig.dtv->dtv_registers[VicDtv::kLinearBase + 1] = 0x10;
    rig.run_frames(2);
    // Column c of line l starts at $1000 + l * (40 + 16) + c: neighbouring
    // columns overlap by 7 bytes.
    for (const int c : {0, 1, 39}) {
        for (const int k : {0, 7}) {
            const uint8_t byte = rig.mem->ram()[0x1000 + 2 * 56 + c + k];
            EXPECT_EQ(rig.pixel(32 + 8 * c + k, 53), rig.vic->get_dtv_color(byte)) << c << " " << k;
        }
    }

    // Above 64 KB the bytes come from the flash, and only while one is loaded.
    rig.dtv->dtv_registers[VicDtv::kLinearStep] = 0;
    rig.dtv->dtv_registers[VicDtv::kModuloLow] = 0;
    rig.dtv->dtv_registers[VicDtv::kLinearBase + 1] = 0x00;
    // Base byte 2 set to 1 puts the base at $10000, the first address above 64 KB.
    rig.dtv->dtv_registers[VicDtv::kLinearBase + 2] = 0x01;
    rig.mem->dtv_flash[0x10000] = 0x3A;
    rig.run_frames(1);
    EXPECT_EQ(rig.pixel(32, 51), rig.vic->get_dtv_color(0));
    rig.mem->dtv_flash_loaded = true;
    rig.run_frames(1);
    EXPECT_EQ(rig.pixel(32, 51), rig.vic->get_dtv_color(0x3A));
}

TEST(VicDtv, BorderColourAndBorderSwitch) {
    DtvVicRig rig;
    rig.w(0x20, 0x02);
    rig.dtv->dtv_border_color = 0x07;
    rig.run_frames(2);
    // Before kBorderColor8 the border uses register $20, not dtv_border_color.
    EXPECT_EQ(rig.pixel(0, 100), rig.vic->get_color(2));
    EXPECT_EQ(rig.pixel(200, 20), rig.vic->get_color(2)) << "top border";

    rig.d03c() = VicDtv::kBorderColor8;
    rig.run_frames(2);
    // With kBorderColor8 the border shows DTV colour 7, the grey 119.
    EXPECT_EQ(rig.pixel(0, 100), rgb(119, 119, 119));
    EXPECT_EQ(rig.pixel(200, 20), rgb(119, 119, 119));

    // Border off: the row keeps what its start filled in, the stock colour.
    rig.d03c() = VicDtv::kBorderColor8 | VicDtv::kBorderOff;
    rig.run_frames(2);
    EXPECT_EQ(rig.pixel(0, 100), rig.vic->get_color(2));
    EXPECT_EQ(rig.pixel(383, 100), rig.vic->get_color(2));
}

}  // namespace
