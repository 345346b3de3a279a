// State files, in-memory copies and the numbered slot files with their previews.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "core/common/image_file_io.h"
#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"
#include "core/common/snapshot_file_check.h"
#include "core/state/snapshot_import.h"

namespace fs = std::filesystem;

// Turns the machine into state bytes and back, and keeps the numbered slot files of the slot
// folder with their PNG previews. A save streams the machine into memory and writes the bytes
// through write_slot_file. A file load judges the file by its headers, reads only its state bytes
// and hands them to restore_with_backup, which copies the machine first so that a failed load can
// be undone. csf_directory is shared state: during a restore it briefly names the state's own
// folder, so stored media paths resolve beside the state. Naming, listing and pruning slots all
// start from scan_snapshot_slots.
std::string Snapshot::csf_directory;
std::string Snapshot::last_error_;
bool Snapshot::last_error_requires_confirmation_ = false;

namespace {

// The highest slot number plus one and the most slot files kept; set_max_slots ignores zero, so it
// never becomes 0.
size_t g_max_slots = 1000;

constexpr char kSlotPrefix[] = "vantrel";
constexpr char kSlotExtension[] = ".csf";
// The standard eight-byte PNG file signature that every preview must start with.
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// "vantrel" + decimal digits + ".csf", nothing else; case matters.
bool parse_slot_name(const std::string& name, int& slot) {
    // sizeof counts the terminating NUL, hence the minus one: 7 for the prefix and 4 for the
    // extension.
    const size_t prefix = sizeof kSlotPrefix - 1;
    const size_t suffix = sizeof kSlotExtension - 1;
    // The strict less-or-equal demands at least one digit, so "vantrel.csf" (11 characters) is no
    // slot.
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kSlotPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSlotExtension) != 0)
        return false;
    long long value = 0;
    for (size_t i = prefix; i < name.size() - suffix; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return false;
        // Very long numbers still name slots, beyond any slot limit.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    // The clamp keeps the cast in range; leading zeros are ignored, so "vantrel007.csf" and
    // "vantrel7.csf" both give slot 7.
    slot = int(value);
    return true;
}

// A file that cannot be stat'ed reads as time 0, so it sorts as the oldest; e.g. 12 s plus
// 345678901 ns gives 12345 ms.
int64_t modified_ms_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000 + int64_t(st.st_mtim.tv_nsec / 1000000);
}

// Errors, including a file that is already gone, are ignored.
void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The stable sort keeps scan order among files with equal times.
std::vector<SnapshotSlotInfo> newest_first(std::vector<SnapshotSlotInfo> slots) {
    std::stable_sort(slots.begin(), slots.end(),
                     [](const SnapshotSlotInfo& a, const SnapshotSlotInfo& b) { return a.modified_ms > b.modified_ms; });
    return slots;
}

