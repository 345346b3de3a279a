#include "core/softkernal/basic/basic_executor.h"

#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_assign.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/basic/basic_statement_words.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/basic/basic_usr.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_trap_handler.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// A portion of a typed line being run: its statements ask for the READY
// prompt here instead of writing it.
class ReadyDeferralScope {
public:
    explicit ReadyDeferralScope(Memory& memory) : deferrals_(soft_machine_state(memory).ready_deferrals) {
        deferrals_.push_back(false);
    }
    ~ReadyDeferralScope() { deferrals_.pop_back(); }
    ReadyDeferralScope(const ReadyDeferralScope&) = delete;
    ReadyDeferralScope& operator=(const ReadyDeferralScope&) = delete;

    void reset() { deferrals_.back() = false; }
    bool wanted() const { return deferrals_.back(); }

private:
    std::vector<bool>& deferrals_;
};

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The bytes a DOS wedge command starts with, as typed or as PETSCII arrows.
bool starts_like_wedge(const std::string& text) {
    if (text.empty()) return false;
    const uint8_t c = uint8_t(text[0]);
    if (c == '@' || c == '/' || c == '%' || c == '^' || c == '_' || c == 0x1E || c == 0xDE) return true;
    return starts_with(text, "\xE2\x86\x91") || starts_with(text, "\xE2\x86\x90") || starts_with(text, "<-");
}

bool keyword_matches(const BasicStatementEntry& entry, const std::string& upper) {
    if (entry.test == BasicKeywordTest::Equal) return upper == entry.keyword;
    return starts_with(upper, entry.keyword);
}

SoftKernalBasicResult enter_program_line(Memory& memory, Loader* loader, const std::string& text, size_t digits,
                                         uint16_t number) {
    // As on the machine, the line goes into the program in RAM where the
    // search for its number stops, whatever put the program there, and
    // everything else in RAM stays.
    const std::string rest = trim(text.substr(digits));
    const BasicLineEdit edit =
        edit_basic_program_line(memory, number, rest.empty() ? std::vector<uint8_t>{} : tokenise_basic_line(rest));
    if (edit == BasicLineEdit::Endless) {
        // The machine's editor would search for ever, changing nothing.
        write_basic_error(memory, "?UNDEF'D STATEMENT ERROR");
        return SoftKernalBasicResult{true, false, "LINE", "UNDEFINED STATEMENT"};
    }
    // Every edit clears as CLR does, as on the stock machine.
    clear_basic_variables_and_files(memory, loader);
    runtime_state(memory).program_lines.clear();
    refresh_program_lines(memory, ProgramRefresh::WhenEmpty);
    if (edit == BasicLineEdit::NoRoom) {
        write_basic_error(memory, "?OUT OF MEMORY ERROR");
        return SoftKernalBasicResult{true, false, "LINE", "OUT OF MEMORY"};
    }
    return SoftKernalBasicResult{true, true, "LINE", "OK"};
}

// Statements of the typed line being carried out, nested inside its loop:
// what they hand back to the executor (THEN, ON, the wedge) is a statement
// of that line, not a new typed line.
class DirectDepth {
public:
    explicit DirectDepth(Memory& memory) : depth_(soft_machine_state(memory).direct_depth) { ++depth_; }
    ~DirectDepth() { --depth_; }
    DirectDepth(const DirectDepth&) = delete;
    DirectDepth& operator=(const DirectDepth&) = delete;

private:
    int& depth_;
};

constexpr uint16_t kIdleAddress = 0xFFF6;

// The typed line's statements, prepared once for all the times a loop runs
// them, as a program line's are.
std::shared_ptr<PreparedLine> prepared_direct_line(Memory& memory) {
    SoftMachineState& machine = soft_machine_state(memory);
    const auto& state = machine.runtime;
    const auto& held = machine.direct_prepared;
    if (!held || held->simons != state.simons_basic || held->statements.size() != state.direct_statements.size()) {
        machine.direct_prepared = prepare_basic_statements(state.direct_statements, state.simons_basic);
    }
    return machine.direct_prepared;
}

