/*
 * Evaluates one BASIC expression text while parsing it, by recursive descent over a shared cursor
 * `pos` into `text`. parse_binary climbs operator precedence over parse_unary, which handles NOT
 * and signs and otherwise hands off to parse_factor for parentheses, literals, functions and
 * variables. String results made by literals, joins and string functions occupy one of three
 * temporaries; operators and functions release them once consumed, and a fourth is FORMULA TOO
 * COMPLEX. Variables, arrays, user functions and machine values come from the runtime state and
 * RAM reached through `memory`. Failures surface as BasicError; any other standard exception
 * becomes SYNTAX.
 */
#include "core/softkernal/basic/basic_numeric_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_math.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Binding strengths of the stock interpreter's operator table; a higher
// number binds tighter. Unary minus sits between * / and ^, so -2^2 is -4;
// NOT sits below the comparisons, so NOT A=B is NOT (A=B).
constexpr int kPrecedenceOr = 0x46;
constexpr int kPrecedenceAnd = 0x50;
constexpr int kPrecedenceNot = 0x5A;
constexpr int kPrecedenceCompare = 0x64;
constexpr int kPrecedenceAdd = 0x79;
constexpr int kPrecedenceMultiply = 0x7B;
constexpr int kPrecedenceNegate = 0x7D;
constexpr int kPrecedencePower = 0x7F;

// This interpreter's pi; the sine polynomial's turn constants are built on it.
constexpr double kPi = 3.1415926525;

// RAM addresses used below: the status byte read for ST, the three-byte clock read by jiffy_count,
// and the two-byte pointer lowered by string comparisons.
constexpr uint16_t kStatusByte = 0x90;
constexpr uint16_t kJiffyClock = 0xA0;
constexpr uint16_t kFretop = 0x33;
// The string descriptors V2 keeps for literals and results on their way
// to an operator, a function or a statement.
constexpr int kStringTemporaries = 3;

// Thin char wrappers over the byte classifiers, so text bytes can be tested without a cast at each
// call.
bool is_space(char c) { return is_basic_space(uint8_t(c)); }
bool is_letter(char c) { return is_basic_letter(uint8_t(c)); }
bool is_digit(char c) { return is_basic_digit(uint8_t(c)); }
// Either letter case is a hexadecimal digit; the run this delimits is what read_c_unsigned
// converts with base 16.
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A value of the wrong kind raises TYPE MISMATCH instead of returning the field the value does not
// use.
double require_number(const BasicValue& value) {
    if (value.is_string) throw BasicError(kErrTypeMismatch);
    return value.number;
}

std::string require_string(const BasicValue& value) {
    if (!value.is_string) throw BasicError(kErrTypeMismatch);
    return value.text;
}

// The clock is three bytes, most significant first: bytes 0x01, 0x02, 0x03 give 0x010203, which is
// 66051.
uint32_t jiffy_count(Memory& memory) {
    const uint8_t* ram = memory.ram();
    return uint32_t(ram[kJiffyClock]) << 16 | uint32_t(ram[kJiffyClock + 1]) << 8 | ram[kJiffyClock + 2];
}

}  // namespace

// parse_value either returns a value or throws, and a string is turned into TYPE MISMATCH here, so
// a returned optional always holds a number.
std::optional<double> BasicNumericParser::parse() {
    return require_number(parse_value());
}

BasicValue BasicNumericParser::parse_value() {
    // Starting from zero lets the same parser evaluate its text again.
    pos = 0;
    try {
        BasicValue value = parse_expression();
        skip_spaces();
        // Anything left unread is SYNTAX: in "1 2" the parse stops before "2", which remains.
        if (pos < text.size()) throw BasicError(kErrSyntax);
        return value;
    } catch (const BasicError&) {
        // BasicError passes through unchanged, keeping its specific error.
        throw;
    } catch (const std::exception&) {
        // Any other standard exception from the parse is reported as SYNTAX.
        throw BasicError(kErrSyntax);
    }
}

// Zero is below every operator's binding strength, so the outermost call takes operators of all
// kinds.
BasicValue BasicNumericParser::parse_expression() { return parse_binary(0); }

