#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::test {

// A made-up SuperCPU firmware of `size` bytes whose KERNAL view holds the
// soft KERNAL's entry stubs and vectors, so the soft KERNAL runs the machine
// with it: an image of 64 KB or more carries bank 0's $8000-$FFFF (the soft
// BASIC and KERNAL areas) at the same offsets, a smaller one the $E000-$FFFF
// area from its start. The ROM folder in use must hold no ROM images.
std::vector<uint8_t> soft_kernal_supercpu_firmware(size_t size);

}  // namespace vantrel::test
