#include "core/softkernal/basic/basic_statement_structured.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_flow.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

SoftKernalBasicResult fail(Memory& memory, const char* command, const std::string& message) {
    write_basic_error(memory, "?" + message + " ERROR");
    return SoftKernalBasicResult{true, false, command, message};
}

// The one error that reports "SYNTAX ERROR" as its message.
SoftKernalBasicResult syntax_error(Memory& memory, std::string command) {
    write_basic_error(memory, "?SYNTAX ERROR");
    return SoftKernalBasicResult{true, false, std::move(command), "SYNTAX ERROR"};
}

SoftKernalBasicResult done(Memory& memory, const char* command) {
    statement_ready_if_direct(memory);
    return SoftKernalBasicResult{true, true, command, "OK"};
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The place after the current statement. A frame pushed by a typed line
// belongs to that line, not to the program line that happens to be current.
SoftGosubFrame frame_after_here(Memory& memory) {
    const auto& state = runtime_state(memory);
    const bool typed = !state.program_running;
    return SoftGosubFrame{typed ? uint16_t(0) : state.current_line.value_or(0), state.statement_index + 1,
                          typed ? state.direct_line_id : 0, typed ? uint16_t(0) : state.current_address};
}

// REPEAT, LOOP and EXEC frames share the stack budget of GOSUB and FOR, so
// that REPEAT:GOTO and the like end in "OUT OF MEMORY" as GOSUB does instead
// of growing without bound.
bool control_frame_fits(Memory& memory) {
    return basic_control_stack_has_room(memory, BasicControlFrame::Gosub);
}

SoftKernalBasicResult out_of_memory(Memory& memory, const char* command) {
    return fail(memory, command, "OUT OF MEMORY");
}

using FrameStack = std::vector<SoftGosubFrame> SoftRuntimeState::*;

// REPEAT, LOOP and DO: a frame after the current statement.
SoftKernalBasicResult open_frame(Memory& memory, FrameStack stack, const char* command) {
    const SoftGosubFrame frame = frame_after_here(memory);
    (runtime_state(memory).*stack).push_back(frame);
    return done(memory, command);
}

// Goes back to a frame that stays on its stack (UNTIL, END LOOP, DONE) or was
// just taken off it (END PROC).
SoftKernalBasicResult back_to(const BasicStatement& statement, const char* command, uint16_t line, uint64_t index,
                              uint64_t typed_line, uint16_t address) {
    const ControlFrameReturn back = return_to_control_frame(statement, command, line, index, typed_line, address);
    if (back.result.ok && !back.moved) statement_ready_if_direct(statement.memory);
    return back.result;
}

// END LOOP and DONE: back to the innermost frame, which stays.
SoftKernalBasicResult back_to_open_frame(const BasicStatement& statement, FrameStack stack, const char* command,
                                         const char* without) {
    const auto& frames = runtime_state(statement.memory).*stack;
    if (frames.empty()) return fail(statement.memory, command, without);
    const SoftGosubFrame frame = frames.back();
    return back_to(statement, command, frame.line, frame.statement, frame.typed_line, frame.address);
}

// EXIT's search for the END LOOP of the innermost open LOOP among the
// statements from `first` on; `depth` carries the nesting over lines.
std::optional<size_t> find_end_loop(const std::vector<std::string>& statements, size_t first, int& depth) {
    for (size_t i = first; i < statements.size(); ++i) {
        const std::string upper = upper_ascii(trim(statements[i]));
        if (starts_with(upper, "LOOP") && upper.find("END") == std::string::npos) {
            ++depth;
        } else if (starts_with(upper, "END LOOP")) {
            if (depth == 0) return i;
            --depth;
        }
    }
    return std::nullopt;
}

std::string name_after_keyword(const BasicStatement& statement) {
    return upper_ascii(trim(statement.text.substr(std::min<size_t>(4, statement.text.size()))));
}

}  // namespace

SoftKernalBasicResult execute_repeat_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (!control_frame_fits(memory)) return out_of_memory(memory, "REPEAT");
    return open_frame(memory, &SoftRuntimeState::repeat_stack, "REPEAT");
}

SoftKernalBasicResult execute_until_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (runtime_state(memory).repeat_stack.empty()) return fail(memory, "UNTIL", "UNTIL WITHOUT REPEAT");
    const auto holds = evaluate_basic_condition(memory, trim(statement.text.substr(5)));
    if (!holds) return syntax_error(memory, "UNTIL");
    if (!*holds) return back_to_open_frame(statement, &SoftRuntimeState::repeat_stack, "UNTIL", "UNTIL WITHOUT REPEAT");
    runtime_state(memory).repeat_stack.pop_back();
    return done(memory, "UNTIL");
}

SoftKernalBasicResult execute_loop_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (!control_frame_fits(memory)) return out_of_memory(memory, "LOOP");
    return open_frame(memory, &SoftRuntimeState::loop_stack, "LOOP");
}

SoftKernalBasicResult execute_end_loop_statement(const BasicStatement& statement) {
    return back_to_open_frame(statement, &SoftRuntimeState::loop_stack, "END LOOP", "END LOOP WITHOUT LOOP");
}

