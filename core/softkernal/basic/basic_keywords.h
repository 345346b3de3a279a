#pragma once

#include <cstddef>
#include <string>

// The keyword tables, token lookups and tokeniser stand below the soft
// KERNAL, where the loader reads BASIC text files with them too.
#include "core/common/basic_tokens.h"

namespace vantrel::softkernal {

// The line with every keyword (full, abbreviated, lower case) written out in
// upper case; strings and the text after REM are kept as typed. Simons'
// BASIC's keywords only with `simons`. A line `typed` at the keyboard loses
// what V2's tokeniser drops from it: outside strings and REM, a byte above
// 127 other than pi where no keyword begins (graphics, shifted space; the
// shifted letter that ends an abbreviation belongs to its keyword).
std::string expand_basic_keywords(const std::string& line, bool simons, bool typed = false);

// True when one of the V2 words (or NOT) begins at `position`.
bool starts_with_basic_keyword(const std::string& text, size_t position);
// Where a name read up to `position` goes on: just after its next character
// when a letter, digit or "_" follows (past spaces, which BASIC skips inside
// a name: "X Y" is XY) and no keyword starts there; else `position` itself.
size_t basic_name_continues(const std::string& text, size_t position);
// True when the whole text, upper-cased, is one of the V2 words.
bool is_basic_keyword(const std::string& text);
// True when one of the V2 words occurs anywhere in the upper-cased text.
bool contains_basic_keyword(const std::string& text);

}  // namespace vantrel::softkernal
