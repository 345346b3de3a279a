// The status snapshot: drives, tape, tapecart, cartridge, processor, jam,
// status message and SID levels, read from the machine in one pass.
#include "core/system/emulator_status.h"

#include <chrono>
#include <cmath>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/disk_guesser.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/memory.h"
#include "core/common/rom_profiles.h"

namespace vantrel {

namespace {

// Entries cover devices 8 to 11 at indices 0 to 3.
constexpr int32_t kFirstDevice = 8;
constexpr int32_t kDriveEntries = 4;
constexpr int32_t kSuperCpuFastMhz = 20;
// 106 % is the first speed that counts as running in warp.
constexpr int32_t kWarpIndicatorAbove = 105;
// Shown in place of a name when the flash menu's index lies past its entries.
constexpr const char* kDtvFlashReady = "[READY]";

EmulatorStatusDrive* entry_for(EmulatorStatusSnapshot& s, int32_t device) {
    // Numbers outside 8 to 11 give nullptr, which callers skip; device 10 maps to drives[2].
    if (device < kFirstDevice || device >= kFirstDevice + kDriveEntries) return nullptr;
    return &s.drives[size_t(device - kFirstDevice)];
}

// A drive switched on without a disk still shows as present, empty.
void apply_switched_on(EmulatorStatusDrive& entry, bool switched_on) {
    // An entry already present, or a drive switched off, is left alone; otherwise has_disk becomes
    // true with an empty label even though no disk was reported.
    if (entry.present || !switched_on) return;
    entry.present = true;
    entry.has_disk = true;
    entry.write_protected = false;
    entry.label.clear();
}

void apply_host_drives(EmulatorStatusSnapshot& s, const EmulatorStatusHostContext& context) {
    // Slots are copied in order, so two slots with the same device leave the later one's values,
    // and a device outside 8 to 11 is dropped. The source is the host when a disk or power is
    // reported.
    for (const EmulatorStatusHostDrive& slot : context.drives) {
        EmulatorStatusDrive* entry = entry_for(s, slot.device);
        if (!entry) continue;
        entry->device = slot.device;
        entry->present = slot.has_disk;
        entry->has_disk = slot.has_disk;
        entry->write_protected = slot.write_protected;
        entry->busy = slot.busy;
        entry->switched_on = slot.switched_on;
        entry->label = slot.label;
        entry->source = slot.has_disk || slot.switched_on ? EmulatorStatusDrive::kSourceHost
                                                          : EmulatorStatusDrive::kSourceNone;
        apply_switched_on(*entry, slot.switched_on);
    }
    const EmulatorStatusDriveOverride& o = context.drive_override;
    // The override is applied after the slots, so it wins over the slot for its device; unset
    // fields fall back to false, an empty label and device 8.
    if (!o.present) return;
    EmulatorStatusDrive* entry = entry_for(s, o.device.value_or(kFirstDevice));
    if (!entry) return;
    const bool has_disk = o.has_disk.value_or(false);
    entry->present = has_disk;
    entry->has_disk = has_disk;
    entry->write_protected = o.write_protected.value_or(false);
    entry->busy = o.busy.value_or(false);
    entry->label = o.label.value_or(std::string());
    entry->switched_on = o.switched_on;
    entry->source = EmulatorStatusDrive::kSourceHost;
    apply_switched_on(*entry, o.switched_on);
}

bool serial_bus_busy(const IecBus& bus) {
    // Busy while a command runs or its window still has cycles, or when any attached device
    // reports drive activity; null device entries are skipped.
    if (bus.command_active || bus.command_window > 0) return true;
    for (const IIecDevice* device : bus.devices) {
        if (device && device->iec_drive_active()) return true;
    }
    return false;
}

void read_tape(EmulatorStatusSnapshot& s, const C64& machine) {
    // Called only when a datasette exists; file_name stays empty unless a tape is attached and the
    // loader has a path.
    const Datasette& d = *machine.datasette;
    EmulatorStatusTape& tape = s.tape;
    tape.attached = d.tape_loaded;
    tape.playing = d.transport_running();
    tape.recording = d.record_key;
    tape.writable = d.writable;
    tape.blank = d.blank;
    tape.counter = tape_counter_digits(d.tape_counter);
    // A tape taken out of an archive goes by its name there, not its
    // temporary file's.
    if (tape.attached && machine.loader && !machine.loader->tape_path.empty()) {
        tape.file_name = DiskGuesser::strip_temporary_prefix(machine.loader->tape_path);
    }
}

void read_cartridge(EmulatorStatusSnapshot& s, const C64& machine) {
    if (const ExpansionPort* port = machine.expansion_port.get()) {
        bool any = false;
        // With an expansion port every slot's fields are filled, and the summary comes from the
        // main slot only if some slot is loaded: a loaded cartridge outside the main slot, with
        // the main slot empty, gives loaded true with type NONE.
        for (int i = 0; i < ExpansionPort::kSlots; ++i) {
            const Cartridge* c = port->slot(i);
            s.slot_active[size_t(i)] = c && c->loaded;
            s.slot_type_names[size_t(i)] = c ? c->type_name() : "NONE";
            s.slot_names[size_t(i)] = port->name(i);
            any = any || s.slot_active[size_t(i)];
        }
        if (!any) return;
        const Cartridge* main = port->slot(ExpansionPort::kMainSlot);
        s.cartridge.loaded = true;
        s.cartridge.active = true;
        s.cartridge.type_name = main ? main->type_name() : "NONE";
        s.cartridge.name = main ? main->name : std::string();
        s.cartridge.bank = main ? int32_t(main->bank) : 0;
        return;
    }
    // Without a port the loader's cartridge is used, and its name is copied even when it is not
    // loaded.
    const Cartridge* c = machine.loader ? machine.loader->cartridge : nullptr;
    if (!c) return;
    s.cartridge.name = c->name;
    if (!c->loaded) return;
    s.cartridge.loaded = true;
    s.cartridge.active = true;
    s.cartridge.type_name = c->type_name();
    s.cartridge.bank = int32_t(c->bank);
}

void read_voice_meters(EmulatorStatusSnapshot& s, const C64& machine) {
    // Nothing is read when the first SID slot is empty. With slots 0 and 2 filled, the count is 6
    // while entries 0 to 2 and 6 to 8 are written.
    if (!machine.sid_slots[0]) return;
    for (size_t k = 0; k < machine.sid_slots.size(); ++k) {
        const Sid* sid = machine.sid_slots[k].get();
        if (!sid) continue;
        Sid::VoiceMeter meters[3];
        sid->get_voice_debug(meters);
        for (size_t v = 0; v < 3; ++v) {
            s.voice_meters[3 * k + v] = {meters[v].level, meters[v].gate != 0};
        }
        s.voice_meter_count += 3;
    }
}

}  // namespace

int32_t tape_counter_digits(uint64_t position_cycles) {
    // The counter's spindle turns with the take-up reel: a fit of counter
    // readings against playing time on a stock recorder.
    const double p = static_cast<double>(position_cycles);
    const double c =
        std::trunc((std::sqrt(p / 123156.0 * 1193.0354789591731 + 709839.4196788392) - 842.51968503937) * 0.525);
    // Position 0 leaves the square root equal to the subtracted constant, so c is zero or a hair
    // either side and the counter reads 0; this test also maps negatives and NaN to 0.
    if (!(c > 0.0)) return 0;
    // Readings past 999 wrap, so 1003 shows as 3.
    return static_cast<int32_t>(std::fmod(c, 1000.0));
}

EmulatorStatusSnapshot build_emulator_status_snapshot(C64& machine, const EmulatorStatusHostContext& context) {
    // The steady clock is read once here; the other overload takes the time as an argument.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return build_emulator_status_snapshot(machine, context, now);
}

EmulatorStatusSnapshot build_emulator_status_snapshot(C64& machine, const EmulatorStatusHostContext& context,
                                                      int64_t steady_now_ns) {
    EmulatorStatusSnapshot s;
    const C64& m = machine;

    // Video and host values; a machine without a VIC-II reads as PAL.
    s.is_pal = !m.vic || m.vic->standard == Vic::PAL;
    s.warp_requested = context.warp_requested;
    s.speed_percent = context.speed_percent;
    s.host_flag_a = context.host_flag_a;
    s.host_flag_b = context.host_flag_b;
    // Both must hold: a high speed without warp requested shows no indicator.
    s.warp_indicator = s.warp_requested && s.speed_percent > kWarpIndicatorAbove;

    // Processor.
    const Cpu* cpu = m.cpu.get();
    s.cpu_65816_active = cpu && cpu->is_65816_backend();
    s.supercpu_change_pending = m.supercpu_change_pending;
    s.supercpu_firmware_loaded = m.supercpu_firmware_loaded;
    // Fast needs both the machine's flag and, when a CPU exists, the CPU's own fast mode; either
    // one off gives 1.
    s.supercpu_mhz = m.supercpu_fast_mode && (!cpu || cpu->supercpu_fast_mode()) ? kSuperCpuFastMhz : 1;
    s.cpu_mhz = m.current_cpu_mhz();

    // Jam.
    s.cpu_jammed = cpu && cpu->jammed;
    // cpu_jammed is the CPU's own flag, and jam_halted is the machine's.
    s.jam_halted = m.cpu_jammed;
    s.jam_text = m.cpu_jam_text();

    // Read only when the host asks; otherwise it stays 0.
    if (context.audio_latency_wanted) s.audio_latency_ms = m.max_sid_buffered_latency_ms();

    // Visibility is judged at steady_now_ns; a hidden message leaves the message fields at their
    // empty defaults.
    if (m.status_message_visible(steady_now_ns)) {
        s.message_present = true;
        s.message_is_error = m.status_is_error;
        s.message_text = m.status_text;
    }

    s.preferred_device = context.preferred_device;
    for (int32_t i = 0; i < kDriveEntries; ++i) s.drives[size_t(i)].device = kFirstDevice + i;

    // ROM profiles.
    s.rom_profile = int32_t(m.rom_profile);
    s.rom_profile_code = rom_profiles::rom_profile_short_code(m.rom_profile);
    const rom_profiles::RomProfileAvailability available = rom_profiles::rom_profile_assets_available_mask(
        Memory::rom_base_path(), Memory::dolphindos_rom_base_path(), Memory::jiffydos_rom_base_path(),
        Memory::maccjiffydos_rom_base_path());
    const auto& menu = rom_profiles::all_c64_rom_profiles();
    // Entry i pairs the menu's i-th profile with the mask's entry i; the menu must hold at most
    // eight profiles to fit the array.
    for (size_t i = 0; i < menu.size(); ++i) {
        s.rom_profiles[i] = {int32_t(menu[i]), rom_profiles::rom_profile_short_code(menu[i]), available[i] == 1};
    }

    // Host drives go first, so an entry the host marked present keeps the loader's disk out of
    // drive 8.
    apply_host_drives(s, context);

    // A disk attached through the loader is drive 8's.
    EmulatorStatusDrive& drive8 = s.drives[0];
    if (!drive8.present && m.loader && m.loader->disk_attached) {
        drive8.device = kFirstDevice;
        drive8.present = true;
        drive8.has_disk = true;
        drive8.write_protected = m.loader->attached_image.write_protected;
        drive8.busy = m.loader->loader_busy;
        drive8.label = m.loader->disk_label();
        drive8.source = EmulatorStatusDrive::kSourceLoader;
    }

    // Serial-bus activity lights the first drive shown, else drive 8.
    if (m.iec_bus && serial_bus_busy(*m.iec_bus)) {
        EmulatorStatusDrive* lit = &drive8;
        for (EmulatorStatusDrive& entry : s.drives) {
            if (entry.present) {
                lit = &entry;
                break;
            }
        }
        lit->busy = true;
    }

    // The entry matching preferred_device wins, else drive 8; if that copy is not present, the
    // first present entry replaces it, and with none present it stays. Preferred 9 absent with
    // drive 10 present gives drive 10.
    s.primary_drive = drive8;
    for (const EmulatorStatusDrive& entry : s.drives) {
        if (entry.device == s.preferred_device) {
            s.primary_drive = entry;
            break;
        }
    }
    if (!s.primary_drive.present) {
        for (const EmulatorStatusDrive& entry : s.drives) {
            if (entry.present) {
                s.primary_drive = entry;
                break;
            }
        }
    }

    if (m.datasette) read_tape(s, m);

    if (m.tapecart && m.tapecart->present) {
        s.tapecart.loaded = true;
        s.tapecart.active = m.tapecart->motor_on;
        s.tapecart.image_name = m.tapecart->name;
    }

    // Machine type: the Direct-to-TV has no cassette port, and a serial bus
    // only when one with a device was fitted.
    const int32_t type = int32_t(m.machine_type);
    s.is_dtv = is_dtv_machine(m.machine_type);
    if (s.is_dtv) {
        s.has_tape_port = false;
        s.has_serial_bus = m.iec_bus && m.iec_bus->attached_device_count() > 0;
        // Without a device on the bus, every entry and the primary drive are reset, after which
        // all four entries carry the default device 8.
        if (!s.has_serial_bus) {
            s.primary_drive = EmulatorStatusDrive{};
            for (int32_t i = 0; i < kDriveEntries; ++i) s.drives[size_t(i)] = EmulatorStatusDrive{};
        }
    } else if (type == 1) {
        s.has_tape_port = false;
    }
    // Tape and tapecart read as nothing here, even if the earlier steps filled them.
    if (!s.has_tape_port) {
        s.tape = EmulatorStatusTape{};
        s.tapecart = EmulatorStatusTapecart{};
    }

    if (s.is_dtv && m.loader && !m.loader->dtv_flash.entries().empty()) {
        const auto& entries = m.loader->dtv_flash.entries();
        const size_t selected = m.loader->dtv_flash.current_index();
        s.dtv_flash_menu = true;
        s.dtv_flash_selection = selected < entries.size() ? entries[selected].name : kDtvFlashReady;
    }

    read_cartridge(s, m);

    if (m.sid_player) {
        s.sid_tune_playing = m.sid_player->playing;
        if (s.sid_tune_playing) {
            // The label is set only while playing, preferring the media file name, then the media
            // title, then the tune's own name.
            s.sid_tune_label = !m.media_file_name.empty() ? m.media_file_name
                               : !m.media_title.empty()   ? m.media_title
                                                          : m.sid_player->name;
        }
    }

    read_voice_meters(s, m);
    return s;
}

}  // namespace vantrel
