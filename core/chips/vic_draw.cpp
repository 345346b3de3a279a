// VIC-II pixel output: the eight display modes, the border unit and the
// sprite sequencer (the per-cycle steps are in vic_cycle.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/chips/vic.h"
#include "core/chips/vic_cycle.h"

using vic_cycle::kAllBytesOne;
using vic_cycle::kBitBytes;
using vic_cycle::kSpriteS;
using vic_cycle::kSpriteT;

// ---- canvas ------------------------------------------------------------

void Vic::update_graphics_mode() {
    graphics_mode = ((control1 & kEcm) ? 4 : 0) | ((control1 & kBmm) ? 2 : 0) | ((control2 & kMcm) ? 1 : 0);
}

template <int Mode>
void Vic::draw_canvas_mode(uint32_t* out) {
    const int xscroll = control2 & kXScrollMask;
    const bool load = !vertical_border_ff && canvas_active;
    const uint8_t bg0 = background_color[0] & 15;
    // Standard bitmap and the invalid modes fall back to black, not $D021.
    constexpr bool kBlackDefault = Mode == 2 || Mode >= 5;
    uint8_t* fg_out = foreground_line + x_pos;

    if (!display_state_drawn || Mode >= 5) {
        // Idle (or an invalid mode): one colour, never foreground; the
        // sequencer still loads and shifts.
        const uint8_t color = (kBlackDefault || display_state_drawn) ? 0 : bg0;
        std::fill(out, out + 8, color_cache[color]);
        if (load) {
            canvas_load();
            shift_reg = uint8_t(shift_reg << (8 - xscroll));
            if ((8 - xscroll) & 1) mc_phase = !mc_phase;
        } else {
            shift_reg = 0;
        }
        return;
    }

    // Locals: the byte stores into foreground_line could alias any member.
    uint8_t sr = shift_reg, lchar = latched_char, lcolor = latched_color;
    uint8_t mcc = mc_color;
    bool phase = mc_phase, mcf = mc_foreground;
    const uint8_t bg1 = background_color[1], bg2 = background_color[2];
    const uint8_t bgs[4] = {bg0, background_color[1], background_color[2], background_color[3]};
    int k = 0;
    // Hires text, extended-colour text, hires bitmap and the hires cells of
    // multicolour text: each pixel is one of two colours by the bit shifted
    // out, and the multicolour latches stay as they are.
    auto two_colour = [&]() {
        if constexpr (Mode == 1) return !(lcolor & 8);
        return Mode == 0 || Mode == 2 || Mode == 4;
    };
    auto run_two_colour = [&](int end) {
        uint8_t color0 = bg0, color1 = lcolor;
        bool fg0 = false, fg1 = true;
        if constexpr (Mode == 1) {
            color1 = lcolor & 7;
        } else if constexpr (Mode == 2) {
            color0 = lchar & 15;
            color1 = uint8_t(lchar >> 4);
            fg0 = color0 != bg0;
            fg1 = color1 != bg0;
        } else if constexpr (Mode == 4) {
            color0 = bgs[lchar >> 6];
        }
        const uint32_t rgb0 = color_cache[color0 & 15], rgb1 = color_cache[color1 & 15];
        if (k == 0 && end == 8) {
            // A whole cycle: four pixels per vector select, and the eight
            // flags in one store.
            vic_cycle::put_two_colour(out, sr, rgb0, rgb1);
            const uint64_t ones = kBitBytes[sr];
            const uint64_t flags = (fg1 ? ones : 0) | (fg0 ? ones ^ kAllBytesOne : 0);
            std::memcpy(fg_out, &flags, sizeof flags);
            sr = 0;
            k = 8;
            return;
        }
        phase ^= ((end - k) & 1) != 0;
        for (; k < end; ++k) {
            const bool b7 = (sr & 0x80) != 0;
            out[k] = b7 ? rgb1 : rgb0;
            // Each column is drawn once per line, so the flag can be stored.
            fg_out[k] = b7 ? fg1 : fg0;
            sr = uint8_t(sr << 1);
        }
    };
    auto run = [&](int end) {
        if (two_colour()) {
            run_two_colour(end);
            return;
        }
        for (; k < end; ++k) {
            const bool b7 = (sr & 0x80) != 0;
            uint8_t color;
            bool fg;
            if constexpr (Mode == 1) {
                if (phase) {
                    switch (sr >> 6) {
                    case 0: mcc = bg0; break;
                    case 1: mcc = bg1; break;
                    case 2: mcc = bg2; break;
                    default: mcc = lcolor & 7; break;
                    }
                    mcf = b7;
                }
                color = mcc;
                fg = mcf;
            } else if constexpr (Mode == 3) {
                if (phase) {
                    const int pair = sr >> 6;
                    switch (pair) {
                    case 0: mcc = bg0; break;
                    case 1: mcc = lchar >> 4; break;
                    case 2: mcc = lchar & 15; break;
                    default: mcc = lcolor; break;
                    }
                    mcf = pair != 0;
                }
                color = mcc;
                fg = mcf;
            } else {
                // Drawn by run_two_colour.
                color = 0;
                fg = false;
            }
            out[k] = color_cache[color & 15];
            fg_out[k] = fg;
            sr = uint8_t(sr << 1);
            phase = !phase;
        }
    };
    if (load) {
        run(xscroll);
        canvas_load();
        sr = shift_reg;
        lchar = latched_char;
        lcolor = latched_color;
        phase = mc_phase;
    }
    run(8);
    shift_reg = sr;
    mc_phase = phase;
    mc_color = mcc;
    mc_foreground = mcf;
}

