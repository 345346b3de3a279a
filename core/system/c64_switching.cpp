// ROM-profile and SuperCPU switching: requests checked at once and applied
// at the next power cycle, the restores of a saved state, the speed switch.
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"

namespace {

constexpr double kPalCpuMhz = 0.985248;
constexpr double kNtscCpuMhz = 1.022727;
constexpr double kSupercpuFastMhz = 20.0;

bool profile_available(rom_profiles::C64RomProfile profile) {
    return rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                      Memory::dolphindos_rom_base_path(),
                                                      Memory::jiffydos_rom_base_path(),
                                                      Memory::maccjiffydos_rom_base_path());
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

bool C64::firmware_can_be_loaded() {
    // A held image or an earlier successful load answers yes at once; otherwise a throwaway probe
    // tries the selector's candidates and leaves the machine's own firmware fields as they are.
    if (!supercpu_firmware_file.image.empty() || supercpu_firmware_loaded) return true;
    SuperCpuFirmware probe;
    return probe.load_from_candidates(supercpu_firmware_selector);
}

void C64::reset_supercpu_memory() {
    if (memory) memory->reset_supercpu_state();
}

void C64::load_supercpu_firmware() {
    supercpu_firmware_loaded = supercpu_firmware_file.load_from_candidates(supercpu_firmware_selector);
    // The memory map keeps its own copy, which later failed loads leave alone.
    if (supercpu_firmware_loaded && memory) memory->set_supercpu_firmware(supercpu_firmware_file.image);
}

bool C64::take_supercpu_firmware(const SuperCpuFirmware& firmware) {
    // An empty image is refused with nothing changed; otherwise the firmware takes effect in the
    // memory map and the CPU at once, with no pending change.
    if (firmware.image.empty()) return false;
    supercpu_firmware_file = firmware;
    supercpu_firmware_loaded = true;
    if (memory) memory->set_supercpu_firmware(supercpu_firmware_file.image);
    if (cpu) cpu->set_supercpu_rom_backed(true);
    return true;
}

// ---------------------------------------------------------------------------
// ROM profiles

bool C64::request_rom_profile(rom_profiles::C64RomProfile profile) {
    // Checks are made now and the request is only recorded; apply_pending_rom_profile loads the
    // ROMs later, and a refused request changes nothing.
    if (!profile_available(profile)) return false;
    if (profile == rom_profiles::SuperCPU) {
        // The card is turned on unless it is already on with nothing pending; while a change is
        // pending, the firmware is checked again.
        if (!supercpu_enabled || supercpu_change_pending) {
            if (!firmware_can_be_loaded()) return false;
            supercpu_enabled = true;
            supercpu_change_pending = true;
        }
    } else if (rom_profile == rom_profiles::SuperCPU && (supercpu_enabled || supercpu_change_pending)) {
        supercpu_enabled = false;
        supercpu_change_pending = true;
    }
    requested_rom_profile = profile;
    // Requesting the profile already in force clears a pending change: profile A, then B, then A
    // again ends with nothing pending.
    rom_profile_change_pending = profile != rom_profile;
    return true;
}

void C64::apply_pending_rom_profile(bool apply) {
    // Runs only when the caller passes apply, a change is pending and a memory map exists;
    // otherwise the request stays pending.
    if (!apply || !rom_profile_change_pending || !memory) return;
    const rom_profiles::C64RomProfile r = requested_rom_profile;
    // The machine type changes only on entering or leaving Direct-to-TV, and before the ROMs load.
    if (r == rom_profiles::C64DirectToTV) {
        set_machine_type(MachineType::C64Dtv);
    } else if (rom_profile == rom_profiles::C64DirectToTV) {
        set_machine_type(MachineType::C64);
    }
    // The SuperCPU profile runs the stock ROM images.
    memory->load_rom_profile(r == rom_profiles::SuperCPU ? rom_profiles::StockKernal : r);
    clear_drive_fast_serial();
    rom_profile = r;
    follow_open_roms();
    rom_profile_change_pending = false;
    scan_dtv_flash();
}

bool C64::restore_rom_profile_for_snapshot(rom_profiles::C64RomProfile profile) {
    if (!memory) return false;
    // Both the machine and the memory map already run this profile, so only the request state is
    // reset and nothing reloads.
    if (profile == rom_profile && profile == memory->rom_profile) {
        requested_rom_profile = profile;
        rom_profile_change_pending = false;
        return true;
    }
    if (!profile_available(profile)) return false;
    const rom_profiles::C64RomProfile old = rom_profile;
    // Unlike the request path, this applies at once; the old profile is kept for the same
    // Direct-to-TV type rule.
    rom_profile = requested_rom_profile = profile;
    if (profile == rom_profiles::C64DirectToTV) {
        set_machine_type(MachineType::C64Dtv);
    } else if (old == rom_profiles::C64DirectToTV) {
        set_machine_type(MachineType::C64);
    }
    // A failed ROM load returns false before the drive fast-serial reset and the DTV flash scan.
    if (!memory->load_rom_profile(profile)) return false;
    clear_drive_fast_serial();
    follow_open_roms();
    rom_profile_change_pending = false;
    scan_dtv_flash();
    return true;
}

// ---------------------------------------------------------------------------
// SuperCPU

bool C64::supercpu_firmware_available() { return firmware_can_be_loaded(); }

void C64::set_supercpu_firmware_selector(const std::string& selector) {
    if (selector == supercpu_firmware_selector) return;
    supercpu_firmware_selector = selector;
    // A new selector schedules a firmware reload only while the card is on; an equal selector
    // changes nothing.
    if (supercpu_enabled) supercpu_change_pending = true;
}

bool C64::request_supercpu_enabled(bool on) {
    // The state already in force with nothing pending succeeds with no change; turning on needs
    // loadable firmware, and turning off never fails.
    if (on == supercpu_enabled && !supercpu_change_pending) return true;
    if (on && !firmware_can_be_loaded()) return false;
    supercpu_enabled = on;
    supercpu_change_pending = true;
    return true;
}

void C64::apply_supercpu_cartridge_state(bool apply) {
    if (!apply || !supercpu_change_pending) return;
    // Held firmware and SuperCPU memory are dropped first, so a disabled card keeps no image and
    // an enabled one reloads through the current selector.
    supercpu_firmware_loaded = false;
    supercpu_firmware_file = SuperCpuFirmware{};
    reset_supercpu_memory();
    // Without firmware the 65816 still goes in, and runs from SIMM memory.
    if (supercpu_enabled) load_supercpu_firmware();
    switch_cpu_backend(supercpu_enabled);
    supercpu_change_pending = false;
    supercpu_fast_mode = true;
    // A 65816 that stayed in place (a new firmware selector) takes the
    // machine's settings too, so that its speed and the status agree.
    if (cpu) {
        cpu->set_supercpu_fast_mode(supercpu_fast_mode);
        cpu->set_supercpu_rom_backed(supercpu_firmware_loaded);
    }
    if (master_clock) master_clock->update_cpu_dispatch_cache();
}

bool C64::restore_supercpu_for_snapshot(bool enabled, bool fast, bool accurate_timing, bool load_firmware,
                                        bool allow_missing_firmware) {
    // Sets every SuperCPU field from the saved state at once, clears any pending change, then
    // rebuilds the firmware from nothing.
    if (!memory || !cpu) return false;
    supercpu_enabled = enabled;
    supercpu_fast_mode = fast;
    supercpu_accurate_timing = accurate_timing;
    supercpu_change_pending = false;
    supercpu_firmware_loaded = false;
    supercpu_firmware_file = SuperCpuFirmware{};
    reset_supercpu_memory();
    if (enabled && load_firmware) {
        load_supercpu_firmware();
        // A failed load returns false before the backend switches, unless allow_missing_firmware
        // lets the 65816 run without ROM backing.
        if (!supercpu_firmware_loaded && !allow_missing_firmware) return false;
    }
    switch_cpu_backend(enabled);
    cpu->set_supercpu_fast_mode(supercpu_fast_mode);
    cpu->set_supercpu_accurate_timing(supercpu_accurate_timing);
    cpu->set_supercpu_rom_backed(supercpu_firmware_loaded);
    if (master_clock) master_clock->update_cpu_dispatch_cache();
    return true;
}

bool C64::toggle_supercpu_speed() {
    // Only a 65816 backend has a speed to toggle; otherwise this returns false and leaves the flag
    // unchanged.
    if (!cpu || !cpu->is_65816_backend()) return false;
    supercpu_fast_mode = !supercpu_fast_mode;
    cpu->set_supercpu_fast_mode(supercpu_fast_mode);
    if (master_clock) master_clock->update_cpu_dispatch_cache();
    return true;
}

double C64::current_cpu_mhz() const {
    const double base = vic && vic->standard == Vic::NTSC ? kNtscCpuMhz : kPalCpuMhz;
    // A 65816 ignores the turbo factor; in slow mode on NTSC it reads 1.022727, and a machine
    // without a VIC-II counts as PAL.
    if (cpu && cpu->is_65816_backend()) return supercpu_fast_mode ? kSupercpuFastMhz : base;
    const uint32_t turbo = master_clock ? master_clock->turbo_factor : 1;
    // The 6510 multiplies by a turbo factor of 2 or more, so PAL at factor 3 gives 2.955744;
    // factors 0 and 1 give the base rate, as does a missing clock.
    return turbo >= 2 ? base * turbo : base;
}
