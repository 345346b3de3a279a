#include "core/softkernal/basic/basic_load_operands.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_text.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kTxtTab = 0x2B;
constexpr uint16_t kBasicStart = 0x0801;
constexpr uint32_t kBasicTop = 0xC000;  // the last byte BASIC text may use is $BFFF
constexpr uint8_t kTokenPi = 0xFF;

bool is_hex_digit(char c) { return is_basic_digit(uint8_t(c)) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The operand of a SYS token as text: keywords written out, control bytes
// dropped, up to the end of the line (or the end of BASIC's area).
std::string sys_operand_text(Memory& memory, uint32_t from, uint32_t& end) {
    std::string text;
    uint32_t at = from;
    for (; at < kBasicTop; ++at) {
        const uint8_t byte = memory.read_byte_no_io(uint16_t(at));
        if (byte == 0) break;
        if (byte == kTokenPi) {
            text += "PI";
        } else if (const std::string_view keyword = basic_token_text(byte); !keyword.empty()) {
            text += keyword;
        } else if (byte >= 32 && byte <= 126) {
            text += char(byte);
        }
    }
    end = at;
    return text;
}

// The low 16 bits of a value truncated toward zero, as the stub's address.
uint16_t low_word(double value) {
    if (!std::isfinite(value)) return 0;
    const double truncated = std::trunc(std::fmod(value, 65536.0));
    return uint16_t(int32_t(truncated));
}

// A device number or secondary address: a number, or an expression whose
// value fits a byte; anything else gives nothing.
std::optional<uint8_t> byte_operand(Memory& memory, const std::string& piece) {
    if (const auto number = parse_number(piece)) {
        if (*number <= 255) return uint8_t(*number);
        return std::nullopt;
    }
    try {
        const BasicValue value = evaluate_basic_value(memory, trim(piece));
        if (!value.is_string && value.number >= 0.0 && value.number < 256.0) return uint8_t(value.number);
    } catch (const BasicError&) {
    }
    return std::nullopt;
}

}  // namespace

LoadOperands parse_load_operands(Memory& memory, const std::string& text) {
    LoadOperands operands;
    // Without operands V2 takes no name at all.
    if (trim(text).empty()) return operands;
    const std::vector<std::string> pieces = split_basic_operands(text);
    operands.name = evaluate_string_expression(memory, pieces[0]);
    int kept = 0;
    for (size_t i = 1; i < pieces.size() && kept < 2; ++i) {
        const auto value = byte_operand(memory, pieces[i]);
        if (!value) continue;
        if (kept++ == 0) operands.device = *value;
        else operands.secondary = *value;
    }
    return operands;
}

std::optional<uint16_t> parse_sys_address_prefix(const std::string& text) {
    std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    if (s[0] == '(') s.erase(0, 1);
    if (s.empty()) return std::nullopt;
    size_t end = 0;
    if (s[0] == '$') {
        end = 1;
        while (end < s.size() && is_hex_digit(s[end])) ++end;
        if (end == 1) return std::nullopt;
    } else {
        while (end < s.size() && is_basic_digit(uint8_t(s[end]))) ++end;
        if (end == 0) return std::nullopt;
    }
    return parse_number(s.substr(0, end));
}

}  // namespace vantrel::softkernal

// Crackers and compilers hide the start address behind expressions, REMs
// after it or junk bytes; what counts is a SYS before anything but digits
// and blanks on the first line.
std::optional<SoftSysStub> scan_for_obfuscated_sys_stub(Memory& memory) {
    using namespace vantrel::softkernal;
    namespace sk = vantrel::softkernal;
    uint32_t start = memory.read_word_no_io(kTxtTab);
    if (start < kBasicStart || start >= kBasicTop) start = kBasicStart;
    const uint32_t link = memory.read_word_no_io(uint16_t(start));
    if (link == 0 || link >= kBasicTop || start + 4 >= link) return std::nullopt;

    const uint32_t text = start + 4;
    for (uint32_t i = text; i < link; ++i) {
        if (memory.read_byte_no_io(uint16_t(i)) != sk::kTokenSys) continue;
        bool plain_prefix = true;
        for (uint32_t k = text; k < i && plain_prefix; ++k) {
            const uint8_t byte = memory.read_byte_no_io(uint16_t(k));
            plain_prefix = byte == 0 || byte == ' ' || sk::is_basic_digit(byte);
        }
        if (!plain_prefix) continue;

        uint32_t end = i + 1;
        const std::string operand = i > kBasicTop - 2 ? std::string() : sys_operand_text(memory, i + 1, end);
        try {
            if (const auto value = sk::evaluate_numeric_expression(memory, operand)) {
                return SoftSysStub{low_word(*value), uint16_t(end)};
            }
        } catch (const sk::BasicError&) {
            if (const auto address = sk::parse_sys_address_prefix(operand)) {
                return SoftSysStub{*address, uint16_t(end)};
            }
        }
    }
    return std::nullopt;
}
