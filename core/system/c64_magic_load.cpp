// Fresh start and run: a media file started as a user would on a freshly
// switched-on machine, under the ROM profile that suits it.
#include <string>

#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/memory.h"

namespace {

// The text after the last '/' or '\'; the whole path when it has neither.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool C64::request_magic_load_profile(const std::string& name) {
    const rom_profiles::C64RomProfile base = rom_profile_change_pending ? requested_rom_profile : rom_profile;
    const rom_profiles::C64RomProfile preferred = rom_profiles::preferred_magic_load_rom_profile(
        name, base, Memory::rom_base_path(), Memory::dolphindos_rom_base_path(), Memory::jiffydos_rom_base_path(),
        Memory::maccjiffydos_rom_base_path());
    if (preferred == base) return true;
    // Refused when its ROMs are missing: the file then runs under the base profile.
    return request_rom_profile(preferred);
}

bool C64::select_magic_load_rom_profile(const std::string& path, bool keep_current) {
    if (keep_current || path.empty()) return true;
    return request_magic_load_profile(path);
}

void C64::prepare_magic_load_and_run() {
    if (loader) {
        loader->detach_disk();
        loader->detach_tap();
        // Text typed for the old program would land in the new machine.
        loader->forget_typed_text();
        loader->pending_program_name.clear();
    }
    if (construction_cartridge) {
        // Only the cartridge the machine was built with stays plugged in.
        Cartridge& cart = *construction_cartridge;
        const bool keep =
            construction_cartridge_loaded && cart.loaded && cart.path == construction_cartridge_path;
        if (!keep) {
            const bool jumper = cart.easyflash.jumper;
            cart.clear();
            cart.easyflash.jumper = jumper;
        }
    }
    if (tapecart) {
        // Flash the program wrote goes back to its file before the image is
        // taken out; a later image would otherwise take its place unsaved.
        if (tapecart->present) tapecart->write_back_changes();
        tapecart->present = false;
        tapecart->mode = Tapecart::kModeIdle;
        tapecart->reset();
    }
}

bool C64::magic_load_file(const std::string& path) {
    if (!loader) return false;
    const std::string name = file_name_of(path);
    if (!name.empty()) request_magic_load_profile(name);
    if (sid_player) sid_player->reset();
    prepare_magic_load_and_run();
    // The file starts as on a machine just switched on.
    hard_reset(true);
    loader->reset_boot_state();
    // Dropped by run_frame once boot_up has asked the loader to load the file.
    per_frame_action = [this, path]() { return loader != nullptr && loader->boot_up(path.c_str()) != 0; };
    // A cartridge takes over from the machine's first cycle and shows no
    // READY: it is plugged in before the first frame, its load powering the
    // machine on with it, and the file has started with the machine.
    if (Loader::starts_at_power_on(path)) {
        loader->boot_ready = true;
        if (!per_frame_action()) per_frame_action = nullptr;
    }
    return true;
}
