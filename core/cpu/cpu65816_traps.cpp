// The SuperCPU's host traps: the soft KERNAL, the KERNAL's LOAD and its
// serial-bus routines, served at an instruction start in bank 0 as the 6510
// serves them at its opcode fetch, with results in the 65816's widths.
#include <string>

#include "core/cpu/cpu65816.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"

namespace {

constexpr uint16_t kKernalLoad = 0xFFD5;

// KERNAL variables.
constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kDeferredOutput = 0x0094;
constexpr uint16_t kMessageFlag = 0x009D;
constexpr uint16_t kSerialByte = 0x00A4;
constexpr uint16_t kEndAddress = 0x00AE;
constexpr uint16_t kFileNameLength = 0x00B7;
constexpr uint16_t kFileNamePointer = 0x00BB;
constexpr uint16_t kLinePointer = 0x00D1;
constexpr uint16_t kCursorRow = 0x00D6;
constexpr uint16_t kScreenPage = 0x0288;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusEnd = 0x40;
constexpr uint8_t kLoadFailed = 4;  // A after a failed LOAD
constexpr uint32_t kTalkSpinLimit = 10'000'000;

// The serial-bus routines by KERNAL address; the OpenROMs KERNAL has its own.
enum SerialTrap : uint8_t { kNone, kListen, kTalk, kSecond, kSendByte, kSendA4, kUnlisten, kUntalk, kReceive, kClearDeferred };

// Maps a program counter to the serial-bus routine it starts. Anything below $E000 returns kNone
// after one compare. Several addresses share a kind, such as $EDDD and the jump-table entry $FFA8.
// kSendA4 and kClearDeferred come only from OpenROMs addresses.
SerialTrap classify_serial_trap(bool openroms, uint16_t pc) {
    if (pc < 0xE000) return kNone;
    if (!openroms) {
        switch (pc) {
            case 0xED0C: return kListen;
            case 0xED09: return kTalk;
            case 0xEDB9: case 0xEDC7: return kSecond;
            case 0xEDDD: case 0xFFA8: return kSendByte;
            case 0xEDFE: return kUnlisten;
            case 0xEDEF: return kUntalk;
            case 0xEE13: return kReceive;
            default: return kNone;
        }
    }
    switch (pc) {
        case 0xF4CD: return kListen;
        case 0xF3F7: return kTalk;
        case 0xE6B7: case 0xE572: case 0xF388: return kSecond;
        case 0xFA09: case 0xF0C9: return kSendByte;
        case 0xFABE: return kSendA4;
        case 0xFD09: return kUnlisten;
        case 0xF9B6: return kUntalk;
        case 0xF888: case 0xEF21: return kReceive;
        case 0xFB91: return kClearDeferred;
        default: return kNone;
    }
}

// The messages the KERNAL's LOAD prints before and during a load.
void maybe_print_load_messages(Memory* memory, bool failed) {
    // Nothing is printed when there is no memory or under the soft KERNAL profile.
    if (memory == nullptr || memory->rom_profile == rom_profiles::SoftKernal) return;
    Memory& m = *memory;
    // The flag is read as signed, so messages print only when it is zero or has bit 7 set: $80
    // reads as -128 and prints, while $40 reads as 64 and returns.
    if (int8_t(m.read_byte_no_io(kMessageFlag)) > 0) return;
    std::string name;
    const uint8_t length = m.read_byte_no_io(kFileNameLength);
    const uint16_t pointer = m.read_word_no_io(kFileNamePointer);
    // Collects length bytes starting at the pointer, which wraps within 16 bits. A length of zero
    // gives an empty name.
    for (uint16_t i = 0; i < length; ++i) name.push_back(char(m.read_byte_no_io(uint16_t(pointer + i))));
    vantrel::softkernal::print_kernal_load_messages(m, name, !failed);
    // Points $D1/$D2 at the start of the cursor row, treating screen page 0 as page 4. Row 10 on
    // page 4 gives offset 400 ($190), so the low byte is $90 and the high byte is 4+1, giving
    // $0590.
    const uint16_t offset = uint16_t(m.read_byte_no_io(kCursorRow) * 40);
    const uint8_t page = m.read_byte_no_io(kScreenPage);
    m.write_byte_no_io(kLinePointer, uint8_t(offset));
    m.write_byte_no_io(kLinePointer + 1, uint8_t((page == 0 ? 4 : page) + (offset >> 8)));
}

}  // namespace

