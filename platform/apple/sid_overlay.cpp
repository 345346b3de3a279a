// The SID player's display over the picture: an information panel at the
// top and a 16-band spectrum of the voices with falling bars.
#include "platform/apple/sid_overlay.h"

#include <algorithm>
#include <string>

#include "core/chips/sid.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "platform/apple/platform_core.h"

namespace vantrel::apple {

namespace {

// Pairs a character with its eight row bytes; lookups scan the table linearly.
struct GlyphRow {
    char c;
    SidOverlayGlyph rows;
};

constexpr GlyphRow kGlyphs[] = {
    {'0', {0x1E, 0x21, 0x25, 0x29, 0x31, 0x21, 0x1E, 0x00}}, {'1', {0x04, 0x0C, 0x14, 0x04, 0x04, 0x04, 0x1F, 0x00}},
    {'2', {0x1E, 0x21, 0x01, 0x06, 0x18, 0x20, 0x3F, 0x00}}, {'3', {0x1E, 0x21, 0x01, 0x0E, 0x01, 0x21, 0x1E, 0x00}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x3F, 0x02, 0x02, 0x00}}, {'5', {0x3F, 0x20, 0x3E, 0x01, 0x01, 0x21, 0x1E, 0x00}},
    {'6', {0x0E, 0x10, 0x20, 0x3E, 0x21, 0x21, 0x1E, 0x00}}, {'7', {0x3F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10, 0x00}},
    {'8', {0x1E, 0x21, 0x21, 0x1E, 0x21, 0x21, 0x1E, 0x00}}, {'9', {0x1E, 0x21, 0x21, 0x1F, 0x01, 0x02, 0x1C, 0x00}},
    {'A', {0x1C, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22, 0x00}}, {'B', {0x3C, 0x22, 0x22, 0x3C, 0x22, 0x22, 0x3C, 0x00}},
    {'C', {0x1C, 0x22, 0x20, 0x20, 0x20, 0x22, 0x1C, 0x00}}, {'D', {0x38, 0x24, 0x22, 0x22, 0x22, 0x24, 0x38, 0x00}},
    {'E', {0x3E, 0x20, 0x20, 0x3C, 0x20, 0x20, 0x3E, 0x00}}, {'F', {0x3E, 0x20, 0x20, 0x3C, 0x20, 0x20, 0x20, 0x00}},
    {'G', {0x1C, 0x22, 0x20, 0x2E, 0x22, 0x22, 0x1C, 0x00}}, {'H', {0x22, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22, 0x00}},
    {'I', {0x1C, 0x08, 0x08, 0x08, 0x08, 0x08, 0x1C, 0x00}}, {'J', {0x06, 0x02, 0x02, 0x02, 0x22, 0x22, 0x1C, 0x00}},
    {'K', {0x22, 0x24, 0x28, 0x30, 0x28, 0x24, 0x22, 0x00}}, {'L', {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x3E, 0x00}},
    {'M', {0x22, 0x36, 0x2A, 0x2A, 0x22, 0x22, 0x22, 0x00}}, {'N', {0x22, 0x32, 0x2A, 0x26, 0x22, 0x22, 0x22, 0x00}},
    {'O', {0x1C, 0x22, 0x22, 0x22, 0x22, 0x22, 0x1C, 0x00}}, {'P', {0x3C, 0x22, 0x22, 0x3C, 0x20, 0x20, 0x20, 0x00}},
    {'Q', {0x1C, 0x22, 0x22, 0x22, 0x2A, 0x26, 0x1D, 0x00}}, {'R', {0x3C, 0x22, 0x22, 0x3C, 0x28, 0x24, 0x22, 0x00}},
    {'S', {0x1E, 0x20, 0x20, 0x1C, 0x02, 0x02, 0x3C, 0x00}}, {'T', {0x3F, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00}},
    {'U', {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x1C, 0x00}}, {'V', {0x22, 0x22, 0x22, 0x22, 0x22, 0x14, 0x08, 0x00}},
    {'W', {0x22, 0x22, 0x22, 0x2A, 0x2A, 0x2A, 0x14, 0x00}}, {'X', {0x22, 0x22, 0x14, 0x08, 0x14, 0x22, 0x22, 0x00}},
    {'Y', {0x22, 0x22, 0x14, 0x08, 0x08, 0x08, 0x08, 0x00}}, {'Z', {0x3E, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3E, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00}}, {':', {0x00, 0x30, 0x30, 0x00, 0x00, 0x30, 0x30, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00}}, {'/', {0x00, 0x03, 0x0C, 0x30, 0xC0, 0x00, 0x00, 0x00}},
    {'>', {0x00, 0x30, 0x0C, 0x03, 0x0C, 0x30, 0x00, 0x00}}, {'<', {0x00, 0x0C, 0x30, 0xC0, 0x30, 0x0C, 0x00, 0x00}},
    {'(', {0x0C, 0x18, 0x30, 0x30, 0x30, 0x18, 0x0C, 0x00}}, {')', {0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x18, 0x30, 0x00}},
};
// Fixes the glyph count, so adding or removing a glyph means updating this check too.
static_assert(std::size(kGlyphs) == 44);

// kC64Palette indices.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kWhite = 1;
constexpr uint8_t kRed = 2;
constexpr uint8_t kCyan = 3;
constexpr uint8_t kGreen = 5;
constexpr uint8_t kYellow = 7;
constexpr uint8_t kOrange = 8;
constexpr uint8_t kLightRed = 10;
constexpr uint8_t kDarkGrey = 11;
constexpr uint8_t kGrey = 12;
constexpr uint8_t kLightGreen = 13;
constexpr uint8_t kLightBlue = 14;
constexpr uint8_t kLightGrey = 15;
// A full 32-bit pixel value rather than a palette index, written directly by overlayPutPixel.
constexpr uint32_t kSeparatorColour = 0xFF5B5B5B;

// Information panel, 360 pixels wide, centred.
constexpr int kPanelWidth = 360;
// Panel geometry: vertical positions are absolute frame rows, horizontal ones are offsets from the
// panel's centred left edge.
constexpr int kPanelTop = 12;
constexpr int kPanelHeight = 110;
constexpr int kSeparatorRow = 58;
constexpr int kSeparatorWidth = 352;
constexpr int kBarLeft = 8;
constexpr int kBarTop = 74;
constexpr int kBarWidth = 344;
constexpr int kBarHeight = 6;
// Pixels inside the progress bar's one-pixel border: kBarWidth 344 minus 2.
constexpr int kBarInner = 342;
constexpr int kSidLineX = 260;

// Spectrum: 16 bars of 18 segments.
constexpr int kSpectrumWidth = 200;
constexpr int kSpectrumHeight = 98;
// Moves the spectrum box down from the vertical centre so it clears the information panel.
constexpr int kSpectrumDrop = 28;
constexpr int kBands = 16;
constexpr int kSegments = 18;
// Voices quieter than this add nothing to any band.
constexpr float kAudibleLevel = 0.01f;
// A rising bar closes this fraction of its gap each frame (0.2 towards 0.7 becomes 0.4); a falling
// bar drops by kFall (0.4 becomes 0.35).
constexpr float kRise = 0.4f;
constexpr float kFall = 0.05f;
// Upper edges of bands 0-14 in frequency-register units; band 15 is the rest.
constexpr uint16_t kBandTops[kBands - 1] = {500,   1000,  1500,  2000,  3000,  4000,  5000, 6000,
                                           8000,  10000, 12000, 14000, 16000, 20000, 25000};

struct SegmentColours {
    uint8_t base;
    uint8_t highlight;
};

// j counts segments from the bottom: 0 to 5 green, 6 to 8 light green, 9 to 11 yellow, 12 to 14
// orange, 15 to 17 red, each with a lighter top highlight.
SegmentColours segment_colours(int j) {
    if (j <= 5) return {kGreen, kLightGreen};
    if (j <= 8) return {kLightGreen, kYellow};
    if (j <= 11) return {kYellow, kOrange};
    if (j <= 14) return {kOrange, kRed};
    return {kRed, kLightRed};
}

// Returns the first band whose upper edge exceeds the frequency: 1000 is not below 1000 but is
// below 1500, so it falls in band 2; 25000 and above land in band 15.
int band_of(uint16_t frequency) {
    for (int b = 0; b < kBands - 1; ++b) {
        if (frequency < kBandTops[b]) return b;
    }
    return kBands - 1;
}

// The index is masked to its low four bits, so any value maps into the sixteen-colour palette.
uint32_t palette(uint8_t index) { return kC64Palette[index & 0x0F]; }

}  // namespace

