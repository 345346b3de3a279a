#pragma once

#include <cstdint>

// Where BASIC programs start and the zero-page pointers the loaders set
// after placing one: BASIC text, variables, arrays, end of arrays, and the
// KERNAL's load start and end; the KERNAL's LOAD parameters.
namespace loader_basic {

inline constexpr uint16_t kBasicStart = 0x0801;
inline constexpr uint16_t kBasicTextPointer = 0x002B;
inline constexpr uint16_t kVariablesPointer = 0x002D;
inline constexpr uint16_t kArraysPointer = 0x002F;
inline constexpr uint16_t kArraysEndPointer = 0x0031;
inline constexpr uint16_t kLoadEndPointer = 0x00AE;
inline constexpr uint16_t kLoadStartPointer = 0x00C1;

// The KERNAL's file parameters as SETNAM and SETLFS leave them for LOAD.
inline constexpr uint16_t kFileNameLength = 0x00B7;
inline constexpr uint16_t kSecondaryAddress = 0x00B9;
inline constexpr uint16_t kDeviceNumber = 0x00BA;
inline constexpr uint16_t kFileNamePointer = 0x00BB;
// Secondary addresses with which LOAD keeps the file's own address.
inline constexpr uint8_t kAbsoluteLoad = 1;
inline constexpr uint8_t kAbsoluteLoadAlt = 0xFF;

}  // namespace loader_basic
