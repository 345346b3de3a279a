// VIC-II register file at $D000-$D03F, reset, the saved-state block and the
// sprite-seam trace.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>

#include "core/chips/vic.h"

// Reads are not pure: $1E and $1F return their collision latch and then clear it. The register
// number is masked to six bits, so $D051 reads the same as $D011.
uint8_t Vic::read_register(uint8_t reg) {
    reg &= 0x3F;
    // $00-$0F interleave X and Y: even numbers are X, odd are Y, and reg >> 1 is the sprite
    // number, e.g. $0B is sprite 5's Y.
    if (reg < 0x10) return (reg & 1) ? sprite_y[reg >> 1] : sprite_x[reg >> 1];
    switch (reg) {
    case 0x10: return sprite_x_msb;
    case 0x11: return control1;
    case 0x12: return raster_counter;
    case 0x13: return light_pen_x;
    case 0x14: return light_pen_y;
    case 0x15: return sprite_enable;
    // The bits in kControl2Unused always read back set, whatever was written.
    case 0x16: return uint8_t(control2 | kControl2Unused);
    case 0x17: return sprite_y_expand;
    case 0x18: return memory_setup;
    case 0x19:
        // Flags latch whatever the mask holds, so bit 7 shows the IRQ output
        // itself, as on the chip: an unmasked flag alone does not set it.
        return uint8_t(0x70 | (irq_latch & 0x0F) | (irq_asserted() ? 0x80 : 0));
    // All eight mask bits are stored, but the top four always read as 1.
    case 0x1A: return uint8_t(irq_mask | 0xF0);
    case 0x1B: return sprite_priority;
    case 0x1C: return sprite_multicolor;
    case 0x1D: return sprite_x_expand;
    case 0x1E: {
        // Read then clear, so a second read returns 0 unless a new collision has been latched in
        // between.
        const uint8_t v = sprite_collision;
        sprite_collision = 0;
        return v;
    }
    case 0x1F: {
        const uint8_t v = background_collision;
        background_collision = 0;
        return v;
    }
    // The colour registers hold four bits; the other four read as 1.
    case 0x20: return uint8_t(border_color | kColorUnused);
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24: return uint8_t(background_color[reg - 0x21] | kColorUnused);
    case 0x25: return uint8_t(sprite_mc0 | kColorUnused);
    case 0x26: return uint8_t(sprite_mc1 | kColorUnused);
    // $2F and $30 exist only while extra_registers_enabled is set; otherwise they read as $FF like
    // the unused registers.
    case 0x2F: return extra_registers_enabled ? reg_2f : 0xFF;
    case 0x30: return extra_registers_enabled ? reg_30 : 0xFF;
    default:
        // $27-$2E are the eight sprite colours, so sprite n is at $27 + n.
        if (reg >= 0x27 && reg <= 0x2E) return uint8_t(sprite_color[reg - 0x27] | kColorUnused);
        return 0xFF;
    }
}

