#pragma once

#include <optional>
#include <string>

namespace vantrel::app {

// An element of a drawn screen or sheet, for tests and remote inspection:
// kind ("sheet", "text", "field", "button", "row", "toggle", "control",
// "key"), its text (a field's placeholder, a sheet's title), a detail (a
// field's content, a file row's format and size), its rectangle in window
// pixels, whether it takes input, and a toggle's state.
struct SheetElement {
    std::string kind;
    std::string text;
    std::string detail;
    float x = 0, y = 0, w = 0, h = 0;
    bool enabled = true;
    std::optional<bool> on;
    // What a press by name finds besides the text (a glyph button's name).
    std::string name;
};

}  // namespace vantrel::app
