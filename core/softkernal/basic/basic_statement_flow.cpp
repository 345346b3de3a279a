#include "core/softkernal/basic/basic_statement_flow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_list.h"
#include "core/softkernal/basic/basic_load_operands.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_variables.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

constexpr uint16_t kLoadStart = 0xC1;
constexpr uint16_t kLoadEnd = 0xAE;

SoftKernalBasicResult fail(Memory& memory, const char* command, const char* line, const char* message) {
    write_basic_error(memory, line);
    return SoftKernalBasicResult{true, false, command, message};
}

SoftKernalBasicResult done(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

// RUN hands the machine to the program's machine code; typed in direct
// mode, READY follows when that code returns to the idle loop.
void leave_basic_for_machine_code(Memory& memory) {
    auto& state = runtime_state(memory);
    if (!state.program_running) expect_direct_sys_return(memory);
    state.program_running = false;
    state.resume_valid = false;
    // The program's code has the machine: the rest of a typed line is not run.
    state.direct_running = false;
}

// RUN on a program that is one SYS line (after REMs): the machine code is
// entered directly, TXTPTR on the end of that line as BASIC's SYS leaves it.
bool run_single_sys_line(Memory& memory, Cpu& cpu) {
    if (!loaded_basic_program_is_single_sys(memory)) return false;
    if (!refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged)) return false;
    const BasicRamLine* first = basic_first_program_line(memory);
    if (first == nullptr) return false;
    // SYS ends its line: TXTPTR on the line's zero byte.
    const uint16_t pointer = uint16_t(first->next - 1);
    const std::string trimmed = trim(first->text);
    if (upper_ascii(trimmed.substr(0, 3)) != "SYS") return false;
    const std::string rest = trimmed.substr(3);
    std::optional<uint16_t> address;
    try {
        const auto value = evaluate_numeric_expression(memory, rest);
        if (value && *value >= 0.0 && *value <= 65535.0) address = uint16_t(*value);
    } catch (const BasicError&) {
    }
    if (!address) address = read_sys_address_prefix(rest);
    if (!address) return false;
    leave_basic_for_machine_code(memory);
    enter_basic_machine_code(cpu, memory, *address, pointer);
    return true;
}

// THEN and ELSE parts: a line number is a GOTO. Anything after the digits
// is ignored as GOTO ignores it; run as a statement, "100X" would be taken
// for a program line and change the program.
SoftKernalBasicResult execute_branch(const BasicStatement& statement, const std::string& part) {
    const bool line_number = parse_line_target(part).has_value();
    return execute_basic_command_impl(statement.memory, statement.cpu, statement.loader,
                                      line_number ? "GOTO " + part : part);
}


// A frame pushed by a typed line sends BASIC back into that line, as V2's
// frames point into the input buffer that holds it; from the program that
// a GOSUB in it started, that also ends the run. A frame of an earlier typed
// line has nothing to go back to (V2 would go on in a buffer that holds
// other text by then): BASIC ends there. False when that simply ends the
// typed line being run, whose READY the statement asks for as usual.
bool back_to_typed_line(Memory& memory, uint64_t typed_line, uint64_t index) {
    auto& state = runtime_state(memory);
    const bool from_program = state.program_running;
    state.program_running = false;
    state.jump_line.reset();
    if (typed_line == state.direct_line_id) {
        if (from_program) {
            state.direct_running = true;
            state.direct_next = index;
        } else {
            state.resume_statement = index;
            state.resume_valid = true;
        }
        return true;
    }
    if (from_program) {
        write_ready_prompt(memory);
        return true;
    }
    state.resume_statement = kResumeNextLine;
    state.resume_valid = true;
    return false;
}

// The line GOTO and GOSUB go to: V2 reads no digits as line 0, so a missing
// number is an undefined statement (unless the program has a line 0).
std::optional<uint16_t> jump_target(const BasicStatement& statement) {
    const std::string operand = trim(statement.operand());
    if (operand.empty() || !is_basic_digit(uint8_t(operand[0]))) return uint16_t(0);
    return parse_line_target(operand);
}

// A program line's GOTO or GOSUB to a line its search does not find.
SoftKernalBasicResult undefined_statement(Memory& memory) {
    return fail(memory, "GOTO/GOSUB", "?UNDEF'D STATEMENT ERROR", "UNDEFINED STATEMENT");
}