SoftKernalBasicResult execute_exit_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (runtime_state(memory).loop_stack.empty()) return fail(memory, "EXIT", "EXIT WITHOUT LOOP");
    // EXIT IF leaves only once its condition holds; a bare EXIT always.
    const std::string operand = trim(statement.text.substr(std::min<size_t>(4, statement.text.size())));
    if (!operand.empty()) {
        const auto holds = starts_with(upper_ascii(operand), "IF")
                               ? evaluate_basic_condition(memory, trim(operand.substr(2)))
                               : std::nullopt;
        if (!holds) return syntax_error(memory, "EXIT");
        if (!*holds) return done(memory, "EXIT");
    }
    auto& state = runtime_state(memory);
    state.loop_stack.pop_back();
    int depth = 0;
    if (!state.program_running) {
        // A typed line leaves its loop after the END LOOP among its own
        // statements; without one it simply goes on.
        if (const auto end = find_end_loop(state.direct_statements, size_t(state.statement_index) + 1, depth)) {
            state.resume_statement = *end + 1;
            state.resume_valid = true;
        }
        return done(memory, "EXIT");
    }
    if (!state.current_line || state.program_lines.empty()) return done(memory, "EXIT");

    // The lines from this one on, in the order the program runs them.
    size_t first = size_t(state.statement_index) + 1;
    for (const BasicRamLine* line = basic_current_line(memory); line != nullptr; first = 0) {
        if (const auto end = find_end_loop(split_basic_line_statements(line->text), first, depth)) {
            set_basic_jump(memory, line->number, *end + 1, line->address);
            return done(memory, "EXIT");
        }
        line = basic_program_line_at(memory, line->next);
    }
    return fail(memory, "EXIT", "LOOP NOT FOUND");
}

SoftKernalBasicResult execute_do_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (runtime_state(memory).do_stack.size() >= kMaxDoFrames) return out_of_memory(memory, "DO");
    return open_frame(memory, &SoftRuntimeState::do_stack, "DO");
}

SoftKernalBasicResult execute_done_statement(const BasicStatement& statement) {
    return back_to_open_frame(statement, &SoftRuntimeState::do_stack, "DONE", "DONE WITHOUT DO");
}

SoftKernalBasicResult execute_do_null_statement(const BasicStatement& statement) {
    return done(statement.memory, "DONULL");
}

SoftKernalBasicResult execute_proc_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& state = runtime_state(memory);
    // Typed in direct mode there is no program place to remember or skip.
    if (!state.program_running || !state.current_line) return done(memory, "PROC");
    const std::string name = name_after_keyword(statement);
    const uint16_t here = *state.current_line;
    if (!name.empty()) state.proc_labels[name] = {here, state.statement_index + 1};
    // Entered through EXEC: the body runs.
    if (!state.proc_stack.empty() && state.proc_stack.back().name == name) return done(memory, "PROC");
    // Run into: the program goes on after the line that ends the procedure,
    // the lines from this one on taken in the order the program runs them.
    for (const BasicRamLine* line = basic_current_line(memory); line != nullptr;
         line = basic_program_line_at(memory, line->next)) {
        const std::string upper = upper_ascii(line->text);
        if (upper.find("END PROC") != std::string::npos || upper.find("ENDPROC") != std::string::npos) {
            set_basic_jump(memory, line->number, kResumeNextLine, line->address);
            break;
        }
    }
    return done(memory, "PROC");
}

SoftKernalBasicResult execute_exec_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    const std::string name = name_after_keyword(statement);
    refresh_program_lines(memory, ProgramRefresh::WhenEmpty);
    auto& state = runtime_state(memory);
    if (state.proc_labels.count(name) == 0) {
        // A PROC not yet run is found as the last statement of its line.
        for (const auto& [number, text] : state.program_lines) {
            const std::string upper = upper_ascii(text);
            const size_t proc = upper.find("PROC");
            if (proc != std::string::npos && trim(upper.substr(proc + 4)) == name) {
                state.proc_labels[name] = {number, 0};
                break;
            }
        }
    }
    const auto label = state.proc_labels.find(name);
    if (label == state.proc_labels.end()) return fail(memory, "EXEC", "UNDEF'D STATEMENT");
    if (!control_frame_fits(memory)) return out_of_memory(memory, "EXEC");
    const auto [line, index] = label->second;

    if (state.program_running) {
        state.proc_stack.push_back(
            SoftProcFrame{name, state.current_line.value_or(0), state.statement_index + 1, 0, state.current_address});
        set_basic_jump(memory, line, index, 0);
        return SoftKernalBasicResult{true, true, "EXEC", "OK"};
    }
    // Typed in direct mode: the program runs the procedure, and its END PROC
    // comes back to the rest of the typed line.
    state.proc_stack.push_back(SoftProcFrame{name, 0, state.statement_index + 1, state.direct_line_id});
    const SoftKernalBasicResult result = resume_basic_program_at(statement, line, index, 0);
    if (!result.ok) {
        auto& after = runtime_state(memory);
        if (!after.proc_stack.empty()) after.proc_stack.pop_back();
    }
    return result;
}

SoftKernalBasicResult execute_end_proc_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    auto& stack = runtime_state(memory).proc_stack;
    if (stack.empty()) return done(memory, "END PROC");
    const SoftProcFrame frame = stack.back();
    stack.pop_back();
    return back_to(statement, "END PROC", frame.line, frame.statement, frame.typed_line, frame.address);
}

SoftKernalBasicResult execute_on_error_statement(const BasicStatement& statement) {
    Memory& memory = statement.memory;
    if (const auto line = parse_line_target(statement.operand())) runtime_state(memory).on_error_line = *line;
    return done(memory, "ON ERROR");
}

SoftKernalBasicResult execute_no_error_statement(const BasicStatement& statement) {
    runtime_state(statement.memory).on_error_line.reset();
    return done(statement.memory, "NO ERROR");
}

SoftKernalBasicResult reject_error_statement(const BasicStatement& statement) {
    return syntax_error(statement.memory, std::string(statement.keyword));
}

}  // namespace vantrel::softkernal
