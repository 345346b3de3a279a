#pragma once

#include "core/softkernal/basic/basic_executor.h"

namespace vantrel::softkernal {

// The last stage of the executor: a statement that matched no keyword test
// and is no assignment, classified by its first word. Simons' BASIC words
// reach their handlers; a Simons' BASIC word without one is reported as not
// implemented, anything else (a V2 word included) is a syntax error.
SoftKernalBasicResult execute_unrecognised_statement(const BasicStatement& statement);

// Simons' BASIC statements that are accepted without effect.
SoftKernalBasicResult accept_without_effect(const BasicStatement& statement);
// VERSION and VER: the interpreter's version line.
SoftKernalBasicResult print_basic_version(const BasicStatement& statement);

// "VANTREL VERSION 0.10.7 - SOFTKERNAL", with " + SIMONS' BASIC" when
// Simons' BASIC was chosen at the cold start.
std::string basic_version_text(bool simons_basic_at_start);

}  // namespace vantrel::softkernal