// Lowercase letters are folded to uppercase before the linear search; characters not in the table,
// space included, give null.
const SidOverlayGlyph* sid_overlay_glyph_for_char(char c) {
    const char upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (const GlyphRow& g : kGlyphs) {
        if (g.c == upper) return &g.rows;
    }
    return nullptr;
}

void ApplePlatformCore::overlayPutPixel(int x, int y, uint32_t colour) {
    // Clips to the frame; the second check also stops writes when the buffer holds fewer pixels
    // than width times height.
    if (x < 0 || y < 0 || x >= frame_width_ || y >= frame_height_) return;
    const size_t at = size_t(y) * size_t(frame_width_) + size_t(x);
    if (at < frame_buffer_size_) frame_buffer_[at] = colour;
}

// Fills the whole rectangle, then draws the one-pixel border over its edges in the border colour.
void ApplePlatformCore::overlayDrawBox(int x, int y, int width, int height, uint8_t border, uint8_t fill) {
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) overlayPutPixel(column, row, palette(fill));
    }
    // Without this, a positive width with zero height would still draw border rows above the box.
    if (width <= 0 || height <= 0) return;
    for (int column = x; column < x + width; ++column) {
        overlayPutPixel(column, y, palette(border));
        overlayPutPixel(column, y + height - 1, palette(border));
    }
    for (int row = y; row < y + height; ++row) {
        overlayPutPixel(x, row, palette(border));
        overlayPutPixel(x + width - 1, row, palette(border));
    }
}

