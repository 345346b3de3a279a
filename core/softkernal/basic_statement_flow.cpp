/*
 * Carries out the statements that start, stop and steer a BASIC program. RUN tries a SYS stub
 * found by the statement services, then a program that is one SYS line, then a machine-code load
 * when no BASIC lines exist; otherwise it hands over to run_basic_program. Each machine-code path
 * first clears program_running and resume_valid, then calls enter_basic_machine_code. Inside a
 * running program, GOTO, END and STOP only set runtime-state fields the runner acts on, while in
 * direct mode GOTO and CONT start the runner themselves.
 */
#include "core/softkernal/basic_statement_flow.h"

#include <cmath>

#include "core/machine/memory.h"
#include "core/softkernal/basic_expression.h"
#include "core/softkernal/basic_list.h"
#include "core/softkernal/basic_number.h"
#include "core/softkernal/basic_operands.h"
#include "core/softkernal/basic_runner.h"
#include "core/softkernal/basic_runtime.h"
#include "core/softkernal/basic_text.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Zero-page words read as the start and end of the last load; RUN uses them only when no BASIC
// program is present.
constexpr uint16_t kLoadStart = 0xC1;
constexpr uint16_t kLoadEnd = 0xAE;
// The text of the first line when no line address is known: the $0801 program start plus the four
// bytes of link and line number.
constexpr uint16_t kFirstLineText = 0x0805;

SoftKernalBasicResult fail(Memory& memory, const char* command, const char* line, const char* message) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, message};
}

SoftKernalBasicResult done(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

bool is_hex_digit(char c) { return is_basic_digit(uint8_t(c)) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Leaves nothing of the BASIC run to resume once control passes to machine code.
void leave_basic_for_machine_code(Memory& memory) {
    auto& state = runtime_state(memory);
    state.program_running = false;
    state.resume_valid = false;
}

// RUN on a program that is one SYS line (after REMs): the machine code is
// entered directly, TXTPTR on the end of that line as BASIC's SYS leaves it.
bool run_single_sys_line(Memory& memory, Cpu& cpu) {
    if (!loaded_basic_program_is_single_sys(memory)) return false;
    if (!refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged)) return false;
    const auto& state = runtime_state(memory);
    const auto& [number, text] = *state.program_lines.begin();
    const std::string trimmed = trim(text);
    // The line must begin with SYS in any case, e.g. "sys 2061".
    if (upper_ascii(trimmed.substr(0, 3)) != "SYS") return false;
    const std::string rest = trimmed.substr(3);
    std::optional<uint16_t> address;
    try {
        // The whole rest is evaluated first, e.g. " 2061" gives 2061. A value outside 0 to 65535
        // or a BasicError falls back to reading only the leading number.
        const auto value = evaluate_numeric_expression(memory, rest);
        if (value && *value >= 0.0 && *value <= 65535.0) address = uint16_t(*value);
    } catch (const BasicError&) {
    }
    // E.g. "2061:REM X" may fail to evaluate, but its prefix still gives 2061; "-1" gives no
    // address, and RUN goes on normally.
    if (!address) address = read_sys_address_prefix(rest);
    if (!address) return false;

    uint32_t pointer = kFirstLineText;
    if (const auto found = state.line_addresses.find(number); found != state.line_addresses.end()) {
        // A line's text starts four bytes after its address, e.g. a line at $0801 has text from
        // $0805.
        pointer = found->second + 4u;
    } else if (!state.line_addresses.empty()) {
        pointer = state.line_addresses.begin()->second + 4u;
    }
    while (pointer < 0xFFFF && memory.read_byte_no_io(uint16_t(pointer)) != 0) ++pointer;
    leave_basic_for_machine_code(memory);
    enter_basic_machine_code(cpu, memory, *address, uint16_t(pointer));
    return true;
}

}  // namespace

std::optional<uint16_t> read_sys_address_prefix(const std::string& text) {
    std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    // Only one "(" is dropped; a closing bracket and anything after the number are ignored, e.g.
    // "(49152)" gives 49152.
    if (s[0] == '(') s.erase(0, 1);
    if (s.empty()) return std::nullopt;
    size_t end = 0;
    if (s[0] == '$') {
        end = 1;
        while (end < s.size() && is_hex_digit(s[end])) ++end;
        // A bare "$" has no hex digits and gives nothing.
        if (end == 1) return std::nullopt;
    } else {
        while (end < s.size() && is_basic_digit(uint8_t(s[end]))) ++end;
        if (end == 0) return std::nullopt;
    }
    return parse_number(s.substr(0, end));
}

