#include "core/chips/vic_dtv.h"

#include "core/chips/vic_cycle.h"

#include <algorithm>
#include <cmath>

#include "core/machine/memory.h"

namespace {

// Luminance steps of the 16 colours of each hue, and the chroma amplitude.
constexpr float kLumaStep = 17.0f;
constexpr float kSaturation = 48.0f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr uint32_t kFlashMask = 0x1FFFFF;

// Above 255 gives 255, below 0 gives 0, halves round away from zero.
uint32_t component(float v) {
    if (v > 255.0f) return 255;
    if (v < 0.0f) return 0;
    return uint32_t(std::lround(v));
}

}  // namespace

VicDtv::VicDtv(VideoStandard standard) : Vic(standard) {}

VicDtv::~VicDtv() = default;

// The DTV forms its colours as YUV: hue h (index bits 4-7) turns the chroma
// vector in steps of 22.5 degrees, hue 0 is grey. Single precision with fused
// multiply-adds, so each component comes out as the chip's table has it.
void VicDtv::init_dtv_palette() {
    dtv_palette_regs = kDefaultPaletteRegisters;
    for (uint32_t i = 0; i < 256; ++i) {
        const float y = kLumaStep * float(i & 15);
        const uint32_t h = i >> 4;
        uint32_t r = component(y), g = r, b = r;
        if (h != 0) {
            const float angle = (180.0f - 22.5f * float(h)) * kDegreesToRadians;
            const float u = kSaturation * std::cos(angle);
            const float v = kSaturation * std::sin(angle);
            r = component(std::fma(1.13983f, v, y));
            g = component(std::fma(-0.5806f, v, std::fma(-0.39465f, u, y)));
            b = component(std::fma(2.03211f, u, y));
        }
        dtv_colors[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
    refresh_color_cache();
}

void VicDtv::set_dtv_palette_reg(uint8_t i, uint8_t v) {
    dtv_palette_regs[i & 15] = v;
    refresh_color_cache();
}

uint8_t VicDtv::linear_byte(uint32_t address) const {
    if (memory == nullptr) return 0;
    if (address < 0x10000) return memory->ram()[address];
    if (!memory->dtv_flash_loaded || memory->dtv_flash.empty()) return 0;
    const uint32_t o = address & kFlashMask;
    return o < memory->dtv_flash.size() ? memory->dtv_flash[o] : 0;
}

// Linear mode: each line of the display window shows consecutive bytes, one
// pixel each, through the 256-colour table; XSCROLL and the badline fetches
// play no part.
void VicDtv::draw_linear_8px(uint32_t line, uint32_t top) {
    const uint32_t column = uint32_t(x_pos - 32) / 8;
    const uint32_t step = dtv_registers[kLinearStep] != 0 ? dtv_registers[kLinearStep] : 8;
    const uint32_t modulo = dtv_registers[kModuloLow] | (uint32_t(dtv_registers[kModuloHigh] & 0x0F) << 8);
    const uint32_t base = dtv_registers[kLinearBase] | (uint32_t(dtv_registers[kLinearBase + 1]) << 8) |
                          (uint32_t(dtv_registers[kLinearBase + 2] & 0x3F) << 16);
    const uint32_t address = base + (line - top) * (step * 40 + modulo) + step * column;
    uint32_t* out = frame_buffer.get() + frame_row * kFrameWidth + x_pos;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint8_t pixel = linear_byte(address + k);
        out[k] = dtv_colors[pixel];
        foreground_line[x_pos + int32_t(k)] = pixel != 0 ? 1 : 0;
    }
}

void VicDtv::draw_canvas_8px() {
    if (!(dtv_registers[kD03C] & kLinearMode)) {
        Vic::draw_canvas_8px();
        return;
    }
    if (line_hidden) return;
    const uint32_t line = raster_line();
    const uint32_t top = (control1 & kRsel) ? 51 : 55;
    const uint32_t bottom = top + ((control1 & kRsel) ? 200 : 192);
    // Outside the display window (cycles 16-55 of lines top to bottom - 1)
    // the stock canvas runs.
    if (line < top || line >= bottom || x_pos < 25 || x_pos > 351) {
        Vic::draw_canvas_8px();
        return;
    }
    draw_linear_8px(line, top);
}

void VicDtv::draw_border_8px() {
    if (line_hidden || frame_row < 0) return;
    const uint8_t control = dtv_registers[kD03C];
    if ((control & kBorderOff) || !main_border_ff) return;
    const int32_t from = std::max(x_pos, 0);
    const int32_t to = std::min(x_pos + 8, int32_t(kFrameWidth));
    if (from >= to) return;
    const uint32_t color =
        (control & kBorderColor8) ? dtv_colors[dtv_border_color] : color_cache[border_color & 15];
    uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
    std::fill(row + from, row + to, color);
}