void ApplePlatformCore::overlayDrawGlyph(int x, int y, const std::array<uint8_t, 8>* glyph, uint8_t foreground,
                                         uint8_t background) {
    if (glyph == nullptr) return;
    // Background bits are painted too, so each glyph covers its full 8 x 8 cell.
    for (int row = 0; row < 8; ++row) {
        const uint8_t bits = (*glyph)[size_t(row)];
        for (int bit = 0; bit < 8; ++bit) {
            const bool set = (bits & (0x80 >> bit)) != 0;
            overlayPutPixel(x + bit, y + row, palette(set ? foreground : background));
        }
    }
}

void ApplePlatformCore::overlayDrawText(int x, int y, const std::string& text, uint8_t foreground,
                                        uint8_t background) {
    for (const char c : text) {
        // Stops once the pen is within 16 pixels of the right edge, cutting the text rather than
        // letting glyphs run off.
        if (x > frame_width_ - 16) break;
        overlayDrawGlyph(x, y, sid_overlay_glyph_for_char(c), foreground, background);
        // The pen advances a full cell even for characters with no glyph, so spaces leave a gap
        // showing what was drawn beneath.
        x += 8;
    }
}

// Draws only for a machine with a SID player; both panel routines rely on that check for their
// pointer dereferences.
void ApplePlatformCore::renderSidOverlay() {
    C64* c64 = machine();
    if (c64 == nullptr || !c64->sid_player) return;
    if (initialized_ && c64->sid_player->playing) {
        renderSidInfoPanel();
        renderSidSpectrumPanel();
    } else {
        // The next tune's bars start from empty.
        sid_overlay_bars_.fill(0.0f);
    }
}

