/*
 * Runs one line of typed or stored BASIC text. Keywords are expanded, wedge commands are offered
 * first, and a leading line number edits the program. A line of several statements is split at
 * colons outside quotes and run piece by piece. A single statement is matched against the keyword
 * table, then tried as an assignment, then passed to the unrecognised-statement handler. While a
 * multi-statement direct line runs, a ReadyDeferralScope on a global stack collects each
 * statement's READY request, so the prompt is written at most once, after the last piece.
 * execute_softkernal_basic_command turns a BasicError into its error line. The file also wires SYS
 * entry and USR.
 */
#include "core/softkernal/basic_executor.h"

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic_keywords.h"
#include "core/softkernal/basic_number.h"
#include "core/softkernal/basic_runner.h"
#include "core/softkernal/basic_runtime.h"
#include "core/softkernal/basic_statement_assign.h"
#include "core/softkernal/basic_statement_words.h"
#include "core/softkernal/basic_text.h"
#include "core/softkernal/basic_usr.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_trap_handler.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// Direct-mode lines of several statements being executed, innermost last:
// their statements ask for the READY prompt here instead of writing it.
struct ReadyDeferral {
    // The machine this entry belongs to; statements of any other machine write READY directly.
    const Memory* memory;
    // Set when a statement of the current piece asked for READY.
    bool wanted;
};
// One global stack shared by all machines, hence the memory comparison in
// statement_ready_if_direct.
std::vector<ReadyDeferral> g_ready_deferrals;

// Pushes an entry for one execute_statements call and pops it on every exit, including an
// exception. reset and wanted act on the top entry, which is this scope's own because any inner
// scope has already been popped.
class ReadyDeferralScope {
public:
    explicit ReadyDeferralScope(Memory& memory) { g_ready_deferrals.push_back({&memory, false}); }
    ~ReadyDeferralScope() { g_ready_deferrals.pop_back(); }
    ReadyDeferralScope(const ReadyDeferralScope&) = delete;
    ReadyDeferralScope& operator=(const ReadyDeferralScope&) = delete;

    void reset() { g_ready_deferrals.back().wanted = false; }
    bool wanted() const { return g_ready_deferrals.back().wanted; }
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

// Equal entries need the whole upper-cased statement to match. Others match by prefix, so the
// first table entry whose keyword begins the text wins.
bool keyword_matches(const BasicStatementEntry& entry, const std::string& upper) {
    if (entry.test == BasicKeywordTest::Equal) return upper == entry.keyword;
    return starts_with(upper, entry.keyword);
}

SoftKernalBasicResult enter_program_line(Memory& memory, const std::string& text, size_t digits, uint16_t number) {
    // When no lines are held yet, they are first read from the program in memory, so an edit after
    // a LOAD adds to that program.
    if (runtime_state(memory).program_lines.empty()) refresh_program_lines(memory, ProgramRefresh::WhenEmpty);
    const std::string rest = trim(text.substr(digits));
    auto& lines = runtime_state(memory).program_lines;
    if (rest.empty()) lines.erase(number);
    else lines[number] = rest;
    // Every edit clears the variables, as on the stock machine.
    clear_basic_variables(memory);
    mirror_basic_program_to_ram(memory);
    return SoftKernalBasicResult{true, true, "LINE", "OK"};
}

SoftKernalBasicResult execute_statements(Memory& memory, Cpu* cpu, Loader* loader,
                                         const std::vector<std::string>& pieces) {
    SoftKernalBasicResult result{true, true, "STATEMENTS", "OK"};
    // Taken before any piece runs, so a program started by a piece of a direct line is told apart
    // from one already running.
    const bool was_running = runtime_state(memory).program_running;
    const uint64_t starts = basic_program_start_count();
    bool ready_wanted = false;
    {
        ReadyDeferralScope deferral(memory);
        for (const auto& piece : pieces) {
            // Empty pieces, e.g. between the colons of "PRINT 1::PRINT 2", are skipped without
            // running anything.
            if (piece.empty()) continue;
            // Cleared for each piece, so ready_wanted reflects only the last piece that ran.
            deferral.reset();
            result = execute_softkernal_basic_command(memory, cpu, loader, piece);
            ready_wanted = deferral.wanted();
            auto& state = runtime_state(memory);
            // An error stops the rest of the line; the failed result is returned and no READY is
            // written here.
            if (!result.ok) break;
            // A request to continue at the next line ends this line's remaining pieces, and the
            // request is used up here.
            if (state.resume_valid && state.resume_statement == kResumeNextLine) {
                state.resume_valid = false;
                break;
            }
            // RUN, GOTO or CONT started the program: the rest of the typed
            // line is not part of it.
            if (!was_running && basic_program_start_count() != starts) {
                ready_wanted = false;
                break;
            }
        }
    }
    // E.g. "PRINT 1:PRINT 2" asks for READY twice, but the prompt appears once, after the line.
    if (result.ok && ready_wanted) write_ready_if_direct(memory);
    return result;
}

}  // namespace