void BasicNumericParser::skip_spaces() {
    while (pos < text.size() && is_space(text[pos])) ++pos;
}

// The word must be given in upper case, since only the text side is upper-cased: "abs" in the text
// matches "ABS". On a failed match pos has only moved past blanks.
bool BasicNumericParser::match_keyword(std::string_view word) {
    skip_spaces();
    // This length check also keeps pos + i inside the text in the loop below.
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (char(upper_byte(uint8_t(text[pos + i]))) != word[i]) return false;
    }
    pos += word.size();
    return true;
}

// A missing character, including running off the end of the text, is SYNTAX.
void BasicNumericParser::require(char c) {
    skip_spaces();
    if (pos >= text.size() || text[pos] != c) throw BasicError(kErrSyntax);
    ++pos;
}

// The form of a one-number function argument, as in SIN(X); a string argument is TYPE MISMATCH.
double BasicNumericParser::parse_function_call() {
    require('(');
    const double value = parse_number_operand();
    require(')');
    return value;
}

std::string BasicNumericParser::parse_string_arg() {
    require('(');
    // The argument's temporary stays counted until the closing parenthesis is matched, then is
    // released.
    int held = 0;
    std::string value = parse_string_operand(held);
    require(')');
    release(held);
    return value;
}

double BasicNumericParser::parse_number_operand() { return require_number(parse_expression()); }

std::string BasicNumericParser::parse_string_operand(int& held) {
    const BasicValue value = parse_expression();
    std::string text = require_string(value);
    // Only strings made by literals or operations hold a temporary; a variable's string adds
    // nothing to `held`.
    if (value.temporary) ++held;
    return text;
}

BasicValue BasicNumericParser::temporary_string(std::string text) {
    // With all three temporaries in use, a fourth string result throws before it is made.
    if (string_temporaries >= kStringTemporaries) throw BasicError(kErrFormulaTooComplex);
    ++string_temporaries;
    BasicValue value = BasicValue::of_string(std::move(text));
    value.temporary = true;
    return value;
}

// Clamped at zero, so releasing more than is held cannot drive the count negative.
void BasicNumericParser::release(int temporaries) { string_temporaries = std::max(0, string_temporaries - temporaries); }

void BasicNumericParser::release(const BasicValue& value) {
    if (value.is_string && value.temporary) release(1);
}

// Reports the next operator without consuming it; `length` tells the caller how many bytes to skip
// when it takes it, including blanks inside a two-symbol relation.
std::optional<BasicNumericParser::Operator> BasicNumericParser::peek_operator(size_t& length) {
    skip_spaces();
    if (pos >= text.size()) return std::nullopt;
    length = 1;
    switch (text[pos]) {
        case '+': return Operator::Add;
        case '-': return Operator::Subtract;
        case '*': return Operator::Multiply;
        case '/': return Operator::Divide;
        case '^': return Operator::Power;
        default: break;
    }
    const char first = text[pos];
    if (first == '<' || first == '=' || first == '>') {
        // The ROM gathers relation symbols token by token, so a pair may
        // have spaces between its halves.
        size_t next = pos + 1;
        while (next < text.size() && is_space(text[next])) ++next;
        const char second = next < text.size() ? text[next] : '\0';
        // Only two different symbols form a pair; in "==" the first "=" is taken alone and the
        // second is left to be read as an operand.
        const bool pair = (second == '<' || second == '=' || second == '>') && second != first;
        if (pair) {
            // For "< =" at pos 4, next is 6 and length is 3, covering both symbols and the blank.
            length = next + 1 - pos;
            if (first == '=' || second == '=') {
                // Either order gives the same relation: "<=" and "=<" are LessEqual, ">=" and "=>"
                // GreaterEqual, and "<>" or "><" fall to NotEqual.
                return (first == '<' || second == '<') ? Operator::LessEqual : Operator::GreaterEqual;
            }
            return Operator::NotEqual;
        }
        return first == '<' ? Operator::Less : (first == '=' ? Operator::Equal : Operator::Greater);
    }
    // Like match_keyword but without consuming, since a peek must leave pos at the operator.
    auto word_at = [this](std::string_view word) {
        if (text.size() - pos < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            if (char(upper_byte(uint8_t(text[pos + i]))) != word[i]) return false;
        }
        return true;
    };
    if (word_at("AND")) {
        length = 3;
        return Operator::And;
    }
    if (word_at("OR")) {
        length = 2;
        return Operator::Or;
    }
    return std::nullopt;
}