// A preview file of the slot folder's own: anything but a regular file
// there (a pipe that would never answer, a link) is no preview.
bool starts_with_png(const std::string& path) {
    std::vector<uint8_t> head;
    return image_file_io::read_own(path, sizeof kPngSignature, head) == image_file_io::ReadResult::Ok &&
           head.size() == sizeof kPngSignature && std::memcmp(head.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// The "PNG0" chunk of a state file, when its payload is a PNG.
bool embedded_preview(const std::vector<uint8_t>& file, std::vector<uint8_t>& png) {
    return find_snapshot_chunk(file, "PNG0", png) && png.size() > 7 && std::memcmp(png.data(), kPngSignature, 8) == 0;
}

// A trailing slash leaves an empty file name, so its parent is taken instead: "a/b/" and "a/b"
// come out equal. Any error gives an empty path, which same_folder never matches.
fs::path canonical_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return {};
    c = c.lexically_normal();
    return c.has_filename() ? c : c.parent_path();
}

bool same_folder(const fs::path& a, const std::string& b) {
    const fs::path ca = canonical_folder(a);
    return !ca.empty() && ca == canonical_folder(b);
}

// No bodies are passed, so every large body is written into the bytes themselves.
bool stream_bytes(C64* machine, const std::vector<uint8_t>* preview, std::vector<uint8_t>& out) {
    std::ostringstream stream(std::ios::binary);
    if (!write_snapshot_stream(machine, stream, preview)) return false;
    // Moved out of the stream and copied whole: the rewind points are taken
    // this way every few frames.
    const std::string bytes = std::move(stream).str();
    out.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace

// State_bytes is written even when the file is refused; callers look at it only when the refusal
// is empty.
std::string Snapshot::file_refusal(const std::string& path, uint64_t* state_bytes) {
    const SnapshotFileJudgement judged = judge_snapshot_file(path);
    if (state_bytes) *state_bytes = judged.state_bytes;
    return judged.refusal;
}

// The size check also refuses a file that became shorter between judging and reading.
bool Snapshot::read_state_file(const std::string& path, uint64_t state_bytes, std::vector<uint8_t>& out) {
    out.clear();
    if (state_bytes > kMaxFileBytes) return false;
    return image_file_io::read_up_to(path, size_t(state_bytes), out) == image_file_io::ReadResult::Ok &&
           out.size() == state_bytes;
}

bool Snapshot::embedded_picture(const std::vector<uint8_t>& state, std::vector<uint8_t>& png) {
    return embedded_preview(state, png);
}

// %03d pads to at least three digits: slot 7 gives "vantrel007.csf", slot 1234 gives
// "vantrel1234.csf", and parse_slot_name reads both back.
std::string make_snapshot_basename(int slot) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d%s", kSlotPrefix, slot, kSlotExtension);
    return name;
}

// "/x/vantrel007.csf" becomes "/x/vantrel007.png"; a name without an extension gets ".png"
// appended.
std::string make_preview_path_for_snapshot(const std::string& path) {
    if (path.empty()) return path;
    fs::path p(path);
    if (p.has_extension()) return p.replace_extension(".png").string();
    return path + ".png";
}

bool Snapshot::write_slot_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason,
                               bool* refused) {
    if (refused) *refused = false;
    const std::string& slots = csf_directory;
    // Only a direct child of the slot folder counts, with no further '/' after the prefix, and
    // only while csf_directory ends in '/'.
    const bool in_slots = !slots.empty() && slots.back() == '/' && path.size() > slots.size() &&
                          path.compare(0, slots.size(), slots) == 0 &&
                          path.find('/', slots.size()) == std::string::npos;
    if (!in_slots) return image_file_io::write_atomically(path, bytes, reason) == image_file_io::WriteResult::Ok;
    // Written below the folder that holds the slot folder, so that a link
    // standing for the slot folder itself is refused too.
    const fs::path folder = fs::path(slots).parent_path();
    // E.g. slots "/home/u/csf/" and path "/home/u/csf/vantrel001.csf" give folder "/home/u/csf",
    // relative "csf/vantrel001.csf" and base "/home/u".
    const std::string relative = folder.filename().string() + "/" + path.substr(slots.size());
    return image_file_io::write_own_file(folder.parent_path().string(), relative, bytes, reason, refused) ==
           image_file_io::WriteResult::Ok;
}

std::string Snapshot::make_full_path(const std::string& name) {
    if (name.empty()) return std::string();
    // A name that starts with either slash is a path the user named and is returned as it is.
    if (name[0] == '/' || name[0] == '\\') return name;
    std::string rest = name;
    // Both prefixes are tried in turn, so "snapshots/vantrel003.csf" becomes csf_directory +
    // "vantrel003.csf".
    for (const char* prefix : {"./snapshots/", "snapshots/"}) {
        const size_t n = std::strlen(prefix);
        if (rest.compare(0, n, prefix) == 0) rest.erase(0, n);
    }
    // A separator left after the prefixes means a relative path of the user's, returned with its
    // prefix intact.
    if (rest.find('/') != std::string::npos || rest.find('\\') != std::string::npos) return name;
    return csf_directory + rest;
}

