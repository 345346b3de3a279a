// Placeholder entry points so the rest of the core links while the soft KERNAL is built.
#include "core/softkernal/soft_kernal_runtime.h"

void SoftKernalRuntime::poll_basic_input(Cpu&, Memory&, Loader*) {}
bool handle_softkernal_cpu_trap(Cpu&, Memory&, Loader*) { return false; }
