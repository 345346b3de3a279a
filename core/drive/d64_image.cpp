// Sector images: geometry, loading, formatting and saving.
#include "core/drive/d64_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/drive/g64_image.h"
#include "core/drive/gcr.h"
#include "core/common/image_file_io.h"

namespace {

using Format = D64Image::DiskFormat;

struct Geometry {
    uint8_t tracks;
    uint8_t sectors;  // per track; 0 for the zoned 1541/1571 layouts
};

constexpr std::array<Geometry, 8> kGeometry = {{
    {35, 0}, {70, 0}, {80, 40}, {81, 80}, {81, 160}, {77, 27}, {77, 54}, {100, 160},
}};

// Sectors before each track of a 1571 disk (both sides of the zone table).
constexpr std::array<uint16_t, 72> make_zoned_offsets() {
    std::array<uint16_t, 72> first{};
    for (int t = 1; t <= 70; ++t) first[size_t(t) + 1] = uint16_t(first[size_t(t)] + gcr::sectors_per_track(t));
    return first;
}
constexpr std::array<uint16_t, 72> kZonedFirstSector = make_zoned_offsets();

// An out-of-range format value is taken as a D64, as nothing else fits it.
const Geometry& geometry(Format format) {
    const auto index = uint32_t(format);
    return kGeometry[index < kGeometry.size() ? index : 0];
}

bool known_format(Format format) { return uint32_t(format) < kGeometry.size(); }

constexpr uint8_t kX64Magic[4] = {0x43, 0x15, 0x41, 0x64};
constexpr size_t kGcrSignatureSize = 8;
constexpr size_t kMinGcrFile = 12;

void set_error(std::string* error, const char* message) {
    if (error) *error = message;
}

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    });
    return ext;
}

bool starts_with(const std::vector<uint8_t>& bytes, const char* text, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

// A G64 or G71 image's signature, which wins over the file's name.
bool gcr_signed(const std::vector<uint8_t>& head) {
    return starts_with(head, "GCR-1541", kGcrSignatureSize) || starts_with(head, "GCR-1571", kGcrSignatureSize);
}

// Every sector of a track free: one bitmap bit per existing sector.
void fill_free_bitmap(uint8_t* bitmap, size_t bytes, int sectors) {
    for (size_t i = 0; i < bytes; ++i) {
        const int bits = std::clamp(sectors - int(i) * 8, 0, 8);
        bitmap[i] = uint8_t((1u << bits) - 1);
    }
}

void mark_used(uint8_t* count, uint8_t* bitmap, int sector) {
    bitmap[sector >> 3] &= uint8_t(~(1u << (sector & 7)));
    --*count;
}

}  // namespace

void write_petscii_padded(uint8_t* out, size_t width, const std::string& text) {
    std::fill(out, out + width, 0xA0);
    const size_t n = std::min(width, text.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
        out[i] = c >= 0x20 && c <= 0x7E ? c : uint8_t('?');
    }
}

// ---------------------------------------------------------------------------
// Geometry

uint8_t D64Image::total_tracks() const { return geometry(format).tracks; }

uint8_t D64Image::sectors_on_track(uint8_t track) const {
    const Geometry& g = geometry(format);
    if (track == 0 || track > g.tracks) return 0;
    return g.sectors ? g.sectors : gcr::sectors_per_track(track);
}

size_t D64Image::sectorOffset(uint8_t track, uint8_t sector, bool* valid) const {
    const bool inside = sector < sectors_on_track(track);
    if (valid) *valid = inside;
    if (!inside) return 0;
    const Geometry& g = geometry(format);
    const size_t index = g.sectors ? size_t(track - 1) * g.sectors + sector : kZonedFirstSector[track] + sector;
    return index * kSectorSize;
}

size_t D64Image::image_size(DiskFormat format) {
    if (!known_format(format)) return 0;
    const Geometry& g = geometry(format);
    return (g.sectors ? size_t(g.tracks) * g.sectors : kZonedFirstSector[size_t(g.tracks) + 1]) * kSectorSize;
}

size_t D64Image::total_sectors() const { return image_size(known_format(format) ? format : Format::D64) / kSectorSize; }

