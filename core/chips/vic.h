#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

class Memory;
class Cpu;
class C64;
class Cia1;
class Cia2;
struct RewindOverlay;

// Index 0-7 of the built-in palettes; 8 or more shows palette 0.
using PaletteType = int32_t;

// The VIC-II video chip, stepped once per machine cycle.
//
// Every handler in `cycle_handlers` does the chip's memory accesses for one
// bus cycle and draws that cycle's 8 pixels straight into the frame buffer.
// State is kept in plain public members: the machine, the saved-state code,
// the time-travel manager and the tests read and set them directly.
class Vic {
public:
    enum VideoStandard : int32_t { PAL = 0, NTSC = 1 };
    static constexpr int kFrameWidth = 384;
    static constexpr int kFrameHeight = 272;
    static constexpr int kStateSize = 92;

    // $D011
    static constexpr uint8_t kYScrollMask = 0x07;
    static constexpr uint8_t kRsel = 0x08;
    static constexpr uint8_t kDen = 0x10;
    static constexpr uint8_t kBmm = 0x20;
    static constexpr uint8_t kEcm = 0x40;
    static constexpr uint8_t kRaster8 = 0x80;
    // $D016
    static constexpr uint8_t kXScrollMask = 0x07;
    static constexpr uint8_t kCsel = 0x08;
    static constexpr uint8_t kMcm = 0x10;
    // Bits without a latch on the chip read as 1; the registers keep what was
    // written, for drawing and for the state block.
    static constexpr uint8_t kControl2Unused = 0xC0;
    static constexpr uint8_t kColorUnused = 0xF0;
    // $D019 / $D01A
    static constexpr uint8_t kIrqRaster = 0x01;
    static constexpr uint8_t kIrqSpriteBackground = 0x02;
    static constexpr uint8_t kIrqSpriteSprite = 0x04;
    static constexpr uint8_t kIrqLightPen = 0x08;

    explicit Vic(VideoStandard standard);
    Vic(const Vic&) = delete;
    Vic& operator=(const Vic&) = delete;

    // Drawing slots replaced by the Direct-to-TV chip; called once per cycle.
    virtual void draw_canvas_8px();
    virtual void draw_border_8px();
    virtual ~Vic();
    virtual uint32_t get_color(uint8_t c) const { return palette[c & 15]; }
    virtual void enable_dtv_features(bool) {}
    virtual bool dtv_mode() const { return false; }
    virtual uint32_t get_dtv_color(uint8_t) const { return 0; }
    virtual uint8_t dtv_palette_reg(uint8_t) const { return 0; }
    virtual void set_dtv_palette_reg(uint8_t, uint8_t) {}

    // Wiring, set by the machine after construction (not owned).
    Memory* memory = nullptr;
    // Set by the master clock for a frame that starts with `memory` wired and
    // no cartridge loaded (only the host loads one, between frames): the
    // fetches then skip asking for one.
    bool no_cartridge_fetch = false;
    Cpu* cpu = nullptr;
    C64* machine = nullptr;
    Cia1* cia1 = nullptr;
    Cia2* cia2 = nullptr;
    // What the rewind overlay draws, filled by the rewind history; set by the
    // machine next to `machine`.
    const RewindOverlay* rewind_overlay = nullptr;
    // Seconds shown by the on-screen stopwatch; nothing is drawn while empty.
    std::function<double()> elapsed_seconds;

