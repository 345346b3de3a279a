#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One member of an archive as listed: its path inside the archive as stored.
struct ArchiveEntry {
    std::string name;
    bool is_directory = false;
    uint64_t size = 0;  // uncompressed bytes
};

// Archive kinds, told apart by the file name alone.
enum ArchiveFormat : int {
    kArchiveNone = 0,
    kArchiveZip = 1,
    kArchive7z = 2,
    kArchiveRar = 3,
    kArchiveTar = 4,
    kArchiveTarGz = 5,
    kArchiveTarBz2 = 6,
    kArchiveTarXz = 7,
};

// Every archive the user may open, through one view. Stateless: each call
// opens the archive, does its work and closes it. No call throws; a bad or
// missing archive lists empty and extracts nothing.
class ArchiveHelper {
public:
    // Largest member written out; counted on the bytes written, so a member
    // whose header understates its size is still cut off.
    static constexpr uint64_t kMaxMemberBytes = 64ull * 1024 * 1024;

    static ArchiveFormat detect_format(const std::string& path);
    // Members in archive order, without the artefacts other systems leave.
    // When nothing is listed because the file is no archive of the kind its
    // name gives, `why` (when given) says so ("not a ZIP archive"); an
    // archive that opens and is empty leaves it alone.
    static std::vector<ArchiveEntry> list_files(const std::string& path, std::string* why = nullptr);
    // Writes the first member named exactly `member` to `destination`; false
    // (and no file left) for a missing member, one over the size limit, one
    // whose data cannot be read, or one that cannot be written: then `why`
    // (when given) is the system's cause ("No space left on device").
    static bool extract_file(const std::string& archive, const std::string& member, const std::string& destination,
                             std::string* why = nullptr);
    // __MACOSX folders, "._" resource forks, .DS_Store, .localized,
    // Thumbs.db and desktop.ini.
    static bool is_ignored_filesystem_artifact(const std::string& name);
    // A path that leads into an archive ("games.zip/disk1/game.d64") as the
    // archive and the path inside it; the whole path and "" otherwise. A
    // part that is a folder on disk is no archive, whatever its name.
    static std::pair<std::string, std::string> split_path(const std::string& path);
};

// ZIP archives, read from their central directory.
class ZipHelper {
public:
    static std::vector<ArchiveEntry> list_files(const std::string& path, std::string* why = nullptr);
    static bool extract_file(const std::string& zip, const std::string& member, const std::string& destination,
                             std::string* why = nullptr);
};
