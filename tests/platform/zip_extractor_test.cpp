// ZIP and GZIP extraction for the user interface's file management.
#include <gtest/gtest.h>
#include <zlib.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/apple/platform_log.h"
#include "platform/apple/zip_extractor.h"
#include "support/archive_writer.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::apple::ZipExtractionResult;
using vantrel::apple::ZipExtractor;
using vantrel::test::ArchiveKind;
using vantrel::test::ScratchDir;

namespace fs = std::filesystem;

namespace {

// Reads the whole file through the shared test helper and returns its bytes as a string, so
// contents can be compared directly with literals.
std::string read_all(const std::string& path) {
    const auto bytes = vantrel::test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Keeps only the last component of each extracted path, in the result's order. The tests check
// names alone, because every file lands flat in the target folder.
std::vector<std::string> file_names(const ZipExtractionResult& r) {
    std::vector<std::string> names;
    for (const std::string& p : r.extractedFiles()) names.push_back(fs::path(p).filename().string());
    return names;
}

// A ZIP with a symbolic link among its entries, written entry by entry.
void write_zip_with_link(const std::string& path) {
    // Uses libarchive directly because the link entry needs a file type and a link target, and the
    // write_archive helper has no field for either.
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "link.prg");
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_symlink(e, "/etc/passwd");
    archive_entry_set_perm(e, 0777);
    archive_write_header(a, e);
    // One entry object serves both entries. Clearing it drops the link's type and target, so the
    // second entry is a plain regular file.
    archive_entry_clear(e);
    archive_entry_set_pathname(e, "real.prg");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 4);
    archive_write_header(a, e);
    // The data written must match the size set in the header: four bytes here.
    archive_write_data(a, "REAL", 4);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

// A member with every optional header field (extra, name, comment, header CRC).
std::string gzip_with_all_fields(const std::string& data) {
    z_stream s{};
    // Negative window bits make zlib emit a raw deflate stream with no header or trailer of its
    // own. The function can then wrap it in a hand-built header that carries the optional fields.
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper limit for the output, so the single Z_FINISH call below fits
    // everything. The string is then cut down to total_out.
    std::string raw(deflateBound(&s, uLong(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(raw.data());
    s.avail_out = uInt(raw.size());
    deflate(&s, Z_FINISH);
    raw.resize(s.total_out);
    deflateEnd(&s);
    // The fixed ten-byte header, followed by the optional fields in the order the GZIP format lays
    // them out.
    std::string out = std::string("\x1F\x8B\x08\x1E\0\0\0\0\0\x03", 10);
    out += std::string("\x03\0abc", 5);  // FEXTRA of three bytes
    out += std::string("name.bin\0", 9);
    out += std::string("a comment\0", 10);
    // The header CRC is written as zero, and the test that uses this member still expects the
    // payload to come through. So a zero value here is not rejected.
    out += std::string("\0\0", 2);  // FHCRC
    out += raw;
    // The trailer: the CRC-32 of the uncompressed data, then its length, each written low byte
    // first.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    for (uint32_t v : {crc, uint32_t(data.size())}) {
        for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
    }
    return out;
}

// Zeros of the given length as one GZIP member, compressed in pieces.
std::string gzip_zeros(uint64_t length) {
    z_stream s{};
    // Window bits of 16 + MAX_WBITS make zlib write the GZIP header and trailer itself. Level 1
    // keeps compressing more than a hundred megabytes quick.
    deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The same megabyte of zeros is fed in again and again, so the full input never has to exist
    // in memory.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string chunk(1 << 16, '\0');
    for (uint64_t left = length;;) {
        const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
        left -= n;
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        s.avail_in = uInt(n);
        // Only the last piece carries Z_FINISH, which flushes everything and writes the trailer.
        // Earlier pieces may leave output buffered inside zlib.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained in 64 KiB chunks until deflate leaves room in one. A partly filled
        // chunk means there is nothing more to write for this input.
        do {
            s.next_out = reinterpret_cast<Bytef*>(chunk.data());
            s.avail_out = uInt(chunk.size());
            deflate(&s, flush);
            out.append(chunk.data(), chunk.size() - s.avail_out);
        } while (s.avail_out == 0);
        // A length of zero still runs one pass, feeding nothing with Z_FINISH, which yields an
        // empty member.
        if (left == 0) break;
    }
    deflateEnd(&s);
    return out;
}

}  // namespace

// The entries cover the main cases. Two game.prg files in different folders, so the second is
// renamed to game-2.prg. A folder entry, a resource-fork entry, a dot-dot name and a name that is
// not UTF-8, none of which are written. A path climbing out of its folder, flattened to
// escape.prg. Two .hidden files, of which only the one inside docs/ is written, as its content
// shows.
TEST(ZipExtractor, FilesGoFlatIntoTheFolderAndNothingIsOverwritten) {
    ScratchDir dir;
    const std::string zip = dir / "set.zip";
    vantrel::test::write_archive(zip, ArchiveKind::Zip,
                                 {{"a/game.prg", "first"},
                                  {"b/game.prg", "second"},
                                  {"docs/", "", true},
                                  {".hidden", "top"},
                                  {"docs/.hidden", "inner"},
                                  {"__MACOSX/._game.prg", "fork"},
                                  {"a/..", "dots"},
                                  {"x/../../escape.prg", "flat"},
                                  {"readme", "kept"},
                                  {"bad\xFF.prg", "not UTF-8"}});
    // The existing readme forces the new one to a numbered name, readme-2, with the suffix
    // appended because there is no extension. The original content must survive.
    dir.write("out/readme", "already here");

    std::vector<std::string> log;
    // The sink is reset to nullptr right after the call so that no later logging writes into this
    // local vector.
    vantrel::apple::set_system_log_sink([&](const std::string& line) { log.push_back(line); });
    const ZipExtractionResult r = ZipExtractor::extractZip(zip, dir / "out");
    vantrel::apple::set_system_log_sink(nullptr);

    EXPECT_TRUE(r.success());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(file_names(r), (std::vector<std::string>{"game.prg", "game-2.prg", ".hidden", "escape.prg", "readme-2"}));
    EXPECT_EQ(read_all(dir / "out/game.prg"), "first");
    EXPECT_EQ(read_all(dir / "out/game-2.prg"), "second");
    EXPECT_EQ(read_all(dir / "out/.hidden"), "inner");
    EXPECT_EQ(read_all(dir / "out/readme"), "already here");
    EXPECT_FALSE(fs::exists(dir / "escape.prg"));

    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "[ZipExtractor] Extracting ZIP: " + zip + " to " + (dir / "out"));
    // The count covers all ten archive entries, the folder entry included, not the files written.
    EXPECT_EQ(log[1], "[ZipExtractor] ZIP contains 10 files");
    EXPECT_EQ(log[2], "[ZipExtractor] Extracting: game.prg (5 bytes)");
    EXPECT_EQ(log.back(), "[ZipExtractor] Extracted 5 files");
}

TEST(ZipExtractor, ZipFailuresAreErrorsInTheResult) {
    ScratchDir dir;
    // The message names the archive by its file name, not its full path.
    dir.write("text.zip", "no archive here");
    ZipExtractionResult r = ZipExtractor::extractZip(dir / "text.zip", dir / "out");
    EXPECT_EQ(r.errors(), std::vector<std::string>{"Failed to open ZIP: text.zip"});
    EXPECT_FALSE(r.success());

    vantrel::test::write_archive(dir / "only.zip", ArchiveKind::Zip, {{"docs/", "", true}, {".DS_Store", "x"}});
    // Nothing is extractable and no error is reported, yet success is false. Success needs at
    // least one extracted file.
    r = ZipExtractor::extractZip(dir / "only.zip", dir / "out");
    EXPECT_TRUE(r.errors().empty());
    EXPECT_TRUE(r.extractedFiles().empty());
    EXPECT_FALSE(r.success());

    dir.write("blocker", "a file where the folder should be");
    // A regular file at the target path makes folder creation fail. rfind with position 0 tests
    // that the message starts with the prefix.
    r = ZipExtractor::extractZip(dir / "only.zip", dir / "blocker");
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].rfind("Failed to create target directory: ", 0), 0u) << r.errors()[0];

    // Links and other entry kinds are not extracted.
    write_zip_with_link(dir / "link.zip");
    r = ZipExtractor::extractZip(dir / "link.zip", dir / "links");
    EXPECT_EQ(file_names(r), std::vector<std::string>{"real.prg"});
    // symlink_status sees a link even if its target does not exist, so the check also catches a
    // dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links/link.prg")));
}

