// Placeholder so the rest of the core links while the VIC-II is built.
#include "core/chips/vic.h"

#include <istream>
#include <ostream>

namespace {
uint32_t g_placeholder_frame[Vic::kFrameWidth * Vic::kFrameHeight];
}

Vic::Vic(VideoStandard s) : standard(s) { set_video_standard(s); }
Vic::~Vic() = default;
void Vic::set_palette(int32_t p) { palette_type = p; }
void Vic::set_video_standard(VideoStandard s) {
    standard = s;
    cycles_per_line = s == PAL ? 63 : 65;
    visible_height = s == PAL ? 272 : 248;
}
void Vic::reset() {}
void Vic::tick(uint8_t n) {
    for (uint8_t i = 0; i < n; ++i) {
        if (++cycle > cycles_per_line) cycle = 1;
    }
}
void Vic::render_pending_line() { line_pending = false; }
uint8_t Vic::read_register(uint8_t) { return 0xFF; }
void Vic::write_register(uint8_t, uint8_t, bool) {}
const uint32_t* Vic::frame_pixels() const { return g_placeholder_frame; }
bool Vic::save_state(std::ostream& out) const { return bool(out); }
bool Vic::load_state(std::istream& in) { return bool(in); }
