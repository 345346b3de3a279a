#include "core/loader/archive_helper.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/common/image_file_io.h"
#include "core/loader/loader_temp_files.h"
#include "core/loader/loader_text.h"

namespace {

constexpr size_t kReadBlockBytes = 10240;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Only a regular file is opened: a pipe would block the opening itself.
Reader open_reader(Reader reader, const std::string& path) {
    if (!reader || !image_file_io::probe(path).regular()) return nullptr;
    if (archive_read_open_filename(reader.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) return nullptr;
    return reader;
}

// ZIP through the seekable reader, which reads the central directory; the
// streaming reader would trust local headers that a central directory may
// contradict.
Reader open_zip(const std::string& path) {
    Reader reader(archive_read_new());
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK) return nullptr;
    return open_reader(std::move(reader), path);
}

// The other kinds, with only the filters and formats we name. A filter that
// would fall back to an outside decompressor program answers ARCHIVE_WARN and
// is refused: no program is ever started for a file the user opens.
Reader open_other(const std::string& path) {
    Reader reader(archive_read_new());
    if (!reader) return nullptr;
    archive* a = reader.get();
    for (auto enable : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                        archive_read_support_filter_xz, archive_read_support_format_7zip,
                        archive_read_support_format_rar, archive_read_support_format_rar5,
                        archive_read_support_format_tar}) {
        if (enable(a) != ARCHIVE_OK) return nullptr;
    }
    return open_reader(std::move(reader), path);
}

// ARCHIVE_WARN still gives a usable header (a name that did not convert to
// the locale, say); anything worse ends the walk.
bool header_ok(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

// The kind a file name promises, as a refusal names it, with its article.
const char* kind_name(ArchiveFormat format) {
    switch (format) {
    case kArchiveZip: return "a ZIP";
    case kArchive7z: return "a 7z";
    case kArchiveRar: return "a RAR";
    case kArchiveTar: return "a TAR";
    case kArchiveTarGz: return "a gzip-compressed TAR";
    case kArchiveTarBz2: return "a bzip2-compressed TAR";
    case kArchiveTarXz: return "an xz-compressed TAR";
    case kArchiveNone: break;
    }
    return "a known";
}

// Whether the reader found what the file's name promises: the archive
// format and, for a compressed TAR, the compression.
bool kept_promise(archive* a, ArchiveFormat format) {
    const int found = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    const int filter = archive_filter_code(a, 0);
    switch (format) {
    case kArchive7z: return found == ARCHIVE_FORMAT_7ZIP;
    case kArchiveRar: return found == ARCHIVE_FORMAT_RAR || found == ARCHIVE_FORMAT_RAR_V5;
    case kArchiveTar: return found == ARCHIVE_FORMAT_TAR;
    case kArchiveTarGz: return found == ARCHIVE_FORMAT_TAR && filter == ARCHIVE_FILTER_GZIP;
    case kArchiveTarBz2: return found == ARCHIVE_FORMAT_TAR && filter == ARCHIVE_FILTER_BZIP2;
    case kArchiveTarXz: return found == ARCHIVE_FORMAT_TAR && filter == ARCHIVE_FILTER_XZ;
    case kArchiveZip:
    case kArchiveNone: break;
    }
    return true;
}

// `why`, when given, says why nothing is listed when the file is no archive
// of its kind: one that does not open, breaks at its first header, or is
// read as another format (zeros read as an empty TAR) or, a compressed TAR,
// without the compression its name promises.
std::vector<ArchiveEntry> list_reader(Reader reader, ArchiveFormat format, std::string* why) {
    std::vector<ArchiveEntry> entries;
    const std::string not_one = std::string("not ") + kind_name(format) + " archive";
    if (!reader) {
        if (why) *why = not_one;
        return entries;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    bool first = true;
    while (header_ok(status = archive_read_next_header(reader.get(), &entry))) {
        first = false;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr) continue;
        if (ArchiveHelper::is_ignored_filesystem_artifact(name)) continue;
        const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        entries.push_back({name, archive_entry_filetype(entry) == AE_IFDIR, uint64_t(std::max<la_int64_t>(size, 0))});
    }
    if (why && entries.empty() && ((first && status != ARCHIVE_EOF) || !kept_promise(reader.get(), format))) {
        *why = not_one;
    }
    return entries;
}

// Copies the member the reader stands on into a new file. The file is
// removed again unless every byte arrived, so a failed extraction leaves
// nothing a later load could mistake for the member. A file that cannot be
// made or written says why in `why`.
bool copy_member(archive* a, const std::string& destination, std::string* why) {
    const auto cannot = [why] {
        if (why) *why = std::strerror(errno);
        return false;
    };
    const int fd = open_loader_output_file(destination);
    if (fd < 0) return cannot();
    std::array<char, 65536> buffer;
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n == 0) break;
        total += uint64_t(std::max<la_ssize_t>(n, 0));
        if (n < 0 || total > ArchiveHelper::kMaxMemberBytes) {
            ok = false;
            break;
        }
        if (!write_fully(fd, buffer.data(), size_t(n))) {
            ok = cannot();
            break;
        }
    }
    if (::close(fd) != 0 && ok) ok = cannot();
    if (!ok) ::unlink(destination.c_str());
    return ok;
}

