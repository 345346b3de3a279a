#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_numeric_parser.h"

class Memory;

namespace vantrel::softkernal {

// Numeric entry of the interpreter: the text as one numeric expression.
// Raises BasicError ("SYNTAX" for text left over, "TYPE MISMATCH" for a
// string result, and every evaluation error).
std::optional<double> evaluate_numeric_expression(Memory& memory, const std::string& text);

// The text as one expression of either type (the stock evaluator's view).
BasicValue evaluate_basic_value(Memory& memory, const std::string& text);

// The text as one string expression, as V2 reads a file name: "TYPE
// MISMATCH" for a number, "SYNTAX" for text that is no expression or has
// text left over, and every evaluation error.
std::string evaluate_string_expression(Memory& memory, const std::string& text);

// Condition of IF and the Simons' BASIC loops: true when the expression is not
// 0. The comparison's type comes from its operands' values. Raises BasicError.
std::optional<bool> evaluate_basic_condition(Memory& memory, const std::string& text);

// The text's value as text: a number formatted without a leading space, a
// string as it is. Text that is no valid expression is read item by item
// (literals, variables, functions, other bytes) and the items' texts joined;
// only "DIVISION BY ZERO", "OVERFLOW" and "ILLEGAL QUANTITY" (and errors of
// the items themselves) are raised then. A text that ends where an operand
// is still wanted is "SYNTAX" all the same.
std::string evaluate_basic_expression(Memory& memory, const std::string& text);

// The text value of one item of such an expression.
std::string evaluate_basic_expression_atom(Memory& memory, const std::string& atom);

// Just after the ")" matching the "(" at `open`, or the end of the text;
// quoted text inside is taken whole.
size_t balanced_group_end(const std::string& text, size_t open);

// The items an expression text is cut into when it is read item by item.
std::vector<std::string> split_basic_expression_items(const std::string& text);

// The errors that stop evaluation outright instead of falling back to the
// item-by-item reading.
bool is_arithmetic_basic_error(const BasicError& error);

// Limits nesting of evaluations (parentheses, FN calls, string arguments) so
// that no text can exhaust the host stack; the stock machine runs out of
// stack with "OUT OF MEMORY" too.
class BasicNestingGuard {
public:
    explicit BasicNestingGuard(Memory& memory);
    ~BasicNestingGuard();
    BasicNestingGuard(const BasicNestingGuard&) = delete;
    BasicNestingGuard& operator=(const BasicNestingGuard&) = delete;

private:
    int& nesting_;
};

// String functions shared by the evaluator and the item reader.
std::string basic_str(double value);                                    // STR$
std::string basic_left(const std::string& s, double count);             // LEFT$
std::string basic_right(const std::string& s, double count);            // RIGHT$
std::string basic_mid(const std::string& s, double start, std::optional<double> count);  // MID$
std::string basic_hex_string(double value);                             // HEX$ and $$
std::string basic_inst(const std::string& insert, const std::string& into, double position);  // INST
std::string basic_time_string(Memory& memory);                          // TI$
double basic_usr(Memory& memory, double argument);                      // USR

// Runs `body` with the user function's parameter set to `argument`, then
// puts the parameter back as it was (also when `body` raises).
template <typename Body>
auto with_function_parameter(Memory& memory, const std::string& parameter, double argument, Body body)
    -> decltype(body());

}  // namespace vantrel::softkernal

#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

template <typename Body>
auto with_function_parameter(Memory& memory, const std::string& parameter, double argument, Body body)
    -> decltype(body()) {
    std::optional<double> saved;
    {
        auto& variables = runtime_state(memory).numeric_variables;
        const auto it = variables.find(parameter);
        if (it != variables.end()) saved = it->second;
        variables[parameter] = argument;
    }
    auto restore = [&] {
        auto& variables = runtime_state(memory).numeric_variables;
        if (saved) variables[parameter] = *saved;
        else variables.erase(parameter);
    };
    try {
        auto result = body();
        restore();
        return result;
    } catch (...) {
        restore();
        throw;
    }
}

}  // namespace vantrel::softkernal
