#pragma once

#include <string_view>

namespace vantrel::text {

// True for well-formed UTF-8: no overlong forms, surrogates or values past
// U+10FFFF.
bool valid_utf8(std::string_view s);

}  // namespace vantrel::text
