// How the loader reaches the parts of its machine.
#include "core/loader/loader.h"

bool Loader::ensure_machine_parts() { return memory != nullptr; }

IecBus* Loader::serial_bus() const { return iec_bus; }

Memory* Loader::machine_memory() const { return memory; }
