/*
 * Loads a G64 raw GCR image. load checks the header, reads the offset and speed tables and copies
 * each half-track's bytes, all into a staged object that replaces this one only on success. The
 * header sector on track 18 is decoded once, lazily, for the disk's name and id. gcr_dos_shadow
 * builds a D64 or D71 sector image from every sector that decodes from the raw tracks, then lets
 * the recovered directory set its metadata.
 */
#include "core/drive/g64_image.h"

#include <cstring>
#include <filesystem>

#include "core/drive/d64_image.h"
#include "core/drive/gcr.h"
#include "core/common/image_file_io.h"

namespace {

// An 8-byte signature, then a version byte, a half-track count byte and a 2-byte maximum track
// size.
constexpr size_t kHeaderSize = 12;

// Little-endian: bytes 01 02 00 00 give 513. The caller must keep at+3 inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A header byte as text: capitals to lower case, shifted letters to capitals.
char bam_char(uint8_t c) {
    // 0x41 ('A') becomes 'a' and 0xC1 becomes 'A'; other unprintable bytes become '.'.
    if (c >= 0x41 && c <= 0x5A) return char(c | 0x20);
    if (c >= 0xC1 && c <= 0xDA) return char(c & 0x5F);
    if (c >= 0x20 && c <= 0x7E) return char(c);
    return '.';
}

void fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

}  // namespace

bool G64Image::load(const std::string& file_path, std::string* error) {
    *this = G64Image{};
    // The object is emptied first, so a failed load leaves no earlier image behind.
    const std::string refused = image_file_io::refusal(file_path, kMaxFileBytes, "G64 image");
    if (!refused.empty()) {
        fail(error, refused);
        return false;
    }
    std::vector<uint8_t> file;
    if (image_file_io::read_whole(file_path, file) != image_file_io::ReadResult::Ok) {
        fail(error, "Failed to read file: " + file_path);
        return false;
    }
    if (file.size() < kHeaderSize) {
        fail(error, "File too small to be G64: " + file_path);
        return false;
    }

    // Parsed aside; the object takes it only when every entry checks out.
    G64Image staged;
    staged.path = file_path;
    const bool gcr1541 = std::memcmp(file.data(), "GCR-1541", 8) == 0;
    const bool gcr1571 = std::memcmp(file.data(), "GCR-1571", 8) == 0;
    if (!gcr1541 && !gcr1571) {
        fail(error, "Invalid G64 signature");
        return false;
    }
    staged.is_1571 = gcr1571;
    staged.version = file[8];
    if (staged.version != 0) {
        fail(error, "Unsupported G64 version: " + std::to_string(staged.version));
        return false;
    }
    staged.half_track_count = file[9];
    if (staged.half_track_count == 0 || staged.half_track_count > kMaxHalfTracks) {
        fail(error, "Invalid half-track count: " + std::to_string(staged.half_track_count));
        return false;
    }
    staged.max_track_size = uint16_t(file[10] | file[11] << 8);
    if (staged.max_track_size == 0) {
        fail(error, "Invalid max track length: 0");
        return false;
    }
    const size_t n = staged.half_track_count;
    // The offset and speed tables hold n 4-byte entries each: with n=84 the file needs at least 12
    // + 672 = 684 bytes.
    if (file.size() < kHeaderSize + 8 * n) {
        fail(error, "File too small for track/speed tables");
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        staged.track_offsets[i] = le32(file, kHeaderSize + 4 * i);
        staged.speed_zones[i] = le32(file, kHeaderSize + 4 * (n + i));
    }
    for (size_t i = 0; i < n; ++i) {
        const uint64_t offset = staged.track_offsets[i];
        // An offset of 0 means the half-track has no data.
        if (offset == 0) continue;
        if (offset + 2 > file.size()) {
            fail(error, "Half-track data beyond end of file");
            return false;
        }
        // Each half-track's data starts with a 16-bit little-endian length; a length of 0 leaves
        // the track empty.
        const size_t length = size_t(file[offset] | file[offset + 1] << 8);
        if (length == 0) continue;
        if (offset + 2 + length > file.size()) {
            fail(error, "Half-track data beyond end of file");
            return false;
        }
        staged.tracks[i].assign(file.begin() + ptrdiff_t(offset + 2), file.begin() + ptrdiff_t(offset + 2 + length));
    }
    staged.loaded = true;
    *this = std::move(staged);
    return true;
}

const std::vector<uint8_t>* G64Image::whole_track(int track) const {
    if (track < 1) return nullptr;
    // Whole track t sits at entry 2(t-1): track 18 is entry 34.
    const size_t entry = size_t(2 * (track - 1));
    if (entry >= half_track_count || entry >= kMaxHalfTracks || tracks[entry].empty()) return nullptr;
    return &tracks[entry];
}

