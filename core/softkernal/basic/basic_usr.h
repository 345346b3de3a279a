#pragma once

#include <array>
#include <cstdint>

class Memory;

// USR(x): a machine-code routine of the emulated processor called from a
// BASIC expression, with the argument and the result in FAC1 ($61-$66).
namespace vantrel::softkernal {

// FAC1 bytes $61-$66 for a value: exponent + 128, four mantissa bytes with
// the top bit set, and the sign byte ($FF negative).
std::array<uint8_t, 6> encode_fac1(double value);
// The value of FAC1 bytes; 0 when the exponent byte is 0.
double decode_fac1(const std::array<uint8_t, 6>& fac);

// Calls the routine at the USR vector ($0311/$0312) synchronously on the
// processor attached to the memory and returns FAC1 as the routine leaves
// it (the argument when it leaves FAC1 alone). Installed as the evaluator's
// usr_call.
double call_basic_usr(Memory& memory, double argument);

// Instructions a USR routine may take before BASIC goes on without it.
inline constexpr uint32_t kUsrStepLimit = 100000;

}  // namespace vantrel::softkernal