const uint8_t* D64Image::sector_ptr(uint8_t track, uint8_t sector) const {
    bool valid = false;
    const size_t offset = sectorOffset(track, sector, &valid);
    if (!valid || offset + kSectorSize > data.size()) return nullptr;
    return data.data() + offset;
}

uint8_t* D64Image::sector_ptr(uint8_t track, uint8_t sector) {
    return const_cast<uint8_t*>(std::as_const(*this).sector_ptr(track, sector));
}

bool D64Image::read_sector(uint8_t track, uint8_t sector, uint8_t* out) const {
    const uint8_t* p = sector_ptr(track, sector);
    if (!p || !out) return false;
    std::memcpy(out, p, kSectorSize);
    return true;
}

bool D64Image::write_sector(uint8_t track, uint8_t sector, const uint8_t* in, std::string* error) {
    if (write_protected) {
        set_error(error, "write protect on");
        return false;
    }
    uint8_t* p = sector_ptr(track, sector);
    if (!p || !in) {
        set_error(error, "invalid sector");
        return false;
    }
    std::memmove(p, in, kSectorSize);
    modified = true;
    return true;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// The exact file sizes of each format: its sectors, then the variants other
// tools write (error bytes, tracks 36-40 of a 40-track D64 with or without
// theirs, a D71's or D81's error bytes). A file of any other size is no image
// of that kind: taking a larger one as a shorter disk would hide the damage.
struct FormatFileSizes {
    Format format;
    const char* extension;  // the name files of the format carry, if any
    const char* label;
    std::array<size_t, 4> sizes;  // 0 = unused
};

constexpr std::array<FormatFileSizes, 8> kFileSizes = {{
    {Format::D64, ".d64", "D64", {174848, 175531, 196608, 197376}},
    {Format::D71, ".d71", "D71", {349696, 351062, 0, 0}},
    {Format::D81, ".d81", "D81", {819200, 822400, 0, 0}},
    {Format::D2M, ".d2m", "D2M", {1658880, 0, 0, 0}},
    {Format::D4M, ".d4m", "D4M", {3317760, 0, 0, 0}},
    {Format::Tracks77x27, nullptr, nullptr, {532224, 0, 0, 0}},
    {Format::Tracks77x54, nullptr, nullptr, {1064448, 0, 0, 0}},
    {Format::Tracks100x160, nullptr, nullptr, {4096000, 0, 0, 0}},
}};

bool has_size(const FormatFileSizes& f, uint64_t size) {
    return std::find(f.sizes.begin(), f.sizes.end(), size) != f.sizes.end() && size != 0;
}

// "174848, 175531, 196608 or 197376"
std::string size_list(const FormatFileSizes& f) {
    std::string text;
    const size_t count = size_t(std::count_if(f.sizes.begin(), f.sizes.end(), [](size_t n) { return n != 0; }));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::to_string(f.sizes[i]);
    }
    return text;
}

enum class FileKind { Gcr, X64, Raw };

// How a file is to be read, decided from its type, size, name and first
// bytes alone; `refusal` says why it cannot be.
struct LoadPlan {
    FileKind kind = FileKind::Raw;
    Format format = Format::D64;
    uint64_t size = 0;
    std::string refusal;
};

