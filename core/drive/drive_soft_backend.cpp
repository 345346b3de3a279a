// The high-level DOS: channels, file names, lookups and the OPEN/CLOSE cycle.
#include "core/drive/drive_soft_backend.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/drive/d64_image.h"
#include "core/drive/filename_pattern.h"
#include "core/drive/drive_track_controller.h"
#include "core/drive/gcr_sector_index.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

std::string two_digits(unsigned value) { return (value <= 9 ? "0" : "") + std::to_string(value); }

std::string block_message(const char* code_and_text, uint8_t track, uint8_t sector) {
    return std::string(code_and_text) + "," + two_digits(track) + "," + two_digits(sector) + "\r";
}

// A request with '*' or '?' is the pattern; otherwise the stored name is,
// so a stored "GAME*" answers "GAMES".
bool request_finds(const std::string& request, const std::string& stored) {
    return is_filename_pattern(request) ? dos_filename_matches_pattern(request, stored)
                                        : dos_filename_matches_pattern(stored, request);
}

// What a write channel's file is when its name gives no kind: SAVE's
// channel writes a program, the others a SEQ file.
uint8_t default_kind(size_t channel) { return channel == 1 ? D64Image::kFileTypePrg : D64Image::kFileTypeSeq; }

// What a write puts on the disk: bytes appended to a file, or a new file,
// which for "@" replaces an unlocked one of the name. The new file goes
// in on a copy taken over only when both worked, so a full disk keeps the
// old file. On failure `message` has the image's reason.
bool store_file(D64Image& image, const DosFileName& file, const std::vector<uint8_t>& bytes, uint8_t type,
                std::string* message) {
    using NameForm = D64Image::NameForm;
    if (file.mode == 'A') {
        const auto found = resolve_file_entry(image, file.name, file.file_type.value_or(D64Image::kFileTypeSeq));
        if (found) return image.append_file(found->index, bytes, message);
        *message = "file not found";
        return false;
    }
    D64Image staged;
    D64Image* target = &image;
    if (file.replace && image.has_file_named(file.name, NameForm::Stored)) {
        staged = image;
        if (staged.scratch_files(file.name, nullptr, NameForm::Stored) > 0) target = &staged;
    }
    if (!target->save_prg_file(file.name, bytes, message, file.file_type.value_or(type), NameForm::Stored)) {
        return false;
    }
    if (target == &staged) image = std::move(staged);
    return true;
}

// A directory line drawn with '-', '=' or '_' between blanks: never a file a
// pattern means.
bool is_separator_name(const std::string& name) {
    bool has_mark = false;
    for (char c : name) {
        if (c == '-' || c == '=' || c == '_') has_mark = true;
        else if (c != ' ' && !(c >= 9 && c <= 13)) return false;
    }
    return has_mark;
}

}  // namespace

namespace dos_status {

std::string read_error(uint8_t track, uint8_t sector) { return block_message("21, READ ERROR", track, sector); }

std::string no_block(uint8_t track, uint8_t sector) { return block_message("65, NO BLOCK", track, sector); }

std::string illegal_block(uint8_t track, uint8_t sector) {
    return block_message("66, ILLEGAL TRACK OR SECTOR", track, sector);
}

std::string files_scratched(size_t count) {
    return "01, FILES SCRATCHED," + two_digits(unsigned(count % 100)) + ",00\r";
}

bool is_success(const std::string& status) {
    return status.size() >= 2 && status[0] == '0' && (status[1] == '0' || status[1] == '1');
}

}  // namespace dos_status

// ---------------------------------------------------------------------------
// Names and lookups

std::string sanitize_filename_request(std::string text) {
    const auto end = std::find_if(text.begin(), text.end(), [](char c) {
        const auto b = uint8_t(c);
        return b == 0 || b == 10 || b == 13 || b == 0x8D;
    });
    text.erase(end, text.end());
    while (!text.empty() && uint8_t(text.back()) == 0xA0) text.pop_back();
    return text;
}

// A 1541 reads the drive from the character before the colon and starts the
// name after it: "X:Y" names Y on drive 0.
uint8_t take_dos_drive(std::string_view& text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return 0;
    const char before = colon > 0 ? text[colon - 1] : 0;
    const uint8_t drive = before >= '0' && before <= '9' ? uint8_t(before - '0') : 0;
    if (drive == 0) text.remove_prefix(colon + 1);
    return drive;
}

