// The high-level DOS's command channel: memory, block, file and disk commands.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/gcr_sector_index.h"

namespace {

using ChannelState = DriveSoftBackend::ChannelState;

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool is_trailing_end(uint8_t b) { return b == 13 || b == 10 || b == 0x8D; }

// Decimal numbers separated by spaces and commas. A piece converts as strtol
// reads it (leading blanks and a sign allowed, "12X" is 12); pieces without
// digits or outside int are skipped.
std::vector<int> parse_command_numbers(std::string_view text) {
    std::vector<int> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(" ,", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string piece(text.substr(start, end - start));
        if (!piece.empty()) {
            char* stop = nullptr;
            errno = 0;
            const long value = std::strtol(piece.c_str(), &stop, 10);
            if (stop != piece.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX) {
                numbers.push_back(int(value));
            }
        }
        start = end + 1;
    }
    return numbers;
}

// The numbers after a keyword, when there are exactly `count` of them.
std::optional<std::vector<int>> parse_numbered_command(const std::string& text, std::string_view keyword,
                                                       size_t count) {
    if (!text.starts_with(keyword)) return std::nullopt;
    std::vector<int> numbers = parse_command_numbers(std::string_view(text).substr(keyword.size()));
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

struct BlockPointer {
    int channel = 0;
    int position = 0;
};

std::optional<BlockPointer> parse_block_pointer_command(const std::string& text) {
    const auto n = parse_numbered_command(text, "B-P:", 2);
    if (!n) return std::nullopt;
    return BlockPointer{(*n)[0] & 15, std::max((*n)[1], 0)};
}

// U1 and U2: channel, drive (not used), track, sector.
struct BlockAccess {
    int channel = 0;
    uint8_t track = 0;
    uint8_t sector = 0;
};

std::optional<BlockAccess> parse_block_access(const std::string& text, std::string_view keyword) {
    const auto n = parse_numbered_command(text, keyword, 4);
    if (!n) return std::nullopt;
    return BlockAccess{(*n)[0] & 15, uint8_t((*n)[2] & 255), uint8_t((*n)[3] & 255)};
}

std::optional<BlockAccess> parse_block_read_command(const std::string& text) { return parse_block_access(text, "U1:"); }
std::optional<BlockAccess> parse_block_write_command(const std::string& text) { return parse_block_access(text, "U2:"); }

struct FormatRequest {
    std::string name = "EMPTY DISK";
    std::string id = "00";
};

// "N:NAME,ID": the ID is cut to two characters; there is no quick format, so
// a missing ID formats with "00".
FormatRequest parse_format_command(const std::string& text) {
    FormatRequest request;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return request;
    const std::string rest = text.substr(colon + 1);
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    const std::string id = comma == std::string::npos ? std::string() : rest.substr(comma + 1, 2);
    if (!name.empty()) request.name = name;
    if (!id.empty()) request.id = id;
    return request;
}

// The text after "KEYWORD:" or "KEYWORD0:" for the first keyword that fits:
// drive 0 is the unit's only drive, so naming it changes nothing.
std::optional<std::string> command_argument(const std::string& text, std::initializer_list<std::string_view> keywords) {
    for (const std::string_view keyword : keywords) {
        if (!text.starts_with(keyword)) continue;
        size_t at = keyword.size();
        if (at < text.size() && text[at] == '0') ++at;
        if (at < text.size() && text[at] == ':') return text.substr(at + 1);
    }
    return std::nullopt;
}

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

bool starts_memory_command(const std::vector<uint8_t>& raw, char kind) {
    return raw.size() >= 3 && upper(char(raw[0])) == 'M' && raw[1] == '-' && upper(char(raw[2])) == kind;
}

}  // namespace

DriveSoftBackend::ChannelState* DriveSoftBackend::find_target_block_channel(int index) {
    auto is_open_buffer = [](const ChannelState& ch) { return ch.open && ch.is_buffer; };
    const bool file_channel = index >= 1 && index <= 14;
    if (file_channel && channel(size_t(index)) && is_open_buffer(channels[size_t(index)])) {
        return &channels[size_t(index)];
    }
    for (ChannelState& ch : channels) {
        if (is_open_buffer(ch)) return &ch;
    }
    return file_channel ? channel(size_t(index)) : nullptr;
}

DriveSoftBackend::MemoryCommand DriveSoftBackend::run_memory_command(const std::vector<uint8_t>& raw) {
    ChannelState& command = channels[kCommandChannel];
    if (raw.size() == 6 && starts_memory_command(raw, 'R') && read_memory) {
        const uint16_t address = word_at(raw, 3);
        command.data.clear();
        for (unsigned i = 0; i < raw[5]; ++i) command.data.push_back(read_memory(uint16_t(address + i)));
        command.position = 0;
        command.open = true;
        // The bytes read stand in for the status until they have been taken.
        status.assign(command.data.begin(), command.data.end());
        listen_mode = kListenNothing;
        command.command_bytes.clear();
        return MemoryCommand::Read;
    }
    if (raw.size() > 5 && starts_memory_command(raw, 'W') && raw.size() == size_t(raw[5]) + 6 && write_memory) {
        const uint16_t address = word_at(raw, 3);
        for (size_t i = 6; i < raw.size(); ++i) write_memory(uint16_t(address + (i - 6)), raw[i]);
        status = dos_status::kOk;
        return MemoryCommand::Done;
    }
    if (raw.size() == 5 && starts_memory_command(raw, 'E') && execute_memory) {
        status = execute_memory(word_at(raw, 3)) ? dos_status::kOk : dos_status::kDriveError;
        return MemoryCommand::Done;
    }
    return MemoryCommand::None;
}

void DriveSoftBackend::execute_command(const DriveSoftMediaView& view) {
    ChannelState& command = channels[kCommandChannel];
    // Memory commands carry binary bytes: the bytes as received are tried
    // first, so an M-W whose last data byte is 13 and an M-R of 13 bytes
    // work; then without the line end that PRINT# adds.
    std::vector<uint8_t> raw = command.command_bytes;
    MemoryCommand memory = run_memory_command(raw);
    while (!raw.empty() && is_trailing_end(raw.back())) raw.pop_back();
    if (memory == MemoryCommand::None && raw.size() != command.command_bytes.size()) memory = run_memory_command(raw);
    if (memory == MemoryCommand::Read) return;
    if (memory == MemoryCommand::None) {
        std::string text = raw.empty() ? command.name : std::string(raw.begin(), raw.end());
        text = sanitize_filename_request(std::move(text));
        for (char& c : text) c = upper(c);
        if (!text.empty()) dispatch_text_command(text, view);
    }
    command.is_directory = false;
    command.data.assign(status.begin(), status.end());
    command.position = 0;
    command.open = true;
    listen_mode = kListenNothing;
    command.command_bytes.clear();
}

void DriveSoftBackend::dispatch_text_command(const std::string& text, const DriveSoftMediaView& view) {
    D64Image* image = view.image;
    if (text.front() == 'I') {
        status = dos_status::kOk;
        return;
    }
    if (const auto pointer = parse_block_pointer_command(text)) {
        ChannelState* target = find_target_block_channel(pointer->channel);
        if (!target) {
            status = dos_status::kNoChannel;
            return;
        }
        target->position = std::min<uint64_t>(uint64_t(pointer->position), target->data.size());
        status = dos_status::kOk;
        return;
    }
    if (const auto read = parse_block_read_command(text)) {
        ChannelState* target = find_target_block_channel(read->channel);
        std::vector<uint8_t> block(D64Image::kSectorSize, 0);
        uint8_t sector_read = read->sector;
        if (view.read_sector_with_track_scan_fallback(read->track, read->sector, block.data(), &sector_read) &&
            target) {
            target->data = std::move(block);
            target->position = 0;
            target->open = true;
            status = dos_status::kOk;
        } else {
            status = dos_status::read_error(read->track, read->sector);
        }
        return;
    }
    if (const auto write = parse_block_write_command(text)) {
        // A track rebuilt from a whole-track scan takes writes only to sectors
        // the index decoded: the rest of it is not where the DOS thinks it is.
        GcrSectorIndex::Track* scanned = nullptr;
        if (view.sector_index && write->track >= 1 && write->track <= GcrSectorIndex::kMaxTracks &&
            view.sector_index->tracks[write->track].track_kind == GcrSectorIndex::kScanned) {
            scanned = &view.sector_index->tracks[write->track];
        }
        const bool indexed = scanned && write->sector < GcrSectorIndex::kMaxSectors && scanned->present[write->sector];
        ChannelState* target = find_target_block_channel(write->channel);
        if (!target || !image) {
            status = dos_status::kNoChannel;
        } else if (image->write_protected) {
            status = dos_status::kWriteProtectOn;
        } else if (scanned && !indexed) {
            status = dos_status::read_error(write->track, write->sector);
        } else {
            std::array<uint8_t, D64Image::kSectorSize> block{};
            std::copy_n(target->data.begin(), std::min(block.size(), target->data.size()), block.begin());
            if (!image->write_sector(write->track, write->sector, block.data(), nullptr)) {
                status = dos_status::read_error(write->track, write->sector);
                return;
            }
            if (indexed) scanned->data[write->sector] = block;
            status = dos_status::kOk;
        }
        return;
    }
    if (text.front() == '&') {
        run_utility_loader(text.substr(1), image);
        return;
    }
    if (const auto pattern = command_argument(text, {"S"})) {
        if (!image) status = dos_status::kFileNotFound;
        else if (image->write_protected) status = dos_status::kWriteProtectOn;
        else if (const size_t count = image->scratch_files(*pattern, nullptr)) status = dos_status::files_scratched(count);
        else status = dos_status::kFileNotFound;
        return;
    }
    if (command_argument(text, {"N", "NEW"})) {
        if (image && image->write_protected) {
            status = dos_status::kWriteProtectOn;
            return;
        }
        const FormatRequest request = parse_format_command(text);
        const bool formatted = image && image->create_empty(image->format, request.name, request.id, nullptr);
        status = formatted ? dos_status::kOk : dos_status::kDriveError;
        return;
    }
    if (const auto names = command_argument(text, {"R", "C"})) {
        const size_t equals = names->find('=');
        if (!image) status = dos_status::kFileNotFound;
        else if (image->write_protected) status = dos_status::kWriteProtectOn;
        else if (equals == std::string::npos) status = dos_status::kSyntaxError;
        else if (text.front() == 'C') status = dos_status::kFileNotFound;  // copying is not offered
        else {
            std::string error;
            std::string old_name = names->substr(equals + 1);
            if (old_name.starts_with("0:")) old_name.erase(0, 2);
            if (image->rename_file(old_name, names->substr(0, equals), &error)) status = dos_status::kOk;
            else if (error == "file exists") status = dos_status::kFileExists;
            else if (error == "write protect on") status = dos_status::kWriteProtectOn;
            else status = dos_status::kFileNotFound;
        }
        return;
    }
    if (text.front() == 'V') {
        if (image && image->write_protected) {
            status = dos_status::kWriteProtectOn;
            return;
        }
        if (image) image->refresh_directory_metadata();
        status = dos_status::kOk;
        return;
    }
    status = dos_status::kSyntaxError;
}

// "&NAME": one record of a utility file (load address, count, bytes,
// checksum) goes into drive memory and runs there. "&" alone runs the code
// whose address the drive keeps at $02E2.
void DriveSoftBackend::run_utility_loader(const std::string& name, const D64Image* image) {
    if (name.empty()) {
        uint16_t start = 0;
        if (read_memory) start = uint16_t(read_memory(0x02E2) | read_memory(0x02E3) << 8);
        if (start == 0) start = 0x0500;
        if (execute_memory) execute_memory(start);
        status = dos_status::kOk;
        return;
    }
    const auto file = image ? resolve_file_request(*image, name) : std::nullopt;
    if (!file) {
        status = dos_status::kUtilityFileNotFound;
        return;
    }
    const std::vector<uint8_t>& b = *file;
    const size_t count = b.size() >= 3 ? b[2] : 0;
    if (b.size() < 4 || b.size() < count + 4) {
        status = dos_status::kOverflowInRecord;
        return;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = uint16_t(sum + b[3 + i]);
    // Both checksum forms that utility files carry: the byte sum, and the sum
    // with end-around carry (modulo 255).
    const uint8_t checksum = b[3 + count];
    if (checksum != (sum & 0xFF) && checksum != sum % 255) {
        status = dos_status::kRecordNotPresent;
        return;
    }
    status = dos_status::kOk;
    if (!execute_memory) return;
    const uint16_t load = word_at(b, 0);
    if (write_memory) {
        for (size_t i = 0; i < count; ++i) write_memory(uint16_t(load + i), b[3 + i]);
    }
    execute_memory(load);
}
