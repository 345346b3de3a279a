// Damaged files given to the headless runner as FILE: each ends the run with
// exit status 2 and one line naming the file, and the data folder is left as
// the run found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "drive/disk_fixtures.h"
#include "platform/headless/headless_runner.h"
#include "support/archive_writer.h"
#include "support/hostile_files.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Every entry of the folder with a file's bytes (a folder's are empty).
// The user's files; the runs' temporary folders in ".private" are not among them.
std::map<std::string, Bytes> tree(const std::string& folder) {
    std::map<std::string, Bytes> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (name == ".private") {
            it.disable_recursion_pending();
            continue;
        }
        entries[name] = it->is_regular_file() ? vantrel::test::read_file(it->path().string()) : Bytes();
    }
    return entries;
}

vantrel::test::HeadlessRun run(const ScratchDir& data, std::vector<std::string> args) {
    args.insert(args.begin(), {"--warp", "--frames", "2"});
    return vantrel::test::run_headless(args, data);
}

// The state a short run saves, as bytes.
Bytes saved_state(const ScratchDir& dir) {
    const std::string path = dir / "whole.csf";
    const vantrel::test::HeadlessRun r = run(dir, {"--save-state", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return vantrel::test::read_file(path);
}

// A ZIP bomb: 64 KB whose one member inflates to 65 MB, past the loader's
// limit for a member; with `lying` the archive's directory and the member's
// local header claim 100 bytes instead.
Bytes zip_bomb(const ScratchDir& dir, bool lying) {
    const std::string path = dir / "bomb-source.zip";
    vantrel::test::write_archive(path, vantrel::test::ArchiveKind::Zip, {{"bomb.prg", "", false, (65ull << 20) + 1}});
    Bytes zip = vantrel::test::read_file(path);
    const auto claim_100_bytes = [&](const char* signature, size_t size_field) {
        for (size_t at = 0; at + size_field + 4 <= zip.size(); ++at) {
            if (std::memcmp(zip.data() + at, signature, 4) != 0) continue;
            const uint8_t small[4] = {100, 0, 0, 0};
            std::copy(small, small + 4, zip.begin() + std::ptrdiff_t(at + size_field));
        }
    };
    if (lying) {
        claim_100_bytes("PK\x03\x04", 22);
        claim_100_bytes("PK\x01\x02", 24);
    }
    return zip;
}

}  // namespace

TEST(HeadlessMalformed, EachDamagedFileEndsTheRunWithOneLineAndTouchesNoData) {
    using namespace vantrel::test;
    ScratchDir dir;
    ScratchDir data;

    const Bytes d64 = disktest::formatted(D64Image::DiskFormat::D64).data;
    Bytes g64 = disktest::g64_file(false, 84, disktest::encode_all(disktest::formatted(D64Image::DiskFormat::D64)));
    g64[12 + 4 * 34 + 3] = 0x7F;  // track 18's offset, 2 GB into a 300 KB file
    CrtPacket long_chip{cbm80_rom(0x8009, 0x100)};
    long_chip.declared_size = 0x2000;
    Bytes tap = tap_file_bytes(tap_v1_data(KernalTapeBuilder().program(0x0801, basic_print_program("1")).pulses));
    std::fill(tap.begin() + 16, tap.begin() + 20, 0xFF);
    const Bytes state = saved_state(dir);
    ASSERT_GT(state.size(), 1000u);

    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;  // when the line's wording is checked
    } cases[] = {
        {"truncated.d64", Bytes(d64.begin(), d64.begin() + 100000),
         "100000 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
        {"past-the-end.g64", g64, ""},
        {"long-chip.crt", crt_image({}, {long_chip}), "a CHIP packet runs past the end of the file"},
        {"four-gb.tap", tap, "pulse data cut short"},
        {"half.csf", Bytes(state.begin(), state.begin() + std::ptrdiff_t(state.size() / 2)), ""},
        {"bomb.zip", zip_bomb(dir, false), "archive member bomb.prg is larger than 67108864 bytes"},
        {"lying-bomb.zip", zip_bomb(dir, true), ""},
    };

    // A first run lays out the data folder.
    ASSERT_EQ(run(data, {}).status, 0);
    const std::map<std::string, Bytes> before = tree(data.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        write_file(file, c.bytes);
        // Long enough for the start to reach READY: a disk is only read then.
        const HeadlessRun r = vantrel::test::run_headless({"--warp", "--seconds", "10", file}, data);
        EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
        EXPECT_EQ(r.err.rfind("vantrel-headless: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (!c.reason.empty()) {
            EXPECT_EQ(r.err, "vantrel-headless: " + file + ": " + c.reason + "\n");
        }
        EXPECT_TRUE(tree(data.path()) == before) << "the data folder changed";
        EXPECT_EQ(read_file(file), c.bytes) << "the file changed";
    }
}

// A file that cannot be what its name says is refused with the reason,
// whether it is caught before the machine starts or when the machine loads it.
TEST(HeadlessMalformed, EachRefusalNamesItsCause) {
    using namespace vantrel::test;
    ScratchDir dir;
    ScratchDir data;
    Bytes t64(96, 0);
    std::copy_n("C64", 3, t64.begin());
    t64[34] = t64[36] = 1;  // one directory entry, used
    t64[64] = 1;            // a normal file from $0801 to $0901, its data at offset 5000
    for (const auto& [at, value] : {std::pair{66, 0x01}, {67, 0x08}, {68, 0x01}, {69, 0x09}, {72, 0x88}, {73, 0x13}}) {
        t64[size_t(at)] = uint8_t(value);
    }
    Bytes looping;
    {
        D64Image image;
        std::string error;
        ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "loop", "lp", &error)) << error;
        ASSERT_TRUE(image.save_prg_file("GAME", basic_program_file("PRINT 1"), &error)) << error;
        const D64Image::FileEntry& entry = image.entries.at(0);
        bool valid = false;
        const size_t at = image.sectorOffset(entry.track, entry.sector, &valid);
        image.data[at] = entry.track;  // the file's one block leads back to itself
        image.data[at + 1] = entry.sector;
        looping = image.data;
    }
    Bytes wrapping;
    {
        D64Image image;
        std::string error;
        ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "wrap", "wr", &error)) << error;
        ASSERT_TRUE(image.save_prg_file("BIG", program_file(0xFFF0, Bytes(200, 0xEA)), &error)) << error;
        wrapping = image.data;
    }
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"cut.t64", t64, "the data of its entry 0 runs past the end: 256 bytes at offset 5000 in a file of 96 bytes"},
        {"empty.prg", {}, "0 bytes is too short for a program (its load address takes 2)"},
        {"one.prg", {1}, "1 byte is too short for a program (its load address takes 2)"},
        {"wrap.prg", program_file(0xFFF0, Bytes(200, 0xEA)), "200 bytes from $FFF0 run past $FFFF (at most 16 fit)"},
        {"loop.d64", looping, "\"GAME\" cannot be read: its chain of sectors loops or leaves the disk"},
        {"wrap.d64", wrapping, "\"BIG\": 200 bytes from $FFF0 run past $FFFF (at most 16 fit)"},
        {"blank.d64", disktest::formatted(D64Image::DiskFormat::D64).data, "its directory lists no file"},
        {"broken.rp9", {'P', 'K'}, "not a ZIP archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        write_file(file, c.bytes);
        const HeadlessRun r = run_headless({"--warp", "--seconds", "10", file}, data);
        EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
        EXPECT_EQ(r.err, "vantrel-headless: " + file + ": " + c.reason + "\n");
    }
    // 2 GB of zeros under an archive's name is no archive of that kind.
    for (const auto& [name, kind] : {std::pair{"zeros.zip", "a ZIP"}, std::pair{"zeros.7z", "a 7z"},
                                     std::pair{"zeros.tgz", "a gzip-compressed TAR"}}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        make_sparse(file, kTwoGigabytes);
        const HeadlessRun r = run(data, {file});
        EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
        EXPECT_EQ(r.err, "vantrel-headless: " + file + ": not " + kind + " archive\n");
    }
}