    void set_palette(PaletteType palette);
    PaletteType palette_type = 0;
    VideoStandard standard = PAL;
    void set_video_standard(VideoStandard standard);
    void init_cycle_table();
    void reset();
    [[gnu::noinline]] void tick(uint8_t n);
    // tick(1), inline in the master clock's loop.
    void tick_one() {
        if (cycle < canvas_skip_end_) {
            // A canvas cycle whose work is put off (see start_canvas_span).
            ++cycle;
            return;
        }
        if (pending_badline_change.flag || pending_draw_state.flag) [[unlikely]] {
            tick(1);
            return;
        }
        cycle_handlers[cycle](*this);
        if (stall_cycles >= 1) --stall_cycles;
        if (cycle++ >= cycles_per_line) [[unlikely]] {
            cycle = 1;
            step_raster_line_pre();
        }
    }
    [[gnu::noinline]] void render_pending_line();
    // Does the canvas work of the current line that was put off until
    // something could see it. Called before anything outside the chip
    // changes what its fetches read mid-line (CIA 2's bank bits); register
    // writes and the chip's own later cycles call it themselves.
    void catch_up() {
        if (canvas_span_end_ != 0) [[unlikely]]
            finish_canvas_span();
    }
    // Darkens, tints and labels the finished frame while a rewind is in
    // effect; at most once a frame, so a second request (the rewind manager
    // asks again after its step) cannot darken it twice or print over the text.
    void render_retro_replay_overlay();
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value, bool live);

    // Light pen and light gun; coordinates are frame-buffer pixels.
    void set_light_pen_position(int x, int y);
    void trigger_light_pen(int x, int y);
    bool is_pixel_bright(int x, int y) const;

    // ---- Timing -------------------------------------------------------
    // Plain functions rather than member pointers: the call needs no test
    // for a virtual member.
    using CycleHandler = void (*)(Vic&);
    CycleHandler cycle_handlers[66] = {};
    template <void (Vic::*Handler)()>
    static void run_handler(Vic& vic) {
        (vic.*Handler)();
    }
    uint32_t lines_per_frame = 312;
    uint32_t frame_counter = 0;
    uint32_t cycle = 1;  // the cycle the next tick runs, 1-based
    uint32_t cycles_per_line = 63;
    uint32_t first_visible_line = 16;
    uint32_t visible_height = 272;

    // The full 9-bit raster line.
    uint32_t raster_line() const { return raster_counter | ((control1 & kRaster8) << 1); }

    // ---- Register file -----------------------------------------------
    uint8_t sprite_x[8] = {};
    uint8_t sprite_y[8] = {};
    uint8_t sprite_x_msb = 0;
    uint8_t control1 = 0;  // bit 7 is always bit 8 of the raster line
    uint8_t raster_counter = 0;
    uint16_t raster_compare = 0;
    uint8_t light_pen_x = 0;
    uint8_t light_pen_y = 0;
    uint8_t sprite_enable = 0;
    uint8_t control2 = 0;
    uint8_t sprite_y_expand = 0;
    uint8_t memory_setup = 0x01;
    uint16_t video_matrix_base = 0;
    uint16_t char_base = 0;
    uint16_t bitmap_base = 0;
    uint8_t irq_latch = 0;
    uint8_t irq_mask = 0;
    uint8_t sprite_priority = 0;
    uint8_t sprite_multicolor = 0;
    uint8_t sprite_x_expand = 0;
    uint8_t sprite_collision = 0;
    uint8_t background_collision = 0;
    uint8_t border_color = 0;
    uint8_t background_color[4] = {};
    uint8_t sprite_mc0 = 0;
    uint8_t sprite_mc1 = 0;
    uint8_t sprite_color[8] = {};
    bool extra_registers_enabled = false;
    uint8_t reg_2f = 0xFF;
    uint8_t reg_30 = 0xFC;
    int32_t graphics_mode = 0;

    // ---- Badline and display state ------------------------------------
    struct PendingDrawState {
        bool flag = false;
        bool value = false;
        uint32_t cycle = 0;
    };
    struct PendingBadlineChange {
        bool flag = false;
        uint8_t old_yscroll = 0;
        uint8_t new_yscroll = 0;
        bool old_den = false;
        uint16_t apply_line = 0;
        uint32_t apply_cycle = 0;
        uint16_t write_line = 0;
        uint32_t write_cycle = 0;
    };
    bool badline = false;
    bool den_latched = false;
    bool den_now = false;
    uint8_t yscroll_latch = 0;
    uint8_t rc = 0;
    bool rc_reset_done = false;
    uint8_t rc_fetch = 0;
    uint16_t vc_base = 0;
    uint16_t vc = 0;
    uint8_t vmli = 0;
    bool display_state = false;
    bool display_state_drawn = false;
    PendingDrawState pending_draw_state;
    PendingBadlineChange pending_badline_change;
    uint32_t c_access_count = 40;
    int32_t prefetch_offset = 0;
    int32_t prefetch_mode = 0;  // 2: the current matrix row was fetched at once
    bool force_display_at_58 = false;

    // ---- Bus arbitration ----------------------------------------------
    bool ba_low = false;
    uint32_t ba_low_cycles = 0;
    // Cycles for which BA stays low for a badline that a $D011 write made in
    // the middle of the line: set at the write, so BA drops in the very next
    // cycle and stays low to cycle 54.
    int32_t stall_cycles = 0;
    uint8_t bus_byte = 0xFF;

    bool irq_asserted() const { return (irq_latch & irq_mask & 0x0F) != 0; }
    // The processor's RDY input. BA drops three cycles before the chip takes
    // the bus, and the 6510 stops at its first read while BA is low; its
    // writes go on, and it never writes more than three cycles in a row, so
    // it is off the bus by the time the chip's accesses begin.
    bool stall_condition() const { return stall_cycles > 0 || ba_low; }

    // ---- Fetches and pixel pipeline -----------------------------------
    int32_t x_pos = 0;
    int32_t frame_row = -1;
    bool line_hidden = true;
    uint8_t matrix_line[40] = {};
    uint8_t color_line[40] = {};
    uint8_t g_data = 0;
    uint8_t shift_reg = 0;
    uint8_t latched_char = 0;
    uint8_t latched_color = 0;
    bool mc_phase = true;
    uint8_t mc_color = 0;
    bool mc_foreground = false;
    bool canvas_active = false;
    bool main_border_ff = true;
    bool vertical_border_ff = true;
    bool sprites_over_border = false;
    uint8_t sprite_line_mask[kFrameWidth] = {};
    uint8_t foreground_line[kFrameWidth] = {};

    // ---- Sprites ------------------------------------------------------
    uint8_t sprite_dma = 0;
    uint8_t sprite_display = 0;
    uint8_t sprite_display_prev = 0;
    bool sprite_display_prev_valid = false;
    uint8_t mc[8] = {};
    uint8_t mc_base[8] = {};
    uint16_t sprite_pointer[8] = {};
    uint32_t sprite_fetch[8] = {};
    uint32_t sprite_data[8] = {};
    bool sprite_data_ready[8] = {};
    uint8_t y_expand_ff = 0xFF;
    uint8_t crunch_mask = 0;
    uint16_t sprite_start_raster[8] = {};
    bool sprite_flag_saved[8] = {};

    uint8_t render_priority = 0;
    uint8_t render_multicolor = 0;
    uint8_t render_x_expand = 0;
    uint8_t render_mc0 = 0;
    uint8_t render_mc1 = 0;
    uint8_t render_color[8] = {};
    uint16_t render_x[8] = {};

    struct SpriteSequencer {
        uint32_t shift_data = 0;  // 24 significant bits
        uint8_t pixel_code = 0;
        bool sprite_mc_phase = true;
        bool x_expand_ff = true;
        bool shifting = false;
        bool armed = false;
    };
    SpriteSequencer sprite_sequencer[8];

    // ---- Frame buffer and palette -------------------------------------
    // 384 x 272 pixels, 0xFFRRGGBB.
    const uint32_t* frame_pixels() const { return frame_buffer.get(); }
    std::unique_ptr<uint32_t[]> frame_buffer;
    // Frames ended since construction, and for each row of the picture the
    // count when the row was last drawn: a host that takes the buffer
    // away in exchange for another learns which rows are the newest.
    uint64_t frames_ended = 0;
    uint64_t row_drawn_at[kFrameHeight] = {};
    // Every row of the frame that ended last was drawn in it, and none since.
    bool last_frame_whole() const;
    bool line_pending = false;
    uint16_t pending_line_raster = 0;
    static constexpr int32_t narrow_border_fill = 8;
    uint32_t palette[16] = {};
    // get_color() of each colour number, refreshed by set_palette() and at every
    // frame start so that drawing needs no virtual call per pixel. A subclass
    // whose get_color() changes between frames calls refresh_color_cache().
    uint32_t color_cache[16] = {};
    void refresh_color_cache();

    // The drawing and sprite shortcuts (a border drawn only where its colour
    // changed, an idle canvas behind the border, the common two-colour
    // cycle, a plain text or idle border cycle done in one step, runs of
    // those put off and drawn at once, the sprite unit skipped with no
    // sprite drawing, a quiet sprite cycle shifted sprite by sprite);
    // switched off only to check them against the full path. Taken up at
    // the next line.
    bool shortcuts = true;

    // ---- Diagnostic trace ----------------------------------------------
    bool trace_enabled = false;
    bool trace_sprites = false;
    uint32_t trace_frame_first = 1205;
    uint32_t trace_frame_last = 1220;
    uint16_t trace_raster_first = 80;
    uint16_t trace_raster_last = 220;
    uint8_t trace_cycle_first = 1;
    uint8_t trace_cycle_last = 63;

    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);

    // ---- Sequencing steps (public so tests and the DTV chip can drive them)
    void step_raster_line_pre();
    bool badline_condition() const;
    void apply_scheduled_badline_state_change();
    void check_badline_state_change(uint8_t old_yscroll, uint8_t new_yscroll, bool old_den,
                                    uint32_t line, uint32_t c);
    void line_becomes_bad(uint32_t c);
    void prefetch_matrix_row_from_vc_base(int32_t first, int32_t ff_count, int32_t count,
                                          bool from_idle);
    [[gnu::always_inline]] inline void c_access();
    [[gnu::always_inline]] inline void g_access();
    void draw_sprites_8px();
    void latch_sprite_render_registers();
    void turn_sprite_dma_on();
    void update_graphics_mode();

    void vic_cycle_1();
    void vic_cycle_draw_only();
    void vic_cycle_11();
    void vic_cycle_12();
    void vic_cycle_13();
    void vic_cycle_14();
    void vic_cycle_15();
    void vic_cycle_16_to_54();
    void vic_cycle_18_to_54();
    [[gnu::always_inline]] inline void canvas_step();
    [[gnu::noinline]] void canvas_step_in_full();
    void vic_cycle_55();
    void vic_cycle_56();
    void vic_cycle_57();
    void vic_cycle_58();
    // The sprite fetch cycles with their number known when compiled.
    template <uint32_t C>
    void vic_cycle_early_fetch();
    template <uint32_t C>
    void vic_cycle_late_fetch();

