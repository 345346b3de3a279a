#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/dialog_presenter.h"
#include "app/sdl/file_windows.h"
#include "app/sdl/overlay_window.h"
#include "app/sdl/screen_fonts.h"

namespace vantrel::app {

// Draws the newest dialog of the screen's presenter with Dear ImGui: an
// alert, and an action sheet on a phone, as a modal in the middle of the
// window; an action sheet on a large screen as a popover at its anchor,
// without its cancel row, closed by a click outside it, which runs the
// cancel action. Texts are drawn as they are (file, disk and catalogue names
// may be part of them), never read as labels or formats.
class DialogWindows final : public OverlayWindow {
public:
    DialogWindows(DialogPresenter& presenter, const ScreenFonts& fonts, std::function<bool()> largeScreen)
        : presenter_(presenter), fonts_(fonts), large_screen_(std::move(largeScreen)) {}

    bool active() const override { return !presenter_.empty(); }
    // Inside an ImGui frame, after every other window.
    void draw();
    // The hidden cancel row of a popover is pressed by its title too (as a
    // click outside would).
    const std::vector<SheetElement>& elements() const override { return drawn_.elements; }
    bool press(const std::string& text) override;
    // The newest dialog's cancel action, or an alert's only button.
    void escape() override { presenter_.escape(); }
    // An alert's only button.
    void confirm() override { presenter_.confirm(); }

private:
    bool popover(const Alert& dialog) const { return dialog.actionSheet && large_screen_(); }

    DialogPresenter& presenter_;
    const ScreenFonts& fonts_;
    std::function<bool()> large_screen_;
    DrawnElements drawn_;
    // The dialog whose ImGui popup is open (0: none).
    uint64_t open_id_ = 0;
};

}  // namespace vantrel::app
