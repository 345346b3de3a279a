#pragma once

#include <cstdint>
#include <optional>

#include "core/cpu/cpu_traps.h"

class IIecDevice;
class Loader;
class Memory;

// The KERNAL's LOAD and serial-bus routines served on the host side, shared
// by the 6510 (at its opcode fetch) and the SuperCPU's 65816 (at its
// instruction starts). Each processor puts the results into its own
// registers and returns to the caller in its own way.
namespace kernal_traps {

// What the routine at an address does, by KERNAL address.
enum SerialTrapClass : uint8_t {
    kNone = 0,
    kListen = 1,         // send A OR $20 under ATN
    kTalk = 2,           // send A OR $40 under ATN
    kSecond = 3,         // a secondary address after LISTEN or TALK
    kSendByte = 4,       // CIOUT
    kSendA4 = 5,         // the command byte at $A4 (OpenROMs)
    kUnlisten = 6,       // $3F
    kUntalk = 7,         // $5F
    kReceive = 8,        // ACPTR
    kClearDeferred = 9,  // clear the deferred-output flag at $94 (OpenROMs)
};

// KERNAL entry and variables.
constexpr uint16_t kKernalLoad = 0xFFD5;
constexpr uint16_t kLoadVerifyFlag = 0x000A;  // BASIC's: 0 LOAD, else VERIFY
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kDeferredOutput = 0x0094;
constexpr uint16_t kMessageFlag = 0x009D;
constexpr uint16_t kSerialByte = 0x00A4;
constexpr uint16_t kEndAddress = 0x00AE;
constexpr uint16_t kFileNameLength = 0x00B7;
constexpr uint16_t kSecondaryAddress = 0x00B9;
constexpr uint16_t kDeviceNumber = 0x00BA;
constexpr uint16_t kFileNamePointer = 0x00BB;
constexpr uint16_t kLinePointer = 0x00D1;
constexpr uint16_t kCursorRow = 0x00D6;
constexpr uint16_t kScreenPage = 0x0288;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusEnd = 0x40;
constexpr uint8_t kStatusVerifyMismatch = 0x10;
constexpr uint8_t kLoadFailed = 4;  // A after a failed LOAD

constexpr uint8_t kUnlistenByte = 0x3F;
constexpr uint8_t kUntalkByte = 0x5F;

// Where DolphinDOS's and the JiffyDOS family's send goes on past its
// handshake with the drive.
constexpr uint16_t kAfterSendShortcut = 0xEDDC;
// The drive the fast-host ROM sets talk to over their own cable.
constexpr uint8_t kHostDrive = 8;

// Drive cycles that one trapped fetch may spend waiting for talk bytes, all
// of its waits together. A device that gives nothing within it leaves the
// ROM's own routine to run.
constexpr uint32_t kTalkSpinLimit = 10'000'000;

// The routine tables: the stock KERNAL's addresses, which DolphinDOS and the
// JiffyDOS family keep, and the OpenROMs KERNAL's.
struct TrapEntry {
    uint16_t address;
    SerialTrapClass trap;
};
inline constexpr TrapEntry kStockEntries[] = {
    {0xED0C, kListen},   {0xED09, kTalk},     {0xEDB9, kSecond},   {0xEDC7, kSecond},
    {0xEDDD, kSendByte}, {0xFFA8, kSendByte}, {0xEDFE, kUnlisten}, {0xEDEF, kUntalk},
    {0xEE13, kReceive},
};
inline constexpr TrapEntry kOpenRomsEntries[] = {
    {0xF4CD, kListen},   {0xF3F7, kTalk},     {0xE6B7, kSecond},   {0xE572, kSecond},
    {0xF388, kSecond},   {0xFA09, kSendByte}, {0xF0C9, kSendByte}, {0xFABE, kSendA4},
    {0xFD09, kUnlisten}, {0xF9B6, kUntalk},   {0xF888, kReceive},  {0xEF21, kReceive},
    {0xFB91, kClearDeferred},
};

// The drive cycles left for one trapped fetch.
struct TalkSpin {
    uint32_t left = kTalkSpinLimit;
};
// A byte the device has ready, else one it sends within what is left of the
// spin; false when none comes.
bool take_talk_byte(IIecDevice& device, uint8_t* byte, bool* eoi, TalkSpin& spin);

// Steps 1 and 2 of the LOAD trap: the loader's answer, 1 loaded, 2 or 3
// failed, anything else not served.
int serve_kernal_load(Loader& loader);
bool kernal_load_served(int result);
// The KERNAL side of a served LOAD: the status, the messages and, under the
// soft KERNAL, BASIC's RUN.
void finish_kernal_load(Memory* memory, bool loaded);

// One of the class traps at the processor's PC.
struct SerialTrapCall {
    Loader* loader = nullptr;
    Memory* memory = nullptr;
    uint16_t pc = 0;
    uint8_t a = 0;   // low byte of the accumulator
    uint8_t sp = 0;  // low byte of the stack pointer
    // The 6510's fast-host filter and DolphinDOS device override; the 65816
    // has neither, nor the OpenROMs error report of a receive.
    bool fast_host_rules = false;
    bool report_pending_errors = false;
    TalkSpin* spin = nullptr;
};
// A served trap: the registers to set, then a return to the caller.
struct SerialTrapResult {
    std::optional<uint8_t> accumulator;
    bool carry = false;
    // UNLISTEN and UNTALK clear I as CLI does (the 6510 only).
    bool clear_interrupts = false;
};
std::optional<SerialTrapResult> serve_serial_class_trap(const SerialTrapCall& call);

}  // namespace kernal_traps

// The class of an address in the OpenROMs table or the stock table (the stock
// KERNAL, DolphinDOS and the JiffyDOS family). Both tables are built once, on
// the first call.
uint8_t cpu6510_classify_serial_trap(bool openroms, uint16_t address);

// "SEARCHING FOR " name (or "SEARCHING") and, unless failed, "LOADING", as
// the KERNAL prints them when $9D allows; never under the soft KERNAL.
void maybe_print_load_messages(Memory* memory, bool failed);

// DolphinDOS's LISTEN and TALK for devices 0-7 from its own LOAD, SAVE and
// OPEN code go to the device a wedge command selected.
uint8_t maybe_override_dolphin_fast_host_command(Memory* memory, uint8_t sp, Loader* loader, bool dolphin,
                                                 uint8_t command);