void Vic::write_register(uint8_t reg, uint8_t value, bool live) {
    // catch_up() runs before any register changes, so whatever it brings up to date still sees the
    // old values.
    catch_up();
    reg &= 0x3F;
    if (reg < 0x10) {
        if (reg & 1) {
            sprite_y[reg >> 1] = value;
        } else {
            sprite_x[reg >> 1] = value;
        }
        // Position writes only mark the cached render X positions stale; render_x itself is not
        // touched here.
        render_x_dirty_ = true;
        return;
    }
    switch (reg) {
    case 0x10:
        sprite_x_msb = value;
        render_x_dirty_ = true;
        break;
    case 0x11: write_control1(value, live); break;
    case 0x12: {
        const uint16_t old_compare = raster_compare;
        // Only the low eight compare bits come from this register; bit 8 keeps its previous value.
        raster_compare = uint16_t((raster_compare & 0x100) | value);
        // The raster flag latches at once if the new compare equals the current line, e.g. writing
        // $30 while on line $30. Rewriting the same value does not latch it again.
        if (raster_compare != old_compare && raster_line() == raster_compare) irq_latch |= kIrqRaster;
        break;
    }
    case 0x13:
    // The light pen registers ignore writes.
    case 0x14: break;
    case 0x15: sprite_enable = value; break;
    case 0x16:
        control2 = value;
        update_graphics_mode();
        break;
    case 0x17: {
        // Bits written as 0 clear Y expansion. A sprite whose Y-expand flip-flop is currently
        // clear and whose bit is written as 0 is marked in crunch_mask, and the flip-flop of every
        // such sprite is then set. Example: value $FE with y_expand_ff $00 gives crunch_mask $01
        // and y_expand_ff $01. crunch_mask is replaced, not OR'd.
        const uint8_t cleared = uint8_t(~value);
        crunch_mask = uint8_t(cleared & ~y_expand_ff);
        y_expand_ff |= cleared;
        sprite_y_expand = value;
        break;
    }
    case 0x18:
        // Bits 4-7 select a 1 KB video matrix, bits 1-3 a 2 KB character base, and bit 3 an 8 KB
        // bitmap half. For $18: matrix $0400, characters $2000, bitmap $2000.
        video_matrix_base = uint16_t((value & 0xF0) << 6);
        char_base = uint16_t((value & 0x0E) << 10);
        bitmap_base = uint16_t((value & 0x08) << 10);
        // Bit 0 is stored as 1, so it always reads back set.
        memory_setup = uint8_t(value | 1);
        break;
    // Writing 1 to a flag bit acknowledges that flag; only the low four bits count.
    case 0x19: irq_latch &= uint8_t(~(value & 0x0F)); break;
    case 0x1A: irq_mask = value; break;
    case 0x1B:
        sprite_priority = value;
        render_look_dirty_ = true;
        break;
    case 0x1C:
        sprite_multicolor = value;
        render_look_dirty_ = true;
        break;
    case 0x1D:
        sprite_x_expand = value;
        render_look_dirty_ = true;
        break;
    // Bits set in the written value clear the matching collision bits.
    case 0x1E: sprite_collision &= uint8_t(~value); break;
    case 0x1F: background_collision &= uint8_t(~value); break;
    // The whole byte is stored; reads OR in kColorUnused.
    case 0x20: border_color = value; break;
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24: background_color[reg - 0x21] = value; break;
    case 0x25:
        sprite_mc0 = value;
        render_look_dirty_ = true;
        break;
    case 0x26:
        sprite_mc1 = value;
        render_look_dirty_ = true;
        break;
    case 0x2F:
        // Only bits 0-2 of $2F and bits 0-1 of $30 are kept; the rest are stored as 1.
        if (extra_registers_enabled) reg_2f = uint8_t(value | 0xF8);
        break;
    case 0x30:
        if (extra_registers_enabled) reg_30 = uint8_t(value | 0xFC);
        break;
    default:
        if (reg >= 0x27 && reg <= 0x2E) {
            sprite_color[reg - 0x27] = value;
            render_look_dirty_ = true;
        }
        break;
    }
}

