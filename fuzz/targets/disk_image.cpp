// Sector disk images (D64, D71, D81, D2M, D4M, X64 and the other sizes),
// opened as the user opens them (attached to the drive, their program
// started) and read through the DOS. The first byte picks the extension.
#include "core/drive/d64_image.h"
#include "drive/disk_fixtures.h"
#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;
using Format = D64Image::DiskFormat;

constexpr const char* kExtensions[] = {"d64", "d71", "d81", "d2m", "d4m", "x64"};
constexpr uint8_t kD64 = 0, kD71 = 1, kD81 = 2, kD2m = 3, kX64 = 5;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string ext = kExtensions[in.selector % std::size(kExtensions)];
    return open_and_read_disk(Scratch::instance().input("disk." + ext, in.data, in.size));
}

// The byte offset of a sector in a D64's bytes.
size_t offset(uint8_t track, uint8_t sector) {
    D64Image geometry;
    geometry.format = Format::D64;
    return geometry.sectorOffset(track, sector);
}

std::vector<Seed> seeds() {
    const std::vector<uint8_t> d64 = disk_with_files(int(Format::D64));
    std::vector<Seed> out = {
        {"d64", with_selector(kD64, d64)},
        {"d71", with_selector(kD71, disk_with_files(int(Format::D71)))},
        {"d81", with_selector(kD81, disk_with_files(int(Format::D81)))},
        {"d2m", with_selector(kD2m, disk_with_files(int(Format::D2M)))},
        {"77x27", with_selector(kD64, disk_with_files(int(Format::Tracks77x27)))},
    };

    // An X64: its 64-byte header, then the sectors.
    std::vector<uint8_t> x64 = {0x43, 0x15, 0x41, 0x64, 0x01, 0x02, 0x01, 35};
    x64.resize(D64Image::kX64HeaderSize);
    x64.insert(x64.end(), d64.begin(), d64.end());
    out.push_back({"x64", with_selector(kX64, x64)});

    // Error bytes after the sectors; five more tracks of a 40-track disk.
    std::vector<uint8_t> errors = d64;
    errors.resize(d64.size() + 683, 0x01);
    out.push_back({"d64-error-bytes", with_selector(kD64, errors)});
    std::vector<uint8_t> forty = d64;
    forty.resize(d64.size() + 5 * 17 * 256);
    out.push_back({"d64-40-tracks", with_selector(kD64, forty)});

    // A directory sector and a file's first block that each link to themselves.
    std::vector<uint8_t> loops = d64;
    const size_t directory = offset(18, 1);
    loops[directory] = 18;
    loops[directory + 1] = 1;
    const uint8_t file_track = loops[directory + 3], file_sector = loops[directory + 4];
    const size_t file = offset(file_track, file_sector);
    loops[file] = file_track;
    loops[file + 1] = file_sector;
    out.push_back({"d64-looping-chains", with_selector(kD64, loops)});

    // A directory through every sector of the disk, each file a loop.
    out.push_back({"d64-every-sector-listed", with_selector(kD64, disktest::every_sector_listed(Format::D64).data)});

    // A chain into a track the disk does not have.
    std::vector<uint8_t> far = d64;
    far[offset(file_track, file_sector)] = 99;
    out.push_back({"d64-chain-past-the-disk", with_selector(kD64, far)});

    // Refused: cut short, and an X64 whose header is wrong.
    out.push_back({"d64-truncated", with_selector(kD64, std::vector<uint8_t>(d64.begin(), d64.begin() + 100000)), false});
    std::vector<uint8_t> bad_x64 = x64;
    bad_x64[0] = 'X';
    out.push_back({"x64-bad-magic", with_selector(kX64, bad_x64), false});
    out.push_back({"empty", {}, false});
    return out;
}

}  // namespace

VANTREL_FUZZ_TARGET(disk_image, run, seeds);
