/*
 * Draws the emulator screen's own controls into ImGui's background draw list, from the layout,
 * status content and views an EmulatorScreen supplies. The order is touch controls, floating
 * buttons, status strip, pause overlay, quick command bar and keyboard, the snapshot carousel,
 * then the save flash, so each later part covers the earlier ones. Text is passed through
 * drawable_text and drawn with the ScreenFonts faces; shapes are made from filled rectangles,
 * circles, quads and lines. It owns two GL textures, for the carousel preview and the flash
 * picture, each uploaded only when its picture's generation changes and deleted in the destructor.
 * paint also records messageBox_, the rectangle of a wrapped status message, left empty when none
 * is shown.
 */
#include "app/sdl/screen_painter.h"

// Must be defined before the GL headers so that glext.h declares the extension functions as
// prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/icon_glyphs.h"

namespace vantrel::app {

namespace {

enum class Align { left, centre, right };

ImVec2 v(double x, double y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// Alpha runs from 0 to 1, is clamped, then rounded: 0.5 becomes 128.
ImU32 rgba(int r, int g, int b, double a) {
    return IM_COL32(r, g, b, static_cast<int>(std::lround(std::clamp(a, 0.0, 1.0) * 255.0)));
}

// The platform's named colours, as close as a plain palette gets.
ImU32 colour(UiColour c, double alpha = 1.0) {
    switch (c) {
        case UiColour::darkGray: return rgba(85, 85, 85, alpha);
        case UiColour::lightGray: return rgba(170, 170, 170, alpha);
        case UiColour::gray: return rgba(128, 128, 128, alpha);
        case UiColour::green: return rgba(52, 199, 89, alpha);
        case UiColour::cyan: return rgba(0, 220, 230, alpha);
        case UiColour::yellow: return rgba(255, 204, 0, alpha);
        case UiColour::red: return rgba(255, 59, 48, alpha);
        case UiColour::white: return rgba(255, 255, 255, alpha);
        case UiColour::blue: return rgba(10, 132, 255, alpha);
    }
    // Reached only for a value outside the listed enumerators; it is drawn white.
    return rgba(255, 255, 255, alpha);
}

// Measured at the font's own size, with no wrap limit.
float text_width(ImFont* font, const std::string& drawn) {
    return font->CalcTextSizeA(font->FontSize, 1e9f, 0.0f, drawn.c_str(), drawn.c_str() + drawn.size()).x;
}

// One line of coloured runs in a rectangle, vertically centred, clipped to it.
void draw_runs(ImDrawList* d, ImFont* font, const Rect& r, const std::vector<StatusRun>& runs, Align align,
               const Rect& clip_rect) {
    // Each run's text is converted and measured first, because the line is placed by the total
    // width of all runs.
    std::vector<std::string> drawn;
    float total = 0.0f;
    for (const StatusRun& run : runs) {
        drawn.push_back(drawable_text(run.text));
        total += text_width(font, drawn.back());
    }
    double x = r.x;
    // Centred: with midX 100 and a total width of 40, drawing starts at x = 80.
    if (align == Align::centre) x = r.midX() - total / 2.0;
    if (align == Align::right) x = r.maxX() - total;
    const double y = r.midY() - font->FontSize / 2.0;
    // AddText takes the clip as x0, y0, x1, y1; runs that overflow the label are cut at its edges.
    const ImVec4 clip(static_cast<float>(clip_rect.x), static_cast<float>(clip_rect.y),
                      static_cast<float>(clip_rect.maxX()), static_cast<float>(clip_rect.maxY()));
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string& t = drawn[i];
        d->AddText(font, font->FontSize, v(x, y), colour(runs[i].colour), t.c_str(), t.c_str() + t.size(), 0.0f,
                   &clip);
        x += text_width(font, t);
    }
}

// Text broken into lines at line feeds and at a width.
std::vector<std::string> wrap_lines(ImFont* font, float s, const std::string& t, double width) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Uses <= so that an empty text, or one ending in a line feed, still yields a final empty
    // line: "a\n" gives "a" and "".
    while (start <= t.size()) {
        const size_t nl = t.find('\n', start);
        const std::string paragraph = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        const char* p = paragraph.c_str();
        const char* end = p + paragraph.size();
        if (p == end) lines.emplace_back();
        while (p < end) {
            // CalcWordWrapPositionA takes a scale, so s / FontSize measures the wrap at the
            // drawing size s rather than the font's own size.
            const char* wrap = font->CalcWordWrapPositionA(s / font->FontSize, p, end, static_cast<float>(width));
            // Each line takes at least one byte, so a width narrower than one character still
            // moves forward instead of looping.
            if (wrap == p) wrap = p + 1;
            lines.emplace_back(p, wrap);
            // Spaces at a break are dropped from the start of the next line.
            p = wrap;
            while (p < end && *p == ' ') ++p;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Lines broken at line feeds and at the rectangle's width, each aligned.
void draw_text(ImDrawList* d, ImFont* font, const Rect& r, const std::string& text, ImU32 col, Align align,
               float size = 0.0f) {
    // A size of 0 means the font's own size.
    const float s = size > 0.0f ? size : font->FontSize;
    const std::vector<std::string> lines = wrap_lines(font, s, drawable_text(text), r.width);
    const double line_h = s * 1.2;
    double y = r.midY() - line_h * static_cast<double>(lines.size()) / 2.0 + (line_h - s) / 2.0;
    for (const std::string& line : lines) {
        // Measured at s, the size actually drawn, so the alignment matches what appears.
        const float w = font->CalcTextSizeA(s, 1e9f, 0.0f, line.c_str(), line.c_str() + line.size()).x;
        double x = r.x;
        if (align == Align::centre) x = r.midX() - w / 2.0;
        if (align == Align::right) x = r.maxX() - w;
        d->AddText(font, s, v(x, y), col, line.c_str(), line.c_str() + line.size());
        y += line_h;
    }
}

void fill(ImDrawList* d, const Rect& r, ImU32 col, double radius = 0.0) {
    d->AddRectFilled(v(r.x, r.y), v(r.maxX(), r.maxY()), col, static_cast<float>(radius));
}

// The inner rectangle is given relative to the outer one's origin.
Rect inside(const Rect& outer, const Rect& inner) {
    return {outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
}

// The glyphs of the three top buttons, drawn as lines.
void draw_glyph(ImDrawList* d, EmulatorScreen::Button b, const Rect& r, ImU32 col) {
    // Offsets are fixed pixels around the centre, whatever the rectangle's size.
    const double cx = r.midX(), cy = r.midY();
    switch (b) {
        case EmulatorScreen::Button::menu:
            for (int i = -1; i <= 1; ++i) d->AddLine(v(cx - 9, cy + 6 * i), v(cx + 9, cy + 6 * i), col, 2.0f);
            break;
        case EmulatorScreen::Button::keyboard:
            d->AddRect(v(cx - 11, cy - 7), v(cx + 11, cy + 7), col, 2.0f, 0, 1.5f);
            for (int row = 0; row < 2; ++row) {
                for (int k = 0; k < 5; ++k) {
                    fill(d, {cx - 8.5 + k * 3.6, cy - 4 + row * 3.5, 2, 2}, col);
                }
            }
            d->AddLine(v(cx - 5, cy + 4), v(cx + 5, cy + 4), col, 1.5f);
            break;
        case EmulatorScreen::Button::systemKeyboard:
            d->AddLine(v(cx, cy - 9), v(cx, cy + 9), col, 2.0f);
            d->AddLine(v(cx - 4, cy - 9), v(cx + 4, cy - 9), col, 2.0f);
            d->AddLine(v(cx - 4, cy + 9), v(cx + 4, cy + 9), col, 2.0f);
            break;
        // Any other button draws no glyph.
        default:
            break;
    }
}

// Rgba components run from 0 to 1, and the two alphas multiply: c.a 0.95 times 0.5 gives 0.475,
// which becomes 121.
ImU32 rgba(const Rgba& c, double alpha) {
    return rgba(int(std::lround(c.r * 255.0)), int(std::lround(c.g * 255.0)), int(std::lround(c.b * 255.0)),
                c.a * alpha);
}

constexpr double kPi = 3.14159265358979323846;
constexpr Rgba kWhite{1.0, 1.0, 1.0, 1.0};
constexpr Rgba kKnobRed{0.85, 0.2, 0.2, 0.95};

Rgba white(double a) { return {1.0, 1.0, 1.0, a}; }

// A colour of 0 skips that part, so a stroke-only or fill-only circle passes 0 for the other
// colour.
void circle(ImDrawList* d, double cx, double cy, double r, ImU32 fill_col, ImU32 stroke_col = 0, float width = 0.0f) {
    if (fill_col) d->AddCircleFilled(v(cx, cy), static_cast<float>(r), fill_col, 48);
    if (stroke_col && width > 0.0f) d->AddCircle(v(cx, cy), static_cast<float>(r), stroke_col, 48, width);
}

// A line with round caps.
void round_line(ImDrawList* d, double x0, double y0, double x1, double y1, ImU32 col, double width) {
    d->AddLine(v(x0, y0), v(x1, y1), col, static_cast<float>(width));
    circle(d, x0, y0, width / 2.0, col);
    circle(d, x1, y1, width / 2.0, col);
}

// The stick: base disc, eight lights, centre dot, shaft and ball.
void draw_stick(ImDrawList* d, const DPadView& s, double ox, double oy) {
    // ox, oy is the top-left of the stick's frame on screen; the view's centres and radii are
    // relative to that frame.
    const double a = s.alpha, R = s.radius(), cx = ox + s.centerX(), cy = oy + s.centerY();
    circle(d, cx, cy, R, rgba(0, 0, 0, 0.5 * a), rgba(white(0.4), a), 2.0f);
    for (int i = 0; i < 8; ++i) {
        // A ring sector is not convex: it is filled as thin quads.
        const ImU32 col = rgba(s.lights()[size_t(i)] ? DPadView::activeColor : DPadView::inactiveColor, a);
        // Light i is centred on its angle and spans the half width to either side, between the
        // inner and outer radius fractions of R.
        const double mid = DPadView::lightCentreDegrees(i) * kPi / 180.0;
        const double half = DPadView::kLightHalfWidthDegrees * kPi / 180.0;
        const double r0 = DPadView::kLightInnerRadius * R, r1 = DPadView::kLightOuterRadius * R;
        constexpr int kSteps = 8;
        for (int k = 0; k < kSteps; ++k) {
            // Slice k covers one eighth of the light's span, from t0 to t1, so the eight quads
            // together follow the arc.
            const double t0 = mid - half + 2.0 * half * k / kSteps, t1 = mid - half + 2.0 * half * (k + 1) / kSteps;
            d->AddQuadFilled(v(cx + r0 * std::cos(t0), cy + r0 * std::sin(t0)),
                             v(cx + r1 * std::cos(t0), cy + r1 * std::sin(t0)),
                             v(cx + r1 * std::cos(t1), cy + r1 * std::sin(t1)),
                             v(cx + r0 * std::cos(t1), cy + r0 * std::sin(t1)), col);
        }
    }
    circle(d, cx, cy, 0.15 * R, rgba(128, 128, 128, 0.4 * a));
    const double bx = ox + s.ballCenterX(), by = oy + s.ballCenterY();
    // The shaft runs from the base centre to the ball's current position, with round caps.
    round_line(d, cx, cy, bx, by, rgba(white(0.7), a), s.shaftWidth());
    circle(d, bx, by, s.ballRadius(), rgba(kKnobRed, a), rgba(white(0.5), a), 1.0f);
}

// The paddle knob: base, ring, twelve ticks, pointer and knob.
void draw_paddle(ImDrawList* d, const PaddleView& p, double ox, double oy) {
    const double a = p.alpha, R = p.radius(), cx = ox + p.centerX(), cy = oy + p.centerY();
    circle(d, cx, cy, R, rgba(0, 0, 0, 0.5 * a));
    circle(d, cx, cy, PaddleView::kRingRadius * R, 0, rgba(white(0.35), a), 2.0f);
    for (int k = 0; k < PaddleView::kTicks; ++k) {
        // Tick 0 points straight up, and the ticks advance clockwise in screen coordinates, where
        // y grows downwards.
        const double t = -kPi / 2.0 + k * 2.0 * kPi / PaddleView::kTicks;
        const double r0 = PaddleView::kTickInnerRadius * R, r1 = PaddleView::kTickOuterRadius * R;
        d->AddLine(v(cx + r0 * std::cos(t), cy + r0 * std::sin(t)), v(cx + r1 * std::cos(t), cy + r1 * std::sin(t)),
                   rgba(white(0.5), a), 1.0f);
    }
    const double kx = ox + p.knobCenterX(), ky = oy + p.knobCenterY();
    round_line(d, cx, cy, kx, ky, rgba(white(0.7), a), 3.0);
    circle(d, kx, ky, p.knobRadius(), rgba(kKnobRed, a), rgba(white(0.6), a), 1.0f);
}

// Key caps show symbols where the key's name is long.
std::string cap_text(const std::string& label) {
    // Labels not in the map are drawn as given; the two-line caps are split at the line feed by
    // draw_text.
    static const std::map<std::string, std::string> caps = {
        {"ARROW LEFT", "\u2190"}, {"ARROW UP", "\u2191"},    {"CRSR DOWN", "\u21E9"},  {"CRSR RIGHT", "\u21E8"},
        {"RUN/STOP", "RUN\nSTOP"}, {"SHIFT LOCK", "SHIFT\nLOCK"}, {"HOME", "CLR\nHOME"}, {"DEL", "INST\nDEL"}};
    const auto it = caps.find(label);
    return it == caps.end() ? label : it->second;
}

}  // namespace

// An id of 0 means the texture was never created, so there is nothing to delete.
ScreenPainter::~ScreenPainter() {
    for (Texture* t : {&preview_, &flash_}) {
        if (t->id) glDeleteTextures(1, &t->id);
    }
}

// Returns 0 for an empty picture and leaves any earlier texture untouched; callers then draw a
// placeholder or nothing.
unsigned ScreenPainter::texture_for(Texture& t, const EmulatorScreen::Picture& picture) {
    if (picture.pixels.empty()) return 0;
    // The cache is keyed on the generation: the same generation returns the existing texture
    // without another upload.
    if (t.id && t.generation == picture.generation) return t.id;
    if (!t.id) glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read as packed runs of picture.width four-byte pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // 0xFFRRGGBB words lie blue, green, red, alpha in memory.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 picture.pixels.data());
    t.generation = picture.generation;
    return t.id;
}

void ScreenPainter::paintControls(ImDrawList* d, const VirtualControlsView& view) const {
    if (view.hidden) return;
    // The sub-views' frames are relative to the controls' own frame f.
    const Rect& f = view.frame();
    const DPadView& stick = view.dpadView();
    if (!stick.hidden) draw_stick(d, stick, f.x + stick.frame().x, f.y + stick.frame().y);
    const PaddleView& knob = view.paddleView();
    if (!knob.hidden) draw_paddle(d, knob, f.x + knob.frame().x, f.y + knob.frame().y);
    for (const FireButtonView* b : {&view.fireButton(), &view.fire2Button()}) {
        if (b->hidden) continue;
        // The press scales the whole button about its centre.
        const double k = b->scale(), a = b->alpha;
        const double cx = f.x + b->frame().x + b->centerX(), cy = f.y + b->frame().y + b->centerY();
        const double r = b->discRadius() * k;
        circle(d, cx, cy, r, rgba(b->discColor(), a), rgba(white(0.5), a), 2.0f);
        // While pressed, a translucent white disc is laid over the coloured one.
        if (b->isPressed()) circle(d, cx, cy, r, rgba(white(0.3), a));
        const Rect& lf = b->labelFrame();
        // The label frame is scaled about the button's centre. With k = 0.9 and a label 10 pixels
        // left of the centre, it starts 9 pixels left of cx.
        const Rect label{cx + (lf.x - b->centerX()) * k, cy + (lf.y - b->centerY()) * k, lf.width * k, lf.height * k};
        // The label's font size scales with the button.
        draw_text(d, fonts_.regular12, label, b->label(), rgba(kWhite, a), Align::centre,
                  static_cast<float>(b->labelFontSize() * k));
    }
}

void ScreenPainter::paintAutofire(ImDrawList* d, const ScreenLayout& l, const StatusBarContent& s) const {
    // The title, track, thumb and state label are all placed relative to the autofire button.
    fill(d, l.autofireButton, rgba(0, 0, 0, 0.5), 22);
    draw_text(d, fonts_.bold9, inside(l.autofireButton, l.autofireTitle), "Autofire", colour(s.autofireTitleColour),
              Align::centre);
    const Rect track = inside(l.autofireButton, l.autofireTrack);
    fill(d, track, s.autofireTrackOn ? colour(UiColour::green, 0.8) : colour(UiColour::darkGray, 0.7), 6);
    d->AddRect(v(track.x, track.y), v(track.maxX(), track.maxY()), rgba(255, 255, 255, 0.25), 6.0f, 0, 1.0f);
    {
        const Rect thumb = inside(l.autofireButton, l.autofireThumb);
        // The thumb turns about its own centre by autofireThumbRotation radians; its corners go
        // from top-left round to bottom-left.
        const double c = std::cos(l.autofireThumbRotation), sn = std::sin(l.autofireThumbRotation);
        ImVec2 corners[4];
        const double hx = thumb.width / 2.0, hy = thumb.height / 2.0;
        const double dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
        for (int i = 0; i < 4; ++i) {
            corners[i] = v(thumb.midX() + dx[i] * c - dy[i] * sn, thumb.midY() + dx[i] * sn + dy[i] * c);
        }
        d->AddQuadFilled(corners[0], corners[1], corners[2], corners[3], rgba(255, 255, 255, 1.0));
    }
    draw_text(d, fonts_.bold8, inside(l.autofireButton, l.autofireStateLabel), s.autofireState.text,
              colour(s.autofireState.colour), Align::centre);
}

void ScreenPainter::paint(const EmulatorScreen& screen) {
    // The background list lies behind every ImGui window, so dialogs and file windows cover these
    // controls.
    ImDrawList* d = ImGui::GetBackgroundDrawList();
    const ScreenLayout& l = screen.layout();
    const StatusBarContent& s = screen.statusBar();
    using B = EmulatorScreen::Button;

    // The touch controls lie under everything else.
    paintControls(d, screen.virtualControlsView());

    // Floating buttons.
    auto button_base = [&](const Rect& r, double radius) { fill(d, r, rgba(0, 0, 0, 0.5), radius); };
    button_base(l.menuButton, 22);
    draw_glyph(d, B::menu, l.menuButton, colour(UiColour::white));
    button_base(l.keyboardButton, 22);
    // The keyboard glyph is blue while the keyboard is shown, and the text-input glyph is green
    // while the system keyboard is active.
    draw_glyph(d, B::keyboard, l.keyboardButton, colour(screen.keyboardVisible ? UiColour::blue : UiColour::white));
    button_base(l.systemKeyboardButton, 22);
    draw_glyph(d, B::systemKeyboard, l.systemKeyboardButton,
               colour(screen.systemKeyboardActive ? UiColour::green : UiColour::white));
    if (!l.speedButtonsHidden) {
        // Nearly round: the radius is half the width less 3.
        button_base(l.warpButton, l.warpButton.width / 2.0 - 3.0);
        draw_text(d, fonts_.bold10, l.warpButton, "WARP", colour(s.warpTint), Align::centre);
        button_base(l.pauseButton, l.pauseButton.width / 2.0 - 3.0);
        draw_text(d, fonts_.bold14, l.pauseButton, s.pauseButtonTitle, colour(s.pauseButtonTint), Align::centre);
    }
    if (!l.stateButtonsHidden) {
        const std::pair<const Rect*, const char*> state_buttons[] = {
            {&l.saveStateButton, "SAVE STATE"}, {&l.loadLastStateButton, "LOAD LAST"}, {&l.loadStateButton, "LOAD STATE"}};
        for (const auto& [rect, title] : state_buttons) {
            button_base(*rect, 10);
            draw_text(d, fonts_.bold10, *rect, title, colour(UiColour::lightGray), Align::centre);
        }
    }
    if (!l.autofireHidden) paintAutofire(d, l, s);

    // Status strip.
    messageBox_ = Rect{};
    // messageBox_ was cleared just above, so it stays empty while the strip is hidden or no
    // message is shown apart.
    if (!screen.statusBarHidden) {
        ImFont* font = fonts_.mono15;
        fill(d, l.statusBar, rgba(0, 0, 0, 0.7), 4);
        auto label = [&](StatusLabel which) { return inside(l.statusBar, l.statusLabels[size_t(which)]); };
        // A message longer than the centre label is shown whole, wrapped,
        // on its own lines under the strip (over it where the window ends).
        const std::string message = s.centerIsMessage ? drawable_text(runs_text(s.center)) : std::string();
        // Only a message, not the usual centre runs, is moved apart, and only when it is wider
        // than the centre label.
        const bool message_apart = !message.empty() && text_width(font, message) > label(kStatusCenter).width;
        if (message_apart) {
            const double width = l.statusBar.width - 8.0;
            const size_t lines = wrap_lines(font, font->FontSize, message, width).size();
            // Two lines at a font size of 15 give 2 * 15 * 1.2 + 6 = 42 pixels.
            const double height = static_cast<double>(lines) * font->FontSize * 1.2 + 6.0;
            double y = l.statusBar.maxY() + 2.0;
            // Placed under the strip unless that would pass the bottom of the view, in which case
            // it goes above the strip.
            if (y + height > screen.viewBounds().maxY()) y = l.statusBar.y - 2.0 - height;
            messageBox_ = {l.statusBar.x, y, l.statusBar.width, height};
            fill(d, messageBox_, rgba(0, 0, 0, 0.85), 4);
            draw_text(d, font, {messageBox_.x + 4.0, messageBox_.y, width, messageBox_.height}, message,
                      colour(s.center.empty() ? UiColour::yellow : s.center.front().colour), Align::centre);
        }
        // Each label in its own place (the screen made them as wide as
        // their texts), cut at its edges; a label without room is left out.
        const std::vector<StatusRun> pause_label = {s.pauseLabel};
        // The pause label is wrapped as a one-run vector so it fits the same tuple shape as the
        // others.
        for (const auto& [which, runs, align] :
             {std::tuple{kStatusLeft, &s.left, Align::left},
              std::tuple{kStatusCenter, &screen.statusCenterShown(), Align::centre},
              std::tuple{kStatusSpeed, &s.speed, Align::right}, std::tuple{kStatusScpu, &s.scpu, Align::right},
              std::tuple{kStatusPause, &pause_label, Align::right}}) {
            // The centre label is skipped while its message is shown apart, and any label whose
            // rectangle is empty is skipped.
            if ((which == kStatusCenter && message_apart) || label(which).empty()) continue;
            // The label's rectangle is both where the runs are placed and where they are clipped.
            draw_runs(d, font, label(which), *runs, align, label(which));
        }
    }

    // Pause overlay.
    if (s.pauseOverlayVisible) {
        fill(d, l.pauseOverlay, rgba(0, 0, 0, 0.78), 10);
        // Leaves 16 pixels of margin on each side of the text.
        const Rect text{l.pauseOverlay.x + 16, l.pauseOverlay.y, l.pauseOverlay.width - 32, l.pauseOverlay.height};
        draw_text(d, fonts_.bold16, text, s.pauseOverlayText, colour(UiColour::white), Align::centre);
    }

    // Quick commands and the keyboard.
    if (screen.keyboardVisible && l.quickBarShown) {
        fill(d, l.quickCommandBar, rgba(51, 51, 51, 0.9));
        const auto commands = screen.quickCommandBar().commands();
        // Frame i belongs to command i, whose first member is the title drawn on it.
        const auto frames = C64QuickCommandBar::buttonFrames(l.quickCommandBar);
        for (size_t i = 0; i < commands.size(); ++i) {
            fill(d, frames[i], rgba(102, 77, 51, 1.0), 4);
            draw_text(d, fonts_.regular11, frames[i], commands[i].first, colour(UiColour::white), Align::centre);
        }
    }
    if (screen.keyboardVisible) {
        const C64KeyboardView& k = screen.keyboardView();
        fill(d, k.frame(), rgba(13, 13, 13, 0.95), 8);
        fill(d, k.pictureFrame(), rgba(58, 51, 44, 1.0), 6);
        const auto& regions = k.keyRegions();
        const auto& frames = k.keyFrames();
        // Label size is 0.26 of the second key's height, kept within 7..14: a 40-pixel key gives
        // 10.4. With no frames it is 11.
        const float label_size = std::clamp(static_cast<float>(frames.empty() ? 11.0 : frames[1].height * 0.26),
                                            7.0f, 14.0f);
        // Drawn from a face made no larger than the labels: scaled down, a
        // thin stroke (the "-" key's) would fall between the pixels.
        ImFont* label_font = label_size < 9.0f ? fonts_.regular7 : label_size < 11.0f ? fonts_.regular9 : fonts_.regular11;
        for (size_t i = 0; i < regions.size(); ++i) {
            const Rect& r = frames[i];
            // Only the labels F1 to F7, a capital F and one digit from 1 to 7, get the light cap
            // and dark text.
            const bool function_key = regions[i].label.size() == 2 && regions[i].label[0] == 'F' &&
                                      regions[i].label[1] >= '1' && regions[i].label[1] <= '7';
            // The cap is inset 1.5 pixels on each side, while the pressed and locked highlights
            // cover the whole key frame.
            const Rect cap{r.x + 1.5, r.y + 1.5, r.width - 3.0, r.height - 3.0};
            fill(d, cap, function_key ? rgba(176, 176, 170, 1.0) : rgba(92, 76, 62, 1.0), 3);
            draw_text(d, label_font, cap, cap_text(regions[i].label),
                      function_key ? rgba(30, 30, 30, 1.0) : rgba(235, 230, 220, 1.0), Align::centre, label_size);
            switch (k.look(static_cast<int>(i))) {
                case C64KeyboardView::KeyLook::plain: break;
                // A pressed key gets an amber wash with a thin border; a locked key gets the same
                // wash with a 3-pixel green border.
                case C64KeyboardView::KeyLook::pressed:
                    fill(d, r, rgba(255, 199, 26, 0.35), 4);
                    d->AddRect(v(r.x, r.y), v(r.maxX(), r.maxY()), rgba(255, 166, 0, 0.8), 4.0f, 0, 1.0f);
                    break;
                case C64KeyboardView::KeyLook::locked:
                    fill(d, r, rgba(255, 199, 26, 0.35), 4);
                    d->AddRect(v(r.x, r.y), v(r.maxX(), r.maxY()), colour(UiColour::green), 4.0f, 0, 3.0f);
                    break;
            }
        }
    }

    // The saved-state carousel.
    if (screen.snapshotCarouselVisible()) {
        const Rect& bounds = screen.viewBounds();
        // Dims the whole view behind the panel.
        fill(d, bounds, rgba(0, 0, 0, 0.6));
        const CarouselLayout c = screen.carouselLayout();
        // Opaque: the picture under it must not show through its texts.
        fill(d, c.panel, rgba(28, 28, 30, 1.0), 14);
        const EmulatorScreen::Picture& preview = screen.snapshotCarouselPreview();
        // An id of 0 means the preview picture is empty, so the grey placeholder is drawn instead.
        if (const unsigned id = texture_for(preview_, preview)) {
            // aspect_fit keeps the picture's proportions inside the preview area.
            const Rect fit = aspect_fit(c.preview, preview.width, preview.height);
            // The GL texture name is passed to ImGui as its texture id through intptr_t.
            d->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id)), v(fit.x, fit.y),
                        v(fit.maxX(), fit.maxY()));
        } else {
            fill(d, c.preview, rgba(0, 0, 0, 0.35));
        }
        draw_text(d, fonts_.regular12, c.timeLabel, screen.snapshotCarouselTimestamp(), rgba(255, 255, 255, 0.82),
                  Align::centre);
        draw_text(d, fonts_.regular12, c.hintLabel,
                  "Swipe to browse \u2022 Tap to load\nLong-press or DELETE to remove", colour(UiColour::lightGray),
                  Align::centre);
        const int pages = static_cast<int>(screen.snapshotCarouselItems().size());
        // The page dots are 16 pixels apart, starting 8 pixels in; the dot of the current index is
        // opaque and the rest are at 0.4.
        for (int i = 0; i < pages; ++i) {
            d->AddCircleFilled(v(c.pageControl.x + 8.0 + 16.0 * i, c.pageControl.midY()), 3.5f,
                               rgba(255, 255, 255, i == screen.snapshotCarouselIndex() ? 1.0 : 0.4));
        }
        fill(d, c.deleteButton, colour(UiColour::red, 0.14), 12);
        draw_text(d, fonts_.bold11, c.deleteButton, "DELETE", colour(UiColour::red), Align::centre);
    }

    // The save flash.
    if (const auto f = screen.flashFrame()) {
        // A white wash at whiteAlpha covers the view, and the flash picture is drawn over it
        // tinted to pictureAlpha.
        fill(d, screen.viewBounds(), rgba(255, 255, 255, f->whiteAlpha));
        if (const unsigned id = texture_for(flash_, screen.flashPicture())) {
            d->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id)), v(f->picture.x, f->picture.y),
                        v(f->picture.maxX(), f->picture.maxY()), ImVec2(0, 0), ImVec2(1, 1),
                        rgba(255, 255, 255, f->pictureAlpha));
        }
    }
}

}  // namespace vantrel::app
