#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_executor.h"

class Memory;

// The program-flow statements: RUN, LIST, GOTO, GOSUB, RETURN, ON, IF, ELSE,
// FOR, NEXT, END, STOP, CONT, NEW, CLR and REM.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_run_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_list_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_goto_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_gosub_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_return_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_on_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_if_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_else_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_for_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_next_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_end_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_stop_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_cont_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_new_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_clr_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_rem_statement(const BasicStatement& statement);

// The stock machine keeps FOR and GOSUB frames on the 6510's stack and
// stops with "OUT OF MEMORY" when a new one would leave less than its
// reserve free. The same budget applies here: a FOR frame takes 18 bytes,
// a GOSUB frame 7 (its 5 bytes and the statement loop's return address
// left under it), and the other control frames count like GOSUB's. With
// nothing else stacked, 10 FOR loops or 26 GOSUB levels fit.
enum class BasicControlFrame : uint8_t { For, Gosub };
inline constexpr uint32_t kForFrameBytes = 18;
inline constexpr uint32_t kGosubFrameBytes = 7;
// Stack bytes in use before a FOR (or GOSUB) may push its frame.
inline constexpr uint32_t kForStackLimit = 168;
inline constexpr uint32_t kGosubStackLimit = 178;
// Stack bytes the machine's control frames take now.
uint32_t basic_control_stack_bytes(Memory& memory);
// Whether one more frame of this kind fits.
bool basic_control_stack_has_room(Memory& memory, BasicControlFrame kind);

// A running program continues at `line`, statement `index`, after the
// current statement. `address` is where that line lies (0: not known, the
// line of that number the search finds).
void set_basic_jump(Memory& memory, uint16_t line, uint64_t index, uint16_t address);
// A statement typed while no program runs (RETURN, NEXT, EXEC) takes the
// program up at `line` (lying at `address`, as set_basic_jump), statement
// `index`, as on the stock machine.
SoftKernalBasicResult resume_basic_program_at(const BasicStatement& statement, uint16_t line, uint64_t index,
                                              uint16_t address);

// Sends BASIC back to a control frame (NEXT, UNTIL, END LOOP, DONE, END
// PROC): a frame a typed line pushed goes back into that line, a program's
// frame continues the program there, also when the statement was typed while
// the program is stopped. `moved` is false when there is nowhere to go and
// the typed line simply ends; the caller then asks for READY as usual.
struct ControlFrameReturn {
    SoftKernalBasicResult result;
    bool moved = false;
};
ControlFrameReturn return_to_control_frame(const BasicStatement& statement, const char* command, uint16_t line,
                                           uint64_t index, uint64_t typed_line, uint16_t address);

// The FOR stack depth at each open GOSUB (saved states carry it).
std::vector<size_t>& basic_for_depths_at_gosub(Memory& memory);

// A SYS address written at the start of a text (parse_sys_address_prefix).
std::optional<uint16_t> read_sys_address_prefix(const std::string& text);

}  // namespace vantrel::softkernal
