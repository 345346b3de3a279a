// Placeholder entry points so the rest of the core links while the soft KERNAL is built.
#include <cstdint>

#include "core/softkernal/soft_kernal_runtime.h"

void SoftKernalRuntime::cold_start(Memory&, bool, bool) {}
void SoftKernalRuntime::poll_basic_input(Cpu&, Memory&, Loader*) {}
void SoftKernalRuntime::queue_basic_run_after_kernal_load(Memory&) {}
void SoftKernalRuntime::install_rom_image(Memory&, bool, bool, bool) {}
bool handle_softkernal_cpu_trap(Cpu&, Memory&, Loader*) { return false; }
void SoftScreenEditor::output_character(Memory&, uint8_t) {}
void SoftScreenEditor::basic_print_text(Memory&, const std::string&) {}
