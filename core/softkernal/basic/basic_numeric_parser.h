#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Memory;

namespace vantrel::softkernal {

// A value of a BASIC expression: a number or a string.
struct BasicValue {
    bool is_string = false;
    double number = 0.0;
    std::string text;
    // A string held in one of V2's string temporaries (a literal or a
    // result) rather than a variable's.
    bool temporary = false;

    static BasicValue of_number(double value) { return BasicValue{false, value, {}}; }
    static BasicValue of_string(std::string value) { return BasicValue{true, 0.0, std::move(value)}; }
};

// Recursive-descent evaluator over one expression text, computing while it
// parses. Precedence and operator rules are the stock BASIC's: from loosest
// OR, AND, NOT, comparisons, + -, * /, unary minus, ^. Strings are values of
// their own: "+" joins them, comparisons compare their bytes, any other mix
// of a string and a number is "TYPE MISMATCH". Keywords and names are
// recognised in any letter case; string literals keep their bytes.
class BasicNumericParser {
public:
    BasicNumericParser(Memory& memory, std::string text) : memory(memory), text(std::move(text)) {}

    // The whole text as one numeric expression; a string result is
    // "TYPE MISMATCH", text left over "SYNTAX". Failures arrive as BasicError.
    std::optional<double> parse();
    // The whole text as one expression of either type.
    BasicValue parse_value();

    BasicValue parse_expression();
    BasicValue parse_unary();
    BasicValue parse_factor();

    void skip_spaces();
    // Skips white space, then consumes `word` when the next bytes are it
    // (compared upper-cased; no word boundary, as the ROM's tokeniser).
    bool match_keyword(std::string_view word);
    // "(" expression ")" as a number.
    double parse_function_call();
    // "(" string expression ")"; a number there is "TYPE MISMATCH".
    std::string parse_string_arg();

    Memory& memory;
    std::string text;
    size_t pos = 0;

private:
    enum class Operator { Or, And, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Add, Subtract, Multiply, Divide, Power };

    BasicValue parse_binary(int min_precedence);
    std::optional<Operator> peek_operator(size_t& length);
    BasicValue apply(Operator op, const BasicValue& left, const BasicValue& right);
    BasicValue parse_function(bool& matched);
    BasicValue parse_identifier();
    // A name from its first letter on; spaces between its characters are
    // skipped ("X Y" is XY) and a keyword ends it.
    std::string read_name();
    // A V2 keyword stands where an operand belongs.
    bool operand_is_keyword() const;
    BasicValue call_user_function(const std::string& name);
    std::vector<double> parse_subscripts();
    double parse_number_operand();
    // A function's string argument; `held` counts the temporaries it keeps
    // until the function has read its other arguments.
    std::string parse_string_operand(int& held);
    void require(char c);
    // A string result in a new temporary; V2 has three.
    BasicValue temporary_string(std::string text);
    void release(int temporaries);
    void release(const BasicValue& value);
    // String temporaries in use, carried into a user function's body.
    int string_temporaries = 0;
};

}  // namespace vantrel::softkernal
