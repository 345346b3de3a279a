/*
 * Unpacks ZIP archives through libarchive and gzip files through zlib into a folder, gathering the
 * written paths and error texts in a ZipExtractionResult. A ZIP is read twice: once to count
 * headers and reject non-archives before any folder is made, then again to copy each regular
 * member, without its folder part, into a newly created file that never replaces an existing one.
 * A gzip file is read whole into memory, each member is inflated and checked against its trailer,
 * and the output is written to a temporary file and hard-linked under the first free name. The
 * validity checks look only at leading signature bytes.
 */
#include "platform/apple/zip_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

#include "core/common/image_file_io.h"
#include "core/loader/loader_temp_files.h"
#include "platform/apple/platform_log.h"
#include "platform/common/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::apple {

namespace {

// Block size libarchive uses when reading the archive file.
constexpr size_t kReadBlockBytes = 10240;
// Tried suffixes "-2" ... before a name counts as taken for good.
constexpr int kMaxNameTries = 10000;

// Gzip magic bytes and header flag bits (header CRC, extra field, file name, comment); the fixed
// header is 10 bytes and the trailer holds a CRC-32 and the length, 4 bytes each.
constexpr uint8_t kGzipId1 = 0x1F;
constexpr uint8_t kGzipId2 = 0x8B;
constexpr uint8_t kGzipHeaderCrc = 0x02;
constexpr uint8_t kGzipExtra = 0x04;
constexpr uint8_t kGzipName = 0x08;
constexpr uint8_t kGzipComment = 0x10;
constexpr size_t kGzipHeaderBytes = 10;
constexpr size_t kGzipTrailerBytes = 8;

// Deleter so the libarchive reader is freed on every return path.
struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Only a regular file: a pipe would block the opening itself.
Reader open_zip(const std::string& path) {
    if (!image_file_io::probe(path).regular()) return nullptr;
    Reader reader(archive_read_new());
    // Only the seekable ZIP reader is enabled, which reads the archive's central directory rather
    // than streaming it.
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
        archive_read_open_filename(reader.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
        return nullptr;
    }
    return reader;
}

// A header read with a warning still counts as usable.
bool header_ok(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// "name.ext" for try 1, "name-2.ext", "name-3.ext", ... after; a leading dot
// starts no extension.
std::string numbered_name(const std::string& name, int n) {
    if (n == 1) return name;
    // The last dot splits the extension: "a.tar.gz" on try 3 becomes "a.tar-3.gz", and ".hidden"
    // becomes ".hidden-2".
    const size_t dot = name.rfind('.');
    const std::string suffix = "-" + std::to_string(n);
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// A new file in the folder under the name or its first free numbered form;
// never an existing file, never through a symbolic link. -1 when none.
int create_new_file(const std::string& folder, const std::string& name, std::string& path) {
    // O_EXCL makes an existing name fail with EEXIST, which moves on to the next number; any other
    // failure returns at once with errno left from open. path holds the last name tried.
    for (int n = 1; n <= kMaxNameTries; ++n) {
        path = (fs::path(folder) / numbered_name(name, n)).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool make_folder(const std::string& directory, ZipExtractionResult& result) {
    std::error_code ec;
    // Succeeds when the folder already exists; the is_directory check then rejects a plain file at
    // that path with a "not a directory" message.
    fs::create_directories(directory, ec);
    if (!ec && fs::is_directory(directory, ec)) return true;
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    result.addError("Failed to create target directory: " + ec.message());
    return false;
}

// The member the reader stands on into a new file; the file is removed
// unless all of it arrived. A file that cannot be made or written says why
// in `why`.
bool extract_entry(archive* a, const std::string& folder, const std::string& name, std::string& written,
                   std::string& why) {
    // Takes its text from errno at the moment it is called, so it must run straight after the
    // failing call.
    const auto cannot = [&why] {
        why = std::strerror(errno);
        return false;
    };
    const int fd = create_new_file(folder, name, written);
    if (fd < 0) return cannot();
    std::array<char, 65536> buffer;
    bool ok = true;
    for (;;) {
        // Zero means the member is finished; a negative result is a read error, which leaves why
        // empty, so the caller's message carries no reason in parentheses.
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        if (!write_fully(fd, buffer.data(), size_t(n))) {
            ok = cannot();
            break;
        }
    }
    // A close failure is reported only when nothing failed earlier, so the first reason is the one
    // kept.
    if (::close(fd) != 0 && ok) ok = cannot();
    // A partly written file is removed; written still names it for the caller.
    if (!ok) ::unlink(written.c_str());
    return ok;
}

// Little-endian read of four bytes; the caller must have checked they exist.
uint32_t le32(const std::vector<uint8_t>& data, size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

// Offset of the member's deflate data, or an error text.
bool gzip_data_start(const std::vector<uint8_t>& data, size_t member, size_t& start, std::string& error) {
    const uint8_t flags = data[member + 3];
    start = member + kGzipHeaderBytes;
    if (flags & kGzipExtra) {
        if (data.size() <= member + 11) {
            error = "Invalid GZIP file (truncated FEXTRA)";
            return false;
        }
        start = member + 12 + (size_t(data[member + 10]) | size_t(data[member + 11]) << 8);
    }
    for (const uint8_t text_field : {kGzipName, kGzipComment}) {
        if (!(flags & text_field)) continue;
        while (start < data.size() && data[start] != 0) ++start;
        ++start;
    }
    if (flags & kGzipHeaderCrc) start += 2;
    // At least one data byte must lie before the 8-byte trailer.
    if (start + kGzipTrailerBytes >= data.size()) {
        error = "Invalid GZIP file (no compressed data)";
        return false;
    }
    return true;
}

// Inflates one member from `start`, appending to `out`; `next` receives the
// offset after its trailer.
bool inflate_member(const std::vector<uint8_t>& data, size_t start, std::vector<uint8_t>& out, size_t& next,
                    std::string& error) {
    z_stream stream{};
    // Negative window bits select raw deflate, since the gzip header and trailer are handled here
    // by hand.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        error = "GZIP decompression failed (status: " + std::to_string(Z_MEM_ERROR) + ")";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data.data() + start);
    // avail_in is a 32-bit count, so longer inputs are cut to its maximum.
    stream.avail_in = uInt(std::min<size_t>(data.size() - start, UINT32_MAX));
    const size_t member_begin = out.size();
    std::array<uint8_t, 65536> chunk;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = uInt(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = chunk.size() - stream.avail_out;
        // out also holds earlier members, so the limit applies to the whole decompressed output,
        // not just this member.
        if (out.size() + produced > ZipExtractor::kMaxGzipBytes) {
            inflateEnd(&stream);
            error = "GZIP file too large (> 100MB)";
            return false;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(produced));
        // The input ran out before the end of the stream: cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && produced == 0)) break;
    }
    // Where the deflate stream ended in data, which is where this member's trailer begins.
    const size_t consumed = size_t(stream.next_in - data.data());
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        error = status < 0 && status != Z_BUF_ERROR ? "GZIP decompression failed (status: " + std::to_string(status) + ")"
                                                     : "GZIP data is corrupt";
        return false;
    }
    if (consumed + kGzipTrailerBytes > data.size()) {
        error = "GZIP data is corrupt";
        return false;
    }
    const size_t length = out.size() - member_begin;
    // The CRC covers only this member's bytes, starting at member_begin.
    const uint32_t crc = uint32_t(crc32(0L, out.data() + member_begin, uInt(length)));
    // The stored length is compared modulo 2^32, matching the 32-bit trailer field.
    if (crc != le32(data, consumed) || uint32_t(length) != le32(data, consumed + 4)) {
        error = "GZIP data is corrupt";
        return false;
    }
    next = consumed + kGzipTrailerBytes;
    return true;
}

// Every member in order; bytes after the last member that start no new one
// are ignored, as gzip does.
bool inflate_members(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, std::string& error) {
    // Continues while the next two bytes are the gzip magic; inflate_member moves member past each
    // trailer, so trailing bytes without the magic, such as zero padding, end the loop.
    for (size_t member = 0; member + 1 < data.size() && data[member] == kGzipId1 && data[member + 1] == kGzipId2;) {
        if (data.size() - member < kGzipHeaderBytes) {
            error = "GZIP data is corrupt";  // a member cut off inside its header
            return false;
        }
        size_t start = 0;
        if (!gzip_data_start(data, member, start, error) || !inflate_member(data, start, out, member, error)) {
            return false;
        }
    }
    return true;
}

bool read_prefix(const std::string& path, size_t count, std::vector<uint8_t>& out) {
    return image_file_io::read_up_to(path, count, out) == image_file_io::ReadResult::Ok;
}

}  // namespace

// The first pass exists only to count members for the log and to fail early on a non-ZIP file
// before the target folder is created.
ZipExtractionResult ZipExtractor::extractZip(const std::string& archive_path, const std::string& directory) {
    ZipExtractionResult result;
    system_log("[ZipExtractor] Extracting ZIP: %s to %s", archive_path.c_str(), directory.c_str());

    // The central directory is read at the first header: a file that is no
    // ZIP fails there.
    unsigned count = 0;
    {
        Reader reader = open_zip(archive_path);
        archive_entry* entry = nullptr;
        int status = reader ? archive_read_next_header(reader.get(), &entry) : ARCHIVE_FATAL;
        if (!header_ok(status) && status != ARCHIVE_EOF) {
            result.addError("Failed to open ZIP: " + file_name_of(archive_path));
            return result;
        }
        // Counting stops at the first header that is neither OK nor a warning.
        for (; header_ok(status); status = archive_read_next_header(reader.get(), &entry)) ++count;
    }
    system_log("[ZipExtractor] ZIP contains %u files", count);
    if (!make_folder(directory, result)) return result;

    // The first reader has already been read to its end, so a fresh one starts again from the
    // first member.
    Reader reader = open_zip(archive_path);
    if (!reader) {
        result.addError("Failed to open ZIP: " + file_name_of(archive_path));
        return result;
    }
    archive_entry* entry = nullptr;
    for (unsigned index = 0;; ++index) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (!header_ok(status)) {
            result.addError("Failed to get file info for index " + std::to_string(index));
            // A fatal status ends extraction; other failures skip only that member.
            if (status == ARCHIVE_FATAL) break;
            continue;
        }
        // Folders, links and devices are not files to hand to the user.
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw != nullptr ? raw : "";
        // Skips empty names, names starting with a dot, the __MACOSX/ folder and names that are
        // not valid UTF-8.
        if (name.empty() || name[0] == '.' || name.rfind("__MACOSX/", 0) == 0 || !vantrel::text::valid_utf8(name)) continue;
        const size_t slash = name.rfind('/');
        // Only the last path component is kept, so "games/disk.d64" lands directly in the folder
        // as "disk.d64"; a second member with the same final name gets a "-2" suffix.
        const std::string component = slash == std::string::npos ? name : name.substr(slash + 1);
        if (component.empty() || component == "." || component == "..") continue;
        system_log("[ZipExtractor] Extracting: %s (%llu bytes)", component.c_str(),
                   static_cast<unsigned long long>(std::max<la_int64_t>(archive_entry_size(entry), 0)));
        std::string written;
        std::string why;
        if (extract_entry(reader.get(), directory, component, written, why)) {
            result.addExtractedFile(written);
        } else {
            result.addError("Failed to extract: " + component + (why.empty() ? "" : " (" + why + ")"));
        }
    }
    system_log("[ZipExtractor] Extracted %lu files", static_cast<unsigned long>(result.extractedFiles().size()));
    return result;
}

ZipExtractionResult ZipExtractor::extractGzip(const std::string& file, const std::string& directory) {
    ZipExtractionResult result;
    system_log("[ZipExtractor] Extracting GZIP: %s to %s", file.c_str(), directory.c_str());

    // Compressed data larger than the output allowed cannot be a file we
    // take; a pipe or folder is never opened.
    std::vector<uint8_t> data;
    const std::string refused = image_file_io::refusal(file, kMaxGzipBytes, "GZIP file");
    // A missing file is not refused here; it falls through so the read below reports the generic
    // read failure.
    if (!refused.empty() && image_file_io::probe(file).kind != image_file_io::FileProbe::Kind::Missing) {
        result.addError(image_file_io::named(file, refused));
        return result;
    }
    if (image_file_io::read_whole(file, data) != image_file_io::ReadResult::Ok || data.size() < kMinGzipBytes) {
        result.addError("Failed to read GZIP file or file too small");
        return result;
    }
    // Only the first member's magic is checked here; inflate_members re-checks it for every
    // member.
    if (data[0] != kGzipId1 || data[1] != kGzipId2) {
        result.addError("Invalid GZIP file (bad magic number)");
        return result;
    }

    std::vector<uint8_t> output;
    std::string error;
    if (!inflate_members(data, output, error)) {
        result.addError(error);
        return result;
    }

    // Drops the last extension from the input's name: "game.d64.gz" becomes "game.d64", while
    // ".gz" leaves nothing and becomes "extracted".
    std::string name = fs::path(file).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    if (name.empty() || name == "." || name == "..") name = "extracted";

    if (!make_folder(directory, result)) return result;

    // Written under a private name first and linked into place, so the
    // file appears whole or not at all, and never over another.
    std::string temp = (fs::path(directory) / ("." + name + ".XXXXXX")).string();
    // mkstemp replaces the six X characters and creates the file exclusively; the leading dot
    // keeps the temporary name apart from real outputs.
    const int fd = ::mkstemp(temp.data());
    bool ok = fd >= 0 && write_fully(fd, reinterpret_cast<const char*>(output.data()), output.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // Reason taken right after the write or close step, from errno as mkstemp, write or close left
    // it.
    std::string why = ok ? std::string() : std::strerror(errno);
    std::string final_path;
    if (ok) {
        ok = false;
        for (int n = 1; n <= kMaxNameTries; ++n) {
            final_path = (fs::path(directory) / numbered_name(name, n)).string();
            // link fails with EEXIST when the name is taken, so an existing file is never
            // replaced; any other error ends the search.
            if (::link(temp.c_str(), final_path.c_str()) == 0) {
                ok = true;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (!ok) why = std::strerror(errno);
    }
    // The temporary name is removed in every case once created; after a successful link the data
    // stays reachable under final_path.
    if (fd >= 0) ::unlink(temp.c_str());
    if (!ok) {
        result.addError("Failed to write decompressed file" + (why.empty() ? "" : ": " + why));
        return result;
    }
    result.addExtractedFile(final_path);
    system_log("[ZipExtractor] Extracted GZIP: %s (%lu bytes)", file_name_of(final_path).c_str(),
               static_cast<unsigned long>(output.size()));
    return result;
}

bool ZipExtractor::isValidZip(const std::string& path) {
    std::vector<uint8_t> head;
    if (!read_prefix(path, 4, head) || head.size() < 4) return false;
    // Accepts "PK" followed by 3 4 or 5 6, the local-file-header and end-of-central-directory
    // signatures, the second found at the start of an empty archive.
    return head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5) && (head[3] == 4 || head[3] == 6);
}

bool ZipExtractor::isValidGzip(const std::string& path) {
    std::vector<uint8_t> head;
    // Files shorter than kMinGzipBytes are rejected even when their first two bytes match.
    if (!read_prefix(path, kMinGzipBytes, head) || head.size() < kMinGzipBytes) return false;
    return head[0] == kGzipId1 && head[1] == kGzipId2;
}

}  // namespace vantrel::apple
