#pragma once

#include <cstdint>

// The serial bus's command bytes, sent under ATN: LISTEN and TALK carry a
// device number in their low five bits, the others a channel in their low four.
namespace iec_command {

inline constexpr uint8_t kListen = 0x20;
inline constexpr uint8_t kUnlisten = 0x3F;
inline constexpr uint8_t kTalk = 0x40;
inline constexpr uint8_t kUntalk = 0x5F;
inline constexpr uint8_t kSecondary = 0x60;
inline constexpr uint8_t kClose = 0xE0;
inline constexpr uint8_t kOpen = 0xF0;

constexpr bool is_listen(uint8_t b) { return (b & 0xF0) == kListen && b != kUnlisten; }
constexpr bool is_talk(uint8_t b) { return (b & 0xF0) == kTalk && b != kUntalk; }
constexpr bool is_secondary(uint8_t b) { return (b & 0xF0) == kSecondary; }
constexpr bool is_close(uint8_t b) { return (b & 0xF0) == kClose; }
constexpr bool is_open(uint8_t b) { return (b & 0xF0) == kOpen; }

}  // namespace iec_command
