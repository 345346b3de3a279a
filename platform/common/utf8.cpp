/*
 * Decodes UTF-8 one code point at a time with decode_utf8, which every other function here builds
 * on: valid_utf8 stops at its first false, repaired_utf8 copies each good sequence and writes
 * U+FFFD for each rejected byte, and utf8_length and utf8_prefix count each call as one character.
 * A rejected sequence moves pos by a single byte, so each bad byte yields one replacement or one
 * count.
 */
#include "platform/common/utf8.h"

#include <cstdint>

namespace vantrel::text {

bool decode_utf8(std::string_view s, size_t& pos, char32_t& cp) {
    // s[pos] is read unchecked: the caller keeps pos below s.size().
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    size_t extra = 0;
    uint32_t v = 0;
    if (c < 0x80) {
        cp = c;
        ++pos;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        v = c & 0x07;
    } else {
        ++pos;
        return false;
    }
    // Every continuation must lie before the end: a lone C3 at pos 0 of a one-byte string gives 0
    // + 1 >= 1 and is rejected.
    if (pos + extra >= s.size()) {
        ++pos;
        return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[pos + k]);
        if ((d & 0xC0) != 0x80) {
            ++pos;
            return false;
        }
        // Six bits per continuation: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        v = (v << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below kMin[1] = 0x80, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        ++pos;
        return false;
    }
    cp = static_cast<char32_t>(v);
    pos += extra + 1;
    return true;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    char32_t cp = 0;
    while (i < s.size()) {
        if (!decode_utf8(s, i, cp)) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    const uint32_t v = static_cast<uint32_t>(cp);
    // U+00E9 takes the two-byte branch: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        // Everything from 0x10000 up takes four bytes; the value is not checked here.
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

std::string repaired_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    char32_t cp = 0;
    while (i < s.size()) {
        const size_t at = i;
        if (decode_utf8(s, i, cp)) {
            // A good sequence is copied as its original bytes, not re-encoded.
            out.append(s.substr(at, i - at));
        } else {
            append_utf8(out, U'\uFFFD');
        }
    }
    return out;
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    char32_t cp = 0;
    // Each decode call counts one, good or bad: "\xFFab" has length 3.
    for (size_t i = 0; i < s.size(); ++n) decode_utf8(s, i, cp);
    return n;
}

std::string utf8_prefix(std::string_view s, size_t count) {
    size_t i = 0;
    char32_t cp = 0;
    // The prefix ends on a sequence boundary or just after a bad byte; a count past the end
    // returns the whole text.
    for (size_t n = 0; n < count && i < s.size(); ++n) decode_utf8(s, i, cp);
    return std::string(s.substr(0, i));
}

}  // namespace vantrel::text
