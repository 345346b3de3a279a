/*
 * Runs a tokenized BASIC program held in emulated RAM, a chunk of statements at a time, keeping a
 * decoded copy of the program and prepared statements for each line so that unchanged text is not
 * parsed again. run_chunk is the core loop: it finds the current line, takes its prepared
 * statements, runs one, handles errors (with an ON ERROR line or by stopping), follows jumps,
 * hands over to machine code after a SYS, and charges each statement's cycle cost either to the
 * CPU as stall time or to the jiffy clock. Position, resume index, pending jump and CONT data live
 * in runtime_state. The caches, generation counters and chunk depth live in soft_machine_state,
 * and every function here reads or updates that shared state. The rest of the file starts,
 * continues, breaks and ends runs, mirrors the program into RAM, captures it for SAVE, and
 * recognises a few loaded-program shapes that should jump straight into machine code.
 */
#include "core/softkernal/basic/basic_runner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_direct.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_keywords.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_text.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"
#include "core/softkernal/soft_runtime_state.h"

namespace vantrel::softkernal {

namespace {

// The address where the mirrored program's text begins. The constants below it are zero-page
// locations of two-byte pointers and of the three-byte jiffy clock.
constexpr uint16_t kBasicStart = 0x0801;
constexpr uint16_t kIdleAddress = 0xFFF6;
constexpr uint16_t kTextPointer = 0x7A;
constexpr uint16_t kTxtTab = 0x2B;
constexpr uint16_t kVarTab = 0x2D;
constexpr uint16_t kAryTab = 0x2F;
constexpr uint16_t kStrEnd = 0x31;
constexpr uint16_t kLoadStart = 0xC1;
constexpr uint16_t kLoadEnd = 0xAE;
constexpr uint16_t kJiffyClock = 0xA0;
// Statement budget for the first chunk that run_basic_program runs itself; whatever remains is
// left for later chunks.
constexpr uint32_t kChunkFromPoll = 100;

// Nesting of running chunks: RUN or CONT executed by a running program only
// sets the position, the chunk already running carries on from there.
class ChunkDepth {
public:
    // Raises the shared chunk_depth for as long as the object lives, and the destructor lowers it
    // again when run_chunk returns or unwinds. basic_program_chunk_running reads this counter.
    explicit ChunkDepth(Memory& memory) : depth_(soft_machine_state(memory).chunk_depth) { ++depth_; }
    ~ChunkDepth() { --depth_; }
    // Copying is deleted so that one increment is never matched by two decrements.
    ChunkDepth(const ChunkDepth&) = delete;
    ChunkDepth& operator=(const ChunkDepth&) = delete;

private:
    // Refers into the SoftMachineState of the memory passed in, so this object must not outlive
    // that state.
    int& depth_;
};

// Text start, variable start and load end as six raw bytes. Any change to one of them makes the
// decoded cache stale.
std::array<uint8_t, 6> basic_pointers(const uint8_t* ram) {
    return {ram[kTxtTab], ram[kTxtTab + 1], ram[kVarTab], ram[kVarTab + 1], ram[kLoadEnd], ram[kLoadEnd + 1]};
}

// Gives back the cached decode while its pointers and the RAM bytes it was read from are
// unchanged. Otherwise it decodes again, stamps the result with a new generation and stores it.
// Returns nullptr and drops the cache when RAM holds no runnable program. The pointer stays valid
// until the next re-decode or release_basic_runner_state.
const DecodedBasicProgram* decoded_program(Memory& memory) {
    const uint8_t* ram = memory.ram();
    const auto pointers = basic_pointers(ram);
    SoftMachineState& machine = soft_machine_state(memory);
    if (machine.decoded_program) {
        const DecodedBasicProgram& cached = *machine.decoded_program;
        // Comparing the stored bytes catches a POKE into the program text even when none of the
        // pointers moved.
        if (cached.pointers == pointers &&
            std::memcmp(ram + cached.start, cached.bytes.data(), cached.bytes.size()) == 0) {
            return &cached;
        }
    }
    auto decoded = decode_runnable_basic_program(memory);
    if (!decoded) {
        machine.decoded_program.reset();
        return nullptr;
    }
    DecodedBasicProgram program;
    program.pointers = pointers;
    program.addresses = std::move(decoded->addresses);
    program.lines = std::move(decoded->lines);
    program.layout = std::move(decoded->layout);
    // refresh_program_lines compares this generation with lines_generation, and prepared_line
    // empties its cache when the two differ.
    program.generation = machine.next_generation++;
    program.start = decoded->start;
    // The max keeps the range empty when read_end lies before start, so no reversed copy is made.
    program.bytes.assign(ram + decoded->start, ram + std::max<uint32_t>(decoded->read_end, decoded->start));
    machine.decoded_program = std::move(program);
    return &*machine.decoded_program;
}

// The cycle cost of a statement is base plus per_byte times the number of characters after its
// leading word.
struct CostEntry {
    std::string_view word;
    uint32_t base;
    uint32_t per_byte;
};

// The empty word matches a statement whose first trimmed character is already a separator. A
// keyword with no separator after it, as in "IFA=1THEN", yields a longer word ("IFA=") that falls
// through to kDefaultCost.
constexpr CostEntry kStatementCosts[] = {
    {"", 1100, 40},      {"LET", 1100, 40},   {"IF", 1200, 30},     {"ON", 1300, 0},      {"FOR", 2500, 0},
    {"POKE", 1800, 0},   {"NEXT", 1800, 0},   {"D!POKE", 1800, 0},  {"GOTO", 900, 0},     {"PRINT", 1500, 50},
    {"GOSUB", 1200, 0},  {"GET", 1200, 0},    {"RETURN", 1000, 0},  {"SYS", 1000, 0},     {"WAIT", 800, 0},
    {"RESTORE", 800, 0}, {"MEM", 800, 0},     {"INPUT", 1500, 0},   {"READ", 1500, 0},    {"EXEC", 1500, 0},
    {"PROC", 1500, 0},   {"CALL", 1500, 0},   {"DATA", 500, 0},     {"DONULL", 500, 0},   {"DIM", 2500, 0},
    {"REM", 300, 0},     {"HIRES", 3000, 0},  {"MULTI", 3000, 0},   {"DO", 1200, 0},      {"DONE", 1200, 0},
    {"REPEAT", 1200, 0}, {"UNTIL", 1200, 0},  {"LOOP", 1200, 0},    {"EXIT", 1200, 0},
};
constexpr uint32_t kDefaultCost = 1000;

// These characters end the leading word. Digits are among them, so "GOTO10" yields the word "GOTO"
// and a rest of 2.
bool is_cost_separator(char c) {
    return c == '\t' || c == ' ' || c == '"' || c == '#' || c == '$' || c == ',' || c == ':' || c == ';' ||
           is_basic_digit(uint8_t(c));
}

// The clock is three bytes with the high byte first. It counts up by one and wraps to 0 once it
// has reached kLastJiffy. Example: 00 01 FF becomes 00 02 00.
void advance_jiffy_clock(Memory& memory) {
    uint32_t count = uint32_t(memory.read_byte_no_io(kJiffyClock)) << 16 |
                     uint32_t(memory.read_byte_no_io(kJiffyClock + 1)) << 8 | memory.read_byte_no_io(kJiffyClock + 2);
    count = count >= kLastJiffy ? 0 : count + 1;
    memory.write_byte_no_io(kJiffyClock, uint8_t(count >> 16));
    memory.write_byte_no_io(kJiffyClock + 1, uint8_t(count >> 8));
    memory.write_byte_no_io(kJiffyClock + 2, uint8_t(count));
}

}  // namespace

namespace {

// Every statement of the program that is DATA, in the order READ meets
// them stepping through the text: its line and items.
template <typename Visit>
void for_each_data_statement(Memory& memory, Visit visit) {
    // Walks the lines by each line's next link, not by line number, so items come in the order the
    // text is laid out in RAM.
    for (const BasicRamLine* line = basic_first_program_line(memory); line != nullptr;) {
        // The number and link are copied, and the statements split before any visit, because the
        // line may live in the single line_read buffer that a later lookup overwrites.
        const uint16_t number = line->number;
        const uint32_t next = line->next;
        // Untrimmed: an unquoted item keeps the spaces before a colon.
        for (const auto& statement : split_basic_line_statements(line->text, true)) {
            // Only the first four characters are compared, without case, and the items are parsed
            // from whatever follows them.
            if (upper_ascii(statement.substr(0, 4)) != "DATA") continue;
            visit(number, parse_data_line_items(statement.substr(4)));
        }
        line = basic_program_line_at(memory, next);
    }
}

}  // namespace

// Flattens every DATA item into one list and rewinds data_index, so the next READ takes the first
// item of the program.
void collect_basic_data_items(Memory& memory) {
    std::vector<std::string> items;
    for_each_data_statement(memory, [&](uint16_t, std::vector<std::string> line_items) {
        for (auto& item : line_items) items.push_back(std::move(item));
    });
    auto& state = runtime_state(memory);
    state.data_items = std::move(items);
    state.data_index = 0;
}

std::optional<uint16_t> basic_data_item_line(Memory& memory, uint64_t index) {
    std::optional<uint16_t> found;
    uint64_t first = 0;
    for_each_data_statement(memory, [&](uint16_t number, const std::vector<std::string>& line_items) {
        if (!found && index < first + line_items.size()) found = number;
        first += line_items.size();
    });
    return found;
}

namespace {

// The loops, subroutines and structures open in the program.
void clear_control_frames(Memory& memory) {
    // Used both by a fresh RUN and after a load, so that no stale FOR, GOSUB or loop frame points
    // into replaced text.
    auto& state = runtime_state(memory);
    state.for_stack.clear();
    state.gosub_stack.clear();
    state.repeat_stack.clear();
    state.do_stack.clear();
    state.loop_stack.clear();
    state.proc_stack.clear();
}

}  // namespace

// Stops the run and clears the position and the CONT data, so CONT has nothing to resume after a
// normal end. A pending rerun is queued as a typed RUN before READY is written.
void end_basic_program(Memory& memory) {
    auto& state = runtime_state(memory);
    state.program_running = false;
    state.current_line.reset();
    state.current_address = 0;
    state.resume_valid = false;
    state.cont_line.reset();
    state.cont_statement.reset();
    if (state.rerun_after_end) {
        state.rerun_after_end = false;
        state.pending_direct_command = "RUN\n";
    }
    write_ready_prompt(memory);
}

namespace {

// Shared by fresh starts and continuations. The start counter it raises is what
// basic_program_start_count reports.
void mark_program_running(Memory& memory) {
    auto& state = runtime_state(memory);
    state.program_running = true;
    state.stop_requested = false;
    // The program takes over from a typed line; a frame of that line hands
    // it back (a RETURN after a GOSUB typed in direct mode).
    state.direct_running = false;
    ++soft_machine_state(memory).program_starts;
}

// RUN's fresh start at a line: no loops or subroutines open, DATA from the
// start of the program.
void start_program_at(Memory& memory, const BasicRamLine& line) {
    // Number and address are copied first because `line` may be the line_read buffer, which
    // collect_basic_data_items overwrites through its own lookups.
    const uint16_t number = line.number;
    const uint16_t address = line.address;
    mark_program_running(memory);
    auto& state = runtime_state(memory);
    state.jump_line.reset();
    state.jump_address = 0;
    state.current_line = number;
    state.current_address = address;
    state.resume_statement = 0;
    state.resume_valid = true;
    clear_control_frames(memory);
    state.rerun_after_end = false;
    collect_basic_data_items(memory);
}

// The statements of the line at `address` prepared: kept from an earlier
// run while the text and the Simons' BASIC setting are the same, all dropped
// when program_lines come from another decode.
std::shared_ptr<PreparedLine> prepared_line(Memory& memory, uint16_t address, const std::string& text) {
    SoftMachineState& machine = soft_machine_state(memory);
    const bool simons = runtime_state(memory).simons_basic;
    // A new decode's lines can place different text at the same addresses, so every prepared line
    // is dropped when the generation differs.
    if (machine.prepared_generation != machine.lines_generation) {
        machine.prepared_lines.clear();
        machine.prepared_generation = machine.lines_generation;
    }
    // This reference creates an empty slot for an address not seen before, and the slot is then
    // filled below.
    std::shared_ptr<PreparedLine>& held = machine.prepared_lines[address];
    // An edit can put new text at the same address within one generation, so both the text and the
    // setting must match before a prepared line is reused.
    if (held && held->simons == simons && held->text == text) return held;
    held = prepare_basic_statements(split_basic_line_statements(text), simons);
    held->text = text;
    return held;
}

// Runs statements until the program stops, waits for input, uses up max_statements, or fills a
// time portion of CPU stall. Each pass of the loop runs at most one statement. The result returned
// is the outcome of the last statement run, or the initial OK if none ran.
SoftKernalBasicResult run_chunk(Memory& memory, Cpu* cpu, Loader* loader, uint32_t max_statements) {
    if (!refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged)) {
        // The program went while it ran (NEW after a SYS): it ends at READY.
        if (runtime_state(memory).program_running) end_basic_program(memory);
        return SoftKernalBasicResult{false, false, "RUN", "NO PROGRAM"};
    }
    SoftKernalBasicResult result{true, true, "RUN", "OK"};
    const ChunkDepth depth(memory);
    uint32_t executed = 0;
    // The line the last step went on to, where it is known already.
    const BasicRamLine* reached = nullptr;
    for (;;) {
        auto* state = &runtime_state(memory);
        if (!state->program_running || state->awaiting_input || executed >= max_statements) return result;
        // The executed > 0 test lets at least one statement run in every chunk, even when earlier
        // stall time already fills the portion.
        if (executed > 0 && basic_portion_time_used(cpu)) return result;

        // reached reuses the line the previous step already looked up. It is cleared at once so
        // that it is used for a single pass only.
        const BasicRamLine* here = reached != nullptr ? reached : basic_current_line(memory);
        reached = nullptr;
        if (here == nullptr) {
            end_basic_program(memory);
            return result;
        }
        const uint16_t line = here->number;
        const uint32_t following_address = here->next;
        // The text pointer is aimed at the line before its statements run, so code reading that
        // pointer sees the line being run.
        memory.write_word_no_io(kTextPointer, here->address);

        // Held here: a statement that changes the program may drop the line.
        const std::shared_ptr<PreparedLine> prepared = prepared_line(memory, here->address, here->text);
        std::vector<PreparedLine::Statement>& statements = prepared->statements;
        // resume_statement counts only while resume_valid is set. Otherwise the line starts at
        // statement 0. kResumeNextLine is a marker that is used up here and sends the run on to
        // the following line.
        const uint64_t index = state->resume_valid ? state->resume_statement : 0;
        bool next_line = index >= statements.size();
        if (state->resume_valid && index == kResumeNextLine) {
            state->resume_valid = false;
            next_line = true;
        }
        // Moving to the next line runs no statement and is not counted in executed.
        if (next_line) {
            // As the machine's interpreter goes on: the line behind this
            // one's zero byte, whatever its number.
            const BasicRamLine* following = basic_program_line_at(memory, following_address);
            if (following == nullptr) {
                end_basic_program(memory);
                return result;
            }
            state->current_line = following->number;
            state->current_address = following->address;
            state->resume_statement = 0;
            state->resume_valid = true;
            reached = following;
            continue;
        }

        // statement_index exposes the position to the statement being run.
        state->statement_index = index;
        PreparedLine::Statement& statement = statements[size_t(index)];
        // An empty statement, such as one between two adjacent colons, is skipped without cost and
        // is not counted against the budget.
        if (statement.empty) {
            state->resume_statement = index + 1;
            state->resume_valid = true;
            continue;
        }
        uint32_t cost = statement.cost;
        const bool waits = statement.waits;
        // The snapshot taken here, and the clearing below it, show afterwards whether the
        // statement set its own resume point, and whether a WAIT left everything where it was.
        const bool resume_was_valid = state->resume_valid;
        const uint64_t resume_before = state->resume_statement;
        state->resume_valid = false;

        SoftKernalBasicResult outcome;
        try {
            outcome = execute_prepared_statement(memory, cpu, loader, statement.prepared);
        } catch (const BasicError& error) {
            // With an ON ERROR line set, ERRN and ERRLN are filled and a jump to that line is
            // queued, and the outcome stays OK so the run goes on. Without one, the error line is
            // written and the failed outcome ends the run below.
            state = &runtime_state(memory);
            if (state->on_error_line) {
                state->numeric_variables["ERRN"] = basic_error_number_for_message(error.what());
                state->numeric_variables["ERRLN"] = line;
                state->jump_line = *state->on_error_line;
                state->jump_address = 0;
                outcome = SoftKernalBasicResult{true, true, "COMMAND", error.what()};
            } else {
                write_basic_error(memory, "?" + std::string(error.what()) + " ERROR");
                outcome = SoftKernalBasicResult{true, false, "COMMAND", error.what()};
            }
        }
        result = outcome;
        // Statements that raised an error count toward the budget as well.
        ++executed;
        state = &runtime_state(memory);

        if (outcome.ok && !state->stop_requested) {
            if (cpu != nullptr && cpu->PC != kIdleAddress) {
                // Machine code was started (SYS); the program goes on after
                // it returns to the idle loop.
                state->resume_statement = index + 1;
                state->resume_valid = true;
                return result;
            }
            // A WAIT that kept the same line and resume point and queued no jump is polling again,
            // so it is charged kWaitRetryCost instead of its parsed cost.
            if (waits && resume_was_valid && state->resume_valid && state->resume_statement == resume_before &&
                state->current_line == line && !state->jump_line) {
                cost = kWaitRetryCost;
            }
            // A jump_address of 0 means no address is known. basic_jump_destination then searches
            // for the line by its number alone.
            if (state->jump_line) {
                const uint16_t target = *state->jump_line;
                const uint16_t target_address = state->jump_address;
                state->jump_line.reset();
                state->jump_address = 0;
                const BasicRamLine* to = basic_jump_destination(memory, target, target_address);
                // When the target line is not found, the run stops with CONT cleared and returns
                // at once, without the stop handling further down.
                if (to == nullptr) {
                    // The error line ends the program and writes READY.
                    write_basic_error(memory, "?UNDEF'D STATEMENT ERROR");
                    auto& after = runtime_state(memory);
                    after.program_running = false;
                    after.cont_line.reset();
                    after.cont_statement.reset();
                    return SoftKernalBasicResult{true, false, "GOTO/GOSUB", "UNDEFINED STATEMENT"};
                }
                state = &runtime_state(memory);
                state->current_line = to->number;
                state->current_address = to->address;
                reached = to;
                // A resume point that the statement set itself (resume_valid true again) is kept.
                // Otherwise the target line starts at statement 0.
                if (!state->resume_valid) {
                    state->resume_statement = 0;
                    state->resume_valid = true;
                }
            } else if (!state->resume_valid) {
                state->resume_statement = index + 1;
                state->resume_valid = true;
            }
            // Only statements that succeed and neither stop the run nor start machine code are
            // charged. The ON ERROR path counts as success here.
            charge_basic_statement_cost(memory, cpu, cost);
            continue;
        }

        // An error or a stop request ends the run here.
        state->program_running = false;
        state->stop_requested = false;
        // CONT goes on after END, STOP or a break, but not after an error.
        if (outcome.ok) {
            state->cont_line = state->current_line;
            state->cont_address = state->current_address;
            state->cont_statement = index + 1;
        } else {
            state->cont_line.reset();
            state->cont_statement.reset();
        }
        // An error has written its line and READY already.
        if (outcome.ok) write_ready_prompt(memory);
        return result;
    }
}

}  // namespace