std::vector<std::string> split_basic_line_statements(const std::string& line) {
    std::vector<std::string> statements;
    size_t start = 0;
    bool in_string = false;
    // True when the text from `from`, after blanks, starts with REM in any case.
    auto rem_at = [&](size_t from) {
        size_t i = from;
        while (i < line.size() && is_basic_space(uint8_t(line[i]))) ++i;
        return line.size() - i >= 3 && upper_byte(uint8_t(line[i])) == 'R' && upper_byte(uint8_t(line[i + 1])) == 'E' &&
               upper_byte(uint8_t(line[i + 2])) == 'M';
    };
    // Once a piece starts with REM, its colons no longer split, e.g. "PRINT 1:REM A:B" gives
    // "PRINT 1" and "REM A:B".
    bool rest_is_remark = rem_at(0);
    for (size_t i = 0; i < line.size() && !rest_is_remark; ++i) {
        const char c = line[i];
        if (c == '"') {
            // An unclosed quote keeps every later colon inside the same piece.
            in_string = !in_string;
        } else if (c == ':' && !in_string) {
            statements.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
            rest_is_remark = rem_at(start);
        }
    }
    // The last piece is always added, so an empty line gives one empty piece and the caller's test
    // for two or more pieces stays correct.
    statements.push_back(trim(line.substr(start)));
    return statements;
}

void statement_ready_if_direct(Memory& memory) {
    // Only the innermost deferral catches the request, and only when it belongs to this same
    // machine; otherwise the request goes straight to write_ready_if_direct.
    if (!g_ready_deferrals.empty() && g_ready_deferrals.back().memory == &memory) {
        g_ready_deferrals.back().wanted = true;
        return;
    }
    write_ready_if_direct(memory);
}

SoftStatementServices& soft_statement_services() {
    // Built once on first use. Without a text pointer, the SYS context gets 0 with its flag
    // cleared.
    static SoftStatementServices services = [] {
        SoftStatementServices wired;
        wired.enter_machine_code = [](Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer) {
            apply_basic_sys_context(cpu, memory, SoftSysTarget{pc, text_pointer.value_or(0), text_pointer.has_value()});
        };
        wired.find_sys_stub = [](Memory& memory) -> std::optional<std::pair<uint16_t, uint16_t>> {
            // The scan's stub address and text position become the entry point and TXTPTR that RUN
            // passes to enter_basic_machine_code.
            const auto stub = scan_for_obfuscated_sys_stub(memory);
            if (!stub) return std::nullopt;
            return std::pair<uint16_t, uint16_t>{stub->address, stub->text_position};
        };
        return wired;
    }();
    return services;
}

namespace {
// USR reaches the processor through the evaluator's service table; it is
// filled before any BASIC text can run.
const bool g_usr_installed = [] {
    soft_basic_services().usr_call = call_basic_usr;
    return true;
}();
}  // namespace