// Clears sequencing, sprite-fetch and drawing state. Registers set through write_register
// (positions, control, colours, mask, compare) and irq_latch are left as they were.
void Vic::reset() {
    catch_up();
    sprite_dma = 0;
    sprite_display = 0;
    sprite_display_prev = 0;
    sprite_display_prev_valid = false;
    std::fill(std::begin(mc), std::end(mc), 0);
    std::fill(std::begin(mc_base), std::end(mc_base), 0);
    std::fill(std::begin(sprite_pointer), std::end(sprite_pointer), 0);
    std::fill(std::begin(sprite_fetch), std::end(sprite_fetch), 0);
    std::fill(std::begin(sprite_data), std::end(sprite_data), 0);
    std::fill(std::begin(sprite_data_ready), std::end(sprite_data_ready), false);
    std::fill(std::begin(sprite_start_raster), std::end(sprite_start_raster), 0);
    render_priority = render_multicolor = render_x_expand = render_mc0 = render_mc1 = 0;
    std::fill(std::begin(render_color), std::end(render_color), 0);
    std::fill(std::begin(render_x), std::end(render_x), 0);
    // All Y-expand flip-flops start set, and no sprite is marked as crunched.
    y_expand_ff = 0xFF;
    crunch_mask = 0;

    raster_counter = 0;
    light_pen_x = 0;
    light_pen_y = 0;
    std::fill(std::begin(matrix_line), std::end(matrix_line), 0);
    std::fill(std::begin(color_line), std::end(color_line), 0);
    vmli = 0;
    den_latched = den_now = false;
    rc = 0;
    rc_reset_done = false;
    rc_fetch = 0;
    vc_base = vc = 0;
    display_state = display_state_drawn = false;
    pending_badline_change = {};
    prefetch_offset = prefetch_mode = 0;
    force_display_at_58 = false;
    yscroll_latch = 0;
    line_pending = false;
    badline = false;
    ba_low = false;
    ba_low_cycles = 0;
    stall_cycles = 0;
    c_access_count = 40;
    x_pos = 0;
    // draw_border_8px returns early on either of these, so nothing is drawn until they are set
    // again.
    line_hidden = true;
    frame_row = -1;
    bus_byte = 0xFF;
    main_border_ff = true;
    vertical_border_ff = true;

    g_data = 0;
    shift_reg = 0;
    latched_char = latched_color = 0;
    mc_phase = true;
    mc_color = 0;
    mc_foreground = false;
    canvas_active = false;
    for (auto& s : sprite_sequencer) s = SpriteSequencer{};
    shifting_mask_ = 0;
    // Both dirty flags are set so the cached render values are rebuilt from the registers, which
    // reset leaves unchanged.
    render_x_dirty_ = true;
    render_look_dirty_ = true;
}

// ---- state block ---------------------------------------------------------

namespace {

// One field list drives both directions, so the layouts cannot drift apart.
template <typename Io>
void state_fields(Io&& io, Vic& v) {
    // The call order here is the byte layout of the block. Reordering, adding or removing a field
    // changes the format, so blocks saved before the change no longer load correctly.
    for (auto& b : v.sprite_x) io.u8(b);
    for (auto& b : v.sprite_y) io.u8(b);
    io.u8(v.sprite_x_msb);
    io.u8(v.sprite_enable);
    io.u8(v.sprite_priority);
    io.u8(v.sprite_multicolor);
    io.u8(v.sprite_x_expand);
    io.u8(v.sprite_y_expand);
    io.u8(v.sprite_mc0);
    io.u8(v.sprite_mc1);
    for (auto& b : v.sprite_color) io.u8(b);
    io.u8(v.sprite_dma);
    io.u8(v.sprite_display);
    // The per-sprite fields are interleaved, five bytes for each sprite, rather than stored as
    // separate arrays.
    for (int n = 0; n < 8; ++n) {
        io.u8(v.mc[n]);
        io.u8(v.mc_base[n]);
        io.flag(v.sprite_flag_saved[n]);
        io.u16(v.sprite_start_raster[n]);
    }
    io.u8(v.sprite_collision);
    io.u8(v.background_collision);
    io.u8(v.border_color);
    for (auto& b : v.background_color) io.u8(b);
    io.flag(v.sprites_over_border);
    io.u8(v.control1);
    io.u8(v.control2);
    io.u8(v.raster_counter);
    io.u16(v.raster_compare);
    io.u8(v.irq_latch);
    io.u8(v.irq_mask);
    io.u8(v.light_pen_x);
    io.u8(v.light_pen_y);
    io.u8(v.memory_setup);
}

// Each u8 or flag is one byte, and each u16 is two bytes, low byte first.
struct Writer {
    std::ostream& out;
    void u8(uint8_t& b) { out.put(char(b)); }
    void flag(bool& f) { out.put(f ? 1 : 0); }
    void u16(uint16_t& w) {
        out.put(char(w & 0xFF));
        out.put(char(w >> 8));
    }
};

// At end of stream a field is left at its current value rather than zeroed, so a short block
// leaves the remaining fields untouched.
struct Reader {
    std::istream& in;
    bool get(uint8_t& b) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) return false;
        b = uint8_t(c);
        return true;
    }
    void u8(uint8_t& b) { get(b); }
    void flag(bool& f) {
        uint8_t b;
        if (get(b)) f = b != 0;
    }
    void u16(uint16_t& w) {
        uint8_t lo, hi;
        // The word is assigned only when both bytes arrive.
        if (get(lo) && get(hi)) w = uint16_t(lo | (hi << 8));
    }
};

}  // namespace

