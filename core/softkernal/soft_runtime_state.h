#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class Memory;

// Control-stack frame shared by GOSUB, REPEAT, DO and LOOP.
struct SoftGosubFrame {
    uint16_t line = 0;
    uint64_t statement = 0;
    uint64_t typed_line = 0;  // pushed by this typed line (direct_line_id), 0 in a program
    uint16_t address = 0;     // where the line lies in RAM, 0 when not known
};
using SoftRepeatFrame = SoftGosubFrame;
using SoftDoDoneFrame = SoftGosubFrame;
using SoftLoopFrame = SoftGosubFrame;

struct SoftForLoop {
    std::string variable;  // canonical name
    double limit = 0;
    double step = 1;
    uint16_t line = 0;       // line of the FOR, 0 when none is current
    uint64_t statement = 0;  // statement after the FOR
    uint64_t typed_line = 0; // opened by this typed line (direct_line_id), 0 in a program
    uint16_t address = 0;    // where the line lies in RAM, 0 when not known
};

struct SoftProcFrame {
    std::string name;
    uint16_t line = 0;        // line of the EXEC, 0 when none is current
    uint64_t statement = 0;   // statement after the EXEC
    uint64_t typed_line = 0;  // EXEC typed in direct mode: its typed line (direct_line_id)
    uint16_t address = 0;     // where the line lies in RAM, 0 when not known
};

// One BASIC array: elements row-major, the last subscript varying fastest.
struct SoftArray {
    std::string name;
    std::vector<int32_t> bounds;
    bool is_string = false;
    std::vector<double> numbers;
    std::vector<std::string> strings;
};

struct SoftUserFunction {
    std::string name;
    std::string parameter;
    std::string body;
};

struct SoftOpenFile {
    uint8_t device = 0;
    uint8_t secondary_address = 0;
    bool open = false;
    bool host_channel = false;
    std::vector<uint8_t> read_data;
    uint64_t read_position = 0;
    std::vector<uint8_t> write_data;
};

// Everything the soft KERNAL and its BASIC remember between instructions,
// one per Memory.
struct SoftRuntimeState {
    std::map<uint16_t, std::string> program_lines;
    std::map<uint16_t, uint16_t> line_addresses;
    std::unordered_map<std::string, double> numeric_variables;
    std::unordered_map<std::string, std::string> string_variables;
    std::unordered_map<uint8_t, SoftOpenFile> open_files;
    std::string pending_direct_command;
    uint8_t input_file = 0;
    uint8_t output_file = 0;
    bool input_redirected = false;
    bool output_redirected = false;
    bool program_running = false;
    bool stop_requested = false;
    bool rerun_after_end = false;
    bool user_irq_active = false;
    uint8_t user_irq_stack = 0xFF;
    uint32_t jiffy_cycles = 0;
    std::optional<uint16_t> jump_line;
    std::optional<uint16_t> current_line;
    std::optional<uint16_t> cont_line;
    // Where those lines lie in RAM, as the machine's text pointer tells a
    // line from another of the same number; 0 when not known, and the line
    // is found by its number.
    uint16_t jump_address = 0;
    uint16_t current_address = 0;
    uint16_t cont_address = 0;
    std::optional<uint64_t> cont_statement;
    std::vector<SoftForLoop> for_stack;
    std::vector<SoftGosubFrame> gosub_stack;
    std::vector<SoftRepeatFrame> repeat_stack;
    std::vector<SoftDoDoneFrame> do_stack;
    std::vector<SoftLoopFrame> loop_stack;
    std::unordered_map<std::string, std::pair<uint16_t, uint64_t>> proc_labels;
    std::vector<SoftProcFrame> proc_stack;
    uint64_t resume_statement = 0;
    bool resume_valid = false;
    uint64_t statement_index = 0;
    // The typed line being carried out. BASIC V2 runs it from its input
    // buffer like a program line, so loops and subroutine calls in it go
    // back into it; here it runs in portions, as a program does.
    std::vector<std::string> direct_statements;
    uint64_t direct_next = 0;     // its statement to run next
    uint64_t direct_line_id = 0;  // counts typed lines, so stale frames are told apart
    bool direct_running = false;  // more of it is to run (after a subroutine or SYS, too)
    bool direct_ready_wanted = false;  // its last statement asked for READY
    std::vector<std::string> data_items;
    uint64_t data_index = 0;
    uint32_t rnd_seed = 0x12345678;
    int32_t cursor_row = 7;
    int32_t cursor_column = 0;
    int32_t input_row = 7;
    int32_t input_column = 0;
    bool cursor_drawn = false;
    bool awaiting_input = false;
    std::vector<std::string> input_targets;
    std::string input_prompt;
    std::map<std::string, SoftArray> arrays;
    std::map<std::string, SoftUserFunction> user_functions;
    uint8_t default_device = 8;
    bool dos_wedge = true;
    bool patch_multiply_bug = false;
    bool fix_basic_quirks = false;
    bool host_speed = false;
    bool classic_colours = false;
    bool simons_basic_at_start = false;
    bool simons_basic = false;
    int32_t draw_rotation = 0;
    int32_t draw_scale = 1;
    std::optional<uint16_t> on_error_line;
    bool else_pending = false;
    uint32_t key_repeat_count = 0;
    // The READY prompt has been written since the last cold start.
    bool ready_shown = false;
};

// The state of one machine, created with defaults on first use and held by
// its Memory until it goes.
SoftRuntimeState& runtime_state(Memory& memory);
// Replaces the machine's state with a default one.
void reset_runtime_state(Memory& memory);
// CLR, NEW, RUN and program edits: variables, arrays, functions and every
// control stack.
void clear_basic_variables(Memory& memory);
// Last pressed-key pattern seen by the interrupt-time keyboard scan and by the
// idle-loop poll of this machine (0 until a key was seen).
uint64_t& scan_keyboard_last_signature(Memory& memory);
uint64_t& poll_matrix_last_signature(Memory& memory);
// Idle-loop polls since the interrupt-time scan last ran: while it runs the
// keys are its alone.
uint32_t& polls_since_keyboard_scan(Memory& memory);
// Counts the times this machine waited for a key with nothing typed: CHRIN's
// line wait, GETIN and GET on an empty buffer, READY and INPUT at a frame's
// end. Kept across cold starts; a host types into the machine once it grows.
// The machine's own count (Memory::keyboard_waits), which a program's reads
// of the keyboard locations add to as well.
uint64_t& keyboard_wait_count(Memory& memory);
// GET or GETIN takes a key from the buffer: a wait for one when it is empty.
void note_keyboard_buffer_read(Memory& memory);
