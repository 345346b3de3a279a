// The KERNAL's LOAD and serial-bus routines served on the host side: the
// routine tables by KERNAL address, the LOAD messages and the class traps,
// for both machine processors.
#include "core/traps/kernal_serial_traps.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"

using namespace kernal_traps;

namespace kernal_traps::detail {
namespace {
// Builds, at compile time, one bitmask of hook bits per KERNAL address, indexed by the address
// minus kKernalBase. Bits are ORed, so one address can carry several hooks. Every address from
// $ED80 through $F90F also gets the DolphinDOS talk-range bit on top of whatever it already has.
constexpr HookTable make_hook_table() {
    HookTable t;
    for (const TrapEntry& e : kStockEntries) t.at[e.address - kKernalBase] |= kHookStockClass;
    for (const TrapEntry& e : kOpenRomsEntries) t.at[e.address - kKernalBase] |= kHookOpenRomsClass;
    t.at[kKernalLoad - kKernalBase] |= kHookLoad;
    for (const uint16_t a : {0xFC7E, 0xFC84, 0xFC87}) t.at[a - kKernalBase] |= kHookOpenRomsOpen;
    t.at[0xF48F - kKernalBase] |= kHookDolphinDevice;
    for (const uint16_t a : {0xE5CD, 0xE5CF, 0xE5D1, 0xE5D4}) t.at[a - kKernalBase] |= kHookWedge;
    t.at[0xEDD6 - kKernalBase] |= kHookShortcut;
    for (const uint16_t a : {0xF9E5, 0xFBAA, 0xFBAF}) t.at[a - kKernalBase] |= kHookJiffyReceive;
    for (uint32_t a = 0xED80; a <= 0xF90F; ++a) t.at[a - kKernalBase] |= kHookDolphinTalkRange;
    return t;
}
}  // namespace
// Being constexpr, the hook table needs no setup at run time, unlike the two trap tables below,
// which are filled on first use.
constexpr HookTable kHookTable = make_hook_table();
}  // namespace kernal_traps::detail

namespace {

using TrapTable = std::array<uint8_t, 0x10000>;

// These tables are indexed by the full 16-bit address and hold the trap class of each KERNAL
// entry. Addresses absent from the entry lists stay 0. Where an address appears twice in a list,
// the later entry wins.
TrapTable kStockTrapTable{};
TrapTable kOpenRomsTrapTable{};
// The once_flag lets build_tables run a single time even when lookups come from several threads at
// once.
std::once_flag tables_built;

void build_tables() {
    for (const TrapEntry& e : kStockEntries) kStockTrapTable[e.address] = e.trap;
    for (const TrapEntry& e : kOpenRomsEntries) kOpenRomsTrapTable[e.address] = e.trap;
}

void ensure_tables() { std::call_once(tables_built, build_tables); }

bool listen_or_talk_class(uint8_t trap) { return trap == kListen || trap == kTalk; }

}  // namespace

// Each lookup first makes sure the tables are built, then answers from the OpenROMs table or the
// stock KERNAL's table.
uint8_t cpu6510_classify_serial_trap(bool openroms, uint16_t address) {
    ensure_tables();
    return openroms ? kOpenRomsTrapTable[address] : kStockTrapTable[address];
}

// Prints the KERNAL's LOAD messages on the host side. It does nothing under the soft KERNAL, and
// nothing when the message flag, read as signed, is 1-127. With the flag at 0 or with bit 7 set,
// the messages are printed.
void maybe_print_load_messages(Memory* memory, bool failed) {
    if (memory == nullptr || memory->rom_profile == rom_profiles::SoftKernal) return;
    Memory& m = *memory;
    if (int8_t(m.read_byte_no_io(kMessageFlag)) > 0) return;
    std::string name;
    const uint8_t length = m.read_byte_no_io(kFileNameLength);
    const uint16_t pointer = m.read_word_no_io(kFileNamePointer);
    // A name length of 0 gives an empty name. The name pointer plus the index wraps at 16 bits.
    for (uint16_t i = 0; i < length; ++i) name.push_back(char(m.read_byte_no_io(uint16_t(pointer + i))));
    vantrel::softkernal::print_kernal_load_messages(m, name, !failed);
    // The KERNAL's line pointer follows the cursor the messages moved.
    const uint16_t offset = uint16_t(m.read_byte_no_io(kCursorRow) * 40);
    const uint8_t page = m.read_byte_no_io(kScreenPage);
    m.write_byte_no_io(kLinePointer, uint8_t(offset));
    m.write_byte_no_io(kLinePointer + 1, uint8_t((page == 0 ? 4 : page) + (offset >> 8)));
}

