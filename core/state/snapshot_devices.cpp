// What the saved-state chunks need of the devices.
#include "core/state/snapshot_devices.h"

#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/machine/cartridge.h"

namespace snapshot_devices {

bool save_cartridge_state(Cartridge& cartridge, std::ostream& out) { return cartridge.save_state(out); }

bool load_cartridge_state(Cartridge& cartridge, std::istream& in) { return cartridge.load_state(in); }

std::string tapecart_image_path(const Tapecart& tapecart) {
    return tapecart.present && tapecart.from_file ? tapecart.image_path : std::string();
}

bool load_tapecart_image(Tapecart& tapecart, const std::string& path, std::string* error) {
    return tapecart.load_tcrt(path, error);
}

// A state without a tapecart: its image stays in the flash, but nothing
// answers on the cassette port and no loader streams at reset.
void tapecart_come_up_idle(Tapecart& tapecart) {
    tapecart.present = false;
    tapecart.reset();
}

Drive15xx* drive_in_slot(IecBus& bus, size_t slot) {
    return slot < bus.devices.size() ? dynamic_cast<Drive15xx*>(bus.devices[slot]) : nullptr;
}

std::string drive_image_path(const Drive15xx& drive) {
    return drive.disk_mounted ? drive.image_path : std::string();
}

bool drive_mount_image(Drive15xx& drive, const std::string& path) { return drive.mount_image(path, false); }

void drive_eject_image(Drive15xx& drive) { drive.eject_image(); }

void drive_reset(Drive15xx& drive) { drive.reset(); }

std::string drive_rom_token(const Drive15xx& drive) { return drive.rom_token; }

bool drive_save_state(Drive15xx& drive, std::ostream& out) { return drive.save_state(out); }

bool drive_load_state(Drive15xx& drive, std::istream& in, bool allow_rom_fallback, std::string* error) {
    return drive.load_state(in, allow_rom_fallback, error);
}

// The SOFT drive's protocol state belongs with its DOS's channels, which no
// state holds: it starts afresh as before.
bool drive_save_motion(const Drive15xx& drive, std::ostream& out, uint64_t now) {
    return drive.model == DriveModel::Soft || drive.save_motion_state(out, now);
}

bool drive_load_motion(Drive15xx& drive, std::istream& in, uint64_t now) { return drive.load_motion_state(in, now); }

bool bus_save_state(const IecBus& bus, std::ostream& out, uint64_t now) { return bus.save_state(out, now); }

bool bus_load_state(IecBus& bus, std::istream& in, uint64_t now) { return bus.load_state(in, now); }

}  // namespace snapshot_devices