SoftKernalBasicResult out_of_memory(Memory& memory, const char* command) {
    return fail(memory, command, "?OUT OF MEMORY ERROR", "OUT OF MEMORY");
}

struct NextOutcome {
    SoftKernalBasicResult result;
    bool looped = false;
};

// The loops FOR and NEXT see: those opened since the last GOSUB still
// open, as V2 searches its stack only down to a GOSUB entry.
size_t first_visible_loop(Memory& memory) {
    const auto& state = runtime_state(memory);
    const auto& depths = soft_machine_state(memory).for_depths_at_gosub;
    const size_t open = state.gosub_stack.size();
    if (open == 0 || depths.size() != open) return 0;
    return std::min(depths.back(), state.for_stack.size());
}

// One variable of NEXT (empty: the innermost loop).
NextOutcome next_one(const BasicStatement& statement, const std::string& name) {
    Memory& memory = statement.memory;
    const size_t first = first_visible_loop(memory);
    auto& stack = runtime_state(memory).for_stack;
    size_t found = stack.size();
    if (name.empty()) {
        if (stack.size() > first) found = stack.size() - 1;
    } else {
        const std::string key = canonical_storage_name(memory, upper_ascii(name));
        for (size_t i = stack.size(); i > first; --i) {
            if (stack[i - 1].variable == key) {
                found = i - 1;
                break;
            }
        }
    }
    if (found == stack.size()) {
        return {fail(memory, "NEXT", "?NEXT WITHOUT FOR ERROR", "NEXT WITHOUT FOR"), false};
    }
    const SoftForLoop loop = stack[found];
    const double value = basic_checked(read_numeric_variable(memory, loop.variable) + loop.step);
    store_numeric_variable(memory, loop.variable, value);
    const bool finished = loop.step >= 0.0 ? value > loop.limit : value < loop.limit;

    // Loops opened inside this one end with it, as the stock machine's
    // NEXT resets the stack to the loop's frame.
    auto& state = runtime_state(memory);
    state.for_stack.resize(finished ? found : found + 1);
    if (finished) return {SoftKernalBasicResult{true, true, "NEXT", "OK"}, false};

    const ControlFrameReturn back =
        return_to_control_frame(statement, "NEXT", loop.line, loop.statement, loop.typed_line, loop.address);
    return {back.result, back.moved};
}

}  // namespace

std::optional<uint16_t> read_sys_address_prefix(const std::string& text) { return parse_sys_address_prefix(text); }

void set_basic_jump(Memory& memory, uint16_t line, uint64_t index, uint16_t address) {
    auto& state = runtime_state(memory);
    state.jump_line = line;
    state.jump_address = address;
    state.resume_statement = index;
    state.resume_valid = true;
}

SoftKernalBasicResult resume_basic_program_at(const BasicStatement& statement, uint16_t line, uint64_t index,
                                              uint16_t address) {
    auto& state = runtime_state(statement.memory);
    state.jump_line.reset();
    state.jump_address = 0;
    state.current_line = line;
    state.current_address = address;
    state.resume_statement = index;
    state.resume_valid = true;
    return run_basic_program(statement.memory, statement.cpu, statement.loader, line, true);
}

ControlFrameReturn return_to_control_frame(const BasicStatement& statement, const char* command, uint16_t line,
                                           uint64_t index, uint64_t typed_line, uint16_t address) {
    Memory& memory = statement.memory;
    const SoftKernalBasicResult ok{true, true, command, "OK"};
    if (typed_line != 0) return {ok, back_to_typed_line(memory, typed_line, index)};
    auto& state = runtime_state(memory);
    if (state.program_running) {
        set_basic_jump(memory, line, index, address);
        return {ok, true};
    }
    if (refresh_program_lines(memory, ProgramRefresh::WhenEmpty) &&
        basic_jump_destination(memory, line, address) != nullptr) {
        return {resume_basic_program_at(statement, line, index, address), true};
    }
    // The frame's line is gone from the program: the typed line ends here.
    auto& after = runtime_state(memory);
    after.resume_statement = kResumeNextLine;
    after.resume_valid = true;
    return {ok, false};
}

