#pragma once

// What the opcode fetch asks of the host code above the processor: where the
// soft KERNAL and the host traps may act, and whom to call there. The filters
// are inline, so that the fetch tests them without a call; the entries are
// defined by the soft KERNAL and the traps (the 6510's host traps are the
// Cpu members host_traps() and its LOAD hooks).

#include <cstdint>

#include "core/common/rom_profiles.h"

class Cpu;
class Memory;
class Loader;

// Consulted at every opcode fetch under the soft KERNAL profile; true when it
// emulated the routine at PC.
bool handle_softkernal_cpu_trap(Cpu& cpu, Memory& memory, Loader* loader);
// The fetches it may answer: CHRGET and CHRGOT in zero page, and the BASIC
// ($A000-$BFFF, 8 KB block 5) and KERNAL ($E000-$FFFF, block 7) areas; a
// fetch anywhere else (code at $C000 too) need not ask.
constexpr bool softkernal_traps_at(uint16_t pc) {
    return ((0xA0u >> (pc >> 13)) & 1u) != 0 || pc == 0x0073 || pc == 0x0079;
}

namespace kernal_traps {

// The ROM sets by the memory map's profile number.
constexpr bool dolphin_dos(int32_t profile) { return profile == rom_profiles::DolphinDOS; }
constexpr bool jiffy_dos_family(int32_t profile) {
    return profile == rom_profiles::JiffyDOS || profile == rom_profiles::MaccJiffyDOS ||
           profile == rom_profiles::SuperCPU;
}
constexpr bool fast_host_rom_set(int32_t profile) { return dolphin_dos(profile) || jiffy_dos_family(profile); }

// Where the 6510's opcode-fetch hooks may act, for a test at the fetch
// before any of them is consulted.
enum HookAddress : uint16_t {
    kHookStockClass = 1 << 0,
    kHookOpenRomsClass = 1 << 1,
    kHookLoad = 1 << 2,
    kHookOpenRomsOpen = 1 << 3,      // $FC7E, $FC84, $FC87
    kHookDolphinDevice = 1 << 4,     // $F48F
    kHookWedge = 1 << 5,             // $E5CD, $E5CF, $E5D1, $E5D4
    kHookShortcut = 1 << 6,          // $EDD6
    kHookJiffyReceive = 1 << 7,      // $F9E5, $FBAA, $FBAF
    kHookDolphinTalkRange = 1 << 8,  // $ED80-$F90F
};

namespace detail {
constexpr uint16_t kKernalBase = 0xE000;
struct HookTable {
    uint16_t at[0x2000] = {};
};
// Built at compile time by the traps, from their routine tables.
extern const HookTable kHookTable;
}  // namespace detail

// The hooks at an address; 0 below $E000.
inline uint16_t hook_addresses(uint16_t address) {
    return address < detail::kKernalBase ? 0 : detail::kHookTable.at[address - detail::kKernalBase];
}

// The hooks that can act under a ROM set.
constexpr uint16_t hooks_in_use(int32_t profile, bool openroms) {
    uint16_t mask = kHookLoad | (openroms ? kHookOpenRomsClass : kHookStockClass);
    if (openroms) mask |= kHookOpenRomsOpen;
    if (dolphin_dos(profile)) mask |= kHookDolphinDevice | kHookDolphinTalkRange | kHookWedge | kHookShortcut;
    if (jiffy_dos_family(profile)) mask |= kHookWedge | kHookJiffyReceive | kHookShortcut;
    return mask;
}

}  // namespace kernal_traps
