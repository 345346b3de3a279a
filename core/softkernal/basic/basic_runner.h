#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_program.h"

class Cpu;
class Memory;

// Internals of the BASIC program runner shared with the statements.
namespace vantrel::softkernal {

enum class ProgramRefresh : uint8_t {
    WhenEmpty,           // only when no text program is held
    WhenEmptyOrChanged,  // also when the program in RAM changed since the last look
};

// Brings program_lines (and line_addresses) in line with the tokenised
// program in RAM as the mode says. The last decode is kept per machine and
// reused while the BASIC pointers and the program bytes in RAM are unchanged,
// so the idle loop never decodes an unchanged program twice. Returns whether
// a text program is now held.
bool refresh_program_lines(Memory& memory, ProgramRefresh mode);

// The decoded program of one machine and the RAM it came from. The decoder
// reads only the BASIC pointers and the bytes from the start of the program
// up to the end of its lines, so while those are unchanged its result is too.
struct DecodedBasicProgram {
    std::array<uint8_t, 6> pointers{};  // TXTTAB, VARTAB and the load end
    uint16_t start = 0;
    std::vector<uint8_t> bytes;
    BasicProgramText lines;
    std::map<uint16_t, uint16_t> addresses;
    BasicTextLayout layout;
    uint64_t generation = 0;  // which decode this is
};

// The program's line at `address` as the runner meets it: from the last
// decode, or read from RAM where that holds none. Null where the program
// ends. Valid until the next call or the next decode.
const BasicRamLine* basic_program_line_at(Memory& memory, uint32_t address);
// The line RUN starts at; null when the text ends at once.
const BasicRamLine* basic_first_program_line(Memory& memory);
// The line the runner stands on: at current_address while that line has
// the number current_line, else where the search for current_line stops
// (the first line when none is current). current_line and current_address
// are set to it. Null when there is none.
const BasicRamLine* basic_current_line(Memory& memory);
// search_basic_lines over the program, along the last decode's links where
// it can; `from` 0 is the start.
BasicLineSearch find_basic_program_line(Memory& memory, uint16_t number, uint32_t from = 0);
// Where a GOTO, GOSUB or RUN names line `number`, searched as BASIC V2's GOTO
// searches: from a running program's line, past that line when the number is
// higher than its own, else from the start. Nothing when no line has it.
std::optional<uint16_t> find_basic_jump_target(Memory& memory, uint16_t number);
// The line a jump back to line `number` lands on: the one at `address` while
// it has that number (where the frame was opened), else the line of that
// number the search from the start finds. Null when there is none.
const BasicRamLine* basic_jump_destination(Memory& memory, uint16_t number, uint16_t address);

// One program line as the runner keeps it between runs of its statements:
// the text and the Simons' BASIC setting it was made from, and each
// statement prepared with its cost, so a statement's keyword is looked up
// once per line rather than every time it runs. Derived data only: made
// again whenever the line's text or the setting differs, and all dropped
// when the runner takes up another program.
struct PreparedLine {
    struct Statement {
        bool empty = false;  // no characters at all: skipped, not counted
        bool waits = false;  // a WAIT, which costs less while it polls
        uint32_t cost = 0;
        PreparedStatement prepared;
    };
    std::string text;
    bool simons = false;
    std::vector<Statement> statements;
};
// The statements of one line (a program line or a typed one) prepared
// under the Simons' BASIC setting; the text is left to the caller.
std::shared_ptr<PreparedLine> prepare_basic_statements(const std::vector<std::string>& statements, bool simons);

// The run meets the end of the text: READY, no CONT.
void end_basic_program(Memory& memory);

// Counts every start or resumption of the program (RUN, GOTO and CONT in
// direct mode, the end of an INPUT); a direct-mode line stops after a
// statement that started the program.
uint64_t basic_program_start_count(Memory& memory);

// Whether a portion of the program is being run (statements it executes
// are the program's, whatever they do to program_running).
bool basic_program_chunk_running(Memory& memory);

// Drops the runner's remembered decode of this machine's program and the
// typed line's prepared statements (a loaded state brings its own).
void release_basic_runner_state(Memory& memory);

// Estimated processor cycles of one statement, from its command word.
uint32_t basic_statement_cost(const std::string& statement);
// A statement that polls (WAIT not yet satisfied) costs this instead.
inline constexpr uint32_t kWaitRetryCost = 50;
// Processor cycles per jiffy-clock tick charged by the runner.
inline constexpr uint32_t kCyclesPerJiffy = 16421;
// The jiffy clock at $A0-$A2 counts up to this and then starts from 0.
inline constexpr uint32_t kLastJiffy = 5183999;

// Charges a statement's cost: stalls the processor, whose jiffy interrupt
// then counts the time; with host speed on (or without a processor) the
// statement takes no emulated time and its cost advances the jiffy clock,
// one tick per kCyclesPerJiffy cycles.
void charge_basic_statement_cost(Memory& memory, Cpu* cpu, uint32_t cycles);
// True once the statements run so far have charged a few thousand cycles of
// processor time that has not passed yet: a portion stops there, so BASIC
// runs at the speed its costs describe instead of piling up stall that
// would hold the jiffy interrupt back past a tick.
bool basic_portion_time_used(const Cpu* cpu);

// RUN of a program whose first statement is the SYS that RUN enters
// directly: the program starts as RUN starts it, with that SYS done, so
// that it goes on with the next statement once the machine code returns to
// the idle loop. False when there is no program.
bool start_basic_program_behind_first_sys(Memory& memory);

// The DATA items of the program held, in order, read from the start.
void collect_basic_data_items(Memory& memory);
// The line of the DATA statement that holds item `index` of the program held.
std::optional<uint16_t> basic_data_item_line(Memory& memory, uint64_t index);

// After a LOAD inside a running program, as BASIC V2 goes on: the text
// pointer back to the start and the program, the loaded one if it replaced
// the text, continues from its first line with every variable kept; the
// FOR, GOSUB and Simons' BASIC frames go with the processor stack that V2
// resets, and DATA is read from the start of the program now held.
void continue_basic_program_after_load(Memory& memory);

// After a LOAD with secondary address 1 inside a running program: a program
// loaded at or below $0800 that carries a SYS line, a short name and then
// machine code is started at that code. True when it started it.
bool maybe_start_low_address_loader_tail(Memory& memory, Cpu* cpu, uint8_t secondary_address);
// After a LOAD with secondary address 1: a load that replaced the IMAIN,
// ICHRIN or IGETIN vector is continued at the new vector. True when started.
bool maybe_start_hijacked_vector(Memory& memory, Cpu* cpu, uint8_t secondary_address);

}  // namespace vantrel::softkernal