void Snapshot::ensure_csf_directory() {
    if (csf_directory.empty()) return;
    std::error_code ec;
    if (fs::exists(csf_directory, ec)) return;
    // Only the last folder is created, not its parents; the mode is set only after a creation that
    // succeeded, and errors are ignored.
    fs::create_directory(csf_directory, ec);
    if (!ec) fs::permissions(csf_directory, fs::perms(0755), ec);
}

void Snapshot::set_max_slots(size_t max) {
    if (max != 0) g_max_slots = max;
}

size_t Snapshot::max_slots() { return g_max_slots; }

bool Snapshot::save_to_memory(C64* machine, std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) {
    // Cleared first, so a null machine leaves out empty.
    out.clear();
    return machine && stream_bytes(machine, preview, out);
}

// No backup is taken here, so a failed load may leave the machine partly restored, and the
// confirmation flag is discarded.
bool Snapshot::load_from_memory(C64* machine, const std::vector<uint8_t>& bytes, std::string* error,
                                bool allow_rom_fallback) {
    if (!machine || bytes.empty()) {
        if (error) *error = "invalid machine or empty buffer";
        return false;
    }
    snapshot_bytes::MemoryInputStream in(bytes);
    std::string message;
    bool confirmation = false;
    const bool ok = load_snapshot_stream(machine, in, allow_rom_fallback, &message, &confirmation);
    if (!ok && error) *error = message;
    return ok;
}

bool Snapshot::save(C64* machine, const std::string& name, const std::vector<uint8_t>* preview) {
    last_error_.clear();
    last_error_requires_confirmation_ = false;
    if (!machine) return false;
    const std::string path = make_full_path(name);
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!stream_bytes(machine, preview, bytes)) return false;
    // Written beside the target and renamed over it: a failed save leaves
    // the old state whole.
    std::string reason;
    if (!write_slot_file(path, bytes, &reason)) {
        last_error_ = reason;
        return false;
    }
    // The state holds its own picture, so one refused here costs nothing
    // that cannot be made again.
    if (preview && !preview->empty() && !write_slot_file(make_preview_path_for_snapshot(path), *preview, &reason)) {
        last_error_ = "its picture is not kept: " + reason;
    }
    return true;
}

bool Snapshot::load(C64* machine, const std::string& name, bool allow_rom_fallback, const std::string& media_folder) {
    last_error_.clear();
    last_error_requires_confirmation_ = false;
    if (!machine) return false;

    // The name as given, or inside the slot folder.
    std::string opened = make_full_path(name);
    std::error_code ec;
    // When the slot-folder form does not exist, the name is tried as given, relative to the
    // working directory.
    if (opened != name && !fs::exists(opened, ec)) opened = name;
    if (opened.empty() || image_file_io::probe(opened).kind == image_file_io::FileProbe::Kind::Missing) {
        last_error_ = "cannot open snapshot file: " + name;
        return false;
    }
    // The file is judged by its headers before it is read, and then only
    // the state it holds is read, once: nothing is copied anywhere.
    uint64_t state_bytes = 0;
    const std::string refused = file_refusal(opened, &state_bytes);
    if (!refused.empty()) {
        last_error_ = image_file_io::named(opened, refused);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_state_file(opened, state_bytes, bytes)) {
        last_error_ = "cannot open snapshot file: " + name;
        return false;
    }
    // Media stored relative to the state are looked up beside it.
    std::string folder = media_folder;
    // Without a media_folder, the opened file's absolute parent folder is used.
    if (folder.empty()) {
        const fs::path absolute = fs::absolute(opened, ec);
        if (!ec && absolute.has_parent_path()) folder = absolute.parent_path().string();
    }
    return restore_with_backup(machine, bytes, allow_rom_fallback, folder);
}