// Builds one entry per source statement, empty ones included, so entry indices match the statement
// positions that resume_statement counts. Cost, the WAIT flag and the parsed form are each worked
// out once here.
std::shared_ptr<PreparedLine> prepare_basic_statements(const std::vector<std::string>& statements, bool simons) {
    auto line = std::make_shared<PreparedLine>();
    line->simons = simons;
    for (const std::string& statement : statements) {
        PreparedLine::Statement& s = line->statements.emplace_back();
        s.empty = statement.empty();
        if (s.empty) continue;
        s.cost = basic_statement_cost(statement);
        s.waits = upper_ascii(statement.substr(0, 4)) == "WAIT";
        s.prepared = prepare_basic_statement(statement, simons);
    }
    return line;
}

// In WhenEmpty mode, lines already held are kept without decoding. Otherwise program_lines are
// replaced when none are held, or, in WhenEmptyOrChanged mode, when the decode's generation
// differs from the one taken. If nothing decodes, any lines already held stay, and the return
// value reports whether lines are held.
bool refresh_program_lines(Memory& memory, ProgramRefresh mode) {
    if (mode == ProgramRefresh::WhenEmpty && !runtime_state(memory).program_lines.empty()) return true;
    const DecodedBasicProgram* program = decoded_program(memory);
    auto& state = runtime_state(memory);
    if (program != nullptr) {
        // While RAM is unchanged the held program is the one decoded from it
        // (every edit is mirrored into RAM), so it is kept rather than copied.
        uint64_t& taken = soft_machine_state(memory).lines_generation;
        const bool changed = taken != program->generation;
        const bool replace = state.program_lines.empty() || (mode == ProgramRefresh::WhenEmptyOrChanged && changed);
        if (replace) {
            state.program_lines = program->lines;
            taken = program->generation;
        }
        // line_addresses are refilled with the lines, and also whenever they are empty on their
        // own.
        if (replace || state.line_addresses.empty()) state.line_addresses = program->addresses;
    }
    return !state.program_lines.empty();
}