// A T64 whose only entry runs past $FFFF (its end field, 16 bits, lies
// before its start) is refused as a PRG of those bytes is, before the
// machine starts for it.
TEST(HeadlessMalformed, AT64EntryRunningPastFFFFSaysSo) {
    ScratchDir dir;
    ScratchDir data;
    const std::string file = dir / "wrap.t64";
    vantrel::test::write_file(file, vantrel::test::t64_one_entry(0xF000, Bytes(8192, 0xEA)));
    const vantrel::test::HeadlessRun r = run_headless({"--warp", "--seconds", "10", file}, data);
    EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
    EXPECT_EQ(r.err, "vantrel-headless: " + file + ": 8192 bytes from $F000 run past $FFFF (at most 4096 fit)\n");
}

// 2 GB of nothing under the name of every kind of medium: refused at once,
// before the machine starts for it, with one line that says why; given to
// --attach the same. Nothing outsized is read.
TEST(HeadlessMalformed, OutsizedFilesAreRefusedUnreadInOneLine) {
    using namespace vantrel::test;
    ScratchDir dir;
    ScratchDir data;
    for (const char* name : {"huge.d64", "huge.d81", "huge.g64", "huge.x64", "huge.crt", "huge.tap", "huge.t64",
                             "huge.prg", "huge.tcrt", "huge.sid", "huge.csf", "huge.bin"}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        make_sparse(file, kTwoGigabytes);
        const HeadlessRun r = run(data, {file});
        EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
        EXPECT_EQ(r.err.rfind("vantrel-headless: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    for (const char* name : {"huge.d64", "huge.g64", "huge.tap"}) {
        SCOPED_TRACE(name);
        const HeadlessRun r = run(data, {"--attach", dir / name});
        EXPECT_EQ(r.status, vantrel::headless::kExitUsage);
        EXPECT_EQ(r.err.rfind("vantrel-headless: " + (dir / name) + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(run(data, {"--attach", dir / "huge.d64"}).err,
              "vantrel-headless: " + (dir / "huge.d64") +
                  ": 2147483648 bytes is no D64 size (174848, 175531, 196608 or 197376)\n");
}