// The cycle handlers (vic.cpp) draw through these.
template void Vic::draw_canvas_mode<0>(uint32_t*);
template void Vic::draw_canvas_mode<1>(uint32_t*);
template void Vic::draw_canvas_mode<2>(uint32_t*);
template void Vic::draw_canvas_mode<3>(uint32_t*);
template void Vic::draw_canvas_mode<4>(uint32_t*);
template void Vic::draw_canvas_mode<5>(uint32_t*);
template void Vic::draw_canvas_mode<6>(uint32_t*);
template void Vic::draw_canvas_mode<7>(uint32_t*);

// The cycles of the span run so far, as draw_plain_text_cycle or
// draw_plain_border_cycle would have done them one by one.
void Vic::finish_canvas_span() {
    const uint32_t n = cycle - canvas_span_first_;
    canvas_span_end_ = canvas_skip_end_ = 0;
    if (canvas_span_text_) {
        const uint32_t bg = color_cache[background_color[0] & 15];
        uint32_t* out = frame_buffer.get() + frame_row * kFrameWidth + x_pos;
        uint8_t* fg = foreground_line + x_pos;
        const uint8_t* glyphs = canvas_span_glyphs_;
        const uint32_t first = canvas_span_vmli_, end = first + n;
        uint8_t sr = g_data;
        for (uint32_t column = first; column < end; ++column, out += 8, fg += 8) {
            sr = glyphs[matrix_line[column] * 8];
            vic_cycle::put_two_colour(out, sr, bg, color_cache[color_line[column] & 15]);
            const uint64_t flags = kBitBytes[sr];
            std::memcpy(fg, &flags, sizeof flags);
        }
        if (n != 0) {
            vc = (canvas_span_vc_ + n) & 0x3FF;
            vmli = uint8_t(end);
            g_data = sr;
            latched_char = matrix_line[end - 1];
            latched_color = color_line[end - 1];
            mc_phase = true;
            shift_reg = 0;
        }
    } else if (n != 0) {
        g_data = 0xFF;
        if (!line_hidden) {
            const int32_t last = x_pos + int32_t(8 * (n - 1));
            if (last >= 0 && x_pos <= kFrameWidth - 8) shift_reg = 0;
            const int32_t from = std::max(x_pos, 0);
            const int32_t to = std::min(last + 8, int32_t(kFrameWidth));
            if (color_cache[border_color & 15] != line_fill_ && frame_row >= 0 && main_border_ff && from < to) {
                uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
                std::fill(row + from, row + to, color_cache[border_color & 15]);
            }
        }
    }
    x_pos += int32_t(8 * n);
    if (n != 0) end_sprite_cycle();
}

// ---- border ------------------------------------------------------------

void Vic::draw_border_8px() {
    if (line_hidden || frame_row < 0 || !main_border_ff) return;
    const int32_t from = std::max(x_pos, 0);
    const int32_t to = std::min(x_pos + 8, int32_t(kFrameWidth));
    if (from >= to) return;
    uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
    std::fill(row + from, row + to, color_cache[border_color & 15]);
}

// ---- sprite DMA and fetches ---------------------------------------------