// Looks the address up in the decoded layout first, which returns a pointer into the cache.
// Otherwise the line is read from RAM into line_read, a single buffer that the next such read
// overwrites, so callers copy the fields they need before looking up another line.
const BasicRamLine* basic_program_line_at(Memory& memory, uint32_t address) {
    SoftMachineState& machine = soft_machine_state(memory);
    if (machine.decoded_program) {
        if (const BasicRamLine* line = machine.decoded_program->layout.at(address)) return line;
    }
    auto line = read_basic_ram_line(memory, address, basic_program_window(memory), BasicLineForm::Program);
    if (!line) return nullptr;
    machine.line_read = std::move(*line);
    return &machine.line_read;
}

const BasicRamLine* basic_first_program_line(Memory& memory) {
    return basic_program_line_at(memory, basic_program_window(memory).start);
}

const BasicRamLine* basic_current_line(Memory& memory) {
    auto& state = runtime_state(memory);
    // The stored address is trusted only when the line found there still carries current_line's
    // number. Otherwise the line is searched by number, or the first line is taken when there is
    // no number, and both fields are updated to match.
    if (state.current_address != 0) {
        const BasicRamLine* line = basic_program_line_at(memory, state.current_address);
        if (line != nullptr && state.current_line == line->number) return line;
    }
    const BasicRamLine* line =
        state.current_line
            ? basic_program_line_at(memory, find_basic_program_line(memory, *state.current_line).address)
            : basic_first_program_line(memory);
    if (line != nullptr) {
        state.current_line = line->number;
        state.current_address = line->address;
    }
    return line;
}