// Precedence climbing: the loop takes operators that bind tighter than min_precedence and parses
// each right side at that operator's own strength, so operators of equal strength fold leftwards:
// 8-3-2 is (8-3)-2 = 3, and 2^3^2 is (2^3)^2 = 64.
BasicValue BasicNumericParser::parse_binary(int min_precedence) {
    BasicValue left = parse_unary();
    for (;;) {
        size_t length = 0;
        const auto op = peek_operator(length);
        if (!op) break;
        int precedence = 0;
        switch (*op) {
            case Operator::Or: precedence = kPrecedenceOr; break;
            case Operator::And: precedence = kPrecedenceAnd; break;
            case Operator::Add:
            case Operator::Subtract: precedence = kPrecedenceAdd; break;
            case Operator::Multiply:
            case Operator::Divide: precedence = kPrecedenceMultiply; break;
            case Operator::Power: precedence = kPrecedencePower; break;
            // The six comparisons share one strength.
            default: precedence = kPrecedenceCompare; break;
        }
        // An operator too weak for this level is left unconsumed for a caller at a lower level;
        // this is also what bounds the operands of NOT and unary minus.
        if (precedence <= min_precedence) break;
        pos += length;
        const BasicValue right = parse_binary(precedence);
        left = apply(*op, left, right);
    }
    return left;
}

BasicValue BasicNumericParser::apply(Operator op, const BasicValue& left, const BasicValue& right) {
    // The operator takes its strings out of their temporaries.
    release(left);
    release(right);
    switch (op) {
        // Both operands are narrowed to 16-bit integers and combined bitwise, with a signed
        // result: 5 OR 2 is 7, -1 AND 3 is 3.
        case Operator::Or:
            return BasicValue::of_number(
                double(int16_t(basic_int16(require_number(left)) | basic_int16(require_number(right)))));
        case Operator::And:
            return BasicValue::of_number(
                double(int16_t(basic_int16(require_number(left)) & basic_int16(require_number(right)))));
        case Operator::Add:
            if (left.is_string && right.is_string) {
                // The combined length is checked before joining, so no overlong string is built.
                if (left.text.size() + right.text.size() > kBasicMaxStringLength) {
                    throw BasicError(kErrStringTooLong);
                }
                return temporary_string(left.text + right.text);
            }
            // A mixed pair such as "A"+1 reaches require_number on the string, which throws TYPE
            // MISMATCH.
            return BasicValue::of_number(basic_checked(require_number(left) + require_number(right)));
        case Operator::Subtract:
            return BasicValue::of_number(basic_checked(require_number(left) - require_number(right)));
        case Operator::Multiply:
            return BasicValue::of_number(basic_checked(require_number(left) * require_number(right)));
        case Operator::Divide: {
            const double dividend = require_number(left);
            const double divisor = require_number(right);
            // An exact zero divisor is reported before any division takes place.
            if (divisor == 0.0) throw BasicError(kErrDivisionByZero);
            return BasicValue::of_number(basic_checked(dividend / divisor));
        }
        case Operator::Power:
            return BasicValue::of_number(basic_power(require_number(left), require_number(right)));
        default: break;
    }

    int order = 0;  // -1, 0, 1 for smaller, equal, greater; 2 for unordered
    if (left.is_string != right.is_string) throw BasicError(kErrTypeMismatch);
    if (left.is_string) {
        if (!runtime_state(memory).fix_basic_quirks) {
            // Each string comparison of the stock ROM leaves a three-byte
            // descriptor's worth of string space behind.
            const uint8_t* ram = memory.ram();
            const uint16_t fretop = uint16_t(ram[kFretop] | (ram[kFretop + 1] << 8));
            // The pointer is read low byte first and lowered only while it is at least 0x0803.
            if (fretop >= 0x0803) {
                const uint16_t lowered = uint16_t(fretop - 3);
                memory.write_byte_no_io(kFretop, uint8_t(lowered));
                memory.write_byte_no_io(kFretop + 1, uint8_t(lowered >> 8));
            }
        }
        // std::string::compare orders bytes as unsigned values, so "AB" < "ABC" and "a" > "B".
        const int c = left.text.compare(right.text);
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else if (left.number < right.number) {
        order = -1;
    } else if (left.number > right.number) {
        order = 1;
    } else if (left.number != right.number) {
        // Only reached when neither < nor > nor == holds, that is when a NaN is involved; then
        // only <> holds.
        order = 2;
    }
    bool holds = false;
    switch (op) {
        case Operator::Equal: holds = order == 0; break;
        case Operator::NotEqual: holds = order != 0; break;
        case Operator::Less: holds = order == -1; break;
        case Operator::LessEqual: holds = order == -1 || order == 0; break;
        case Operator::Greater: holds = order == 1; break;
        case Operator::GreaterEqual: holds = order == 1 || order == 0; break;
        default: break;
    }
    // True is -1, all bits set, so comparison results combine correctly with AND, OR and NOT:
    // (1=1) AND 5 is 5.
    return BasicValue::of_number(holds ? -1.0 : 0.0);
}

BasicValue BasicNumericParser::parse_unary() {
    BasicNestingGuard guard(memory);
    if (match_keyword("NOT")) {
        // NOT's operand is parsed at NOT's strength, so it takes comparisons and arithmetic but
        // stops at AND and OR: NOT 1=2 AND 0 is (NOT (1=2)) AND 0.
        const double operand = require_number(parse_binary(kPrecedenceNot));
        // Bitwise complement of the 16-bit value: NOT 0 is -1, NOT 5 is -6.
        return BasicValue::of_number(double(int16_t(~basic_int16(operand))));
    }
    skip_spaces();
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        // The operand binds tighter than * and / but looser than ^: -2^2 is -(2^2) = -4, while
        // -2*3 negates 2 before multiplying.
        return BasicValue::of_number(-require_number(parse_binary(kPrecedenceNegate)));
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // A plus sign is dropped; runs of signs such as +-+5 recurse through here.
        return parse_unary();
    }
    return parse_factor();
}