SoftKernalBasicResult execute_run_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const size_t start = statement.upper.size() > 3 && statement.upper[3] == '.' ? 4 : 3;
    const std::string operand = trim(statement.text.substr(std::min(start, statement.text.size())));
    std::optional<uint16_t> target;
    if (!operand.empty()) {
        target = parse_line_target(operand);
        if (!target) return fail(memory, "RUN", "?SYNTAX ERROR", "SYNTAX ERROR");
    }

    if (!target && statement.cpu != nullptr) {
        if (const auto find = soft_statement_services(memory).find_sys_stub) {
            if (const auto stub = find(memory)) {
                // V2 runs the SYS and, when its routine returns, the rest.
                clear_basic_variables_and_files(memory, statement.loader);
                if (!start_basic_program_behind_first_sys(memory)) leave_basic_for_machine_code(memory);
                enter_basic_machine_code(*statement.cpu, memory, stub->first, stub->second);
                return SoftKernalBasicResult{true, true, "RUN", "OK"};
            }
        }
        if (run_single_sys_line(memory, *statement.cpu)) return SoftKernalBasicResult{true, true, "RUN", "OK"};
    }

    if (!target && !refresh_program_lines(memory, ProgramRefresh::WhenEmpty)) {
        // No BASIC program: a machine-code load is started at its load address.
        const uint16_t load_start = memory.read_word_no_io(kLoadStart);
        if (statement.cpu != nullptr && load_start != 0 && load_start < memory.read_word_no_io(kLoadEnd)) {
            leave_basic_for_machine_code(memory);
            enter_basic_machine_code(*statement.cpu, memory, load_start, std::nullopt);
        } else {
            write_ready_prompt(memory);
        }
        return SoftKernalBasicResult{true, true, "RUN", "OK"};
    }
    refresh_program_lines(memory, ProgramRefresh::WhenEmpty);
    // V2's RUN with a line is CLR, then GOTO: the variables go first, also
    // when the line is missing.
    clear_basic_variables_and_files(memory, statement.loader);
    return run_basic_program(memory, statement.cpu, statement.loader, target, false);
}

// END, STOP and LIST typed in direct mode end the typed line.
void end_typed_line(Memory& memory) {
    auto& state = runtime_state(memory);
    state.resume_statement = kResumeNextLine;
    state.resume_valid = true;
}

SoftKernalBasicResult execute_list_statement(const BasicStatement& statement) {
    uint16_t first = 0;
    uint16_t last = 0xFFFF;
    if (!parse_list_range(statement.operand(), first, last)) {
        return fail(statement.memory, "LIST", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    // V2's LIST ends at READY, never back in the statement loop: a program
    // stops after it (READY comes from the runner) and a typed line ends.
    auto& state = runtime_state(statement.memory);
    if (state.program_running) state.stop_requested = true;
    else end_typed_line(statement.memory);
    if (!render_basic_listing(statement.memory, first, last)) {
        return fail(statement.memory, "LIST", "?UNDEF'D STATEMENT ERROR", "UNDEFINED STATEMENT");
    }
    return SoftKernalBasicResult{true, true, "LIST", "OK"};
}

SoftKernalBasicResult execute_goto_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto target = jump_target(statement);
    if (!target) return fail(memory, "GOTO", "?SYNTAX ERROR", "SYNTAX ERROR");
    if (!runtime_state(memory).program_running) {
        return run_basic_program(memory, statement.cpu, statement.loader, *target, false);
    }
    const auto address = find_basic_jump_target(memory, *target);
    if (!address) return undefined_statement(memory);
    set_basic_jump(memory, *target, 0, *address);
    return SoftKernalBasicResult{true, true, "GOTO", "OK"};
}

SoftKernalBasicResult execute_end_statement(const BasicStatement& statement) {
    auto& state = runtime_state(statement.memory);
    if (state.program_running) state.stop_requested = true;
    else end_typed_line(statement.memory);
    return done(statement.memory, "END");
}

namespace {

// V2's STOP prints its message on the output channel, without clearing it
// as an error does: after CMD it goes into the file, RETURN and a line
// feed first (the screen shows no line feed), and CMD stays in force.
void print_break(Memory& memory, const std::string& text) {
    if (!runtime_state(memory).output_redirected) {
        SoftScreenEditor::output_character(memory, 13);
        basic_print_text(memory, text, false);
        return;
    }
    Loader* loader = soft_channel_loader(memory);
    for (const char c : "\r\n" + text) soft_chrout(memory, loader, uint8_t(c));
}

}  // namespace

SoftKernalBasicResult execute_stop_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    if (state.program_running) {
        state.stop_requested = true;
        // As the stock machine prints it: the READY prompt that follows
        // supplies the line end.
        if (state.current_line) print_break(memory, "BREAK IN " + std::to_string(*state.current_line));
    } else {
        // In direct mode V2 prints the break without a line number.
        print_break(memory, "BREAK");
        end_typed_line(memory);
    }
    return done(memory, "STOP");
}