// A `from` of 0 means the start of the program. The decoded layout is searched when one exists;
// otherwise the RAM lines are searched within the program window.
BasicLineSearch find_basic_program_line(Memory& memory, uint16_t number, uint32_t from) {
    if (const auto& decoded = soft_machine_state(memory).decoded_program) {
        if (from == 0) from = decoded->layout.start;
        if (const auto found = decoded->layout.search(number, from, from)) return *found;
    }
    const BasicProgramWindow window = basic_program_window(memory);
    if (from == 0) from = window.start;
    return search_basic_lines(memory, number, from, window);
}

std::optional<uint16_t> find_basic_jump_target(Memory& memory, uint16_t number) {
    uint32_t from = 0;
    const auto& state = runtime_state(memory);
    if (state.program_running && state.current_line && number > *state.current_line) {
        if (const BasicRamLine* here = basic_current_line(memory)) from = here->next;
    }
    const BasicLineSearch found = find_basic_program_line(memory, number, from);
    if (!found.found) return std::nullopt;
    return found.address;
}

const BasicRamLine* basic_jump_destination(Memory& memory, uint16_t number, uint16_t address) {
    // The address is only a hint. It is used when the line found there carries the wanted number,
    // and otherwise the line is searched by number.
    if (address != 0) {
        const BasicRamLine* line = basic_program_line_at(memory, address);
        if (line != nullptr && line->number == number) return line;
    }
    const BasicLineSearch found = find_basic_program_line(memory, number);
    return found.found ? basic_program_line_at(memory, found.address) : nullptr;
}