SoftKernalBasicResult execute_run_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // A "." right after RUN is skipped along with it, so the operand starts at index 4.
    const size_t start = statement.upper.size() > 3 && statement.upper[3] == '.' ? 4 : 3;
    const std::string operand = trim(statement.text.substr(std::min(start, statement.text.size())));
    std::optional<uint16_t> target;
    if (!operand.empty()) {
        target = parse_line_target(operand);
        if (!target) return fail(memory, "RUN", "?SYNTAX ERROR", "SYNTAX ERROR");
    }

    // The SYS shortcuts apply only to a plain RUN when a processor is present.
    if (!target && statement.cpu != nullptr) {
        if (const auto find = soft_statement_services().find_sys_stub) {
            if (const auto stub = find(memory)) {
                leave_basic_for_machine_code(memory);
                enter_basic_machine_code(*statement.cpu, memory, stub->first, stub->second);
                return SoftKernalBasicResult{true, true, "RUN", "OK"};
            }
        }
        if (run_single_sys_line(memory, *statement.cpu)) return SoftKernalBasicResult{true, true, "RUN", "OK"};
    }

    // A false refresh means there are no BASIC lines.
    if (!target && !refresh_program_lines(memory, ProgramRefresh::WhenEmpty)) {
        // No BASIC program: a machine-code load is started at its load address.
        const uint16_t load_start = memory.read_word_no_io(kLoadStart);
        // A load is entered only when its start is nonzero and below its end. Otherwise RUN just
        // shows READY and still succeeds.
        if (statement.cpu != nullptr && load_start != 0 && load_start < memory.read_word_no_io(kLoadEnd)) {
            leave_basic_for_machine_code(memory);
            enter_basic_machine_code(*statement.cpu, memory, load_start, std::nullopt);
        } else {
            write_ready_prompt(memory);
        }
        return SoftKernalBasicResult{true, true, "RUN", "OK"};
    }
    refresh_program_lines(memory, ProgramRefresh::WhenEmpty);
    // Variables are cleared here only for a plain RUN; "RUN 100" leaves that to the runner.
    if (!target) clear_basic_variables(memory);
    return run_basic_program(memory, statement.cpu, statement.loader, target, false);
}

SoftKernalBasicResult execute_list_statement(const BasicStatement& statement) {
    uint16_t first = 0;
    // The range starts as the whole program; parse_list_range narrows it to the operand.
    uint16_t last = 0xFFFF;
    if (!parse_list_range(statement.operand(), first, last)) {
        return fail(statement.memory, "LIST", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    // No READY request is made here, unlike the statements that end through done.
    render_basic_listing(statement.memory, first, last);
    return SoftKernalBasicResult{true, true, "LIST", "OK"};
}

SoftKernalBasicResult execute_goto_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto target = parse_line_target(statement.operand());
    if (!target) return fail(memory, "GOTO", "?SYNTAX ERROR", "SYNTAX ERROR");
    auto& state = runtime_state(memory);
    // In direct mode the program starts at the target without clearing variables.
    if (!state.program_running) return run_basic_program(memory, statement.cpu, statement.loader, *target, false);
    state.jump_line = *target;
    // Inside a program the runner picks up the jump from the first statement of the target line.
    state.resume_statement = 0;
    state.resume_valid = true;
    return SoftKernalBasicResult{true, true, "GOTO", "OK"};
}

SoftKernalBasicResult execute_end_statement(const BasicStatement& statement) {
    auto& state = runtime_state(statement.memory);
    if (state.program_running) state.stop_requested = true;
    return done(statement.memory, "END");
}

SoftKernalBasicResult execute_stop_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    if (state.program_running) {
        state.stop_requested = true;
        if (state.current_line) {
            // As the stock machine prints it: the READY prompt that follows
            // supplies the line end.
            const std::string text = "BREAK IN " + std::to_string(*state.current_line);
            SoftScreenEditor::output_character(memory, 13);
            basic_print_text(memory, text, false);
        }
    }
    return done(memory, "STOP");
}

SoftKernalBasicResult execute_cont_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    // Without a stored line there is nothing to continue from.
    if (!state.cont_line) return fail(memory, "CONT", "?CAN'T CONTINUE ERROR", "CAN'T CONTINUE");
    const uint16_t line = *state.cont_line;
    // Resumes at the stored statement only when one was kept; otherwise the runner starts the line
    // with resume_valid false.
    state.resume_valid = state.cont_statement.has_value();
    state.resume_statement = state.cont_statement.value_or(0);
    state.current_line = line;
    return run_basic_program(memory, statement.cpu, statement.loader, line, true);
}

SoftKernalBasicResult execute_new_statement(const BasicStatement& statement) {
    // The program lines are cleared first so that mirroring writes an empty program to RAM.
    runtime_state(statement.memory).program_lines.clear();
    clear_basic_variables(statement.memory);
    mirror_basic_program_to_ram(statement.memory);
    return done(statement.memory, "NEW");
}

SoftKernalBasicResult execute_clr_statement(const BasicStatement& statement) {
    clear_basic_variables(statement.memory);
    return done(statement.memory, "CLR");
}

SoftKernalBasicResult execute_rem_statement(const BasicStatement& statement) { return done(statement.memory, "REM"); }

}  // namespace vantrel::softkernal
