/*
 * Turns BASIC expression text into values for the statement handlers. The typed entries
 * evaluate_numeric_expression, evaluate_string_expression and evaluate_basic_condition all go
 * through evaluate_basic_value, which hands the trimmed text to BasicNumericParser and then checks
 * the result's type. evaluate_basic_expression tries the same full parse first. When that parse
 * fails with a non-arithmetic error, it cuts the text with split_basic_expression_items and joins
 * the text that evaluate_basic_expression_atom gives for each item. Atoms call back into these
 * entries for function arguments. The expression_nesting counter in the machine state, held by
 * BasicNestingGuard, bounds how deep that recursion goes, and FN parameters are swapped in and out
 * of the runtime's numeric variables.
 */
#include "core/softkernal/basic/basic_expression.h"

#include <cmath>
#include <cstdint>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_math.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Deep enough for any sensible program line, shallow enough for the host's
// stack even through FN recursion.
constexpr int kMaxNesting = 128;

// Zero-page addresses read by ST (one byte) and by TI$ (three bytes from kJiffyClock, most
// significant first).
constexpr uint16_t kStatusByte = 0x90;
constexpr uint16_t kJiffyClock = 0xA0;

bool is_letter(char c) { return is_basic_letter(uint8_t(c)); }
bool is_digit(char c) { return is_basic_digit(uint8_t(c)); }


std::string unsigned_text(uint32_t value) { return std::to_string(value); }

// Argument text of a function form: between its first "(" and the final ")".
std::string function_argument(const std::string& text, size_t name_length) {
    // For "CHR$(65)" with name_length 5 this gives "65": the length minus the name and the closing
    // ")". Callers check the shape first with is_function_form, so the text ends in ")".
    return text.substr(name_length, text.size() - name_length - 1);
}

// min_length is the name plus at least one argument byte and the ")". "ASC()" has 5 bytes against
// the 6 needed, so it fails here and falls through to the later tests.
bool is_function_form(const std::string& upper, std::string_view name, size_t min_length) {
    return upper.size() >= min_length && upper.compare(0, name.size(), name) == 0 && upper.back() == ')';
}

// An evaluation without a value becomes SYNTAX. A string result has already raised TYPE MISMATCH
// inside evaluate_numeric_expression.
double numeric_argument(Memory& memory, const std::string& text) {
    const auto value = evaluate_numeric_expression(memory, text);
    if (!value) throw BasicError(kErrSyntax);
    return *value;
}

// A double to a 32-bit integer toward zero, saturating, NaN as 0.
int32_t saturating_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// Reads NAME(i,j,...) as an array element. applies tells the caller whether the text had that
// shape, so an element holding an empty string can be told from text that is no element. Names
// that contain a keyword or a string function's name are left to the other tests.
std::string array_element_atom(Memory& memory, const std::string& upper, bool& applies) {
    applies = false;
    const size_t open = upper.find('(');
    if (open == std::string::npos || upper.back() != ')') return {};
    const std::string name = trim(upper.substr(0, open));
    if (name.empty() || !is_letter(name[0]) || contains_basic_keyword(name)) return {};
    for (const char* word : {"LEFT$", "RIGHT$", "MID$", "STR$", "CHR$", "INST", "ASC"}) {
        if (name.find(word) != std::string::npos) return {};
    }
    applies = true;
    const std::string key = canonical_storage_name(memory, name);
    // Subscripts are cut at commas outside nested parentheses, so "A(B(1,2),3)" gives the pieces
    // "B(1,2)" and "3".
    const std::string inner = upper.substr(open + 1, upper.size() - open - 2);
    std::vector<std::string> pieces;
    std::string piece;
    int depth = 0;
    for (const char c : inner) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            pieces.push_back(trim(piece));
            piece.clear();
            continue;
        }
        piece += c;
    }
    // Only a non-empty last piece is added, so "A()" leaves no pieces at all.
    if (!piece.empty()) pieces.push_back(trim(piece));
    // NAME() has no subscript at all; the stock machine rejects it.
    if (pieces.empty()) throw BasicError(kErrSyntax);
    std::vector<double> subscripts;
    for (const auto& text : pieces) subscripts.push_back(numeric_argument(memory, text));
    // A trailing '$' on the key picks the string array. Numeric elements are returned formatted as
    // C64 numbers.
    if (!key.empty() && key.back() == '$') return read_string_array_element(memory, key, subscripts);
    return format_c64_number(read_numeric_array_element(memory, key, subscripts));
}

}  // namespace

