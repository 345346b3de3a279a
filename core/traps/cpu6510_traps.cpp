// The 6510's host traps at its opcode fetch: the KERNAL's LOAD served by the
// loader, and the KERNAL's serial-bus routines handed to the serial device
// that asks for them, with the DolphinDOS and JiffyDOS-family variants. The
// BASIC-level commands of the same hook point are in host_drive_commands.cpp.
#include <optional>

#include "core/cpu/cpu.h"
#include "core/traps/host_drive_commands.h"
#include "core/traps/kernal_serial_traps.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"

using namespace kernal_traps;

namespace {

constexpr uint16_t kStackPage = 0x0100;
// The JiffyDOS receive loop, and where its paths go on once a byte is in.
constexpr uint16_t kJiffyReceiveLoop = 0xF9E5;
constexpr uint16_t kJiffyAfterReceive = 0xF9E8;
constexpr uint16_t kJiffyOtherDevice = 0xFC23;

IIecDevice* talking_device(Loader& loader) {
    IIecDevice* device = loader.active_serial_trap_device();
    return device != nullptr && device->expecting_talk_data() ? device : nullptr;
}

}  // namespace

int Cpu::serve_kernal_load() {
    // ST starts clear, as the ROM's LOAD clears it, so that only this load's
    // VERIFY differences remain in it.
    if (memory != nullptr) memory->write_byte_no_io(kStatus, kStatusOk);
    return kernal_traps::serve_kernal_load(*loader);
}

void Cpu::apply_kernal_load_result(bool loaded) {
    C = !loaded;
    a(loaded ? 0 : kLoadFailed);
    if (memory != nullptr) {
        x(memory->read_byte_no_io(kEndAddress));
        y(memory->read_byte_no_io(kEndAddress + 1));
    }
    finish_kernal_load(memory, loaded);
}

Cpu::HostTrapExit Cpu::fetch_load_trap() {
    const int r = serve_kernal_load();
    if (!kernal_load_served(r)) return HostTrapExit::None;
    apply_kernal_load_result(r == 1);
    pending_trap_cycles = 6;
    trap_instruction_cycles = 6;
    if (memory == nullptr) {
        rts();
        return HostTrapExit::Return;
    }
    // Back to the caller of $FFD5 without a bus access; the return address
    // wraps inside the stack page as RTS takes it.
    const uint8_t* ram = memory->ram();
    const uint8_t low = ram[kStackPage | uint8_t(SP + 1)];
    const uint8_t high = ram[kStackPage | uint8_t(SP + 2)];
    SP = uint8_t(SP + 2);
    PC = uint16_t(((high << 8) | low) + 1);
    return HostTrapExit::Return;
}

