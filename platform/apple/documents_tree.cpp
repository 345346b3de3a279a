/*
 * Finds the program's data and resources folders from the environment, builds the data folder's
 * layout, copies shipped files into it and moves entries from older layouts into the current one.
 * Folders are reached through image_file_io's own-folder calls, which refuse a folder that a link
 * stands for. Moves then work on the opened descriptors with fstatat and renameat, so each name is
 * resolved inside those folders. Existing entries are kept: a taken name is skipped by a move, and
 * a copy never writes over a file. Failures are reported to a CopyNote or through system_log,
 * never thrown.
 */
#include "platform/apple/documents_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/common/image_file_io.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;

namespace vantrel::apple {

namespace {

// The folders make_documents_tree makes below the root, in this order; a refused one is logged and
// the rest are still made.
const char* const kRootFolders[] = {
    "roms/open", "roms/stock", "roms/drive", "roms/dolphindos", "roms/jiffydos", "roms/macjiffydos",
    "roms/supercpu", "cfg", "fonts", "csf", "inp",
    "Basic", "Cartridges", "Compressed", "Config", "Disks", "Music", "Programs", "ROMs", "Saves",
    "Snapshots", "Tapes",
};

// The eleven category folders, the same as the first eleven of kLegacyRootNames; legacy migration
// and the shipped-asset copy walk them.
const char* const kCategoryFolders[] = {"Basic", "Cartridges", "Compressed", "Config", "Disks", "Music",
                                        "Programs", "ROMs", "Saves", "Snapshots", "Tapes"};

}  // namespace

// The loop stops at the first iteration error, and any error empties the result, so a caller never
// sees a partial listing.
std::vector<fs::path> visible_entries(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::path> entries;
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') entries.push_back(it->path());
    }
    if (ec) entries.clear();
    return entries;
}

