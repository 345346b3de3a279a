#pragma once

// The VIC-II's steps within one cycle: the memory accesses, the drawing of
// the cycle's 8 pixels and the sprite unit's per-cycle work, inline for the
// cycle handlers (vic.cpp) and the drawing code (vic_draw.cpp).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/chips/vic.h"
#include "core/chips/vic_fetch.h"

namespace vic_cycle {

// Sprites whose s1/s2 (S) and s3 (T) fall into each cycle, by cycle number.
inline constexpr uint8_t kSpriteS[66] = {
    0, 0, 0x08, 0, 0x10, 0, 0x20, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x02, 0, 0x04, 0x04, 0};
inline constexpr uint8_t kSpriteT[66] = {
    0, 0x04, 0, 0x08, 0, 0x10, 0, 0x20, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x02, 0, 0, 0x04};

// Four 32-bit pixels as one value; GCC and Clang lower the operations to
// SIMD where the target has it.
using U32x4 = uint32_t __attribute__((vector_size(16)));

// Byte k holds bit 7 - k of the index: the foreground flags of a cycle's eight
// pixels as one word, leftmost first in memory.
inline constexpr uint64_t kAllBytesOne = 0x0101010101010101ull;
inline constexpr std::array<uint64_t, 256> kBitBytes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        std::array<uint8_t, 8> bytes{};
        for (int k = 0; k < 8; ++k) bytes[size_t(k)] = uint8_t((v >> (7 - k)) & 1);
        t[v] = std::bit_cast<uint64_t>(bytes);
    }
    return t;
}();

// Per byte value, the lane masks of its eight pixels, leftmost from bit 7.
inline constexpr std::array<std::array<uint32_t, 8>, 256> kPixelMasks = [] {
    std::array<std::array<uint32_t, 8>, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        for (int k = 0; k < 8; ++k) t[v][size_t(k)] = ((v >> (7 - k)) & 1) ? 0xFFFFFFFFu : 0u;
    }
    return t;
}();

// Bytes bytes at `out`, each 32-bit word set to `value`, sixteen bytes a
// store with every store unrolled: a loop costs as much again in counting.
template <size_t Bytes>
[[gnu::always_inline]] inline void fill_unrolled(void* out, uint32_t value) {
    static_assert(Bytes % 16 == 0);
    const U32x4 v = U32x4{} + value;
    auto* p = static_cast<uint8_t*>(out);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (std::memcpy(p + 16 * I, &v, sizeof v), ...);
    }(std::make_index_sequence<Bytes / 16>{});
}

// Eight pixels of two colours: rgb1 where the byte's bit is set.
[[gnu::always_inline]] inline void put_two_colour(uint32_t* out, uint8_t bits, uint32_t rgb0, uint32_t rgb1) {
    U32x4 left_mask, right_mask;
    std::memcpy(&left_mask, kPixelMasks[bits].data(), sizeof left_mask);
    std::memcpy(&right_mask, kPixelMasks[bits].data() + 4, sizeof right_mask);
    const U32x4 base = U32x4{} + rgb0;
    const U32x4 diff = U32x4{} + (rgb0 ^ rgb1);
    const U32x4 left = base ^ (diff & left_mask);
    const U32x4 right = base ^ (diff & right_mask);
    std::memcpy(out, &left, sizeof left);
    std::memcpy(out + 4, &right, sizeof right);
}

}  // namespace vic_cycle

inline bool Vic::badline_condition() const {
    const uint32_t line = raster_line();
    return line >= 0x30 && line <= 0xF7 && (line & 7) == (control1 & kYScrollMask) && (den_now || den_latched);
}

inline void Vic::set_ba(bool wanted) {
    if (wanted) {
        if (ba_low) {
            if (ba_low_cycles < 4) ++ba_low_cycles;
        } else {
            ba_low = true;
            ba_low_cycles = 0;
        }
    } else {
        ba_low = false;
        ba_low_cycles = 0;
    }
}

inline void Vic::c_access() {
    if (!display_state || vmli > 39 || prefetch_mode == 2) return;
    const uint16_t index = vc & 0x3FF;
    matrix_line[vmli] = fetch(uint16_t(video_matrix_base + index));
    color_line[vmli] = color_ram_nibble(index);
}