TEST(ZipExtractor, GzipWritesEveryMemberCheckedUnderTheNameWithoutItsLastExtension) {
    ScratchDir dir;
    // Two members back to back: their data is joined into one file, and only the final ".gz" is
    // dropped from the name.
    dir.write("music.tar.gz", vantrel::test::gzip_bytes("first ") + vantrel::test::gzip_bytes("second"));
    ZipExtractionResult r = ZipExtractor::extractGzip(dir / "music.tar.gz", dir / "out");
    ASSERT_TRUE(r.success()) << (r.errors().empty() ? "" : r.errors()[0]);
    EXPECT_EQ(file_names(r), std::vector<std::string>{"music.tar"});
    EXPECT_EQ(read_all(dir / "out/music.tar"), "first second");

    // Again: the first file stays, the second gets a number.
    r = ZipExtractor::extractGzip(dir / "music.tar.gz", dir / "out");
    // The number goes before the remaining extension.
    EXPECT_EQ(file_names(r), std::vector<std::string>{"music-2.tar"});

    // A file named only ".gz" leaves an empty name once the extension is dropped, so the fallback
    // "extracted" is used. The name stored in the header is not used.
    dir.write(".gz", gzip_with_all_fields("payload"));
    r = ZipExtractor::extractGzip(dir / ".gz", dir / "out");
    EXPECT_EQ(file_names(r), std::vector<std::string>{"extracted"});
    EXPECT_EQ(read_all(dir / "out/extracted"), "payload");
}