void Vic::turn_sprite_dma_on() {
    const uint32_t line = raster_line();
    const uint8_t candidates = sprite_enable & uint8_t(~sprite_dma);
    if (!candidates) return;
    for (int n = 0; n < 8; ++n) {
        const uint8_t bit = uint8_t(1 << n);
        if ((candidates & bit) && sprite_y[n] == uint8_t(line)) {
            sprite_dma |= bit;
            mc_base[n] = 0;
            sprite_start_raster[n] = uint16_t(line);
            y_expand_ff |= bit;
        }
    }
}

void Vic::update_sprite_mc_base() {
    if (!sprite_dma) return;
    for (int n = 0; n < 8; ++n) {
        const uint8_t bit = uint8_t(1 << n);
        if (!(y_expand_ff & bit)) continue;
        if (crunch_mask & bit) {
            // Sprite crunch: $D017 cleared in the line where the flip-flop was
            // clear mixes the old base with the counter.
            mc_base[n] = uint8_t((0x2A & (mc_base[n] & mc[n])) | (0x15 & (mc_base[n] | mc[n])));
        } else {
            mc_base[n] = mc[n];
        }
        if (mc_base[n] == 63) {
            sprite_dma &= uint8_t(~bit);
            render_x_dirty_ = true;
        }
    }
}

void Vic::load_sprite_display() {
    if (sprite_dma == 0) {
        // No sprite fetched: every counter reloads and none is shown.
        std::memcpy(mc, mc_base, sizeof mc);
        sprite_display = 0;
        return;
    }
    const uint8_t line_low = raster_counter;
    for (int n = 0; n < 8; ++n) {
        const uint8_t bit = uint8_t(1 << n);
        mc[n] = mc_base[n];
        if (!(sprite_dma & bit)) {
            sprite_display &= uint8_t(~bit);
        } else if ((sprite_enable & bit) && sprite_y[n] == line_low) {
            sprite_display |= bit;
        }
    }
}

// ---- sprite sequencer ---------------------------------------------------

void Vic::latch_sprite_render_registers() {
    render_look_dirty_ = true;
    render_x_dirty_ = true;
    latch_render_copies();
}

void Vic::latch_render_look() {
    render_look_dirty_ = false;
    render_priority = sprite_priority;
    render_multicolor = sprite_multicolor;
    render_x_expand = sprite_x_expand;
    render_mc0 = sprite_mc0;
    render_mc1 = sprite_mc1;
    std::memcpy(render_color, sprite_color, sizeof render_color);
}

// A sprite being fetched keeps the X it started with.
void Vic::latch_render_x() {
    render_x_dirty_ = false;
    const uint8_t dma = sprite_dma;
    for (int n = 0; n < 8; ++n) {
        const uint16_t x = uint16_t(sprite_x[n] | (((sprite_x_msb >> n) & 1) << 8));
        render_x[n] = ((dma >> n) & 1) ? render_x[n] : x;
    }
}

// The register switch-overs inside a cycle, after the pixel k.
void Vic::sprite_cycle_events(uint8_t t_set, int k) {
    switch (k) {
    case 0:
        render_mc0 = sprite_mc0;
        render_mc1 = sprite_mc1;
        std::copy(sprite_color, sprite_color + 8, render_color);
        break;
    case 1:
        for (int n = 0; t_set >> n; ++n) {
            if (t_set & (1 << n)) {
                sprite_sequencer[n].shifting = false;
                sprite_sequencer[n].armed = false;
            }
        }
        break;
    case 3:
        for (int n = 0; t_set >> n; ++n) {
            if (t_set & (1 << n)) arm_sequencer(n);
        }
        break;
    case 5:
        render_priority = sprite_priority;
        render_x_expand = sprite_x_expand;
        break;
    case 6: {
        const uint8_t changed = uint8_t(render_multicolor ^ sprite_multicolor);
        render_multicolor = sprite_multicolor;
        for (int n = 0; changed >> n; ++n) {
            if (changed & (1 << n)) sprite_sequencer[n].sprite_mc_phase = false;
        }
        break;
    }
    default: break;
    }
}

uint8_t Vic::shifting_sprites() const {
    uint8_t mask = 0;
    for (int n = 0; n < 8; ++n) mask |= uint8_t(sprite_sequencer[n].shifting << n);
    return mask;
}

void Vic::draw_sprites_8px() { sprite_step<true>(); }

// Sprite n's sequencer at its X: it takes the data fetched for the line, or
// starts again on what it holds.
inline void Vic::start_sequencer(SpriteSequencer& s, int n) {
    if (sprite_data_ready[n]) {
        s.shift_data = sprite_data[n];
        sprite_data_ready[n] = false;
        s.armed = true;
    }
    if (s.armed) {
        s.shifting = true;
        s.sprite_mc_phase = true;
        s.x_expand_ff = true;
    }
}

