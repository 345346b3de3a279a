#include "core/softkernal/soft_runtime_state.h"

#include <unordered_map>

#include "core/softkernal/soft_kernal_runtime.h"

namespace {
std::unordered_map<const Memory*, SoftRuntimeState> g_softkernal_states;
}

SoftRuntimeState& runtime_state(Memory& memory) { return g_softkernal_states[&memory]; }

void reset_runtime_state(Memory& memory) { g_softkernal_states[&memory] = SoftRuntimeState{}; }

void clear_basic_variables(Memory& memory) {
    auto& s = runtime_state(memory);
    s.numeric_variables.clear();
    s.string_variables.clear();
    s.for_stack.clear();
    s.gosub_stack.clear();
    s.repeat_stack.clear();
    s.do_stack.clear();
    s.proc_labels.clear();
    s.proc_stack.clear();
    s.data_index = 0;
    s.resume_valid = false;
    s.arrays.clear();
    s.user_functions.clear();
    s.cont_line.reset();
    s.cont_statement.reset();
}

void SoftKernalRuntime::cleanup_memory_state(Memory& memory) { g_softkernal_states.erase(&memory); }