// End of the parenthesised group whose "(" is at `open`: just after the
// matching ")", or the end of the text. Quoted text is skipped whole.
size_t balanced_group_end(const std::string& text, size_t open) {
    int depth = 1;
    size_t i = open + 1;
    while (i < text.size()) {
        const char c = text[i];
        // A quote with no closing partner takes the rest of the text, so the group ends at the
        // text's length.
        if (c == '"') {
            const size_t close = text.find('"', i + 1);
            i = close == std::string::npos ? text.size() : close + 1;
            continue;
        }
        // i moves past the byte before the depth check, so on the matching ")" it already points
        // just after it: "(A(1))" from 0 gives 6.
        ++i;
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            break;
        }
    }
    return i;
}

// The guard holds a reference to the machine state's counter, so every nested guard on one Memory
// counts against the same limit. A constructor that throws has not incremented, so no decrement is
// lost.
BasicNestingGuard::BasicNestingGuard(Memory& memory) : nesting_(soft_machine_state(memory).expression_nesting) {
    if (nesting_ >= kMaxNesting) throw BasicError(kErrOutOfMemory);
    ++nesting_;
}

BasicNestingGuard::~BasicNestingGuard() { --nesting_; }

// The message is compared with the error constants. Only these six stop the item-by-item fallback;
// SYNTAX, TYPE MISMATCH and the like let it run.
bool is_arithmetic_basic_error(const BasicError& error) {
    const std::string_view message = error.what();
    return message == kErrDivisionByZero || message == kErrOverflow || message == kErrIllegalQuantity ||
           message == kErrOutOfMemory || message == kErrStringTooLong || message == kErrFormulaTooComplex;
}

BasicValue evaluate_basic_value(Memory& memory, const std::string& text) {
    const std::string trimmed = trim(text);
    // The stock ROM reads ""+-1 as -1 (an empty string's descriptor taken as
    // a number); reproduced unless the quirks are switched off.
    if (!runtime_state(memory).fix_basic_quirks && trimmed == "\"\"+-1") return BasicValue::of_number(-1.0);
    BasicNumericParser parser(memory, trimmed);
    return parser.parse_value();
}

// The value is parsed in full and its type checked afterwards, so a string expression here raises
// TYPE MISMATCH rather than SYNTAX.
std::optional<double> evaluate_numeric_expression(Memory& memory, const std::string& text) {
    const BasicValue value = evaluate_basic_value(memory, text);
    if (value.is_string) throw BasicError(kErrTypeMismatch);
    return value.number;
}

std::string evaluate_string_expression(Memory& memory, const std::string& text) {
    const BasicValue value = evaluate_basic_value(memory, text);
    if (!value.is_string) throw BasicError(kErrTypeMismatch);
    return value.text;
}

// Any non-zero number counts as true, so BASIC's true value -1 and 0.5 both pass.
std::optional<bool> evaluate_basic_condition(Memory& memory, const std::string& text) {
    const BasicValue value = evaluate_basic_value(memory, text);
    if (value.is_string) throw BasicError(kErrTypeMismatch);
    return value.number != 0.0;
}

std::string evaluate_basic_expression(Memory& memory, const std::string& text) {
    // This call counts as one nesting level, so atoms that call back here through LEFT$, MID$, ASC
    // and the like stay within kMaxNesting.
    BasicNestingGuard guard(memory);
    const std::string trimmed = trim(text);
    try {
        const BasicValue value = evaluate_basic_value(memory, trimmed);
        return value.is_string ? value.text : format_c64_number(value.number);
    } catch (const BasicUnfinishedExpression&) {
        throw;
    } catch (const BasicError& error) {
        // Any other error leaves the try block and falls through to the item reading below.
        if (is_arithmetic_basic_error(error)) throw;
    }
    std::string result;
    // Each item's text is appended in order, and the length is checked after each append, so a
    // join longer than kBasicMaxStringLength raises STRING TOO LONG.
    for (const auto& item : split_basic_expression_items(trimmed)) {
        if (item.empty()) continue;
        result += evaluate_basic_expression_atom(memory, item);
        if (result.size() > kBasicMaxStringLength) throw BasicError(kErrStringTooLong);
    }
    return result;
}

