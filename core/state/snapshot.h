#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/common/snapshot_file_check.h"

class C64;
class Vic;
struct StateBodies;

// The saved-state format: "VANTREL1", a little-endian u32 version (5 is
// written, 1-5 are read), a fixed block (processor, 64 KB RAM, colour RAM,
// VIC-II, both CIAs) and then chunks of a four-character tag, a u32 length
// and the payload, ending with "END0". The stream functions work on any byte
// stream, so state files and the in-memory copies of rewind share them.

// The magic and the tags, four bytes each, in the order the writer emits them.
inline constexpr char kSnapshotMagic[] = "VANTREL1CFG0MED0DRV0SCP0PNG0VSF0END0";
inline constexpr uint32_t kSnapshotVersion = 5;
// The built-in KERNAL's BASIC runtime, which lives outside emulated RAM. It is
// written only while the built-in KERNAL runs; readers that do not know the
// tag skip it as they skip every unknown chunk.
inline constexpr char kSoftKernalChunkTag[] = "SKB0";
// Timing the fixed block and the device blocks have no field for: the
// VIC-II's cycle within its raster line (the block holds only the line), and
// for drives in lockstep the cycles each still owes of its instruction, the
// serial bus's lines and queued changes and each true drive's motion block,
// so that a state loaded into another machine or process goes on where it
// was.
inline constexpr char kTimingChunkTag[] = "TIM0";
// Every fitted SID whole: registers, oscillators, envelopes, the filter, the
// output path and the model, so that a loaded machine sounds and reads OSC3
// and ENV3 as the one that saved it. A state without it leaves the SIDs at
// power-on.
inline constexpr char kSidChunkTag[] = "SID0";
// What the loader knows of the machine that its memory does not show: one
// flags byte, bit 0 set while a program the loader started by setting the
// program counter (a tapecart's boot program, a BIN file) has the machine.
// Written only when a flag is set, so other states stay as they were; a
// state without it, of any version or format, loads with every flag clear.
// Readers ignore the bits and bytes they do not know.
inline constexpr char kLoaderChunkTag[] = "LDR0";

// Writes the whole stream; preview (a PNG) may be null or empty. False when a
// part of the machine is missing, a block cannot be written or the stream fails.
// With `bodies` the large bodies it names are held there by reference instead
// of written (a state kept in memory; only a load given the same bodies reads
// it back).
bool write_snapshot_stream(C64* machine, std::ostream& out, const std::vector<uint8_t>* preview,
                           StateBodies* bodies = nullptr);

// Restores the machine from the stream (own format, VICE or Frodo). On
// failure the error names why and `needs_confirmation` is set only when the
// state asks for ROMs that are missing and fallback was not allowed. The
// machine may be left partly restored: callers keep a backup.
bool load_snapshot_stream(C64* machine, std::istream& in, bool allow_rom_fallback, std::string* error,
                          bool* needs_confirmation, const StateBodies* bodies = nullptr);

// The VIC-II block of a stream of the given version (versions 2 and 3 held
// shorter blocks that are widened to the current 92 bytes).
bool load_compatible_vic_state(Vic* vic, std::istream& in, uint32_t version, std::string* error);

bool write_chunk(std::ostream& out, const char* tag, const std::vector<uint8_t>& payload);

// ---- payloads ---------------------------------------------------------------

// One drive entry of "MED0" while it is applied.
struct DriveMediaPath {
    uint16_t slot = 0;
    std::string path;
};

bool build_config_payload(C64* machine, std::vector<uint8_t>& out);
bool build_media_payload(C64* machine, std::vector<uint8_t>& out, StateBodies* bodies = nullptr);
bool build_drive_payload(C64* machine, std::vector<uint8_t>& out);
bool build_supercpu_payload(C64* machine, std::vector<uint8_t>& out);
// Brings every SID to the machine's cycle first.
bool build_sid_payload(C64* machine, std::vector<uint8_t>& out);

bool apply_config_payload(C64* machine, const std::vector<uint8_t>& payload, bool allow_rom_fallback,
                          const StateBodies* bodies = nullptr);
bool apply_supercpu_payload(C64* machine, const std::vector<uint8_t>& payload);
bool apply_media_payload(C64* machine, const std::vector<uint8_t>& payload, std::string* error,
                         const StateBodies* bodies = nullptr);
bool apply_drive_payload(C64* machine, const std::vector<uint8_t>& payload, bool allow_rom_fallback,
                         std::string* error);
// Fits and removes SIDs as the payload names them and loads each; they go on
// from the machine's present cycle.
bool apply_sid_payload(C64* machine, const std::vector<uint8_t>& payload);
// The SIDs at power-on, going on from the machine's present cycle: what a
// state without "SID0" leaves.
void reset_sids_for_snapshot(C64* machine);

// A media path as a state stores it: absolute and canonical, so that the
// state finds its media from any working directory.
std::string normalize_path_for_snapshot(const std::string& path);
// A stored path as it is opened: unchanged when it exists, else beside the
// state (the snapshot folder during a load): a relative path under it, an
// absolute one by its file name. Empty when the path is empty, not found
// or not trusted (below); `outside` (when given) tells the last: a file
// that exists where a state may not name one.
std::string resolve_path_for_snapshot_load(const std::string& path, bool* outside = nullptr);