bool Snapshot::load_state_bytes(C64* machine, const std::vector<uint8_t>& bytes, bool allow_rom_fallback,
                                const std::string& media_folder) {
    last_error_.clear();
    last_error_requires_confirmation_ = false;
    if (!machine) return false;
    return restore_with_backup(machine, bytes, allow_rom_fallback, media_folder);
}

bool Snapshot::restore_with_backup(C64* machine, const std::vector<uint8_t>& bytes, bool allow_rom_fallback,
                                   const std::string& media_folder) {
    const std::string slot_folder = csf_directory;
    // Media paths resolve against csf_directory during a load, so it names the state's folder,
    // with a trailing '/', until the load returns.
    if (!media_folder.empty()) csf_directory = media_folder.back() == '/' ? media_folder : media_folder + "/";

    std::vector<uint8_t> backup;
    // The backup is taken before anything is changed; when it cannot be made, a failed load leaves
    // the machine as the loader left it.
    const bool have_backup = save_to_memory(machine, backup);

    snapshot_bytes::MemoryInputStream in(bytes);
    std::string message;
    bool confirmation = false;
    const bool ok = load_snapshot_stream(machine, in, allow_rom_fallback, &message, &confirmation);
    // Put back before the backup is restored, so the backup's media resolve against the slot
    // folder.
    csf_directory = slot_folder;
    if (ok) return true;
    if (have_backup) {
        snapshot_bytes::MemoryInputStream restore(backup);
        std::string ignored;
        bool ignored_confirmation = false;
        // ROM fallback is allowed so that the machine's own state never stops for confirmation;
        // its result is not checked.
        load_snapshot_stream(machine, restore, true, &ignored, &ignored_confirmation);
    }
    last_error_ = message;
    last_error_requires_confirmation_ = confirmation;
    return false;
}

std::vector<SnapshotSlotInfo> scan_snapshot_slots() {
    std::vector<SnapshotSlotInfo> slots;
    if (Snapshot::csf_directory.empty()) return slots;
    std::error_code ec;
    fs::directory_iterator it(Snapshot::csf_directory, ec);
    // An error from the iterator ends the scan, and the slots found so far are returned.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Links are not slots: a slot operation never reaches past the folder.
        std::error_code status_error;
        // symlink_status does not follow links, so a link to a state file is skipped.
        if (it->symlink_status(status_error).type() != fs::file_type::regular) continue;
        SnapshotSlotInfo info;
        info.name = it->path().filename().string();
        if (!parse_slot_name(info.name, info.slot)) continue;
        info.path = Snapshot::csf_directory + info.name;
        info.modified_ms = modified_ms_of(info.path);
        slots.push_back(std::move(info));
    }
    return slots;
}

// Keeps the max newest slot files and removes the rest with their previews; lowering the limit
// removes files the next time a caller here prunes.
void prune_snapshot_slots(size_t max) {
    const std::vector<SnapshotSlotInfo> slots = scan_snapshot_slots();
    if (slots.size() <= max) return;
    const std::vector<SnapshotSlotInfo> sorted = newest_first(slots);
    for (size_t i = max; i < sorted.size(); ++i) {
        remove_quietly(sorted[i].path);
        remove_quietly(make_preview_path_for_snapshot(sorted[i].path));
    }
}

