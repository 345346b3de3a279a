#include "core/softkernal/soft_runtime_state.h"

#include <unordered_map>

#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_statement_flow.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_rom_routines.h"

namespace {
// One entry per machine, keyed by its Memory; emulation thread only, no lock.
std::unordered_map<const Memory*, SoftRuntimeState> g_softkernal_states;
std::unordered_map<const Memory*, uint64_t> g_scan_keyboard_last_signatures;
std::unordered_map<const Memory*, uint64_t> g_poll_matrix_last_signatures;
std::unordered_map<const Memory*, uint64_t> g_keyboard_waits;

// The idle trap asks for the state every few cycles; one machine is the
// common case. Map nodes never move, so the pointer stays valid until the
// entry is erased.
const Memory* g_last_memory = nullptr;
SoftRuntimeState* g_last_state = nullptr;
}  // namespace

SoftRuntimeState& runtime_state(Memory& memory) {
    if (g_last_memory == &memory) return *g_last_state;
    SoftRuntimeState& state = g_softkernal_states[&memory];
    g_last_memory = &memory;
    g_last_state = &state;
    return state;
}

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
    s.cont_statement.reset();
}

uint64_t& scan_keyboard_last_signature(Memory& memory) {
    return g_scan_keyboard_last_signatures[&memory];
}

uint64_t& poll_matrix_last_signature(Memory& memory) {
    return g_poll_matrix_last_signatures[&memory];
}

uint64_t& keyboard_wait_count(Memory& memory) { return g_keyboard_waits[&memory]; }

// A later Memory at the same address must start from the defaults.
void SoftKernalRuntime::cleanup_memory_state(Memory& memory) {
    vantrel::softkernal::release_basic_runner_state(memory);
    vantrel::softkernal::release_basic_flow_state(memory);
    vantrel::softkernal::forget_direct_sys(memory);
    forget_soft_rom_areas(memory);
    if (g_last_memory == &memory) {
        g_last_memory = nullptr;
        g_last_state = nullptr;
    }
    g_softkernal_states.erase(&memory);
    g_scan_keyboard_last_signatures.erase(&memory);
    g_poll_matrix_last_signatures.erase(&memory);
    g_keyboard_waits.erase(&memory);
}
