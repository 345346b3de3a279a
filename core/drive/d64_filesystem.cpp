// The CBM file system on a sector image: directory, BAM and file operations.
#include <algorithm>
#include <cstring>

#include "core/drive/d64_image.h"
#include "core/drive/filename_pattern.h"
#include "core/drive/gcr.h"

namespace {

using Format = D64Image::DiskFormat;
using Sector = std::array<uint8_t, D64Image::kSectorSize>;

// Eight 32-byte entries fill one 256-byte directory sector.
constexpr size_t kEntrySize = 32;
constexpr size_t kEntriesPerSector = 8;
// Entry fields start at byte 2, because bytes 0 and 1 of a sector's first entry hold the chain
// link that directory_chain follows.
constexpr size_t kEntryType = 2;
constexpr size_t kEntryTrack = 3;
constexpr size_t kEntrySector = 4;
constexpr size_t kEntryName = 5;
// A little-endian block count in bytes 30 and 31.
constexpr size_t kEntryBlocks = 30;
constexpr size_t kNameLength = D64Image::kNameLength;
constexpr size_t kEntrySideSectors = 21;  // a relative file's side-sector chain
constexpr uint8_t kTypeClosed = D64Image::kFileClosed;
constexpr uint8_t kTypeLocked = D64Image::kFileLocked;
// Names shorter than 16 bytes are padded with this byte, and stored_name stops at it.
constexpr uint8_t kNamePad = 0xA0;
// Each data block holds 256 bytes less the two link bytes.
constexpr size_t kBlockPayload = 254;
// Collected file data beyond this ends the read (also ends chains that loop).
constexpr size_t kMaxFileBytes = 1048576;

// A link with track 0 ends a chain; the defaulted equality lets std::find look for a link in a
// chain.
struct Link {
    uint8_t track = 0;
    uint8_t sector = 0;
    bool operator==(const Link&) const = default;
};

// Callers may pass a null error pointer when they do not want a message.
void set_error(std::string* error, const char* message) {
    if (error) *error = message;
}

// Only ASCII a-z change; other bytes pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

std::string upper(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

// Directory bytes to text: $00 and $A0 vanish, shifted letters become capitals,
// anything unprintable '?'.
std::string convert_name(const uint8_t* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c == 0x00 || c == kNamePad) continue;
        // Masking with 0x5F maps $C1-$DA onto $41-$5A, so $C1 gives 'A'.
        if (c >= 0xC1 && c <= 0xDA) text += char(c & 0x5F);
        else if (c >= 0x20 && c <= 0x7E) text += char(c);
        else text += '?';
    }
    return text;
}

// The 16 directory bytes of a name given in that form.
std::array<uint8_t, kNameLength> directory_name(const std::string& name, D64Image::NameForm form) {
    // Text is converted to PETSCII; a stored name is copied byte for byte, cut at 16 and padded,
    // so "AB" becomes 'A', 'B' and fourteen $A0 bytes.
    if (form == D64Image::NameForm::Text) return D64Image::asciiToPetsciiFilename(name);
    std::array<uint8_t, kNameLength> bytes;
    bytes.fill(kNamePad);
    std::copy_n(name.begin(), std::min(name.size(), kNameLength), bytes.begin());
    return bytes;
}

// Whether a directory entry's name answers a pattern given in that form.
bool entry_matches(const std::string& pattern, const uint8_t* name, D64Image::NameForm form) {
    // A text pattern is matched against the printable conversion; a stored pattern against the raw
    // bytes up to the first pad.
    if (form == D64Image::NameForm::Text) return loader_filename_matches_pattern(pattern, convert_name(name, kNameLength));
    return dos_filename_matches_pattern(pattern, D64Image::stored_name(name));
}

// The three directory layouts the file operations know.
enum class Layout { None, D64, D71, D81 };

// Every other format maps to None, which has_cbm_layout and the write operations refuse, while
// parseDirectory, read_listing and free_blocks still read the larger formats' headers.
Layout layout_of(Format format) {
    switch (format) {
    case Format::D64: return Layout::D64;
    case Format::D71: return Layout::D71;
    case Format::D81: return Layout::D81;
    default: return Layout::None;
    }
}

Link header_sector(Format format) {
    switch (format) {
    case Format::D81:
    case Format::Tracks100x160: return {40, 0};
    case Format::Tracks77x27:
    case Format::Tracks77x54: return {39, 0};
    default: return {18, 0};
    }
}

Link first_directory_sector(Format format) {
    switch (format) {
    case Format::D81:
    case Format::Tracks100x160: return {40, 3};
    case Format::Tracks77x27:
    case Format::Tracks77x54: return {39, 1};
    default: return {18, 1};
    }
}

// The directory chain's sectors in order. It ends at track 0, at an invalid
// link (`broken`), or at a sector already read, so a chain that loops ends.
// A DOS keeps its directory on one track: a chain longer than that track is
// cross-linked and ends there. (One through every sector of a disk listed
// thousands of files, and choosing a program among them took seconds.)
std::vector<Link> directory_chain(const D64Image& image, bool* broken) {
    std::vector<Link> chain;
    std::vector<bool> seen(image.total_sectors());
    Link link = first_directory_sector(image.format);
    // Every directory sector lies on the directory track, so its sector count bounds the chain: a
    // 1541 disk's track 18 allows 19 sectors, 152 entries.
    const size_t most = image.sectors_on_track(link.track);
    if (broken) *broken = false;
    while (link.track != 0 && chain.size() < most) {
        bool valid = false;
        const size_t offset = image.sectorOffset(link.track, link.sector, &valid);
        // A link outside the image, or a sector past the end of the data, ends the chain and marks
        // it broken.
        if (!valid || offset + D64Image::kSectorSize > image.data.size()) {
            if (broken) *broken = true;
            break;
        }
        const size_t index = offset / D64Image::kSectorSize;
        // A sector met again ends the chain quietly; the sectors before it still count.
        if (index >= seen.size() || seen[index]) break;
        seen[index] = true;
        chain.push_back(link);
        link = {image.data[offset], image.data[offset + 1]};
    }
    return chain;
}

