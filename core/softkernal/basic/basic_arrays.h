#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/softkernal/soft_runtime_state.h"

class Cpu;
class Loader;
class Memory;

namespace vantrel::softkernal {

// The result of one soft BASIC statement.
struct SoftKernalBasicResult {
    bool handled = false;
    bool ok = false;
    std::string command;
    std::string message;
};

// One piece of a PRINT list.
struct PrintItem {
    int kind = 0;  // kPrintExpression, kPrintSemicolon or kPrintComma
    std::string text;
};

inline constexpr int kPrintExpression = 0;
inline constexpr int kPrintSemicolon = 1;
inline constexpr int kPrintComma = 2;

// Calls into parts of the soft KERNAL that live elsewhere, wired by the
// executor (wired_basic_services) for each machine. Unset entries behave as
// if the service were missing.
struct SoftBasicServices {
    // USR(x): runs the machine-code routine and returns its FAC1 value.
    double (*usr_call)(Memory& memory, double argument) = nullptr;
    // CHROUT to the redirected output file; false when the byte was not taken.
    bool (*write_output_byte)(Memory& memory, Loader* loader, uint8_t byte) = nullptr;
};
SoftBasicServices& soft_basic_services(Memory& memory);

// Storage key of a variable, array or function name: the canonical name, with
// an integer name's "%" kept after the shortened part ("COUNT%" -> "CO%"),
// so that A% and A are different variables as on the stock machine.
std::string canonical_storage_name(Memory& memory, const std::string& name);

// Value of a numeric variable (0 when it was never assigned; reading never
// creates one). `key` is the storage name.
double read_numeric_variable(Memory& memory, const std::string& key);
// Stores into a numeric variable; integer variables ("%") keep the value
// rounded toward minus infinity and raise "ILLEGAL QUANTITY" outside
// -32768..32767.
void store_numeric_variable(Memory& memory, const std::string& key, double value);

// Bytes the stock machine would use for the array (header and elements).
uint64_t basic_array_bytes(const SoftArray& array);
// Bytes of BASIC memory held by variables, functions, string texts and
// arrays, as the stock machine lays them out.
uint64_t basic_memory_in_use(Memory& memory);
// Bytes available to variables and arrays: the span from the end of the
// program text (VARTAB, $2D/$2E) to the top of memory ($37/$38), or the
// stock 38911 when those pointers are not set up.
uint64_t basic_memory_budget(Memory& memory);

// Creates (or replaces) the array `key` with the upper bounds given; the
// element count is checked in 64 bits against the memory budget first
// ("OUT OF MEMORY"), so no allocation can run away. Bounds must be 0 or more.
SoftArray& dimension_basic_array(Memory& memory, const std::string& key,
                                 const std::vector<int32_t>& bounds);
// The array `key`, created on first use with bound 10 in each of `dimensions`.
SoftArray& auto_dimension_basic_array(Memory& memory, const std::string& key, size_t dimensions);
// Flat element position: one subscript per dimension, the last varying
// fastest. A negative or too large subscript raises "ILLEGAL QUANTITY", one
// above its bound or a wrong count "BAD SUBSCRIPT".
size_t basic_array_element_index(const SoftArray& array, const std::vector<double>& subscripts);

// Array element access by storage key, creating the array on first use.
// "TYPE MISMATCH" when the array's kind differs from the request.
double read_numeric_array_element(Memory& memory, const std::string& key,
                                  const std::vector<double>& subscripts);
std::string read_string_array_element(Memory& memory, const std::string& key,
                                      const std::vector<double>& subscripts);
void store_numeric_array_element(Memory& memory, const std::string& key,
                                 const std::vector<double>& subscripts, double value);
void store_string_array_element(Memory& memory, const std::string& key,
                                const std::vector<double>& subscripts, const std::string& value);

// Argument text of a function call cut at top-level commas (outside quotes
// and parentheses); pieces are not trimmed, the last is always added.
std::vector<std::string> split_function_arguments(const std::string& text);

// Items and separators of a PRINT list. An expression item runs as far as a
// BASIC expression does: operators continue it (A+B is one item), an operand
// written straight after another starts a new one (A"X", TAB(5)A$, A$B$).
std::vector<PrintItem> split_basic_print_items_with_separators(const std::string& text);

// Prints the items to the screen, or to the redirected output file when
// `to_channel` or the runtime state's output redirection says so.
SoftKernalBasicResult execute_print_list(Memory& memory, Cpu* cpu, Loader* loader,
                                         const std::vector<PrintItem>& items, bool to_channel,
                                         uint8_t channel);

}  // namespace vantrel::softkernal