void finish_direct_line(Memory& memory) {
    auto& state = runtime_state(memory);
    state.direct_running = false;
    if (state.direct_ready_wanted) write_ready_if_direct(memory);
}

// The typed line from direct_next on, at most `budget` statements. Like the
// program runner, it follows the position a statement leaves behind (NEXT,
// a false IF) and charges each statement's cost.
SoftKernalBasicResult run_direct_portion(Memory& memory, Cpu* cpu, Loader* loader, uint32_t budget) {
    SoftKernalBasicResult result{true, true, "STATEMENTS", "OK"};
    ReadyDeferralScope deferral(memory);
    uint32_t executed = 0;
    for (;;) {
        auto* state = &runtime_state(memory);
        if (!state->direct_running || state->program_running) return result;
        const uint64_t index = state->direct_next;
        if (index >= state->direct_statements.size()) {
            finish_direct_line(memory);
            return result;
        }
        if (executed >= budget || (executed > 0 && basic_portion_time_used(cpu))) return result;
        // Held here: a statement may start another line's preparation.
        const std::shared_ptr<PreparedLine> line = prepared_direct_line(memory);
        PreparedLine::Statement& statement = line->statements[size_t(index)];
        if (statement.empty) {
            state->direct_next = index + 1;
            continue;
        }
        state->statement_index = index;
        state->resume_valid = false;
        const uint64_t starts = basic_program_start_count(memory);
        deferral.reset();
        try {
            const DirectDepth depth(memory);
            result = execute_prepared_statement(memory, cpu, loader, statement.prepared);
        } catch (const BasicError& error) {
            write_basic_error(memory, "?" + std::string(error.what()) + " ERROR");
            result = SoftKernalBasicResult{true, false, "COMMAND", error.what()};
        }
        ++executed;
        state = &runtime_state(memory);
        state->direct_ready_wanted = deferral.wanted();
        if (!result.ok) {
            // The error line ends the typed line and has written READY. V2's
            // error handler resets the stack, so CONT cannot go on after it.
            state->direct_running = false;
            state->cont_line.reset();
            state->cont_statement.reset();
            return result;
        }
        if (state->program_running || basic_program_start_count(memory) != starts) {
            // The program took over (RUN, GOTO, CONT, GOSUB); a RETURN or
            // NEXT to a frame of this line hands it back.
            if (!state->direct_running || state->program_running) return result;
            state->direct_ready_wanted = true;
        } else {
            uint64_t next = index + 1;
            if (state->resume_valid) {
                next = state->resume_statement == kResumeNextLine ? state->direct_statements.size()
                                                                   : state->resume_statement;
                state->resume_valid = false;
            }
            state->direct_next = next;
            if (cpu != nullptr && cpu->PC != kIdleAddress) {
                // Machine code runs first (SYS); the rest of the line follows
                // when it returns. As the line's last statement, or when the
                // code was started for good (a LOAD), READY comes from the
                // return as usual.
                if (state->stop_requested || next >= state->direct_statements.size()) state->direct_running = false;
                return result;
            }
        }
        charge_basic_statement_cost(memory, cpu, statement.cost);
    }
}

SoftKernalBasicResult start_direct_line(Memory& memory, Cpu* cpu, Loader* loader, std::vector<std::string> pieces) {
    // The processor idles here, so a SYS routine that never came back the
    // usual way is over: nothing is to wait for it any more.
    forget_direct_sys(memory);
    auto& state = runtime_state(memory);
    state.direct_statements = std::move(pieces);
    soft_machine_state(memory).direct_prepared.reset();
    state.direct_next = 0;
    ++state.direct_line_id;
    state.direct_running = true;
    // A line with no statement to run (":") still ends with READY.
    state.direct_ready_wanted = true;
    return run_direct_portion(memory, cpu, loader, kDirectLinePortion);
}

const BasicStatementEntry* find_statement_entry(const std::string& upper, bool simons) {
    for (const auto& entry : basic_statement_table()) {
        if (entry.handler == nullptr || (entry.simons_only && !simons)) continue;
        if (keyword_matches(entry, upper)) return &entry;
    }
    return nullptr;
}