TEST(ZipExtractor, GzipFailuresStopAtTheFirstAndWriteNothing) {
    ScratchDir dir;
    const std::string good = vantrel::test::gzip_bytes("some data to check");
    std::string bad_crc = good;
    // The trailer's last eight bytes are the CRC and then the length. These two copies each flip
    // one bit of one of those fields.
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    std::string bad_length = good;
    bad_length[bad_length.size() - 4] ^= 0x01;
    // Header and trailer are kept, but the deflate data becomes 0xFF bytes, which zlib rejects
    // with status -3, Z_DATA_ERROR.
    std::string garbage = good.substr(0, 10) + std::string(20, '\xFF') + good.substr(good.size() - 8);
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"short.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0", 9), "Failed to read GZIP file or file too small"},
        {"magic.gz", std::string(20, 'x'), "Invalid GZIP file (bad magic number)"},
        {"ten.gz", good.substr(0, 10), "Invalid GZIP file (no compressed data)"},
        {"extra.gz", std::string("\x1F\x8B\x08\x04\0\0\0\0\0\x03\x05", 11), "Invalid GZIP file (truncated FEXTRA)"},
        {"crc.gz", bad_crc, "GZIP data is corrupt"},
        {"length.gz", bad_length, "GZIP data is corrupt"},
        {"cut.gz", good.substr(0, good.size() - 12), "GZIP data is corrupt"},
        {"garbage.gz", garbage, "GZIP decompression failed (status: -3)"},
        {"second.gz", good + bad_crc, "GZIP data is corrupt"},
        {"header.gz", good + good.substr(0, 6), "GZIP data is corrupt"},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.bytes);
        const ZipExtractionResult r = ZipExtractor::extractGzip(dir / c.name, dir / "out");
        EXPECT_EQ(r.errors(), std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(r.extractedFiles().empty()) << c.name;
    }
    EXPECT_EQ(ZipExtractor::extractGzip(dir / "missing.gz", dir / "out").errors(),
              std::vector<std::string>{"Failed to read GZIP file or file too small"});
    // Nothing was written by any failing case: the folder either does not exist or is empty.
    EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));
}

TEST(ZipExtractor, GzipOutputOverOneHundredMegabytesIsRefused) {
    ScratchDir dir;
    // The trailer claims a few bytes; the data inflates past the limit.
    std::string big = gzip_zeros(ZipExtractor::kMaxGzipBytes + 1);
    // The trailer's length is rewritten to 1, low byte first. The refusal must then come from
    // counting the inflated output, not from trusting the claimed size.
    big[big.size() - 4] = 1;
    big[big.size() - 3] = big[big.size() - 2] = big[big.size() - 1] = 0;
    dir.write("big.gz", big);
    const ZipExtractionResult r = ZipExtractor::extractGzip(dir / "big.gz", dir / "out");
    EXPECT_EQ(r.errors(), std::vector<std::string>{"GZIP file too large (> 100MB)"});
}

TEST(ZipExtractor, Signatures) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool zip;
        bool gzip;
    } cases[] = {
        {"a", std::string("PK\x03\x04", 4), true, false},
        {"b", std::string("PK\x05\x06", 4), true, false},
        {"c", std::string("PK\x03\x06", 4), true, false},
        {"d", std::string("PK\x05\x04", 4), true, false},
        {"e", std::string("PK\x07\x08", 4), false, false},
        {"f", std::string("PK\x03", 3), false, false},
        {"g", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), false, true},
        {"h", std::string("\x1F\x8B\x08\0\0\0\0\0\0", 9), false, false},
    };
    // The accepted ZIP heads include the mixed pairs 03 06 and 05 04, while PK 07 08 and a
    // three-byte file are refused. A GZIP head needs all ten header bytes, so nine are refused.
    for (const auto& c : cases) {
        dir.write(c.name, c.bytes);
        EXPECT_EQ(ZipExtractor::isValidZip(dir / c.name), c.zip) << c.name;
        EXPECT_EQ(ZipExtractor::isValidGzip(dir / c.name), c.gzip) << c.name;
    }
    EXPECT_FALSE(ZipExtractor::isValidZip(dir / "missing"));
}