void ApplePlatformCore::renderSidInfoPanel() {
    const C64& c64 = *machine();
    const SidPlayer& player = *c64.sid_player;
    // Centred horizontally; on a frame narrower than the panel, x0 goes negative and
    // overlayPutPixel clips the overflow.
    const int x0 = (frame_width_ - kPanelWidth) / 2;

    overlayDrawBox(x0, kPanelTop, kPanelWidth, kPanelHeight, kLightBlue, kBlack);
    overlayDrawGlyph(x0 + 8, 20, sid_overlay_glyph_for_char('>'), kCyan, kBlack);
    overlayDrawText(x0 + 18, 20, player.name.empty() ? "UNKNOWN TITLE" : player.name, kWhite, kBlack);
    overlayDrawGlyph(x0 + 8, 32, sid_overlay_glyph_for_char('<'), kGreen, kBlack);
    overlayDrawText(x0 + 18, 32, player.author.empty() ? "UNKNOWN AUTHOR" : player.author, kLightGreen, kBlack);
    if (!player.released.empty()) overlayDrawText(x0 + 18, 44, "(C) " + player.released, kLightGrey, kBlack);
    // The separator row is drawn only when the frame is tall enough to contain it.
    if (frame_height_ > kSeparatorRow) {
        for (int x = x0 + 4; x < x0 + 4 + kSeparatorWidth; ++x) overlayPutPixel(x, kSeparatorRow, kSeparatorColour);
    }

    // current_song is zero-based, so the first of three tunes reads "SONG 1 / 3".
    const std::string song =
        "SONG " + std::to_string(player.current_song + 1) + " / " + std::to_string(player.songs);
    overlayDrawText(x0 + 8, 64, song, kYellow, kBlack);

    const bool second = c64.sid_slots[1] != nullptr;
    const bool third = c64.sid_slots[2] != nullptr;
    // A third SID counts as three even without a second. Colours: one mono SID light green, one
    // SID with stereo output cyan, two SIDs cyan, three yellow.
    const int count = third ? 3 : second ? 2 : 1;
    std::string sids = std::to_string(count) + "-SID";
    uint8_t colour = kLightGreen;
    if (second || third) {
        sids += " STEREO";
        colour = count == 2 ? kCyan : kYellow;
    } else if (c64.stereo_output) {
        sids += " STEREO";
        colour = kCyan;
    }
    overlayDrawText(x0 + kSidLineX, 64, sids, colour, kBlack);

    overlayDrawBox(x0 + kBarLeft, kBarTop, kBarWidth, kBarHeight, kGrey, kDarkGrey);
    const float progress = player.song_progress_01();
    // The fraction is rounded to whole pixels and clamped to the inner width: 0.5 gives 171 of
    // 342.
    const int length = std::clamp(int(progress * float(kBarInner) + 0.5f), 0, kBarInner);
    if (length > 0) {
        // Green below 70 percent of the tune, yellow below 90, red after.
        const uint8_t fill = progress < 0.7f ? kGreen : progress < 0.9f ? kYellow : kRed;
        // The four rows between the bar's top and bottom border rows.
        for (int y = kBarTop + 1; y <= kBarTop + 4; ++y) {
            for (int x = x0 + kBarLeft + 1; x <= x0 + kBarLeft + length; ++x) overlayPutPixel(x, y, palette(fill));
        }
    }

    // The song-change hint appears only when there is more than one song.
    if (player.songs > 1) overlayDrawText(x0 + 8, 84, "ARROW KEYS: PREV/NEXT SONG", kGrey, kBlack);
}

void ApplePlatformCore::renderSidSpectrumPanel() {
    const C64& c64 = *machine();
    std::array<float, kBands> sums{};
    // Each present SID adds the level of every audible voice to the band of its frequency; a
    // band's sum can pass 1 and is clamped once folded into the bar.
    for (size_t s = 0; s < 3; ++s) {
        const Sid* sid = c64.sid_slots[s].get();
        if (sid == nullptr) continue;
        Sid::VoiceMeter meters[3];
        sid->get_voice_debug(meters);
        for (const Sid::VoiceMeter& v : meters) {
            if (v.level >= kAudibleLevel) sums[size_t(band_of(v.frequency))] += v.level;
        }
    }

    const int left = (frame_width_ - kSpectrumWidth) / 2;
    const int top = (frame_height_ - kSpectrumHeight) / 2;
    // The box spans top + 28 to top + 125; segment rows below run from top + 33 up to top + 121
    // inside it.
    overlayDrawBox(left, top + kSpectrumDrop, kSpectrumWidth, kSpectrumHeight, kLightBlue, kBlack);

    for (int i = 0; i < kBands; ++i) {
        float& bar = sid_overlay_bars_[size_t(i)];
        const float sum = sums[size_t(i)];
        const float next = sum > bar ? bar + (sum - bar) * kRise : bar - kFall;
        // The bar keeps its smoothed value in sid_overlay_bars_ between frames, clamped to 0 to 1.
        bar = std::clamp(next, 0.0f, 1.0f);
        // Truncated to whole segments: a bar at 0.5 lights 9 of 18.
        const int lit = int(bar * float(kSegments));
        for (int j = 0; j < kSegments; ++j) {
            const SegmentColours colours = segment_colours(j);
            // Bars sit 12 pixels apart and are 9 wide, so the sixteenth ends at left + 190, inside
            // the 200-pixel box.
            const int x_first = left + 2 + 12 * i;
            // Segments are 4 rows tall on a 5-row pitch, stacking upward from top + 118 for j = 0.
            const int y_first = top + 118 - 5 * j;
            for (int y = y_first; y < y_first + 4; ++y) {
                for (int dx = 0; dx < 9; ++dx) {
                    uint8_t colour = kDarkGrey;
                    // A lit segment gets its highlight colour on its top row, columns 1 to 7;
                    // unlit segments stay dark grey.
                    if (j < lit) colour = (y == y_first && dx >= 1 && dx <= 7) ? colours.highlight : colours.base;
                    overlayPutPixel(x_first + dx, y, palette(colour));
                }
            }
        }
    }
}

}  // namespace vantrel::apple
