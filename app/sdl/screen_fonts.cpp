/*
 * Builds the Dear ImGui font atlas the screen draws with. Each role's face is loaded from the
 * first DejaVu directory that holds the file, or falls back to the atlas's default font. Every
 * loaded face, or the default alone when none loaded, gets one custom rectangle per icon glyph.
 * The icons are point tests on a 16 by 16 grid: their rectangles are reserved before the atlas is
 * built and filled in afterwards by sampling each shape into the RGBA texture. So add_icons must
 * run before Build, draw_icon only after Build and GetTexDataAsRGBA32, and the pending list
 * carries the rectangle ids between the two passes.
 */
#include "app/sdl/screen_fonts.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/icon_glyphs.h"

namespace vantrel::app {

namespace {

// Latin-1, punctuation, letterlike symbols (the trade mark sign), arrows,
// technical symbols, box drawing, blocks, geometric shapes and
// miscellaneous symbols (the screen's marks), plus the private-use
// characters of the icons.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2300,
                           0x23FF, 0x2500, 0x25FF, 0x2600, 0x26FF, 0xE000, 0xE00F, 0};

// Searched in this order; the first directory that holds a regular file of the requested name
// wins.
const char* const kFontDirs[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu",
                                 "/usr/local/share/fonts/dejavu"};

// Returns the full path, or an empty string when no listed directory has a regular file by that
// name; a directory or a missing entry counts as not found.
std::string find_font(const char* file) {
    for (const char* dir : kFontDirs) {
        const std::string path = std::string(dir) + "/" + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return {};
}

// The icons, drawn on a 16 by 16 grid: true where a point is inked.
using Shape = std::function<bool(double x, double y)>;

// Point tests in grid units; a point on the boundary counts as inked.
bool in_circle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}
bool in_rect(double x, double y, double x0, double y0, double x1, double y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
// Inked strictly outside radius r0 and up to radius r1 inclusive.
bool in_ring(double x, double y, double cx, double cy, double r0, double r1) {
    return in_circle(x, y, cx, cy, r1) && !in_circle(x, y, cx, cy, r0);
}

// Each name maps to one closure; any name not matched below gets the crossed-out circle at the
// end.
Shape icon_shape(const std::string& name) {
    if (name == "joystick") {
        return [](double x, double y) {
            return in_rect(x, y, 2, 11, 14, 14.5) || in_rect(x, y, 7.2, 5, 8.8, 11) || in_circle(x, y, 8, 4, 2.8);
        };
    }
    if (name == "knobs") {
        return [](double x, double y) {
            return in_rect(x, y, 4.4, 1.5, 5.6, 14.5) || in_rect(x, y, 10.4, 1.5, 11.6, 14.5) ||
                   in_rect(x, y, 2.5, 4, 7.5, 7) || in_rect(x, y, 8.5, 9, 13.5, 12);
        };
    }
    if (name == "target") {
        return [](double x, double y) {
            return in_ring(x, y, 8, 8, 5.2, 7) || in_ring(x, y, 8, 8, 2.2, 3.8) || in_circle(x, y, 8, 8, 1);
        };
    }
    if (name == "mouse") {
        return [](double x, double y) {
            // An ellipse with half-axes 4.5 and 6.5, cut by a vertical slot and a horizontal slot
            // that mark the buttons.
            const double ex = (x - 8) / 4.5, ey = (y - 8.5) / 6.5;
            return ex * ex + ey * ey <= 1.0 && !(in_rect(x, y, 7.4, 1, 8.6, 7) || in_rect(x, y, 3, 6.4, 13, 7.4));
        };
    }
    if (name == "note") {
        return [](double x, double y) {
            const double ex = (x - 5.5) / 3.2, ey = (y - 12) / 2.4;
            // The flag is the part of the 9..13 by 2..6 box on or above the line from (9, 5.6) to
            // (13, 2); at x = 11 it reaches down to y = 3.8.
            return ex * ex + ey * ey <= 1.0 || in_rect(x, y, 7.6, 2, 9, 12) ||
                   (in_rect(x, y, 9, 2, 13, 6) && y - 2 <= (13 - x) * 0.9);
        };
    }
    if (name == "gamepad") {
        return [](double x, double y) {
            // The body's two lower corners are cut away below y = 10.5; the cross and the two
            // button circles are holes in it.
            const bool body = in_rect(x, y, 1, 5, 15, 12) && !(x < 3 && y > 10.5) && !(x > 13 && y > 10.5);
            const bool cross = in_rect(x, y, 3, 7.8, 7, 9.2) || in_rect(x, y, 4.3, 6.5, 5.7, 10.5);
            const bool buttons = in_circle(x, y, 11, 7.5, 1.1) || in_circle(x, y, 12.5, 9.8, 1.1);
            return body && !cross && !buttons;
        };
    }
    if (name == "lock") {
        return [](double x, double y) {
            // The shackle is only the upper half (y <= 7.5) of a ring centred on the top edge of
            // the body.
            return in_rect(x, y, 3, 7.5, 13, 14.5) || (y <= 7.5 && in_ring(x, y, 8, 7.5, 2.8, 4.4));
        };
    }
    if (name == "cassette") {
        return [](double x, double y) {
            return in_rect(x, y, 1, 3, 15, 13) && !in_circle(x, y, 5, 7.5, 1.8) && !in_circle(x, y, 11, 7.5, 1.8) &&
                   !in_rect(x, y, 5, 10.5, 11, 13);
        };
    }
    if (name == "floppy") {
        return [](double x, double y) {
            return in_rect(x, y, 2, 2, 14, 14) && !in_rect(x, y, 4.5, 9, 11.5, 14) && !in_rect(x, y, 9, 2, 11, 5.5);
        };
    }
    if (name == "pause") {
        return [](double x, double y) { return in_rect(x, y, 3.5, 2.5, 6.5, 13.5) || in_rect(x, y, 9.5, 2.5, 12.5, 13.5); };
    }
    if (name == "record") {
        return [](double x, double y) { return in_circle(x, y, 8, 8, 5.5); };
    }
    // "noentry"
    return [](double x, double y) { return in_circle(x, y, 8, 8, 7) && !in_rect(x, y, 3.5, 6.8, 12.5, 9.2); };
}

// Links a rectangle reserved in the atlas to the shape that fills it once the atlas is built.
struct PendingIcon {
    int rect_id;
    Shape shape;
};

void add_icons(ImFontAtlas* atlas, ImFont* font, float size, std::vector<PendingIcon>& pending) {
    // Square icons at 95% of the font size, at least 6 pixels: size 15 gives lround(14.25) = 14,
    // size 7 gives 7.
    const int side = std::max(6, static_cast<int>(std::lround(size * 0.95f)));
    for (const IconGlyph& g : icon_glyphs()) {
        // The advance is one pixel wider than the icon. The vertical offset centres it in the font
        // size: at 15 it is floor(0.5) = 0.
        const int id = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(g.drawn), side, side,
                                                     static_cast<float>(side + 1),
                                                     ImVec2(0.5f, std::floor((size - float(side)) * 0.5f)));
        pending.push_back({id, icon_shape(g.name)});
    }
}

// Coverage by 4 x 4 samples per pixel, as white with that alpha.
void draw_icon(ImFontAtlas* atlas, const PendingIcon& icon, unsigned char* pixels, int width) {
    // The id is the index returned by AddCustomRectFontGlyph.
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(icon.rect_id);
    // A rectangle the packer did not place has no pixels to fill.
    if (!r->IsPacked()) return;
    for (int py = 0; py < r->Height; ++py) {
        for (int px = 0; px < r->Width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Sample centres mapped onto the 16-unit grid: for a 14-pixel icon, pixel 0's
                    // first sample lies at 0.125 * 16 / 14, about 0.14.
                    const double x = (px + (sx + 0.5) / 4.0) * 16.0 / r->Width;
                    const double y = (py + (sy + 0.5) / 4.0) * 16.0 / r->Height;
                    hits += icon.shape(x, y) ? 1 : 0;
                }
            }
            // The texture is row-major RGBA, four bytes per pixel, with width being the whole
            // atlas width.
            unsigned char* p = pixels + (size_t(r->Y + py) * size_t(width) + size_t(r->X + px)) * 4;
            p[0] = p[1] = p[2] = 255;
            // Sixteen samples per pixel: 8 hits give 8 * 255 / 16 = 127 by integer division, and
            // all 16 give 255.
            p[3] = static_cast<unsigned char>(hits * 255 / 16);
        }
    }
}

}  // namespace