// A working copy of the BAM of one layout: per track a free count and a bitmap
// (bit k of byte j is sector 8j + k, set = free).
class BamCopy {
public:
    explicit BamCopy(Layout layout) : layout_(layout) {}

    Sector main{};  // 18/0, or 40/1 on a D81
    Sector side{};  // 53/0 on a D71, 40/2 on a D81

    Link main_sector() const { return layout_ == Layout::D81 ? Link{40, 1} : Link{18, 0}; }
    Link side_sector() const { return layout_ == Layout::D81 ? Link{40, 2} : Link{53, 0}; }
    bool has_side() const { return layout_ != Layout::D64; }

    int last_track() const { return layout_ == Layout::D81 ? 80 : layout_ == Layout::D71 ? 70 : 35; }
    int sectors(int track) const { return layout_ == Layout::D81 ? 40 : gcr::sectors_per_track(track); }
    bool in_range(Link l) const { return l.track >= 1 && l.track <= last_track() && l.sector < sectors(l.track); }

    // On a D81 each track takes six bytes from $10 (count and five bitmap bytes), tracks 1-40 in
    // 40/1 and 41-80 in 40/2. On a 1541 layout each track takes four bytes at 4 × track, so track
    // 1's count is byte 4. D71 tracks 36-70 keep their counts at $DD onward in 18/0 (track 70 at
    // $FF).
    uint8_t* count(int track) {
        if (layout_ == Layout::D81) return track <= 40 ? &main[0x10 + 6 * (track - 1)] : &side[0x10 + 6 * (track - 41)];
        return track <= 35 ? &main[size_t(4 * track)] : &main[size_t(0xDD + track - 36)];
    }
    uint8_t* bitmap(int track) {
        // D71 tracks 36-70 keep their three bitmap bytes in the side sector, track 36 at byte 0.
        if (layout_ == Layout::D81 || track <= 35) return count(track) + 1;
        return &side[size_t(3 * (track - 36))];
    }
    // Sector 10 is bit 2 of bitmap byte 1.
    bool is_free(Link l) { return bitmap(l.track)[l.sector >> 3] >> (l.sector & 7) & 1; }
    // Assumes the block is free: each caller has checked is_free or has just reset the map.
    void allocate(Link l) {
        bitmap(l.track)[l.sector >> 3] &= uint8_t(~(1u << (l.sector & 7)));
        --*count(l.track);
    }
    // False for a block outside the layout or already free.
    bool release(Link l) {
        if (!in_range(l) || is_free(l)) return false;
        bitmap(l.track)[l.sector >> 3] |= uint8_t(1u << (l.sector & 7));
        ++*count(l.track);
        return true;
    }
    // Every track all free; other bytes of the sectors stay.
    void reset_all_free() {
        const size_t bitmap_bytes = layout_ == Layout::D81 ? 5 : 3;
        for (int t = 1; t <= last_track(); ++t) {
            *count(t) = uint8_t(sectors(t));
            uint8_t* bits = bitmap(t);
            for (size_t i = 0; i < bitmap_bytes; ++i) {
                // A 21-sector track gets 8, 8 and 5 bits: $FF, $FF, $1F; a 40-sector D81 track
                // gets five $FF bytes.
                const int n = std::clamp(sectors(t) - int(i) * 8, 0, 8);
                bits[i] = uint8_t((1u << n) - 1);
            }
        }
    }

    // Tracks no file block is taken from.
    bool reserved(int track) const {
        return layout_ == Layout::D81 ? track == 40 : track == 18 || (layout_ == Layout::D71 && track == 53);
    }

    // Chooses `count` blocks as the DOS lays a file out, going on from
    // `track` and `last_sector`, and marks them used; false when the disk
    // is full (the copy is then part-used and must be dropped).
    bool allocate_file_blocks(size_t count, int track, int last_sector, std::vector<Link>& blocks) {
        const bool d81 = layout_ == Layout::D81;
        int current = track;
        auto take_on_track = [&](int t) {
            const int n = sectors(t);
            // On the track of the last block, the search starts an interleave past it (10 for 1541
            // layouts, 1 for a D81), from sector 0 elsewhere. On a 21-sector track, last sector 0
            // gives 10, then 20, then (20 + 10) % 21 = 9.
            const int start = t == current ? (last_sector + (d81 ? 1 : 10)) % n : 0;
            for (int k = 0; k < n; ++k) {
                const Link l{uint8_t(t), uint8_t((start + k) % n)};
                if (!is_free(l)) continue;
                allocate(l);
                blocks.push_back(l);
                current = t;
                last_sector = l.sector;
                return true;
            }
            return false;
        };
        for (size_t b = 0; b < count; ++b) {
            bool taken = false;
            if (d81) {
                // Outward from the current track, wrapping, around the directory track.
                for (int i = 0, t = current; i < 80 && !taken; ++i, t = t % 80 + 1) {
                    if (!reserved(t)) taken = take_on_track(t);
                }
            } else {
                // The current track, then down to 1, then up: files grow away from the directory.
                const int from = current;
                // Each block restarts the search from the track of the last block taken; from 17
                // the order is 17 down to 1, then 19 up to the last track, skipping 18 (and 53 on
                // a D71).
                for (int t = from; t >= 1 && !taken; --t) taken = !reserved(t) && take_on_track(t);
                for (int t = from + 1; t <= last_track() && !taken; ++t) taken = !reserved(t) && take_on_track(t);
            }
            if (!taken) return false;
        }
        return true;
    }

