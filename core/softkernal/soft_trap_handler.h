#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Cpu;
class Memory;

// Where a machine-language program is entered from BASIC.
struct SoftSysTarget {
    uint16_t pc = 0;
    uint16_t txtptr = 0;
    bool has_txtptr = false;
};

// Enters machine code as BASIC's SYS does: registers and flags from
// $030C-$030F, a stack whose last RTS lands on the idle address $FFF6.
void apply_basic_sys_context(Cpu& cpu, Memory& memory, const SoftSysTarget& target);

// The 24-bit jiffy clock at $A0-$A2, wrapping after 24 hours of 60 Hz ticks.
void increment_jiffy_clock(Memory& memory);
// Interrupt work of the soft KERNAL: jiffy clock, keyboard scan, cursor blink.
void execute_default_irq_tasks(Memory& memory);

// Whether a source of the processor's IRQ input (the VIC-II, CIA 1, the
// REU) asserts it now, as the master clock reads them each cycle.
bool irq_sources_asserted(const Memory& memory);

// Processor cycles a trapped KERNAL call is estimated to take.
uint32_t estimate_kernal_trap_cycles(uint16_t address);
// The BASIC error line for an error number ("?SYNTAX ERROR" outside 1-29).
const std::string& basic_error_message(int number);

// RTS of a trapped subroutine: with an exhausted stack the processor idles at
// $FFF6; a pulled address that holds a JSR to expected_target itself
// continues after that JSR.
void return_from_subroutine(Cpu& cpu, Memory& memory, uint16_t expected_target);
// Where that RTS would go and the stack pointer after it, for the stack
// pointer given, the processor left as it is: a routine that may overwrite
// the stack page (a LOAD) reads its return first.
struct SoftReturnTarget {
    uint16_t pc = 0;
    uint8_t sp = 0;
};
SoftReturnTarget capture_subroutine_return_target(uint8_t sp, const Memory& memory, uint16_t expected_target);

// A program's own IRQ and NMI routines in $0314 and $0318, or nothing while the
// vectors lead to the soft KERNAL's entries.
std::optional<uint16_t> installed_irq_vector(Memory& memory);
std::optional<uint16_t> installed_nmi_vector(Memory& memory);

// Reset through $E000 or $FCE2: cold start, then a CBM80 cartridge or RAM
// image at $8000, else the idle loop.
void trap_reset_entry(Cpu& cpu, Memory& memory);
