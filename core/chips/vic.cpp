// VIC-II raster timing: the per-cycle handlers, the end of each line and frame,
// badlines (also those that a $D011 write makes or unmakes mid-line) and BA.
#include "core/chips/vic.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "core/chips/cia.h"
#include "core/chips/vic_cycle.h"
#include "core/machine/memory.h"

namespace {

// Sprites whose DMA pulls BA low in cycles 0-10 and 59-65: BA must drop three
// cycles before the sprite's first s-access.
constexpr uint8_t kBaMasks[11] = {0x00, 0x00, 0x38, 0x30, 0x70, 0x60, 0xE0, 0xC0, 0xC0, 0x80, 0x80};
constexpr uint8_t kBaMasksLate(uint32_t c) {
    switch (c) {
    case 59: return 0x07;
    case 60: return 0x06;
    case 61: return 0x0E;
    case 62: return 0x0C;
    case 63: return 0x1C;
    case 64: return 0x18;
    case 65: return 0x18;
    default: return 0x00;
    }
}

}  // namespace

Vic::Vic(VideoStandard s) : frame_buffer(new uint32_t[kFrameWidth * kFrameHeight]()) {
    set_video_standard(s);
    cycle = 1;
    read_trace_settings();
    set_palette(0);
}

Vic::~Vic() = default;

void Vic::set_video_standard(VideoStandard s) {
    catch_up();
    standard = s;
    if (s == NTSC) {
        lines_per_frame = 263;
        cycles_per_line = 65;
        first_visible_line = 14;
        visible_height = 248;
    } else {
        lines_per_frame = 312;
        cycles_per_line = 63;
        first_visible_line = 16;
        visible_height = 272;
    }
    // The KERNAL reads its PAL/NTSC flag from here.
    if (memory) memory->write_byte_no_io(0x02A6, s == NTSC ? 0 : 1);
    init_cycle_table();
}

void Vic::init_cycle_table() {
    for (auto& h : cycle_handlers) h = &run_handler<&Vic::vic_cycle_draw_only>;
    cycle_handlers[1] = &run_handler<&Vic::vic_cycle_1>;
    cycle_handlers[11] = &run_handler<&Vic::vic_cycle_11>;
    cycle_handlers[12] = &run_handler<&Vic::vic_cycle_12>;
    cycle_handlers[13] = &run_handler<&Vic::vic_cycle_13>;
    cycle_handlers[14] = &run_handler<&Vic::vic_cycle_14>;
    cycle_handlers[15] = &run_handler<&Vic::vic_cycle_15>;
    cycle_handlers[16] = cycle_handlers[17] = &run_handler<&Vic::vic_cycle_16_to_54>;
    for (int c = 18; c <= 54; ++c) cycle_handlers[c] = &run_handler<&Vic::vic_cycle_18_to_54>;
    cycle_handlers[55] = &run_handler<&Vic::vic_cycle_55>;
    cycle_handlers[56] = &run_handler<&Vic::vic_cycle_56>;
    cycle_handlers[57] = &run_handler<&Vic::vic_cycle_57>;
    cycle_handlers[58] = &run_handler<&Vic::vic_cycle_58>;
    cycle_handlers[2] = &run_handler<&Vic::vic_cycle_early_fetch<2>>;
    cycle_handlers[3] = &run_handler<&Vic::vic_cycle_early_fetch<3>>;
    cycle_handlers[4] = &run_handler<&Vic::vic_cycle_early_fetch<4>>;
    cycle_handlers[5] = &run_handler<&Vic::vic_cycle_early_fetch<5>>;
    cycle_handlers[6] = &run_handler<&Vic::vic_cycle_early_fetch<6>>;
    cycle_handlers[7] = &run_handler<&Vic::vic_cycle_early_fetch<7>>;
    cycle_handlers[8] = &run_handler<&Vic::vic_cycle_early_fetch<8>>;
    cycle_handlers[9] = &run_handler<&Vic::vic_cycle_early_fetch<9>>;
    cycle_handlers[10] = &run_handler<&Vic::vic_cycle_early_fetch<10>>;
    const CycleHandler late[] = {
        &run_handler<&Vic::vic_cycle_late_fetch<59>>, &run_handler<&Vic::vic_cycle_late_fetch<60>>,
        &run_handler<&Vic::vic_cycle_late_fetch<61>>, &run_handler<&Vic::vic_cycle_late_fetch<62>>,
        &run_handler<&Vic::vic_cycle_late_fetch<63>>, &run_handler<&Vic::vic_cycle_late_fetch<64>>,
        &run_handler<&Vic::vic_cycle_late_fetch<65>>};
    for (uint32_t c = 59; c <= cycles_per_line && c < 66; ++c) cycle_handlers[c] = late[c - 59];
}

