#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/softkernal/basic/basic_arrays.h"

class Memory;

// Operand readers of the soft BASIC's statements. They work on statement
// text, never on tokens, and return nothing for text they cannot read; the
// caller chooses the error. Expression errors inside an operand arrive as
// BasicError.
namespace vantrel::softkernal {

struct ForLoopOperands {
    std::string variable;  // storage name of the loop variable
    double start = 0;
    double limit = 0;
    double step = 1;
};

struct PokeOperands {
    uint16_t address = 0;
    uint16_t value = 0;  // 0-255 for POKE, 0-65535 for the double-byte POKE
};

struct ChannelExpressionOperands {
    uint8_t channel = 0;
    std::string expression;  // trimmed, case kept; empty without a comma
};

struct InputOperands {
    uint8_t channel = 0;
    std::vector<std::string> variables;  // trimmed, upper-cased
};

struct OpenOperands {
    uint8_t logical_file = 0;
    uint8_t device = 0;
    uint8_t secondary_address = 0;
    std::string name;
};

// Integer variables (A%) are names here too, as on the stock machine.
bool is_integer_variable_name(const std::string& text);
// Any scalar name a statement can store into: numeric, integer or string.
bool is_scalar_variable_name(const std::string& text);
// NAME(...) with a numeric, integer or string name.
bool is_array_element_target(const std::string& text);

struct AssignmentOperands {
    std::string target;      // trimmed, upper-cased
    std::string expression;  // trimmed, case kept
    bool is_string = false;
};

// FOR name = start TO limit [STEP step]; the text includes the word FOR.
std::optional<ForLoopOperands> parse_for_loop(const std::string& statement, Memory& memory);
// DATA items as READ meets them, blanks before each dropped: an item that
// starts with a quote runs past its closing quote to the next comma and
// keeps its quotes, for READ to judge what follows them; any other runs to
// the next comma, quotes and trailing blanks included. An empty text is one
// empty item.
std::vector<std::string> parse_data_line_items(const std::string& text);
// POKE a,v: "ILLEGAL QUANTITY" outside 0-65535 / 0-255.
std::optional<PokeOperands> parse_poke_args(const std::string& operands, Memory& memory);
// D!POKE a,v: the value may be 0-65535.
std::optional<PokeOperands> parse_dpoke_args(const std::string& operands, Memory& memory);
// The highest line number: V2 reads 64000 and up as a syntax error
// wherever it reads a line number.
inline constexpr uint16_t kLastBasicLine = 63999;
// The leading decimal digits of the trimmed text as a line number; nothing
// above kLastBasicLine.
std::optional<uint16_t> parse_line_target(const std::string& text);
// "a", "a-", "-b", "a-b" or empty; false when a bound is no number or above
// kLastBasicLine.
bool parse_list_range(const std::string& text, uint16_t& first, uint16_t& last);
std::optional<InputOperands> parse_input_operands(Memory& memory, const std::string& operands);
std::optional<ChannelExpressionOperands> parse_channel_expression_operands(Memory& memory,
                                                                           const std::string& operands);
// None when the text cannot be read; a number beyond 0-255 raises
// "ILLEGAL QUANTITY", and a name that is no string expression raises
// "TYPE MISMATCH" or "SYNTAX".
std::optional<OpenOperands> parse_open_operands(Memory& memory, const std::string& operands);
std::optional<uint8_t> parse_close_logical_file(Memory& memory, const std::string& operands);
// [LET] target = expression.
std::optional<AssignmentOperands> parse_assignment_operands(const std::string& statement);

// Position of the first `word` (upper case) in `upper` outside double
// quotes; npos when there is none. IF looks for THEN and ON for GOTO and
// GOSUB with it, so that a keyword inside a string literal never splits.
size_t find_outside_quotes(const std::string& upper, std::string_view word);

// "?SOFTKERNAL NOT IMPLEMENTED ERROR"; the statement fails with the given
// command and message.
SoftKernalBasicResult report_not_implemented(Memory& memory, const std::string& command,
                                             const std::string& message);

// Operands of the Simons' BASIC graphics, screen, sprite and sound
// statements: the text split at top-level commas and trimmed; an empty text
// has none.
std::vector<std::string> split_simons_operands(const std::string& text);
// One of them evaluated and truncated toward zero; nothing when it is empty.
// Values outside -65536..65535 raise "ILLEGAL QUANTITY": converting larger
// ones is undefined, and drawing with them would hold the emulation thread
// for minutes.
std::optional<int32_t> simons_integer(Memory& memory, const std::string& operand);
// The first `count` operands as numbers; nothing when there are fewer or
// one of them is empty.
std::optional<std::vector<int32_t>> simons_integers(Memory& memory, const std::vector<std::string>& operands,
                                                    size_t count);
// Operand `index` when it is there, else nothing.
std::optional<int32_t> simons_optional_integer(Memory& memory, const std::vector<std::string>& operands,
                                               size_t index);

}  // namespace vantrel::softkernal
