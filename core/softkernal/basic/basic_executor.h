#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/soft_channel_io.h"

class Cpu;
class Loader;
class Memory;

// The soft BASIC's statement executor: one statement (or one direct-mode
// line) of text at a time, dispatched by a fixed, ordered table of keyword
// tests.
namespace vantrel::softkernal {

// Marks a resume position meaning "the rest of this line is skipped".
inline constexpr uint64_t kResumeNextLine = 99999;

// One statement as a handler sees it.
struct BasicStatement {
    Memory& memory;
    Cpu* cpu;
    Loader* loader;
    const std::string& text;   // trimmed, keywords written out, case kept
    const std::string& upper;  // the same text upper-cased
    std::string_view keyword;  // the keyword or first word that selected the handler
    size_t operand_start;      // where the operand begins in `text`

    // The operand, not trimmed.
    std::string operand() const { return operand_start < text.size() ? text.substr(operand_start) : std::string(); }
};

using BasicStatementHandler = SoftKernalBasicResult (*)(const BasicStatement& statement);

enum class BasicKeywordTest : uint8_t {
    Prefix,  // the upper-case text starts with the keyword (FORM=1 is a FOR)
    Equal,   // the upper-case text is the keyword
};

struct BasicStatementEntry {
    std::string_view keyword;
    BasicKeywordTest test;
    bool simons_only;               // not a statement while Simons' BASIC is off
    BasicStatementHandler handler;  // null: not carried out, the test is skipped
};

// The keyword tests in the order they are tried; the first that matches and
// has a handler wins. Statements plug in by filling their entry.
std::span<const BasicStatementEntry> basic_statement_table();

// Simons' BASIC statements chosen by their first word (tried only while
// Simons' BASIC is on, after every keyword test and the assignment).
struct BasicWordEntry {
    std::string_view word;
    BasicStatementHandler handler;  // null: reported as not implemented
};
std::span<const BasicWordEntry> simons_word_handlers();

// The DOS wedge commands ("@", "/", "%", ...): nothing when the text is no
// wedge command and goes on as an ordinary statement. Null while the wedge
// is not built.
using BasicWedgeHandler = std::optional<SoftKernalBasicResult> (*)(const BasicStatement& statement);
BasicWedgeHandler basic_wedge_handler();

// The statements of one line, cut at colons outside quotes and trimmed (on
// the left only when asked to keep trailing spaces, as DATA items keep
// them). A statement that begins with REM runs to the end of the line: BASIC
// V2 ignores everything after REM, colons included.
std::vector<std::string> split_basic_line_statements(const std::string& line, bool keep_trailing_spaces = false);

// One statement or direct-mode line; lets BasicError through. The program
// runner calls it for each statement and handles the errors itself; a line
// typed in direct mode starts the typed-line run described below. A line
// `typed` at the keyboard loses the bytes V2's tokeniser drops
// (expand_basic_keywords).
SoftKernalBasicResult execute_basic_command_impl(Memory& memory, Cpu* cpu, Loader* loader, const std::string& text,
                                                 bool typed = false);

// A statement made ready to run: its text with the keywords written out
// (Simons' BASIC's only while it is on) and trimmed, that text upper-cased,
// and, once the statement has run, the keyword test that picked its handler.
// All of it follows from the raw text and the Simons' BASIC setting alone,
// so the program runner keeps it per program line (PreparedLine).
struct PreparedStatement {
    std::string text;
    std::string upper;
    // As typed, trimmed: a wedge command's names and patterns keep their
    // '?' and letters that would read as abbreviated keywords.
    std::string typed;
    bool simons = false;  // the setting it was made under
    bool entry_decided = false;
    const BasicStatementEntry* entry = nullptr;  // null: no keyword test matched
};
PreparedStatement prepare_basic_statement(const std::string& raw, bool simons, bool typed = false);
// execute_basic_command_impl for a statement prepared under the present
// Simons' BASIC setting; decides its entry on its first run.
SoftKernalBasicResult execute_prepared_statement(Memory& memory, Cpu* cpu, Loader* loader,
                                                 PreparedStatement& statement);

// A line typed in direct mode runs as BASIC V2 runs the line in its input
// buffer: statement by statement, going back where NEXT or RETURN sends it,
// and READY once at its end. A line that runs long (a loop) goes on like a
// program: a portion per frame from the input poll, and a statement at a
// time from the idle loop; so does the rest of a line after a subroutine
// it called or a SYS routine returns.
// Whether the typed line has statements to run now.
bool direct_line_waiting(Memory& memory);
// Statements of a typed line per portion, the most a program gets per frame.
inline constexpr uint32_t kDirectLinePortion = 100;
// The next portion of the typed line: at most `statements` statements.
SoftKernalBasicResult continue_direct_line(Memory& memory, Cpu* cpu, Loader* loader,
                                          uint32_t statements = kDirectLinePortion);
// RUN/STOP while the typed line runs: "BREAK" without a line number, then
// READY, as V2 prints a break in direct mode.
void break_direct_line(Memory& memory);

// The READY prompt that a statement writes when it ends in direct mode.
// Inside a typed line only the last statement's prompt is written, once the
// line is done.
void statement_ready_if_direct(Memory& memory);

// Things the statements need from other parts of the soft KERNAL: the
// channel routines and the loader's SAVE unless a test puts its own. Unset
// entries behave as the comments say.
struct SoftStatementServices {
    // BASIC's channel output before PRINT# and CMD; unset: no file is open.
    bool (*prepare_output_channel)(Memory& memory, Loader* loader, uint8_t file) = nullptr;
    // CHKIN; unset: no file is open.
    bool (*chkin_file)(Memory& memory, Loader* loader, uint8_t file) = nullptr;
    // CHRIN from the selected input file; unset: nothing arrives.
    std::optional<uint8_t> (*read_input_byte)(Memory& memory, Loader* loader) = nullptr;
    // CLRCHN; unset: only the redirection flags are dropped.
    void (*clear_channels)(Memory& memory, Loader* loader) = nullptr;
    // Enters machine code as BASIC's SYS does (registers from $030C-$030F,
    // the stack set to return to $FFF6, optionally TXTPTR); unset: the
    // runner's own equivalent is used.
    void (*enter_machine_code)(Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer) = nullptr;
    // A SYS in the first program line, however it is written: its address
    // and the RAM address where its operand ends; unset: none is found.
    std::optional<std::pair<uint16_t, uint16_t>> (*find_sys_stub)(Memory& memory) = nullptr;
    // Writes a program file (load address first) to the drive with that
    // device number, as BASIC's SAVE does through the loader. Unset: SCRSV
    // reports its statement as not implemented.
    SoftSaveResult (*save_program_file)(Loader* loader, uint8_t device, const std::string& name,
                                        const std::vector<uint8_t>& bytes) = nullptr;
};
// The machine's services; a new machine starts with the wired ones.
SoftStatementServices& soft_statement_services(Memory& memory);
SoftStatementServices wired_statement_services();
SoftBasicServices wired_basic_services();

// Calls the installed service or its stand-in.
void enter_basic_machine_code(Cpu& cpu, Memory& memory, uint16_t pc, std::optional<uint16_t> text_pointer);

}  // namespace vantrel::softkernal
