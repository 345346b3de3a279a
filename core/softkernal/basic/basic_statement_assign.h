#pragma once

#include <optional>
#include <string>

#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_numeric_parser.h"

class Memory;

namespace vantrel::softkernal {

// Stores a value into a variable or array element named by `target`
// (upper case: A, A%, A$, A(1,2), A$(I)). ERRN and ERRLN keep their literal
// names; array subscripts are evaluated here ("SYNTAX" when one fails); a
// string into a numeric target or the reverse is "TYPE MISMATCH".
void store_basic_target(Memory& memory, const std::string& target, const BasicValue& value);

// The assignment statement, [LET] target = expression, TI$ included; nothing
// when the statement is no assignment.
std::optional<SoftKernalBasicResult> execute_basic_assignment(const BasicStatement& statement);

}  // namespace vantrel::softkernal