// Separators (spaces, '+', ',' and ';') are skipped and never form items: "A$;"X"" gives the items
// A$ and "X".
std::vector<std::string> split_basic_expression_items(const std::string& text) {
    std::vector<std::string> items;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (is_basic_space(uint8_t(c)) || c == '+' || c == ',' || c == ';') {
            ++i;
            continue;
        }
        const size_t start = i;
        if (c == '"') {
            const size_t close = text.find('"', i + 1);
            i = close == std::string::npos ? n : close + 1;
        } else if (i + 1 < n && ((c == '%' && text[i + 1] == '%') || (c == '$' && text[i + 1] == '$'))) {
            i += 2;
            while (i < n && is_basic_space(uint8_t(text[i]))) ++i;
            if (i < n && text[i] == '(') i = balanced_group_end(text, i);
        } else if (is_letter(c)) {
            // A name runs over letters, digits, '$' and '%', and also takes a '!' followed by
            // letters, so "D!PEEK(1)" stays one item. A "(" right after the name takes its whole
            // group, as in A$(1) or LEFT$(X$,2).
            auto name_byte = [](char b) { return is_letter(b) || is_digit(b) || b == '$' || b == '%'; };
            while (i < n && name_byte(text[i])) ++i;
            if (i + 1 < n && text[i] == '!' && is_letter(text[i + 1])) {
                ++i;
                while (i < n && name_byte(text[i])) ++i;
            }
            if (i < n && text[i] == '(') i = balanced_group_end(text, i);
        } else if (is_digit(c)) {
            while (i < n && (is_digit(text[i]) || text[i] == '.')) ++i;
        } else if (c == '(') {
            i = balanced_group_end(text, i);
        } else {
            // Any other byte, such as '-' or '*', becomes an item of its own.
            ++i;
        }
        items.push_back(text.substr(start, i - start));
    }
    return items;
}