namespace {

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// symlink_status, so a link counts as present even when it points nowhere; is_dir above follows
// links instead.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // equivalent fails when either path is missing, so the resolved spellings are compared
    // instead.
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Where an older folder's entries go: "vantrel" and "assets" into the root
// itself (""), every other into the root's folder of its name.
std::string gathered_into(const std::string& name) {
    // For example, "Disks" gives "Disks" and "assets" gives "", which joined with the root names
    // the root itself.
    return name == "vantrel" || name == "assets" ? std::string() : name;
}

// The names in the open folder `dir` that do not start with "."; false
// with errno set when it cannot be read.
bool visible_names(int dir, std::vector<std::string>& names) {
    // A description of its own, so that the listing starts at the top
    // whatever was read through `dir` before (a dup shares its position).
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir owns the descriptor and closedir below closes it; on failure it is
    // closed here, with errno saved around close so the caller still reads the cause.
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (folder == nullptr) {
        const int error = errno;
        if (listing >= 0) ::close(listing);
        errno = error;
        return false;
    }
    // The dot test also drops the "." and ".." entries.
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    return true;
}

std::string joined(const std::string& folder, const std::string& name) {
    // joined("", "x") is "x"; joined("cfg", "x") is "cfg/x".
    return folder.empty() ? name : folder + "/" + name;
}

// present means an existing entry was kept, and note_copy stays silent for it.
enum class Copy { copied, present, failed };

// The file as the new file `relative` below the root, where nothing stands:
// a file of the tree's own, never written through a link at it or at a
// folder on the way (image_file_io::write_own_new_file).
Copy copy_new_file(const fs::path& source, const std::string& root, const std::string& relative,
                   std::string& reason) {
    const fs::path at = fs::path(root) / relative;
    if (present(at)) {
        // What stands there is kept; anything but a file (a link, a pipe)
        // is said, as the copy it stops.
        std::error_code ec;
        // symlink_status, so a link to a file is not taken as a kept file; it is reported as a
        // refusal.
        if (fs::is_regular_file(fs::symlink_status(at, ec))) return Copy::present;
        reason = image_file_io::own_file_refusal(at.string());
        return Copy::failed;
    }
    std::vector<uint8_t> bytes;
    // The whole source is read into memory before anything is written.
    if (image_file_io::read_whole(source.string(), bytes) != image_file_io::ReadResult::Ok) {
        reason = image_file_io::named(source.string(), "not readable");
        return Copy::failed;
    }
    bool taken = false;
    if (image_file_io::write_own_new_file(root, relative, bytes, &taken, &reason)) return Copy::copied;
    // When write_own_new_file reports the name as taken, the outcome is present rather than a
    // failure.
    return taken ? Copy::present : Copy::failed;
}

void note_copy(const CopyNote& note, const std::string& relative, Copy result, const std::string& reason) {
    // The note gets an empty failure for a copy and the reason for a failure; a kept entry is not
    // reported.
    if (note && result != Copy::present) note(relative, result == Copy::copied ? std::string() : reason);
}

std::string home_dir() {
    // HOME is used when set and non-empty, otherwise the password entry's home folder; with
    // neither the result is empty.
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace

std::string default_data_dir() {
    if (const char* dir = std::getenv("VANTREL_DATA_DIR"); dir && dir[0] != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return (fs::path(xdg) / "vantrel").string();
    }
    const std::string home = home_dir();
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "share" / "vantrel").string();
}

std::string default_resources_dir() {
    if (const char* dir = std::getenv("VANTREL_RESOURCES_DIR"); dir && dir[0] != '\0') return dir;
    return {};
}

std::string make_tree_folder(const std::string& root, const std::string& relative) {
    // One that is there, through a link of the user's or not, is read as it
    // is; only a missing one is made, and never inside a linked folder.
    if (is_dir(fs::path(root) / relative)) return {};
    return image_file_io::make_own_folder(root, relative);
}

void make_documents_tree(const std::string& root) {
    std::error_code ec;
    // The root and its parents are made first; a failure here is not checked, and the refusals
    // below show it per folder.
    fs::create_directories(root, ec);
    for (const char* name : kRootFolders) {
        if (const std::string refused = make_tree_folder(root, name); !refused.empty()) {
            system_log("[ApplePlatformCore] Folder not made: %s", refused.c_str());
        }
    }
}

void migrate_legacy_folders(const std::string& documents, const std::string& root) {
    // Category folders then "vantrel" and "assets": the same thirteen names in the same order as
    // kLegacyRootNames.
    std::vector<std::string> names(std::begin(kCategoryFolders), std::end(kCategoryFolders));
    names.push_back("vantrel");
    names.push_back("assets");
    for (const std::string& name : names) {
        const fs::path legacy = fs::path(documents) / name;
        // is_dir follows links, so a linked legacy folder goes on to move_visible_entries, whose
        // own-folder open refuses it and the refusal is logged.
        if (!is_dir(legacy)) continue;
        const std::string target = gathered_into(name);
        // With the documents folder as the root a category folder is its own target.
        if (same_folder(legacy, fs::path(root) / target)) continue;
        std::string error;
        if (!move_visible_entries(documents, name, root, target, error)) {
            system_log("[ApplePlatformCore] Legacy folder %s not moved: %s", name.c_str(), error.c_str());
            continue;
        }
        std::error_code ec;
        // Only a folder left wholly empty, hidden entries included, is removed; the error_code
        // check keeps a folder that could not be read.
        if (fs::is_empty(legacy, ec) && !ec) {
            fs::remove(legacy, ec);
            system_log("[ApplePlatformCore] Cleaned up legacy root directory: %s", legacy.c_str());
        }
    }
}

void copy_missing(const fs::path& source, const std::string& root, const std::string& relative, bool hidden,
                  const CopyNote& note) {
    std::string reason;
    // The folder first: one that a link stands for is passed over whole.
    const int folder = image_file_io::open_own_dir(root, relative, &reason);
    if (folder < 0) {
        if (note) note(relative, reason);
        return;
    }
    ::close(folder);
    std::error_code ec;
    // An iteration error ends the copy of this folder without a note.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || (!hidden && name[0] == '.')) continue;
        const std::string target = joined(relative, name);
        // is_dir follows links, so a linked folder in the source is copied as a folder, through
        // recursion with the same note and hidden setting.
        if (is_dir(it->path())) {
            copy_missing(it->path(), root, target, hidden, note);
        } else {
            note_copy(note, target, copy_new_file(it->path(), root, target, reason), reason);
        }
    }
}

void copy_open_roms(const std::string& resources, const std::string& root, const std::string& folder,
                    const CopyNote& note) {
    if (resources.empty()) return;
    // For each ROM the first of the three places holding it as a regular file is used, and break
    // stops the search: resources/roms/open wins over resources/open, which wins over the top; a
    // ROM found nowhere is skipped without a note.
    for (const char* rom : {"mega65-basic.bin", "mega65-chargen.bin", "mega65-kernal.bin"}) {
        for (const char* sub : {"roms/open", "open", ""}) {
            const fs::path source = fs::path(resources) / sub / rom;
            std::error_code ec;
            if (!fs::is_regular_file(source, ec)) continue;
            const std::string target = joined(folder, rom);
            std::string reason;
            note_copy(note, target, copy_new_file(source, root, target, reason), reason);
            break;
        }
    }
}

