#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drive/d64_image.h"

class GcrSectorIndex;
class DriveSoftTrackController;
namespace drive_directory {
struct ListingRequest;
}

// DOS status texts in the CBM form: code, message, track, sector, carriage return.
namespace dos_status {

inline constexpr const char* kOk = "00, OK,00,00\r";
inline constexpr const char* kWriteProtectOn = "26, WRITE PROTECT ON,00,00\r";
inline constexpr const char* kSyntaxError = "30, SYNTAX ERROR,00,00\r";
// A command word the 1541 does not know.
inline constexpr const char* kInvalidCommand = "31, SYNTAX ERROR,00,00\r";
// A command longer than the 1541's command buffer takes.
inline constexpr const char* kLongLine = "32, SYNTAX ERROR,00,00\r";
// A name the DOS cannot write: a pattern ('*', '?') for a new file.
inline constexpr const char* kBadName = "33, SYNTAX ERROR,00,00\r";
// A new file without a name.
inline constexpr const char* kNoName = "34, SYNTAX ERROR,00,00\r";
inline constexpr const char* kUtilityFileNotFound = "39, FILE NOT FOUND,00,00\r";
inline constexpr const char* kRecordNotPresent = "50, RECORD NOT PRESENT,00,00\r";
inline constexpr const char* kOverflowInRecord = "51, OVERFLOW IN RECORD,00,00\r";
// A file being written, or one never closed, opened for reading.
inline constexpr const char* kWriteFileOpen = "60, WRITE FILE OPEN,00,00\r";
inline constexpr const char* kFileNotFound = "62, FILE NOT FOUND,00,00\r";
inline constexpr const char* kFileExists = "63, FILE EXISTS,00,00\r";
inline constexpr const char* kFileTypeMismatch = "64, FILE TYPE MISMATCH,00,00\r";
inline constexpr const char* kNoChannel = "70, NO CHANNEL,00,00\r";
inline constexpr const char* kDiskFull = "72, DISK FULL,00,00\r";
// What a 1541 answers after power-on and after the UI and UJ resets;
// programs read it to tell the drive.
inline constexpr const char* kDosVersion = "73, CBM DOS V2.6 1541,00,00\r";
inline constexpr const char* kDriveError = "74, DRIVE ERROR,00,00\r";
// A name for a drive other than 0: the 1541 has none.
inline constexpr const char* kDriveNotReady = "74, DRIVE NOT READY,00,00\r";

// "21, READ ERROR,TT,SS\r": no third number after the sector.
std::string read_error(uint8_t track, uint8_t sector);
// "65, NO BLOCK,TT,SS\r" with the next free block, 00,00 when there is none.
std::string no_block(uint8_t track, uint8_t sector);
// "66, ILLEGAL TRACK OR SECTOR,TT,SS\r".
std::string illegal_block(uint8_t track, uint8_t sector);
// "01, FILES SCRATCHED,NN,00\r" with NN the count modulo 100.
std::string files_scratched(size_t count);
// Codes below 20 report success (00 OK, 01 FILES SCRATCHED).
bool is_success(const std::string& status);

}  // namespace dos_status

// A CBM DOS file name as a channel receives it: "@" (replace), a drive "0:" or
// ":", the name, then ",T" and ",M" with type (S, P, U, L) and mode (R, W, A,
// M) letters in either order. A name for another drive ("1:NAME") is kept
// whole with its drive number: the 1541 refuses it.
struct DosFileName {
    std::string name;
    bool replace = false;
    uint8_t drive = 0;
    std::optional<uint8_t> file_type;  // D64Image kind; nothing when not given
    char mode = 0;  // 'R', 'W', 'A', 'M', or 0 when not given
    bool relative = false;  // ",L": a relative file
};
DosFileName parse_dos_file_name(const std::string& cleaned);
// The drive a name gives before its colon ("0:NAME" and ":NAME" are drive 0,
// "1:NAME" drive 1), taken off the front of `text` for drive 0 only.
uint8_t take_dos_drive(std::string_view& text);
// What a 1541 answers to a name no new file can take, so that every file
// it writes can be loaded by its name: 33 for a pattern, 34 for none (a
// name that begins with a shifted space is none: the directory's pad); null
// for a good name.
const char* new_name_refusal(const std::string& name);

// What the DOS may use of the medium in the drive, built afresh for each call
// that needs it and never kept.
struct DriveSoftMediaView {
    D64Image* image = nullptr;  // null without a disk
    GcrSectorIndex* sector_index = nullptr;  // a raw GCR image's decoded sectors
    DriveSoftTrackController* track_controller = nullptr;

    // One sector for the block-read command. On a raw image's track found by
    // a whole-track scan, the sector under the head may stand in for the one
    // asked for; `out_sector` tells which was read.
    bool read_sector_with_track_scan_fallback(uint8_t track, uint8_t sector, uint8_t* out,
                                              uint8_t* out_sector) const;
};

