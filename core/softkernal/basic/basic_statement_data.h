#pragma once

#include <optional>
#include <string>

#include "core/softkernal/basic/basic_executor.h"

// DATA, READ and RESTORE. The runner collects the DATA items when a program
// starts; these statements only consume them.
namespace vantrel::softkernal {

SoftKernalBasicResult execute_data_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_restore_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_read_statement(const BasicStatement& statement);

// A DATA item read into a numeric variable: blanks around it, an optional
// sign and one decimal number in BASIC's form; an empty item is 0. Nothing
// when anything else is left over.
std::optional<double> read_data_number(const std::string& item);
// A DATA item read into a string variable: a quoted item is the text between
// its quotes (to the end without a closing one), and nothing when anything
// but blanks follows them; any other item is taken as it stands.
std::optional<std::string> read_data_string(const std::string& item);

}  // namespace vantrel::softkernal