void copy_shipped_assets(const std::string& resources, const std::string& root) {
    if (resources.empty() || !is_dir(resources)) return;
    const fs::path res(resources);
    // Captures root by reference; the note is only called during the copies below, while root is
    // alive.
    const CopyNote note = [&root](const std::string& relative, const std::string& failure) {
        if (failure.empty()) {
            system_log("[ApplePlatformCore] Copied bundled asset: %s -> %s",
                       image_file_io::file_name(relative).c_str(), (fs::path(root) / relative).c_str());
        } else {
            system_log("[ApplePlatformCore] Bundled asset %s not copied: %s", relative.c_str(), failure.c_str());
        }
    };
    copy_open_roms(resources, root, "roms/open", note);
    for (const char* name : {"cfg", "fonts"}) {
        // cfg and fonts are copied with their hidden entries, the category examples without them.
        if (is_dir(res / name)) copy_missing(res / name, root, name, true, note);
    }
    for (const char* name : kCategoryFolders) {
        // The Snapshots category is never filled from the resources.
        if (std::string(name) == "Snapshots") continue;
        if (is_dir(res / "bundled" / name)) copy_missing(res / "bundled" / name, root, name, false, note);
    }
}

bool move_visible_entries(const std::string& from_base, const std::string& from, const std::string& to_base,
                          const std::string& to, std::string& error,
                          const std::function<void(const std::string& name)>& moved) {
    error.clear();
    const int source = image_file_io::open_own_dir(from_base, from, &error);
    // The target is opened only when the source opened, so error holds the first refusal.
    const int target = source < 0 ? -1 : image_file_io::open_own_dir(to_base, to, &error);
    std::vector<std::string> names;
    // All names are listed before anything moves, so renames do not disturb the listing; a listing
    // failure replaces error with errno's text.
    if (target >= 0 && !visible_names(source, names)) error = image_file_io::named(from, std::strerror(errno));
    for (const std::string& name : names) {
        if (!error.empty()) break;
        struct stat st {};
        // A taken name, whatever stands there, keeps the entry where it is.
        if (::fstatat(target, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // renameat replaces an existing entry of the same name, which is why the taken check above
        // comes first; both names are resolved through the opened descriptors.
        if (::renameat(source, name.c_str(), target, name.c_str()) != 0) {
            error = image_file_io::named(name, std::strerror(errno));
        } else if (moved) {
            moved(name);
        }
    }
    // Each descriptor that opened is closed, on success and on failure.
    if (source >= 0) ::close(source);
    if (target >= 0) ::close(target);
    return error.empty();
}

bool gather_folder(const std::string& root, const std::string& from, const std::string& to, std::string& error,
                   const std::function<void(const std::string& name)>& moved) {
    // A failed move returns before anything is removed.
    if (!move_visible_entries(root, from, root, to, error, moved)) return false;
    // Hidden files alone count as empty; the folder goes with them.
    const fs::path folder = fs::path(root) / from;
    std::error_code ec;
    const std::vector<fs::path> left = visible_entries(folder, ec);
    // remove_all also takes the hidden entries; it runs only when no visible entry is left.
    if (!ec && left.empty()) fs::remove_all(folder, ec);
    if (ec) error = image_file_io::named(from, ec.message());
    // False with an empty error means visible entries remain and the folder was kept.
    return !ec && left.empty();
}

void gather_stray_folders(const std::string& root, const char* tag) {
    // "vantrel" and "assets" come last in kLegacyRootNames, after the category folders.
    for (const char* name : kLegacyRootNames) {
        const fs::path stray = fs::path(root) / name;
        if (!present(stray)) continue;
        const std::string destination = gathered_into(name);
        // For each category name the stray folder and its destination are the same path,
        // root/NAME, so only "vantrel" and "assets" are gathered here, into the root.
        if (same_folder(stray, fs::path(root) / destination)) continue;
        std::string error;
        if (gather_folder(root, name, destination, error)) {
            system_log("[%s] Removed empty stray root directory: %s", tag, name);
        }
        // gather_folder sets error only on a failure, so a folder kept because visible entries
        // remain is not logged.
        if (!error.empty()) system_log("[%s] Migration error for stray %s: %s", tag, name, error.c_str());
    }
}

}  // namespace vantrel::apple