bool Cpu65816::softkernal_trap() {
    // Traps are served only while the program bank is 0.
    if (program_bank != 0) return false;
    take_base_registers();
    // Fails unless the profile is the soft KERNAL and the base Cpu trap handled this address.
    if (memory->rom_profile != rom_profiles::SoftKernal || !Cpu::softkernal_trap()) return false;
    // The soft KERNAL works on the 8-bit view (its returns pull through SP).
    take_base_registers();
    return true;
}

bool Cpu65816::check_supercpu_drive_traps() {
    // Host code between instructions (the soft BASIC's SYS and USR) may have
    // changed the 8-bit view.
    take_base_registers();
    // Order of checks: the soft KERNAL, then LOAD at $FFD5, then the serial routines. With no
    // loader, only the soft KERNAL can trap.
    if (program_bank != 0) return false;
    if (memory != nullptr && softkernal_trap()) return true;
    if (loader == nullptr) return false;
    if (PC == kKernalLoad && kernal_load_trap()) return true;
    return serial_bus_trap();
}

// Goes through a() so the value lands in the accumulator at the 65816's current width.
void Cpu65816::set_trap_accumulator(uint8_t value) { a(value); }

// Unwinds the JSR that reached the trapped routine, as RTS does: a JSR at $C000 pushed $C002, so
// PC becomes $C003. The registers are mirrored again after SP has moved.
void Cpu65816::return_from_trapped_call() {
    const uint8_t low = pop8();
    const uint8_t high = pop8();
    PC = uint16_t(((high << 8) | low) + 1);
    mirror_registers();
}

// Returns 1 to 3 when a load was served, otherwise 0. The virtual loader is tried only without a
// real drive. A result outside 1..3 on that path falls through to 0, not to the real-drive path.
int Cpu65816::serve_kernal_load() {
    if (!loader->using_real_drive()) {
        const int r = loader->handle_kernal_load();
        if (r >= 1 && r <= 3) return r;
    }
    if (loader->using_real_drive()) return loader->handle_fast_host_real_drive_load(false);
    return 0;
}

bool Cpu65816::kernal_load_trap() {
    const int r = serve_kernal_load();
    // Code 1 means loaded; 2 and 3 both report failure.
    if (r < 1 || r > 3) return false;
    const bool loaded = r == 1;
    // Sets the KERNAL LOAD results: carry set with A=4 on failure, status $00 or $40, and X/Y
    // taken from the end address at $AE/$AF.
    C = !loaded;
    set_trap_accumulator(loaded ? 0 : kLoadFailed);
    if (memory != nullptr) {
        memory->write_byte_no_io(kStatus, loaded ? kStatusOk : kStatusEnd);
        x(memory->read_byte_no_io(kEndAddress));
        y(memory->read_byte_no_io(kEndAddress + 1));
    }
    maybe_print_load_messages(memory, !loaded);
    // A BASIC RUN is queued only after a successful load under the soft KERNAL.
    if (loaded && memory != nullptr && memory->rom_profile == rom_profiles::SoftKernal)
        SoftKernalRuntime::queue_basic_run_after_kernal_load(*memory);
    return_from_trapped_call();
    return true;
}