void Vic::tick(uint8_t n) {
    for (; n != 0; --n) {
        if (cycle < canvas_skip_end_) {
            ++cycle;
            continue;
        }
        if (pending_badline_change.flag) [[unlikely]]
            apply_scheduled_badline_state_change();
        if (pending_draw_state.flag && pending_draw_state.cycle == cycle) [[unlikely]] {
            display_state_drawn = pending_draw_state.value;
            pending_draw_state.flag = false;
        }
        cycle_handlers[cycle](*this);
        if (stall_cycles >= 1) --stall_cycles;
        // Cycles 1-15 also record the display mask and refresh the sprite
        // render copies here; every handler's draw_sprites_8px has just done
        // both and nothing after it changes their inputs.
        if (cycle++ >= cycles_per_line) {
            cycle = 1;
            step_raster_line_pre();
        }
    }
}

bool Vic::last_frame_whole() const {
    if (frames_ended == 0) return false;
    for (uint32_t row = 0; row < visible_height && row < uint32_t(kFrameHeight); ++row) {
        if (row_drawn_at[row] != frames_ended - 1) return false;
    }
    return true;
}

void Vic::step_raster_line_pre() {
    const uint32_t finished = raster_line();
    uint32_t next = finished + 1;
    if (next >= lines_per_frame) {
        ++frame_counter;
        ++frames_ended;
        if (cia1) cia1->tod_tick();
        if (cia2) cia2->tod_tick();
        next = 0;
    }
    raster_counter = uint8_t(next);
    control1 = uint8_t((control1 & 0x7F) | ((next >> 1) & kRaster8));
    // The flag latches whatever $D01A holds; only the IRQ output is masked.
    if (raster_compare == next) irq_latch |= kIrqRaster;
    line_pending = true;
    pending_line_raster = uint16_t(finished);
    if (next == 0x30) {
        if (control1 & kDen) {
            den_latched = true;
            den_now = true;
        } else {
            den_now = false;
        }
    }
    if (next == 0) {
        den_latched = false;
        den_now = false;
        force_display_at_58 = false;
        yscroll_latch = control1 & kYScrollMask;
        vc_base = 0;
        refresh_color_cache();
    }
}


// ---- memory ------------------------------------------------------------


// ---- cycle handlers ----------------------------------------------------

void Vic::line_start() {
    const uint32_t line = raster_line();
    frame_row = int32_t(line) - int32_t(first_visible_line);
    line_hidden = frame_row < 0 || frame_row >= int32_t(visible_height);
    if (!line_hidden) {
        row_drawn_at[frame_row] = frames_ended;
        uint32_t* row = frame_buffer.get() + frame_row * kFrameWidth;
        line_fill_ = color_cache[border_color & 15];
        vic_cycle::fill_unrolled<kFrameWidth * 4>(row, line_fill_);
    }
    // Checked once a line: the drawing slots are called directly unless a
    // derived chip replaces them or the shortcuts are off.
    stock_drawing_ = shortcuts && typeid(*this) == typeid(Vic);
    x_pos = -88;
    if (sprite_line_mask_used_) {
        std::memset(sprite_line_mask, 0, sizeof sprite_line_mask);
        sprite_line_mask_used_ = false;
    }
    vic_cycle::fill_unrolled<sizeof foreground_line>(foreground_line, 0);

    const uint32_t top = (control1 & kRsel) ? 51 : 55;
    const uint32_t bottom = (control1 & kRsel) ? top + 200 : top + 192;
    if (line == top && (control1 & kDen)) vertical_border_ff = false;
    if (line == bottom) vertical_border_ff = true;

    c_access_count = 40;
    prefetch_offset = 0;
    prefetch_mode = 0;
    pending_badline_change.flag = false;
    rc_fetch = rc;
    canvas_active = false;
    mc_phase = true;
    // The sequencer has shifted out the last character during the border, so
    // the pixels before the first load of the next line show the background.
    shift_reg = 0;
    vmli = 0;
    rc_reset_done = false;
    shifting_mask_ = shifting_sprites();
}