// The tests run in a fixed order and the first that matches gives the item's text: string literal,
// USR, D!PEEK, FN, CHR$, HEX$, $$, %%, ST, the Simons' error variables, TI$, the string functions,
// array elements, string variables, then a numeric reading, and last the item text itself.
std::string evaluate_basic_expression_atom(Memory& memory, const std::string& atom) {
    const std::string t = trim(atom);
    const std::string u = upper_ascii(t);
    const bool simons = runtime_state(memory).simons_basic;

    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return unquote_basic_string(t);
    if (is_function_form(u, "USR(", 5)) {
        return format_c64_number(basic_usr(memory, numeric_argument(memory, function_argument(t, 4))));
    }
    if (is_function_form(u, "D!PEEK(", 8)) {
        if (!simons) throw BasicError(kErrSyntax);
        const double address = numeric_argument(memory, function_argument(t, 7));
        // The address is checked before the read, so -1 and 65536 both give ILLEGAL QUANTITY.
        if (address < 0.0 || address > 65535.0) throw BasicError(kErrIllegalQuantity);
        return format_c64_number(basic_dpeek(memory, address));
    }
    if (u.compare(0, 2, "FN") == 0) {
        const size_t open = u.find('(');
        if (open == std::string::npos || u.back() != ')') throw BasicError(kErrSyntax);
        // The name between "FN" and the first "(" is trimmed and canonicalised before the lookup.
        const std::string name = canonical_variable_name(memory, trim(u.substr(2, open - 2)));
        const auto& functions = runtime_state(memory).user_functions;
        const auto found = functions.find(name);
        if (found == functions.end()) throw BasicError(kErrUndefinedFunction);
        // The function is copied out of the map, so its parameter and body stay valid even if
        // evaluating the body changes user_functions.
        const SoftUserFunction function = found->second;
        // The argument is evaluated before the parameter is set, so FN F(X+1) reads the caller's
        // X.
        const double argument = numeric_argument(memory, t.substr(open + 1, t.size() - open - 2));
        return with_function_parameter(memory, function.parameter, argument, [&] {
            const BasicValue value = evaluate_basic_value(memory, function.body);
            return value.is_string ? value.text : format_c64_number(value.number);
        });
    }
    if (is_function_form(u, "CHR$(", 6)) {
        // The value is saturated and then cut to a byte: CHR$(321) gives byte 65.
        const auto value = evaluate_numeric_expression(memory, function_argument(u, 5));
        if (!value) return {};
        return std::string(1, char(uint8_t(saturating_int32(*value))));
    }
    if (simons && is_function_form(u, "HEX$(", 6)) {
        return basic_hex_string(numeric_argument(memory, function_argument(u, 5)));
    }
    if (u.compare(0, 2, "$$") == 0) {
        if (!simons) throw BasicError(kErrSyntax);
        // The parentheses are optional: "$$(255)" and "$$255" both evaluate 255.
        std::string operand = trim(t.substr(2));
        if (operand.size() >= 2 && operand.front() == '(' && operand.back() == ')') {
            operand = operand.substr(1, operand.size() - 2);
        }
        return basic_hex_string(numeric_argument(memory, operand));
    }
    if (u.compare(0, 2, "%%") == 0) {
        if (!simons) throw BasicError(kErrSyntax);
        // The whole atom, %% included, goes to the numeric parser.
        return format_c64_number(numeric_argument(memory, atom));
    }
    // ST reads the status byte as an unsigned number from 0 to 255.
    if (u == "ST") return unsigned_text(memory.ram()[kStatusByte]);
    if (simons && (u == "ERRN" || u == "ERRLN")) {
        const auto& variables = runtime_state(memory).numeric_variables;
        const auto it = variables.find(u);
        // An ERRN or ERRLN that was never set reads as 0.
        return format_c64_number(it == variables.end() ? 0.0 : it->second);
    }
    if (canonical_variable_name(memory, u) == "TI$") return basic_time_string(memory);

    // The minimum lengths demand at least one byte between the parentheses: "LEFT$()" has 7 bytes
    // and fails the 8 needed.
    const bool left = is_function_form(u, "LEFT$(", 8);
    if (left || is_function_form(u, "RIGHT$(", 9)) {
        const auto arguments = split_function_arguments(function_argument(t, left ? 6 : 7));
        if (arguments.size() != 2) throw BasicError(kErrSyntax);
        const std::string s = evaluate_basic_expression(memory, arguments[0]);
        const double count = numeric_argument(memory, arguments[1]);
        return left ? basic_left(s, count) : basic_right(s, count);
    }
    if (is_function_form(u, "MID$(", 7)) {
        const auto arguments = split_function_arguments(function_argument(t, 5));
        if (arguments.size() != 2 && arguments.size() != 3) throw BasicError(kErrSyntax);
        const std::string s = evaluate_basic_expression(memory, arguments[0]);
        // basic_byte turns the start into a count. A start of 0 is refused before the string's
        // length is looked at.
        const size_t position = basic_byte(numeric_argument(memory, arguments[1]));
        if (position == 0) throw BasicError(kErrIllegalQuantity);
        // Past the end the count is never looked at, not even evaluated.
        if (position - 1 >= s.size()) return {};
        std::optional<double> count;
        if (arguments.size() == 3) count = numeric_argument(memory, arguments[2]);
        return basic_mid(s, double(position), count);
    }
    if (is_function_form(u, "STR$(", 7)) return basic_str(numeric_argument(memory, function_argument(t, 5)));
    if (simons && is_function_form(u, "INST(", 7)) {
        const auto arguments = split_function_arguments(function_argument(t, 5));
        if (arguments.size() != 3) throw BasicError(kErrSyntax);
        const std::string insert = evaluate_basic_expression(memory, arguments[0]);
        const std::string into = evaluate_basic_expression(memory, arguments[1]);
        return basic_inst(insert, into, numeric_argument(memory, arguments[2]));
    }
    if (is_function_form(u, "ASC(", 6)) {
        const std::string s = evaluate_basic_expression(memory, function_argument(t, 4));
        // An empty string gives "0"; otherwise the first byte is given as a number from 0 to 255.
        return s.empty() ? "0" : unsigned_text(uint8_t(s[0]));
    }
    bool applies = false;
    std::string element = array_element_atom(memory, u, applies);
    if (applies) return element;

    // A string variable's stored text is returned as it is. Names not found among the string
    // variables go on to the numeric reading below.
    const std::string key = canonical_storage_name(memory, u);
    {
        const auto& strings = runtime_state(memory).string_variables;
        const auto it = strings.find(key);
        if (it != strings.end()) return it->second;
    }
    // Only arithmetic errors propagate here. Any other error lets the item fall through to a plain
    // number reading and, last, to its own text, so a byte such as '-' comes back unchanged.
    try {
        const auto value = evaluate_numeric_expression(memory, u);
        if (value) return format_c64_number(*value);
    } catch (const BasicError& error) {
        if (is_arithmetic_basic_error(error)) throw;
    }
    if (const auto number = parse_number(u)) return format_c64_number(*number);
    return t;
}

