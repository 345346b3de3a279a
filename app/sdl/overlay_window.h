#pragma once

#include <string>
#include <vector>

#include "app/sheet_element.h"

namespace vantrel::app {

// A window over the picture as the main loop sees it: the keyboard and
// remote presses go to the topmost one that is up, as clicks do. Escape
// cancels what it shows in front (it closes, or goes back one level), Return
// presses its default button where it has one.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    virtual bool active() const = 0;
    // The elements of its last drawing, and a press on the first enabled one
    // with that text (false when there is none).
    virtual const std::vector<SheetElement>& elements() const = 0;
    virtual bool press(const std::string& text) = 0;
    virtual void escape() = 0;
    virtual void confirm() {}
};

}  // namespace vantrel::app
