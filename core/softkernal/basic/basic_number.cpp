#include "core/softkernal/basic/basic_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantrel::softkernal {

BasicError::~BasicError() = default;
BasicUnfinishedExpression::~BasicUnfinishedExpression() = default;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters of a number with the spaces between them dropped, as
// CHRGET skips them when BASIC reads one: "1 2" is 12. Spaces after the
// number are not part of it.
class SpacedCharacters {
public:
    explicit SpacedCharacters(std::string_view text) : text_(text) {}
    // The next character past any spaces; 0 at the end.
    char peek() const {
        const size_t at = next();
        return at < text_.size() ? text_[at] : '\0';
    }
    char take() {
        position_ = next() + 1;
        return text_[position_ - 1];
    }
    size_t used() const { return position_; }

private:
    size_t next() const {
        size_t at = position_;
        while (at < text_.size() && text_[at] == ' ') ++at;
        return at;
    }

    std::string_view text_;
    size_t position_ = 0;
};

struct DecimalText {
    std::string packed;  // digits, ".", "e", "-" and exponent digits, for from_chars
    size_t used = 0;     // bytes of the text the number takes
    bool any_digit = false;
    bool negative_exponent = false;
};

DecimalText scan_decimal(std::string_view text) {
    DecimalText number;
    // A number starts at its first byte; spaces come only between its characters.
    if (text.empty() || text[0] == ' ') return number;
    SpacedCharacters in(text);
    while (is_digit(in.peek())) {
        number.packed += in.take();
        number.any_digit = true;
    }
    if (in.peek() == '.') {
        number.packed += in.take();
        while (is_digit(in.peek())) {
            number.packed += in.take();
            number.any_digit = true;
        }
    }
    if (!number.packed.empty() && (in.peek() == 'E' || in.peek() == 'e')) {
        // The "E" and its sign belong to the number; with no digits after
        // them the exponent is 0, as V2 reads "1E" and "2E-". A point alone
        // is 0 and takes an exponent too: ".E5" is 0.
        in.take();
        bool negative = false;
        if (in.peek() == '+' || in.peek() == '-') negative = in.take() == '-';
        if (is_digit(in.peek())) {
            number.packed += 'e';
            if (negative) number.packed += '-';
            while (is_digit(in.peek())) number.packed += in.take();
            number.negative_exponent = negative;
        }
    }
    number.used = in.used();
    return number;
}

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
    const DecimalText number = scan_decimal(text);
    if (number.used == 0) return 0;
    if (!number.any_digit) {
        // A lone "." reads as 0 on the stock machine.
        value = 0.0;
        return number.used;
    }
    double parsed = 0.0;
    const auto result = std::from_chars(number.packed.data(), number.packed.data() + number.packed.size(), parsed,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: the mantissa has a non-zero digit here.
        if (number.negative_exponent) {
            value = 0.0;
            return number.used;
        }
        throw BasicError(kErrOverflow);
    }
    value = basic_checked(parsed);
    return number.used;
}

size_t basic_decimal_length(std::string_view text) { return scan_decimal(text).used; }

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