void Vic::vic_cycle_1() {
    line_start();
    const bool pal = standard != NTSC;
    if (pal) sprite_s3(2);
    draw_cycle<true>();
    if (raster_line() == raster_compare) irq_latch |= kIrqRaster;
    if (pal) sprite_p_access(3);
    badline = badline_condition();
    if (badline) {
        display_state = true;
        display_state_drawn = true;
    }
    set_ba(sprite_dma & 0x18);
}

// Cycles 2-10: s1 and s2 of one sprite, or s3 of one and the p-access of the next.
template <uint32_t C>
void Vic::vic_cycle_early_fetch() {
    static_assert(C >= 2 && C <= 10);
    if constexpr ((C & 1) == 0) {
        const int n = 3 + int(C - 2) / 2;
        sprite_s1(n);
        draw_cycle_at<true>(C);
        sprite_s2(n);
    } else {
        const int n = 3 + int(C - 3) / 2;
        sprite_s3(n);
        draw_cycle_at<true>(C);
        sprite_p_access(n + 1);
    }
    set_ba(sprite_dma & kBaMasks[C]);
}

// The cycles past the line's last (64 and 65 after a switch to PAL): draw only.
void Vic::vic_cycle_draw_only() {
    draw_cycle<true>();
    set_ba(false);
}

void Vic::vic_cycle_11() {
    sprite_s3(7);
    draw_cycle<true>();
    set_ba(false);
}

void Vic::vic_cycle_12() {
    draw_cycle<false>();
    badline = badline_condition();
    if (badline) {
        display_state = true;
        display_state_drawn = true;
    }
    set_ba(matrix_ba());
}

void Vic::vic_cycle_13() {
    draw_cycle<false>();
    set_ba(matrix_ba());
}

void Vic::vic_cycle_14() {
    draw_cycle<false>();
    badline = badline_condition();
    if (badline) {
        display_state = true;
        display_state_drawn = true;
        rc = 0;
        rc_reset_done = true;
    }
    vc = vc_base;
    rc_fetch = rc;
    vmli = 0;
    set_ba(matrix_ba());
}

void Vic::vic_cycle_15() {
    draw_cycle<false>();
    if (badline) c_access();
    crunch_mask = 0;
    set_ba(matrix_ba());
}

// The g-access and the drawing of a canvas cycle: the plain steps where they
// apply, else the full ones.
inline void Vic::canvas_step() {
    if (plain_text_cycle()) [[likely]] {
        draw_plain_text_cycle();
    } else if (plain_border_cycle()) {
        draw_plain_border_cycle();
    } else {
        canvas_step_in_full();
    }
}

// Out of line: the plain steps need no stack frame for its calls.
void Vic::canvas_step_in_full() {
    g_access();
    draw_cycle_with_canvas();
}

