// The soft KERNAL's files on disk drives: it has no serial-bus code of its
// own, so the loader hands each request to the drive with the device number,
// whose high-level DOS serves it against the mounted disk without bus
// traffic. A disk drive's device operations are its direct host operations.
#include "core/drive/drive15xx.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"

namespace {

// Channels are the secondary address's low four bits, as on the bus.
constexpr uint8_t kChannelMask = 0x0F;

}  // namespace

IIecDevice* Loader::host_channel_device(uint8_t device) {
    ensure_machine_parts();
    if (Drive15xx* drive = disk_drive_at_number(device)) return drive;
    return device_at_number(device);
}

bool Loader::has_host_channel_device(uint8_t device) { return host_channel_device(device) != nullptr; }

bool Loader::open_host_status_channel(uint8_t device, const std::string& command, std::string* status_out) {
    IIecDevice* target = host_channel_device(device);
    return target != nullptr && target->open_host_status_channel_direct(command, status_out);
}

bool Loader::open_host_file_channel(uint8_t device, uint8_t secondary, const std::string& name) {
    IIecDevice* target = host_channel_device(device);
    return target != nullptr && target->open_host_file_channel_direct(secondary & kChannelMask, name);
}

bool Loader::read_host_file_channel_byte(uint8_t device, uint8_t secondary, uint8_t* byte_out, bool* end_out) {
    IIecDevice* target = host_channel_device(device);
    return target != nullptr && target->read_host_file_channel_byte_direct(secondary & kChannelMask, byte_out, end_out);
}

bool Loader::write_host_file_channel_byte(uint8_t device, uint8_t secondary, uint8_t byte) {
    IIecDevice* target = host_channel_device(device);
    return target != nullptr && target->write_host_file_channel_byte_direct(secondary & kChannelMask, byte);
}

bool Loader::close_host_file_channel(uint8_t device, uint8_t secondary) {
    IIecDevice* target = host_channel_device(device);
    return target != nullptr && target->close_host_channel_direct(secondary & kChannelMask);
}

bool Loader::save_host_prg_file(uint8_t device, const std::string& name, const std::vector<uint8_t>& program) {
    IIecDevice* target = host_channel_device(device);
    if (target == nullptr) return false;
    // The drive's reason for a failed SAVE stays in its DOS status, read
    // on channel 15 as on the stock machine.
    std::string error;
    if (auto* drive = dynamic_cast<Drive15xx*>(target)) return drive->save_host_file_direct(name, program, &error);
    return target->save_host_prg_file_direct(name, program, &error);
}