    // Writes the BAM sectors back.
    bool store(D64Image& image) const {
        const Link main_at = main_sector();
        const Link side_at = side_sector();
        // If the main sector fails to write, the side sector is not attempted.
        return image.write_sector(main_at.track, main_at.sector, main.data(), nullptr) &&
               (!has_side() || image.write_sector(side_at.track, side_at.sector, side.data(), nullptr));
    }

    // Reads the BAM sectors; the message names what could not be read.
    bool load(const D64Image& image, std::string* error) {
        if (layout_ == Layout::D81) {
            if (!image.read_sector(40, 1, main.data()) || !image.read_sector(40, 2, side.data())) {
                set_error(error, "Failed to read D81 BAM sectors");
                return false;
            }
            return true;
        }
        if (!image.read_sector(18, 0, main.data())) {
            set_error(error, "Failed to read BAM sector");
            return false;
        }
        if (layout_ == Layout::D71 && !image.read_sector(53, 0, side.data())) {
            set_error(error, "Failed to read D71 side-2 BAM sector");
            return false;
        }
        return true;
    }

private:
    Layout layout_;
};

// Writes the file's bytes from `from` on into the blocks, each linked to the
// next and the last one holding its count.
bool write_data_blocks(D64Image& image, const std::vector<Link>& blocks, const std::vector<uint8_t>& bytes,
                       size_t from) {
    for (size_t b = 0; b < blocks.size(); ++b) {
        Sector block{};
        const size_t start = from + b * kBlockPayload;
        // The inner min keeps the subtraction from going below zero, so an empty file still gets
        // one block with no bytes.
        const size_t used = std::min(kBlockPayload, bytes.size() - std::min(bytes.size(), start));
        if (b + 1 < blocks.size()) {
            block[0] = blocks[b + 1].track;
            block[1] = blocks[b + 1].sector;
        } else {
            // The last block keeps track 0 from the zeroed buffer; its second byte is the index of
            // the last used byte, 101 for 100 bytes and 1 for none.
            block[1] = uint8_t(used + 1);
        }
        if (used) std::memcpy(block.data() + 2, bytes.data() + start, used);
        if (!image.write_sector(blocks[b].track, blocks[b].sector, block.data(), nullptr)) return false;
    }
    return true;
}

}  // namespace

bool D64Image::has_cbm_layout() const { return layout_of(format) != Layout::None; }

// ---------------------------------------------------------------------------
// Directory

void D64Image::parseDirectory() {
    entries.clear();
    disk_name.clear();
    disk_id.clear();
    // These formats have no directory here; the cleared name, ID and entries stay empty.
    if (format == DiskFormat::D2M || format == DiskFormat::D4M) return;
    const Link header_at = header_sector(format);
    const uint8_t* header = sector_ptr(header_at.track, header_at.sector);
    if (!header) return;
    // A header on track 18 keeps the name and ID at $90 and $A2; the others at $04 and $16.
    const bool cbm_header = header_at.track == 18;
    const uint8_t* name = header + (cbm_header ? 0x90 : 0x04);
    const uint8_t* id = header + (cbm_header ? 0xA2 : 0x16);
    disk_name = convert_name(name, kNameLength);
    id_bytes = {id[0], id[1]};
    disk_id = convert_name(id, 2);

    for (const Link& link : directory_chain(*this, nullptr)) {
        const uint8_t* sector = sector_ptr(link.track, link.sector);
        for (size_t e = 0; e < kEntriesPerSector; ++e) {
            const uint8_t* entry = sector + e * kEntrySize;
            // Only closed entries are listed; an entry whose name converts to nothing is skipped
            // too.
            if (!(entry[kEntryType] & kTypeClosed)) continue;
            FileEntry file;
            file.name = convert_name(entry + kEntryName, kNameLength);
            if (file.name.empty()) continue;
            file.stored_name = stored_name(entry + kEntryName);
            file.type = entry[kEntryType];
            file.track = entry[kEntryTrack];
            file.sector = entry[kEntrySector];
            // The entry's place is kept so append_file can rewrite it later.
            file.entry_track = link.track;
            file.entry_sector = link.sector;
            file.entry_slot = uint8_t(e);
            entries.push_back(std::move(file));
        }
    }
}

void D64Image::refresh_directory_metadata() {
    parseDirectory();
    // The BAM is rebuilt without dropping unclosed entries.
    if (has_cbm_layout()) validate_bam(false);
}

std::optional<D64Image::Block> D64Image::validate() {
    parseDirectory();
    // The result is the block that made a chain illegal, if any.
    return has_cbm_layout() ? validate_bam(true) : std::nullopt;
}