// The default font is added first so it stays the atlas's first font. Returns false when Build
// fails or when the DejaVu files are missing; the warning is written only in the second case, and
// only when a pointer is given.
bool ScreenFonts::build(std::string* warning) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    ImFont* fallback = atlas->AddFontDefault();
    const std::string mono = find_font("DejaVuSansMono.ttf");
    const std::string regular = find_font("DejaVuSans.ttf");
    const std::string bold = find_font("DejaVuSans-Bold.ttf");
    // All three files are needed. If any is missing, none is loaded, so the roles never mix DejaVu
    // faces with the default font.
    const bool have_fonts = !mono.empty() && !regular.empty() && !bold.empty();
    if (!have_fonts && warning) *warning = "DejaVu fonts not found (fonts-dejavu-core); using the built-in font";

    std::vector<PendingIcon> pending;
    std::vector<std::pair<ImFont*, float>> with_icons;
    // Returns the default font both when the files are missing and when loading a file fails. Only
    // faces that really loaded are queued for icons.
    auto load = [&](const std::string& path, float size) -> ImFont* {
        ImFont* f = have_fonts ? atlas->AddFontFromFileTTF(path.c_str(), size, nullptr, kRanges) : nullptr;
        if (!f) return fallback;
        with_icons.push_back({f, size});
        return f;
    };
    mono15 = load(mono, 15.0f);
    bold8 = load(bold, 8.0f);
    bold9 = load(bold, 9.0f);
    bold10 = load(bold, 10.0f);
    bold11 = load(bold, 11.0f);
    bold14 = load(bold, 14.0f);
    bold16 = load(bold, 16.0f);
    regular7 = load(regular, 7.0f);
    regular9 = load(regular, 9.0f);
    regular11 = load(regular, 11.0f);
    regular12 = load(regular, 12.0f);
    regular15 = load(regular, 15.0f);
    bold15 = load(bold, 15.0f);
    // With no face loaded, every role points at the default font, so the icons go onto it at 13
    // pixels.
    if (with_icons.empty()) with_icons.push_back({fallback, 13.0f});
    for (const auto& [font, size] : with_icons) add_icons(atlas, font, size, pending);

    // Build packs the reserved rectangles; the icon pixels can only be written after that.
    if (!atlas->Build()) return false;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The icons are written straight into the RGBA buffer this call returns, so they must follow
    // it.
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const PendingIcon& icon : pending) draw_icon(atlas, icon, pixels, width);
    return have_fonts;
}

}  // namespace vantrel::app