inline void Vic::g_access() {
    if (!display_state) {
        g_data = 0xFF;
        return;
    }
    if (control1 & kBmm) {
        uint16_t address = uint16_t(bitmap_base + rc_fetch + ((vc & 0x3FF) * 8));
        if (control1 & kEcm) address &= uint16_t(~0x0600);
        g_data = fetch_graphics(address);
    } else {
        int32_t column = vmli;
        if (prefetch_offset >= 1 && prefetch_mode == 2) column -= prefetch_offset;
        if (column < 0 || column > 39) {
            g_data = 0;
        } else {
            uint8_t ch = matrix_line[column];
            if (control1 & kEcm) ch &= 0x3F;
            g_data = fetch_graphics(uint16_t(char_base | rc_fetch | (ch * 8)));
        }
    }
    vc = (vc + 1) & 0x3FF;
    vmli = (vmli + 1) & 0x3F;
}

inline void Vic::canvas_load() {
    shift_reg = g_data;
    int32_t column = vmli == 0 ? 0 : vmli - 1;
    if (prefetch_offset >= 1 && prefetch_mode == 2) column -= prefetch_offset;
    if (column < 0 || column > 39) {
        latched_char = 0;
        latched_color = 0;
    } else {
        latched_char = matrix_line[column];
        latched_color = color_line[column];
    }
    mc_phase = true;
}

// draw_canvas_mode<Mode> for a load at the first pixel, without X scroll,
// in display state: the byte goes out whole and the sequencer is left empty
// with the multicolour phase set by the load.
template <int Mode>
inline void Vic::draw_loaded_two_colour(uint32_t* out) {
    canvas_load();
    const uint8_t sr = shift_reg;
    const uint8_t bg0 = background_color[0] & 15;
    uint8_t color0 = bg0, color1 = latched_color;
    bool fg0 = false, fg1 = true;
    if constexpr (Mode == 2) {
        color0 = latched_char & 15;
        color1 = uint8_t(latched_char >> 4);
        fg0 = color0 != bg0;
        fg1 = color1 != bg0;
    } else if constexpr (Mode == 4) {
        const uint8_t bgs[4] = {bg0, background_color[1], background_color[2], background_color[3]};
        color0 = bgs[latched_char >> 6];
    }
    vic_cycle::put_two_colour(out, sr, color_cache[color0 & 15], color_cache[color1 & 15]);
    const uint64_t ones = vic_cycle::kBitBytes[sr];
    const uint64_t flags = (fg1 ? ones : 0) | (fg0 ? ones ^ vic_cycle::kAllBytesOne : 0);
    std::memcpy(foreground_line + x_pos, &flags, sizeof flags);
    shift_reg = 0;
}

inline void Vic::draw_canvas_8px() {
    if (shortcuts) {
        draw_canvas_8px_as<true>();
    } else {
        draw_canvas_8px_as<false>();
    }
}

template <bool Shortcuts>
inline void Vic::draw_canvas_8px_as() {
    // The canvas runs in cycles 16-55 only, columns 32-351.
    if (line_hidden || x_pos < 0 || x_pos > kFrameWidth - 8) return;
    draw_canvas_into<Shortcuts>(frame_buffer.get() + frame_row * kFrameWidth + x_pos);
}

template <bool Shortcuts>
inline void Vic::draw_canvas_into(uint32_t* out) {
    // The common cycle of hires text, hires bitmap and extended-colour text:
    // a fresh byte loaded before the first pixel, all eight of it shifted out
    // in two colours.
    if (Shortcuts && !vertical_border_ff && canvas_active && (control2 & kXScrollMask) == 0 &&
        display_state_drawn) {
        switch (graphics_mode) {
        case 0: draw_loaded_two_colour<0>(out); return;
        case 2: draw_loaded_two_colour<2>(out); return;
        case 4: draw_loaded_two_colour<4>(out); return;
        default: break;
        }
    }
    switch (graphics_mode) {
    case 0: draw_canvas_mode<0>(out); break;
    case 1: draw_canvas_mode<1>(out); break;
    case 2: draw_canvas_mode<2>(out); break;
    case 3: draw_canvas_mode<3>(out); break;
    case 4: draw_canvas_mode<4>(out); break;
    case 5: draw_canvas_mode<5>(out); break;
    case 6: draw_canvas_mode<6>(out); break;
    default: draw_canvas_mode<7>(out); break;
    }
}

// Each cycle draws its own 8 columns of the row, which the line's start
// filled with the border colour; a cycle without canvas therefore needs the
// border drawn only when that colour has changed since.
template <bool Fetch>
inline void Vic::draw_cycle() {
    draw_cycle_at<Fetch>(cycle);
}

// draw_cycle in the cycle `now`, which a handler may know when compiled.
template <bool Fetch>
inline void Vic::draw_cycle_at(uint32_t now) {
    if (stock_drawing_) [[likely]] {
        if (main_border_ff && color_cache[border_color & 15] != line_fill_) Vic::draw_border_8px();
        sprite_step_at<Fetch>(now);
    } else {
        draw_border_8px();
        slot_sprite_step<Fetch>();
    }
    x_pos += 8;
}

