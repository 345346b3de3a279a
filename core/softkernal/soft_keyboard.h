#pragma once

#include <array>
#include <cstdint>
#include <optional>

class Memory;

// The soft KERNAL's keyboard: the interrupt-time scan into the keyboard buffer
// and the key decoding shared with the per-frame BASIC input poll.

// Key matrix bytes, active low: byte k is column-select line k, bit j one key
// (CIA 1's stored byte ANDed with the input source's). All $FF without CIA 1.
std::array<uint8_t, 8> soft_keyboard_matrix(Memory& memory);
// Pressed keys as set bits: byte k of the result is matrix byte k inverted.
uint64_t soft_keyboard_signature(const std::array<uint8_t, 8>& matrix);
// The PETSCII code of the pressed keys as the scan decodes them: the last key
// in scan order, through the table SHIFT, C= or CTRL pick; nothing without one.
std::optional<uint8_t> decode_single_matrix_key(Memory& memory);
// SCNKEY and the default interrupt work: RUN/STOP flag, last key, shift flags,
// key repeat, and characters into $0277-$0280 with the count in $C6.
void scan_keyboard_matrix_and_populate_buffer(Memory& memory);
// The keys the buffer takes: location 649, or 10 where that is 0 or above 10.
uint8_t soft_keyboard_buffer_size(Memory& memory);

// SHIFT with RUN/STOP's code. The stock editor's key wait takes it for LOAD
// and RUN: the keyboard buffer then holds "LOAD", RETURN, "RUN", RETURN.
inline constexpr uint8_t kLoadRunKey = 0x83;
void type_load_and_run(Memory& memory);
// RUN/STOP as the STOP call reads it: the only key down on its matrix line.
bool soft_stop_key_down(Memory& memory);