void G64Image::for_each_decoded_sector(const std::function<void(int, uint8_t, const uint8_t*)>& take) const {
    // One scan per track finds every sector the search by number would: a
    // number met twice keeps its first copy.
    const int last_track = is_1571 ? 70 : 35;
    std::vector<gcr::ScannedSector> found;
    for (int t = 1; t <= last_track; ++t) {
        const std::vector<uint8_t>* bits = whole_track(t);
        if (!bits) continue;
        gcr::ScanTrackSectors(*bits, &found, nullptr);
        std::array<bool, 256> taken{};
        for (const gcr::ScannedSector& s : found) {
            // Sector numbers beyond the track's count are skipped, and so are repeats after the
            // first copy.
            if (s.sector >= gcr::sectors_per_track(t) || taken[s.sector]) continue;
            taken[s.sector] = true;
            take(t, s.sector, s.data.data());
        }
    }
}

void G64Image::extract_bam_info() const {
    if (bam_extracted) return;
    // Marked before decoding, so a header that fails to decode is not retried; the name then stays
    // empty and the id zero.
    bam_extracted = true;
    bam_id = {0, 0};
    bam_name.clear();
    // Track 18 is entry 34, so at least 35 half-tracks are needed.
    const std::vector<uint8_t>* track18 = loaded && half_track_count >= 35 ? whole_track(18) : nullptr;
    if (!track18) return;
    gcr::DecodedSector header;
    if (!gcr::DecodeSectorFromTrack(*track18, 0, &header, nullptr)) return;
    bam_id = {header.data[0xA2], header.data[0xA3]};
    // The name is read from bytes 0x90..0x9F and stops at the first 0xA0.
    for (size_t i = 0x90; i < 0xA0 && header.data[i] != 0xA0; ++i) bam_name += bam_char(header.data[i]);
}

std::string G64Image::disk_id() const {
    extract_bam_info();
    return {bam_char(bam_id[0]), bam_char(bam_id[1])};
}

namespace gcr_dos_shadow {

namespace {

// A name for a disk whose header did not decode: the file's stem, letters and
// digits in capitals, spaces, '-' and '_' kept, everything else a space.
std::string name_from_path(const std::string& path) {
    // A file "my game!.g64" gives "MY GAME "; an empty result becomes "RAW GCR".
    std::string name;
    if (!path.empty()) {
        for (char c : std::filesystem::path(path).stem().string()) {
            if (c >= 'a' && c <= 'z') name += char(c - 32);
            else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_') name += c;
            else name += ' ';
        }
    }
    return name.empty() ? "RAW GCR" : name;
}

char id_char(uint8_t c) {
    if (c >= 'a' && c <= 'z') return char(c - 32);
    if (c >= 0x20 && c <= 0x7E) return char(c);
    if (c >= 0xC1 && c <= 0xDA) return char(c & 0x5F);
    // Bytes that are not printable and are not shifted letters become '0'.
    return '0';
}

}  // namespace

bool build_from_raw_gcr(const G64Image& image, D64Image* shadow, std::string* error) {
    if (!shadow) {
        fail(error, "Output DOS shadow is null");
        return false;
    }
    if (!image.loaded) {
        fail(error, "Raw GCR image is not loaded");
        return false;
    }
    image.extract_bam_info();
    const std::string name = image.bam_name.empty() ? name_from_path(image.path) : image.bam_name;
    const std::string id = image.bam_id[0] == 0 && image.bam_id[1] == 0
                               ? std::string("00")
                               : std::string{id_char(image.bam_id[0]), id_char(image.bam_id[1])};
    const auto format = image.is_1571 ? D64Image::DiskFormat::D71 : D64Image::DiskFormat::D64;
    if (!shadow->create_empty(format, name, id, error)) return false;
    shadow->decoded_from_gcr = true;

    // The sectors go straight in: no sector index is built for them.
    size_t copied = 0;
    bool directory_copied = false;
    image.for_each_decoded_sector([&](int t, uint8_t s, const uint8_t* bytes) {
        // Only sectors that the shadow accepts count as copied.
        if (!shadow->write_sector(uint8_t(t), s, bytes, nullptr)) return;
        ++copied;
        if (t == 18 && s == 1) directory_copied = true;
    });
    if (copied == 0) {
        fail(error, "Raw GCR sector index did not recover any sectors");
        return false;
    }
    // The disk's own BAM may be unreadable or wrong; the files found decide.
    shadow->refresh_directory_metadata();
    // Fails only when sector 18/1 was not copied and no directory entries were found either.
    if (!directory_copied && shadow->entries.empty()) {
        fail(error, "Raw GCR DOS shadow decoded sectors but did not recover a DOS directory");
        return false;
    }
    return true;
}

}  // namespace gcr_dos_shadow