// `check_stated_size`: a size the central directory states is refused before
// anything is written (ZIP); the count of bytes written applies to all.
bool extract_from(Reader reader, const std::string& member, const std::string& destination, bool check_stated_size,
                  std::string* why) {
    if (!reader) return false;
    archive_entry* entry = nullptr;
    while (header_ok(archive_read_next_header(reader.get(), &entry))) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || member != name) continue;
        if (archive_entry_filetype(entry) == AE_IFDIR) return false;
        if (check_stated_size && archive_entry_size_is_set(entry) &&
            uint64_t(archive_entry_size(entry)) > ArchiveHelper::kMaxMemberBytes) {
            return false;
        }
        return copy_member(reader.get(), destination, why);
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZIP

namespace {

// A ZIP of no members, which the reader does not open: its end record (the
// last 22 bytes, or fewer before a comment) counts no entries.
bool empty_zip(const std::string& path) {
    constexpr size_t kEndRecord = 22;
    constexpr size_t kLongestComment = 0xFFFF;
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (!found.regular() || found.size < kEndRecord) return false;
    const uint64_t from = found.size - std::min<uint64_t>(found.size, kEndRecord + kLongestComment);
    std::vector<uint8_t> tail;
    if (image_file_io::read_at(path, from, kEndRecord + kLongestComment, tail) != image_file_io::ReadResult::Ok) {
        return false;
    }
    for (size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        if (tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == 5 && tail[at + 3] == 6) {
            return tail[at + 10] == 0 && tail[at + 11] == 0;
        }
    }
    return false;
}

}  // namespace

std::vector<ArchiveEntry> ZipHelper::list_files(const std::string& path, std::string* why) {
    std::vector<ArchiveEntry> entries = list_reader(open_zip(path), kArchiveZip, why);
    if (why && entries.empty() && empty_zip(path)) why->clear();
    return entries;
}

bool ZipHelper::extract_file(const std::string& zip, const std::string& member, const std::string& destination,
                             std::string* why) {
    return extract_from(open_zip(zip), member, destination, true, why);
}

// ---------------------------------------------------------------------------
// Any archive

ArchiveFormat ArchiveHelper::detect_format(const std::string& path) {
    const std::string p = lower_ascii(path);
    if (ends_with(p, ".tar.gz") || ends_with(p, ".tgz")) return kArchiveTarGz;
    if (ends_with(p, ".tar.bz2") || ends_with(p, ".tbz2")) return kArchiveTarBz2;
    if (ends_with(p, ".tar.xz") || ends_with(p, ".txz")) return kArchiveTarXz;
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos) return kArchiveNone;
    const std::string ext = p.substr(dot + 1);
    if (ext == "zip") return kArchiveZip;
    if (ext == "7z") return kArchive7z;
    if (ext == "rar") return kArchiveRar;
    if (ext == "tar") return kArchiveTar;
    return kArchiveNone;
}

std::vector<ArchiveEntry> ArchiveHelper::list_files(const std::string& path, std::string* why) {
    const ArchiveFormat format = detect_format(path);
    if (format == kArchiveZip) return ZipHelper::list_files(path, why);
    return list_reader(open_other(path), format, why);
}

bool ArchiveHelper::extract_file(const std::string& archive, const std::string& member, const std::string& destination,
                                 std::string* why) {
    if (detect_format(archive) == kArchiveZip) return ZipHelper::extract_file(archive, member, destination, why);
    return extract_from(open_other(archive), member, destination, false, why);
}

bool ArchiveHelper::is_ignored_filesystem_artifact(const std::string& name) {
    if (name.empty()) return false;
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    size_t start = 0;
    for (;;) {
        const size_t slash = n.find('/', start);
        const std::string part = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "__MACOSX" || part == "__macosx") return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const size_t slash = n.rfind('/');
    const std::string last = slash == std::string::npos ? n : n.substr(slash + 1);
    if (last.empty()) return false;
    if (last.size() >= 2 && last.compare(0, 2, "._") == 0) return true;
    const std::string l = lower_ascii(last);
    return l == ".ds_store" || l == ".localized" || l == "thumbs.db" || l == "desktop.ini";
}

std::pair<std::string, std::string> ArchiveHelper::split_path(const std::string& path) {
    static const char* const kEndings[] = {".zip", ".7z",      ".rar",  ".tar",    ".tar.gz",
                                           ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz"};
    const std::string p = lower_ascii(path);
    for (const char* ending : kEndings) {
        const std::string e = ending;
        for (size_t at = p.find(e); at != std::string::npos; at = p.find(e, at + 1)) {
            const size_t after = at + e.size();
            if (after == p.size()) return {path, {}};
            // A folder named like an archive ("my.zip/") is a folder: the
            // search goes on past it.
            std::error_code ec;
            if (p[after] == '/' && !std::filesystem::is_directory(path.substr(0, after), ec))
                return {path.substr(0, after), path.substr(after + 1)};
        }
    }
    return {path, {}};
}
