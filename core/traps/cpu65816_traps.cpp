// The SuperCPU's host traps: the soft KERNAL, the KERNAL's LOAD and its
// serial-bus routines, served at an instruction start in bank 0 as the 6510
// serves them at its opcode fetch, with results in the 65816's widths.
#include <optional>

#include "core/cpu/cpu65816.h"
#include "core/traps/kernal_serial_traps.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"

using namespace kernal_traps;

bool Cpu65816::softkernal_trap() {
    if (program_bank != 0) return false;
    take_base_registers();
    if (memory->rom_profile != rom_profiles::SoftKernal || !Cpu::softkernal_trap()) return false;
    // The soft KERNAL works on the 8-bit view (its returns pull through SP).
    take_base_registers();
    return true;
}

bool Cpu65816::check_supercpu_drive_traps() {
    // Host code between instructions (the soft BASIC's SYS and USR) may have
    // changed the 8-bit view.
    take_base_registers();
    if (program_bank != 0) return false;
    if (memory != nullptr && softkernal_trap()) return true;
    if (loader == nullptr) return false;
    if (PC == kKernalLoad && kernal_load_trap()) return true;
    return serial_bus_trap();
}

void Cpu65816::return_from_trapped_call() {
    const uint8_t low = pop8();
    const uint8_t high = pop8();
    PC = uint16_t(((high << 8) | low) + 1);
    mirror_registers();
}

bool Cpu65816::kernal_load_trap() {
    const int r = serve_kernal_load();
    if (!kernal_load_served(r)) return false;
    apply_kernal_load_result(r == 1);
    return_from_trapped_call();
    return true;
}

bool Cpu65816::serial_bus_trap() {
    SerialTrapCall call;
    call.loader = loader;
    call.memory = memory;
    call.pc = PC;
    call.a = uint8_t(accumulator);
    call.sp = uint8_t(stack_pointer16);
    const std::optional<SerialTrapResult> served = serve_serial_class_trap(call);
    if (!served) return false;
    // I stays as it is on this processor.
    if (served->accumulator) a(*served->accumulator);
    C = served->carry;
    return_from_trapped_call();
    return true;
}