void enter_basic_machine_code(Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer) {
    // The wired service normally handles entry, so the code below runs only when
    // enter_machine_code has been emptied.
    if (const auto enter = soft_statement_services().enter_machine_code) {
        enter(cpu, memory, pc, text_pointer);
        return;
    }
    // BASIC's SYS: registers from the save area, and a stack whose final RTS
    // lands on the idle loop at $FFF6.
    cpu.a(memory.read_byte_no_io(0x030C));
    cpu.x(memory.read_byte_no_io(0x030D));
    cpu.y(memory.read_byte_no_io(0x030E));
    cpu.flags(memory.read_byte_no_io(0x030F));
    // RTS pulls its address from $01F7 and $01F8, giving $FFF5, and adds one, so control lands on
    // $FFF6.
    cpu.SP = 0xF6;
    memory.write_byte_no_io(0x01F7, 0xF5);
    memory.write_byte_no_io(0x01F8, 0xFF);
    // TXTPTR at $7A is set only when a text position is given.
    if (text_pointer) memory.write_word_no_io(0x7A, *text_pointer);
    cpu.PC = pc;
}

SoftKernalBasicResult execute_basic_command_impl(Memory& memory, Cpu* cpu, Loader* loader, const std::string& raw) {
    const std::string text = trim(expand_basic_keywords(raw));
    const std::string upper = upper_ascii(text);

    {
        const auto& state = runtime_state(memory);
        // Text the wedge declines, or any text when no handler is set, continues below as BASIC.
        if ((state.dos_wedge || memory.jiffy_dos) && starts_like_wedge(text)) {
            if (const auto wedge = basic_wedge_handler()) {
                if (auto result = wedge(BasicStatement{memory, cpu, loader, text, upper, {}, 0})) return *result;
            }
        }
    }

    // The line-number test comes before splitting, so "10 A=1:B=2" is stored whole. Digits that
    // parse_number rejects go on as a statement.
    if (!text.empty() && is_basic_digit(uint8_t(text[0]))) {
        size_t digits = 0;
        while (digits < text.size() && is_basic_digit(uint8_t(text[digits]))) ++digits;
        if (const auto number = parse_number(text.substr(0, digits))) {
            return enter_program_line(memory, text, digits, *number);
        }
    }

    const std::vector<std::string> pieces = split_basic_line_statements(text);
    if (pieces.size() >= 2) return execute_statements(memory, cpu, loader, pieces);

    // Whitespace-only input succeeds without asking for READY.
    if (text.empty()) return SoftKernalBasicResult{true, true, "EMPTY", "OK"};

    const bool simons = runtime_state(memory).simons_basic;
    for (const auto& entry : basic_statement_table()) {
        // Entries without a handler are skipped, and Simons-only entries are skipped unless
        // simons_basic is set.
        if (entry.handler == nullptr || (entry.simons_only && !simons)) continue;
        if (!keyword_matches(entry, upper)) continue;
        return entry.handler(BasicStatement{memory, cpu, loader, text, upper, entry.keyword, entry.keyword.size()});
    }

    const BasicStatement statement{memory, cpu, loader, text, upper, {}, 0};
    // Assignment is tried only after no keyword matched.
    if (auto result = execute_basic_assignment(statement)) return *result;
    return execute_unrecognised_statement(statement);
}

SoftKernalBasicResult execute_softkernal_basic_command(Memory& memory, Cpu* cpu, Loader* loader,
                                                       const std::string& line) {
    // Only BasicError is caught. E.g. what() "SYNTAX" prints "?SYNTAX ERROR" and returns "SYNTAX"
    // as the message.
    try {
        return execute_basic_command_impl(memory, cpu, loader, line);
    } catch (const BasicError& error) {
        write_basic_error(memory, "?" + std::string(error.what()) + " ERROR");
        return SoftKernalBasicResult{true, false, "COMMAND", error.what()};
    }
}

}  // namespace vantrel::softkernal