SoftKernalBasicResult execute_cont_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    if (!state.cont_line) return fail(memory, "CONT", "?CAN'T CONTINUE ERROR", "CAN'T CONTINUE");
    const uint16_t line = *state.cont_line;
    state.resume_valid = state.cont_statement.has_value();
    state.resume_statement = state.cont_statement.value_or(0);
    state.current_line = line;
    state.current_address = state.cont_address;
    return run_basic_program(memory, statement.cpu, statement.loader, line, true);
}

SoftKernalBasicResult execute_new_statement(const BasicStatement& statement) {
    runtime_state(statement.memory).program_lines.clear();
    clear_basic_variables_and_files(statement.memory, statement.loader);
    mirror_basic_program_to_ram(statement.memory);
    if (runtime_state(statement.memory).program_running) {
        // The next statement is read at the start of the text, where the
        // zero link now ends the program: no statement of the old text runs.
        end_basic_program(statement.memory);
        return SoftKernalBasicResult{true, true, "NEW", "OK"};
    }
    return done(statement.memory, "NEW");
}

SoftKernalBasicResult execute_clr_statement(const BasicStatement& statement) {
    clear_basic_variables_and_files(statement.memory, statement.loader);
    return done(statement.memory, "CLR");
}

SoftKernalBasicResult execute_rem_statement(const BasicStatement& statement) { return done(statement.memory, "REM"); }

SoftKernalBasicResult execute_gosub_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const auto target = jump_target(statement);
    if (!target) return fail(memory, "GOSUB", "?SYNTAX ERROR", "SYNTAX ERROR");
    if (!basic_control_stack_has_room(memory, BasicControlFrame::Gosub)) return out_of_memory(memory, "GOSUB");
    std::optional<uint16_t> address;
    if (runtime_state(memory).program_running) {
        address = find_basic_jump_target(memory, *target);
        if (!address) return undefined_statement(memory);
    }
    auto& state = runtime_state(memory);
    auto& depths = soft_machine_state(memory).for_depths_at_gosub;
    depths.resize(state.gosub_stack.size());
    depths.push_back(state.for_stack.size());
    if (state.program_running) {
        state.gosub_stack.push_back(
            SoftGosubFrame{state.current_line.value_or(0), state.statement_index + 1, 0, state.current_address});
        set_basic_jump(memory, *target, 0, *address);
        return SoftKernalBasicResult{true, true, "GOSUB", "OK"};
    }
    // Typed in direct mode, as V2 allows: the program runs from the target,
    // and its RETURN comes back to the rest of the typed line.
    state.gosub_stack.push_back(SoftGosubFrame{0, state.statement_index + 1, state.direct_line_id});
    const SoftKernalBasicResult result = resume_basic_program_at(statement, *target, 0, 0);
    if (!result.ok) {
        auto& after = runtime_state(memory);
        if (!after.gosub_stack.empty()) after.gosub_stack.pop_back();
        if (depths.size() > after.gosub_stack.size()) depths.pop_back();
    }
    return result;
}

SoftKernalBasicResult execute_return_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    if (state.gosub_stack.empty()) {
        return fail(memory, "RETURN", "?RETURN WITHOUT GOSUB ERROR", "RETURN WITHOUT GOSUB");
    }
    const SoftGosubFrame frame = state.gosub_stack.back();
    state.gosub_stack.pop_back();
    auto& depths = soft_machine_state(memory).for_depths_at_gosub;
    if (depths.size() == state.gosub_stack.size() + 1) {
        if (depths.back() < state.for_stack.size()) state.for_stack.resize(depths.back());
        depths.pop_back();
    }
    if (frame.typed_line != 0) {
        if (!back_to_typed_line(memory, frame.typed_line, frame.statement)) statement_ready_if_direct(memory);
        return SoftKernalBasicResult{true, true, "RETURN", "OK"};
    }
    if (!state.program_running) return resume_basic_program_at(statement, frame.line, frame.statement, frame.address);
    set_basic_jump(memory, frame.line, frame.statement, frame.address);
    return SoftKernalBasicResult{true, true, "RETURN", "OK"};
}

