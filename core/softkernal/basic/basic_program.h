#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// BasicProgramText and serialize_basic_program: the text side, no machine.
#include "core/common/basic_tokens.h"

class Memory;

namespace vantrel::softkernal {

// Text of one tokenised line body in RAM, from `first` up to its zero byte or
// up to `end` (exclusive), as LIST shows it: tokens spelled out outside quotes.
std::string decode_basic_line_text(Memory& memory, uint16_t first, uint16_t end);
// The same text and the address after the zero byte; nothing when no zero
// byte lies before `end`.
std::optional<std::pair<std::string, uint16_t>> decode_basic_line_text_to_terminator(
    Memory& memory, uint16_t first, uint16_t end);
// The program in RAM from the start of BASIC, line by line along links that
// hold together (each leading forward to a line whose text ends before it),
// rebuilding line_addresses of the machine's runtime state; nothing when RAM
// holds no valid linked program. The chain ends at the first link whose
// high byte is zero, as on the machine, or at a line that does not lie
// inside the program (where the machine's relink went on into the bytes
// behind it). The bytes after REM stay as they stand, so the text tokenises
// back to them.
std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory);

// Where BASIC's program lies by its pointers: from the start of its text
// (TXTTAB, read as $0801 when it points outside BASIC's RAM) up to its end
// (VARTAB, or the last load's end where that lies further).
struct BasicProgramWindow {
    uint32_t start = 0x0801;
    uint32_t end = 0x0801;
};
BasicProgramWindow basic_program_window(Memory& memory);

// How a line's text reads: as LIST shows it, every token outside quotes
// spelled out, or as program text, which keeps the bytes after REM as they
// stand (graphics typed there are bytes that spell keywords only in LIST).
enum class BasicLineForm : uint8_t { Listed, Program };

// One line as BASIC V2 meets it in RAM.
struct BasicRamLine {
    uint16_t address = 0;  // where its link lies
    uint16_t link = 0;
    uint16_t number = 0;
    uint32_t next = 0;  // behind its zero byte, where the text goes on
    std::string text;
};
// The line at `address`, its text up to its zero byte. Nothing where the
// program ends: at a link whose high byte is zero, or at a line that begins
// inside the program but whose link and number run past its end (where the
// machine's LOAD, linking a last line with no text, went on past the zero
// link into what RAM holds behind it). Past the end, lines read as anywhere.
std::optional<BasicRamLine> read_basic_ram_line(Memory& memory, uint32_t address, const BasicProgramWindow& window,
                                                BasicLineForm form);

// Where BASIC V2's search for a line stops, walking the links from `from`:
// at the first line whose number is not below `number` (found when it is
// that number), or where the program ends. Where the links come round
// without such a line the machine's search never ends: this one stops,
// finding nothing, and says so.
struct BasicLineSearch {
    uint16_t address = 0;
    bool found = false;
    bool endless = false;
};
BasicLineSearch search_basic_lines(Memory& memory, uint16_t number, uint32_t from, const BasicProgramWindow& window);

// The program's lines as RUN and the statements naming a line meet them,
// read once for as long as RAM holds the same bytes: those the text steps
// through from its start, and those its links lead to, forward, from there.
struct BasicTextLayout {
    std::vector<BasicRamLine> lines;  // by address
    std::vector<uint32_t> text;       // the lines RUN steps through, in order (indices into lines)
    std::vector<uint32_t> chain;      // the lines along the links from the start
    uint32_t start = 0;               // where the text starts
    uint32_t chain_stop = 0;          // where the walk along the links stopped
    bool chain_ends = false;          // there the program ends (else a link goes back there)
    bool chain_rises = true;          // its line numbers never fall
    uint32_t read_end = 0;            // one past the last byte read

    // The line at `address`, null when none is held. The line last asked
    // for and the one behind it are found first, as a run mostly asks.
    const BasicRamLine* at(uint32_t address) const;
    // search_basic_lines along the chain, when `from` is a line on it and the
    // search stops before the chain's walk did; else nothing, and `go_on` is
    // where the search goes on in RAM.
    std::optional<BasicLineSearch> search(uint16_t number, uint32_t from, uint32_t& go_on) const;

private:
    mutable size_t last_at_ = 0;
};

// The program as RUN meets it, stepping through the text: after a line's
// zero byte come the next line's link and number, and a link whose high
// byte is zero ends it. Only where the links make a program (as
// decode_loaded_basic_program) or come round into the text, with the RAM
// read to find it.
struct RunnableBasicProgram {
    BasicProgramText lines;  // the text's lines by number, a repeated number keeping its last
    std::map<uint16_t, uint16_t> addresses;
    uint16_t start = 0;
    uint32_t read_end = 0;  // one past the last byte read
    BasicTextLayout layout;
};
std::optional<RunnableBasicProgram> decode_runnable_basic_program(Memory& memory);

// A typed line numbered `number` whose tokenised text is `body` (empty: the
// line is taken out), as BASIC V2's editor changes RAM: the line of that
// number the search finds goes, the bytes behind it moving down; the new
// line goes in where the search stopped, the bytes behind moving up; the
// program is linked anew. NoRoom when the new line does not fit below the
// top of BASIC's memory, the old line gone by then, as on the machine;
// Endless, nothing changed, when the search would never end.
enum class BasicLineEdit : uint8_t { Done, NoRoom, Endless };
BasicLineEdit edit_basic_program_line(Memory& memory, uint16_t number, const std::vector<uint8_t>& body);

// One line of the program in RAM, where it stands.
struct BasicProgramLine {
    uint16_t number = 0;
    std::string text;
    uint16_t address = 0;
};
// The same program's lines in RAM order, a repeated line number kept as
// often as it occurs (a directory listing numbers its lines by block
// count); nothing where decode_loaded_basic_program gives nothing. Changes
// nothing.
std::optional<std::vector<BasicProgramLine>> decode_loaded_basic_lines(Memory& memory);

}  // namespace vantrel::softkernal
