#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::text {

// True for well-formed UTF-8: no overlong forms, surrogates or values past
// U+10FFFF.
bool valid_utf8(std::string_view s);

// Decodes the code point at pos and moves past it; on a malformed sequence
// moves one byte and returns false.
bool decode_utf8(std::string_view s, size_t& pos, char32_t& cp);
void append_utf8(std::string& out, char32_t cp);

// The text with every malformed byte replaced by U+FFFD, so that a message
// naming a file whose name is no UTF-8 still shows.
std::string repaired_utf8(std::string_view s);

// Code points, and the text of the first `count` of them (malformed bytes
// count one each).
size_t utf8_length(std::string_view s);
std::string utf8_prefix(std::string_view s, size_t count);

}  // namespace vantrel::text
