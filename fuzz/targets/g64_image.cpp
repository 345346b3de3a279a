// Raw GCR disk images (G64, G71) read by their readers alone, as the drive
// reads them when one goes in: the raw file, its sector index, the DOS view
// rebuilt from the files found and the sectors decoded in place, then that
// disk's listing and files. The first byte picks the file's extension.
#include <algorithm>
#include <map>

#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"
#include "drive/disk_fixtures.h"
#include "fuzz/disk_reading.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vantrel::fuzz;
using Format = D64Image::DiskFormat;

constexpr const char* kExtensions[] = {"g64", "g71", "d64"};
constexpr uint8_t kG64 = 0, kG71 = 1, kD64 = 2;
// GCR bytes per sector on a track: header, gaps and the data block.
constexpr size_t kSectorSpan = 381;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string ext = kExtensions[in.selector % std::size(kExtensions)];
    const std::string path = Scratch::instance().input("disk." + ext, in.data, in.size);
    G64Image raw;
    std::string error;
    if (raw.load(path, &error)) {
        // Kept from input to input, as a drive keeps its own: the index and
        // the shadow disk are several hundred KB, too much to allocate
        // afresh for every input.
        static GcrSectorIndex index;
        index.build_from_image(raw, &error);
        static D64Image shadow;
        gcr_dos_shadow::build_from_raw_gcr(raw, &shadow, &error);
        raw.disk_id();
    }
    return read_disk_image(path);
}

// The tracks of a disk with files that hold anything but zeros: the
// directory and the files. Tracks left out are missing from the raw image,
// which keeps the seeds small and every input quick to decode.
std::map<int, gcr::TrackData> tracks_of(Format format) {
    D64Image image;
    image.format = format;
    image.data = disk_with_files(int(format));
    image.parseDirectory();
    std::map<int, gcr::TrackData> tracks = disktest::encode_all(image);
    for (int t = 1; t <= image.total_tracks(); ++t) {
        bool used = false;
        std::vector<uint8_t> sector(D64Image::kSectorSize);
        for (uint8_t s = 0; s < image.sectors_on_track(uint8_t(t)) && !used; ++s) {
            used = image.read_sector(uint8_t(t), s, sector.data()) &&
                   std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0; });
        }
        if (!used) tracks.erase(2 * (t - 1));
    }
    return tracks;
}

std::vector<Seed> seeds() {
    const std::map<int, gcr::TrackData> d64 = tracks_of(Format::D64);
    std::vector<Seed> out = {
        {"g64", with_selector(kG64, disktest::g64_file(false, 84, d64))},
        {"g71", with_selector(kG71, disktest::g64_file(true, 168, tracks_of(Format::D71)))},
        // The signature, not the extension, makes a raw image.
        {"g64-named-d64", with_selector(kD64, disktest::g64_file(false, 84, d64))},
    };

    // Track 18's first header damaged, track 17 missing, half-tracks and an
    // empty entry between whole tracks, one track longer than the stated maximum.
    std::map<int, gcr::TrackData> damaged = d64;
    damaged[34][kSectorSpan + 10 + 1] ^= 0x5A;
    damaged.erase(2 * (17 - 1));
    damaged[3] = gcr::TrackData(200, 0x55);
    damaged[5] = {};
    damaged[0].resize(8000, 0xFF);
    out.push_back({"g64-damaged", with_selector(kG64, disktest::g64_file(false, 84, damaged))});

    // No directory track at all, and a table of fewer half-tracks than a disk.
    std::map<int, gcr::TrackData> no_directory = d64;
    no_directory.erase(34);
    out.push_back({"g64-no-track-18", with_selector(kG64, disktest::g64_file(false, 84, no_directory))});
    out.push_back({"g64-20-half-tracks", with_selector(kG64, disktest::g64_file(false, 20, {{2, d64.at(34)}}))});

    // Refused: another version, a track table pointing past the end.
    std::vector<uint8_t> version = disktest::g64_file(false, 84, d64);
    version[8] = 1;
    out.push_back({"g64-version-1", with_selector(kG64, version), false});
    std::vector<uint8_t> past_end = disktest::g64_file(false, 84, d64);
    past_end[12 + 4 * 34 + 3] = 0x7F;
    out.push_back({"g64-track-past-the-end", with_selector(kG64, past_end), false});
    out.push_back({"g64-header-only", with_selector(kG64, {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 84, 0, 0}), false});
    return out;
}

}  // namespace

VANTREL_FUZZ_TARGET(g64_image, run, seeds);
