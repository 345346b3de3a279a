#pragma once

#include "core/softkernal/basic/basic_executor.h"

// Simons' BASIC structured statements: REPEAT/UNTIL, LOOP/END LOOP/EXIT,
// DO/DONE/DO NULL, PROC/EXEC/END PROC and the error trap ON ERROR, ERROR and
// NO ERROR. Like the flow statements they only record where the program
// runner goes on.
namespace vantrel::softkernal {

// The most DO frames that may be open at once.
inline constexpr size_t kMaxDoFrames = 10;

SoftKernalBasicResult execute_repeat_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_until_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_loop_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_end_loop_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_exit_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_do_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_done_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_do_null_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_proc_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_exec_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_end_proc_statement(const BasicStatement& statement);
// ON ERROR GOTO n, ON ERROR n and ERROR n set the trap line.
SoftKernalBasicResult execute_on_error_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_no_error_statement(const BasicStatement& statement);
// ERROR and NO ERROR while Simons' BASIC is off: a syntax error.
SoftKernalBasicResult reject_error_statement(const BasicStatement& statement);

}  // namespace vantrel::softkernal
