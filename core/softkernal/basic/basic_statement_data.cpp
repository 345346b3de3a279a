/*
 * Runs DATA, READ and RESTORE over the DATA items the runner collects, with data_index in the
 * runtime state as the read position. DATA does nothing when it is met, and RESTORE moves the
 * position back to the first item. READ takes one item per target, converts it with
 * read_data_number or read_data_string according to the target's type, and stores it through
 * store_basic_target. In direct mode with the position at 0, READ first refreshes the program from
 * RAM and collects its items again.
 */
#include "core/softkernal/basic/basic_statement_data.h"

#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_numeric_parser.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_statement_assign.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// The command defaults to READ because most of the failures in this file come from READ.
SoftKernalBasicResult fail(Memory& memory, const char* line, const char* message, const char* command = "READ") {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, message};
}

SoftKernalBasicResult done(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

}  // namespace

// Signs toggle the result, so "--5" reads as 5 and "-+3.5" as -3.5.
std::optional<double> read_data_number(const std::string& item) {
    const std::string text = trim(item);
    if (text.empty()) return 0.0;
    size_t at = 0;
    bool negative = false;
    while (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        if (text[at] == '-') negative = !negative;
        ++at;
    }
    // A sign with no digits after it reads as 0, as V2's number reader
    // takes it.
    if (at == text.size()) return 0.0;
    double value = 0.0;
    const size_t used = read_basic_decimal(std::string_view(text).substr(at), value);
    // read_basic_decimal returns how many characters it used. Any left over, as in "12X", makes
    // the item unreadable.
    if (used == 0 || at + used != text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::string> read_data_string(const std::string& item) {
    // An item that does not begin with a quote is returned whole, with any quotes inside it.
    if (item.empty() || item.front() != '"') return item;
    const size_t close = item.find('"', 1);
    if (close == std::string::npos) return item.substr(1);
    for (size_t i = close + 1; i < item.size(); ++i) {
        // "\"AB\" " reads as AB, while "\"AB\"C" gives nothing, which READ reports as SYNTAX
        // ERROR.
        if (!is_basic_space(uint8_t(item[i]))) return std::nullopt;
    }
    return item.substr(1, close - 1);
}

SoftKernalBasicResult execute_data_statement(const BasicStatement& statement) {
    return done(statement.memory, "DATA");
}

SoftKernalBasicResult execute_restore_statement(const BasicStatement& statement) {
    // V2's RESTORE takes no line number: anything after it is an error.
    if (!trim(statement.operand()).empty()) return fail(statement.memory, "?SYNTAX ERROR", "SYNTAX ERROR", "RESTORE");
    // The next READ takes the first item. A direct-mode READ at position 0 also rereads the
    // program.
    runtime_state(statement.memory).data_index = 0;
    return done(statement.memory, "RESTORE");
}

SoftKernalBasicResult execute_read_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string operand = trim(statement.operand());
    if (operand.empty()) return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
    if (const auto& state = runtime_state(memory); !state.program_running && state.data_index == 0) {
        // Typed at the prompt with the data pointer at the start (a line
        // entered, CLR, RESTORE): V2 reads the program as it stands now.
        refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged);
        collect_basic_data_items(memory);
    }
    for (const auto& piece : split_basic_operands(operand)) {
        const std::string target = upper_ascii(trim(piece));
        if (target.empty()) return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
        auto& state = runtime_state(memory);
        if (state.data_index >= state.data_items.size()) return fail(memory, "?OUT OF DATA ERROR", "OUT OF DATA");
        // The index is advanced before conversion, so a bad item is still consumed. The error path
        // finds it at data_index - 1.
        const std::string item = state.data_items[size_t(state.data_index++)];

        const bool element = is_array_element_target(target);
        if (!element && !is_scalar_variable_name(target)) return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
        const std::string name = element ? trim(target.substr(0, target.find('('))) : target;
        const bool string = name.back() == '$';
        // Only the conversion that matches the target's type is tried. A string target never fails
        // on a numeric-looking item.
        const std::optional<std::string> text = string ? read_data_string(item) : std::nullopt;
        const std::optional<double> number = string ? std::nullopt : read_data_number(item);
        if (!text && !number) {
            // V2 names the DATA line that holds the item, not the READ.
            auto& now = runtime_state(memory);
            if (now.program_running) {
                // The line is moved only while a program runs, since a direct-mode READ has no
                // program line to name.
                if (const auto line = basic_data_item_line(memory, now.data_index - 1)) now.current_line = *line;
            }
            return fail(memory, "?SYNTAX ERROR", "SYNTAX ERROR");
        }
        // Targets are stored one at a time. With READ A,B and one item left, A keeps the item and
        // then OUT OF DATA is reported.
        store_basic_target(memory, target, text ? BasicValue::of_string(*text) : BasicValue::of_number(*number));
    }
    return done(memory, "READ");
}

}  // namespace vantrel::softkernal