// Puts off this cycle's plain step and those of the cycles up to 54 or the
// first in which a sprite draws, when none of them can turn into another
// step without a register write or a bank change (which catch up first): no
// BA change of a $D011 write, no pending $D011 effect or sprite X copy, the
// line's columns in range and, for text, the character data in ROM. On a
// badline the matrix fetches stay in their cycles, so those cycles still
// run, with only the counters the g-access moves.
inline bool Vic::start_canvas_span(bool text) {
    if (stall_cycles != 0 || pending_badline_change.flag || pending_draw_state.flag || render_x_dirty_)
        return false;
    const uint32_t end = std::min<uint32_t>(first_sprite_cycle(), 55);
    if (text) {
        const uint32_t rest = end - 1 - cycle;
        if (vmli + rest > 39 || uint32_t(x_pos) + 8 * rest > uint32_t(kFrameWidth - 8) || !memory) return false;
        canvas_span_glyphs_ = memory->vic_char_rom(uint16_t(char_base | rc_fetch));
        if (!canvas_span_glyphs_) return false;
    } else if (badline) {
        return false;
    }
    canvas_span_text_ = text;
    canvas_span_first_ = cycle;
    canvas_span_end_ = end;
    canvas_span_vmli_ = vmli;
    canvas_span_vc_ = vc;
    if (badline) {
        canvas_skip_end_ = 0;
        span_g_access_counters();
    } else {
        canvas_skip_end_ = end;
    }
    return true;
}

// What a g-access of a put-off badline cycle leaves for its c-access.
inline void Vic::span_g_access_counters() {
    vc = (vc + 1) & 0x3FF;
    vmli = uint8_t(vmli + 1);
}

void Vic::vic_cycle_16_to_54() {
    const uint32_t c = cycle;
    if (c == 16) {
        canvas_active = true;
        if ((control2 & kCsel) && !vertical_border_ff) main_border_ff = false;
    } else if (c == 17 && !(control2 & kCsel) && !vertical_border_ff) {
        main_border_ff = false;
    }
    if (c < canvas_span_end_) {
        // A put-off badline cycle.
        span_g_access_counters();
    } else {
        catch_up();
        // A run may start here; in cycle 16 only while no sprite is fetched,
        // as the sprite counters below may end a sprite and so move its X copy.
        const bool run = c == 17 || sprite_dma == 0;
        if (plain_text_cycle()) [[likely]] {
            if (!(run && start_canvas_span(true))) draw_plain_text_cycle();
        } else if (plain_border_cycle()) {
            if (!(run && start_canvas_span(false))) draw_plain_border_cycle();
        } else {
            canvas_step_in_full();
        }
    }
    if (c == 16) update_sprite_mc_base();
    if (badline) c_access();
    set_ba(matrix_ba());
}

// vic_cycle_16_to_54 without the border opening and the sprite counters of
// cycles 16 and 17.
void Vic::vic_cycle_18_to_54() {
    if (cycle < canvas_span_end_) {
        // A put-off badline cycle.
        span_g_access_counters();
    } else {
        catch_up();
        if (plain_text_cycle()) [[likely]] {
            if (!start_canvas_span(true)) draw_plain_text_cycle();
        } else if (plain_border_cycle()) {
            if (!start_canvas_span(false)) draw_plain_border_cycle();
        } else {
            canvas_step_in_full();
        }
    }
    if (badline) c_access();
    set_ba(matrix_ba());
}

void Vic::vic_cycle_55() {
    catch_up();
    if (!(control2 & kCsel)) main_border_ff = true;
    canvas_step();
    if (control2 & kCsel) main_border_ff = true;
    turn_sprite_dma_on();
    set_ba(sprite_dma & 0x01);
}

void Vic::vic_cycle_56() {
    draw_cycle<false>();
    bus_byte = fetch(0x3FFF);
    turn_sprite_dma_on();
    y_expand_ff ^= sprite_y_expand;
    set_ba(sprite_dma & 0x01);
}

void Vic::vic_cycle_57() {
    canvas_active = false;
    draw_cycle<false>();
    bus_byte = fetch(0x3FFF);
    set_ba(sprite_dma & 0x03);
}

void Vic::vic_cycle_58() {
    draw_cycle<false>();
    row_counter_update();
    sprite_p_access(0);
    load_sprite_display();
    set_ba(sprite_dma & 0x03);
}

