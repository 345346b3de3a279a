// Hand-over points of the saved-state chunks. The cartridge hardware with its
// "CARTST10" block, the tapecart and the disk drive with its "DRV15XX1" block
// are built elsewhere; until they are, these answer as a machine without that
// state: no cartridge block, no tapecart image, no drive on the bus.
#include "core/state/snapshot_devices.h"

#include "core/drive/tapecart.h"

namespace snapshot_devices {

bool save_cartridge_state(Cartridge&, std::ostream&) { return true; }

bool load_cartridge_state(Cartridge&, std::istream&) { return false; }

std::string tapecart_image_path(const Tapecart& tapecart) {
    return tapecart.present ? tapecart.path : std::string();
}

bool load_tapecart_image(Tapecart& tapecart, const std::string& path, std::string* error) {
    return tapecart.load_tcrt(path, error);
}

void tapecart_come_up_idle(Tapecart& tapecart) { tapecart.reset(); }

Drive15xx* drive_in_slot(IecBus&, size_t) { return nullptr; }

std::string drive_image_path(const Drive15xx&) { return std::string(); }

bool drive_mount_image(Drive15xx&, const std::string&) { return false; }

void drive_eject_image(Drive15xx&) {}

void drive_reset(Drive15xx&) {}

std::string drive_rom_token(const Drive15xx&) { return std::string(); }

bool drive_save_state(Drive15xx&, std::ostream&) { return false; }

bool drive_load_state(Drive15xx&, std::istream&, bool, std::string*) { return false; }

}  // namespace snapshot_devices