// Redirects the device of LISTEN ($20) and TALK ($40) commands, but only for device bits 0-7 and
// only when DolphinDOS itself made the call. For example, LISTEN $20 with device 10 selected
// becomes $2A. Any other command comes back unchanged.
uint8_t maybe_override_dolphin_fast_host_command(Memory* memory, uint8_t sp, Loader* loader, bool dolphin,
                                                 uint8_t command) {
    // The return addresses of DolphinDOS's own calls of LISTEN and TALK.
    static constexpr uint16_t kDolphinCallers[] = {0xF27C, 0xF3E5, 0xF60F, 0xF64A, 0xF67E};
    if (!dolphin || loader == nullptr || memory == nullptr) return command;
    const uint8_t role = command & 0xE0;
    if ((role != 0x20 && role != 0x40) || (command & 0x18) != 0) return command;
    // This is the word just above the 8-bit stack pointer in page 1, compared as it stands against
    // the caller list.
    const uint16_t caller = memory->read_word_no_io(uint16_t(0x0101 + sp));
    bool from_dolphin = false;
    for (const uint16_t c : kDolphinCallers) from_dolphin = from_dolphin || c == caller;
    if (!from_dolphin) return command;
    const uint8_t device = loader->selected_fast_host_device_number();
    // A selected device below 8 leaves the command as it is.
    return device >= 8 ? uint8_t(role | device) : command;
}

// A byte the device already has ready is taken without spending anything. Otherwise the device
// spins for one against the shared budget. The spent amount is clamped, so spin.left stops at zero
// instead of wrapping, and an exhausted budget means no spinning at all.
bool kernal_traps::take_talk_byte(IIecDevice& device, uint8_t* byte, bool* eoi, TalkSpin& spin) {
    if (device.get_serial_trap_talk_byte(byte, eoi)) return true;
    if (spin.left == 0) return false;
    uint32_t spent = 0;
    const bool got = device.spin_for_talk_byte(byte, eoi, spin.left, &spent);
    spin.left -= std::min(spent, spin.left);
    return got;
}

// The host LOAD is asked first, unless a real drive is in use. The real-drive load is asked when
// the drive is in use at entry or after the host LOAD declined. Otherwise 0 is returned, which
// counts as not served.
int kernal_traps::serve_kernal_load(Loader& loader) {
    if (!loader.using_real_drive()) {
        const int r = loader.handle_kernal_load();
        if (kernal_load_served(r)) return r;
    }
    if (loader.using_real_drive()) return loader.handle_fast_host_real_drive_load(false);
    return 0;
}

// Results 1-3 count as served; anything else leaves LOAD to the ROM.
bool kernal_traps::kernal_load_served(int result) { return result >= 1 && result <= 3; }

void kernal_traps::finish_kernal_load(Memory* memory, bool loaded) {
    // A VERIFY that found a difference ends as the ROM's own does: carry
    // clear, and ST bit 4 for BASIC to report.
    if (memory != nullptr) {
        // The mismatch bit is kept only during a VERIFY; a plain LOAD that succeeds writes bare
        // kStatusOk. A failed load writes kStatusEnd.
        const bool verify = memory->read_byte_no_io(kLoadVerifyFlag) != 0;
        const uint8_t mismatch = verify ? memory->read_byte_no_io(kStatus) & kStatusVerifyMismatch : 0;
        memory->write_byte_no_io(kStatus, loaded ? uint8_t(kStatusOk | mismatch) : kStatusEnd);
    }
    maybe_print_load_messages(memory, !loaded);
    if (loaded && memory != nullptr && memory->rom_profile == rom_profiles::SoftKernal)
        SoftKernalRuntime::queue_basic_run_after_kernal_load(*memory);
}