uint64_t basic_program_start_count(Memory& memory) { return soft_machine_state(memory).program_starts; }

bool basic_program_chunk_running(Memory& memory) { return soft_machine_state(memory).chunk_depth > 0; }

// Drops the decoded program and every prepared line, the typed-line one included, so the next
// refresh decodes RAM again and rebuilds them.
void release_basic_runner_state(Memory& memory) {
    SoftMachineState& machine = soft_machine_state(memory);
    machine.decoded_program.reset();
    machine.lines_generation = 0;
    machine.prepared_lines.clear();
    machine.direct_prepared.reset();
}

// Example: for PRINT "HI" the space at index 5 ends the word, so the word is "PRINT" and the rest
// is 10 - 5 = 5 characters, giving 1500 + 50 × 5 = 1750 cycles. An unknown word costs
// kDefaultCost, whatever its length.
uint32_t basic_statement_cost(const std::string& statement) {
    const std::string text = trim(statement);
    size_t separator = 0;
    while (separator < text.size() && !is_cost_separator(text[separator])) ++separator;
    const std::string word = upper_ascii(trim(text.substr(0, separator)));
    const uint32_t rest = uint32_t(text.size() - separator);
    for (const auto& entry : kStatementCosts) {
        if (entry.word == word) return entry.base + entry.per_byte * rest;
    }
    return kDefaultCost;
}

