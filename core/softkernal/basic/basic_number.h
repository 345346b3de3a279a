#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::softkernal {

// The soft BASIC's error: what() is the bare name ("SYNTAX"); the screen shows
// "?" + name + " ERROR".
class BasicError : public std::runtime_error {
public:
    explicit BasicError(const std::string& message) : std::runtime_error(message) {}
    ~BasicError() override;
};

// Error names raised by the expression code.
inline constexpr const char* kErrSyntax = "SYNTAX";
inline constexpr const char* kErrOverflow = "OVERFLOW";
inline constexpr const char* kErrIllegalQuantity = "ILLEGAL QUANTITY";
inline constexpr const char* kErrTypeMismatch = "TYPE MISMATCH";
inline constexpr const char* kErrBadSubscript = "BAD SUBSCRIPT";
inline constexpr const char* kErrDivisionByZero = "DIVISION BY ZERO";
inline constexpr const char* kErrUndefinedFunction = "UNDEF'D FUNCTION";
inline constexpr const char* kErrNotImplemented = "NOT IMPLEMENTED";
inline constexpr const char* kErrStringTooLong = "STRING TOO LONG";
inline constexpr const char* kErrOutOfMemory = "OUT OF MEMORY";
inline constexpr const char* kErrFormulaTooComplex = "FORMULA TOO COMPLEX";

// The text ended where an operand was still wanted ("1+", "A AND", "NOT"):
// a syntax error that no item-by-item reading of the text may excuse.
class BasicUnfinishedExpression : public BasicError {
public:
    BasicUnfinishedExpression() : BasicError(kErrSyntax) {}
    ~BasicUnfinishedExpression() override;
};

// Range of the C64's five-byte floats, as the decimal texts the ROM prints.
inline constexpr double kBasicZeroThreshold = 2.93873588e-39;
inline constexpr double kBasicOverflowThreshold = 1.70141183e+38;
// Longest string the ROM's string descriptors can hold.
inline constexpr size_t kBasicMaxStringLength = 255;

// The stock machine's number text: nine significant digits, fixed form from
// .01 up to 999999999, scientific form outside, no leading or trailing space.
// Raises "OVERFLOW" beyond the largest float.
std::string format_c64_number(double value);

// A computed value as the ROM's float accumulator would hold it: "OVERFLOW"
// beyond the largest float, 0 below the smallest.
double basic_checked(double value);

// The ROM's conversion to a 16-bit integer (AND, OR, NOT, integer variables,
// subscripts): rounds toward minus infinity; "ILLEGAL QUANTITY" unless
// -32768 <= value < 32768.
int16_t basic_int16(double value);

// The ROM's conversion to a byte argument (CHR$, LEFT$, MID$ ...): truncated;
// "ILLEGAL QUANTITY" unless 0 <= value < 256.
uint8_t basic_byte(double value);

// Reads the longest decimal number at the start of `text` in the ROM's form
// (digits, ".", digits, then "E", a sign and digits), independent of the host
// locale. Spaces between its characters are skipped as BASIC skips them
// ("1 2" is 12). Returns the bytes used (0 when no digit or "." starts it); a
// number beyond the float range raises "OVERFLOW", one below it reads as 0.
size_t read_basic_decimal(std::string_view text, double& value);
// The bytes read_basic_decimal would use, without reading the value.
size_t basic_decimal_length(std::string_view text);

// strtoull's reading without the locale: optional leading white space, one
// sign (a minus negates modulo 2^64), "0x" in base 16, then digits;
// saturates at the maximum. Returns the bytes used, 0 when no digit was read.
size_t read_c_unsigned(std::string_view text, int base, uint64_t& value);

}  // namespace vantrel::softkernal
