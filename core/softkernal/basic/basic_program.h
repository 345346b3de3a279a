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
// The program in RAM from the start of BASIC, line by line along the links
// as LIST finds it, rebuilding line_addresses of the machine's runtime state;
// nothing when RAM holds no valid linked program. The chain ends at the
// first link whose high byte is zero, as on the machine, or before a line
// that runs past the end of the program (where the machine's relink went on
// into the bytes behind it). The bytes after REM stay as they stand, so the
// text tokenises back to them.
std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory);
// The same chain's lines up to a link that cannot be followed, however far
// that is: the lines a typed line goes in among. Rebuilds line_addresses.
BasicProgramText basic_lines_in_chain(Memory& memory);

// The program as RUN meets it, stepping through the text: after a line's
// zero byte come the next line's link and number, and a link whose high
// byte is zero ends it. Only where the links make a program (as
// decode_loaded_basic_program), with the RAM read to find it.
struct RunnableBasicProgram {
    BasicProgramText lines;
    std::map<uint16_t, uint16_t> addresses;
    uint16_t start = 0;
    uint32_t read_end = 0;  // one past the last byte read
};
std::optional<RunnableBasicProgram> decode_runnable_basic_program(Memory& memory);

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