SoftKernalBasicResult execute_on_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string& upper = statement.upper;
    const size_t go_to = find_outside_quotes(upper, "GOTO");
    const size_t go_space_to = find_outside_quotes(upper, "GO TO");
    const size_t go_sub = find_outside_quotes(upper, "GOSUB");
    const size_t first_goto = std::min(go_to, go_space_to);
    if (first_goto == std::string::npos && go_sub == std::string::npos) {
        return fail(memory, "ON", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    const bool subroutine = go_sub != std::string::npos && go_sub < first_goto;
    const size_t keyword = subroutine ? go_sub : first_goto;
    const size_t keyword_length = subroutine || keyword == go_space_to ? 5 : 4;

    const auto value = evaluate_numeric_expression(memory, statement.text.substr(2, keyword - 2));
    if (!value) return fail(memory, "ON", "?SYNTAX ERROR", "SYNTAX ERROR");
    if (!(*value >= 0.0 && *value <= 255.0)) {
        return fail(memory, "ON", "?ILLEGAL QUANTITY ERROR", "ILLEGAL QUANTITY");
    }
    const size_t choice = size_t(*value);
    const std::vector<std::string> targets = split_basic_operands(statement.text.substr(keyword + keyword_length));
    // V2 reads each line number it passes over on the way to the chosen one
    // (all of them when none is chosen), so a bad one there is an error too.
    const size_t passed = choice == 0 || choice > targets.size() ? targets.size() : choice - 1;
    for (size_t k = 0; k < passed; ++k) {
        if (!trim(targets[k]).empty() && !parse_line_target(targets[k])) {
            return fail(memory, "ON", "?SYNTAX ERROR", "SYNTAX ERROR");
        }
    }
    if (choice == 0 || choice > targets.size()) return done(memory, "ON");
    const auto target = parse_line_target(targets[choice - 1]);
    if (!target) return fail(memory, "ON", "?SYNTAX ERROR", "SYNTAX ERROR");
    return execute_basic_command_impl(memory, statement.cpu, statement.loader,
                                      (subroutine ? "GOSUB " : "GOTO ") + std::to_string(*target));
}

SoftKernalBasicResult execute_if_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    // Keywords inside string literals never split the statement.
    const size_t then_at = find_outside_quotes(statement.upper, "THEN");
    const size_t goto_at = find_outside_quotes(statement.upper, "GOTO");
    if (then_at == std::string::npos && goto_at == std::string::npos) {
        return fail(memory, "IF", "?SYNTAX ERROR", "SYNTAX ERROR");
    }
    const bool by_then = then_at != std::string::npos;
    const size_t split = by_then ? then_at : goto_at;
    const std::string condition = statement.text.substr(2, split - 2);
    std::string then_part = trim(statement.text.substr(split + 4));
    std::string else_part;
    bool has_else = false;
    const bool simons = runtime_state(memory).simons_basic;
    if (const size_t at = find_outside_quotes(upper_ascii(then_part), "ELSE"); at != std::string::npos) {
        if (!simons) return fail(memory, "IF", "?SYNTAX ERROR", "SYNTAX ERROR");
        else_part = trim(then_part.substr(at + 4));
        then_part = trim(then_part.substr(0, at));
        has_else = true;
    }

    const auto holds = evaluate_basic_condition(memory, condition);
    if (!holds) return fail(memory, "IF", "?SYNTAX ERROR", "SYNTAX ERROR");
    auto& state = runtime_state(memory);
    if (*holds) {
        state.else_pending = false;
        return execute_branch(statement, by_then ? then_part : "GOTO " + then_part);
    }
    state.else_pending = true;
    if (has_else) {
        state.else_pending = false;
        return execute_branch(statement, else_part);
    }
    state.resume_statement = kResumeNextLine;
    state.resume_valid = true;
    if (simons) {
        // The false IF goes on at a later ELSE statement of its line, the
        // program's or the typed one.
        std::vector<std::string> statements;
        if (state.program_running && state.current_line) {
            if (const BasicRamLine* line = basic_current_line(memory)) {
                statements = split_basic_line_statements(line->text);
            }
        } else if (!state.program_running) {
            statements = state.direct_statements;
        }
        for (size_t i = size_t(state.statement_index) + 1; i < statements.size(); ++i) {
            if (upper_ascii(trim(statements[i])).compare(0, 4, "ELSE") == 0) {
                state.resume_statement = i;
                break;
            }
        }
    }
    return done(memory, "IF");
}