BasicValue BasicNumericParser::parse_factor() {
    skip_spaces();
    // An operand missing at the end, as in "1+", raises the unfinished-expression signal rather
    // than SYNTAX.
    if (pos >= text.size()) throw BasicUnfinishedExpression();
    const char c = text[pos];
    if (c == '(') {
        ++pos;
        BasicValue value = parse_expression();
        require(')');
        return value;
    }
    // Either of these single bytes stands for pi, checked before any keyword.
    if (uint8_t(c) == 0xFF || c == '~') {
        ++pos;
        return BasicValue::of_number(kPi);
    }
    // With no word boundary, any name beginning with PI is read as pi followed by the rest of the
    // name.
    if (match_keyword("\xCF\x80") || match_keyword("\xCE\xA0") || match_keyword("PI")) {
        return BasicValue::of_number(kPi);
    }
    bool matched = false;
    // Functions are tried before variables, so a name starting with a function word, such as ABSX,
    // is taken as ABS.
    BasicValue function_value = parse_function(matched);
    if (matched) return function_value;

    const bool simons = runtime_state(memory).simons_basic;
    if (c == '$') {
        ++pos;
        if (simons && pos < text.size() && text[pos] == '$') {
            // Simons' BASIC "$$": four hexadecimal digits of a number.
            ++pos;
            // The operand is parsed at negation strength, so $$A*2 converts A alone.
            const double value = require_number(parse_binary(kPrecedenceNegate));
            return temporary_string(basic_hex_string(value));
        }
        const size_t start = pos;
        while (pos < text.size() && is_hex_digit(text[pos])) ++pos;
        uint64_t value = 0;
        // Only the run of hexadecimal digits is converted: "$1F" gives 31.
        read_c_unsigned(std::string_view(text).substr(start, pos - start), 16, value);
        return BasicValue::of_number(double(value));
    }
    if (is_digit(c) || c == '.') {
        double value = 0.0;
        // read_basic_decimal reports how many bytes it used, which advances pos.
        pos += read_basic_decimal(std::string_view(text).substr(pos), value);
        // Points and digits that run on are taken with the number (1.2.3
        // reads 1.2); a PRINT list cuts them into an item of their own.
        while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) ++pos;
        // Leading points are accepted too, as in .5.
        return BasicValue::of_number(value);
    }
    if (c == '"') {
        // A literal without its closing quote runs to the end, as at the end
        // of a program line.
        const size_t start = ++pos;
        while (pos < text.size() && text[pos] != '"') ++pos;
        // The closing quote is consumed only when present; the literal takes a string temporary.
        std::string literal = text.substr(start, pos - start);
        if (pos < text.size()) ++pos;
        return temporary_string(std::move(literal));
    }
    // Any other byte here, such as ")" or "*", is SYNTAX.
    if (!is_letter(c)) throw BasicError(kErrSyntax);
    if (simons && match_keyword("TEST")) {
        require('(');
        const double x = parse_number_operand();
        require(',');
        const double y = parse_number_operand();
        require(')');
        return BasicValue::of_number(basic_test(memory, x, y));
    }
    // Only words that matched no function above reach this test.
    if (operand_is_keyword()) throw BasicError(kErrSyntax);
    return parse_identifier();
}