// The scanned sector that passes the head next on the track under it, and
// its distance in bits, as the track controller's next-sector scan gives it.
struct TrackScanHit {
    uint8_t sector = 0;
    uint64_t extra = 0;
};
std::optional<TrackScanHit> next_scanned_sector_under_head(DriveSoftTrackController* controller);

// The high-level drive's DOS: sixteen logical channels by secondary address
// (0 LOAD, 1 SAVE, 2-14 files and block buffers, 15 commands and status)
// served straight from the sector image. The image is changed in memory only;
// writing it back to its file is the caller's business.
class DriveSoftBackend {
public:
    static constexpr uint8_t kCommandChannel = 15;
    // The 1541's data buffers, numbered 0-4, that "#n" asks for.
    static constexpr uint8_t kBufferCount = 5;
    // The longest command the 1541 User's Guide allows, its line end not
    // counted: a longer one is refused whole (32).
    static constexpr size_t kMaxCommandLength = 58;

    // What data bytes received while listening go into.
    enum ListenMode : uint32_t {
        kListenNothing = 0,
        kListenName = 1,  // the OPEN name, or channel 15's command
        kListenFileData = 2,
        kListenBlockBuffer = 3,
    };

    struct ChannelState {
        bool open = false;
        std::string name;
        // What the talker sends: a file with its load address, a listing, the
        // status, memory bytes or a block.
        // A block buffer ("#") holds its 256 bytes here and reads and
        // writes them at `position`, the buffer pointer.
        std::vector<uint8_t> data;
        uint64_t position = 0;
        // Where reading a block buffer ends: after its last byte, or after
        // the byte that B-R's count names.
        uint64_t buffer_end = 0;
        bool is_directory = false;
        bool is_buffer = false;
        uint8_t buffer = 0;  // the buffer number of a direct channel ("#", "#n")
        bool is_write = false;
        bool receiving = false;
        std::vector<uint8_t> write_data;
        // Every byte received on channel 15, control characters included.
        std::vector<uint8_t> command_bytes;

        uint64_t end() const { return is_buffer ? std::min<uint64_t>(buffer_end, data.size()) : data.size(); }
        bool has_unread() const { return open && position < end(); }
    };

    std::vector<ChannelState> channels;
    // The last OPEN ($F0-$FF), LISTEN ($60-$6F) or CLOSE ($E0-$EF) byte as received.
    uint8_t last_secondary = 0;
    uint8_t current_channel = 0;
    bool talk_active = false;
    std::string status = dos_status::kDosVersion;
    uint32_t listen_mode = kListenNothing;
    // Drive memory and code, installed by the drive; a command needing a
    // missing one is refused.
    std::function<uint8_t(uint16_t)> read_memory;
    std::function<void(uint16_t, uint8_t)> write_memory;
    std::function<bool(uint16_t)> execute_memory;

    explicit DriveSoftBackend(size_t count);

    // The drive's power-on: status 73 with the DOS version, every channel as
    // after construction.
    void reset();

    void handle_open_secondary(uint8_t byte);
    void handle_listen_secondary(uint8_t byte);
    void handle_close_secondary(uint8_t byte, D64Image* image);
    void handle_talk_secondary(uint8_t byte);
    void handle_data_byte(uint8_t byte);
    // Ends a listen phase: opens the file or runs the command it delivered.
    void handle_unlisten(const DriveSoftMediaView& view);

    // The listing of the disk into the current channel (channel 0 when that
    // channel does not exist).
    void generate_directory(const D64Image& image);

    // The next byte of a channel for a reader: false when the channel does not
    // exist, is closed or has nothing left. `last` tells that no byte follows;
    // taking the last byte of channel 15 turns the status back to OK.
    bool take_channel_byte(uint8_t channel, uint8_t* byte, bool* last);
    // A reader starts on channel 15: unless a message is being read half
    // way, the channel holds the status as it is now.
    void prepare_status_read();
    // One byte a writer sends to an open channel: into a block buffer at
    // its pointer, or onto the file a write channel collects. False for a
    // channel that takes no bytes.
    bool write_channel_byte(uint8_t channel, uint8_t byte);

    ChannelState* channel(size_t index) { return index < channels.size() ? &channels[index] : nullptr; }