// One pixel of a shifting sequencer; an expanded sprite shifts every
// second pixel.
inline void Vic::shift_sequencer(SpriteSequencer& s, bool multicolor, bool wide) {
    if (s.x_expand_ff) {
        if (multicolor) {
            if (s.sprite_mc_phase) s.pixel_code = uint8_t((s.shift_data >> 22) & 3);
            s.sprite_mc_phase = !s.sprite_mc_phase;
        } else {
            s.pixel_code = uint8_t((s.shift_data >> 23) & 1);
        }
        s.shift_data = (s.shift_data & 0x7FFFFF) << 1;
        if (s.shift_data == 0 && s.pixel_code == 0) {
            s.shifting = false;
            s.armed = false;
        }
    }
    s.x_expand_ff = wide ? !s.x_expand_ff : true;
}

void Vic::run_sprite_unit(uint32_t c, uint8_t prev) {
    if (trace_enabled) [[unlikely]]
        trace_sprite_cycle();
    const uint8_t s_set = kSpriteS[c];
    const uint8_t t_set = kSpriteT[c];
    // A shown sprite that is not shifting yet can start only in the cycle
    // whose 8 pixels hold its X.
    const uint8_t active = active_sprites(prev);
    if (line_hidden || !(s_set | t_set | active)) {
        // Nothing can draw in these 8 pixels and no fetch falls in this cycle.
    } else if (!active) {
        // Only the switch-overs that outlive the cycle: the colour and
        // priority copies are refreshed below anyway, and no sprite shifts.
        if (t_set) sprite_cycle_events(t_set, 3);
        if (render_multicolor != sprite_multicolor) sprite_cycle_events(t_set, 6);
    } else {
        if (stock_drawing_ && (s_set | t_set) == 0 && !render_look_dirty_) {
            shift_sprites_quiet(prev, active);
        } else {
            shift_sprites(prev, active, s_set, t_set);
        }
    }
}

// shift_sprites for a cycle with no fetch and no register written since the
// copies were taken: no sprite is held and no switch-over changes a copy, so
// each sprite's 8 pixels run on their own, highest number first as there,
// with the sequencer, copies and flags in locals.
void Vic::shift_sprites_quiet(uint8_t prev, uint8_t active) {
    const bool drawable_area = sprites_over_border || (!main_border_ff && !vertical_border_ff);
    uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
    uint8_t sprites_hit = sprite_collision, background_hit = background_collision, irq = irq_latch;
    bool mask_used = false;
    const uint8_t shown = sprite_display;
    // Only a sequencer started here turns shifting, and every one shifting
    // is active: the active ones still shifting are all there are.
    uint8_t still_shifting = 0;
    // Whole cycles inside the picture take the drawn pixels alone.
    const bool inside = drawable_area && x_pos >= 0 && x_pos <= int32_t(kFrameWidth) - 8;
    for (unsigned left = active; left != 0;) {
        const int n = 31 - std::countl_zero(left);
        const uint8_t bit = uint8_t(1 << n);
        left &= ~unsigned(bit);
        SpriteSequencer s = sprite_sequencer[n];
        const bool multicolor = render_multicolor & bit, wide = render_x_expand & bit;
        const bool behind = render_priority & bit;
        const int32_t start = int32_t(render_x[n]) + 8;
        const uint32_t own = color_cache[render_color[n] & 15];
        const uint32_t mc0 = color_cache[render_mc0 & 15], mc1 = color_cache[render_mc1 & 15];
        auto draw = [&](int32_t p, uint8_t code) {
            const uint8_t mask = sprite_line_mask[p];
            if (mask & ~bit) {
                if (sprites_hit == 0) irq |= kIrqSpriteSprite;
                sprites_hit |= uint8_t(mask | bit);
            }
            sprite_line_mask[p] = uint8_t(mask | bit);
            mask_used = true;
            if (foreground_line[p]) {
                if (!(background_hit & bit)) {
                    background_hit |= bit;
                    irq |= kIrqSpriteBackground;
                }
                if (behind) return;
            }
            row[p] = !multicolor ? own : code == 1 ? mc0 : code == 2 ? own : mc1;
        };
        // A hires sprite, not expanded and shifting already, shifts a bit a
        // pixel. It stops on the first blank pixel with no data left, so
        // with data left after the 8 pixels it runs through; it may stop
        // earlier when its X does not fall into them (no start again).
        const uint32_t rest = (s.shift_data << 8) & 0xFFFFFF;
        if (inside && s.shifting && s.x_expand_ff && !multicolor && !wide &&
            (rest != 0 || uint32_t(start - x_pos) >= 8u)) {
            const uint32_t pixels = (s.shift_data >> 16) & 0xFF;
            for (unsigned drawn = pixels; drawn != 0;) {
                const int k = std::countl_zero(drawn) - 24;
                drawn &= ~(0x80u >> k);
                draw(x_pos + k, 1);
            }
            s.shift_data = rest;
            s.pixel_code = uint8_t(pixels & 1);
            if (rest == 0 && s.pixel_code == 0) {
                // Stopped on the pixel after the last drawn one.
                s.shifting = false;
                s.armed = false;
            }
            sprite_sequencer[n] = s;
            if (s.shifting) still_shifting |= bit;
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            const int32_t p = x_pos + k;
            const uint8_t display_mask = k < 4 ? prev : shown;
            if ((display_mask & bit) && !s.shifting && p == start) start_sequencer(s, n);
            if (!s.shifting) continue;
            shift_sequencer(s, multicolor, wide);
            if (uint32_t(p) >= uint32_t(kFrameWidth) || !drawable_area || s.pixel_code == 0) continue;
            draw(p, s.pixel_code);
        }
        sprite_sequencer[n] = s;
        if (s.shifting) still_shifting |= bit;
    }
    sprite_collision = sprites_hit;
    background_collision = background_hit;
    irq_latch = irq;
    if (mask_used) sprite_line_mask_used_ = true;
    shifting_mask_ = still_shifting;
}