// Rebuilds the BAM from the directory and the file chains; writes it only when
// every chain is sound, so a cross-linked or broken disk is left alone. The
// DOS's validate also removes the entries of files never closed.
std::optional<D64Image::Block> D64Image::validate_bam(bool remove_unclosed) {
    const Layout layout = layout_of(format);
    BamCopy bam(layout);
    // A D81 needs its header sector before the BAM is touched.
    if (layout == Layout::D81 && !sector_ptr(40, 0)) return std::nullopt;
    if (!bam.load(*this, nullptr)) return std::nullopt;
    // The map is rebuilt from nothing; only the BAM sectors' other bytes remain.
    bam.reset_all_free();
    if (layout == Layout::D81) {
        // The header and both BAM sectors of a D81 are always in use.
        for (uint8_t s = 0; s <= 2; ++s) bam.allocate({40, s});
    } else {
        bam.allocate({18, 0});
        if (layout == Layout::D71) bam.allocate({53, 0});
    }

    const size_t limit = total_sectors();
    std::optional<Block> illegal;
    // A block outside the image or layout records the illegal block. A chain that loops or meets a
    // block already claimed returns false with nothing recorded, so the caller returns no block
    // and writes nothing.
    auto claim_chain = [&](Link link) {
        for (size_t walked = 0; link.track != 0; ++walked) {
            const uint8_t* block = sector_ptr(link.track, link.sector);
            if (!block || !bam.in_range(link)) {
                illegal = Block{link.track, link.sector};
                return false;
            }
            if (walked >= limit || !bam.is_free(link)) return false;
            bam.allocate(link);
            link = {block[0], block[1]};
        }
        return true;
    };
    // The directory chain is claimed first, so a file that points into it fails as cross-linked.
    if (!claim_chain(first_directory_sector(format))) return illegal;
    // Every closed entry keeps its blocks, a nameless one too, and a
    // relative file its side sectors.
    std::vector<std::pair<Link, Sector>> cleared;
    for (const Link& at : directory_chain(*this, nullptr)) {
        Sector directory{};
        // directory_chain has already checked that this sector exists.
        read_sector(at.track, at.sector, directory.data());
        bool changed = false;
        for (size_t e = 0; e < kEntriesPerSector; ++e) {
            uint8_t* entry = directory.data() + e * kEntrySize;
            if (entry[kEntryType] == 0) continue;
            if (!(entry[kEntryType] & kTypeClosed)) {
                if (remove_unclosed) {
                    entry[kEntryType] = 0;
                    changed = true;
                }
                continue;
            }
            // An entry pointing to track 0 owns no data blocks.
            if (entry[kEntryTrack] != 0 && !claim_chain({entry[kEntryTrack], entry[kEntrySector]})) return illegal;
            const bool relative = (entry[kEntryType] & kFileTypeMask) == kFileTypeRel;
            if (relative && entry[kEntrySideSectors] != 0 &&
                !claim_chain({entry[kEntrySideSectors], entry[kEntrySideSectors + 1]})) {
                return illegal;
            }
        }
        // Cleared sectors are only collected; they are written after every chain has been claimed,
        // so an early return leaves the directory as it was.
        if (changed) cleared.emplace_back(at, directory);
    }
    for (const auto& [at, bytes] : cleared) write_sector(at.track, at.sector, bytes.data(), nullptr);

    auto store = [&](Link at, const Sector& bytes) {
        uint8_t* target = sector_ptr(at.track, at.sector);
        // A BAM sector that came out unchanged is not rewritten.
        if (std::memcmp(target, bytes.data(), bytes.size()) == 0) return;
        write_sector(at.track, at.sector, bytes.data(), nullptr);
    };
    store(bam.main_sector(), bam.main);
    if (bam.has_side()) store(bam.side_sector(), bam.side);
    return std::nullopt;
}

D64Image::Listing D64Image::read_listing() const {
    Listing listing;
    if (format == DiskFormat::D2M || format == DiskFormat::D4M) return listing;
    const Link header_at = header_sector(format);
    const uint8_t* header = sector_ptr(header_at.track, header_at.sector);
    if (!header) return listing;
    // The 1541 family keeps the name at $90 of 18/0 and the ID and DOS type
    // at $A2-$A6; the 1581 and the larger formats at $04 and $16-$1A.
    const bool cbm_header = header_at.track == 18;
    std::copy_n(header + (cbm_header ? 0x90 : 0x04), kNameLength, listing.name.begin());
    std::copy_n(header + (cbm_header ? 0xA2 : 0x16), listing.id_and_type.size(), listing.id_and_type.begin());
    for (const Link& link : directory_chain(*this, nullptr)) {
        const uint8_t* sector = sector_ptr(link.track, link.sector);
        for (size_t e = 0; e < kEntriesPerSector; ++e) {
            const uint8_t* entry = sector + e * kEntrySize;
            // Unlike parseDirectory, every slot with a non-zero type is listed, unclosed and
            // nameless entries included.
            if (entry[kEntryType] == 0) continue;
            ListedFile file;
            file.type = entry[kEntryType];
            std::copy_n(entry + kEntryName, kNameLength, file.name.begin());
            file.blocks = uint16_t(entry[kEntryBlocks] | (entry[kEntryBlocks + 1] << 8));
            listing.files.push_back(file);
        }
    }
    return listing;
}

