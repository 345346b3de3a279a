/*
 * Text helpers for the catalogue clients: ASCII lower-casing, parsing a leading number and a
 * strict 32-bit decimal, taking the last part of a path, and checking for one path component. Each
 * works byte by byte with its own character tests, so the locale never changes a result.
 */
#include "web/catalogue_text.h"

#include <limits>

namespace vantrel::web_services::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<uint64_t> leading_unsigned(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; i < s.size() && is_digit(s[i]); ++i) {
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        // The check runs before multiplying, so value * 10 + digit can never wrap: with value
        // 1844674407370955161 and digit 6, (max - 6) / 10 is 1844674407370955160, so the number is
        // refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view last_path_part(std::string_view s) {
    const size_t cut = s.find_last_of("/\\");
    return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

bool is_path_identifier(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<uint32_t> strict_decimal_u32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so "4294967296" fails at its last digit while value still fits
        // in 64 bits. No sign, space or other non-digit is accepted anywhere.
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace vantrel::web_services::text
