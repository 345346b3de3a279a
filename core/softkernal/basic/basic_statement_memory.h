#pragma once

#include "core/softkernal/basic/basic_executor.h"

class Cpu;
class Memory;

// DIM, DEF FN, POKE, D!POKE, WAIT and SYS: the statements that set up
// arrays and functions, change emulated memory or hand the processor to
// machine code.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_dim_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_def_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_poke_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_dpoke_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_wait_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_sys_statement(const BasicStatement& statement);

// Called by the idle loop: true once, when machine code started by a SYS
// typed in direct mode has returned there and the READY prompt is due (not
// when the typed line goes on after the SYS: it writes READY at its end).
bool take_direct_sys_return(Memory& memory, const Cpu& cpu);
// Called by the input poll at the idle loop: machine code entered from
// direct mode that came back there without its final RTS (a jump to BASIC's
// warm start) is over, and so is the typed line it was entered from.
void drop_direct_sys_left_early(Memory& memory, const Cpu& cpu);
// Machine code entered from direct mode some other way (RUN of a program
// that starts with SYS): READY is due when it returns, as after SYS.
void expect_direct_sys_return(Memory& memory);
// Whether machine code entered from direct mode has not returned yet.
bool direct_sys_outstanding(Memory& memory);
// Forgets a pending direct-mode SYS (reset, teardown, a new typed line)
// and the registers a SYS routine was to hand back.
void forget_direct_sys(Memory& memory);

// Machine code entered as BASIC's SYS enters it: the registers it leaves
// are kept when it returns to the idle loop.
void expect_sys_registers(Memory& memory);
// Whether a SYS routine's registers are still to be kept.
bool sys_registers_outstanding(Memory& memory);
// Called where the processor stands at the idle loop, so a routine SYS
// entered is over. When it came back with its final RTS, A, X, Y and the
// status as PHP pushes it go to $030C-$030F, as V2's SYS stores them.
void take_sys_registers(Memory& memory, const Cpu& cpu);

}  // namespace vantrel::softkernal