LoadPlan plan_load(const std::string& path) {
    LoadPlan plan;
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (!found.regular()) {
        plan.refusal = image_file_io::unreadable_reason(found);
        return plan;
    }
    plan.size = found.size;
    std::vector<uint8_t> head;
    if (image_file_io::read_up_to(path, kMinGcrFile, head) != image_file_io::ReadResult::Ok) {
        plan.refusal = "Failed to read file data";
        return plan;
    }
    // A signature wins over the name.
    if (plan.size >= kMinGcrFile && gcr_signed(head)) {
        plan.kind = FileKind::Gcr;
        if (plan.size > G64Image::kMaxFileBytes) {
            plan.refusal = image_file_io::too_large_reason(plan.size, "G64 image", G64Image::kMaxFileBytes);
        }
        return plan;
    }
    const uint64_t x64_payload = plan.size - std::min<uint64_t>(plan.size, D64Image::kX64HeaderSize);
    if (plan.size >= D64Image::kX64HeaderSize + D64Image::image_size(Format::D64) &&
        std::memcmp(head.data(), kX64Magic, 4) == 0) {
        plan.kind = FileKind::X64;
        for (const FormatFileSizes& f : {kFileSizes[0], kFileSizes[1], kFileSizes[2]}) {
            if (has_size(f, x64_payload)) {
                plan.format = f.format;
                return plan;
            }
        }
        plan.refusal = std::to_string(plan.size) + " bytes is no X64 size (a 64-byte header and a D64, D71 or D81 image)";
        return plan;
    }
    const std::string ext = lower_extension(path);
    if (ext == ".g64" || ext == ".g71" || ext == ".g41") {
        plan.refusal = "Invalid G64/G71/G41 signature";
        return plan;
    }
    if (ext == ".x64") {
        plan.refusal = "Invalid X64 header magic";
        return plan;
    }
    const auto named_format = std::find_if(kFileSizes.begin(), kFileSizes.end(), [&](const FormatFileSizes& f) {
        return f.extension != nullptr && ext == f.extension;
    });
    if (named_format != kFileSizes.end()) {
        plan.format = named_format->format;
        if (!has_size(*named_format, plan.size)) {
            plan.refusal = std::to_string(plan.size) + " bytes is no " + named_format->label + " size (" +
                           size_list(*named_format) + ")";
        }
        return plan;
    }
    // Any other name: the size alone tells the format.
    for (const FormatFileSizes& f : kFileSizes) {
        if (has_size(f, plan.size)) {
            plan.format = f.format;
            return plan;
        }
    }
    plan.refusal = plan.size < D64Image::image_size(Format::D64) ? "File too small to be a valid disk image"
                                                                  : std::to_string(plan.size) + " bytes is no disk image size";
    return plan;
}

}  // namespace

std::string D64Image::file_refusal(const std::string& path) { return plan_load(path).refusal; }

bool D64Image::has_gcr_signature(const std::string& path) {
    std::vector<uint8_t> head;
    return image_file_io::read_up_to(path, kMinGcrFile, head) == image_file_io::ReadResult::Ok &&
           head.size() >= kMinGcrFile && gcr_signed(head);
}

std::string D64Image::copy_size_refusal(const std::string& target, uint64_t size) {
    const std::string ext = lower_extension(target);
    // No copy of its own can stand beside a disk that is never written back.
    if (ext == ".g64" || ext == ".g71" || ext == ".g41" || has_gcr_signature(target)) {
        return "no copy goes into a G64, G71 or G41 image, which is never written back";
    }
    // The format the file's name gives holds its copy to that format's sizes
    // (bare, or behind an X64 header): a copy of another format's size can
    // be no image written back to it.
    const auto named_format = std::find_if(kFileSizes.begin(), kFileSizes.end(), [&](const FormatFileSizes& f) {
        return f.extension != nullptr && ext == f.extension;
    });
    uint64_t largest = 0;
    bool fits = false;
    for (const FormatFileSizes& f : kFileSizes) {
        const bool x64 = f.format == Format::D64 || f.format == Format::D71 || f.format == Format::D81;
        const bool own = named_format == kFileSizes.end() || named_format->format == f.format;
        const bool bare = own && ext != ".x64";
        const bool wrapped = own && x64;
        for (const size_t n : f.sizes) {
            if (n == 0) continue;
            largest = std::max<uint64_t>(largest, n);
            fits = fits || (bare && size == n) || (wrapped && size == kX64HeaderSize + n);
        }
    }
    if (size > largest) return image_file_io::too_large_reason(size, "disk image", largest);
    if (fits) return {};
    if (named_format != kFileSizes.end()) {
        return std::to_string(size) + " bytes is no " + named_format->label + " size (" + size_list(*named_format) + ")";
    }
    return std::to_string(size) + " bytes is no disk image size";
}

