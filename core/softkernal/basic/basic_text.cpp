/*
 * String helpers shared by the soft BASIC: trimming, upper-casing, unquoting, number parsing, and
 * three splitters that cut a line into statements, operands or keyword pieces. The splitters track
 * double quotes so separators inside string literals never cut, and the operand and keyword
 * splitters also track parenthesis depth. Each function works on its own copy of the text and
 * keeps no state between calls.
 */
#include "core/softkernal/basic/basic_text.h"

#include <cerrno>
#include <cstdlib>

namespace vantrel::softkernal {

// Scans in from both ends. An all-blank text gives an empty string because end stops at begin.
std::string trim(std::string text) {
    size_t begin = 0;
    while (begin < text.size() && is_basic_space(uint8_t(text[begin]))) ++begin;
    size_t end = text.size();
    while (end > begin && is_basic_space(uint8_t(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string upper_ascii(std::string text) {
    for (char& c : text) c = char(upper_byte(uint8_t(c)));
    return text;
}

std::string unquote_basic_string(std::string text) {
    text = trim(std::move(text));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// For example, " 49152 " and "$C000" both give 49152, while "$" and "" give no value.
std::optional<uint16_t> parse_number(std::string text) {
    text = trim(std::move(text));
    if (text.empty()) return std::nullopt;
    int base = 10;
    const char* begin = text.c_str();
    const char* end_of_text = begin + text.size();
    if (text.front() == '$') {
        base = 16;
        ++begin;
    }
    // strtoull on a 64-bit value: leading blanks, one sign (a minus negates
    // modulo 2^64) and, in base 16, a 0x prefix are all accepted.
    char* stop = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(begin, &stop, base);
    if (stop == begin) return std::nullopt;
    // For example, 10A stops at A and is refused rather than read as 10.
    if (stop != end_of_text) return std::nullopt;  // trailing bytes, or an embedded NUL
    // 65535 is the largest value accepted. 65536 fails here, and so does -1, which strtoull wraps
    // to 2^64 - 1.
    if (errno == ERANGE || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

std::vector<std::string> split_by_keyword(const std::string& text, const std::string& keyword) {
    std::vector<std::string> pieces;
    size_t piece_start = 0;
    int depth = 0;
    bool in_string = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Quotes toggle with no escape, so parentheses and the keyword inside a literal are
        // ignored.
        if (c == '"') {
            in_string = !in_string;
        } else if (in_string) {
            // literal bytes
        } else if (c == ')') {
            // Depth never drops below zero here, so a stray ')' does not block later matches.
            // split_basic_operands lets the depth go negative instead.
            if (depth > 0) --depth;
        } else if (c == '(') {
            ++depth;
        } else if (depth == 0 && !keyword.empty() && i + keyword.size() <= text.size()) {
            bool match = true;
            for (size_t k = 0; k < keyword.size(); ++k) {
                // Only the text is upper-cased, so keyword must already be upper case. Splitting
                // "a then b" by THEN gives "a " and " b".
                if (char(upper_byte(uint8_t(text[i + k]))) != keyword[k]) {
                    match = false;
                    break;
                }
            }
            if (match) {
                pieces.push_back(text.substr(piece_start, i - piece_start));
                // Jumping past the match keeps the keyword's own bytes from being rescanned. So
                // THENTHEN gives three pieces, all of them empty.
                i += keyword.size();
                piece_start = i;
                continue;
            }
        }
        ++i;
    }
    // There is always at least one piece; an empty text gives one empty piece.
    pieces.push_back(text.substr(piece_start));
    return pieces;
}

// Parentheses are not tracked here, so a colon ends a statement anywhere outside a string. PRINT
// "A:B":X=1 gives PRINT "A:B" and X=1.
std::vector<std::string> split_basic_statements(const std::string& line) {
    std::vector<std::string> statements;
    std::string piece;
    bool in_string = false;
    for (char c : line) {
        if (c == '"') {
            piece += c;
            in_string = !in_string;
        } else if (c == ':' && !in_string) {
            statements.push_back(trim(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    // A trailing colon or an empty line leaves an empty last statement.
    statements.push_back(trim(piece));
    return statements;
}

std::vector<std::string> split_basic_operands(const std::string& operands) {
    std::vector<std::string> result;
    std::string piece;
    int depth = 0;
    bool in_string = false;
    for (char c : operands) {
        if (c == '"') {
            piece += c;
            in_string = !in_string;
        } else if (in_string) {
            piece += c;
        } else if (c == ')') {
            --depth;  // may go negative: a stray ')' keeps later commas together
            piece += c;
        } else if (c == '(') {
            ++depth;
            piece += c;
        } else if (c == ',' && depth == 0) {
            result.push_back(trim(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    result.push_back(trim(piece));
    return result;
}

}  // namespace vantrel::softkernal
