// Placeholder bodies so the rest of the core links while the BASIC runner is built.
#include "core/softkernal/basic_runtime.h"

#include "core/softkernal/soft_kernal_runtime.h"

namespace vantrel::softkernal {

SoftKernalBasicResult run_basic_program(Memory&, Cpu*, Loader*, std::optional<uint16_t>, bool) {
    return {};
}
void run_basic_statements_chunk(Memory&, Cpu*, Loader*, uint32_t) {}
void run_one_basic_statement(Memory&, Cpu*, Loader*) {}
// Echoes the text on the screen one character at a time, sending each newline as RETURN (13).
void append_basic_input_text(Cpu*, Memory& memory, Loader*, const std::string& text) {
    for (char c : text) SoftScreenEditor::output_character(memory, uint8_t(c == '\n' ? 13 : c));
}
SoftKernalBasicResult execute_softkernal_basic_command(Memory&, Cpu*, Loader*, const std::string&) {
    return {};
}
void mirror_basic_program_to_ram(Memory&) {}
std::vector<uint8_t> capture_basic_program_bytes(Memory&) { return {}; }
bool loaded_basic_program_is_single_sys(Memory&) { return false; }

}  // namespace vantrel::softkernal
