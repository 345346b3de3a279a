// Sector disk images (D64, D71, D81, D2M, D4M, X64 and the other sizes) read
// by their reader alone: the image, its listing, every file and the DOS's
// changes on a copy. The first byte picks the extension.
#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    return read_disk_image(Scratch::instance().input(sector_disk_name(in.selector), in.data, in.size));
}

}  // namespace

VANTREL_FUZZ_TARGET(disk_image, run, sector_disk_seeds_under_a_megabyte);
