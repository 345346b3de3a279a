#pragma once

#include <cstdint>
#include <string>

class Cpu;
class Memory;
class Loader;

// The soft KERNAL has no object: every routine takes the machine's Memory.
class SoftKernalRuntime {
public:
    static void cold_start(Memory& memory, bool simons_basic, bool classic_colours);
    static void poll_basic_input(Cpu& cpu, Memory& memory, Loader* loader);
    static void queue_basic_run_after_kernal_load(Memory& memory);
    static void install_rom_image(Memory& memory, bool basic_loaded, bool chargen_loaded,
                                  bool kernal_loaded);
    static void cleanup_memory_state(Memory& memory);
};

// Consulted at every opcode fetch under the soft KERNAL profile; true when it
// emulated the routine at PC.
bool handle_softkernal_cpu_trap(Cpu& cpu, Memory& memory, Loader* loader);

class SoftScreenEditor {
public:
    static void output_character(Memory& memory, uint8_t petscii);
    static void basic_print_text(Memory& memory, const std::string& text);
};