// Which host files a loaded state may open. A state file can come from
// anywhere, and through a writable medium it could rewrite any file it
// names, so a stored media path is used only when it resolves, canonically,
// inside the documents root, inside the loaded file's folder, or to a file
// the user chose in this process (named on the command line) or that this
// process itself stored in a state (its own media, rewind points).
namespace snapshot_media {
void set_documents_root(const std::string& folder);
const std::string& documents_root();
// Records a media file the user chose or this process has attached.
void remember_opened_file(const std::string& path);
bool may_open(const std::string& path);
// Forgets the files remembered this session (tests).
void forget_opened_files();
// The files the media of the last state applied were opened from (for a
// member of an archive, the archive).
const std::vector<std::string>& last_load_files();
// The media files a state's bytes name that a later process opens only when
// the user gives them again or puts them beside the state: those outside
// the documents root and `state_folder` (an archive for its member), each
// once, as stored.
std::vector<std::string> files_outside(const std::vector<uint8_t>& state, const std::string& state_folder);
}  // namespace snapshot_media

// ---- ROM check ----------------------------------------------------------------

bool collect_config_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                          std::vector<std::string>* warnings);
bool collect_drive_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                         std::vector<std::string>* warnings);
std::string rom_fallback_confirmation_message(const std::vector<std::string>& warnings);
std::string snapshot_drive_rom_path_for_token(const std::string& token);
std::string snapshot_drive_rom_display_name(const std::string& token);

// ---- files, memory copies and slots ---------------------------------------

// One slot file found by a scan.
struct SnapshotSlotInfo {
    int slot = 0;
    std::string name;
    std::string path;
    int64_t modified_ms = 0;
};

// The door to saved states for the rest of the system. Static members only;
// everything runs on the emulation thread.
class Snapshot {
public:
    struct Entry {
        std::string name;
        std::string path;
        std::string preview_path;  // empty when there is none
        int64_t modified_ms = 0;
        // Why a lost preview was not made again (a link, a pipe or a folder
        // stands at its name, or the system's cause: no room...); empty
        // otherwise.
        std::string preview_failure;
    };

    Snapshot() = delete;

    // The slot folder as a prefix ("…/csf/" once start-up set it).
    static std::string csf_directory;

    // The largest state file read (snapshot_file_check.h).
    static constexpr uint64_t kMaxFileBytes = kMaxSnapshotFileBytes;
    // Why the file at `path` is no state to read, from its headers alone
    // (judge_snapshot_file); empty when it may be read, and then
    // `state_bytes` (when given) is how many of its first bytes to read.
    static std::string file_refusal(const std::string& path, uint64_t* state_bytes = nullptr);
    // Reads the state of a file file_refusal accepts: its first
    // `state_bytes` bytes. False when they cannot all be read.
    static bool read_state_file(const std::string& path, uint64_t state_bytes, std::vector<uint8_t>& out);

    static std::string make_full_path(const std::string& name);
    // Writes a file of the slot folder (a state or its preview) whole, as a
    // file of the program's own: a link (or anything but a file) at it, or
    // at the slot folder, is refused, with `reason` naming it and `refused`
    // set, and nothing outside is touched. A path outside the slot folder is one the user named, and
    // is written where its links lead.
    static bool write_slot_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                std::string* reason = nullptr, bool* refused = nullptr);
    static void ensure_csf_directory();
    // Writes the state (and the preview beside it) through a temporary file
    // renamed over the target, so a failed save keeps the old file whole;
    // slot files as write_slot_file does. A preview that is refused leaves
    // the state saved and says why in last_error().
    static bool save(C64* machine, const std::string& name, const std::vector<uint8_t>* preview);
    // Loads a state file; on failure the machine is put back as it was.
    // media_folder, when given, stands for the file's own folder when stored
    // media paths are resolved (the file is a copy of one kept elsewhere).
    static bool load(C64* machine, const std::string& name, bool allow_rom_fallback,
                     const std::string& media_folder = std::string());
    // As load, from a state's bytes held in memory; media_folder stands for
    // the folder the state came from (empty: the slot folder).
    static bool load_state_bytes(C64* machine, const std::vector<uint8_t>& bytes, bool allow_rom_fallback,
                                 const std::string& media_folder);
    // The state's bytes, with the preview (a PNG) when one is given.
    static bool save_to_memory(C64* machine, std::vector<uint8_t>& out, const std::vector<uint8_t>* preview = nullptr);
    static bool load_from_memory(C64* machine, const std::vector<uint8_t>& bytes, std::string* error,
                                 bool allow_rom_fallback);
    // The picture (a PNG) a state's bytes carry; false when they carry none.
    static bool embedded_picture(const std::vector<uint8_t>& state, std::vector<uint8_t>& png);

    // The slot name the next state takes: the first free slot, else the
    // oldest. A slot name where anything but a state file stands is passed
    // over, and `passed_over` (when given) says why for the first one below
    // the name returned ("vantrel000.csf: a symbolic link, ...").
    static std::string make_next_name(std::string* passed_over = nullptr);
    static std::string find_latest_snapshot();
    static std::vector<Entry> list_snapshots(size_t max_count);
    // Removes a slot file of the slot folder and its preview; any other path
    // is refused (false).
    static bool delete_snapshot(const std::string& name);

    static std::string last_error() { return last_error_; }
    static bool last_error_requires_confirmation() { return last_error_requires_confirmation_; }
    static void set_max_slots(size_t max);
    static size_t max_slots();

private:
    // Loads the bytes; on failure the machine is put back as it was and the
    // last error says why.
    static bool restore_with_backup(C64* machine, const std::vector<uint8_t>& bytes, bool allow_rom_fallback,
                                    const std::string& media_folder);

    static std::string last_error_;
    static bool last_error_requires_confirmation_;
};

std::string make_preview_path_for_snapshot(const std::string& path);
std::string make_snapshot_basename(int slot);
std::vector<SnapshotSlotInfo> scan_snapshot_slots();
void prune_snapshot_slots(size_t max);
