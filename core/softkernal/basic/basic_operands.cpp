/*
 * Turns the operand text of BASIC statements into typed values: FOR loops, POKE and DPOKE pairs,
 * LIST ranges, INPUT#, channel operands, OPEN, CLOSE, assignments and DATA items, plus small
 * helpers for Simons commands. The text is cut at commas, "=" or keywords found by plain search,
 * and the pieces are evaluated through evaluate_numeric_expression or evaluate_string_expression
 * against memory. A shape that does not fit generally yields an empty optional or false, while a
 * value out of its range throws BasicError ILLEGAL QUANTITY in the POKE, OPEN and Simons paths.
 */
#include "core/softkernal/basic/basic_operands.h"

#include <cmath>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"

namespace vantrel::softkernal {

namespace {

// A channel or logical file number: a plain number below 256, or an
// expression whose truncated value is 0-255.
std::optional<uint8_t> read_byte_operand(Memory& memory, const std::string& text) {
    // A plain number is used as it stands, and one above 255 gives no value rather than an error.
    if (const auto number = parse_number(text)) {
        if (*number > 255) return std::nullopt;
        return uint8_t(*number);
    }
    const auto value = evaluate_numeric_expression(memory, trim(text));
    if (!value) return std::nullopt;
    const double truncated = std::trunc(*value);
    // Truncation maps 3.9 to 3 and -0.5 to -0, which passes and reads 0; the negated test also
    // rejects NaN.
    if (!(truncated >= 0.0 && truncated <= 255.0)) return std::nullopt;
    return uint8_t(truncated);
}

// Split at the first comma; an address outside 0-65535 or a value outside 0 to the limit throws
// ILLEGAL QUANTITY, as in POKE 53280,256, while a side that fails to evaluate gives no value.
std::optional<PokeOperands> parse_poke_pair(const std::string& operands, Memory& memory, double value_limit) {
    const size_t comma = operands.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto address = evaluate_numeric_expression(memory, trim(operands.substr(0, comma)));
    const auto value = evaluate_numeric_expression(memory, trim(operands.substr(comma + 1)));
    if (!address || !value) return std::nullopt;
    if (*address < 0.0 || *address > 65535.0 || *value < 0.0 || *value > value_limit) {
        throw BasicError(kErrIllegalQuantity);
    }
    // The uint16_t conversions drop fractions: an address of 1024.7 becomes 1024.
    return PokeOperands{uint16_t(*address), uint16_t(*value)};
}

// A LIST bound: the C library's unsigned reading (blanks and a sign
// accepted, text after the digits ignored), a line number at most.
bool read_list_bound(const std::string& text, uint16_t& bound) {
    // A bound is rejected when no bytes are read or it exceeds the last line number.
    uint64_t value = 0;
    if (read_c_unsigned(text, 10, value) == 0 || value > kLastBasicLine) return false;
    bound = uint16_t(value);
    return true;
}

}  // namespace

bool is_integer_variable_name(const std::string& text) {
    // The suffix is stripped and the rest checked as a numeric name: "A%" checks "A"; a lone "%"
    // fails the size test.
    return text.size() >= 2 && text.back() == '%' && is_numeric_variable_name(text.substr(0, text.size() - 1));
}

bool is_scalar_variable_name(const std::string& text) {
    return is_numeric_variable_name(text) || is_string_variable_name(text) || is_integer_variable_name(text);
}

bool is_array_element_target(const std::string& text) {
    const std::string s = trim(text);
    // Only the trailing ")" and the name before the first "(" are checked: "A(1)" and "B$(I,J)"
    // pass.
    if (s.empty() || s.back() != ')') return false;
    const size_t open = s.find('(');
    if (open == std::string::npos) return false;
    return is_scalar_variable_name(trim(s.substr(0, open)));
}

std::optional<ForLoopOperands> parse_for_loop(const std::string& statement, Memory& memory) {
    // The first three bytes are taken as the FOR word and skipped unchecked.
    if (statement.size() < 4) return std::nullopt;
    const std::string rest = trim(statement.substr(3));
    const size_t equals = rest.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = trim(rest.substr(0, equals));
    // A name that holds a keyword anywhere is no loop variable.
    if (name.empty() || contains_basic_keyword(name)) return std::nullopt;

    const std::string tail = rest.substr(equals + 1);
    // The first TO wherever it stands, as the stock tokeniser would see it.
    const size_t to = upper_ascii(tail).find("TO");
    if (to == std::string::npos) return std::nullopt;
    const std::string start_text = trim(tail.substr(0, to));
    const std::string after = tail.substr(to + 2);
    // STEP is sought only after TO: "I=1 TO 10 STEP 2" gives start "1", limit "10" and step "2".
    const size_t step = upper_ascii(after).find("STEP");
    const std::string limit_text = trim(step == std::string::npos ? after : after.substr(0, step));

    // An empty part is no expression (FOR I=TOTAL TO 5 cuts TOTAL at TO).
    if (start_text.empty() || limit_text.empty()) return std::nullopt;
    ForLoopOperands loop;
    // The start is evaluated before the limit, so the start's errors come first.
    loop.variable = canonical_storage_name(memory, upper_ascii(name));
    const auto start = evaluate_numeric_expression(memory, start_text);
    const auto limit = evaluate_numeric_expression(memory, limit_text);
    if (!start || !limit) return std::nullopt;
    loop.start = *start;
    loop.limit = *limit;
    // Without STEP, loop.step keeps the default from ForLoopOperands.
    if (step != std::string::npos) {
        const std::string step_text = trim(after.substr(step + 4));
        if (step_text.empty()) return std::nullopt;
        const auto step_value = evaluate_numeric_expression(memory, step_text);
        if (!step_value) return std::nullopt;
        loop.step = *step_value;
    }
    return loop;
}

// Items are cut at commas after skipping leading blanks; each keeps its quotes and trailing
// blanks. Empty text gives one empty item, and "1," gives "1" and "".
std::vector<std::string> parse_data_line_items(const std::string& text) {
    std::vector<std::string> items;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && is_basic_space(uint8_t(text[i]))) ++i;
        const size_t start = i;
        // Only an item that starts with a quote holds commas; a quote
        // later in an item is one of its bytes.
        if (i < text.size() && text[i] == '"') {
            // An unclosed quote runs the item to the end of text.
            const size_t close = text.find('"', i + 1);
            i = close == std::string::npos ? text.size() : close + 1;
        }
        const size_t comma = text.find(',', i);
        // Bytes after a closing quote stay in the item up to the comma: "A"B,C gives "A"B and C.
        items.push_back(text.substr(start, (comma == std::string::npos ? text.size() : comma) - start));
        if (comma == std::string::npos) return items;
        i = comma + 1;
    }
}

