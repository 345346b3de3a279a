/*
 * Recognises the shapes of BASIC variable names and reduces a name to the form under which BASIC
 * V2 treats two spellings as one variable. A plain name is a letter followed by letters, digits or
 * underscores. A trailing $ marks a string, and a trailing parenthesised part marks an array
 * element.
 */
#include "core/softkernal/basic/basic_variables.h"

#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

bool is_name_byte(uint8_t c) { return is_basic_letter(c) || is_basic_digit(c) || c == '_'; }

// Checks only the first length bytes, so the string test can leave the $ out. A1 and A_B pass; 1A
// fails.
bool is_plain_name(const std::string& text, size_t length) {
    if (length == 0 || !is_basic_letter(uint8_t(text[0]))) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!is_name_byte(uint8_t(text[i]))) return false;
    }
    return true;
}

}  // namespace

std::string canonical_variable_name(Memory& memory, const std::string& name) {
    std::string upper = upper_ascii(name);
    if (upper.empty()) return upper;
    const bool is_string = upper.back() == '$';
    if (is_string) upper.pop_back();
    // BASIC V2 tells variables apart by their first two characters only.
    if (!runtime_state(memory).fix_basic_quirks && upper.size() > 2) upper.resize(2);
    if (is_string) upper += '$';
    return upper;
}

bool is_numeric_variable_name(const std::string& text) {
    if (text.empty() || text.back() == '$') return false;
    return is_plain_name(text, text.size());
}

bool is_string_variable_name(const std::string& text) {
    // A lone $ is refused by the size test.
    if (text.size() < 2 || text.back() != '$') return false;
    return is_plain_name(text, text.size() - 1);
}

bool is_array_variable_name(const std::string& text) {
    const std::string s = trim(text);
    if (s.empty() || s.back() != ')') return false;
    // The first ( splits the name from its subscripts, so A$(I,J) checks A$. An empty name, as in
    // (1), fails.
    const size_t open = s.find('(');
    if (open == std::string::npos) return false;
    const std::string name = trim(s.substr(0, open));
    return is_string_variable_name(name) || is_numeric_variable_name(name);
}

}  // namespace vantrel::softkernal
