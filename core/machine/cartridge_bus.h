#pragma once

#include <cstdint>

#include "core/machine/cartridge.h"

// Address areas and helpers shared by the cartridge's bus code.
namespace cartridge_bus {

constexpr uint16_t kRoml = 0x8000;
constexpr uint16_t kRomh = 0xA000;
constexpr uint16_t kRomhEnd = 0xC000;
constexpr uint16_t kUltimaxRomh = 0xE000;
constexpr uint16_t kIo1 = 0xDE00;
constexpr uint16_t kIo2 = 0xDF00;
constexpr uint16_t kIoEnd = 0xE000;
constexpr uint16_t kBankBytes = 0x2000;
// Where I/O 2 sits inside an 8 KB bank of ROML-sized RAM.
constexpr uint16_t kIo2Window = 0x1F00;
// Bit 8 of a read result: the cartridge drives the data bus.
constexpr uint16_t kDriven = 0x100;

constexpr bool in_io(uint16_t a) { return a >= kIo1 && a < kIoEnd; }
constexpr bool in_io1(uint16_t a) { return a >= kIo1 && a < kIo2; }
constexpr bool in_io2(uint16_t a) { return a >= kIo2 && a < kIoEnd; }
constexpr bool in_roml(uint16_t a) { return a >= kRoml && a < kRomh; }
constexpr bool in_romh(uint16_t a) { return a >= kRomh && a < kRomhEnd; }
constexpr uint16_t driven(uint8_t value) { return uint16_t(kDriven | value); }

// Control writes of the Action Replay family pick the lines by value AND 3.
constexpr CartridgeMode kFreezerLines[4] = {CartridgeMode::K8, CartridgeMode::K16, CartridgeMode::Off,
                                            CartridgeMode::Ultimax};
// Freezer control register bits.
constexpr uint8_t kFreezerUnfreeze = 0x40;
constexpr uint8_t kFreezerRam = 0x20;
constexpr uint8_t kFreezerKill = 0x04;
// Replay boards: bank bits 0-1 from value bits 3-4, bank bit 2 from bit 7.
constexpr uint16_t replay_bank(uint8_t value) { return uint16_t(((value >> 3) & 3) | ((value >> 5) & 4)); }

// Retro Replay: the control register at $DE00, the extended one at $DE01
// (both read back the status), and the bits of the extended one.
constexpr uint16_t kReplayControl = kIo1;
constexpr uint16_t kReplayExtended = kIo1 + 1;
constexpr uint8_t kReplayClockPort = 0x01;  // $DE02-$DE0F belong to the clock port
constexpr uint8_t kReplayAllowBank = 0x02;  // RAM in I/O follows the bank (else bank 0)
constexpr uint8_t kReplayNoFreeze = 0x04;
constexpr uint8_t kReplayReuMap = 0x40;     // memory in I/O 1 instead of I/O 2
constexpr uint8_t kReplayWriteOnce = kReplayAllowBank | kReplayNoFreeze | kReplayReuMap;
constexpr uint16_t kReplayClockPortEnd = kIo1 + 0x10;

}  // namespace cartridge_bus
