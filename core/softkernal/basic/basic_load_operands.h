#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/softkernal/soft_kernal_calls.h"

class Memory;

// Operands of LOAD and VERIFY, and the SYS line that starts most
// machine-language programs from BASIC.
namespace vantrel::softkernal {

struct LoadOperands {
    std::string name = "*";
    uint8_t device = 1;
    uint8_t secondary = 0;
};

// name,device,secondary: the name is the first operand, a string expression
// ("GAME", N$, "LIT"+"ERAL"); one that is no string raises BasicError, as
// V2 answers SAVE HELLO,8 with "TYPE MISMATCH" and LOAD ,8 with "SYNTAX".
// The further operands that are numbers or expressions fitting a byte are
// the device and the secondary address in turn (others are dropped). An
// empty text keeps the defaults.
LoadOperands parse_load_operands(Memory& memory, const std::string& text);

// A SYS address written at the start of a text: decimal digits, or "$" and
// hexadecimal digits, optionally after one "(".
std::optional<uint16_t> parse_sys_address_prefix(const std::string& text);

}  // namespace vantrel::softkernal
