#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cpu/cpu_traps.h"

class Cpu;
class Memory;
class Loader;

// What the cold start needs to know about the machine around the memory map.
struct SoftMachineFacts {
    bool jiffy_dos = false;          // the machine was built with JiffyDOS
    bool supercpu = false;           // running in SuperCPU mode
    bool cpm_cartridge = false;      // an active cartridge is in its CP/M mode
    bool cartridge_maps_rom = false; // an active cartridge pulls EXROM or GAME low
    uint64_t reu_bytes = 0;          // RAM expansion buffer size, 0 without one
};

// The soft KERNAL has no object: every routine takes the machine's Memory.
class SoftKernalRuntime {
public:
    static void cold_start(Memory& memory, bool simons_basic, bool classic_colours);
    // The same power-on with the machine facts given instead of looked up.
    static void cold_start(Memory& memory, bool simons_basic, bool classic_colours,
                           const SoftMachineFacts& facts);
    static void poll_basic_input(Cpu& cpu, Memory& memory, Loader* loader);
    static void queue_basic_run_after_kernal_load(Memory& memory);
    static void install_rom_image(Memory& memory, bool basic_loaded, bool chargen_loaded,
                                  bool kernal_loaded);
    static void install_kernal_image(Memory& memory, bool kernal_loaded);
    static void cleanup_memory_state(Memory& memory);
    // What the memory map and the devices wired to it tell about the machine.
    static SoftMachineFacts machine_facts(Memory& memory);
};

// Interrupt trampolines and hardware vectors of the stub KERNAL.
void install_kernal_vectors(Memory& memory);
// Start-up programming of both CIAs and the SID volume.
void initialize_cia1_keyboard_ports(Memory& memory);

// Identity of the generated ROM areas: the first byte of the area and the
// 16-bit byte sum the filler brings the area to.
struct SoftRomIdentity {
    uint8_t first_byte;
    uint16_t byte_sum;
};
inline constexpr SoftRomIdentity kSoftBasicIdentity{0x94, 0x5642};
inline constexpr SoftRomIdentity kSoftKernalIdentity{0x85, 0x4B53};

// The soft KERNAL's text screen: 40 x 25 screen codes at page $0288 (0 counts
// as 4), colour RAM, and the KERNAL's cursor cells in zero page.
class SoftScreenEditor {
public:
    static void show_cursor(Memory& memory);
    static void hide_cursor(Memory& memory);
    // One blink step, from the default interrupt work: once a jiffy.
    static void tick_cursor(Memory& memory);
    // Scrolls whole logical lines off the top; returns the rows it moved.
    static int scroll_screen_up(Memory& memory);
    static void clear_screen(Memory& memory);
    // Prints the bytes as characters in the current colour; no control functions.
    static void basic_print_text(Memory& memory, const std::string& text);
    // Prints one PETSCII code or performs its control function.
    static void output_character(Memory& memory, uint8_t petscii);
    // What RETURN ends, typed or printed: quote, reverse and insert mode.
    static void end_line_modes(Memory& memory);
    // Keys are being typed ($0292, set by the key wait while keys wait and
    // cleared when RETURN takes the line): a line growing past its first row
    // then opens a blank row below; a program's output instead links the
    // row below and writes over it.
    static void set_typing(Memory& memory, bool typing);
    // The cursor's column within its logical line (0-79), as PLOT reads it:
    // $D3 itself, which the editor keeps so beside the screen row in $D6.
    static int logical_line_column(Memory& memory);
    // The cursor put at a screen row and column, as PLOT puts it: $D3 then
    // counts the column within the logical line and $D1/$D2 point at its
    // first row.
    static void place_cursor(Memory& memory, int row, int column);
    // A saved state from before $D3 and $CA counted within the logical line
    // is brought to that count; a newer state stays as it is.
    static void count_saved_column_in_line(Memory& memory);
    // The input field begins at the row and column given, which begin a
    // logical line.
    static void set_input_cursor(Memory& memory, int row, int column);
    // The input field begins where the cursor stands, behind a prompt on the
    // logical line it is in, which keeps its rows.
    static void begin_input(Memory& memory);
    // The logical line through `row`: its first and last screen row (at most
    // two rows, as the line link table at $D9 joins them).
    static int logical_line_first_row(Memory& memory, int row);
    static int logical_line_last_row(Memory& memory, int row);
    // The logical line through `row` as text, at most 80 characters, each
    // cell as the stock editor reads it back: inside quotes (everywhere with
    // `inserting`) a reversed cell is the control code it shows, outside
    // them the character it reverses.
    static std::string read_logical_line(Memory& memory, int row, bool inserting = false);
    // RETURN typed: the cursor's logical line, read in the insert mode as it
    // stands, after a cursor left behind a full first row joined the row
    // below to the line (settle_deferred_wrap).
    static std::string read_typed_line(Memory& memory);
    // A cursor left standing behind the 40th character of a line's first
    // row (PLOT can put it there; printing moves it on at once) makes the
    // line two rows long: the row below is joined, a blank one opened unless
    // it already continues the line.
    static void settle_deferred_wrap(Memory& memory);
};

namespace vantrel::softkernal {

// BASIC output: the text, then RETURN when `newline` is set.
void basic_print_text(Memory& memory, std::string_view text, bool newline);
// The KERNAL LOAD's messages: RETURN and "SEARCHING FOR " with the name
// ("SEARCHING" without one), then, with `loading`, RETURN and "LOADING".
void print_kernal_load_messages(Memory& memory, const std::string& name, bool loading);
// RETURN, "READY.", RETURN, and the input cursor on the row below.
void write_ready_prompt(Memory& memory);
// The READY prompt unless a program runs.
void write_ready_if_direct(Memory& memory);
// The READY prompt starting from `row` (clamped to 0-24), column 0.
void write_ready_prompt_at(Memory& memory, int row);
// The whole error line (e.g. "?SYNTAX ERROR"), " IN " and the line while a
// program runs; stops the program and writes READY.
void write_basic_error(Memory& memory, std::string_view message);
// The Simons' BASIC ERRN value for an error text: the first of a fixed list of
// words it contains decides; 2 without any.
int basic_error_number_for_message(std::string_view message);
// The 25 rows of the text screen as text, each followed by a line break.
std::string screen_text(Memory& memory);

}  // namespace vantrel::softkernal
