#pragma once

#include <cstdint>

// Where BASIC programs start and the zero-page pointers the loaders set
// after placing one: BASIC text, variables, arrays, end of arrays, and the
// KERNAL's load start and end.
namespace loader_basic {

inline constexpr uint16_t kBasicStart = 0x0801;
inline constexpr uint16_t kBasicTextPointer = 0x002B;
inline constexpr uint16_t kVariablesPointer = 0x002D;
inline constexpr uint16_t kArraysPointer = 0x002F;
inline constexpr uint16_t kArraysEndPointer = 0x0031;
inline constexpr uint16_t kLoadEndPointer = 0x00AE;
inline constexpr uint16_t kLoadStartPointer = 0x00C1;

}  // namespace loader_basic