// `matched` is set at once and cleared only at the end, so every early return reports a match.
// Longer forms come before shorter ones where one would be read as the other, since match_keyword
// has no word boundary.
BasicValue BasicNumericParser::parse_function(bool& matched) {
    matched = true;
    const auto number = [](double value) { return BasicValue::of_number(value); };
    if (match_keyword("ABS")) return number(basic_abs(parse_function_call()));
    if (match_keyword("INT")) return number(basic_int(parse_function_call()));
    if (match_keyword("SGN")) return number(basic_sgn(parse_function_call()));
    if (match_keyword("SIN")) return number(basic_sin(parse_function_call()));
    if (match_keyword("COS")) return number(basic_cos(parse_function_call()));
    if (match_keyword("TAN")) return number(basic_tan(parse_function_call()));
    if (match_keyword("ATN")) return number(basic_atn(parse_function_call()));
    if (match_keyword("LOG")) return number(basic_log(parse_function_call()));
    if (match_keyword("EXP")) return number(basic_exp(parse_function_call()));
    if (match_keyword("POS")) {
        // POS evaluates its argument, raising its errors, but ignores the value.
        parse_function_call();
        return number(basic_pos(memory));
    }
    if (match_keyword("FRE")) {
        require('(');
        // The argument text is cut out by counting parentheses outside quotes: in FRE(LEN("("))
        // the quoted "(" is skipped and the cut ends at the last ")", giving LEN("(").
        const size_t start = pos;
        int depth = 1;
        bool in_quotes = false;
        for (; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (c == '"') in_quotes = !in_quotes;
            else if (!in_quotes && c == '(') ++depth;
            else if (!in_quotes && c == ')' && --depth == 0) break;
        }
        // No closing parenthesis before the end of text is SYNTAX.
        if (pos >= text.size()) throw BasicError(kErrSyntax);
        const std::string inner = text.substr(start, pos - start);
        ++pos;
        // The argument is evaluated for its errors only; either type will do.
        try {
            // The value form is tried first and then the numeric evaluator; only when both fail is
            // TYPE MISMATCH raised, replacing whichever errors they gave.
            evaluate_basic_value(memory, inner);
        } catch (const BasicError&) {
            try {
                evaluate_basic_expression(memory, inner);
            } catch (const BasicError&) {
                throw BasicError(kErrTypeMismatch);
            }
        }
        return number(basic_fre(memory));
    }
    if (match_keyword("LEN")) return number(basic_len(parse_string_arg()));
    if (match_keyword("VAL")) return number(basic_val(parse_string_arg()));
    if (match_keyword("RND")) return number(basic_rnd(memory, parse_function_call()));
    if (match_keyword("SQR")) return number(basic_sqr(parse_function_call()));
    const bool simons = runtime_state(memory).simons_basic;
    // Simons words raise SYNTAX outside Simons mode rather than being read as variable names.
    if (match_keyword("D!PEEK")) {
        if (!simons) throw BasicError(kErrSyntax);
        return number(basic_dpeek(memory, parse_function_call()));
    }
    if (match_keyword("%%")) {
        if (!simons) throw BasicError(kErrSyntax);
        return number(basic_hex_text_value(parse_string_arg()));
    }
    if (match_keyword("PEEK")) return number(basic_peek(memory, parse_function_call()));
    if (match_keyword("ASC")) return number(basic_asc(parse_string_arg()));
    if (simons) {
        // CHECK evaluates one or two arguments for their errors only and always gives 1; JOY gives
        // 0 and POT 255, likewise after evaluating the argument.
        if (match_keyword("CHECK")) {
            require('(');
            parse_number_operand();
            skip_spaces();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                parse_number_operand();
            }
            require(')');
            return number(1.0);
        }
        if (match_keyword("JOY")) {
            parse_function_call();
            return number(0.0);
        }
        if (match_keyword("POT")) {
            parse_function_call();
            return number(255.0);
        }
        if (match_keyword("DECA") || match_keyword("DECP")) return number(basic_deca(parse_string_arg()));
    }
    if (match_keyword("USR")) return number(basic_usr(memory, parse_function_call()));

    // String functions.
    if (match_keyword("CHR$")) {
        return temporary_string(std::string(1, char(basic_byte(parse_function_call()))));
    }
    if (match_keyword("STR$")) return temporary_string(basic_str(parse_function_call()));
    // Tested first so that, when absent, RIGHT$ is tried in the same branch.
    const bool left = match_keyword("LEFT$");
    if (left || match_keyword("RIGHT$")) {
        require('(');
        int held = 0;
        const std::string s = parse_string_operand(held);
        require(',');
        const double n = parse_number_operand();
        require(')');
        release(held);
        return temporary_string(left ? basic_left(s, n) : basic_right(s, n));
    }
    if (match_keyword("MID$")) {
        require('(');
        int held = 0;
        const std::string s = parse_string_operand(held);
        require(',');
        const double start = parse_number_operand();
        // A missing third argument is passed on as an empty optional.
        std::optional<double> count;
        skip_spaces();
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            count = parse_number_operand();
        }
        require(')');
        release(held);
        return temporary_string(basic_mid(s, start, count));
    }
    if (simons) {
        if (match_keyword("HEX$")) return temporary_string(basic_hex_string(parse_function_call()));
        if (match_keyword("INST")) {
            require('(');
            int held = 0;
            const std::string insert = parse_string_operand(held);
            require(',');
            // Both strings add to one counter, so up to two temporaries stay held until all three
            // arguments are read.
            const std::string into = parse_string_operand(held);
            require(',');
            const double position = parse_number_operand();
            require(')');
            release(held);
            return temporary_string(basic_inst(insert, into, position));
        }
    }
    // No function word matched; the caller goes on to hex, numbers, literals and names.
    matched = false;
    return {};
}

