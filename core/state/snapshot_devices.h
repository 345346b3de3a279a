#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class Cartridge;
class Drive15xx;
class IecBus;
class Tapecart;

// What the saved-state chunks need of the cartridge hardware, the tapecart
// and the disk drives, in one place: the chunks reach the devices only
// through these calls.
namespace snapshot_devices {

// ---- Cartridge runtime block ("CARTST10") ----
// Writes the cartridge's runtime state block.
bool save_cartridge_state(Cartridge& cartridge, std::ostream& out);
// Reads a block back; false for a block it cannot take.
bool load_cartridge_state(Cartridge& cartridge, std::istream& in);

// ---- Tapecart ----
// The TCRT image path; empty without a loaded image.
std::string tapecart_image_path(const Tapecart& tapecart);
bool load_tapecart_image(Tapecart& tapecart, const std::string& path, std::string* error);
// Back to its idle mode with the image kept and no loader streaming at reset.
void tapecart_come_up_idle(Tapecart& tapecart);

// ---- Disk drives ("DRV15XX1") ----
// The drive in a serial-bus slot; null for an empty slot or another device.
Drive15xx* drive_in_slot(IecBus& bus, size_t slot);
// The mounted image's path; empty without a medium.
std::string drive_image_path(const Drive15xx& drive);
bool drive_mount_image(Drive15xx& drive, const std::string& path);
void drive_eject_image(Drive15xx& drive);
void drive_reset(Drive15xx& drive);
// The token of the drive ROM in use ("1541", "jiffy1541", ...).
std::string drive_rom_token(const Drive15xx& drive);
bool drive_save_state(Drive15xx& drive, std::ostream& out);
bool drive_load_state(Drive15xx& drive, std::istream& in, bool allow_rom_fallback, std::string* error);
// The drive's motion block and the bus's lines and queue, their cycles
// relative to the machine's cycle `now`.
bool drive_save_motion(const Drive15xx& drive, std::ostream& out, uint64_t now);
bool drive_load_motion(Drive15xx& drive, std::istream& in, uint64_t now);
bool bus_save_state(const IecBus& bus, std::ostream& out, uint64_t now);
bool bus_load_state(IecBus& bus, std::istream& in, uint64_t now);

}  // namespace snapshot_devices