// Cycles 59-65: the same pairs for sprites 0-2 (64 and 65 on NTSC only).
template <uint32_t C>
void Vic::vic_cycle_late_fetch() {
    static_assert(C >= 59 && C <= 65);
    switch (C) {
    case 59:
    case 61:
    case 63: {
        const int n = int(C - 59) / 2;
        sprite_s1(n);
        draw_cycle_at<true>(C);
        sprite_s2(n);
        break;
    }
    case 60:
    case 62: {
        const int n = int(C - 60) / 2;
        sprite_s3(n);
        draw_cycle_at<true>(C);
        sprite_p_access(n + 1);
        break;
    }
    case 64:
        draw_cycle_at<true>(C);
        sprite_p_access(3);
        break;
    default:  // 65
        sprite_s3(2);
        draw_cycle_at<true>(C);
        break;
    }
    set_ba(sprite_dma & kBaMasksLate(C));
}

// The row's eighth line ends it: the counter base moves on to where the
// line's fetches left the counter. Nothing else moves it, so a line made bad
// in the middle of a row (FLI) fetches that row's matrix again.
void Vic::row_counter_update() {
    if (display_state && rc == 7) {
        vc_base = vc;
        display_state = false;
    }
    if (display_state || badline) {
        rc = (rc + 1) & 7;
        display_state = true;
    }
    if (force_display_at_58) {
        display_state = true;
        force_display_at_58 = false;
    }
    display_state_drawn = display_state;
}

// ---- badlines that change within a line ---------------------------------

void Vic::schedule_draw_state(uint32_t c) {
    uint32_t next = c + 1;
    if (next > cycles_per_line) next = 1;
    pending_draw_state.flag = true;
    pending_draw_state.value = true;
    pending_draw_state.cycle = next;
}

void Vic::write_control1(uint8_t value, bool live) {
    const uint32_t line = raster_line();
    // Where the write takes effect: for a processor write, the cycle after
    // the one the chip runs next.
    uint32_t eff_line = line;
    uint32_t eff_cycle = cycle;
    if (live) {
        if (cycle >= cycles_per_line) {
            eff_cycle = 1;
            eff_line = (line + 1) % lines_per_frame;
        } else {
            eff_cycle = cycle + 1;
        }
    }
    const uint32_t l = eff_cycle == 1 ? (eff_line + lines_per_frame - 1) % lines_per_frame : eff_line;
    const bool old_den = den_now || den_latched;
    const bool den_bit = (value & kDen) != 0;
    if (l == 0x30 && den_bit) {
        den_latched = true;
        den_now = true;
    }
    if (l == 0x30 && !den_bit && eff_cycle == 1) den_now = false;
    if (l == 0x31 && eff_cycle == 1 && den_bit) den_now = true;

    const uint8_t new_yscroll = value & kYScrollMask;
    const bool new_den = den_now || den_latched;
    // BA answers the new condition in the next cycle, for live and outside
    // writes alike: a line made bad there in cycles 12-54 holds the processor
    // from that cycle to 54, and the chip's fetches follow three cycles later.
    if (cycle >= 12 && cycle <= 54 && line >= 0x30 && line <= 0xF7) {
        const bool was = (line & 7) == yscroll_latch && old_den;
        const bool now = (line & 7) == new_yscroll && new_den;
        if (!was && now) stall_cycles = std::max(stall_cycles, 55 - int32_t(cycle));
    }
    if (new_yscroll != yscroll_latch || new_den != old_den) {
        if (live) {
            // The chip has run the write's own cycle: the one it runs next is
            // the first to see the new condition, so the line's fetches go by
            // that cycle. FLI writes in cycle 14, after that cycle's row
            // counter reset, and the matrix fetches of 15-17 read the bus.
            auto& p = pending_badline_change;
            p.flag = true;
            p.old_yscroll = yscroll_latch;
            p.new_yscroll = new_yscroll;
            p.old_den = old_den;
            p.write_line = uint16_t(line);
            p.write_cycle = cycle;
            p.apply_line = uint16_t(eff_line);
            p.apply_cycle = eff_cycle;
        } else {
            check_badline_state_change(yscroll_latch, new_yscroll, old_den, line, cycle);
        }
    }
    yscroll_latch = new_yscroll;
    control1 = uint8_t((control1 & kRaster8) | (value & 0x7F));
    const uint16_t old_compare = raster_compare;
    raster_compare = uint16_t((raster_compare & 0xFF) | ((value & 0x80) << 1));
    if (raster_compare != old_compare && line == raster_compare) irq_latch |= kIrqRaster;
    update_graphics_mode();
}