// The sequencers of the active sprites over this cycle's 8 pixels, with the
// register switch-overs that fall between them.
void Vic::shift_sprites(uint8_t prev, uint8_t active, uint8_t s_set, uint8_t t_set) {
    {
    const bool drawable_area = sprites_over_border || (!main_border_ff && !vertical_border_ff);
        // Without a fetch ending here or a register written since the copies
        // were taken, every switch-over copies what the copy holds already.
        const bool events = !stock_drawing_ || t_set != 0 || render_look_dirty_;
        uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
        for (int k = 0; k < 8; ++k) {
            const int32_t p = x_pos + k;
            const uint8_t display_mask = k < 4 ? prev : sprite_display;
            const bool in_frame = uint32_t(p) < uint32_t(kFrameWidth);
            // Highest number first: sprite 0 is drawn last and shows on top.
            for (unsigned left = active; left != 0; left &= ~(1u << (31 - std::countl_zero(left)))) {
                const int n = 31 - std::countl_zero(left);
                const uint8_t bit = uint8_t(1 << n);
                auto& s = sprite_sequencer[n];
                const bool held = ((t_set & bit) && k != 7) || ((s_set & bit) && k > 2);
                if ((display_mask & bit) && !s.shifting && !held && p == int32_t(render_x[n]) + 8)
                    start_sequencer(s, n);
                if (!s.shifting) continue;
                if (!held) shift_sequencer(s, render_multicolor & bit, render_x_expand & bit);
                if (!in_frame || !drawable_area || s.pixel_code == 0) continue;
                const uint8_t mask = sprite_line_mask[p];
                if (mask & ~bit) {
                    // Only the first collision since $D01E was read latches,
                    // whatever $D01A holds; only the IRQ output is masked.
                    if (sprite_collision == 0) irq_latch |= kIrqSpriteSprite;
                    sprite_collision |= uint8_t(mask | bit);
                }
                sprite_line_mask[p] = uint8_t(mask | bit);
                sprite_line_mask_used_ = true;
                if (foreground_line[p]) {
                    if (!(background_collision & bit)) {
                        background_collision |= bit;
                        irq_latch |= kIrqSpriteBackground;
                    }
                    if (render_priority & bit) continue;
                }
                uint8_t color;
                if (render_multicolor & bit) {
                    color = s.pixel_code == 1 ? render_mc0 : s.pixel_code == 2 ? render_color[n] : render_mc1;
                } else {
                    color = render_color[n];
                }
                row[p] = color_cache[color & 15];
            }
            if (events && (k == 0 || k == 1 || k == 3 || k == 5 || k == 6)) sprite_cycle_events(t_set, k);
        }
        shifting_mask_ = shifting_sprites();
    }
}