bool basic_portion_time_used(const Cpu* cpu) {
    // The jiffy interrupt waits while the processor stalls, and CIA 1 keeps
    // one underflow: the stall piled up here, with a statement's (at most
    // about 5,500 cycles) before and after it, stays below a jiffy (16,421
    // cycles), so no tick of TI is lost. The idle loop runs the statements
    // beyond it one a fetch, at the same pace.
    constexpr uint32_t kPortionCycles = 4000;
    return cpu != nullptr && cpu->stall_cycles >= kPortionCycles;
}

// With a CPU at emulated speed, the cost is added as stall time. Otherwise the cycles build up in
// jiffy_cycles and the clock advances once for each full jiffy, with the remainder kept for the
// next statement.
void charge_basic_statement_cost(Memory& memory, Cpu* cpu, uint32_t cycles) {
    auto& state = runtime_state(memory);
    if (cpu != nullptr && !state.host_speed) {
        // The processor spends the statement's time, and the jiffy interrupt
        // counts it as it passes: the clock is not advanced here as well.
        cpu->stall_cycles += cycles;
        cpu->step_stall_cycles += cycles;
        return;
    }
    // The statement takes no emulated time: its cost advances the clock.
    state.jiffy_cycles += cycles;
    // The loop lets one large cost advance the clock several times, and runtime_state is fetched
    // again after each advance writes memory.
    while (runtime_state(memory).jiffy_cycles >= kCyclesPerJiffy) {
        runtime_state(memory).jiffy_cycles -= kCyclesPerJiffy;
        advance_jiffy_clock(memory);
    }
}

SoftKernalBasicResult run_basic_program(Memory& memory, Cpu* cpu, Loader* loader, std::optional<uint16_t> start_line,
                                        bool continue_run) {
    // The return value is not checked here. The program_lines test further down decides whether
    // there is anything to run.
    refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged);
    // A fresh start at a line searches for it as GOTO does; going on, the
    // line is the one the run stands on.
    const BasicRamLine* start = nullptr;
    if (start_line) {
        const auto& state = runtime_state(memory);
        if (!continue_run) {
            // A fresh start finds its line the way GOTO does, so it depends on the current
            // position when a program is already running.
            if (const auto found = find_basic_jump_target(memory, *start_line)) {
                start = basic_program_line_at(memory, *found);
            }
        } else {
            // Going on uses current_address as a hint for the requested line.
            start = basic_jump_destination(memory, *start_line, state.current_address);
        }
        if (start == nullptr) {
            write_basic_error(memory, "?UNDEF'D STATEMENT ERROR");
            return SoftKernalBasicResult{true, false, "RUN", "UNDEFINED STATEMENT"};
        }
    }
    if (runtime_state(memory).program_lines.empty()) return SoftKernalBasicResult{false, false, "RUN", "NO PROGRAM"};
    auto& state = runtime_state(memory);
    if (!continue_run) {
        if (start == nullptr) start = basic_first_program_line(memory);
        if (start == nullptr) return SoftKernalBasicResult{false, false, "RUN", "NO PROGRAM"};
        start_program_at(memory, *start);
    } else {
        // Without a line, CONT resumes at the position that was saved. With one, only the address
        // is moved here.
        if (start != nullptr) state.current_address = start->address;
        mark_program_running(memory);
        // A queued jump, such as the one left by continue_basic_program_after_load, replaces the
        // position with the jump's line at statement 0.
        if (state.jump_line) {
            if (const BasicRamLine* to = basic_jump_destination(memory, *state.jump_line, state.jump_address)) {
                state.current_address = to->address;
            }
            state.current_line = *state.jump_line;
            state.jump_line.reset();
            state.jump_address = 0;
            state.resume_statement = 0;
            state.resume_valid = true;
        }
    }
    // When a chunk is already running (RUN or CONT from inside the program), only the position is
    // set and that chunk carries on from it.
    if (basic_program_chunk_running(memory)) return SoftKernalBasicResult{true, true, "RUN", "OK"};
    return run_chunk(memory, cpu, loader, kChunkFromPoll);
}