SoftKernalBasicResult dispatch_statement(Memory& memory, Cpu* cpu, Loader* loader, PreparedStatement& prepared) {
    if (!prepared.entry_decided) {
        prepared.entry = find_statement_entry(prepared.upper, prepared.simons);
        prepared.entry_decided = true;
    }
    const std::string& text = prepared.text;
    const std::string& upper = prepared.upper;
    if (const BasicStatementEntry* entry = prepared.entry) {
        return entry->handler(BasicStatement{memory, cpu, loader, text, upper, entry->keyword, entry->keyword.size()});
    }
    const BasicStatement statement{memory, cpu, loader, text, upper, {}, 0};
    if (auto result = execute_basic_assignment(statement)) return *result;
    return execute_unrecognised_statement(statement);
}

}  // namespace

std::vector<std::string> split_basic_line_statements(const std::string& line, bool keep_trailing_spaces) {
    std::vector<std::string> statements;
    auto piece = [&](size_t from, size_t to) {
        if (!keep_trailing_spaces) return trim(line.substr(from, to - from));
        while (from < to && is_basic_space(uint8_t(line[from]))) ++from;
        return line.substr(from, to - from);
    };
    size_t start = 0;
    bool in_string = false;
    auto rem_at = [&](size_t from) {
        size_t i = from;
        while (i < line.size() && is_basic_space(uint8_t(line[i]))) ++i;
        return line.size() - i >= 3 && upper_byte(uint8_t(line[i])) == 'R' && upper_byte(uint8_t(line[i + 1])) == 'E' &&
               upper_byte(uint8_t(line[i + 2])) == 'M';
    };
    bool rest_is_remark = rem_at(0);
    for (size_t i = 0; i < line.size() && !rest_is_remark; ++i) {
        const char c = line[i];
        if (c == '"') {
            in_string = !in_string;
        } else if (c == ':' && !in_string) {
            statements.push_back(piece(start, i));
            start = i + 1;
            rest_is_remark = rem_at(start);
        }
    }
    statements.push_back(piece(start, line.size()));
    return statements;
}

void statement_ready_if_direct(Memory& memory) {
    auto& deferrals = soft_machine_state(memory).ready_deferrals;
    if (!deferrals.empty()) {
        deferrals.back() = true;
        return;
    }
    write_ready_if_direct(memory);
}

SoftStatementServices wired_statement_services() {
    SoftStatementServices wired;
    wired.prepare_output_channel = soft_prepare_output_channel;
    wired.chkin_file = soft_chkin_file;
    wired.read_input_byte = soft_read_input_byte;
    wired.clear_channels = soft_clear_channels;
    wired.save_program_file = soft_save_program_file;
    wired.enter_machine_code = [](Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer) {
        apply_basic_sys_context(cpu, memory, SoftSysTarget{pc, text_pointer.value_or(0), text_pointer.has_value()});
    };
    wired.find_sys_stub = [](Memory& memory) -> std::optional<std::pair<uint16_t, uint16_t>> {
        const auto stub = scan_for_obfuscated_sys_stub(memory);
        if (!stub) return std::nullopt;
        return std::pair<uint16_t, uint16_t>{stub->address, stub->text_position};
    };
    return wired;
}

SoftStatementServices& soft_statement_services(Memory& memory) {
    return soft_machine_state(memory).statement_services;
}

// USR reaches the processor through the evaluator's service table.
SoftBasicServices wired_basic_services() { return SoftBasicServices{call_basic_usr, soft_write_output_byte}; }

void enter_basic_machine_code(Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer) {
    if (const auto enter = soft_statement_services(memory).enter_machine_code) {
        enter(cpu, memory, pc, text_pointer);
        return;
    }
    // BASIC's SYS: registers from the save area, and a stack whose final RTS
    // lands on the idle loop at $FFF6.
    cpu.a(memory.read_byte_no_io(0x030C));
    cpu.x(memory.read_byte_no_io(0x030D));
    cpu.y(memory.read_byte_no_io(0x030E));
    cpu.flags(memory.read_byte_no_io(0x030F));
    cpu.SP = 0xF6;
    memory.write_byte_no_io(0x01F7, 0xF5);
    memory.write_byte_no_io(0x01F8, 0xFF);
    expect_sys_registers(memory);
    if (text_pointer) memory.write_word_no_io(0x7A, *text_pointer);
    cpu.PC = pc;
}

