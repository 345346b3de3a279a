#include "core/softkernal/soft_runtime_state.h"

#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_machine_state.h"

namespace {

SoftMachineState& create_soft_machine_state(Memory& memory) {
    auto* state = new SoftMachineState();
    memory.set_soft_kernal_state(state, [](void* held) { delete static_cast<SoftMachineState*>(held); });
    return *state;
}

// The memory map generates the soft ROM areas through these when it loads
// a profile; set before main, so the first map built already has them.
const bool g_memory_hooks_set = [] {
    Memory::SoftKernalHooks hooks;
    hooks.install_rom_image = SoftKernalRuntime::install_rom_image;
    hooks.multiply_patch_set = [](Memory& memory, bool patched) {
        runtime_state(memory).patch_multiply_bug = patched;
    };
    Memory::set_soft_kernal_hooks(hooks);
    return true;
}();

}  // namespace

SoftMachineState& soft_machine_state(Memory& memory) {
    if (void* held = memory.soft_kernal_state()) [[likely]]
        return *static_cast<SoftMachineState*>(held);
    return create_soft_machine_state(memory);
}

const SoftMachineState* find_soft_machine_state(const Memory& memory) {
    return static_cast<const SoftMachineState*>(memory.soft_kernal_state());
}

SoftRuntimeState& runtime_state(Memory& memory) { return soft_machine_state(memory).runtime; }

void reset_runtime_state(Memory& memory) { runtime_state(memory) = SoftRuntimeState{}; }

void clear_basic_variables(Memory& memory) {
    auto& s = runtime_state(memory);
    s.numeric_variables.clear();
    s.string_variables.clear();
    s.for_stack.clear();
    s.gosub_stack.clear();
    s.repeat_stack.clear();
    s.do_stack.clear();
    // LOOP frames go too: one a GOTO left behind would send a later END LOOP
    // back into the old loop, and would hold control-stack room for good.
    s.loop_stack.clear();
    s.proc_labels.clear();
    s.proc_stack.clear();
    s.data_index = 0;
    s.resume_valid = false;
    s.arrays.clear();
    s.user_functions.clear();
    s.cont_line.reset();
    s.cont_address = 0;
    s.cont_statement.reset();
}

uint64_t& scan_keyboard_last_signature(Memory& memory) {
    return soft_machine_state(memory).scan_keyboard_last_signature;
}

uint64_t& poll_matrix_last_signature(Memory& memory) {
    return soft_machine_state(memory).poll_matrix_last_signature;
}

uint64_t& keyboard_wait_count(Memory& memory) { return memory.keyboard_waits; }

void note_keyboard_buffer_read(Memory& memory) {
    ++memory.keyboard_buffer_reads;
    if (memory.ram()[Memory::kKeyboardCount] == 0) ++memory.keyboard_waits;
}

uint32_t& polls_since_keyboard_scan(Memory& memory) { return soft_machine_state(memory).polls_since_scan; }

// Everything goes with the state; the next use starts from the defaults.
void SoftKernalRuntime::cleanup_memory_state(Memory& memory) { memory.set_soft_kernal_state(nullptr, nullptr); }