std::optional<PokeOperands> parse_poke_args(const std::string& operands, Memory& memory) {
    // POKE takes a byte value, DPOKE a 16-bit one.
    return parse_poke_pair(operands, memory, 255.0);
}

std::optional<PokeOperands> parse_dpoke_args(const std::string& operands, Memory& memory) {
    return parse_poke_pair(operands, memory, 65535.0);
}

std::optional<uint16_t> parse_line_target(const std::string& text) {
    const std::string trimmed = trim(text);
    size_t digits = 0;
    while (digits < trimmed.size() && is_basic_digit(uint8_t(trimmed[digits]))) ++digits;
    // Only leading digits count: "100 REM" gives 100, "X" no value, and a number above the last
    // line no value.
    if (digits == 0) return std::nullopt;
    const auto number = parse_number(trimmed.substr(0, digits));
    if (!number || *number > kLastBasicLine) return std::nullopt;
    return number;
}

// Defaults span the whole program: "10" lists 10 to 10, "-50" 0 to 50, "30-" 30 to 65535, "10-20"
// 10 to 20.
bool parse_list_range(const std::string& text, uint16_t& first, uint16_t& last) {
    const std::string range = trim(text);
    first = 0;
    last = 0xFFFF;
    if (range.empty()) return true;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) {
        if (!read_list_bound(range, first)) return false;
        last = first;
        return true;
    }
    const std::string from = trim(range.substr(0, dash));
    const std::string to = trim(range.substr(dash + 1));
    if (!from.empty() && !read_list_bound(from, first)) return false;
    if (!to.empty() && !read_list_bound(to, last)) return false;
    return true;
}

// INPUT#: an optional "#", the channel before the first comma, then at least one variable name,
// upper-cased with blank items dropped.
std::optional<InputOperands> parse_input_operands(Memory& memory, const std::string& operands) {
    std::string text = trim(operands);
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') text.erase(0, 1);
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto channel = read_byte_operand(memory, text.substr(0, comma));
    if (!channel) return std::nullopt;
    InputOperands result;
    result.channel = *channel;
    for (const auto& item : split_basic_operands(text.substr(comma + 1))) {
        const std::string name = upper_ascii(trim(item));
        if (!name.empty()) result.variables.push_back(name);
    }
    if (result.variables.empty()) return std::nullopt;
    return result;
}

// A channel alone is accepted; any expression after the comma is kept as text, not evaluated.
std::optional<ChannelExpressionOperands> parse_channel_expression_operands(Memory& memory,
                                                                           const std::string& operands) {
    std::string text = trim(operands);
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') text.erase(0, 1);
    const size_t comma = text.find(',');
    ChannelExpressionOperands result;
    const auto channel = read_byte_operand(memory, comma == std::string::npos ? text : text.substr(0, comma));
    if (!channel) return std::nullopt;
    result.channel = *channel;
    if (comma != std::string::npos) result.expression = trim(text.substr(comma + 1));
    return result;
}