uint16_t D64Image::free_blocks() const {
    uint32_t sum = 0;
    // Sums `tracks` free counts, the first at byte `first` and the rest `stride` apart, leaving
    // out the indexes `skip` accepts; false when the sector is missing.
    auto add_counts = [&](Link at, size_t first, size_t stride, int tracks, auto skip) {
        const uint8_t* sector = sector_ptr(at.track, at.sector);
        if (!sector) return false;
        for (int i = 0; i < tracks; ++i) {
            if (!skip(i)) sum += sector[first + stride * size_t(i)];
        }
        return true;
    };
    auto none = [](int) { return false; };
    switch (format) {
    case DiskFormat::D64:
    case DiskFormat::D71: {
        // Tracks 18 and 53 hold the directory and BAM; files never get them.
        auto directory_track = [](int i) { return i == 17; };  // track 18, and 53 on side 2
        if (!add_counts({18, 0}, 4, 4, 35, directory_track)) return 0;
        // The D71's side-2 counts are single bytes at $DD onward in 18/0.
        if (format == DiskFormat::D71 && !add_counts({18, 0}, 0xDD, 1, 35, directory_track)) return 0;
        break;
    }
    case DiskFormat::D81:
        // 40/1 holds tracks 1-40 but only 39 are summed, leaving out directory track 40; 40/2
        // holds tracks 41-80.
        if (!add_counts({40, 1}, 0x10, 6, 39, none) || !add_counts({40, 2}, 0x10, 6, 40, none)) return 0;
        break;
    case DiskFormat::Tracks77x27:
    case DiskFormat::Tracks77x54:
        // Two bytes per track from $20 of 39/0, 77 tracks.
        if (!add_counts({39, 0}, 0x20, 2, 77, none)) return 0;
        break;
    case DiskFormat::Tracks100x160:
        if (!add_counts({40, 1}, 0x10, 4, 50, none) || !add_counts({40, 2}, 0x10, 4, 50, none)) return 0;
        break;
    default: return 0;
    }
    // The total is cut to 16 bits.
    return uint16_t(sum);
}

// ---------------------------------------------------------------------------
// Files

std::optional<std::vector<uint8_t>> D64Image::loadFileData(size_t index) const {
    // A fresh doomed list, so nothing is shared between calls.
    std::vector<bool> doomed;
    return loadFileData(index, doomed);
}

std::optional<std::vector<uint8_t>> D64Image::loadFileData(size_t index, std::vector<bool>& doomed) const {
    if (index >= entries.size()) return std::nullopt;
    std::vector<uint8_t> bytes;
    Link link{entries[index].track, entries[index].sector};
    // An entry with track 0 is an empty file, not a failure.
    if (link.track == 0) return bytes;
    // The chain is walked once before anything is copied: a chain that comes
    // back to a block it has passed loops, and ends there, so a damaged disk
    // costs at most one step per sector it has.
    const size_t sectors = data.size() / kSectorSize + 1;
    // The list is rebuilt only when its size differs, so a caller can keep it across files of the
    // same image.
    if (doomed.size() != sectors) doomed.assign(sectors, false);
    std::vector<const uint8_t*> blocks;
    std::vector<bool> visited(sectors);
    // Every block of a chain that loops or leaves the disk leads there again
    // from wherever a chain enters it: the path on from a block is always
    // the same. (A chain cut for its length is not marked: entered further
    // on, the same blocks may make a file short enough.)
    const auto doom = [&] {
        for (const uint8_t* block : blocks) doomed[size_t(block - data.data()) / kSectorSize] = true;
        return std::nullopt;
    };
    for (;;) {
        const uint8_t* block = sector_ptr(link.track, link.sector);
        if (!block) return doom();
        const size_t at = size_t(block - data.data()) / kSectorSize;
        // A block seen in this chain, or doomed by an earlier one, means the chain loops or leads
        // to a bad end.
        if (visited[at] || doomed[at]) return doom();
        visited[at] = true;
        blocks.push_back(block);
        // A zero link track marks the file's last block.
        if (block[0] == 0) break;
        // 4,128 blocks (1,048,512 bytes) pass; a 4,129th block goes over the limit and the file is
        // refused without dooming.
        if (blocks.size() * kBlockPayload > kMaxFileBytes) return std::nullopt;
        link = {block[0], block[1]};
    }
    bytes.reserve(blocks.size() * kBlockPayload);
    for (const uint8_t* block : blocks) {
        if (block[0] != 0) {
            bytes.insert(bytes.end(), block + 2, block + kSectorSize);
        } else if (block[1] >= 2) {
            // The last block holds bytes 2 to block[1]; block[1] = 101 gives 100 bytes, and a
            // value below 2 gives none.
            bytes.insert(bytes.end(), block + 2, block + 1 + block[1]);
        }
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> D64Image::loadFileData(const std::string& name) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry whose converted name equals the text exactly.
        if (entries[i].name == name) return loadFileData(i);
    }
    return std::nullopt;
}

bool D64Image::has_file_named(const std::string& name, NameForm form) const {
    // Read from the listing, so an unclosed entry's name is taken too.
    const Listing listing = read_listing();
    if (form == NameForm::Stored) {
        // Compared as stored: the first 16 bytes, up to a shifted space.
        const std::string wanted = stored_form(name);
        return std::any_of(listing.files.begin(), listing.files.end(),
                           [&](const ListedFile& f) { return stored_name(f.name.data()) == wanted; });
    }
    // Text names compare with ASCII letters folded to capitals.
    const std::string wanted = upper(name);
    return std::any_of(listing.files.begin(), listing.files.end(),
                       [&](const ListedFile& f) { return upper(convert_name(f.name.data(), kNameLength)) == wanted; });
}

std::string D64Image::stored_name(const uint8_t* bytes) {
    // Bytes up to the first $A0, at most 16.
    return std::string(bytes, std::find(bytes, bytes + kNameLength, kNamePad));
}

std::string D64Image::stored_form(const std::string& name) {
    // The name as save_prg_file would store it, so a longer name keeps its first 16 bytes.
    return stored_name(directory_name(name, NameForm::Stored).data());
}

std::array<uint8_t, 16> D64Image::asciiToPetsciiFilename(const std::string& name) {
    std::array<uint8_t, 16> bytes{};
    write_petscii_padded(bytes.data(), bytes.size(), name);
    return bytes;
}

