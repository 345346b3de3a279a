// The high-level DOS's command channel: memory, block, file and disk commands.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/filename_pattern.h"
#include "core/drive/gcr_sector_index.h"

namespace {

using ChannelState = DriveSoftBackend::ChannelState;

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool is_trailing_end(uint8_t b) { return b == 13 || b == 10 || b == 0x8D; }

// Decimal numbers separated by blanks, commas, colons and cursor-rights, as
// the 1541 parses them: "U1:2,0,18,0", "U1 2 0 18 0" and what PRINT#15,
// "U1"2;0;18;0 sends are read alike. A piece converts as strtol reads it
// (a sign allowed, "12X" is 12); pieces without digits or outside int are
// skipped.
std::vector<int> parse_command_numbers(std::string_view text) {
    std::vector<int> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(" ,:\x1D", start);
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

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// Where a command's parameters start: after its word ("U1", "B-P",
// "BLOCK-READ": letters up to the first that is not one).
size_t after_word(const std::string& text, size_t from) {
    while (from < text.size() && is_letter(text[from])) ++from;
    return from;
}

struct FormatRequest {
    std::string name = "EMPTY DISK";
    std::optional<std::string> id;
};

// "N:NAME,ID": the ID is cut to two characters; without one the disk keeps
// the ID it has.
FormatRequest parse_format_command(const std::string& text) {
    FormatRequest request;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return request;
    const std::string rest = text.substr(colon + 1);
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    if (!name.empty()) request.name = name;
    if (comma != std::string::npos) {
        const std::string id = rest.substr(comma + 1, 2);
        request.id = id.empty() ? "00" : id;
    }
    return request;
}

// The text after "S:", "S0:" or "SCRATCH0:" and the drive it names: a 1541
// reads a command's first letter and skips the rest of its word; drive 0 is
// the unit's only drive, so naming it changes nothing.
struct CommandArgument {
    std::string text;
    uint8_t drive = 0;
};
std::optional<CommandArgument> command_argument(const std::string& text) {
    size_t at = after_word(text, 1);
    CommandArgument argument;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') argument.drive = uint8_t(text[at++] - '0');
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    argument.text = text.substr(at + 1);
    return argument;
}

// A file name in a command may carry its drive: "0:NAME" or ":NAME".
std::string without_drive(const std::string& name) {
    std::string_view text(name);
    take_dos_drive(text);
    return std::string(text);
}

// What a 1541 answers to the new name of a COPY or RENAME it cannot give:
// two names (30), a pattern (33) or none (34); null for a good name.
const char* target_name_refusal(const std::string& name) {
    if (name.find(',') != std::string::npos) return dos_status::kSyntaxError;
    return new_name_refusal(name);
}

std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        names.push_back(without_drive(text.substr(start, comma - start)));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

// The first letters of the 1541's commands. "D" (duplicate) is not one:
// a unit with one drive has nothing to copy a disk to.
constexpr const char* kCommandLetters = "VIMBUP&CRSN";

// "I1", "V0", "VALIDATE1": the drive a number after the command word
// names, 0 without one.
int drive_after_word(const std::string& text) {
    const size_t at = after_word(text, 1);
    return at < text.size() && text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : 0;
}

// A 1541 checks a block command's track and sector against the disk's
// layout before it reads or writes: a block the disk does not have is 66,
// not a read error. Without a disk there is no layout to go by.
bool block_exists(const D64Image* image, uint8_t track, uint8_t sector) {
    return !image || sector < image->sectors_on_track(track);
}

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

bool starts_memory_command(const std::vector<uint8_t>& raw, char kind) {
    return raw.size() >= 3 && upper(char(raw[0])) == 'M' && raw[1] == '-' && upper(char(raw[2])) == kind;
}

}  // namespace

// Only the channel named, and only when it is a direct channel: the buffer
// of another is never touched, and a channel without one gets none.
DriveSoftBackend::ChannelState* DriveSoftBackend::find_target_block_channel(int index) {
    ChannelState* ch = index >= 1 && index < kCommandChannel ? channel(size_t(index)) : nullptr;
    return ch && ch->open && ch->is_buffer ? ch : nullptr;
}

// A 1541 has drive 0 only, as a LOAD from "1:" finds: a command for
// another drive changes nothing.
bool DriveSoftBackend::refuse_other_drive(int drive) {
    if (drive == 0) return false;
    status = dos_status::kDriveNotReady;
    return true;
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
    std::vector<uint8_t> raw = command.command_bytes;
    while (!raw.empty() && is_trailing_end(raw.back())) raw.pop_back();
    if (raw.size() > kMaxCommandLength) {
        // Every byte received counts, as in the 1541's buffer: a long
        // command is not cut to a shorter one that means something else.
        status = dos_status::kLongLine;
    } else {
        // Memory commands carry binary bytes: the bytes as received are
        // tried first, so an M-W whose last data byte is 13 and an M-R of 13
        // bytes work; then without the line end that PRINT# adds.
        MemoryCommand memory = run_memory_command(command.command_bytes);
        if (memory == MemoryCommand::None && raw.size() != command.command_bytes.size()) {
            memory = run_memory_command(raw);
        }
        if (memory == MemoryCommand::Read) return;
        if (memory == MemoryCommand::None) {
            std::string text = raw.empty() ? command.name : std::string(raw.begin(), raw.end());
            text = sanitize_filename_request(std::move(text));
            for (char& c : text) c = upper(c);
            if (!text.empty()) dispatch_text_command(text, view);
        }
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
    if (std::string_view(kCommandLetters).find(text.front()) == std::string_view::npos) {
        status = dos_status::kInvalidCommand;
        return;
    }
    switch (text.front()) {
    case 'I':
        if (!refuse_other_drive(drive_after_word(text))) status = dos_status::kOk;
        return;
    case 'B': {
        // "B-P", "B-R", ... or spelt out ("BLOCK-READ"): the letter after
        // the dash decides.
        const size_t dash = text.find('-');
        if (dash != std::string::npos && dash + 1 < text.size()) {
            run_block_command(text[dash + 1], text.substr(after_word(text, dash + 1)), view);
            return;
        }
        break;
    }
    case 'U': run_user_command(text, view); return;
    case '&': run_utility_loader(text.substr(1), image); return;
    case 'V':
        if (refuse_other_drive(drive_after_word(text))) return;
        if (image && image->write_protected) {
            status = dos_status::kWriteProtectOn;
            return;
        }
        // A chain that leaves the disk stops it, as on a 1541, with nothing changed.
        if (const auto illegal = image ? image->validate() : std::nullopt) {
            status = dos_status::illegal_block(illegal->first, illegal->second);
        } else {
            status = dos_status::kOk;
        }
        return;
    default: break;
    }
    const auto argument = command_argument(text);
    if (!argument || std::string_view("SNCR").find(text.front()) == std::string_view::npos) {
        status = dos_status::kSyntaxError;
        return;
    }
    if (refuse_other_drive(argument->drive)) return;
    const std::string& names = argument->text;
    switch (text.front()) {
    case 'S': scratch(names, image); return;
    case 'N': format(text, image); return;
    case 'C': copy(names, image); return;
    default: rename(names, image); return;
    }
}

// "R:NEW=OLD". The new name must be one a file may take: nothing could
// load a name the directory only lists.
void DriveSoftBackend::rename(const std::string& names, D64Image* image) {
    const size_t equals = names.find('=');
    if (!writable(image, dos_status::kFileNotFound)) return;
    if (equals == std::string::npos) {
        status = dos_status::kSyntaxError;
        return;
    }
    const std::string new_name = names.substr(0, equals);
    if (const char* refused = target_name_refusal(new_name)) {
        status = refused;
        return;
    }
    std::string error;
    const std::string old_name = without_drive(names.substr(equals + 1));
    // A name a channel is writing is taken already.
    if (change_beside_open_writes(*image, nullptr, [&](D64Image& disk) {
            return disk.rename_file(old_name, new_name, &error, D64Image::NameForm::Stored);
        })) {
        status = dos_status::kOk;
    } else if (error == "file exists") {
        status = dos_status::kFileExists;
    } else if (error == "write protect on") {
        status = dos_status::kWriteProtectOn;
    } else {
        status = dos_status::kFileNotFound;
    }
}

// "S:A,B*": every name is a pattern; locked files stay. A 1541 counts what
// it removed, none included.
void DriveSoftBackend::scratch(const std::string& names, D64Image* image) {
    if (!writable(image, dos_status::kFileNotFound)) return;
    size_t count = 0;
    bool failed = false;
    for (const std::string& pattern : split_names(names)) {
        if (pattern.empty()) continue;
        std::string error;
        count += image->scratch_files(pattern, &error, D64Image::NameForm::Stored);
        if (!error.empty() && error != "File not found") failed = true;
    }
    // A chain that cannot be followed is not reported as scratched.
    status = failed && count == 0 ? dos_status::kDriveError : dos_status::files_scratched(count);
}

// "C:NEW=OLD" copies, "C:NEW=A,B" joins the files in that order; the new
// file has the kind of the first.
void DriveSoftBackend::copy(const std::string& names, D64Image* image) {
    const size_t equals = names.find('=');
    if (!writable(image, dos_status::kFileNotFound)) return;
    if (equals == std::string::npos) {
        status = dos_status::kSyntaxError;
        return;
    }
    const std::string target = without_drive(names.substr(0, equals));
    if (const char* refused = target_name_refusal(target)) {
        status = refused;
        return;
    }
    if (image->has_file_named(target, D64Image::NameForm::Stored)) {
        status = dos_status::kFileExists;
        return;
    }
    std::vector<uint8_t> bytes;
    std::optional<uint8_t> kind;
    for (const std::string& source : split_names(names.substr(equals + 1))) {
        const auto found = source.empty() ? std::nullopt : resolve_file_entry(*image, source, std::nullopt, true);
        if (!found) {
            set_missing_file_status(*image, source);
            return;
        }
        const uint8_t found_kind = image->entries[found->index].type & D64Image::kFileTypeMask;
        // A relative file is more than its data blocks: not copied here.
        if (found_kind == D64Image::kFileTypeRel) {
            status = dos_status::kFileTypeMismatch;
            return;
        }
        if (!kind) kind = found_kind;
        bytes.insert(bytes.end(), found->bytes.begin(), found->bytes.end());
    }
    std::string message;
    const bool copied = change_beside_open_writes(*image, nullptr, [&](D64Image& disk) {
        return disk.save_prg_file(target, bytes, &message, *kind, D64Image::NameForm::Stored);
    });
    status = copied ? dos_status::kOk : status_from_save_error(message);
}

// "N:NAME,ID" formats; "N:NAME" only clears the directory and keeps the ID.
void DriveSoftBackend::format(const std::string& text, D64Image* image) {
    if (image && image->write_protected) {
        status = dos_status::kWriteProtectOn;
        return;
    }
    const FormatRequest request = parse_format_command(text);
    bool formatted = false;
    if (image && request.id) formatted = image->create_empty(image->format, request.name, *request.id, nullptr);
    else if (image) formatted = image->create_empty_keeping_id(request.name, nullptr);
    status = formatted ? dos_status::kOk : dos_status::kDriveError;
}

void DriveSoftBackend::run_block_command(char kind, const std::string& arguments, const DriveSoftMediaView& view) {
    const std::vector<int> numbers = parse_command_numbers(arguments);
    D64Image* image = view.image;
    switch (kind) {
    case 'P': {
        if (numbers.size() != 2) break;
        ChannelState* target = find_target_block_channel(numbers[0] & 15);
        if (!target) {
            status = dos_status::kNoChannel;
            return;
        }
        target->position = std::min<uint64_t>(uint64_t(std::max(numbers[1], 0)), target->data.size());
        status = dos_status::kOk;
        return;
    }
    case 'R':
        if (numbers.size() != 4) break;
        read_block(numbers, true, view);
        return;
    case 'W':
        if (numbers.size() != 4) break;
        write_block(numbers, true, view);
        return;
    case 'A':
    case 'F': {
        // Drive, track, sector.
        if (numbers.size() != 3) break;
        const auto track = uint8_t(numbers[1] & 255);
        const auto sector = uint8_t(numbers[2] & 255);
        if (refuse_other_drive(numbers[0])) return;
        if (!writable(image, dos_status::kDriveError)) return;
        switch (image->set_block_used(track, sector, kind == 'A')) {
        case D64Image::BamChange::Done: status = dos_status::kOk; break;
        case D64Image::BamChange::Invalid: status = dos_status::illegal_block(track, sector); break;
        case D64Image::BamChange::Unchanged:
            if (kind == 'F') {
                status = dos_status::kOk;
            } else {
                // A used block: the answer names the next free one.
                const auto next = image->next_free_block(track, sector);
                status = next ? dos_status::no_block(next->first, next->second) : dos_status::no_block(0, 0);
            }
            break;
        }
        return;
    }
    default: break;
    }
    status = dos_status::kSyntaxError;
}

// U1 and B-R: channel, drive (not used), track, sector. U1 makes all 256
// bytes readable from the first; B-R starts at byte 1 and ends at the byte
// that byte 0 names, as the block's own count.
void DriveSoftBackend::read_block(const std::vector<int>& numbers, bool counted, const DriveSoftMediaView& view) {
    const auto track = uint8_t(numbers[2] & 255);
    const auto sector = uint8_t(numbers[3] & 255);
    if (refuse_other_drive(numbers[1])) return;
    // A channel without a buffer of its own has nothing to read into.
    ChannelState* target = find_target_block_channel(numbers[0] & 15);
    if (!target) {
        status = dos_status::kNoChannel;
        return;
    }
    if (!block_exists(view.image, track, sector)) {
        status = dos_status::illegal_block(track, sector);
        return;
    }
    std::vector<uint8_t> block(D64Image::kSectorSize, 0);
    uint8_t sector_read = sector;
    if (!view.read_sector_with_track_scan_fallback(track, sector, block.data(), &sector_read)) {
        status = dos_status::read_error(track, sector);
        return;
    }
    target->data = std::move(block);
    target->position = counted ? 1 : 0;
    target->buffer_end = counted ? uint64_t(target->data[0]) + 1 : D64Image::kSectorSize;
    target->open = true;
    status = dos_status::kOk;
}

// U2 and B-W write the whole buffer; B-W first sets byte 0 to the last
// position written (the pointer less one), the count B-R reads back.
void DriveSoftBackend::write_block(const std::vector<int>& numbers, bool counted, const DriveSoftMediaView& view) {
    const auto track = uint8_t(numbers[2] & 255);
    const auto sector = uint8_t(numbers[3] & 255);
    D64Image* image = view.image;
    if (refuse_other_drive(numbers[1])) return;
    // A track rebuilt from a whole-track scan takes writes only to sectors
    // the index decoded: the rest of it is not where the DOS thinks it is.
    GcrSectorIndex::Track* scanned = nullptr;
    if (view.sector_index && track >= 1 && track <= GcrSectorIndex::kMaxTracks &&
        view.sector_index->tracks[track].track_kind == GcrSectorIndex::kScanned) {
        scanned = &view.sector_index->tracks[track];
    }
    const bool indexed = scanned && sector < GcrSectorIndex::kMaxSectors && scanned->present[sector];
    ChannelState* target = find_target_block_channel(numbers[0] & 15);
    if (!target || !image) {
        status = dos_status::kNoChannel;
        return;
    }
    if (!block_exists(image, track, sector)) {
        status = dos_status::illegal_block(track, sector);
        return;
    }
    if (image->write_protected) {
        status = dos_status::kWriteProtectOn;
        return;
    }
    if (scanned && !indexed) {
        status = dos_status::read_error(track, sector);
        return;
    }
    std::array<uint8_t, D64Image::kSectorSize> block{};
    std::copy_n(target->data.begin(), std::min(block.size(), target->data.size()), block.begin());
    if (counted) {
        block[0] = uint8_t(target->position - 1);
        if (!target->data.empty()) target->data[0] = block[0];
    }
    if (!image->write_sector(track, sector, block.data(), nullptr)) {
        status = dos_status::read_error(track, sector);
        return;
    }
    if (indexed) scanned->data[sector] = block;
    // A changed header or directory shows in the next listing.
    if (track == image->directory_track()) image->parseDirectory();
    status = dos_status::kOk;
}

// "U1"/"UA" read a block, "U2"/"UB" write one; "UI" and "UJ" reset the
// drive, "UI+" and "UI-" only set the bus speed a VIC-20 needs.
void DriveSoftBackend::run_user_command(const std::string& text, const DriveSoftMediaView& view) {
    const char which = text.size() > 1 ? text[1] : 0;
    const std::string_view arguments = text.size() > 2 ? std::string_view(text).substr(2) : std::string_view();
    const std::vector<int> numbers = parse_command_numbers(arguments);
    switch (which) {
    case '1':
    case 'A':
        if (numbers.size() != 4) break;
        read_block(numbers, false, view);
        return;
    case '2':
    case 'B':
        if (numbers.size() != 4) break;
        write_block(numbers, false, view);
        return;
    case '9':
    case 'I':
        if (text.size() > 2 && (text[2] == '+' || text[2] == '-')) {
            status = dos_status::kOk;
            return;
        }
        [[fallthrough]];
    case ':':
    case 'J':
        reset();
        status = dos_status::kDosVersion;
        return;
    default: break;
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