// Unlike read_byte_operand, a plain number above 255 or an evaluated value outside 0-255 throws
// ILLEGAL QUANTITY here instead of giving no value.
std::optional<OpenOperands> parse_open_operands(Memory& memory, const std::string& operands) {
    const std::vector<std::string> items = split_basic_operands(operands);
    auto number = [&](const std::string& text) -> std::optional<uint8_t> {
        uint32_t value = 0;
        if (const auto plain = parse_number(text)) {
            value = *plain;
        } else {
            const auto evaluated = evaluate_numeric_expression(memory, trim(text));
            if (!evaluated) return std::nullopt;
            const double truncated = std::trunc(*evaluated);
            if (!(truncated >= 0.0 && truncated <= 255.0)) throw BasicError(kErrIllegalQuantity);
            value = uint32_t(truncated);
        }
        // V2 reads each as a byte: anything beyond is an illegal quantity.
        if (value > 255) throw BasicError(kErrIllegalQuantity);
        return uint8_t(value);
    };
    // An empty first item gives no value; the secondary address defaults to the file number, and
    // the device stays at its default when omitted.
    if (items.empty() || items[0].empty()) return std::nullopt;
    OpenOperands result;
    const auto file = number(items[0]);
    if (!file) return std::nullopt;
    result.logical_file = *file;
    result.secondary_address = *file;
    if (items.size() > 1 && !items[1].empty()) {
        const auto device = number(items[1]);
        if (!device) return std::nullopt;
        result.device = *device;
    }
    if (items.size() > 2 && !items[2].empty()) {
        const auto secondary = number(items[2]);
        if (!secondary) return std::nullopt;
        result.secondary_address = *secondary;
    }
    if (items.size() > 3) {
        // The name is the string as evaluated, empty or not: a blank at
        // either end is part of it, as "GAME " and "GAME" are two files.
        // A number is "TYPE MISMATCH", as V2 takes only a string here.
        result.name = evaluate_string_expression(memory, items[3]);
    }
    return result;
}

std::optional<uint8_t> parse_close_logical_file(Memory& memory, const std::string& operands) {
    return read_byte_operand(memory, trim(operands));
}

std::optional<AssignmentOperands> parse_assignment_operands(const std::string& statement) {
    std::string text = trim(statement);
    // LETTER=1 assigns TER, as the tokeniser reads LET first.
    if (upper_ascii(text.substr(0, 3)) == "LET") text = trim(text.substr(3));
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    AssignmentOperands result;
    // The target is upper-cased while the expression keeps its case, preserving string literals.
    result.target = upper_ascii(trim(text.substr(0, equals)));
    result.expression = trim(text.substr(equals + 1));
    // The plain string form is tested first; an array element takes its type from the $ at the end
    // of its name.
    if (is_string_variable_name(result.target)) {
        result.is_string = true;
    } else if (is_numeric_variable_name(result.target) || is_integer_variable_name(result.target)) {
        result.is_string = false;
    } else if (is_array_element_target(result.target)) {
        const std::string name = trim(result.target.substr(0, result.target.find('(')));
        result.is_string = name.back() == '$';
    } else {
        return std::nullopt;
    }
    return result;
}

// Each quote toggles the state, and the word is found only outside quotes: searching "PRINT
// "A;B";C" for ";" finds the one after the closing quote. The comparison is exact, so the caller
// passes upper-cased text.
size_t find_outside_quotes(const std::string& upper, std::string_view word) {
    if (word.empty()) return std::string::npos;
    bool in_quotes = false;
    for (size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] == '"') {
            in_quotes = !in_quotes;
            continue;
        }
        if (!in_quotes && upper.compare(i, word.size(), word) == 0) return i;
    }
    return std::string::npos;
}

SoftKernalBasicResult report_not_implemented(Memory& memory, const std::string& command, const std::string& message) {
    // The error line is written to the machine before the result is returned.
    write_basic_error(memory, "?SOFTKERNAL NOT IMPLEMENTED ERROR");
    return SoftKernalBasicResult{true, false, command, message};
}

std::vector<std::string> split_simons_operands(const std::string& text) {
    // Blank text gives no operands rather than one empty operand.
    if (trim(text).empty()) return {};
    return split_basic_operands(text);
}

// Blank gives no value; otherwise truncated, so -1.5 gives -1, and anything outside -65536 to
// 65535 throws ILLEGAL QUANTITY.
std::optional<int32_t> simons_integer(Memory& memory, const std::string& operand) {
    if (trim(operand).empty()) return std::nullopt;
    const double value = std::trunc(*evaluate_numeric_expression(memory, operand));
    if (!(value >= -65536.0 && value <= 65535.0)) throw BasicError(kErrIllegalQuantity);
    return int32_t(value);
}

std::optional<std::vector<int32_t>> simons_integers(Memory& memory, const std::vector<std::string>& operands,
                                                    size_t count) {
    // Too few operands gives no value; operands past `count` are ignored, and a blank one among
    // the first `count` also gives no value.
    if (operands.size() < count) return std::nullopt;
    std::vector<int32_t> values;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto value = simons_integer(memory, operands[i]);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<int32_t> simons_optional_integer(Memory& memory, const std::vector<std::string>& operands,
                                               size_t index) {
    // An index past the end means the operand was omitted.
    if (index >= operands.size()) return std::nullopt;
    return simons_integer(memory, operands[index]);
}

}  // namespace vantrel::softkernal