SoftKernalBasicResult execute_else_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    if (!state.simons_basic) return fail(memory, "ELSE", "?SYNTAX ERROR", "SYNTAX ERROR");
    if (state.else_pending) {
        state.else_pending = false;
        const std::string operand = trim(statement.operand());
        if (operand.empty()) return execute_basic_command_impl(memory, statement.cpu, statement.loader, "GOTO");
        return execute_branch(statement, operand);
    }
    state.resume_statement = kResumeNextLine;
    state.resume_valid = true;
    return done(memory, "ELSE");
}

SoftKernalBasicResult execute_for_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string rest = trim(statement.upper.substr(3));
    const std::string name = trim(rest.substr(0, rest.find('=')));
    if (is_string_variable_name(name)) throw BasicError(kErrTypeMismatch);
    const auto operands = is_numeric_variable_name(name) ? parse_for_loop(statement.text, memory) : std::nullopt;
    if (!operands) return fail(memory, "FOR", "?SYNTAX ERROR", "SYNTAX ERROR");

    store_numeric_variable(memory, operands->variable, operands->start);
    auto& state = runtime_state(memory);
    // Typed in direct mode, the loop belongs to the typed line, not to the
    // program line that happens to be current (a STOP leaves one).
    const bool typed = !state.program_running;
    const SoftForLoop loop{operands->variable,
                           operands->limit,
                           operands->step,
                           typed ? uint16_t(0) : state.current_line.value_or(0),
                           state.statement_index + 1,
                           typed ? state.direct_line_id : 0,
                           typed ? uint16_t(0) : state.current_address};
    for (size_t i = first_visible_loop(memory); i < state.for_stack.size(); ++i) {
        if (state.for_stack[i].variable == loop.variable) {
            state.for_stack[i] = loop;
            return done(memory, "FOR");
        }
    }
    if (!basic_control_stack_has_room(memory, BasicControlFrame::For)) return out_of_memory(memory, "FOR");
    runtime_state(memory).for_stack.push_back(loop);
    return done(memory, "FOR");
}

SoftKernalBasicResult execute_next_statement(const BasicStatement& statement) {
    const std::string operand = trim(statement.operand());
    if (operand.find(',') == std::string::npos) {
        NextOutcome outcome = next_one(statement, operand);
        if (outcome.result.ok && !outcome.looped) statement_ready_if_direct(statement.memory);
        return outcome.result;
    }
    // NEXT J,I: each in turn until one of them goes round again.
    SoftKernalBasicResult result{true, true, "NEXT", "OK"};
    for (const auto& name : split_basic_operands(operand)) {
        NextOutcome outcome = next_one(statement, trim(name));
        result = outcome.result;
        if (!result.ok || outcome.looped) return result;
    }
    statement_ready_if_direct(statement.memory);
    return result;
}

uint32_t basic_control_stack_bytes(Memory& memory) {
    const auto& state = runtime_state(memory);
    const size_t others = state.gosub_stack.size() + state.repeat_stack.size() + state.do_stack.size() +
                          state.loop_stack.size() + state.proc_stack.size();
    return uint32_t(state.for_stack.size() * kForFrameBytes + others * kGosubFrameBytes);
}

bool basic_control_stack_has_room(Memory& memory, BasicControlFrame kind) {
    const uint32_t used = basic_control_stack_bytes(memory);
    return used <= (kind == BasicControlFrame::For ? kForStackLimit : kGosubStackLimit);
}

std::vector<size_t>& basic_for_depths_at_gosub(Memory& memory) {
    return soft_machine_state(memory).for_depths_at_gosub;
}

}  // namespace vantrel::softkernal
