/*
 * Maps symbols the font lacks to characters the text layer can draw, using a fixed table built on
 * first use; drawable_text rewrites UTF-8 text through that table one code point at a time.
 */
#include "app/icon_glyphs.h"

#include "platform/common/utf8.h"

namespace vantrel::app {

const std::vector<IconGlyph>& icon_glyphs() {
    static const std::vector<IconGlyph> glyphs = {
        {U'\U0001F579', u'\uE000', "joystick"},  {U'\U0001F39B', u'\uE001', "knobs"},
        {U'\U0001F3AF', u'\uE002', "target"},    {U'\U0001F5B1', u'\uE003', "mouse"},
        {U'\U0001F3B5', u'\uE004', "note"},      {U'\U0001F3AE', u'\uE005', "gamepad"},
        {U'\U0001F512', u'\uE006', "lock"},      {U'\U0001F4FC', u'\uE007', "cassette"},
        {U'\U0001F4BE', u'\uE008', "floppy"},    {U'\u23F8', u'\u23F8', "pause"},
        {U'\u23FA', u'\u23FA', "record"},        {U'\u26D4', u'\u26D4', "noentry"},
    };
    return glyphs;
}

std::string drawable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!text::decode_utf8(text, pos, cp)) {
            text::append_utf8(out, U'\uFFFD');
            continue;
        }
        if (cp == U'\uFE0E' || cp == U'\uFE0F') continue;
        char32_t drawn = cp;
        // Scans every entry without stopping; the symbols are distinct, so at most one entry
        // matches.
        for (const IconGlyph& g : icon_glyphs()) {
            if (g.symbol == cp) drawn = g.drawn;
        }
        // Example: U+1F579 becomes U+E000 and U+23F8 stays as it is, but an emoji with no entry is
        // still above U+FFFF here and becomes U+FFFD.
        if (drawn > 0xFFFF) drawn = U'\uFFFD';
        text::append_utf8(out, drawn);
    }
    return out;
}

}  // namespace vantrel::app
