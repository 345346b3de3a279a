#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_view.h"
#include "app/sdl/file_windows.h"
#include "app/sdl/overlay_window.h"
#include "app/sdl/screen_fonts.h"

namespace vantrel::app {

// The settings sheet over the whole window while it is presented: its list,
// or the subview its links opened (with "Back"), drawn with Dear ImGui.
class SettingsSheet final : public OverlayWindow {
public:
    explicit SettingsSheet(const ScreenFonts& fonts) : fonts_(fonts) {}

    // Shows the sheet until its "Close"; `onClosed` runs once it is gone.
    void present(std::unique_ptr<SettingsView> view, std::function<void()> onClosed);
    bool active() const override { return view_ != nullptr; }
    SettingsView* view() const { return view_.get(); }

    // Inside an ImGui frame.
    void draw();
    const std::vector<SheetElement>& elements() const override { return drawn_.elements; }
    bool press(const std::string& text) override;
    // Escape: what the navigation bar's button does ("Back" on a subview,
    // "Close" on the sheet). close(): the whole sheet goes (F10, which
    // opened it).
    void escape() override;
    void close();
    // After the frame: a closed sheet goes, and what waits for that runs.
    void afterFrame();

private:
    void drawSections(const std::vector<SettingsSection>& sections, std::function<void()>& pending);

    const ScreenFonts& fonts_;
    std::unique_ptr<SettingsView> view_;
    std::function<void()> on_closed_;
    bool closing_ = false;
    DrawnElements drawn_;
};

}  // namespace vantrel::app
