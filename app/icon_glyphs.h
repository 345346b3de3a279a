#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

// Symbols the screen shows that its font lacks: the app draws them itself.
// Emoji above U+FFFF are drawn in the private-use area (the text layer has
// 16-bit characters); the others keep their own code point.
struct IconGlyph {
    char32_t symbol;  // as the screen's texts carry it
    char16_t drawn;   // the character the text layer draws
    const char* name;
};
const std::vector<IconGlyph>& icon_glyphs();

// The text as the text layer draws it: variation selectors (U+FE0E, U+FE0F)
// dropped, icon symbols moved to their drawn characters, anything else above
// U+FFFF and malformed bytes shown as U+FFFD.
std::string drawable_text(std::string_view text);

}  // namespace vantrel::app
