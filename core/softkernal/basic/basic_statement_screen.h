#pragma once

#include <cstdint>

#include "core/softkernal/basic/basic_executor.h"

// Simons' BASIC screen, sprite and sound statements: PRINT AT, COLOUR, SCR,
// FETCH, CENTRE, USE, INV, the window scrolls, SCRSV, MEM, the MOB family,
// VOL, WAVE and ENVELOPE.
namespace vantrel::softkernal {

// SCRSV's file: load address $0400, the 1,000 screen codes, the 1,000 colours.
inline constexpr size_t kScreenSaveBytes = 2002;

SoftKernalBasicResult execute_print_at_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_colour_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_scr_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_fetch_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_centre_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_use_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_inv_statement(const BasicStatement& statement);
// LEFT, RIGHT, UP and DOWN (and their W and B forms).
SoftKernalBasicResult execute_window_scroll_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_scrsv_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_mem_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_cmob_statement(const BasicStatement& statement);
// MMOB and RLOCMOB.
SoftKernalBasicResult execute_mmob_statement(const BasicStatement& statement);
// MOB SET and MOB OFF.
SoftKernalBasicResult execute_mob_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_vol_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_wave_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_envelope_statement(const BasicStatement& statement);

}  // namespace vantrel::softkernal
