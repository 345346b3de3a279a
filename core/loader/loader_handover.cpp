// Hand-over point to the true-drive load, which types LOAD and the start
// command for a program on a true drive. Until it exists a fake load on a
// true drive fails without a message, so load_file reports the disk's
// failure text.
#include "core/loader/loader.h"

bool Loader::queue_real_drive_load(const std::string&, const std::vector<uint8_t>&) { return false; }