bool Cpu65816::serial_bus_trap() {
    const bool openroms = loader->open_roms != 0;
    const SerialTrap trap = classify_serial_trap(openroms, PC);
    if (trap == kNone || !loader->drive_needs_serial_traps()) return false;
    // Only the low byte of the accumulator is used, whatever its width.
    const uint8_t a8 = uint8_t(accumulator);
    auto trap_device = [this]() -> IIecDevice* {
        IIecDevice* device = loader->active_serial_trap_device();
        // Yields null when no device is active or it does not want traps. Callers then return
        // false so the KERNAL code runs natively.
        return device != nullptr && device->needs_serial_traps() ? device : nullptr;
    };
    auto store = [this](uint16_t address, uint8_t value) {
        if (memory != nullptr) memory->write_byte_no_io(address, value);
    };
    // Shared exit for a served routine: status cleared, carry clear, return to the caller.
    auto finish = [&]() {
        store(kStatus, kStatusOk);
        C = false;
        return_from_trapped_call();
        return true;
    };
    auto inject = [&](uint8_t command) {
        loader->inject_drive_serial_trap(command);
        return finish();
    };

    switch (trap) {
        case kListen:
        case kTalk: {
            // Forms the bus command from the device number, e.g. device 8 gives $28 for LISTEN and
            // $48 for TALK. Every command is observed, even one that is then left to the KERNAL.
            const uint8_t command = uint8_t(a8 | (trap == kListen ? 0x20 : 0x40));
            loader->observe_serial_trap_command(command);
            if (!loader->should_trap_serial_command(command)) return false;
            return inject(command);
        }
        case kSecond: {
            if (trap_device() == nullptr) return false;
            uint8_t command = a8;
            // At OpenROMs $E572 the high nibble is forced to $F. Elsewhere a value below $10 gets
            // $60 added (2 becomes $62), and larger values pass through unchanged.
            if (openroms && PC == 0xE572) command = uint8_t(a8 | 0xF0);
            else if (a8 < 0x10) command = uint8_t(a8 | 0x60);
            return inject(command);
        }
        case kSendByte: {
            IIecDevice* device = trap_device();
            if (device == nullptr) return false;
            // The OpenROMs routine at $F0C9 sends the byte held in $A4 rather than A.
            const bool from_buffer = openroms && PC == 0xF0C9 && memory != nullptr;
            device->inject_serial_trap_data(from_buffer ? memory->read_byte_no_io(kSerialByte) : a8);
            return finish();
        }
        case kSendA4: {
            const uint8_t command = memory != nullptr ? memory->read_byte_no_io(kSerialByte) : a8;
            // Only UNLISTEN $3F, UNTALK $5F, secondaries $60–$6F and values from $E0 up are
            // considered. An untrapped one is observed and left to run natively.
            const bool taken = command == 0x3F || command == 0x5F || (command >= 0x60 && command <= 0x6F) ||
                               command >= 0xE0;
            if (!taken) return false;
            if (loader->should_trap_serial_command(command)) return inject(command);
            loader->observe_serial_trap_command(command);
            return false;
        }
        case kUnlisten:
        case kUntalk:
            if (trap_device() != nullptr) return inject(trap == kUnlisten ? 0x3F : 0x5F);
            // With no trapping device the active device is cleared and the KERNAL's own routine
            // runs.
            loader->active_serial_device = nullptr;
            return false;
        case kReceive: {
            IIecDevice* device = trap_device();
            if (device == nullptr || !device->expecting_talk_data()) return false;
            uint8_t byte = 0;
            bool eoi = false;
            // A buffered byte is taken first. Failing that, it spins up to kTalkSpinLimit, and if
            // both fail the KERNAL's receive runs instead.
            if (!device->get_serial_trap_talk_byte(&byte, &eoi) && !device->spin_for_talk_byte(&byte, &eoi, kTalkSpinLimit))
                return false;
            set_trap_accumulator(byte);
            if (openroms) store(kSerialByte, byte);
            // EOI on the received byte is reported as status $40.
            store(kStatus, eoi ? kStatusEnd : kStatusOk);
            C = false;
            return_from_trapped_call();
            return true;
        }
        case kClearDeferred: {
            IIecDevice* device = trap_device();
            if (device == nullptr || !device->expecting_talk_data()) return false;
            // Clears the deferred output byte at $94 and returns with A=0.
            store(kDeferredOutput, 0);
            set_trap_accumulator(0);
            C = false;
            return_from_trapped_call();
            return true;
        }
        case kNone:
            break;
    }
    return false;
}
