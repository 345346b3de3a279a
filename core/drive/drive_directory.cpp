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
    return BlockCounter(image).count(entry);
}

BlockCounter::BlockCounter(const D64Image& image)
    : image_(image),
      rest_(image.data.size() / D64Image::kSectorSize, -1),
      place_(image.data.size() / D64Image::kSectorSize, -1) {}

int32_t BlockCounter::block_at(uint8_t track, uint8_t sector) const {
    bool valid = false;
    const size_t offset = image_.sectorOffset(track, sector, &valid);
    if (!valid || offset + D64Image::kSectorSize > image_.data.size()) return -1;
    return int32_t(offset / D64Image::kSectorSize);
}

uint16_t BlockCounter::count(const D64Image::FileEntry& entry) {
    if (entry.track == 0) return 1;
    // Every block passed with a link onwards counts one more; the chain
    // ends at a link of 0, at a link to no sector, and at a link back to a
    // block it has passed (so a listing of a looping chain ends).
    std::vector<int32_t> chain;
    int32_t block = block_at(entry.track, entry.sector);
    int32_t known = 0;  // what the blocks after the chain add
    for (;;) {
        if (block < 0) break;
        if (rest_[size_t(block)] >= 0) {
            known = rest_[size_t(block)];
            break;
        }
        if (place_[size_t(block)] >= 0) {
            // Back to a block of this chain: each block on the loop counts
            // the loop once round.
            const size_t loop_start = size_t(place_[size_t(block)]);
            const int32_t loop = int32_t(chain.size() - loop_start);
            for (size_t i = loop_start; i < chain.size(); ++i) {
                rest_[size_t(chain[i])] = loop;
                place_[size_t(chain[i])] = -1;
            }
            chain.resize(loop_start);
            known = loop;
            break;
        }
        place_[size_t(block)] = int32_t(chain.size());
        chain.push_back(block);
        const uint8_t* bytes = image_.data.data() + size_t(block) * D64Image::kSectorSize;
        if (bytes[0] == 0) {
            rest_[size_t(block)] = 0;
            chain.pop_back();
            place_[size_t(block)] = -1;
            break;
        }
        block = block_at(bytes[0], bytes[1]);
    }
    // The blocks before the end each add themselves to what follows them.
    for (size_t i = chain.size(); i-- > 0;) {
        rest_[size_t(chain[i])] = ++known;
        place_[size_t(chain[i])] = -1;
    }
    const int32_t first = block_at(entry.track, entry.sector);
    const int32_t total = 1 + (first < 0 ? 0 : rest_[size_t(first)]);
    return uint16_t(std::min<int32_t>(total, kMaxBlockCount));
}

std::vector<uint8_t> build_listing(const D64Image& image, TypeNames names, uint16_t free_blocks,
                                   uint16_t load_address) {
    std::vector<uint8_t> out = {0x01, 0x04};
    BlockCounter counter(image);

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
        const uint16_t blocks = counter.count(entry);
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
