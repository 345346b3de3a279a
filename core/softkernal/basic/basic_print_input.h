#pragma once

#include <optional>
#include <string>

#include "core/softkernal/basic/basic_executor.h"

class Cpu;
class Loader;
class Memory;

// PRINT, ?, PRINT#, CMD, INPUT, INPUT#, GET and GET#.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_print_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_print_file_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_cmd_statement(const BasicStatement& statement);
// INPUT prints its prompt, records its variables and returns; the typed
// answer arrives through complete_basic_input.
SoftKernalBasicResult execute_input_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_input_file_statement(const BasicStatement& statement);
// GET never waits: an empty keyboard buffer gives "" (or 0).
SoftKernalBasicResult execute_get_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_get_file_statement(const BasicStatement& statement);

// The answer to a waiting INPUT (the typed line without its prompt). A
// non-number for a numeric variable prints "?REDO FROM START" and the
// INPUT runs again; a line with fewer items than variables asks "?? " for
// the rest; surplus items print "?EXTRA IGNORED"; then the program goes on.
void complete_basic_input(Memory& memory, Cpu* cpu, Loader* loader, const std::string& answer);
// A line typed for INPUT# from a file on the keyboard, from where its input
// began (nothing: RETURN on no text). The fields go to the variables as
// INPUT# from a file gives them ("?FILE DATA ERROR" for a field that is no
// number); an empty first line, and variables the line did not reach, wait
// for the next line, with no prompt; then the channel is cleared and the
// program goes on.
void complete_keyboard_file_input(Memory& memory, Cpu* cpu, Loader* loader, const std::optional<std::string>& line);

}  // namespace vantrel::softkernal
