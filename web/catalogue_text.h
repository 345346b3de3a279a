#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by the catalogue clients.
namespace vantrel::web_services::text {

std::string lower_ascii(std::string_view s);

// An unsigned decimal number at the start of the text: leading white space
// allowed, reading stops at the first non-digit. Nothing when the text does
// not start with a digit or the number passes 64 bits.
std::optional<uint64_t> leading_unsigned(std::string_view s);

// The part after the last "/" or "\" (the whole text without either).
std::string_view last_path_part(std::string_view s);

// One path component a service may see: [A-Za-z0-9._-]+, not "." or "..".
bool is_path_identifier(std::string_view s);

// Only decimal digits, at least one, the value within 32 bits.
std::optional<uint32_t> strict_decimal_u32(std::string_view s);

}  // namespace vantrel::web_services::text

namespace vantrel::web_services {

inline constexpr std::string_view kNullOutput = "Null output vector";
inline constexpr std::string_view kNoHttpClient = "HTTP client not initialized";

// A failed operation: the text goes to the error output when there is one.
inline bool fail(std::string* error, std::string_view text) {
    if (error) *error = text;
    return false;
}

// Empties a required output list, or fails with "Null output vector".
template <typename T>
bool start_output(std::vector<T>* out, std::string* error) {
    if (!out) return fail(error, kNullOutput);
    out->clear();
    return true;
}

}  // namespace vantrel::web_services