PreparedStatement prepare_basic_statement(const std::string& raw, bool simons, bool typed) {
    PreparedStatement prepared;
    prepared.text = trim(expand_basic_keywords(raw, simons, typed));
    prepared.typed = trim(raw);
    prepared.upper = upper_ascii(prepared.text);
    prepared.simons = simons;
    return prepared;
}

SoftKernalBasicResult execute_basic_command_impl(Memory& memory, Cpu* cpu, Loader* loader, const std::string& raw,
                                                 bool typed) {
    PreparedStatement prepared = prepare_basic_statement(raw, runtime_state(memory).simons_basic, typed);
    return execute_prepared_statement(memory, cpu, loader, prepared);
}

SoftKernalBasicResult execute_prepared_statement(Memory& memory, Cpu* cpu, Loader* loader,
                                                 PreparedStatement& prepared) {
    const std::string& text = prepared.text;

    {
        const auto& state = runtime_state(memory);
        if ((state.dos_wedge || memory.jiffy_dos) && starts_like_wedge(prepared.typed)) {
            if (const auto wedge = basic_wedge_handler()) {
                const std::string typed_upper = upper_ascii(prepared.typed);
                if (auto result = wedge(BasicStatement{memory, cpu, loader, prepared.typed, typed_upper, {}, 0})) {
                    return *result;
                }
            }
        }
    }

    if (!text.empty() && is_basic_digit(uint8_t(text[0]))) {
        size_t digits = 0;
        while (digits < text.size() && is_basic_digit(uint8_t(text[digits]))) ++digits;
        const auto number = parse_number(text.substr(0, digits));
        if (!number || *number > kLastBasicLine) {
            write_basic_error(memory, "?SYNTAX ERROR");
            return SoftKernalBasicResult{true, false, "LINE", "SYNTAX ERROR"};
        }
        return enter_program_line(memory, loader, text, digits, *number);
    }

    if (text.empty()) return SoftKernalBasicResult{true, true, "EMPTY", "OK"};

    // A line typed in direct mode runs as a whole; the program runner and
    // the typed line's own loop hand single statements.
    if (soft_machine_state(memory).direct_depth == 0 && !basic_program_chunk_running(memory) &&
        !runtime_state(memory).program_running) {
        return start_direct_line(memory, cpu, loader, split_basic_line_statements(text));
    }
    return dispatch_statement(memory, cpu, loader, prepared);
}

bool direct_line_waiting(Memory& memory) {
    const auto& state = runtime_state(memory);
    return state.direct_running && !state.program_running && !direct_sys_outstanding(memory);
}

SoftKernalBasicResult continue_direct_line(Memory& memory, Cpu* cpu, Loader* loader, uint32_t statements) {
    return run_direct_portion(memory, cpu, loader, statements);
}

void break_direct_line(Memory& memory) {
    auto& state = runtime_state(memory);
    if (!state.direct_running) return;
    state.direct_running = false;
    // V2's RUN/STOP in direct mode: RETURN, "BREAK" with no line, READY, on
    // the screen, as the KERNAL's STOP test clears the channels.
    if (state.output_redirected) soft_clear_channels(memory, soft_channel_loader(memory));
    SoftScreenEditor::output_character(memory, 13);
    basic_print_text(memory, "BREAK", false);
    write_ready_prompt(memory);
}

SoftKernalBasicResult execute_softkernal_basic_command(Memory& memory, Cpu* cpu, Loader* loader,
                                                       const std::string& line) {
    try {
        return execute_basic_command_impl(memory, cpu, loader, line, true);
    } catch (const BasicError& error) {
        write_basic_error(memory, "?" + std::string(error.what()) + " ERROR");
        return SoftKernalBasicResult{true, false, "COMMAND", error.what()};
    }
}

}  // namespace vantrel::softkernal