bool D64Image::save_prg_file(const std::string& name, const std::vector<uint8_t>& bytes, std::string* error,
                             uint8_t file_type, NameForm form) {
    if (write_protected) {
        set_error(error, "write protect on");
        return false;
    }
    if (name.empty()) {
        set_error(error, "Filename is empty");
        return false;
    }
    const Layout layout = layout_of(format);
    if (layout == Layout::None) {
        set_error(error, "Unsupported disk format");
        return false;
    }
    // A name already present, in the same form, is refused rather than saved twice.
    if (has_file_named(name, form)) {
        set_error(error, "File already exists");
        return false;
    }
    const bool d81 = layout == Layout::D81;
    BamCopy bam(layout);
    if (!bam.load(*this, error)) return false;

    // A free directory slot, else a new sector at the end of the chain.
    bool broken = false;
    const std::vector<Link> chain = directory_chain(*this, &broken);
    // A broken or empty directory chain gives no safe place for an entry.
    if (broken || chain.empty()) {
        set_error(error, d81 ? "Failed to read D81 directory sector" : "Failed to read directory sector");
        return false;
    }
    Link slot_sector{};
    size_t slot = kEntriesPerSector;
    for (const Link& link : chain) {
        const uint8_t* sector = sector_ptr(link.track, link.sector);
        // The first slot with a zero type byte, in chain order.
        for (size_t e = 0; e < kEntriesPerSector && slot == kEntriesPerSector; ++e) {
            if (sector[e * kEntrySize + kEntryType] == 0) slot = e;
        }
        if (slot != kEntriesPerSector) {
            slot_sector = link;
            break;
        }
    }
    Sector directory{};
    const bool extend = slot == kEntriesPerSector;
    if (extend) {
        // A sector of the chain is never taken again, even when a wrong BAM calls it free.
        auto usable = [&](Link l) { return bam.is_free(l) && std::find(chain.begin(), chain.end(), l) == chain.end(); };
        // D81: the lowest free sector; 1541: from three sectors on, as the DOS interleaves it.
        std::vector<Link> candidates;
        // D81: sectors 40/3 to 40/39 in order. 1541: 19 sectors of track 18 from three past the
        // chain's last sector; after sector 1 the order is 4, 5 ... 18, 0, 1, 2, 3.
        for (int i = 0; i < (d81 ? 37 : 19); ++i) {
            candidates.push_back(d81 ? Link{40, uint8_t(3 + i)} : Link{18, uint8_t((chain.back().sector + 3 + i) % 19)});
        }
        const auto free_sector = std::find_if(candidates.begin(), candidates.end(), usable);
        if (free_sector == candidates.end()) {
            set_error(error, d81 ? "No free D81 directory sector" : "No free directory sector");
            return false;
        }
        slot_sector = *free_sector;
        bam.allocate(slot_sector);
        // The new sector ends the chain: link track 0, second byte $FF.
        directory[1] = 0xFF;
        slot = 0;
    } else {
        read_sector(slot_sector.track, slot_sector.sector, directory.data());
    }

    // Blocks: all chosen before anything is written, so a full disk changes nothing.
    const size_t block_count = std::max<size_t>(1, (bytes.size() + kBlockPayload - 1) / kBlockPayload);
    std::vector<Link> blocks;
    blocks.reserve(block_count);
    // The search starts below the directory on track 17, or at track 1 on a D81.
    if (!bam.allocate_file_blocks(block_count, d81 ? 1 : 17, 0, blocks)) {
        set_error(error, "Disk full");
        return false;
    }
    // Data goes first; if this fails, the BAM on disk is not rewritten and no entry points to the
    // blocks.
    if (!write_data_blocks(*this, blocks, bytes, 0)) {
        set_error(error, d81 ? "Failed to write D81 data sector" : "Failed to write data sector");
        return false;
    }

    // The old last sector is linked to the new one only after the data is on disk.
    if (extend) {
        Sector former{};
        read_sector(chain.back().track, chain.back().sector, former.data());
        former[0] = slot_sector.track;
        former[1] = slot_sector.sector;
        if (!write_sector(chain.back().track, chain.back().sector, former.data(), nullptr)) {
            set_error(error, d81 ? "Failed to extend D81 directory chain" : "Failed to extend directory chain");
            return false;
        }
    }

    uint8_t* entry = directory.data() + slot * kEntrySize;
    // The closed bit is combined with the file type's low bits.
    entry[kEntryType] = uint8_t(kTypeClosed | (file_type & kFileTypeMask));
    entry[kEntryTrack] = blocks.front().track;
    entry[kEntrySector] = blocks.front().sector;
    const std::array<uint8_t, kNameLength> stored = directory_name(name, form);
    std::memcpy(entry + kEntryName, stored.data(), stored.size());
    // Bytes 21-29 of the entry are zeroed.
    std::fill(entry + kEntryName + kNameLength, entry + kEntryBlocks, 0);
    entry[kEntryBlocks] = uint8_t(blocks.size());
    entry[kEntryBlocks + 1] = uint8_t(blocks.size() >> 8);
    if (!write_sector(slot_sector.track, slot_sector.sector, directory.data(), nullptr)) {
        set_error(error, d81 ? "Failed to write D81 directory entry" : "Failed to write directory entry");
        return false;
    }

    const Link main_at = bam.main_sector();
    const Link side_at = bam.side_sector();
    // The BAM is written last, once the data and the entry are in place.
    if (d81) {
        if (!write_sector(main_at.track, main_at.sector, bam.main.data(), nullptr) ||
            !write_sector(side_at.track, side_at.sector, bam.side.data(), nullptr)) {
            set_error(error, "Failed to write D81 BAM");
            return false;
        }
    } else {
        if (!write_sector(main_at.track, main_at.sector, bam.main.data(), nullptr)) {
            set_error(error, "Failed to write BAM sector");
            return false;
        }
        if (bam.has_side() && !write_sector(side_at.track, side_at.sector, bam.side.data(), nullptr)) {
            set_error(error, "Failed to write D71 side-2 BAM sector");
            return false;
        }
    }
    parseDirectory();
    return true;
}