inline void Vic::draw_cycle_with_canvas() {
    if (stock_drawing_) [[likely]] {
        if (main_border_ff) {
            // The border covers these pixels: the canvas still runs for its
            // sequencer and foreground flags, but draws aside.
            if (!line_hidden && x_pos >= 0 && x_pos <= kFrameWidth - 8) {
                const bool load = !vertical_border_ff && canvas_active;
                if (!load && (!display_state_drawn || graphics_mode >= 5)) {
                    // Idle (or an invalid mode) with nothing to load: all the
                    // sequencer does is run empty.
                    shift_reg = 0;
                } else {
                    uint32_t aside[8];
                    draw_canvas_into<true>(aside);
                }
            }
            if (color_cache[border_color & 15] != line_fill_) Vic::draw_border_8px();
        } else {
            draw_canvas_8px_as<true>();
        }
        sprite_step<false>();
    } else {
        draw_canvas_8px();
        draw_border_8px();
        slot_sprite_step<false>();
    }
    x_pos += 8;
}

// The sprites the sprite unit draws with in this cycle: those shifting, and
// those shown whose X falls into the cycle's 8 pixels (where they start).
inline uint8_t Vic::active_sprites(uint8_t prev) const {
    if (line_hidden || (shifting_mask_ | prev | sprite_display) == 0) return 0;
    uint8_t active = shifting_mask_;
    for (unsigned shown = (prev | sprite_display) & ~active & 0xFFu; shown != 0; shown &= shown - 1) {
        const int n = std::countr_zero(shown);
        if (uint32_t(render_x[n] + 8 - x_pos) < 8u) active |= uint8_t(1 << n);
    }
    return active;
}

// The first cycle, from this canvas cycle on, in which a sprite can draw:
// this one while one shifts, else the cycle holding the X of the first shown
// sprite still to start; kNoSpriteCycle for none this line. Writes of X catch
// up before they land.
inline uint32_t Vic::first_sprite_cycle() const {
    if (line_hidden) return kNoSpriteCycle;
    if (shifting_mask_ != 0) return cycle;
    uint32_t first = kNoSpriteCycle;
    for (unsigned shown = sprites_shown_before() | sprite_display; shown != 0; shown &= shown - 1) {
        const int32_t gap = int32_t(render_x[std::countr_zero(shown)]) + 8 - x_pos;
        if (gap >= 0) first = std::min(first, cycle + uint32_t(gap) / 8);
    }
    return first;
}

// A canvas cycle of hires text in display state with the border open, no X
// scroll, no matrix row fetched at once and no sprite drawing: the g-access
// and the draw of draw_cycle_with_canvas in one step. Asked every cycle from
// the state itself, so no write needs to tell it anything.
inline bool Vic::plain_text_cycle() const {
    return stock_drawing_ && display_state && display_state_drawn && canvas_active && !main_border_ff &&
           !vertical_border_ff && !line_hidden && graphics_mode == 0 &&
           (control1 & (kBmm | kEcm)) == 0 && (control2 & kXScrollMask) == 0 && prefetch_mode != 2 &&
           vmli <= 39 && uint32_t(x_pos) <= uint32_t(kFrameWidth - 8) && !trace_enabled &&
           first_sprite_cycle() > cycle;
}

inline void Vic::draw_plain_text_cycle() {
    const uint8_t column = vmli;
    const uint8_t ch = matrix_line[column];
    const uint8_t sr = fetch_graphics(uint16_t(char_base | rc_fetch | (ch * 8)));
    vc = (vc + 1) & 0x3FF;
    vmli = uint8_t(column + 1);
    g_data = sr;
    latched_char = ch;
    latched_color = color_line[column];
    mc_phase = true;
    shift_reg = 0;
    vic_cycle::put_two_colour(frame_buffer.get() + frame_row * kFrameWidth + x_pos, sr,
                              color_cache[background_color[0] & 15], color_cache[latched_color & 15]);
    const uint64_t flags = vic_cycle::kBitBytes[sr];
    std::memcpy(foreground_line + x_pos, &flags, sizeof flags);
    end_sprite_cycle();
    x_pos += 8;
}

// A canvas cycle in idle state behind the vertical border with no sprite
// drawing: the g-access yields $FF, the sequencer runs empty and only a
// border colour changed since the line's start is drawn.
inline bool Vic::plain_border_cycle() const {
    return stock_drawing_ && !display_state && !display_state_drawn && main_border_ff && vertical_border_ff &&
           !trace_enabled && first_sprite_cycle() > cycle;
}

