#include "core/softkernal/basic/basic_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantrel::softkernal {

BasicError::~BasicError() = default;
BasicUnfinishedExpression::~BasicUnfinishedExpression() = default;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string format_c64_number(double value) {
    if (std::isnan(value)) return "nan";
    const double magnitude = std::fabs(value);
    if (magnitude < kBasicZeroThreshold) return "0";
    if (magnitude > kBasicOverflowThreshold) throw BasicError(kErrOverflow);

    // Round to nine significant digits first and choose the form from the
    // rounded exponent, as the ROM's output routine does: 999999999.6 prints
    // as 1E+09 and a mantissa never rounds up to "10".
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 8);
    const std::string_view text(buffer, size_t(result.ptr - buffer));
    const size_t e_pos = text.find('e');
    std::string digits;
    for (size_t i = 0; i < e_pos; ++i) {
        if (text[i] != '.') digits += text[i];
    }
    int exponent = 0;
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    if (exponent >= 9 || exponent < -2) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exponent_text[8];
        const int shown = exponent < 0 ? -exponent : exponent;
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        if (shown < 10) out += '0';
        out.append(exponent_text, std::to_chars(exponent_text, exponent_text + 8, shown).ptr);
    } else if (exponent >= 0) {
        const size_t integer_digits = size_t(exponent) + 1;
        if (digits.size() <= integer_digits) {
            out += digits;
            out.append(integer_digits - digits.size(), '0');
        } else {
            out.append(digits, 0, integer_digits);
            out += '.';
            out.append(digits, integer_digits);
        }
    } else {
        out += '.';
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

double basic_checked(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude > kBasicOverflowThreshold) throw BasicError(kErrOverflow);
    if (magnitude < kBasicZeroThreshold) return 0.0;
    return value;
}

int16_t basic_int16(double value) {
    if (!(value >= -32768.0 && value < 32768.0)) throw BasicError(kErrIllegalQuantity);
    return int16_t(std::floor(value));
}

uint8_t basic_byte(double value) {
    if (!(value >= 0.0 && value < 256.0)) throw BasicError(kErrIllegalQuantity);
    return uint8_t(value);
}

size_t read_basic_decimal(std::string_view text, double& value) {
    std::string number;
    size_t i = 0;
    bool any_digit = false;
    while (i < text.size() && is_digit(text[i])) {
        number += text[i++];
        any_digit = true;
    }
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        while (i < text.size() && is_digit(text[i])) {
            number += text[i++];
            any_digit = true;
        }
    }
    if (i == 0) return 0;
    if (!any_digit) {
        // A lone "." reads as 0 on the stock machine.
        value = 0.0;
        return i;
    }
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negative_exponent = text[j] == '-';
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            number += 'e';
            if (negative_exponent) number += '-';
            while (j < text.size() && is_digit(text[j])) number += text[j++];
            i = j;
        } else {
            negative_exponent = false;
        }
    }
    double parsed = 0.0;
    const auto result =
        std::from_chars(number.data(), number.data() + number.size(), parsed, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: the mantissa has a non-zero digit here.
        if (negative_exponent) {
            value = 0.0;
            return i;
        }
        throw BasicError(kErrOverflow);
    }
    value = basic_checked(parsed);
    return i;
}

size_t read_c_unsigned(std::string_view text, int base, uint64_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    auto digit_value = [base](char c) -> int {
        int d = 99;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        return d < base ? d : -1;
    };
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit_value(text[i + 2]) >= 0) {
        i += 2;
    }
    const size_t first_digit = i;
    uint64_t result = 0;
    bool saturated = false;
    while (i < text.size()) {
        const int d = digit_value(text[i]);
        if (d < 0) break;
        if (result > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) saturated = true;
        result = result * uint64_t(base) + uint64_t(d);
        ++i;
    }
    if (i == first_digit) {
        value = 0;
        return 0;
    }
    if (saturated) {
        value = std::numeric_limits<uint64_t>::max();
    } else {
        value = negative ? uint64_t(0) - result : result;
    }
    return i;
}

}  // namespace vantrel::softkernal