// Returns nullopt to let the ROM run its own routine, and a result when the host served the call.
// The address is classified first, then fast-host rules filter the call, then the class is served.
std::optional<SerialTrapResult> kernal_traps::serve_serial_class_trap(const SerialTrapCall& call) {
    if (call.loader == nullptr) return std::nullopt;
    Loader& loader = *call.loader;
    Memory* memory = call.memory;
    const bool openroms = loader.open_roms != 0;
    const uint8_t trap = cpu6510_classify_serial_trap(openroms, call.pc);
    if (trap == kNone || !loader.drive_needs_serial_traps()) return std::nullopt;

    const int32_t profile = memory != nullptr ? memory->rom_profile : rom_profiles::StockKernal;
    const bool fast_host = call.fast_host_rules && memory != nullptr && fast_host_rom_set(profile);
    const bool dolphin = fast_host && dolphin_dos(profile);
    // Without memory only the serial byte cell is answered, from the call's A; every other address
    // reads 0.
    auto read = [&](uint16_t address) {
        if (memory != nullptr) return memory->read_byte_no_io(address);
        return address == kSerialByte ? call.a : uint8_t(0);
    };
    auto store = [&](uint16_t address, uint8_t value) {
        if (memory != nullptr) memory->write_byte_no_io(address, value);
    };
    auto override_command = [&](uint8_t command) {
        if (!call.fast_host_rules) return command;
        return maybe_override_dolphin_fast_host_command(memory, call.sp, &loader, dolphin, command);
    };
    auto trap_device = [&]() -> IIecDevice* {
        IIecDevice* device = loader.active_serial_trap_device();
        return device != nullptr && device->needs_serial_traps() ? device : nullptr;
    };
    // Injects the command and sets status OK. The result asks for interrupts to be cleared when
    // the trap is UNLISTEN or UNTALK, or when the byte sent is one of them.
    auto inject = [&](uint8_t command) {
        loader.inject_drive_serial_trap(command);
        store(kStatus, kStatusOk);
        SerialTrapResult r;
        r.clear_interrupts = trap == kUnlisten || trap == kUntalk || command == kUnlistenByte ||
                             command == kUntalkByte;
        return std::optional<SerialTrapResult>(r);
    };
    // For example, TALK with A = 8 gives $48, and LISTEN with A = 8 gives $28.
    const uint8_t role_bits = trap == kListen ? 0x20 : 0x40;

    // Under fast-host rules, a call not meant for a trapped device is left to the ROM before any
    // state changes. The override here reads memory only, so repeating it at the LISTEN/TALK case
    // below gives the same command.
    if (fast_host) {
        bool passes = true;
        if (listen_or_talk_class(trap)) {
            passes = loader.should_trap_serial_command(override_command(uint8_t(call.a | role_bits)));
        } else if (trap == kSecond || trap == kSendByte || trap == kUnlisten || trap == kUntalk) {
            passes = trap_device() != nullptr;
        } else if (trap == kSendA4) {
            passes = loader.should_trap_serial_command(read(kSerialByte));
        }
        if (!passes) return std::nullopt;
    }

    switch (trap) {
        case kListen:
        case kTalk: {
            const uint8_t command = override_command(uint8_t(call.a | role_bits));
            loader.observe_serial_trap_command(command);
            if (!loader.should_trap_serial_command(command)) return std::nullopt;
            return inject(command);
        }
        case kSecond: {
            if (trap_device() == nullptr) return std::nullopt;
            uint8_t command = call.a;
            // On OpenROMs at $E572 the secondary is made an OPEN ($F0 bits). Elsewhere, A below
            // $10 gets $60, so 15 becomes $6F, and larger values pass as they are.
            if (openroms && call.pc == 0xE572) command = uint8_t(call.a | 0xF0);
            else if (call.a < 0x10) command = uint8_t(call.a | 0x60);
            return inject(command);
        }
        case kSendByte: {
            IIecDevice* device = trap_device();
            if (device == nullptr) return std::nullopt;
            // At this OpenROMs address the byte to send is in the serial byte cell, not in A.
            const bool from_buffer = openroms && call.pc == 0xF0C9;
            device->inject_serial_trap_data(from_buffer ? read(kSerialByte) : call.a);
            store(kStatus, kStatusOk);
            return SerialTrapResult{};
        }
        case kSendA4: {
            const uint8_t command = read(kSerialByte);
            // Only UNLISTEN, UNTALK, secondaries $60-$6F and $E0 and up are considered. A taken
            // command that is not trapped is still observed, and the ROM then sends it.
            const bool taken = command == kUnlistenByte || command == kUntalkByte ||
                               (command >= 0x60 && command <= 0x6F) || command >= 0xE0;
            if (!taken) return std::nullopt;
            if (loader.should_trap_serial_command(command)) return inject(command);
            loader.observe_serial_trap_command(command);
            return std::nullopt;
        }
        case kUnlisten:
        case kUntalk:
            // Without a trap device, the active device is forgotten and the ROM runs its routine.
            if (trap_device() != nullptr) return inject(trap == kUnlisten ? kUnlistenByte : kUntalkByte);
            loader.active_serial_device = nullptr;
            return std::nullopt;
        case kReceive: {
            IIecDevice* device = trap_device();
            if (device == nullptr) return std::nullopt;
            uint8_t byte = 0;
            bool eoi = false;
            TalkSpin own_spin;
            // A byte is taken only while the drive talks. Without a spin budget from the caller, a
            // local one is used. EOI turns into the end status.
            if (device->expecting_talk_data() && take_talk_byte(*device, &byte, &eoi, call.spin ? *call.spin : own_spin)) {
                if (openroms) store(kSerialByte, byte);
                store(kStatus, eoi ? kStatusEnd : kStatusOk);
                SerialTrapResult r;
                r.accumulator = byte;
                return r;
            }
            // When no byte comes, OpenROMs with error reporting on receives any pending drive
            // error once. The error is cleared after reporting, and the call returns with carry
            // set and the end status.
            if (!call.report_pending_errors || !openroms) return std::nullopt;
            const std::string error = device->pending_basic_error_for_serial_trap();
            if (error.empty()) return std::nullopt;
            loader.report_basic_error(error);
            device->clear_pending_basic_error_for_serial_trap();
            store(kStatus, kStatusEnd);
            SerialTrapResult r;
            r.carry = true;
            return r;
        }
        // Served only while the drive talks: the deferred-output cell is cleared and A returns as
        // 0.
        case kClearDeferred: {
            IIecDevice* device = trap_device();
            if (device == nullptr || !device->expecting_talk_data()) return std::nullopt;
            store(kDeferredOutput, 0);
            SerialTrapResult r;
            r.accumulator = 0;
            return r;
        }
        default:
            return std::nullopt;
    }
}
