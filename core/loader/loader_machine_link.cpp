// How the loader reaches the parts of its machine.
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"

// Takes cpu and memory from the machine only while memory is unset; false means no memory, which
// makes the LOAD trap return 3.
bool Loader::ensure_machine_parts() {
    if (memory == nullptr && machine != nullptr) {
        cpu = machine->cpu.get();
        memory = machine->memory.get();
    }
    return memory != nullptr;
}

// The machine's bus, when it has one, wins over the loader's own.
IecBus* Loader::serial_bus() const {
    if (machine != nullptr && machine->iec_bus != nullptr) return machine->iec_bus;
    return iec_bus;
}

// Const, so it reads the machine's memory without storing it.
Memory* Loader::machine_memory() const {
    if (memory != nullptr) return memory;
    return machine != nullptr ? machine->memory.get() : nullptr;
}