    // Writes a file as a write channel's CLOSE does: the name read as a CBM
    // name (type letter, "@" replace), of `default_type` when it names none,
    // the status set to the result. What the writes still open on other
    // channels than `writer` will take stays theirs. On failure `error`
    // gets the disk image's message.
    bool save_named_file(D64Image& image, const std::string& name, const std::vector<uint8_t>& bytes,
                         std::string* error, uint8_t default_type = D64Image::kFileTypePrg,
                         const ChannelState* writer = nullptr);

private:
    static void reset_for_open(ChannelState& ch);
    static void reset_for_close(ChannelState& ch);
    static void put_buffer_byte(ChannelState& ch, uint8_t byte);
    void open_write_channel(ChannelState& ch);
    // A new file is refused at its OPEN, as a 1541 does, for what is known
    // then: a bad name, a write-protected disk, a name taken, or no room
    // for its entry and first block beside the writes already open. False,
    // with the status saying why.
    bool may_write_new_file(const D64Image* image, const DosFileName& file, const ChannelState& ch);
    // What refuses a write by its name alone, or null: another drive, a name
    // no file may have, "@" over a file another channel writes.
    const char* name_refusal(const DosFileName& file, const ChannelState* writer) const;
    // Closes a channel; a write channel's file is written first.
    void close_channel(uint8_t index, D64Image* image);
    // The disk as it will be once every write open on a channel other than
    // `writer` has been closed.
    D64Image disk_after_open_writes(const D64Image& image, const ChannelState* writer) const;
    // Carries out a change of the disk only when the writes open on the
    // other channels still fit after it, so nothing answered OK is lost.
    bool change_beside_open_writes(D64Image& image, const ChannelState* writer,
                                   const std::function<bool(D64Image&)>& change) const;
    // Whether a name a reader asks for is a file being written: one a
    // channel writes, or one the disk lists as never closed.
    bool being_written(const D64Image& image, const std::string& request) const;
    // A name beginning "#": a direct channel with a buffer of its own. False
    // when the name asks for no buffer, so that it names a file.
    bool open_direct_channel(ChannelState& ch);
    // False, with the status saying why, without a disk or on a
    // write-protected one.
    bool writable(const D64Image* image, const char* without_disk);
    void open_file_channel(uint8_t index, const DriveSoftMediaView& view);
    void open_read_channel(ChannelState& ch, const DosFileName& file, const D64Image& image);
    // The status of a name no file of the kind answers: 60 when it is being
    // written, 64 when a file of another kind has it, else 62.
    void set_missing_file_status(const D64Image& image, const std::string& name);
    void open_append_channel(ChannelState& ch, const DosFileName& file, D64Image* image);
    void open_directory_channel(ChannelState& ch, const D64Image& image);
    void generate_directory(const D64Image& image, const drive_directory::ListingRequest& request);

    // The command channel (drive_soft_commands.cpp).
    enum class MemoryCommand { None, Read, Done };
    void execute_command(const DriveSoftMediaView& view);
    MemoryCommand run_memory_command(const std::vector<uint8_t>& raw);
    void dispatch_text_command(const std::string& text, const DriveSoftMediaView& view);
    void run_utility_loader(const std::string& name, const D64Image* image);
    void run_block_command(char kind, const std::string& arguments, const DriveSoftMediaView& view);
    void read_block(const std::vector<int>& numbers, bool counted, const DriveSoftMediaView& view);
    void write_block(const std::vector<int>& numbers, bool counted, const DriveSoftMediaView& view);
    void run_user_command(const std::string& text, const DriveSoftMediaView& view);
    void scratch(const std::string& names, D64Image* image);
    void copy(const std::string& names, D64Image* image);
    void rename(const std::string& names, D64Image* image);
    void format(const std::string& text, D64Image* image);
    // True, with status 74, for a drive other than 0.
    bool refuse_other_drive(int drive);
    // The direct channel a block command names, or null.
    ChannelState* find_target_block_channel(int channel);
};

// The DOS status a failed file write leaves, from the disk image's message.
std::string status_from_save_error(const std::string& message);

// A file a request names: its place in the directory cache and its bytes.
struct ResolvedFile {
    size_t index = 0;
    std::vector<uint8_t> bytes;
};
// As `resolve_file_request`, with the entry found; `any_kind` lets a
// pattern find every kind but DEL, as COPY and append look files up.
std::optional<ResolvedFile> resolve_file_entry(const D64Image& image, const std::string& request,
                                               std::optional<uint8_t> file_type, bool any_kind = false);

// Cuts the name at its first 0, LF, CR or $8D and drops trailing shifted
// spaces ($A0). Nothing else changes.
std::string sanitize_filename_request(std::string text);

// The bytes of the file a request names, load address first. A request with
// '*' or '?' is a pattern matched against the directory's files of one kind
// (PRG unless `file_type` says otherwise), separator lines skipped; any other
// request is compared with each name as the pattern, over every kind but DEL
// unless `file_type` picks one. The first match whose chain reads wins.
std::optional<std::vector<uint8_t>> resolve_file_request(const D64Image& image, const std::string& request,
                                                         std::optional<uint8_t> file_type = std::nullopt);
