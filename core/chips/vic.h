#pragma once

#include <cstdint>
#include <iosfwd>

class Memory;
class Cpu;
class C64;
class Cia1;
class Cia2;

// The VIC-II video chip, stepped once per machine cycle.
class Vic {
public:
    enum VideoStandard : int32_t { PAL = 0, NTSC = 1 };
    static constexpr int kFrameWidth = 384;
    static constexpr int kFrameHeight = 272;

    explicit Vic(VideoStandard standard);
    Vic(const Vic&) = delete;
    Vic& operator=(const Vic&) = delete;
    virtual ~Vic();

    // Wiring, set by the machine after construction (not owned).
    Memory* memory = nullptr;
    Cpu* cpu = nullptr;
    C64* machine = nullptr;
    Cia1* cia1 = nullptr;
    Cia2* cia2 = nullptr;

    void set_palette(int32_t palette);
    int32_t palette_type = 0;
    VideoStandard standard = PAL;
    void set_video_standard(VideoStandard standard);
    void reset();
    void tick(uint8_t n);
    void render_pending_line();
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value, bool live);

    uint32_t frame_counter = 0;
    uint32_t cycle = 1;  // the cycle the next tick runs, 1-based
    uint32_t cycles_per_line = 63;
    uint32_t visible_height = 272;
    bool line_pending = false;
    uint8_t irq_latch = 0;
    uint8_t irq_mask = 0;

    // Bus arbitration signals read by the master clock and the processor.
    bool ba_low = false;
    uint32_t ba_low_cycles = 0;
    int32_t stall_cycles = 0;

    bool irq_asserted() const { return (irq_latch & irq_mask & 0x0F) != 0; }
    bool stall_condition() const {
        return stall_cycles > 0 || (ba_low && ba_low_cycles >= (cycles_per_line == 63 ? 3u : 2u));
    }

    // 384 x 272 pixels, 0xFFRRGGBB.
    const uint32_t* frame_pixels() const;

    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);

    virtual uint8_t dtv_palette_reg(uint8_t) const { return 0; }
    virtual void set_dtv_palette_reg(uint8_t, uint8_t) {}
};