bool Vic::save_state(std::ostream& out) const {
    // state_fields takes a non-const Vic&, but Writer only reads the fields it is given.
    state_fields(Writer{out}, const_cast<Vic&>(*this));
    return bool(out);
}

bool Vic::load_state(std::istream& in) {
    catch_up();
    state_fields(Reader{in}, *this);
    // The derived bases are not in the block, so they are rebuilt from memory_setup exactly as a
    // $D018 write does.
    video_matrix_base = uint16_t((memory_setup & 0xF0) << 6);
    char_base = uint16_t((memory_setup & 0x0E) << 10);
    bitmap_base = uint16_t((memory_setup & 0x08) << 10);
    update_graphics_mode();
    sprite_display_prev = sprite_display;
    sprite_display_prev_valid = false;
    // bus_byte is not saved and restarts at $FF, as after reset.
    bus_byte = 0xFF;
    render_x_dirty_ = true;
    render_look_dirty_ = true;
    // Returns false if the stream ran short. Fields read before that point have already been
    // applied.
    return !in.fail();
}

// ---- diagnostic trace ----------------------------------------------------

namespace {

// Prefixes each line with the local time to the millisecond and flushes stderr after every line.
// localtime_r is the POSIX thread-safe form.
void trace_log(const char* tag, const std::string& text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::cerr << stamp << tag << text << '\n' << std::flush;
}

// On when the variable is set, non-empty and not exactly "0", so "false" or "00" also count as on.
bool env_switch(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// 32-bit FNV-1a: each byte is XORed in, then multiplied by the prime. add(const T&) hashes the
// object's raw bytes.
struct Fnv {
    uint32_t h = 2166136261u;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    }
    template <typename T>
    void add(const T& v) {
        add(&v, sizeof v);
    }
};

}  // namespace

