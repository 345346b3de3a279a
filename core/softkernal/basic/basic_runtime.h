#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_arrays.h"

class Cpu;
class Memory;
class Loader;

// The soft BASIC's program runner and direct-mode entry points, shared by the
// input poll, the trap handler and the statements.
namespace vantrel::softkernal {

// RUN (or CONT with continue_run): marks the program running from start_line
// and runs its first chunk of statements.
SoftKernalBasicResult run_basic_program(Memory& memory, Cpu* cpu, Loader* loader,
                                        std::optional<uint16_t> start_line, bool continue_run);
// The per-frame runner: up to statement_count statements of the running program.
SoftKernalBasicResult run_basic_statements_chunk(Memory& memory, Cpu* cpu, Loader* loader,
                                                 uint32_t statement_count);
// One statement portion while the processor idles at $FFF6.
void run_one_basic_statement(Memory& memory, Cpu* cpu, Loader* loader);
// Typed characters for the direct-mode line editor or a waiting INPUT;
// RETURN is CR or LF. True when a line was entered.
bool append_basic_input_text(Cpu* cpu, Memory& memory, Loader* loader, const std::string& text);
// One direct-mode line or statement; BASIC errors are printed here.
SoftKernalBasicResult execute_softkernal_basic_command(Memory& memory, Cpu* cpu, Loader* loader,
                                                       const std::string& line);
// RUN/STOP while a program runs: "BREAK IN" and the line, the program stops
// where CONT can take it up again, READY. Nothing when no program runs.
void request_basic_break(Memory& memory);
// CLR as V2 does it, also for RUN, NEW and every program-line edit: the
// variables and control stacks go, and the open files are forgotten as
// CLALL forgets them, so a program stopped with a file open can open it
// again.
void clear_basic_variables_and_files(Memory& memory, Loader* loader);
void mirror_basic_program_to_ram(Memory& memory);
// The program file SAVE writes: the load address, then RAM from TXTTAB
// ($2B/$2C) up to VARTAB ($2D/$2E).
std::vector<uint8_t> capture_basic_program_bytes(Memory& memory);
bool loaded_basic_program_is_single_sys(Memory& memory);

}  // namespace vantrel::softkernal
