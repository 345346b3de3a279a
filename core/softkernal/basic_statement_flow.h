#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/softkernal/basic_executor.h"

// The program-flow statements the runner and direct mode rely on: RUN,
// LIST, GOTO, END, STOP, CONT, NEW, CLR and REM.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_run_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_list_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_goto_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_end_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_stop_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_cont_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_new_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_clr_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_rem_statement(const BasicStatement& statement);

// A SYS address written at the start of a text: decimal digits, or "$" and
// hexadecimal digits, optionally after one "(".
std::optional<uint16_t> read_sys_address_prefix(const std::string& text);

}  // namespace vantrel::softkernal