const char* new_name_refusal(const std::string& name) {
    if (D64Image::stored_form(name).empty()) return dos_status::kNoName;
    return is_filename_pattern(name) ? dos_status::kBadName : nullptr;
}

DosFileName parse_dos_file_name(const std::string& cleaned) {
    DosFileName result;
    std::string_view text(cleaned);
    if (text.starts_with('@')) {
        result.replace = true;
        text.remove_prefix(1);
    }
    result.drive = take_dos_drive(text);
    size_t comma = text.find(',');
    result.name = std::string(text.substr(0, comma));
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        const std::string_view parameter = text.substr(0, comma);
        if (parameter.empty()) continue;
        const char letter = upper(parameter.front());
        switch (letter) {
        case 'R':
        case 'W':
        case 'A':
        case 'M':
            if (!result.mode) result.mode = letter;
            break;
        case 'S':
            if (!result.file_type) result.file_type = D64Image::kFileTypeSeq;
            break;
        case 'U':
            if (!result.file_type) result.file_type = D64Image::kFileTypeUsr;
            break;
        case 'L':
            result.relative = true;
            if (!result.file_type) result.file_type = D64Image::kFileTypePrg;
            break;
        default:
            if (!result.file_type) result.file_type = D64Image::kFileTypePrg;
            break;
        }
    }
    return result;
}