Cpu::HostTrapExit Cpu::host_traps(uint16_t pc, uint16_t hooks) {
    Loader& l = *loader;
    const bool openroms = l.open_roms != 0;
    // The ROM set is the memory map's; without one only the stock hooks act.
    const int32_t profile = memory != nullptr ? memory->rom_profile : rom_profiles::StockKernal;
    const bool dolphin = dolphin_dos(profile);
    const bool jiffy = jiffy_dos_family(profile);
    const bool fast_host = dolphin || jiffy;
    const bool openroms_screen = openroms && memory != nullptr;

    // Served hooks that set their results return through here.
    auto back_to_caller = [this] {
        rts();
        return HostTrapExit::Return;
    };
    auto store = [this](uint16_t address, uint8_t value) {
        if (memory != nullptr) memory->write_byte_no_io(address, value);
    };

    if (hooks & kHookLoad) {
        if (const HostTrapExit exit = fetch_load_trap(); exit != HostTrapExit::None) return exit;
    }
    if (openroms_screen) {
        const HostTrapExit exit = host_commands::openroms_hooks(*this, hooks);
        if (exit == HostTrapExit::Return) return back_to_caller();
        if (exit != HostTrapExit::None) return exit;
    }

    TalkSpin spin;
    if (fast_host) {
        // With several devices the LISTEN and TALK a ROM set sends over
        // its own paths still pick the device the next traps talk to.
        const IecBus* bus = l.serial_bus();
        if ((hooks & kHookStockClass) && bus != nullptr && bus->attached_device_count() > 1) {
            const uint8_t trap = cpu6510_classify_serial_trap(false, pc);
            switch (trap) {
                case kListen:
                case kTalk: {
                    const uint8_t role = trap == kListen ? 0x20 : 0x40;
                    l.observe_serial_trap_command(
                        maybe_override_dolphin_fast_host_command(memory, SP, &l, dolphin, uint8_t(a() | role)));
                    break;
                }
                case kUnlisten:
                case kUntalk:
                    l.active_serial_device = nullptr;
                    break;
                default:
                    break;
            }
        }

        const HostTrapExit exit = host_commands::fast_host_hooks(*this, hooks, spin);
        if (exit == HostTrapExit::Return) return back_to_caller();
        if (exit != HostTrapExit::None) return exit;

        if (hooks & kHookShortcut) {
            const IIecDevice* talker = talking_device(l);
            const uint8_t device_number = memory->read_byte_no_io(kDeviceNumber);
            const bool shortcut = (dolphin && talker != nullptr) || (talker != nullptr && device_number != kHostDrive) ||
                                  (dolphin && l.selected_fast_host_device_number() != kHostDrive &&
                                   memory->read_byte_no_io(kSecondaryAddress) == 1);
            if (shortcut) {
                I = false;
                PC = kAfterSendShortcut;
                return HostTrapExit::Jump;
            }
        }

        if (hooks & kHookJiffyReceive) {
            IIecDevice* talker = talking_device(l);
            uint8_t byte = 0;
            bool eoi = false;
            if (talker != nullptr && take_talk_byte(*talker, &byte, &eoi, spin)) {
                const bool other_device = memory->read_byte_no_io(kDeviceNumber) != kHostDrive;
                // $FBAA and $FBAF: a file from a drive other than 8 is loaded on the host side.
                if (pc != kJiffyReceiveLoop && other_device) {
                    const int r = l.handle_fast_host_real_drive_load(false);
                    if (kernal_load_served(r)) {
                        // The rest of the file came with the load: the bytes
                        // the device still holds are taken off it.
                        for (bool end = eoi; !end;) {
                            uint8_t rest = 0;
                            if (!take_talk_byte(*talker, &rest, &end, spin)) break;
                        }
                        a(byte);
                        store(kSerialByte, byte);
                        store(kStatus, r == 1 ? kStatusOk : kStatusEnd);
                        I = false;
                        C = r != 1;
                        return back_to_caller();
                    }
                }
                a(byte);
                store(kSerialByte, byte);
                store(kStatus, eoi ? kStatusEnd : kStatusOk);
                I = false;
                C = false;
                if (pc == kJiffyReceiveLoop) {
                    PC = kJiffyAfterReceive;
                    return HostTrapExit::Jump;
                }
                if (!other_device) return back_to_caller();
                PC = kJiffyOtherDevice;
                return HostTrapExit::Jump;
            }
        }
    }

    if (hooks & (kHookStockClass | kHookOpenRomsClass)) {
        SerialTrapCall call;
        call.loader = &l;
        call.memory = memory;
        call.pc = pc;
        call.a = a();
        call.sp = SP;
        call.fast_host_rules = true;
        call.report_pending_errors = true;
        call.spin = &spin;
        if (const std::optional<SerialTrapResult> served = serve_serial_class_trap(call)) {
            if (served->accumulator) a(*served->accumulator);
            C = served->carry;
            if (served->clear_interrupts) {
                // As CLI: an IRQ waiting now is taken after the next instruction.
                if (I) irq_delay = true;
                I = false;
            }
            return back_to_caller();
        }
    }
    return HostTrapExit::None;
}
