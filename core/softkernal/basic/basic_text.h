#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The byte classes (is_basic_letter, upper_byte, ...) are in basic_tokens.h.
#include "core/common/basic_tokens.h"

// Text helpers of the soft BASIC. Texts are PETSCII byte strings; bytes at or
// above $80 pass through untouched. A double quote toggles string state and
// has no escape, so the next quote always closes the literal.
namespace vantrel::softkernal {

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string trim(std::string text);
// a-z to A-Z; every other byte unchanged.
std::string upper_ascii(std::string text);
// The trimmed text, without its enclosing quotes when it both starts and ends
// with one (inner quotes stay).
std::string unquote_basic_string(std::string text);
// A line number or address: decimal, or "$" and hexadecimal, below 65536.
std::optional<uint16_t> parse_number(std::string text);
// Pieces between top-level occurrences of `keyword` (upper case), outside
// strings and parentheses; pieces are not trimmed. No word-boundary test.
std::vector<std::string> split_by_keyword(const std::string& text, const std::string& keyword);
// Statements of one line, split at colons outside strings, each trimmed.
std::vector<std::string> split_basic_statements(const std::string& line);
// Operands split at commas outside strings and parentheses, each trimmed.
std::vector<std::string> split_basic_operands(const std::string& operands);

}  // namespace vantrel::softkernal
