#include "core/loader/loader.h"

#include "core/drive/iec_device.h"

// No disk-drive class stands on the bus yet: every device counts as one
// without a drive model.
std::optional<int32_t> loader_drive_model(const IIecDevice&) { return std::nullopt; }