std::string Snapshot::make_next_name(std::string* passed_over) {
    if (passed_over) passed_over->clear();
    prune_snapshot_slots(g_max_slots);
    const std::vector<SnapshotSlotInfo> slots = scan_snapshot_slots();
    std::set<int> taken;
    for (const SnapshotSlotInfo& s : slots) {
        // Slot numbers at or above the limit are not counted, and two names for one number
        // (vantrel1, vantrel001) count once.
        if (s.slot >= 0 && size_t(s.slot) < g_max_slots) taken.insert(s.slot);
    }
    // A slot name where something else stands (a link, a pipe, a folder)
    // is passed over as taken, and left as it is.
    std::map<int, std::string> refused;
    std::error_code ec;
    for (fs::directory_iterator it(csf_directory, ec), end; !csf_directory.empty() && !ec && it != end;
         it.increment(ec)) {
        int slot = 0;
        const std::string path = it->path().string();
        // Only entries the regular-file scan skipped reach here: links, pipes, folders standing at
        // a slot name.
        if (parse_slot_name(it->path().filename().string(), slot) && size_t(slot) < g_max_slots &&
            !taken.count(slot)) {
            refused.emplace(slot, image_file_io::own_file_refusal(path));
        }
    }
    // E.g. taken {0,1,3} and refused {2}: slot 4 is returned, and passed_over gets slot 2's reason
    // because 2 < 4.
    if (taken.size() + refused.size() < g_max_slots) {
        int slot = 0;
        while (taken.count(slot) != 0 || refused.count(slot) != 0) ++slot;
        if (passed_over && !refused.empty() && refused.begin()->first < slot) *passed_over = refused.begin()->second;
        return make_snapshot_basename(slot);
    }
    // Every slot number is used, so the oldest regular slot file is overwritten; with none at all,
    // slot 0's name is returned.
    const SnapshotSlotInfo* oldest = nullptr;
    for (const SnapshotSlotInfo& s : slots) {
        if (!oldest || s.modified_ms < oldest->modified_ms) oldest = &s;
    }
    return oldest ? oldest->name : make_snapshot_basename(0);
}

std::string Snapshot::find_latest_snapshot() {
    prune_snapshot_slots(g_max_slots);
    const std::vector<SnapshotSlotInfo> slots = scan_snapshot_slots();
    const SnapshotSlotInfo* newest = nullptr;
    for (const SnapshotSlotInfo& s : slots) {
        // Ties keep the first file scanned; an empty name means no slot file exists.
        if (!newest || s.modified_ms > newest->modified_ms) newest = &s;
    }
    return newest ? newest->name : std::string();
}

std::vector<Snapshot::Entry> Snapshot::list_snapshots(size_t max_count) {
    prune_snapshot_slots(g_max_slots);
    std::vector<SnapshotSlotInfo> slots = newest_first(scan_snapshot_slots());
    // A max_count of 0 means no limit.
    if (max_count != 0 && max_count < slots.size()) slots.resize(max_count);
    std::vector<Entry> entries;
    for (const SnapshotSlotInfo& s : slots) {
        Entry e;
        e.name = s.name;
        e.path = s.path;
        e.modified_ms = s.modified_ms;
        const std::string preview = make_preview_path_for_snapshot(s.path);
        // An existing preview is kept only if it is a file of the program's own that starts with
        // the PNG signature.
        if (starts_with_png(preview)) {
            e.preview_path = preview;
        } else {
            // A lost preview file is made again from the state's own picture,
            // read from a file that is judged a state first.
            std::vector<uint8_t> file, png;
            uint64_t state_bytes = 0;
            std::string reason;
            // A state that is refused or carries no picture leaves the entry with neither a
            // preview path nor a failure.
            if (file_refusal(s.path, &state_bytes).empty() && read_state_file(s.path, state_bytes, file) &&
                embedded_preview(file, png)) {
                if (write_slot_file(preview, png, &reason)) e.preview_path = preview;
                else e.preview_failure = reason;
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

bool Snapshot::delete_snapshot(const std::string& name) {
    const std::string path = make_full_path(name);
    if (path.empty() || csf_directory.empty()) return false;
    // Only slot files of the slot folder, so a path from elsewhere cannot
    // remove an arbitrary file.
    const fs::path p(path);
    int slot = 0;
    std::error_code ec;
    // Canonical folder comparison lets "./csf/../csf/" match the slot folder; links and anything
    // but a regular file are refused.
    if (!parse_slot_name(p.filename().string(), slot) || !same_folder(p.parent_path(), csf_directory) ||
        fs::symlink_status(p, ec).type() != fs::file_type::regular)
        return false;
    const bool removed = fs::remove(p, ec);
    // The preview is removed even when removing the state failed.
    remove_quietly(make_preview_path_for_snapshot(path));
    return removed && !ec;
}
