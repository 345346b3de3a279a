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
// The PETSCII code of the first pressed key that has one (shifted map while a
// SHIFT key is held).
std::optional<uint8_t> decode_single_matrix_key(Memory& memory);
// SCNKEY and the default interrupt work: RUN/STOP flag, last key, shift flags,
// key repeat, and characters into $0277-$0280 with the count in $C6.
void scan_keyboard_matrix_and_populate_buffer(Memory& memory);
