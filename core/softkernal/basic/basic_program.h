#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Memory;

namespace vantrel::softkernal {

// A BASIC program as text: line number to the line's text without its number.
using BasicProgramText = std::map<uint16_t, std::string>;

// The lines as a PRG image for `start`: load address, linked tokenised lines,
// and a zero link. Keywords are tokenised outside strings, control names in
// braces or angle brackets inside strings become their codes.
std::vector<uint8_t> serialize_basic_program(const BasicProgramText& lines, uint16_t start);

// Text of one tokenised line body in RAM, from `first` up to its zero byte or
// up to `end` (exclusive).
std::string decode_basic_line_text(Memory& memory, uint16_t first, uint16_t end);
// The same text and the address after the zero byte; nothing when no zero
// byte lies before `end`.
std::optional<std::pair<std::string, uint16_t>> decode_basic_line_text_to_terminator(
    Memory& memory, uint16_t first, uint16_t end);
// The program in RAM from the start of BASIC, rebuilding line_addresses of the
// machine's runtime state; nothing when RAM holds no valid linked program.
std::optional<BasicProgramText> decode_loaded_basic_program(Memory& memory);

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
