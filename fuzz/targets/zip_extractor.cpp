// ZIP archives and GZIP files unpacked by the user interface's extractor into
// a folder of the user's files. Every file it reports must lie flat in that
// folder, and nothing may appear anywhere else. The first byte's bit 0 picks
// GZIP over ZIP.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "platform/apple/zip_extractor.h"
#include "support/archive_writer.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;
using vantrel::apple::ZipExtractionResult;
using vantrel::apple::ZipExtractor;
namespace fs = std::filesystem;

// Only bit 0 of the selector is tested in run, so any even first byte means ZIP and any odd one
// GZIP.
constexpr uint8_t kZip = 0, kGzip = 1;

// Aborts so that the fuzzer keeps the input as a crash; it never returns.
[[noreturn]] void escaped(const std::string& what) {
    std::fprintf(stderr, "vantrel-fuzz: extraction outside its folder: %s\n", what.c_str());
    std::abort();
}

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const bool gzip = (in.selector & 1) != 0;
    const std::string path = Scratch::instance().input(gzip ? "import.prg.gz" : "import.zip", in.data, in.size);
    const std::string folder = Scratch::instance().out() + "/imported";
    const ZipExtractionResult result = gzip ? ZipExtractor::extractGzip(path, folder)
                                            : ZipExtractor::extractZip(path, folder);
    // Each reported path must name a regular file directly inside the folder, checked without
    // following links, so a path one folder deeper, one outside, a link or a folder aborts.
    for (const std::string& file : result.extractedFiles()) {
        if (fs::path(file).parent_path() != fs::path(folder) || !fs::is_regular_file(fs::symlink_status(file))) {
            escaped(file);
        }
    }
    // With the error_code form, an output folder that cannot be opened gives an empty walk instead
    // of a throw.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Scratch::instance().out(), ec)) {
        // Only the folder itself and its direct entries may exist below the output folder;
        // out/imported/disks/game.d64 or out/escape.prg, for example, aborts.
        if (entry.path() != fs::path(folder) && entry.path().parent_path() != fs::path(folder)) {
            escaped(entry.path().string());
        }
    }
    return result.success();
}

std::vector<uint8_t> zip(const std::vector<ArchiveMember>& members) {
    return bytes_written_by([&](const std::string& path) { write_archive(path, ArchiveKind::Zip, members); });
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<Seed> seeds() {
    // Two complete GZIP members back to back in one file.
    const std::string two_members = gzip_bytes("first ") + gzip_bytes("second");
    std::string named = gzip_bytes("named");
    // The fields follow the ten-byte fixed header in the order name, comment, header CRC, hence
    // the insert at offset 10: nine bytes of name with its zero, eight of comment with its zero,
    // and two CRC bytes make 19.
    named[3] = 0x08 | 0x10 | 0x02;  // FNAME, FCOMMENT and FHCRC: fields after the header
    named.insert(10, std::string("name.prg\0comment\0\x12\x34", 19));
    std::string extra = gzip_bytes("extra");
    // FEXTRA: a two-byte little-endian length of 4 followed by that many bytes, six bytes in all
    // at offset 10.
    extra[3] = 0x04;
    extra.insert(10, std::string("\x04\x00" "abcd", 6));
    std::string bad_crc = gzip_bytes("checked");
    // The trailer is the CRC-32 followed by the four-byte length, so size minus 8 is the first CRC
    // byte; flipping its low bit makes the stored checksum disagree with the data.
    bad_crc[bad_crc.size() - 8] ^= 0x01;

    return {
        {"zip-flat", with_selector(kZip, zip({{"game.prg", "one"}, {"disks/game.d64", "two"}, {"folder", "", true}}))},
        {"zip-same-name-twice", with_selector(kZip, zip({{"a/x.prg", "1"}, {"b/x.prg", "2"}}))},
        {"zip-climbing-names", with_selector(kZip, zip({{"../../escape.prg", "up"}, {"/abs.prg", "abs"},
                                                          {"dir/..", "dots"}, {"x.prg", "ok"}}))},
        {"zip-skipped-only", with_selector(kZip, zip({{".hidden", "h"}, {"__MACOSX/._x", "f"}})), false},
        {"gzip", with_selector(kGzip, bytes(gzip_bytes("one member")))},
        {"gzip-two-members", with_selector(kGzip, bytes(two_members))},
        {"gzip-header-fields", with_selector(kGzip, bytes(named))},
        {"gzip-extra-field", with_selector(kGzip, bytes(extra))},
        {"gzip-bad-crc", with_selector(kGzip, bytes(bad_crc)), false},
        {"gzip-cut-short", with_selector(kGzip, bytes(gzip_bytes("cut short here").substr(0, 16))), false},
        {"zip-not-a-zip", with_selector(kZip, bytes("PK\x03\x04 broken")), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(zip_extractor, run, seeds);
