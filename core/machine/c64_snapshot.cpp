// The machine's side of restoring a saved state: processor backend, SuperCPU
// settings and the ROM set, switched at once instead of at the next power cycle.
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/state/rom_profiles.h"

bool C64::supercpu_firmware_available() const {
    // No SuperCPU firmware loader exists yet: only firmware already in place counts.
    return supercpu_firmware_loaded;
}

bool C64::restore_supercpu_for_snapshot(bool enabled, bool fast, bool accurate_timing, bool load_firmware,
                                        bool allow_missing_firmware) {
    if (!memory || !cpu) return false;
    supercpu_enabled = enabled;
    supercpu_change_pending = false;
    supercpu_fast_mode = fast;
    supercpu_accurate_timing = accurate_timing;
    supercpu_firmware_loaded = false;
    memory->supercpu_firmware.clear();
    memory->supercpu_registers_enabled = false;
    memory->firmware_present = false;
    memory->firmware_large = false;
    memory->firmware_high = true;
    if (enabled && load_firmware && !supercpu_firmware_available() && !allow_missing_firmware) return false;

    switch_cpu_backend(enabled);
    cpu->set_supercpu_fast_mode(fast);
    cpu->set_supercpu_accurate_timing(accurate_timing);
    cpu->set_supercpu_rom_backed(supercpu_firmware_loaded);
    memory->supercpu_active = cpu->is_65816_backend();
    if (master_clock) master_clock->update_cpu_dispatch_cache();
    return true;
}

bool C64::restore_rom_profile_for_snapshot(rom_profiles::C64RomProfile profile) {
    if (!memory) return false;
    if (rom_profile == profile && memory->rom_profile == profile) {
        requested_rom_profile = profile;
        rom_profile_change_pending = false;
        return true;
    }
    if (!rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                    Memory::dolphindos_rom_base_path(),
                                                    Memory::jiffydos_rom_base_path(),
                                                    Memory::maccjiffydos_rom_base_path())) {
        return false;
    }
    rom_profile = requested_rom_profile = profile;
    rom_profile_change_pending = false;
    const MachineType type = profile == rom_profiles::C64DirectToTV ? MachineType::C64Dtv : MachineType::C64;
    if (type != machine_type) {
        // Changing sides reloads the profile's images itself.
        set_machine_type(type);
    } else if (!memory->load_rom_profile(profile == rom_profiles::SuperCPU ? rom_profiles::StockKernal : profile)) {
        return false;
    }
    if (profile != rom_profiles::SuperCPU && memory->rom_profile != profile) return false;
    if (loader) loader->open_roms = profile == rom_profiles::OpenROMs ? 1 : 0;
    // The drives follow the ROM set here once they exist.
    return true;
}
