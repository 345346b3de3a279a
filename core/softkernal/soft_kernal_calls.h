#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Cpu;
class Memory;
class Loader;

// One public KERNAL entry point the soft KERNAL serves.
struct SoftKernalCallInfo {
    uint16_t address;
    const char* name;
};

struct SoftKernalDispatchResult {
    bool handled = false;
    bool implemented = false;
    uint16_t address = 0;
    std::string name;
    std::string message;
};

// The served entry points, in table order.
const std::vector<SoftKernalCallInfo>& soft_kernal_calls();
const SoftKernalCallInfo* find_kernal_call(uint16_t address);
// Performs the KERNAL routine at `address` and returns to its caller.
SoftKernalDispatchResult dispatch_softkernal_call(uint16_t address, Cpu& cpu, Memory& memory, Loader* loader);

// The VIC-II's start values ($D000-$D02E) as CINT writes them.
void write_vic_start_values(Memory& memory);
// IOINIT: both CIAs and the VIC-II's screen registers.
void io_init(Memory& memory);
// The stock KERNAL's RAM vectors $0314-$0333 as RESTOR sets them; the
// generated ROM holds them at $FD30 as the stock ROM does.
inline constexpr std::array<uint16_t, 16> kKernalDefaultVectors = {
    0xEA31, 0xFE66, 0xFE47, 0xF34A, 0xF291, 0xF20E, 0xF250, 0xF333,
    0xF157, 0xF1CA, 0xF6ED, 0xF13E, 0xF32F, 0xFE66, 0xF4A5, 0xF5ED,
};
// RESTOR: the KERNAL's RAM vectors $0314-$0333 to the stock routines.
void restore_kernal_vectors(Memory& memory);

// KERNAL file parameters for a named file, as SETNAM and SETLFS leave them:
// up to 64 bytes of the name at $0200, $B7 its length, logical file 1 in
// $B8, the secondary address in $B9, the device in $BA, $BB/$BC = $0200.
void set_filename_tuple(Memory& memory, const std::string& name, uint8_t device, uint8_t secondary);
// The $B7 bytes at $BB/$BC as the processor sees memory.
std::string read_filename_tuple(Memory& memory);

// Direct-mode text to be typed into the keyboard buffer when the machine idles.
void queue_direct_basic_command(Memory& memory, const std::string& text);
// Types the pending direct command when it fits the empty keyboard buffer.
bool service_pending_direct_command(Memory& memory);

// A BASIC first line holding SYS and an address, even behind junk.
struct SoftSysStub {
    uint16_t address = 0;
    uint16_t text_position = 0;
};
std::optional<SoftSysStub> scan_for_obfuscated_sys_stub(Memory& memory);
