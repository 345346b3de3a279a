/*
 * Carries out BASIC assignments and stores values into variables and array elements.
 * execute_basic_assignment splits the statement into target and expression, refuses names holding
 * a keyword and the read-only TI and ST, evaluates the expression as a string or a number, and
 * passes the value to store_basic_target. TI$ is the exception: its value goes to set_time_of_day,
 * which writes the jiffy clock instead of a variable. store_basic_target is public, so READ shares
 * its array handling and its type check. Errors are either printed and returned as failed results,
 * or thrown as BasicError by the evaluating and storing helpers.
 */
#include "core/softkernal/basic/basic_statement_assign.h"

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// The three jiffy-clock bytes start here and are written most significant byte first.
constexpr uint16_t kJiffyClock = 0xA0;

// Prints the error line through the BASIC error report and returns a failed LET result that
// carries the short message.
SoftKernalBasicResult fail(Memory& memory, const char* line, const char* message) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, "LET", message};
}

// TI$ = "HHMMSS": the jiffy clock is set to that time of day.
bool set_time_of_day(Memory& memory, const std::string& text) {
    // Exactly six digits are needed, so "1234" or "12AB56" leaves the clock untouched and the
    // caller reports ILLEGAL QUANTITY.
    if (text.size() != 6) return false;
    for (const char c : text) {
        if (!is_basic_digit(uint8_t(c))) return false;
    }
    const uint32_t hours = uint32_t(std::stoul(text.substr(0, 2)));
    const uint32_t minutes = uint32_t(std::stoul(text.substr(2, 2)));
    const uint32_t seconds = uint32_t(std::stoul(text.substr(4, 2)));
    if (hours >= 24 || minutes >= 60 || seconds >= 60) return false;
    // There are 60 jiffies per second, so "013000" gives (1*3600+30*60+0)*60 = 324000 jiffies.
    const uint32_t jiffies = (hours * 3600 + minutes * 60 + seconds) * 60;
    // The high byte goes first: 324000 = $04F1A0 puts $04 at $A0, $F1 at $A1 and $A0 at $A2.
    memory.write_byte_no_io(kJiffyClock, uint8_t(jiffies >> 16));
    memory.write_byte_no_io(kJiffyClock + 1, uint8_t(jiffies >> 8));
    memory.write_byte_no_io(kJiffyClock + 2, uint8_t(jiffies));
    return true;
}

// A string target takes a string expression; a number is "TYPE MISMATCH"
// as on the stock machine.
std::string string_value(Memory& memory, const std::string& expression) {
    const BasicValue value = evaluate_basic_value(memory, expression);
    // A$=5 ends here as a thrown TYPE MISMATCH and not as a returned result.
    if (!value.is_string) throw BasicError(kErrTypeMismatch);
    return value.text;
}

}  // namespace

void store_basic_target(Memory& memory, const std::string& target, const BasicValue& value) {
    const size_t open = target.find('(');
    // The target is treated as an element only when a ')' closes it after the '('. Otherwise the
    // whole text, parenthesis included, takes the scalar path below.
    if (open != std::string::npos && target.size() >= open + 2 && target.back() == ')') {
        const std::string name = trim(target.substr(0, open));
        std::vector<double> subscripts;
        // Each comma-separated subscript is evaluated in order, so A(I+1,2) yields two subscripts.
        for (const auto& part : split_basic_operands(target.substr(open + 1, target.size() - open - 2))) {
            const auto subscript = evaluate_numeric_expression(memory, part);
            if (!subscript) throw BasicError(kErrSyntax);
            subscripts.push_back(*subscript);
        }
        // The storage key goes through canonical_storage_name. The type, however, comes from the
        // name as written, by its trailing '$'.
        const std::string key = canonical_storage_name(memory, name);
        const bool string_array = !name.empty() && name.back() == '$';
        // The type is checked before anything is stored, so a mismatch leaves the array unchanged.
        if (string_array != value.is_string) throw BasicError(kErrTypeMismatch);
        if (value.is_string) store_string_array_element(memory, key, subscripts, value.text);
        else store_numeric_array_element(memory, key, subscripts, value.number);
        return;
    }
    const bool string_target = !target.empty() && target.back() == '$';
    if (string_target != value.is_string) throw BasicError(kErrTypeMismatch);
    if (value.is_string) {
        runtime_state(memory).string_variables[canonical_storage_name(memory, target)] = value.text;
    } else if (target == "ERRN" || target == "ERRLN") {
        // These two are written straight into numeric_variables under the exact target text,
        // bypassing canonical_storage_name and store_numeric_variable.
        runtime_state(memory).numeric_variables[target] = value.number;
    } else {
        store_numeric_variable(memory, canonical_storage_name(memory, target), value.number);
    }
}

std::optional<SoftKernalBasicResult> execute_basic_assignment(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto operands = parse_assignment_operands(statement.text);
    // An empty result, and not an error, is how this reports that the text is no assignment.
    if (!operands) return std::nullopt;

    const size_t open = operands->target.find('(');
    const std::string name = open == std::string::npos ? operands->target : trim(operands->target.substr(0, open));
    // TI$ is recognised only as a plain variable. TI$(1) is therefore an ordinary array name and
    // is subject to the keyword check.
    const bool time_of_day = open == std::string::npos && canonical_variable_name(memory, name) == "TI$";
    // TI$ is exempt from the keyword check so that it can reach set_time_of_day.
    if (contains_basic_keyword(name) && !time_of_day) return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
    // TI and ST are read-only system variables on the stock machine.
    if (open == std::string::npos && !operands->is_string) {
        const std::string canonical = canonical_variable_name(memory, name);
        if (canonical == "TI" || canonical == "ST") return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
    }

    if (operands->is_string) {
        const std::string value = string_value(memory, operands->expression);
        if (time_of_day) {
            // A valid string with an impossible time, such as "250000", fails the hour check here.
            if (!set_time_of_day(memory, value)) return fail(memory, "?ILLEGAL QUANTITY ERROR", "ILLEGAL QUANTITY");
        } else {
            store_basic_target(memory, operands->target, BasicValue::of_string(value));
        }
    } else {
        const auto value = evaluate_numeric_expression(memory, operands->expression);
        // A numeric expression the evaluator cannot read is reported as SYNTAX ERROR.
        if (!value) return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
        store_basic_target(memory, operands->target, BasicValue::of_number(*value));
    }
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, "LET", "OK"};
}

}  // namespace vantrel::softkernal