private:
    // The frame the rewind overlay last went over.
    bool overlay_drawn_ = false;
    uint32_t overlay_frame_ = 0;

    [[gnu::always_inline]] inline uint8_t fetch(uint16_t address) const;
    [[gnu::always_inline]] inline uint8_t fetch_graphics(uint16_t address) const;
    uint8_t color_ram_nibble(uint16_t index) const;
    [[gnu::always_inline]] inline void set_ba(bool wanted);
    // BA in cycles 12-54: the badline, or one a $D011 write has just made.
    bool matrix_ba() const { return badline || stall_cycles > 0; }
    template <bool Fetch>
    [[gnu::always_inline]] inline void draw_cycle();
    template <bool Fetch>
    [[gnu::always_inline]] inline void draw_cycle_at(uint32_t now);
    [[gnu::always_inline]] inline void draw_cycle_with_canvas();
    static constexpr uint32_t kNoSpriteCycle = 66;
    [[gnu::always_inline]] inline uint8_t active_sprites(uint8_t prev) const;
    [[gnu::always_inline]] inline uint32_t first_sprite_cycle() const;
    [[gnu::always_inline]] inline bool plain_text_cycle() const;
    [[gnu::always_inline]] inline void draw_plain_text_cycle();
    [[gnu::always_inline]] inline bool plain_border_cycle() const;
    [[gnu::always_inline]] inline void draw_plain_border_cycle();
    void line_start();
    [[gnu::always_inline]] inline void sprite_p_access(int n);
    [[gnu::always_inline]] inline void sprite_s1(int n);
    [[gnu::always_inline]] inline void sprite_s2(int n);
    [[gnu::always_inline]] inline void sprite_s3(int n);
    void update_sprite_mc_base();
    void row_counter_update();
    void load_sprite_display();
    void write_control1(uint8_t value, bool live);
    void schedule_draw_state(uint32_t c);
    template <int Mode>
    void draw_canvas_mode(uint32_t* out);
    template <int Mode>
    void draw_loaded_two_colour(uint32_t* out);
    template <bool Shortcuts>
    [[gnu::always_inline]] inline void draw_canvas_8px_as();
    template <bool Shortcuts>
    [[gnu::always_inline]] inline void draw_canvas_into(uint32_t* out);
    [[gnu::always_inline]] inline void canvas_load();
    void sprite_cycle_events(uint8_t t_set, int k);
    void trace_sprite_cycle();
    uint8_t shifting_sprites() const;
    [[gnu::always_inline]] inline void arm_sequencer(int n);
    template <bool Fetch>
    [[gnu::always_inline]] inline void sprite_step();
    template <bool Fetch>
    [[gnu::always_inline]] inline void sprite_step_at(uint32_t now);
    template <bool Fetch>
    [[gnu::always_inline]] inline void slot_sprite_step();
    void sprite_step_in_full();
    void run_sprite_unit(uint32_t c, uint8_t prev);
    [[gnu::noinline]] void shift_sprites(uint8_t prev, uint8_t active, uint8_t s_set, uint8_t t_set);
    [[gnu::noinline]] void shift_sprites_quiet(uint8_t prev, uint8_t active);
    [[gnu::always_inline]] inline void start_sequencer(SpriteSequencer& s, int n);
    [[gnu::always_inline]] static inline void shift_sequencer(SpriteSequencer& s, bool multicolor, bool wide);
    [[gnu::always_inline]] inline void latch_render_copies();
    // The sprites shown in the cycle before; after a reset or a restored
    // state, those shown now.
    uint8_t sprites_shown_before() const {
        return sprite_display_prev_valid ? sprite_display_prev : sprite_display;
    }
    [[gnu::always_inline]] inline void end_sprite_cycle();
    void latch_render_look();
    void latch_render_x();

    // A run of plain canvas cycles (the plain text or idle border step) in
    // cycles 16-54 with nothing in them that the rest of the machine sees,
    // from canvas_span_first_ (where the row was at column
    // canvas_span_vmli_ and count canvas_span_vc_) to before
    // canvas_span_end_. finish_canvas_span draws them at once before the
    // next register write, bank change or cycle after the run; tick_one
    // skips the run's cycles up to canvas_skip_end_, which is 0 on a badline
    // where the matrix fetches run in their cycles. The character data must
    // come from ROM, which no write can change.
    uint32_t canvas_span_end_ = 0;
    uint32_t canvas_skip_end_ = 0;
    uint32_t canvas_span_first_ = 0;
    uint8_t canvas_span_vmli_ = 0;
    uint16_t canvas_span_vc_ = 0;
    bool canvas_span_text_ = false;
    const uint8_t* canvas_span_glyphs_ = nullptr;
    [[gnu::always_inline]] inline bool start_canvas_span(bool text);
    [[gnu::always_inline]] inline void span_g_access_counters();
    [[gnu::noinline]] void finish_canvas_span();

    // Sprites whose sequencer is shifting, kept beside the records so that
    // the sprite unit can skip idle cycles; rebuilt at every line start.
    uint8_t shifting_mask_ = 0;
    // Set when a sprite X or DMA change may move a render copy of X.
    bool render_x_dirty_ = true;
    // Set when a write of the sprite colour, priority, multicolour or
    // expansion registers may have made their render copies stale; also by
    // reset and load_state, the other ways those registers change.
    bool render_look_dirty_ = true;
    // Set when a sprite pixel went into sprite_line_mask since the line's
    // start cleared it.
    bool sprite_line_mask_used_ = true;
    // The colour line_start() filled the current row with.
    uint32_t line_fill_ = 0;
    // This object is a plain Vic: its drawing slots need no virtual call.
    bool stock_drawing_ = false;
    void read_trace_settings();
    void render_stopwatch();
    void draw_overlay_text(const char* text, int x0);
};

// One row of the built-in palettes: id, display name and colours 0-15.
struct VicPaletteInfo {
    const char* id;
    const char* name;
    uint8_t rgb[16][3];
};
extern const VicPaletteInfo kPalettes[8];

// 8x8 glyph of the overlay font (bit 7 leftmost, bottom row blank).
const uint8_t* get_retro_font_glyph(char c);