// Starts a fresh run at the first line but resumes at its second statement, so statement 0 of that
// line is treated as already run. Returns false when there is no program or no first line.
bool start_basic_program_behind_first_sys(Memory& memory) {
    if (!refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged)) return false;
    const BasicRamLine* first = basic_first_program_line(memory);
    if (first == nullptr) return false;
    start_program_at(memory, *first);
    runtime_state(memory).resume_statement = 1;
    return true;
}

// Keeps the variables but clears the control frames and collects DATA again from the loaded text.
// It then queues a jump to the first line for the running chunk to follow. With nothing to run, it
// asks for the run to stop.
void continue_basic_program_after_load(Memory& memory) {
    refresh_program_lines(memory, ProgramRefresh::WhenEmptyOrChanged);
    clear_control_frames(memory);
    collect_basic_data_items(memory);
    auto& state = runtime_state(memory);
    if (state.program_lines.empty()) {
        // The load left no program to go on with.
        state.stop_requested = true;
        return;
    }
    // From the first line of the text, as V2's RUN goes on after a LOAD.
    const BasicRamLine* first = basic_first_program_line(memory);
    if (first == nullptr) {
        state.stop_requested = true;
        return;
    }
    state.jump_line = first->number;
    state.jump_address = first->address;
    state.resume_statement = 0;
    state.resume_valid = true;
}

SoftKernalBasicResult run_basic_statements_chunk(Memory& memory, Cpu* cpu, Loader* loader, uint32_t statement_count) {
    return run_chunk(memory, cpu, loader, statement_count);
}

// The result is discarded; callers read the outcome from runtime_state.
void run_one_basic_statement(Memory& memory, Cpu* cpu, Loader* loader) { run_chunk(memory, cpu, loader, 1); }

void clear_basic_variables_and_files(Memory& memory, Loader* loader) {
    soft_close_all_files(memory, loader);
    clear_basic_variables(memory);
}

void request_basic_break(Memory& memory) {
    auto& state = runtime_state(memory);
    if (!state.program_running) return;
    // The break belongs to the statement that would run next: a finished
    // line hands over to the one after it.
    if (state.current_line && !state.jump_line) {
        const BasicRamLine* line = basic_current_line(memory);
        // A resume point at or past the line's statement count means the line is finished, so the
        // break is reported at the next line, starting at its statement 0.
        if (line != nullptr && state.resume_valid &&
            state.resume_statement >= split_basic_line_statements(line->text).size()) {
            if (const BasicRamLine* following = basic_program_line_at(memory, line->next)) {
                state.current_line = following->number;
                state.current_address = following->address;
                state.resume_statement = 0;
            }
        }
    }
    // The KERNAL's STOP test clears the channels when it finds the key:
    // after CMD the message and READY come on the screen.
    if (state.output_redirected) soft_clear_channels(memory, soft_channel_loader(memory));
    // The stock machine: RETURN, "BREAK IN" and the line, then READY.
    SoftScreenEditor::output_character(memory, 13);
    std::string text = "BREAK";
    if (state.current_line) text += " IN " + std::to_string(*state.current_line);
    basic_print_text(memory, text, false);
    auto& after = runtime_state(memory);
    after.program_running = false;
    after.stop_requested = false;
    after.awaiting_input = false;
    after.input_targets.clear();
    after.cont_line = after.current_line;
    after.cont_address = after.current_address;
    // Without a valid resume point, CONT starts the saved line from statement 0.
    after.cont_statement = after.resume_valid ? after.resume_statement : 0;
    write_ready_prompt(memory);
}

// Writes the held lines into RAM from kBasicStart, skipping the image's first two bytes and
// stopping at the top of memory. All end pointers are then set to the end of the text, so no
// variables or arrays remain. Example: a 10-byte image places 8 bytes at 0x0801 through 0x0808,
// and end becomes 0x0809.
void mirror_basic_program_to_ram(Memory& memory) {
    const std::vector<uint8_t> image = serialize_basic_program(runtime_state(memory).program_lines, kBasicStart);
    uint32_t address = kBasicStart;
    for (size_t i = 2; i < image.size() && address <= 0xFFFF; ++i, ++address) {
        memory.write_byte_no_io(uint16_t(address), image[i]);
    }
    const uint16_t end = uint16_t(kBasicStart + image.size() - 2);
    memory.write_word_no_io(kTxtTab, kBasicStart);
    memory.write_word_no_io(kVarTab, end);
    memory.write_word_no_io(kAryTab, end);
    memory.write_word_no_io(kStrEnd, end);
    memory.write_word_no_io(kLoadStart, kBasicStart);
    memory.write_word_no_io(kLoadEnd, end);
}

std::vector<uint8_t> capture_basic_program_bytes(Memory& memory) {
    // BASIC V2's SAVE: from the start of the text up to the start of the
    // variables, so code kept behind the program and a POKEd end pointer
    // go into the file too.
    const uint16_t start = memory.read_word_no_io(kTxtTab);
    const uint32_t end = std::max<uint32_t>(memory.read_word_no_io(kVarTab), start);
    // The file starts with the text start address, low byte first. When the variable pointer lies
    // below the text start, end is clamped to start and the file holds only those two bytes.
    std::vector<uint8_t> bytes(2 + (end - start));
    bytes[0] = uint8_t(start);
    bytes[1] = uint8_t(start >> 8);
    std::copy(memory.ram() + start, memory.ram() + end, bytes.begin() + 2);
    return bytes;
}