bool BasicNumericParser::operand_is_keyword() const {
    // V2's tokeniser made a token of the word, which no operand starts with
    // but FN and NOT (functions were taken before). So PRINT 1 TO 2, X=AND 1
    // and PRINT TOTAL (TO TAL) are syntax errors.
    constexpr uint8_t kTokenFn = 0xA5;
    constexpr uint8_t kTokenNot = 0xA8;
    constexpr size_t kLongestKeyword = 7;
    // substr clamps at the end of text, so fewer than seven bytes may be looked up.
    std::string upper = text.substr(pos, kLongestKeyword);
    for (char& c : upper) c = char(upper_byte(uint8_t(c)));
    size_t length = 0;
    const auto token = basic_token_for_prefix(upper, length);
    return token && *token != kTokenFn && *token != kTokenNot;
}

// The first byte is taken without a check, so the caller must have seen a letter there.
std::string BasicNumericParser::read_name() {
    std::string name(1, text[pos++]);
    for (;;) {
        // basic_name_continues returns pos itself when the name ends, otherwise an index just past
        // the next name byte, and that byte is appended.
        const size_t next = basic_name_continues(text, pos);
        if (next == pos) return name;
        name += text[next - 1];
        pos = next;
    }
}

BasicValue BasicNumericParser::parse_identifier() {
    const std::string name = upper_ascii(read_name());

    // FNA(X) as one name calls function A.
    if (name.size() >= 3 && name.compare(0, 2, "FN") == 0) return call_user_function(name.substr(2));
    if (name == "FN") {
        // FN A(X): the name may stand apart from FN.
        skip_spaces();
        if (pos < text.size() && is_letter(text[pos])) return call_user_function(upper_ascii(read_name()));
    }

    char suffix = '\0';
    // At most one type suffix, taken only when it follows the name directly.
    if (pos < text.size() && (text[pos] == '$' || text[pos] == '%')) suffix = text[pos++];

    if (suffix == '\0') {
        // ST is read straight from RAM, not from the variable table.
        if (name == "ST") return BasicValue::of_number(memory.ram()[kStatusByte]);
        // In Simons mode these error variables read 0 until they are set.
        if ((name == "ERRN" || name == "ERRLN") && runtime_state(memory).simons_basic) {
            const auto& variables = runtime_state(memory).numeric_variables;
            const auto it = variables.find(name);
            return BasicValue::of_number(it == variables.end() ? 0.0 : it->second);
        }
        // The test is on the canonical name, so any spelling canonical_variable_name maps to TI
        // reads the clock.
        if (canonical_variable_name(memory, name) == "TI") {
            return BasicValue::of_number(double(jiffy_count(memory)));
        }
    } else if (suffix == '$' && canonical_variable_name(memory, name + "$") == "TI$") {
        return temporary_string(basic_time_string(memory));
    }
    // A reserved word cannot be read as a plain variable.
    if (is_basic_keyword(name)) throw BasicError(kErrSyntax);

    // The suffix is part of the key, so A, A$ and A% are separate variables.
    const std::string key = canonical_storage_name(memory, suffix ? name + suffix : name);
    skip_spaces();
    if (pos < text.size() && text[pos] == '(') {
        const std::vector<double> subscripts = parse_subscripts();
        // Array and variable strings are made with of_string, so they occupy no temporary.
        if (suffix == '$') return BasicValue::of_string(read_string_array_element(memory, key, subscripts));
        return BasicValue::of_number(read_numeric_array_element(memory, key, subscripts));
    }
    if (suffix == '$') {
        const auto& strings = runtime_state(memory).string_variables;
        const auto it = strings.find(key);
        // An unset string variable reads as the empty string.
        return BasicValue::of_string(it == strings.end() ? std::string() : it->second);
    }
    return BasicValue::of_number(read_numeric_variable(memory, key));
}

// One or more subscripts separated by commas: A(1,2) gives {1, 2}; an empty "()" fails inside
// parse_factor as SYNTAX.
std::vector<double> BasicNumericParser::parse_subscripts() {
    require('(');
    std::vector<double> subscripts;
    for (;;) {
        subscripts.push_back(parse_number_operand());
        skip_spaces();
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    require(')');
    return subscripts;
}

// The argument is evaluated before the lookup, so its errors are raised before UNDEFINED FUNCTION.
BasicValue BasicNumericParser::call_user_function(const std::string& function_name) {
    const std::string key = canonical_variable_name(memory, trim(function_name));
    require('(');
    const double argument = parse_number_operand();
    require(')');
    const auto& functions = runtime_state(memory).user_functions;
    const auto found = functions.find(key);
    if (found == functions.end()) throw BasicError(kErrUndefinedFunction);
    const SoftUserFunction function = found->second;
    return with_function_parameter(memory, function.parameter, argument, [&] {
        BasicNumericParser body(memory, trim(function.body));
        // The body's parser starts from the caller's count, so strings the caller still holds
        // count against the limit inside the function.
        body.string_temporaries = string_temporaries;
        return body.parse_value();
    });
}

}  // namespace vantrel::softkernal
