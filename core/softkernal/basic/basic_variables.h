#pragma once

#include <string>

class Memory;

namespace vantrel::softkernal {

// The key under which a variable, array or function is stored: upper case,
// "$" kept for strings; only two characters count unless the machine's
// fix_basic_quirks option is on. "%" is an ordinary character here.
std::string canonical_variable_name(Memory& memory, const std::string& name);
// Letter first, then letters, digits or underscores; no "$" or "%".
bool is_numeric_variable_name(const std::string& text);
// A numeric-style name followed by "$".
bool is_string_variable_name(const std::string& text);
// NAME(...) with a numeric or string name; the subscripts are not examined.
bool is_array_variable_name(const std::string& text);

}  // namespace vantrel::softkernal