// A number that is not negative gets a leading space in the sign's place: STR$(5) is " 5", while
// STR$(-5) is "-5".
std::string basic_str(double value) {
    std::string text = format_c64_number(value);
    return value >= 0.0 ? " " + text : text;
}

std::string basic_left(const std::string& s, double count) {
    return s.substr(0, basic_byte(count));
}

// A count of at least the string's length returns the whole string; RIGHT$("ABC",2) is "BC".
std::string basic_right(const std::string& s, double count) {
    const size_t n = basic_byte(count);
    return n >= s.size() ? s : s.substr(s.size() - n);
}

// Without a count the rest of the string is taken. MID$("HELLO",2,3) is "ELL", and a start past
// the end gives an empty string.
std::string basic_mid(const std::string& s, double start, std::optional<double> count) {
    const size_t position = basic_byte(start);
    if (position == 0) throw BasicError(kErrIllegalQuantity);
    const size_t length = count ? basic_byte(*count) : std::string::npos;
    if (position - 1 >= s.size()) return {};
    return s.substr(position - 1, length);
}

// Negative values and NaN give 0000, and values at or above 2^32 saturate. Only the low 16 bits
// are printed, so 65535 is FFFF and 65536 is 0000.
std::string basic_hex_string(double value) {
    uint32_t whole = 0;
    if (value >= 4294967296.0) whole = 0xFFFFFFFFu;
    else if (value > 0.0) whole = uint32_t(value);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Digit i comes from bits 4i to 4i+3 and is written from the right.
    for (int i = 0; i < 4; ++i) text[size_t(3 - i)] = kDigits[(whole >> (4 * i)) & 0xF];
    return text;
}

std::string basic_inst(const std::string& insert, const std::string& into, double position) {
    // A position below 1 has no place to go: refused like 0.
    if (!(position >= 1.0 && position < 256.0)) throw BasicError(kErrIllegalQuantity);
    // INST overwrites rather than inserts: from index position-1 the insert replaces as many bytes
    // as it has. INST("XY","ABCD",2) gives "AXYD". A position past the end is first padded with
    // spaces, and the result is cut to kBasicMaxStringLength.
    const size_t at = size_t(position) - 1;
    std::string result = into;
    if (result.size() < at) result.append(at - result.size(), ' ');
    result.replace(at, insert.size(), insert);
    if (result.size() > kBasicMaxStringLength) result.resize(kBasicMaxStringLength);
    return result;
}

// The jiffy count is split at 60 per second, and the hours wrap at 24: 216000 jiffies read
// "010000".
std::string basic_time_string(Memory& memory) {
    const uint8_t* ram = memory.ram();
    const uint32_t jiffies =
        uint32_t(ram[kJiffyClock]) << 16 | uint32_t(ram[kJiffyClock + 1]) << 8 | ram[kJiffyClock + 2];
    const uint32_t seconds = jiffies / 60;
    const uint32_t fields[3] = {(jiffies / 216000) % 24, (seconds % 3600) / 60, seconds % 60};
    std::string text;
    for (uint32_t field : fields) {
        text += char('0' + field / 10);
        text += char('0' + field % 10);
    }
    return text;
}

// USR needs both a CPU and an installed usr_call service; without either it raises NOT
// IMPLEMENTED.
double basic_usr(Memory& memory, double argument) {
    const auto call = soft_basic_services(memory).usr_call;
    if (memory.cpu == nullptr || call == nullptr) throw BasicError(kErrNotImplemented);
    return call(memory, argument);
}

}  // namespace vantrel::softkernal
