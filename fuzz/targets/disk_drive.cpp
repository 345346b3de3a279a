// Sector disk images opened as the user opens them: attached to the drive on
// the serial bus, their program started, and read through the DOS (channels,
// the KERNAL's serial routines, the directory program). The first byte picks
// the extension, as for the disk image target, whose seeds these are.
#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    return open_and_read_disk(Scratch::instance().input(sector_disk_name(in.selector), in.data, in.size));
}

}  // namespace

VANTREL_FUZZ_TARGET(disk_drive, run, sector_disk_seeds);
