#pragma once

#include <string>
#include <vector>

// One disk of a multi-disk set, found by its file name.
struct DiskCandidate {
    // The image file, or the archive that holds it.
    std::string path;
    // The member inside that archive; empty for a plain file.
    std::string archive_entry;
    // The file name without the loader's temporary prefixes.
    std::string display_name;
    // Disk number from the name, 0 when it gives none.
    int sequence_number = 0;
    // 'A' to 'Z' when the name gives a letter, else 0.
    char sequence_letter = 0;
};

// Finds the other disks of a set ("Disk 1 of 2", "Side B", "_d2") from file
// names alone: the attached name is reduced to a bare title, and every disk
// file beside it (in its folder or its archive) with a similar title joins
// the set, sorted by the disk number or letter its name gives.
class DiskGuesser {
public:
    // The file name of the path with the loader's temporary-file prefixes
    // ("tmp_loader_swap_", "tmp_drive8_", ...) taken off, as often as they stand.
    static std::string strip_temporary_prefix(const std::string& path);
    // True when strip_temporary_prefix changed the name.
    static bool is_temporary_file(const std::string& path);
    // The lower-case bare title: tags in brackets, disk words and trailing
    // numbers removed.
    static std::string clean_media_title(const std::string& path);
    // Disk number and letter the name gives; both 0 when none.
    static void extract_sequence_info(const std::string& path, int& number, char& letter);
    // Both titles non-empty and equal, or of nearly the same length with a
    // long common start.
    static bool titles_similar(const std::string& a, const std::string& b);
    // The set the disk at `path` (or the member `archive_entry` of the
    // archive at `path`) belongs to, itself included, in disk order.
    static std::vector<DiskCandidate> find_all_disks(const std::string& path, const std::string& archive_entry);
};

// The last extension is one of the disk, program, tape and cartridge kinds a
// set may be made of.
bool has_media_extension(const std::string& name);