void Vic::apply_scheduled_badline_state_change() {
    const auto& p = pending_badline_change;
    if (p.apply_line != raster_line() || p.apply_cycle != cycle) return;
    pending_badline_change.flag = false;
    check_badline_state_change(p.old_yscroll, p.new_yscroll, p.old_den, p.write_line, p.write_cycle);
}

void Vic::check_badline_state_change(uint8_t old_yscroll, uint8_t new_yscroll, bool old_den, uint32_t line,
                                     uint32_t c) {
    if (line < 0x30 || line > 0xF7) return;
    const bool was = (line & 7) == old_yscroll && old_den;
    const bool now = (line & 7) == new_yscroll && (den_now || den_latched);
    if (was && !now) {
        display_state = true;
        display_state_drawn = true;
        if (c >= 15 && !rc_reset_done) {
            rc = 0;
            rc_fetch = 0;
            rc_reset_done = true;
        }
        if (c <= 11) badline = false;
    } else if (!was && now) {
        line_becomes_bad(c);
    }
}

void Vic::line_becomes_bad(uint32_t c) {
    const bool was_display = display_state;
    auto reset_rc = [this] {
        if (!rc_reset_done) {
            rc = 0;
            rc_fetch = 0;
            rc_reset_done = true;
        }
    };
    if (c >= 12 && c <= 54) {
        badline = true;
        display_state = true;
        schedule_draw_state(c);
        if (c <= 14) reset_rc();
        const int32_t s = std::max<int32_t>(int32_t(c), 15);
        const int32_t first = s - 15;
        const int32_t k = 55 - s;
        if (was_display) {
            // BA drops in cycle c and the processor keeps the bus for three
            // cycles more: the matrix fetches before c + 3 read $FF.
            const int32_t on_bus = std::clamp(int32_t(c) + 3 - s, 0, std::min(k, 3));
            prefetch_mode = 2;
            c_access_count = 40;
            prefetch_matrix_row_from_vc_base(first, on_bus, k, false);
        } else {
            vc = vc_base;
            vmli = 0;
            if (first > 0) prefetch_offset = first;
            prefetch_mode = 2;
            c_access_count = uint32_t(k);
            prefetch_matrix_row_from_vc_base(first, std::max(15 - int32_t(c), 0), k, true);
        }
        return;
    }
    badline = true;
    if (c >= 58) {
        force_display_at_58 = true;
        if (c == 58) c_access_count = 0;
    }
    if (c <= 57) {
        display_state = true;
        schedule_draw_state(c);
        if (c >= 15) reset_rc();
        if (c >= 55 && !was_display) {
            c_access_count = 0;
        } else if (c <= 11) {
            vc = vc_base;
            vmli = 0;
        }
    }
}

void Vic::prefetch_matrix_row_from_vc_base(int32_t first, int32_t ff_count, int32_t count, bool from_idle) {
    const int32_t s = std::clamp(first, 0, 40);
    const int32_t r = std::min(40 - s, count);
    const int32_t f = std::min(from_idle ? s : r, ff_count);
    auto read_column = [this](int32_t i) {
        const uint16_t index = uint16_t((vc_base + i) & 0x3FF);
        matrix_line[i] = fetch(uint16_t(video_matrix_base + index));
        color_line[i] = color_ram_nibble(index);
    };
    auto blank_column = [this](int32_t i) {
        matrix_line[i] = 0xFF;
        color_line[i] = 0x0F;
    };
    if (prefetch_offset >= 1 && first >= 1 && prefetch_mode == 2) {
        for (int32_t i = 0; i < s && i < 40; ++i) read_column(i);
    }
    if (from_idle) {
        for (int32_t i = std::max(s - f, 0); i < s && i < 40; ++i) blank_column(i);
        for (int32_t i = s; i < s + r && i < 40; ++i) read_column(i);
    } else {
        for (int32_t i = s; i < s + f && i < 40; ++i) blank_column(i);
        for (int32_t i = s + f; i < s + r && i < 40; ++i) read_column(i);
    }
}
