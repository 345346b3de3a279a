#pragma once

#include "core/softkernal/basic/basic_executor.h"

// The file statements of BASIC: LOAD and VERIFY through the loader's KERNAL
// LOAD service, SAVE, OPEN and CLOSE through the soft KERNAL's files, with
// BASIC V2's screen messages.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_load_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_verify_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_save_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_open_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_close_statement(const BasicStatement& statement);

}  // namespace vantrel::softkernal
