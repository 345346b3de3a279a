// How the loader tells disk drives from other devices on the bus.
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"

// Only a device that is a Drive15xx has a model; any other device on the bus gives nothing.
std::optional<int32_t> loader_drive_model(const IIecDevice& device) {
    const auto* drive = dynamic_cast<const Drive15xx*>(&device);
    if (drive == nullptr) return std::nullopt;
    return int32_t(drive->model);
}

Drive15xx* Loader::primary_disk_drive() const { return dynamic_cast<Drive15xx*>(primary_drive); }

// The serial bus is searched first and its first Drive15xx with this number wins; without a bus or
// a match there, the primary drive is returned only if its number matches.
Drive15xx* Loader::disk_drive_at_number(int number) const {
    if (const IecBus* bus = serial_bus()) {
        for (IIecDevice* device : bus->devices) {
            auto* drive = dynamic_cast<Drive15xx*>(device);
            if (drive != nullptr && drive->device_number() == number) return drive;
        }
    }
    Drive15xx* primary = primary_disk_drive();
    return primary != nullptr && primary->device_number() == number ? primary : nullptr;
}