void Vic::read_trace_settings() {
    trace_enabled = env_switch("VANTREL_EOB_TRACE");
    trace_sprites = env_switch("VANTREL_EOB_TRACE_SPRITES");
    if (!trace_enabled) return;
    // The window is six unsigned numbers separated by colons, e.g. "0:100:50:60:1:63". Raster
    // values must be at most 511 and cycle values at most 65; frame values are not bounded.
    if (const char* w = std::getenv("VANTREL_EOB_TRACE_WINDOW")) {
        unsigned f0, f1, r0, r1, c0, c1;
        if (std::sscanf(w, "%u:%u:%u:%u:%u:%u", &f0, &f1, &r0, &r1, &c0, &c1) == 6 && r0 <= 511 && r1 <= 511 &&
            c0 <= 65 && c1 <= 65) {
            trace_frame_first = f0;
            trace_frame_last = f1;
            trace_raster_first = uint16_t(r0);
            trace_raster_last = uint16_t(r1);
            trace_cycle_first = uint8_t(c0);
            trace_cycle_last = uint8_t(c1);
        } else {
            // On a bad window the previous window stays, and it is still reported as enabled
            // below.
            trace_log("[MAIN] ", std::string("SEAMTRACE: invalid VANTREL_EOB_TRACE_WINDOW='") + w +
                                     "' (expected frame0:frame1:raster0:raster1:cycle0:cycle1)");
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "SEAMTRACE: enabled window frame=%u..%u raster=%u..%u cycle=%u..%u",
                  trace_frame_first, trace_frame_last, unsigned(trace_raster_first), unsigned(trace_raster_last),
                  unsigned(trace_cycle_first), unsigned(trace_cycle_last));
    trace_log("[MAIN] ", line);
}

void Vic::trace_sprite_cycle() {
    if (line_hidden) return;
    // The raster line is rebuilt from the frame row, so lines without a frame row are not traced.
    const int raster = frame_row + int(first_visible_line);
    if (frame_counter < trace_frame_first || frame_counter > trace_frame_last) return;
    if (raster < trace_raster_first || raster > trace_raster_last) return;
    if (cycle < trace_cycle_first || cycle > trace_cycle_last) return;
    // A cycle is logged only while a sprite is displayed, a sequencer is shifting, or the cycle is
    // one of a fixed list.
    bool busy = sprite_display != 0 || cycle == 1 || cycle == 3 || cycle == 5 || cycle == 7 || cycle == 9 ||
                cycle == 11 || cycle == 60 || cycle == 62 || cycle == 65;
    for (const auto& s : sprite_sequencer) busy = busy || s.shifting;
    if (!busy) return;

    // Two hashes summarise the sprite sequencers and the character/canvas state, so a change in
    // that state shows as a different value without dumping it in full.
    Fnv srh;
    for (const auto& s : sprite_sequencer) {
        srh.add(s.shift_data);
        srh.add(s.pixel_code);
        srh.add(s.sprite_mc_phase);
        srh.add(s.x_expand_ff);
        srh.add(s.shifting);
        srh.add(s.armed);
    }
    Fnv cah;
    cah.add(shift_reg);
    cah.add(latched_char);
    cah.add(latched_color);
    cah.add(mc_phase);
    cah.add(matrix_line, sizeof matrix_line);
    cah.add(color_line, sizeof color_line);
    cah.add(vc);
    cah.add(vc_base);
    cah.add(rc);
    cah.add(vmli);

    char text[320];
    std::snprintf(text, sizeof text,
                  "SEAMCYC frame=%u rstr=%d cyc=%d disp=%02X dispd=%02X dma=%02X d010=%02X d017=%02X d01D=%02X "
                  "d018=%02X vc=%03X vcb=%03X rc=%u vmli=%02X srh=%08X cah=%08X",
                  frame_counter, raster, int(cycle), sprite_display, sprite_display_prev, sprite_dma, sprite_x_msb,
                  sprite_y_expand, sprite_x_expand, memory_setup, unsigned(vc), unsigned(vc_base), unsigned(rc),
                  unsigned(vmli), srh.h, cah.h);
    trace_log("[SEAM] ", text);
    // Per-sprite lines are written only when the sprite switch is also on, eight per traced cycle.
    // Data fields are masked to 24 bits.
    if (!trace_sprites) return;
    for (int n = 0; n < 8; ++n) {
        const auto& s = sprite_sequencer[n];
        std::snprintf(text, sizeof text,
                      "SEAMSR frame=%u rstr=%d cyc=%d spr=%d act=%u ld=%u exp=%u mcfl=%u col=%u data=%06X pre=%u "
                      "pdat=%06X asm=%06X mc=%02X mcb=%02X",
                      frame_counter, raster, int(cycle), n, unsigned(s.shifting), unsigned(s.armed),
                      unsigned(s.x_expand_ff), unsigned(s.sprite_mc_phase), unsigned(s.pixel_code),
                      unsigned(s.shift_data & 0xFFFFFF), unsigned(sprite_data_ready[n]),
                      unsigned(sprite_data[n] & 0xFFFFFF), unsigned(sprite_fetch[n] & 0xFFFFFF), unsigned(mc[n]),
                      unsigned(mc_base[n]));
        trace_log("[SEAM] ", text);
    }
}