// True only when every line has exactly one statement in total that is neither empty nor a REM,
// and that statement starts with SYS. Example: a single line holding "REM X : SYS 2061" qualifies,
// while two SYS statements or any other statement do not.
bool loaded_basic_program_is_single_sys(Memory& memory) {
    const DecodedBasicProgram* program = decoded_program(memory);
    if (program == nullptr) return false;
    bool found_sys = false;
    for (const auto& [number, text] : program->lines) {
        for (const auto& statement : split_basic_line_statements(text)) {
            const std::string upper = upper_ascii(trim(statement));
            if (upper.empty() || upper.compare(0, 3, "REM") == 0) continue;
            if (found_sys || upper.compare(0, 3, "SYS") != 0) return false;
            found_sys = true;
        }
    }
    return found_sys;
}

// Only while a program runs and a file has been loaded with secondary address 1. The loaded block
// must start at or below 0x0800 and be longer than 8 bytes, and its first bytes must pass as a
// BASIC line header. Within its first 256 bytes, that first line must contain a SYS token and be
// followed by zero bytes and a name-like run shorter than 17 bytes. Machine code is then entered
// at the first byte after that run, and the BASIC run is asked to stop.
bool maybe_start_low_address_loader_tail(Memory& memory, Cpu* cpu, uint8_t secondary_address) {
    if (cpu == nullptr || !runtime_state(memory).program_running || secondary_address != 1) return false;
    const uint16_t start = memory.read_word_no_io(kLoadStart);
    const uint16_t end = memory.read_word_no_io(kLoadEnd);
    if (start > 0x0800 || uint16_t(start + 8) >= end) return false;
    // A BASIC line header: a link into the BASIC area, a line number up to 63999.
    const uint16_t link = memory.read_word_no_io(start);
    if (link <= 0x0800 || (link >> 8) > 0xBF || memory.read_byte_no_io(uint16_t(start + 3)) > 249) return false;

    const uint32_t limit = std::min<uint32_t>(uint32_t(start) + 256, end);
    uint32_t a = uint32_t(start) + 4;
    bool has_sys = false;
    // Scans the first line's body up to its zero terminator, noting any SYS token. Running into
    // the limit before the terminator rejects the file.
    while (a < limit && memory.read_byte_no_io(uint16_t(a)) != 0) {
        if (memory.read_byte_no_io(uint16_t(a)) == kTokenSys) has_sys = true;
        ++a;
    }
    if (!has_sys || a >= limit) return false;
    ++a;
    while (a < limit && memory.read_byte_no_io(uint16_t(a)) == 0) ++a;
    if (a >= limit) return false;
    const uint32_t name_start = a;
    auto is_name_byte = [](uint8_t c) {
        return is_basic_digit(c) || is_basic_letter(c) || c == '"' || c == '\'' || c == '-' || c == '.' || c == '_';
    };
    while (a < limit && is_name_byte(memory.read_byte_no_io(uint16_t(a)))) ++a;
    if (a >= limit || a - name_start >= 17) return false;

    enter_basic_machine_code(*cpu, memory, uint16_t(a), std::nullopt);
    clear_pending_keyboard_input(memory);
    runtime_state(memory).stop_requested = true;
    return true;
}

// Checks the three vectors in order and enters the first one whose value is none of its stock
// values, then asks the BASIC run to stop. Pending key presses are dropped only when RAM holds no
// runnable program. Returns false when no CPU is given, the secondary address is not 1, or every
// vector holds a stock value.
bool maybe_start_hijacked_vector(Memory& memory, Cpu* cpu, uint8_t secondary_address) {
    if (cpu == nullptr || secondary_address != 1) return false;
    const bool has_program = decoded_program(memory) != nullptr;

    struct Vector {
        uint16_t address;
        std::array<uint16_t, 5> stock;
        size_t stock_count;
    };
    // Values that mean "not replaced": unset, the stock ROM's and the soft
    // KERNAL's own entries.
    constexpr Vector kVectors[] = {
        {0x0302, {0x0000, 0xA483, 0xE37B, 0xE386, 0xFFFF}, 5},
        {0x0324, {0x0000, 0xF157, 0xFFFF}, 3},
        {0x032A, {0x0000, 0xF13E, 0xFFFF}, 3},
    };
    for (const auto& vector : kVectors) {
        const uint16_t target = memory.read_word_no_io(vector.address);
        // stock_count limits the search to the entries actually listed for each vector.
        const auto stock_end = vector.stock.begin() + std::ptrdiff_t(vector.stock_count);
        if (std::find(vector.stock.begin(), stock_end, target) != stock_end) continue;
        if (!has_program) clear_pending_keyboard_input(memory);
        enter_basic_machine_code(*cpu, memory, target, std::nullopt);
        runtime_state(memory).stop_requested = true;
        return true;
    }
    return false;
}

}  // namespace vantrel::softkernal