size_t D64Image::scratch_files(const std::string& pattern, std::string* error, NameForm form) {
    if (write_protected) {
        set_error(error, "write protect on");
        return 0;
    }
    if (pattern.empty()) {
        set_error(error, "Filename is empty");
        return 0;
    }
    const Layout layout = layout_of(format);
    if (layout == Layout::None) {
        set_error(error, "Unsupported disk format");
        return 0;
    }
    BamCopy bam(layout);
    if (!bam.load(*this, error)) return 0;

    // A file goes only with its whole chain freed, and a failure keeps the
    // files removed before it, directory and BAM together, so the disk never
    // lists a file whose blocks are free or hides blocks no file owns.
    bool broken = false;
    // A broken chain does not stop the scratch; the readable sectors are searched and the break is
    // reported afterwards.
    const std::vector<Link> chain = directory_chain(*this, &broken);
    const size_t limit = total_sectors();
    size_t count = 0;
    const char* failure = nullptr;
    std::vector<std::pair<Link, Sector>> changed;
    for (const Link& at : chain) {
        Sector directory{};
        read_sector(at.track, at.sector, directory.data());
        bool sector_changed = false;
        for (size_t e = 0; e < kEntriesPerSector && !failure; ++e) {
            uint8_t* entry = directory.data() + e * kEntrySize;
            // A locked file (bit 6) stays, as on a 1541.
            if (!(entry[kEntryType] & kTypeClosed) || (entry[kEntryType] & kTypeLocked)) continue;
            if (!entry_matches(pattern, entry + kEntryName, form)) continue;
            // A trial copy takes the release, so a chain that fails partway leaves the real map
            // untouched.
            BamCopy trial = bam;
            auto release_chain = [&](Link link) {
                for (size_t walked = 0; link.track != 0 && !failure; ++walked) {
                    const uint8_t* block = sector_ptr(link.track, link.sector);
                    // More steps than the disk has sectors means the chain loops.
                    if (walked > limit) failure = "Invalid sector chain";
                    else if (!block) failure = "Failed to read file sector while scratching";
                    else if (!trial.release(link)) failure = "Failed to free scratched file sector";
                    else link = {block[0], block[1]};
                }
            };
            release_chain({entry[kEntryTrack], entry[kEntrySector]});
            // A relative file's side sectors are its blocks too.
            if ((entry[kEntryType] & kFileTypeMask) == kFileTypeRel) {
                release_chain({entry[kEntrySideSectors], entry[kEntrySideSectors + 1]});
            }
            if (failure) break;
            // The file's blocks are committed only once every chain has been freed.
            bam = trial;
            entry[kEntryType] = 0x00;
            sector_changed = true;
            ++count;
        }
        if (sector_changed) changed.emplace_back(at, directory);
        // The sector changed before a failure is still kept, so the files already freed stay
        // removed.
        if (failure) break;
    }
    if (!failure && broken) failure = "Failed to read directory sector";
    // With nothing scratched, nothing is written.
    if (count == 0) {
        set_error(error, failure ? failure : "File not found");
        return 0;
    }
    // The directory is written before the BAM.
    for (const auto& [at, bytes] : changed) {
        if (!write_sector(at.track, at.sector, bytes.data(), nullptr)) {
            set_error(error, "Failed to write scratched directory sector");
            return 0;
        }
    }
    if (!bam.store(*this)) {
        set_error(error, "Failed to write BAM after scratch");
        return 0;
    }
    parseDirectory();
    // A partial success returns its count with the failure's message set.
    if (failure) set_error(error, failure);
    return count;
}

bool D64Image::rename_file(const std::string& old_name, const std::string& new_name, std::string* error,
                           NameForm form) {
    if (write_protected) {
        set_error(error, "write protect on");
        return false;
    }
    if (!has_cbm_layout()) {
        set_error(error, "Unsupported disk format");
        return false;
    }
    if (has_file_named(new_name, form)) {
        set_error(error, "file exists");
        return false;
    }
    if (!has_file_named(old_name, form)) {
        set_error(error, "file not found");
        return false;
    }
    const bool stored = form == NameForm::Stored;
    // Stored names compare their first 16 bytes as given; text names with capitals.
    const std::string wanted = stored ? old_name.substr(0, kNameLength) : upper(old_name);
    for (const Link& at : directory_chain(*this, nullptr)) {
        uint8_t* sector = sector_ptr(at.track, at.sector);
        for (size_t e = 0; e < kEntriesPerSector; ++e) {
            uint8_t* entry = sector + e * kEntrySize;
            // Entries whose low four type bits are zero are skipped.
            if ((entry[kEntryType] & 0x0F) == 0) continue;
            const std::string name = stored_name(entry + kEntryName);
            if ((stored ? name : upper(name)) != wanted) continue;
            std::fill(entry + kEntryName, entry + kEntryName + kNameLength, kNamePad);
            // The new name is copied raw in either form, cut at 16 and padded with $A0, into the
            // sector in place; there is no write_sector call, only the modified flag.
            std::memcpy(entry + kEntryName, new_name.data(), std::min(new_name.size(), kNameLength));
            modified = true;
            // The entries and the BAM counts are rebuilt from the changed sector.
            refresh_directory_metadata();
            return true;
        }
    }
    set_error(error, "file not found");
    return false;
}