bool D64Image::loadFromFile(const std::string& path, std::string* error) {
    const LoadPlan plan = plan_load(path);
    if (!plan.refusal.empty()) {
        set_error(error, plan.refusal.c_str());
        return false;
    }

    // The whole new state is built aside and taken over only on success.
    D64Image staged;
    if (plan.kind == FileKind::Gcr) {
        G64Image raw;
        if (!raw.load(path, error)) return false;
        staged.format = raw.is_1571 ? Format::D71 : Format::D64;
        // Nothing can fail from here on: the old sectors' buffer takes the
        // new ones instead of a new one being allocated.
        staged.data = std::move(data);
        staged.data.assign(image_size(staged.format), 0);
        staged.decoded_from_gcr = true;
        raw.for_each_decoded_sector([&staged](int t, uint8_t s, const uint8_t* bytes) {
            if (uint8_t* sector = staged.sector_ptr(uint8_t(t), s)) std::memcpy(sector, bytes, kSectorSize);
        });
    } else {
        // An image emptied for the next disk lends its buffer: it holds
        // nothing a failed read could lose.
        std::vector<uint8_t> file;
        if (data.empty()) file.swap(data);
        // The file may have changed since it was measured: its size is checked again.
        if (image_file_io::read_up_to(path, plan.size, file) != image_file_io::ReadResult::Ok ||
            file.size() != plan.size) {
            set_error(error, "Failed to read file data");
            return false;
        }
        const size_t header = plan.kind == FileKind::X64 ? kX64HeaderSize : 0;
        staged.format = plan.format;
        const size_t size = image_size(staged.format);
        // The file's buffer becomes the sectors: the small parts around
        // them are copied out, the sectors never are.
        staged.x64_header.assign(file.begin(), file.begin() + ptrdiff_t(header));
        staged.trailing_bytes.assign(file.begin() + ptrdiff_t(header + size), file.end());
        file.erase(file.begin(), file.begin() + ptrdiff_t(header));
        file.resize(size);
        staged.data = std::move(file);
    }
    staged.parseDirectory();
    staged.write_protected = write_protected;
    *this = std::move(staged);
    return true;
}

// ---------------------------------------------------------------------------
// Formatting

bool D64Image::create_empty(DiskFormat new_format, const std::string& name, const std::string& id,
                            std::string* error) {
    std::array<uint8_t, 2> id_petscii{};
    write_petscii_padded(id_petscii.data(), 2, id);
    return format_with_id(new_format, name, id_petscii, error);
}

bool D64Image::create_empty_keeping_id(const std::string& name, std::string* error) {
    // A disk that never had a header has no ID to keep.
    if (id_bytes == std::array<uint8_t, 2>{}) return create_empty(format, name, "00", error);
    return format_with_id(format, name, id_bytes, error);
}