std::optional<ResolvedFile> resolve_file_entry(const D64Image& image, const std::string& request,
                                               std::optional<uint8_t> file_type, bool any_kind) {
    const bool wildcard = is_filename_pattern(request);
    std::vector<bool> doomed;  // blocks of chains already found broken
    for (size_t i = 0; i < image.entries.size(); ++i) {
        const D64Image::FileEntry& entry = image.entries[i];
        const uint8_t kind = entry.type & D64Image::kFileTypeMask;
        if (file_type ? kind != *file_type : kind == D64Image::kFileTypeDel) continue;
        if (wildcard && ((!file_type && !any_kind && kind != D64Image::kFileTypePrg) ||
                         is_separator_name(entry.stored_name))) {
            continue;
        }
        if (!request_finds(request, entry.stored_name)) continue;
        if (auto bytes = image.loadFileData(i, doomed)) return ResolvedFile{i, std::move(*bytes)};
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> resolve_file_request(const D64Image& image, const std::string& request,
                                                         std::optional<uint8_t> file_type) {
    if (auto found = resolve_file_entry(image, request, file_type)) return std::move(found->bytes);
    return std::nullopt;
}

std::string status_from_save_error(const std::string& message) {
    std::string text = message;
    std::transform(text.begin(), text.end(), text.begin(), upper);
    if (text.find("EXISTS") != std::string::npos) return dos_status::kFileExists;
    if (text.find("PROTECT") != std::string::npos) return dos_status::kWriteProtectOn;
    // A directory without a free entry is as full as one without a free block.
    if (text.find("FULL") != std::string::npos || text.find("NO FREE") != std::string::npos) {
        return dos_status::kDiskFull;
    }
    if (text.find("NOT FOUND") != std::string::npos) return dos_status::kFileNotFound;
    return dos_status::kDriveError;
}

// ---------------------------------------------------------------------------
// Media

bool DriveSoftMediaView::read_sector_with_track_scan_fallback(uint8_t track, uint8_t sector, uint8_t* out,
                                                              uint8_t* out_sector) const {
    auto deliver = [&](const uint8_t* bytes, uint8_t number) {
        std::memcpy(out, bytes, D64Image::kSectorSize);
        if (out_sector) *out_sector = number;
        return true;
    };
    if (!out) return false;
    if (sector_index && track != 0) {
        if (track <= GcrSectorIndex::kMaxTracks && sector < GcrSectorIndex::kMaxSectors) {
            if (const uint8_t* bytes = sector_index->sector_data(track, sector)) return deliver(bytes, sector);
        }
        if (track <= GcrSectorIndex::kMaxTracks &&
            sector_index->tracks[track].track_kind == GcrSectorIndex::kScanned) {
            // A copy-protected track may carry sector numbers the DOS never
            // wrote; what passes the head is what a real drive would read.
            std::optional<uint8_t> found;
            if (track_controller && track_controller->active_half_track / 2 == track) {
                if (const auto hit = next_scanned_sector_under_head(track_controller)) found = hit->sector;
            }
            const GcrSectorIndex::Track& scanned = sector_index->tracks[track];
            if (!found && scanned.order_count > 0) found = scanned.order[0];
            if (!found || *found >= GcrSectorIndex::kMaxSectors) return false;
            const uint8_t* bytes = sector_index->sector_data(track, *found);
            return bytes && deliver(bytes, *found);
        }
    }
    uint8_t bytes[D64Image::kSectorSize];
    return image && image->read_sector(track, sector, bytes) && deliver(bytes, sector);
}

// The head moves on past the sector's data start, as reading it would.
std::optional<TrackScanHit> next_scanned_sector_under_head(DriveSoftTrackController* controller) {
    GcrSectorIndex::TrackScanEntry entry;
    uint64_t distance = 0;
    if (!controller || !controller->read_and_advance_next_active_track_scan_entry(&entry, nullptr, &distance)) {
        return std::nullopt;
    }
    return TrackScanHit{entry.sector, distance};
}

// ---------------------------------------------------------------------------
// Channels

DriveSoftBackend::DriveSoftBackend(size_t count) : channels(count) {}

void DriveSoftBackend::reset() {
    for (ChannelState& ch : channels) ch = ChannelState{};
    last_secondary = 0;
    current_channel = 0;
    talk_active = false;
    status = dos_status::kDosVersion;
    listen_mode = kListenNothing;
}

void DriveSoftBackend::reset_for_open(ChannelState& ch) {
    ch.open = false;
    ch.name.clear();
    ch.position = 0;
    ch.is_directory = ch.is_buffer = ch.is_write = ch.receiving = false;
    ch.write_data.clear();
    ch.command_bytes.clear();
}

void DriveSoftBackend::reset_for_close(ChannelState& ch) {
    const std::string name = std::move(ch.name);
    reset_for_open(ch);
    ch.name = name;
    ch.data.clear();
}

void DriveSoftBackend::handle_open_secondary(uint8_t byte) {
    last_secondary = byte;
    current_channel = byte & 15;
    talk_active = false;
    listen_mode = kListenName;
    if (ChannelState* ch = channel(current_channel)) reset_for_open(*ch);
}

void DriveSoftBackend::handle_listen_secondary(uint8_t byte) {
    last_secondary = byte;
    current_channel = byte & 15;
    talk_active = false;
    listen_mode = kListenNothing;
    ChannelState* ch = channel(current_channel);
    if (!ch) return;
    if (current_channel == kCommandChannel) {
        ch->name.clear();
        ch->command_bytes.clear();
        listen_mode = kListenName;
    } else if (ch->is_buffer && ch->open) {
        // The bytes go where the buffer pointer stands.
        listen_mode = kListenBlockBuffer;
    } else if (ch->is_write) {
        listen_mode = kListenFileData;
    } else {
        return;
    }
    ch->receiving = true;
}

void DriveSoftBackend::handle_data_byte(uint8_t byte) {
    ChannelState* ch = channel(current_channel);
    if (!ch) return;
    switch (listen_mode) {
    case kListenBlockBuffer:
        if (ch->is_buffer && ch->receiving) put_buffer_byte(*ch, byte);
        break;
    case kListenFileData:
        if (ch->is_write && ch->receiving) ch->write_data.push_back(byte);
        break;
    case kListenName:
        if (current_channel == kCommandChannel) {
            ch->command_bytes.push_back(byte);
            if (byte >= 32) ch->name += char(byte);
        } else if (byte != 0) {
            ch->name += char(byte);
        }
        break;
    default: break;
    }
}

void DriveSoftBackend::handle_unlisten(const DriveSoftMediaView& view) {
    if ((last_secondary >> 4) == 6) {
        ChannelState* ch = channel(last_secondary & 15);
        if (!ch) {
            listen_mode = kListenNothing;
            return;
        }
        ch->receiving = false;
        if ((last_secondary & 15) != kCommandChannel) {
            listen_mode = kListenNothing;
            return;
        }
        // Data sent to channel 15 is a command, run as if it came with an OPEN.
        last_secondary = 0xFF;
        current_channel = kCommandChannel;
    }
    if (last_secondary < 0xF0) return;
    const uint8_t index = last_secondary & 15;
    ChannelState* ch = channel(index);
    if (!ch) return;
    current_channel = index;
    ch->name = sanitize_filename_request(ch->name);
    if (index == kCommandChannel) {
        execute_command(view);
        listen_mode = kListenNothing;
        return;
    }
    open_file_channel(index, view);
}

void DriveSoftBackend::open_file_channel(uint8_t index, const DriveSoftMediaView& view) {
    ChannelState& ch = channels[index];
    if (index == 0 && !view.image) return;
    if (index == 0 && (ch.name.empty() || ch.name.front() == '$')) {
        open_directory_channel(ch, *view.image);
        listen_mode = kListenNothing;
        return;
    }
    listen_mode = kListenNothing;
    if (open_direct_channel(ch)) return;
    const DosFileName file = parse_dos_file_name(ch.name);
    if (file.drive != 0) {
        status = dos_status::kDriveNotReady;
        return;
    }
    if (file.relative) {
        // Relative files are not built: said at once, not as a missing file.
        status = dos_status::kFileTypeMismatch;
        return;
    }
    if (file.mode == 'A' && index != 0 && index != 1) {
        open_append_channel(ch, file, view.image);
        return;
    }
    if (file.mode && file.mode != 'R' && file.mode != 'W') {
        status = dos_status::kSyntaxError;
        return;
    }
    // SAVE always writes on channel 1; LOAD always reads on channel 0.
    if (index == 1 || (index != 0 && file.mode == 'W')) {
        // Refused at the OPEN, as the drive would: the bytes sent after it
        // go nowhere and nothing is reported saved.
        if (may_write_new_file(view.image, file, ch)) open_write_channel(ch);
        return;
    }
    if (!view.image) {
        status = dos_status::kDriveError;
        return;
    }
    open_read_channel(ch, file, *view.image);
}

// "#" takes any free buffer, "#n" buffer n: 70 when none is free or n is
// taken, as on a 1541. The pointer starts at byte 1: byte 0 is the count
// B-W stores, so what PRINT# sends first comes back first after B-R.
bool DriveSoftBackend::open_direct_channel(ChannelState& ch) {
    if (!ch.name.starts_with('#')) return false;
    const std::string_view number = std::string_view(ch.name).substr(1);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto taken = [&](size_t buffer) {
        return std::any_of(channels.begin(), channels.end(), [&](const ChannelState& other) {
            return &other != &ch && other.open && other.is_buffer && other.buffer == buffer;
        });
    };
    std::optional<size_t> buffer;
    if (number.empty()) {
        for (size_t b = 0; b < kBufferCount && !buffer; ++b) {
            if (!taken(b)) buffer = b;
        }
    } else if (number.size() <= 2) {
        const size_t wanted = size_t(std::stoi(std::string(number)));
        if (wanted < kBufferCount && !taken(wanted)) buffer = wanted;
    }
    if (!buffer) {
        status = dos_status::kNoChannel;
        return true;
    }
    ch.open = true;
    ch.is_buffer = true;
    ch.buffer = uint8_t(*buffer);
    ch.write_data.clear();
    ch.data.resize(D64Image::kSectorSize);
    ch.position = 1;
    ch.buffer_end = D64Image::kSectorSize;
    status = dos_status::kOk;
    return true;
}

void DriveSoftBackend::open_read_channel(ChannelState& ch, const DosFileName& file, const D64Image& image) {
    ch.is_directory = false;
    ch.position = 0;
    if (auto bytes = resolve_file_request(image, file.name, file.file_type)) {
        status = dos_status::kOk;
        ch.data = std::move(*bytes);
        ch.open = true;
    } else {
        set_missing_file_status(image, file.name);
        ch.open = false;
        ch.data.clear();
    }
}

void DriveSoftBackend::set_missing_file_status(const D64Image& image, const std::string& name) {
    if (being_written(image, name)) status = dos_status::kWriteFileOpen;
    else if (resolve_file_entry(image, name, std::nullopt, true)) status = dos_status::kFileTypeMismatch;
    else status = dos_status::kFileNotFound;
}

bool DriveSoftBackend::being_written(const D64Image& image, const std::string& request) const {
    const bool written_on_a_channel = std::any_of(channels.begin(), channels.end(), [&](const ChannelState& ch) {
        return ch.open && ch.is_write &&
               request_finds(request, D64Image::stored_form(parse_dos_file_name(ch.name).name));
    });
    if (written_on_a_channel) return true;
    const std::vector<D64Image::ListedFile> listed = image.read_listing().files;
    return std::any_of(listed.begin(), listed.end(), [&](const D64Image::ListedFile& file) {
        return !(file.type & D64Image::kFileClosed) &&
               request_finds(request, D64Image::stored_name(file.name.data()));
    });
}

// Append: a SEQ file unless the name gives another kind, which must exist
// and be of that kind; its bytes are added after its last one at CLOSE.
void DriveSoftBackend::open_append_channel(ChannelState& ch, const DosFileName& file, D64Image* image) {
    if (!writable(image, dos_status::kDriveError)) return;
    const uint8_t kind = file.file_type.value_or(D64Image::kFileTypeSeq);
    if (!resolve_file_entry(*image, file.name, kind)) {
        set_missing_file_status(*image, file.name);
        return;
    }
    open_write_channel(ch);
}

bool DriveSoftBackend::may_write_new_file(const D64Image* image, const DosFileName& file, const ChannelState& ch) {
    if (const char* refused = name_refusal(file, &ch)) {
        status = refused;
        return false;
    }
    if (!image) return true;
    if (image->write_protected) {
        status = dos_status::kWriteProtectOn;
        return false;
    }
    // The entry and the first block, tried on the disk as the other open
    // writes will leave it: a name taken ("@" cannot scratch a locked
    // file) answers 63, no room 72.
    D64Image after = disk_after_open_writes(*image, &ch);
    std::string message;
    if (store_file(after, file, {}, D64Image::kFileTypeSeq, &message)) return true;
    status = status_from_save_error(message);
    return false;
}

const char* DriveSoftBackend::name_refusal(const DosFileName& file, const ChannelState* writer) const {
    if (file.drive != 0) return dos_status::kDriveNotReady;
    if (file.mode == 'A') return nullptr;
    if (const char* refused = new_name_refusal(file.name)) return refused;
    // Two channels never write one name, "@" or not.
    const std::string wanted = D64Image::stored_form(file.name);
    const bool taken = std::any_of(channels.begin(), channels.end(), [&](const ChannelState& ch) {
        if (&ch == writer || !ch.open || !ch.is_write) return false;
        const DosFileName other = parse_dos_file_name(ch.name);
        return other.mode != 'A' && D64Image::stored_form(other.name) == wanted;
    });
    return taken ? dos_status::kFileExists : nullptr;
}

D64Image DriveSoftBackend::disk_after_open_writes(const D64Image& image, const ChannelState* writer) const {
    D64Image after = image;
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelState& ch = channels[i];
        if (&ch == writer || !ch.open || !ch.is_write) continue;
        // One whose bytes no longer fit still holds what its OPEN took.
        const DosFileName file = parse_dos_file_name(ch.name);
        std::string ignored;
        if (!store_file(after, file, ch.write_data, default_kind(i), &ignored) && file.mode != 'A') {
            store_file(after, file, {}, default_kind(i), &ignored);
        }
    }
    return after;
}

bool DriveSoftBackend::change_beside_open_writes(D64Image& image, const ChannelState* writer,
                                                 const std::function<bool(D64Image&)>& change) const {
    const bool others = std::any_of(channels.begin(), channels.end(), [&](const ChannelState& ch) {
        return &ch != writer && ch.open && ch.is_write;
    });
    if (others) {
        // Room is counted, not placed: what fits beside them in one order
        // fits in any.
        D64Image after = disk_after_open_writes(image, writer);
        if (!change(after)) return false;
    }
    return change(image);
}

void DriveSoftBackend::open_write_channel(ChannelState& ch) {
    ch.open = true;
    ch.is_write = true;
    ch.write_data.clear();
    ch.data.clear();
    status = dos_status::kOk;
}

bool DriveSoftBackend::writable(const D64Image* image, const char* without_disk) {
    if (!image) status = without_disk;
    else if (image->write_protected) status = dos_status::kWriteProtectOn;
    return image && !image->write_protected;
}

void DriveSoftBackend::handle_close_secondary(uint8_t byte, D64Image* image) {
    last_secondary = byte;
    current_channel = byte & 15;
    talk_active = false;
    if (channel(current_channel)) {
        if (current_channel == kCommandChannel) {
            // A 1541 closes every file with the command channel: a file
            // being written goes to the disk whole, the first failure is
            // the one reported.
            std::optional<std::string> failed;
            for (uint8_t i = 0; i < kCommandChannel && i < channels.size(); ++i) {
                const bool writing = channels[i].is_write;
                if (!writing && !channels[i].open) continue;
                close_channel(i, image);
                if (writing && !failed && !dos_status::is_success(status)) failed = status;
            }
            if (failed) status = *failed;
        }
        close_channel(current_channel, image);
    }
    listen_mode = kListenNothing;
    talk_active = false;
}

void DriveSoftBackend::close_channel(uint8_t index, D64Image* image) {
    ChannelState& ch = channels[index];
    if (ch.is_write) {
        // Without a disk the bytes have nowhere to go: say so rather than drop them quietly.
        if (image) save_named_file(*image, ch.name, ch.write_data, nullptr, default_kind(index), &ch);
        else status = dos_status::kDriveError;
    }
    reset_for_close(ch);
}

bool DriveSoftBackend::save_named_file(D64Image& image, const std::string& name, const std::vector<uint8_t>& bytes,
                                       std::string* error, uint8_t default_type, const ChannelState* writer) {
    auto refuse = [&](const std::string& message, const std::string& with_status) {
        status = with_status;
        if (error) *error = message;
        return false;
    };
    if (image.write_protected) return refuse("write protect on", dos_status::kWriteProtectOn);
    const DosFileName file = parse_dos_file_name(name);
    // A name no file may have: a 1541 writes nothing.
    if (const char* refused = name_refusal(file, writer)) return refuse(refused, refused);
    std::string message;
    const bool stored = change_beside_open_writes(
        image, writer, [&](D64Image& disk) { return store_file(disk, file, bytes, default_type, &message); });
    if (!stored) return refuse(message, status_from_save_error(message));
    status = dos_status::kOk;
    return true;
}

void DriveSoftBackend::handle_talk_secondary(uint8_t byte) {
    const uint8_t index = byte & 15;
    ChannelState* ch = channel(index);
    if (!ch) return;
    auto accept = [&](uint8_t from) {
        current_channel = from;
        talk_active = true;
    };
    if (index == 0) {
        // A missing file is accepted too: the talker then sends nothing, which
        // the machine reads as FILE NOT FOUND.
        if (ch->open || status.starts_with("62") || status.starts_with("60")) accept(0);
        return;
    }
    if (index == 1 && !ch->open) {
        const ChannelState* load = channel(0);
        if (load && load->open && !load->is_directory && !load->is_write && !load->data.empty()) accept(0);
        return;
    }
    if (index == kCommandChannel) {
        prepare_status_read();
        accept(index);
        return;
    }
    if (ch->open) accept(index);
}

void DriveSoftBackend::prepare_status_read() {
    ChannelState* ch = channel(kCommandChannel);
    if (!ch) return;
    ch->is_directory = false;
    // A status being read is not replaced half way; one not begun shows
    // what happened since it was made.
    if (!ch->open || ch->position == 0 || ch->position >= ch->data.size()) {
        ch->data.assign(status.begin(), status.end());
        ch->position = 0;
    }
    ch->open = true;
}

bool DriveSoftBackend::write_channel_byte(uint8_t index, uint8_t byte) {
    ChannelState* ch = channel(index);
    if (!ch || !ch->open) return false;
    if (ch->is_buffer) {
        put_buffer_byte(*ch, byte);
        return true;
    }
    if (!ch->is_write) return false;
    ch->write_data.push_back(byte);
    return true;
}

// A 1541's buffer pointer is one byte: it wraps after the last byte, so 256
// bytes written from position 0 fill the block.
void DriveSoftBackend::put_buffer_byte(ChannelState& ch, uint8_t byte) {
    if (ch.data.size() < D64Image::kSectorSize) ch.data.resize(D64Image::kSectorSize);
    ch.data[size_t(ch.position & 0xFF)] = byte;
    ch.position = (ch.position + 1) & 0xFF;
}

bool DriveSoftBackend::take_channel_byte(uint8_t index, uint8_t* byte, bool* last) {
    ChannelState* ch = channel(index);
    if (!ch || !ch->has_unread()) return false;
    const uint8_t value = ch->data[size_t(ch->position++)];
    const bool end = ch->position >= ch->end();
    if (byte) *byte = value;
    if (last) *last = end;
    if (end && index == kCommandChannel) status = dos_status::kOk;
    return true;
}