bool D64Image::append_file(size_t index, const std::vector<uint8_t>& bytes, std::string* error) {
    if (write_protected) {
        set_error(error, "write protect on");
        return false;
    }
    const Layout layout = layout_of(format);
    if (layout == Layout::None) {
        set_error(error, "Unsupported disk format");
        return false;
    }
    if (index >= entries.size()) {
        set_error(error, "file not found");
        return false;
    }
    // Appending nothing changes nothing and succeeds.
    if (bytes.empty()) return true;
    // A copy, because parseDirectory at the end rebuilds entries.
    const FileEntry file = entries[index];
    BamCopy bam(layout);
    if (!bam.load(*this, error)) return false;

    // The last block and the bytes it holds.
    std::optional<Link> last;
    size_t used = 0;
    size_t walked = 0;
    for (Link link{file.track, file.sector}; link.track != 0; ++walked) {
        const uint8_t* block = sector_ptr(link.track, link.sector);
        if (walked > total_sectors() || !block || !bam.in_range(link)) {
            set_error(error, "Invalid sector chain");
            return false;
        }
        last = link;
        // The last block's used bytes are block[1] - 1, at least 0; block[1] = 101 gives 100,
        // leaving 154 free.
        used = block[0] == 0 ? size_t(std::max<int>(block[1], 1) - 1) : kBlockPayload;
        link = {block[0], block[1]};
    }
    // With 100 bytes used and 400 to append, 154 fill the last block, 246 remain and one block is
    // added; an empty file has no last block to fill.
    const size_t fill = last ? std::min(bytes.size(), kBlockPayload - used) : 0;
    const size_t rest = bytes.size() - fill;
    const size_t added = (rest + kBlockPayload - 1) / kBlockPayload;
    std::vector<Link> blocks;
    const bool d81 = layout == Layout::D81;
    // New blocks follow the last block's track and sector; an empty file starts as a save does.
    if (!bam.allocate_file_blocks(added, last ? last->track : (d81 ? 1 : 17), last ? last->sector : 0, blocks)) {
        set_error(error, "Disk full");
        return false;
    }
    // The new blocks take the bytes after the part that fills the old last block.
    if (!write_data_blocks(*this, blocks, bytes, fill)) {
        set_error(error, "Failed to write data sector");
        return false;
    }
    if (last) {
        Sector block{};
        read_sector(last->track, last->sector, block.data());
        std::memcpy(block.data() + 2 + used, bytes.data(), fill);
        // Without new blocks, the old last block stays last with its larger count; otherwise it
        // links to the first new block.
        if (blocks.empty()) {
            block[1] = uint8_t(used + fill + 1);
        } else {
            block[0] = blocks.front().track;
            block[1] = blocks.front().sector;
        }
        if (!write_sector(last->track, last->sector, block.data(), nullptr)) {
            set_error(error, "Failed to write data sector");
            return false;
        }
    }
    Sector directory{};
    if (!read_sector(file.entry_track, file.entry_sector, directory.data())) {
        set_error(error, "Failed to read directory sector");
        return false;
    }
    uint8_t* entry = directory.data() + file.entry_slot * kEntrySize;
    if (!last) {
        // A file that was empty gets its first block in the entry.
        entry[kEntryTrack] = blocks.front().track;
        entry[kEntrySector] = blocks.front().sector;
    }
    // The count rises by the new blocks only; filling the last block adds none.
    const unsigned count = unsigned(entry[kEntryBlocks] | entry[kEntryBlocks + 1] << 8) + unsigned(added);
    entry[kEntryBlocks] = uint8_t(count);
    entry[kEntryBlocks + 1] = uint8_t(count >> 8);
    if (!write_sector(file.entry_track, file.entry_sector, directory.data(), nullptr) || !bam.store(*this)) {
        set_error(error, "Failed to write directory entry");
        return false;
    }
    parseDirectory();
    return true;
}

// ---------------------------------------------------------------------------
// Single blocks

uint8_t D64Image::directory_track() const { return header_sector(format).track; }

D64Image::BamChange D64Image::set_block_used(uint8_t track, uint8_t sector, bool used) {
    const Layout layout = layout_of(format);
    BamCopy bam(layout);
    const Link block{track, sector};
    if (layout == Layout::None || !bam.load(*this, nullptr) || !bam.in_range(block)) return BamChange::Invalid;
    // A block already as requested is reported as Unchanged and nothing is written.
    if (bam.is_free(block) != used) return BamChange::Unchanged;
    if (used) bam.allocate(block);
    else bam.release(block);
    return bam.store(*this) ? BamChange::Done : BamChange::Invalid;
}

std::optional<std::pair<uint8_t, uint8_t>> D64Image::next_free_block(uint8_t track, uint8_t sector) const {
    const Layout layout = layout_of(format);
    BamCopy bam(layout);
    if (layout == Layout::None || !bam.load(*this, nullptr)) return std::nullopt;
    // Searches upward from the given track, starting after `sector` on that track, skipping track
    // 0 and the reserved tracks; it does not wrap to lower tracks.
    for (int t = track; t <= bam.last_track(); ++t) {
        if (t < 1 || bam.reserved(t)) continue;
        for (int s = t == track ? sector + 1 : 0; s < bam.sectors(t); ++s) {
            if (bam.is_free({uint8_t(t), uint8_t(s)})) return std::pair{uint8_t(t), uint8_t(s)};
        }
    }
    return std::nullopt;
}