bool D64Image::format_with_id(DiskFormat new_format, const std::string& name, std::array<uint8_t, 2> id_petscii,
                              std::string* error) {
    if (write_protected) {
        set_error(error, "write protect on");
        return false;
    }
    if (!known_format(new_format)) {
        set_error(error, "Unsupported disk format");
        return false;
    }
    // A new format changes the file's layout: what followed the old sectors
    // would no longer be error bytes or spare tracks of this one.
    if (new_format != format) trailing_bytes.clear();
    format = new_format;
    data.assign(image_size(format), 0);
    entries.clear();
    disk_name.clear();
    disk_id.clear();
    id_bytes = {0, 0};
    modified = true;
    if (format == Format::D2M || format == Format::D4M) {
        parseDirectory();
        return true;
    }

    auto sector = [&](uint8_t t, uint8_t s) { return sector_ptr(t, s); };
    // The header of the formats other than the 1541/1571 layout: link to the
    // BAM or directory, DOS version, name at $04, ID at $16.
    auto header_sector = [&](uint8_t t, uint8_t link_sector, uint8_t dos_version) {
        uint8_t* header = sector(t, 0);
        header[0] = t;
        header[1] = link_sector;
        header[2] = dos_version;
        write_petscii_padded(header + 0x04, 16, name);
        header[0x16] = id_petscii[0];
        header[0x17] = id_petscii[1];
        return header;
    };
    auto empty_directory = [&](uint8_t t, uint8_t s) {
        std::array<uint8_t, kSectorSize> directory{};
        directory[1] = 0xFF;
        return write_sector(t, s, directory.data(), error);
    };

    switch (format) {
    case Format::D64:
    case Format::D71: {
        uint8_t* header = sector(18, 0);
        header[0] = 18;
        header[1] = 1;
        header[2] = 0x41;
        for (int t = 1; t <= 35; ++t) {
            uint8_t* entry = header + 4 * t;
            entry[0] = gcr::sectors_per_track(t);
            fill_free_bitmap(entry + 1, 3, entry[0]);
        }
        mark_used(header + 4 * 18, header + 4 * 18 + 1, 0);
        mark_used(header + 4 * 18, header + 4 * 18 + 1, 1);
        write_petscii_padded(header + 0x90, 16, name);
        // Shifted spaces around the ID and DOS type, as a 1541 formats.
        std::fill(header + 0xA0, header + 0xAB, 0xA0);
        header[0xA2] = id_petscii[0];
        header[0xA3] = id_petscii[1];
        header[0xA5] = 0x32;
        header[0xA6] = 0x41;
        if (format == Format::D71) {
            std::array<uint8_t, kSectorSize> side2{};
            for (int t = 36; t <= 70; ++t) {
                uint8_t* count = header + 0xDD + (t - 36);
                *count = gcr::sectors_per_track(t);
                fill_free_bitmap(side2.data() + 3 * (t - 36), 3, *count);
            }
            mark_used(header + 0xDD + (53 - 36), side2.data() + 3 * (53 - 36), 0);
            if (!write_sector(53, 0, side2.data(), error)) return false;
        }
        if (!empty_directory(18, 1)) return false;
        break;
    }
    case Format::D81: {
        uint8_t* header = header_sector(40, 3, 0x44);
        header[0x14] = header[0x15] = 0xA0;
        const uint8_t version[5] = {0xA0, 0x33, 0x44, 0xA0, 0xA0};
        std::memcpy(header + 0x18, version, sizeof version);
        for (int half = 0; half < 2; ++half) {
            uint8_t* bam = sector(40, uint8_t(1 + half));
            bam[0] = half == 0 ? 40 : 0;
            bam[1] = half == 0 ? 2 : 0xFF;
            bam[2] = 0x44;
            bam[3] = 0xBB;
            bam[4] = id_petscii[0];
            bam[5] = id_petscii[1];
            for (int i = 0; i < 40; ++i) {
                uint8_t* entry = bam + 0x10 + 6 * i;
                entry[0] = 40;
                fill_free_bitmap(entry + 1, 5, 40);
            }
        }
        uint8_t* track40 = sector(40, 1) + 0x10 + 6 * 39;
        for (int s = 0; s < 4; ++s) mark_used(track40, track40 + 1, s);
        if (!empty_directory(40, 3)) return false;
        break;
    }
    case Format::Tracks77x27:
    case Format::Tracks77x54: {
        uint8_t* header = header_sector(39, 1, 0x41);
        header[0x19] = 0x32;
        header[0x1A] = 0x41;
        for (int t = 1; t <= 77; ++t) {
            header[0x20 + 2 * (t - 1)] = sectors_on_track(uint8_t(t));
            header[0x21 + 2 * (t - 1)] = 0xFF;
        }
        header[0x20 + 2 * 38] -= 2;  // header and directory
        if (!empty_directory(39, 1)) return false;
        break;
    }
    case Format::Tracks100x160: {
        uint8_t* header = header_sector(40, 3, 0x44);
        header[0x19] = 0x32;
        header[0x1A] = 0x41;
        for (int half = 0; half < 2; ++half) {
            std::array<uint8_t, kSectorSize> bam{};
            for (int i = 0; i < 50; ++i) {
                const uint8_t entry[4] = {160, 0xFF, 0xFF, 0xFF};
                std::memcpy(bam.data() + 0x10 + 4 * i, entry, 4);
            }
            if (half == 0) bam[0x10 + 4 * 39] -= 4;  // header, two BAM sectors, directory
            if (!write_sector(40, uint8_t(1 + half), bam.data(), error)) return false;
        }
        if (!empty_directory(40, 3)) return false;
        break;
    }
    default: break;
    }
    parseDirectory();
    return true;
}

// ---------------------------------------------------------------------------
// Saving

bool D64Image::save_to_file(const std::string& path, std::string* error, std::string* cause) {
    const auto parts = file_parts();
    std::string reason;
    switch (image_file_io::write_atomically(path, parts, &reason)) {
    case image_file_io::WriteResult::OpenFailed: set_error(error, "Failed to open output file"); break;
    case image_file_io::WriteResult::WriteFailed: set_error(error, "Failed to write output file"); break;
    case image_file_io::WriteResult::Ok: modified = false; return true;
    }
    if (cause) *cause = reason;
    return false;
}
