#pragma once

#include <cstdint>

#include "app/emulator_screen.h"
#include "app/sdl/screen_fonts.h"

struct ImDrawList;

namespace vantrel::app {

// Draws the emulator screen's buttons, status strip, pause overlay,
// on-screen keyboard, quick commands, carousel, save flash and alerts with
// Dear ImGui over the GL picture, from the screen's state alone. Holds the
// GL textures of the carousel's preview and of the flash.
class ScreenPainter {
public:
    explicit ScreenPainter(const ScreenFonts& fonts) : fonts_(fonts) {}
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Inside an ImGui frame, on the background list (file windows stay on top).
    void paint(const EmulatorScreen& screen);
    // Where the last paint showed a status message too long for the strip
    // (empty: none was).
    const Rect& statusMessageBox() const { return messageBox_; }

private:
    struct Texture {
        unsigned id = 0;
        uint64_t generation = 0;
    };
    unsigned texture_for(Texture& t, const EmulatorScreen::Picture& picture);
    void paintControls(ImDrawList* d, const VirtualControlsView& view) const;
    void paintAutofire(ImDrawList* d, const ScreenLayout& l, const StatusBarContent& s) const;

    const ScreenFonts& fonts_;
    Texture preview_;
    Texture flash_;
    Rect messageBox_;
};

}  // namespace vantrel::app
