#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Byte classes of the POSIX locale, whatever the host locale says.
constexpr bool is_basic_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_basic_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_basic_digit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr uint8_t upper_byte(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

}  // namespace vantrel::softkernal