inline void Vic::draw_plain_border_cycle() {
    g_data = 0xFF;
    if (!line_hidden && uint32_t(x_pos) <= uint32_t(kFrameWidth - 8)) shift_reg = 0;
    if (color_cache[border_color & 15] != line_fill_) Vic::draw_border_8px();
    end_sprite_cycle();
    x_pos += 8;
}

inline void Vic::sprite_p_access(int n) {
    bus_byte = fetch(uint16_t(video_matrix_base + 0x3F8 + n));
    sprite_pointer[n] = uint16_t(bus_byte * 64);
}

inline void Vic::sprite_s1(int n) {
    if (sprite_dma & (1 << n)) {
        // The first byte only reaches the chip once the processor has let go of
        // the bus; otherwise the old bus value is taken.
        if (ba_low_cycles >= 2) bus_byte = fetch(uint16_t(sprite_pointer[n] + mc[n]));
        mc[n] = (mc[n] + 1) & 63;
    }
    sprite_fetch[n] = uint32_t(bus_byte) << 16;
}

inline void Vic::sprite_s2(int n) {
    if (sprite_dma & (1 << n)) {
        bus_byte = fetch(uint16_t(sprite_pointer[n] + mc[n]));
        mc[n] = (mc[n] + 1) & 63;
    } else {
        bus_byte = fetch(0x3FFF);
    }
    sprite_fetch[n] |= uint32_t(bus_byte) << 8;
}

inline void Vic::sprite_s3(int n) {
    if (sprite_dma & (1 << n)) {
        bus_byte = fetch(uint16_t(sprite_pointer[n] + mc[n]));
        mc[n] = (mc[n] + 1) & 63;
        sprite_fetch[n] |= bus_byte;
        sprite_data[n] = sprite_fetch[n];
        sprite_data_ready[n] = true;
    } else {
        sprite_fetch[n] |= bus_byte;
    }
}

// Runs once per cycle, and copies only after a register write (or a reset
// or restore) may have made the copies differ from the registers.
inline void Vic::latch_render_copies() {
    if (render_look_dirty_) [[unlikely]]
        latch_render_look();
    if (render_x_dirty_) [[unlikely]]
        latch_render_x();
}

// The end of every cycle's sprite step: what is shown now is the cycle
// before's for the next, and the render copies follow the registers.
inline void Vic::end_sprite_cycle() {
    sprite_display_prev = sprite_display;
    sprite_display_prev_valid = true;
    latch_render_copies();
}

// The sprite's data of this line goes into its sequencer, which waits for X.
inline void Vic::arm_sequencer(int n) {
    auto& s = sprite_sequencer[n];
    s.shift_data = sprite_data_ready[n] ? sprite_data[n] : sprite_fetch[n];
    sprite_data_ready[n] = false;
    s.sprite_mc_phase = true;
    s.x_expand_ff = true;
    s.shifting = false;
    s.armed = true;
}

// Most cycles have no sprite shifting or starting: they do what
// run_sprite_unit does without an active sprite (arm the sequencer whose
// fetch the cycle ends, and take a multicolour change) and refresh the
// copies the sequencer reads. Fetch: the cycle may be one of the sprite
// fetch cycles (1-11, 59-65); the others have no entry in either table.
template <bool Fetch>
inline void Vic::sprite_step() {
    sprite_step_at<Fetch>(cycle);
}

template <bool Fetch>
inline void Vic::sprite_step_at(uint32_t now) {
    const uint32_t c = now < 66 ? now : 0;
    const uint8_t prev = sprites_shown_before();
    if (trace_enabled || active_sprites(prev) != 0) [[unlikely]] {
        run_sprite_unit(c, prev);
    } else if (Fetch && !line_hidden) {
        // One sprite's fetch ends in each cycle of the T table.
        const uint8_t t_set = vic_cycle::kSpriteT[c];
        if (t_set) arm_sequencer(std::countr_zero(t_set));
        if ((vic_cycle::kSpriteS[c] | t_set) && render_multicolor != sprite_multicolor) [[unlikely]]
            sprite_cycle_events(t_set, 6);
    }
    end_sprite_cycle();
}

// The sprite step beside the drawing slots: a derived chip's, or any chip's
// with the shortcuts off.
template <bool Fetch>
inline void Vic::slot_sprite_step() {
    if (shortcuts) {
        sprite_step<Fetch>();
    } else {
        sprite_step_in_full();
    }
}

// sprite_step without its shortcuts: the whole sprite unit every cycle and
// the render copies refreshed from the registers every cycle.
inline void Vic::sprite_step_in_full() {
    const uint8_t prev = sprites_shown_before();
    run_sprite_unit(cycle < 66 ? cycle : 0, prev);
    render_look_dirty_ = true;
    render_x_dirty_ = true;
    end_sprite_cycle();
}
