// Directory listing programs of the high-level DOS and the drive.
#include "core/drive/drive_directory.h"

#include <algorithm>
#include <string>

#include "core/drive/drive_soft_backend.h"

namespace drive_directory {

namespace {

constexpr uint8_t kReverseOn = 0x12;
constexpr uint8_t kQuote = 0x22;
constexpr size_t kHeaderText = 25;
constexpr size_t kFileText = 27;
constexpr size_t kNameColumns = 16;

// One line with a placeholder link; rebase_program fills in the real ones.
void append_line(std::vector<uint8_t>& out, uint16_t number, const std::string& text) {
    out.insert(out.end(), {0x01, 0x01, uint8_t(number), uint8_t(number >> 8)});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
}

std::string file_text(const D64Image::FileEntry& entry, uint16_t blocks, TypeNames names) {
    const std::string name = entry.name.substr(0, kNameColumns);
    std::string text(blocks <= 9 ? 3 : blocks <= 99 ? 2 : 1, ' ');
    text += char(kQuote);
    text += name;
    text += char(kQuote);
    // Names shorter than 16 put the type one column left of a full name's.
    if (name.size() <= 14) text.append(15 - name.size(), ' ');
    text += ' ';
    text += type_letters(entry.type, names);
    text.resize(kFileText, ' ');
    return text;
}

}  // namespace

const char* type_letters(uint8_t type, TypeNames names) {
    static constexpr const char* kLetters[8] = {"???", "SEQ", "PRG", "USR", "REL", "???", "DIR", "???"};
    const uint8_t kind = type & D64Image::kFileTypeMask;
    if (kind == D64Image::kFileTypeDel && names == TypeNames::Rom) return "DEL";
    return kLetters[kind];
}

uint16_t file_block_count(const D64Image& image, const D64Image::FileEntry& entry) {
    uint16_t count = 1;
    uint8_t track = entry.track;
    uint8_t sector = entry.sector;
    if (track == 0) return count;
    // A chain that comes back to a block it has counted loops: the count
    // ends there, so a listing costs at most one step per sector per file.
    std::vector<bool> visited(image.data.size() / D64Image::kSectorSize + 1);
    while (count < kMaxBlockCount) {
        bool valid = false;
        const size_t offset = image.sectorOffset(track, sector, &valid);
        if (!valid || offset + D64Image::kSectorSize > image.data.size()) break;
        if (visited[offset / D64Image::kSectorSize]) break;
        visited[offset / D64Image::kSectorSize] = true;
        const uint8_t next = image.data[offset];
        if (next == 0) break;
        ++count;
        sector = image.data[offset + 1];
        track = next;
    }
    return count;
}

std::vector<uint8_t> build_listing(const D64Image& image, TypeNames names, uint16_t free_blocks,
                                   uint16_t load_address) {
    std::vector<uint8_t> out = {0x01, 0x04};

    std::string header;
    header += char(kReverseOn);
    header += char(kQuote);
    std::string disk_name = image.disk_name.empty() ? "DISK" : image.disk_name.substr(0, kNameColumns);
    disk_name.resize(kNameColumns, ' ');
    header += disk_name;
    header += char(kQuote);
    header += ' ';
    std::string id = image.disk_id.empty() ? "01" : image.disk_id.substr(0, 2);
    id.resize(2, ' ');
    header += id;
    header += ' ';
    header += image.format == D64Image::DiskFormat::D81 ? "3D" : "2A";
    append_line(out, 0, header);

    for (const D64Image::FileEntry& entry : image.entries) {
        const uint16_t blocks = file_block_count(image, entry);
        append_line(out, blocks, file_text(entry, blocks, names));
    }

    std::string footer = "BLOCKS FREE.";
    footer.resize(kHeaderText, ' ');
    append_line(out, free_blocks, footer);
    out.insert(out.end(), {0x00, 0x00});
    rebase_program(out, load_address);
    return out;
}

uint16_t rom_free_blocks(const D64Image& image) {
    if (image.format != D64Image::DiskFormat::D64 && image.format != D64Image::DiskFormat::D71) {
        return image.free_blocks();
    }
    uint8_t bam[D64Image::kSectorSize];
    if (!image.read_sector(18, 0, bam)) return 664;
    uint32_t sum = 0;
    for (size_t track = 1; track <= 35; ++track) {
        if (track != 18) sum += bam[4 * track];
    }
    return uint16_t(sum);
}

void rebase_program(std::vector<uint8_t>& program, uint16_t address) {
    if (program.size() > 1) {
        program[0] = uint8_t(address);
        program[1] = uint8_t(address >> 8);
    }
    if (program.size() <= 6) return;
    // Each line's end is searched from after its link and line number, so a
    // zero line number does not end it; the last link points at the end marker.
    size_t line = 2;
    do {
        size_t end = line + 4;
        while (end < program.size() && program[end] != 0) ++end;
        if (end >= program.size()) return;
        const size_t next = end + 1;
        const auto link = uint16_t(address + (next - 2));
        program[line] = uint8_t(link);
        program[line + 1] = uint8_t(link >> 8);
        line = next;
    } while (line + 1 < program.size() && (program[line] != 0 || program[line + 1] != 0));
}

}  // namespace drive_directory

void DriveSoftBackend::generate_directory(const D64Image& image) {
    ChannelState* ch = channel(current_channel);
    if (!ch) ch = channel(0);
    if (!ch) return;
    ch->data = drive_directory::build_listing(image, drive_directory::TypeNames::Dos, image.free_blocks(),
                                              drive_directory::kBasicStart);
    ch->position = 0;
    ch->open = true;
}
