// Directory listing programs of the high-level DOS and the drive.
#include "core/drive/drive_directory.h"

#include <string>
#include <string_view>

#include "core/drive/drive_soft_backend.h"
#include "core/drive/filename_pattern.h"

namespace drive_directory {

namespace {

constexpr uint8_t kReverseOn = 0x12;
constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kShiftedSpace = 0xA0;
// The drive sends this as every link; the machine's LOAD relinks the lines.
constexpr uint8_t kPlaceholderLink = 0x01;
constexpr uint8_t kTypeClosed = D64Image::kFileClosed;
constexpr uint8_t kTypeLocked = D64Image::kFileLocked;
constexpr size_t kHeaderText = 25;
constexpr size_t kFileText = 27;

void append_line(std::vector<uint8_t>& out, uint16_t number, const std::string& text) {
    out.insert(out.end(), {kPlaceholderLink, kPlaceholderLink, uint8_t(number), uint8_t(number >> 8)});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
}

// Header bytes as the drive shows them: a shifted space as a space. A zero
// byte, which would end the BASIC line early, shows as one too.
char header_char(uint8_t c) { return char(c == kShiftedSpace || c == 0 ? ' ' : c); }

std::string header_text(const D64Image& image, const D64Image::Listing& listing) {
    std::string text{char(kReverseOn), char(kQuote)};
    for (const uint8_t c : listing.name) text += header_char(c);
    text += char(kQuote);
    text += ' ';
    const auto& field = listing.id_and_type;
    for (size_t i = 0; i < 3; ++i) text += header_char(field[i]);
    if (field[3] == 0 && field[4] == 0) {
        // A header without the field: the type the format's drive writes.
        text += image.format == D64Image::DiskFormat::D81 ? "3D" : "2A";
    } else {
        text += header_char(field[3]);
        text += header_char(field[4]);
    }
    return text;
}

// As the 1541 builds an entry line: up to 999 blocks the count's digits and
// these spaces take the same width; the first shifted space of the name becomes the closing
// quote and later ones spaces, so whatever follows it shows outside the
// quotes and the type column stays put; '*' marks an unclosed file and '<'
// a locked one.
std::string file_text(const D64Image::ListedFile& file) {
    std::string text(file.blocks < 10 ? 3 : file.blocks < 100 ? 2 : 1, ' ');
    text += char(kQuote);
    char closing = char(kQuote);
    for (const uint8_t c : file.name) {
        if (c == kShiftedSpace) {
            text += closing;
            closing = ' ';
        } else {
            text += header_char(c);
        }
    }
    text += closing;
    text += (file.type & kTypeClosed) ? ' ' : '*';
    text += type_letters(file.type);
    text += (file.type & kTypeLocked) ? '<' : ' ';
    text.resize(kFileText, ' ');
    return text;
}

// The 1541's type letters for "=T", in the order of the type byte's kinds.
std::optional<uint8_t> listing_type(char letter) {
    constexpr std::string_view kLetters = "DSPUR";
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    const size_t kind = kLetters.find(letter);
    if (kind == std::string_view::npos) return std::nullopt;
    return uint8_t(kind);
}

}  // namespace

bool ListingRequest::lists(const D64Image::ListedFile& file) const {
    if (file_type && (file.type & D64Image::kFileTypeMask) != *file_type) return false;
    if (patterns.empty()) return true;
    const std::string name = D64Image::stored_name(file.name.data());
    for (const std::string& pattern : patterns) {
        if (dos_filename_matches_pattern(pattern, name)) return true;
    }
    return false;
}

ListingRequest parse_listing_request(const std::string& name) {
    ListingRequest request;
    std::string_view text(name);
    if (text.starts_with('$')) text.remove_prefix(1);
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        request.drive = uint8_t(text.front() - '0');
        text.remove_prefix(1);
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return request;
    text.remove_prefix(colon + 1);
    const size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
        if (equals + 1 < text.size()) request.file_type = listing_type(text[equals + 1]);
        text = text.substr(0, equals);
    }
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view pattern = text.substr(0, comma);
        if (!pattern.empty()) request.patterns.emplace_back(pattern);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return request;
}

const char* type_letters(uint8_t type) {
    static constexpr const char* kLetters[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "???", "DIR", "???"};
    return kLetters[type & D64Image::kFileTypeMask];
}

std::vector<uint8_t> build_listing(const D64Image& image, uint16_t free_blocks, const ListingRequest& request) {
    std::vector<uint8_t> out = {uint8_t(kListingAddress), uint8_t(kListingAddress >> 8)};
    const D64Image::Listing listing = image.read_listing();
    append_line(out, 0, header_text(image, listing));
    for (const D64Image::ListedFile& file : listing.files) {
        if (request.lists(file)) append_line(out, file.blocks, file_text(file));
    }
    std::string footer = "BLOCKS FREE.";
    footer.resize(kHeaderText, ' ');
    append_line(out, free_blocks, footer);
    out.insert(out.end(), {0x00, 0x00});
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

void DriveSoftBackend::generate_directory(const D64Image& image) { generate_directory(image, {}); }

void DriveSoftBackend::generate_directory(const D64Image& image, const drive_directory::ListingRequest& request) {
    ChannelState* ch = channel(current_channel);
    if (!ch) ch = channel(0);
    if (!ch) return;
    ch->data = drive_directory::build_listing(image, image.free_blocks(), request);
    ch->position = 0;
    ch->open = true;
}

// A LOAD of "$..." on channel 0: the listing the name asks for.
void DriveSoftBackend::open_directory_channel(ChannelState& ch, const D64Image& image) {
    const drive_directory::ListingRequest request = drive_directory::parse_listing_request(ch.name);
    if (request.drive != 0) {
        status = dos_status::kDriveNotReady;
        ch.data.clear();
        return;
    }
    status = dos_status::kOk;
    ch.is_directory = true;
    generate_directory(image, request);
}
