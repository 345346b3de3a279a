#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_wedge.h"
#include "core/softkernal/soft_runtime_state.h"

class Memory;

// Everything the soft KERNAL keeps for one machine. The machine's Memory
// holds it, so two machines in one process never share any of it.
struct SoftMachineState {
    // What a cold start puts back to its defaults; the rest outlives it.
    SoftRuntimeState runtime;

    // Last pressed-key pattern of the interrupt-time scan and of the idle
    // poll, and the polls since the interrupt last scanned (many: none yet).
    uint64_t scan_keyboard_last_signature = 0;
    uint64_t poll_matrix_last_signature = 0;
    uint32_t polls_since_scan = UINT32_MAX;

    // The ROM areas the soft KERNAL generated (no image was loaded there).
    bool basic_area_generated = false;
    bool kernal_area_generated = false;

    // A SYS typed in direct mode has not returned yet.
    bool direct_sys_pending = false;
    // A routine entered as BASIC's SYS enters it has not returned yet: its
    // registers go to $030C-$030F when it does.
    bool sys_registers_pending = false;

    // The program runner: the last decode of the program in RAM, the decode
    // program_lines were taken from, and the runs under way.
    std::optional<vantrel::softkernal::DecodedBasicProgram> decoded_program;
    uint64_t lines_generation = 0;
    uint64_t next_generation = 1;
    // A line read from RAM where the decode holds none.
    vantrel::softkernal::BasicRamLine line_read;
    // The lines the runner has prepared, by address, and the decode they
    // belong to.
    std::unordered_map<uint16_t, std::shared_ptr<vantrel::softkernal::PreparedLine>> prepared_lines;
    uint64_t prepared_generation = 0;
    int chunk_depth = 0;
    // The typed line's statements prepared, made when the line starts.
    std::shared_ptr<vantrel::softkernal::PreparedLine> direct_prepared;
    uint64_t program_starts = 0;

    // The FOR stack depth at each GOSUB, parallel to gosub_stack: RETURN
    // drops the loops the subroutine left open, as the stock machine's
    // RETURN resets the stack to its GOSUB frame.
    std::vector<size_t> for_depths_at_gosub;

    // Portions of typed lines being run, innermost last: whether a statement
    // of each asked for the READY prompt.
    std::vector<bool> ready_deferrals;
    // Statements of the typed line being carried out, nested inside its loop.
    int direct_depth = 0;
    // Nested evaluations (parentheses, FN calls, string arguments).
    int expression_nesting = 0;
    // USR routines running inside a BASIC statement, and the first BASIC
    // error one of them raised: it ends the routine and becomes the error
    // of the statement that called USR.
    int usr_calls = 0;
    std::optional<std::string> usr_error;

    // Calls between parts of the soft KERNAL, replaceable per machine.
    vantrel::softkernal::SoftBasicServices basic_services = vantrel::softkernal::wired_basic_services();
    vantrel::softkernal::SoftStatementServices statement_services =
        vantrel::softkernal::wired_statement_services();
    vantrel::softkernal::BasicWedgeServices wedge_services = vantrel::softkernal::wired_wedge_services();
};

// The machine's state, created on first use; it stays where it is until the
// Memory goes or cleanup_memory_state releases it.
SoftMachineState& soft_machine_state(Memory& memory);
// The state when the machine has one, else null; creates nothing.
const SoftMachineState* find_soft_machine_state(const Memory& memory);
