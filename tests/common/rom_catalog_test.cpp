/*
 * Tests the ROM catalogue: the digest helpers, the built-in table of known images, and discovery,
 * which scans a folder, matches files to catalogue rows by digest or by file name, and resolves an
 * image id to a path, offset and size. Tests write files into temporary folders, sometimes add
 * rows with add_rom_catalog_entry, then check what discovery and resolution report. Discovery
 * results are cached per root until invalidate_rom_profile_assets_available_mask_cache runs, so
 * the order of writes, lookups and invalidation within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"
#include "machine/memory_fixture.h"

using memtest::pattern;
using memtest::TempDir;
using memtest::write_file;
using namespace rom_profiles;

namespace {

// Copies the characters of s byte for byte, so text can be written out as a file.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Adds a catalogue row for these bytes (by SHA-256 unless told otherwise).
ValidatedRomEntry row_for(RomImageId id, const std::string& path,
                          const std::vector<uint8_t>& bytes, uint64_t image_size = 0,
                          uint64_t offset = 0) {
    ValidatedRomEntry row;
    row.id = id;
    row.path = path;
    // Only the SHA-256 is filled; tests that match by SHA-1 or MD5 clear it and set the other
    // field themselves.
    row.sha256 = sha256_hex_data(bytes.data(), bytes.size());
    row.file_size = bytes.size();
    // An image_size of 0 means the whole input: an 8192-byte pattern gives 8192. Passing 8192 with
    // offset 8192 for a 16384-byte dump describes its upper half, while file_size stays 16384.
    row.image_size = image_size ? image_size : bytes.size();
    row.offset = offset;
    return row;
}

// Found paths are absolute and lexically normal; links are not resolved.
std::string canonical(const std::string& path) {
    // Expected paths are built the same way discovery builds them: made absolute without following
    // links, with "." and ".." parts and doubled separators removed.
    return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

// A null digest in a row skips that algorithm for that input. The 56-byte input needs a second
// block once padding is added, and the million-byte input crosses many blocks.
TEST(RomDigests, PublishedTestVectors) {
    const std::string million(1000000, 'a');
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Vector {
        std::string input;
        const char* md5;
        const char* sha1;
        const char* sha256;
    };
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {two_blocks, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr},
        {million, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        // The helpers take byte pointers, so the string's characters are viewed as uint8_t without
        // a copy.
        const auto* data = reinterpret_cast<const uint8_t*>(v.input.data());
        if (v.md5) {
            EXPECT_EQ(md5_hex_data(data, v.input.size()), v.md5);
        }
        if (v.sha1) {
            EXPECT_EQ(sha1_hex_data(data, v.input.size()), v.sha1);
        }
        if (v.sha256) {
            EXPECT_EQ(sha256_hex_data(data, v.input.size()), v.sha256);
        }
    }

    // The file helper must agree with the in-memory one for "abc", and it returns an empty string
    // for a file it cannot open.
    TempDir dir;
    write_file(dir.file("abc"), bytes_of("abc"));
    EXPECT_EQ(sha256_hex_file(dir.file("abc")), vectors[1].sha256);
    EXPECT_EQ(sha256_hex_file(dir.file("missing")), "");
}

// Any run of trailing '/' or '\\' becomes one '/'. Input made only of separators, like "///", or
// empty input gives "" rather than "/".
TEST(RomCatalog, EnsureTrailingSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a/"}, {"a/", "a/"}, {"a\\", "a/"}, {"a//\\/", "a/"}, {"///", ""}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ensure_trailing_slash(in), out) << in;
}

// At least 74 rows. Rows 71, 72 and 73 carry the SHA-256, SHA-1 and MD5 of 8192 zero bytes
// respectively.
TEST(RomCatalog, BuiltInTableEndsWithTheZeroRows) {
    const auto& rows = rom_catalog();
    ASSERT_GE(rows.size(), 74u);
    EXPECT_EQ(rows[0].path, "stock/basic.901226-01.bin");
    EXPECT_EQ(rows[65].id, kSuperCpuFirmware);
    const std::vector<uint8_t> zeros(8192, 0);
    EXPECT_EQ(rows[71].path, "dummy_cascade_sha256.bin");
    EXPECT_EQ(rows[71].sha256, sha256_hex_data(zeros.data(), zeros.size()));
    EXPECT_EQ(rows[72].sha1, sha1_hex_data(zeros.data(), zeros.size()));
    EXPECT_EQ(rows[73].md5, md5_hex_data(zeros.data(), zeros.size()));
    for (size_t i = 0; i < 74; ++i) {
        // Each bool converts to 0 or 1, so the sum counts filled digests; every one of the first
        // 74 rows may have at most one.
        const int digests = !rows[i].sha256.empty() + !rows[i].sha1.empty() + !rows[i].md5.empty();
        EXPECT_LE(digests, 1) << i;
    }
}

TEST(RomDiscovery, ZeroImageIsFoundByAllThreeDigests) {
    TempDir dir;
    write_file(dir.file("zero.bin"), std::vector<uint8_t>(8192, 0));
    // One 8192-byte zero file matches all three zero rows, so one file yields three results, in
    // table order, all for kC64Basic.
    const auto& found = cached_discovery_for_root(dir.path());
    ASSERT_EQ(found.size(), 3u);
    const char* paths[] = {"dummy_cascade_sha256.bin", "dummy_cascade_sha1.bin",
                           "dummy_cascade_md5.bin"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].id, kC64Basic);
        EXPECT_EQ(found[i].catalog_path, paths[i]);
        EXPECT_EQ(found[i].found_path, canonical(dir.file("zero.bin")));
        EXPECT_EQ(found[i].offset, 0u);
        EXPECT_EQ(found[i].image_size, 8192u);
    }
    EXPECT_FALSE(found[0].sha256.empty());
    // Each result carries only the digest kind its row matched on.
    EXPECT_TRUE(found[0].sha1.empty() && found[0].md5.empty());
    EXPECT_FALSE(found[1].sha1.empty());
    EXPECT_FALSE(found[2].md5.empty());
}

TEST(RomDiscovery, WindowsMatchOnlySha256Rows) {
    TempDir dir;
    // The 16384-byte zero file holds 8192-byte windows at offsets 0, 4096 and 8192, and each one
    // matches the SHA-256 zero row. Only SHA-256 rows are tried on windows, so there are three
    // results, not nine. file_size reports the matched length, 8192, not the file's 16384.
    write_file(dir.file("zero16k.bin"), std::vector<uint8_t>(16384, 0));
    const auto& found = cached_discovery_for_root(dir.path());
    ASSERT_EQ(found.size(), 3u);
    const uint64_t offsets[] = {0, 4096, 8192};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].catalog_path, "dummy_cascade_sha256.bin");
        EXPECT_EQ(found[i].offset, offsets[i]);
        EXPECT_EQ(found[i].file_size, 8192u);
    }
}

TEST(RomDiscovery, CombinedFileHoldsImagesAtFourKilobyteSteps) {
    const auto basic = pattern(201, 8192), chargen = pattern(202, 4096), kernal = pattern(203, 8192);
    add_rom_catalog_entry(row_for(kC64Basic, "t/combined-basic.bin", basic));
    add_rom_catalog_entry(row_for(kC64Chargen, "t/combined-chargen.bin", chargen));
    add_rom_catalog_entry(row_for(kC64Kernal, "t/combined-kernal.bin", kernal));
    std::vector<uint8_t> set(basic);
    set.insert(set.end(), chargen.begin(), chargen.end());
    set.insert(set.end(), kernal.begin(), kernal.end());
    // 8192 + 4096 + 8192 = 20480 bytes, with BASIC at 0, chargen at 8192 and kernal at 12288, all
    // multiples of 4096.
    ASSERT_EQ(set.size(), 20480u);
    TempDir dir;
    write_file(dir.file("set.bin"), set);

    const struct {
        RomImageId id;
        uint64_t offset, size;
    } expected[] = {{kC64Basic, 0, 8192}, {kC64Chargen, 8192, 4096}, {kC64Kernal, 12288, 8192}};
    for (const auto& e : expected) {
        // Each id resolves to the same combined file, with the offset and size of the window that
        // matched.
        const ResolvedRomImage r = resolve_validated_rom_image(e.id, dir.path());
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.path, canonical(dir.file("set.bin")));
        EXPECT_EQ(r.offset, e.offset);
        EXPECT_EQ(r.image_size, e.size);
    }

    // A whole-file row with an offset: the image sits inside a larger dump.
    const auto dump = pattern(204, 16384);
    // This row's digest is of the whole 16384-byte dump, so the whole file matches, and the offset
    // and size come from the row, not from a window search.
    add_rom_catalog_entry(row_for(kC64Kernal, "t/dump.bin", dump, 8192, 8192));
    TempDir other;
    write_file(other.file("dump.bin"), dump);
    const ResolvedRomImage r = resolve_validated_rom_image(kC64Kernal, other.path());
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.offset, 8192u);
    EXPECT_EQ(r.image_size, 8192u);
}

TEST(RomDiscovery, DigestKindsOfARow) {
    const auto a = pattern(211, 8192), b = pattern(212, 8192), c = pattern(213, 8192);
    // A SHA-256 row that differs is not rescued by its other digests.
    ValidatedRomEntry wrong = row_for(kOpenKernal, "t/wrong.bin", a);
    // The SHA-256 is replaced, so the valid SHA-1 beside it is all that could still match. The
    // test expects kOpenKernal to stay unresolved, so a filled SHA-256 decides alone.
    wrong.sha256 = std::string(64, '0');
    wrong.sha1 = sha1_hex_data(a.data(), a.size());
    add_rom_catalog_entry(wrong);
    ValidatedRomEntry by_sha1 = row_for(kOpenBasic, "t/sha1.bin", b);
    // With sha256 cleared, the SHA-1 is this row's only digest; the MD5 row below is built the
    // same way.
    by_sha1.sha256.clear();
    by_sha1.sha1 = sha1_hex_data(b.data(), b.size());
    add_rom_catalog_entry(by_sha1);
    ValidatedRomEntry by_md5 = row_for(kOpenChargen, "t/md5.bin", c);
    by_md5.sha256.clear();
    by_md5.md5 = md5_hex_data(c.data(), c.size());
    add_rom_catalog_entry(by_md5);

    TempDir dir;
    write_file(dir.file("a.bin"), a);
    write_file(dir.file("b.bin"), b);
    write_file(dir.file("c.bin"), c);
    EXPECT_FALSE(resolve_validated_rom_image(kOpenKernal, dir.path()).found);
    EXPECT_EQ(resolve_validated_rom_image(kOpenBasic, dir.path()).path, canonical(dir.file("b.bin")));
    EXPECT_EQ(resolve_validated_rom_image(kOpenChargen, dir.path()).path,
              canonical(dir.file("c.bin")));
}

TEST(RomDiscovery, WalksSubfoldersSortsPathsAndCachesUntilInvalidated) {
    const auto image = pattern(221, 4096);
    add_rom_catalog_entry(row_for(kC128Chargen, "t/c128-chargen.bin", image));
    TempDir dir;
    write_file(dir.file("sub/deeper/b.bin"), image);
    write_file(dir.file("z.bin"), image);
    write_file(dir.file("odd.bin"), std::vector<uint8_t>(4097, 0));  // size not in the set

    const auto& found = cached_discovery_for_root(dir.path());
    // The walk enters subfolders and sorts by path, so "sub/deeper/b.bin" comes before "z.bin".
    // The 4097-byte file is skipped because no row has that size.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].found_path, canonical(dir.file("sub/deeper/b.bin")));
    EXPECT_EQ(found[1].found_path, canonical(dir.file("z.bin")));
    // With two matching files, resolution takes the first in sorted order.
    EXPECT_EQ(resolve_validated_rom_image(kC128Chargen, dir.path()).path, found[0].found_path);

    // A file added later is not seen until the cache is cleared.
    write_file(dir.file("a.bin"), image);
    // The root spelled with a trailing "//" gets the cached list from the first scan, so a.bin
    // stays unseen.
    EXPECT_EQ(cached_discovery_for_root(dir.path() + "//").size(), 2u);
    // After clearing, a rescan finds three files, and a.bin now sorts first and becomes the
    // resolved path.
    invalidate_rom_profile_assets_available_mask_cache();
    EXPECT_EQ(cached_discovery_for_root(dir.path()).size(), 3u);
    EXPECT_EQ(resolve_validated_rom_image(kC128Chargen, dir.path()).path,
              canonical(dir.file("a.bin")));

    // A missing folder caches an empty list.
    EXPECT_TRUE(cached_discovery_for_root(dir.path() + "/none").empty());
}

// a.bin holds the second row's image and z.bin the first's. z.bin wins even though a.bin sorts
// first, because an earlier row takes precedence within one folder.
TEST(RomResolve, EarlierRowWinsWithinAFolderAndEarlierFolderWinsOverall) {
    const auto first = pattern(231, 8192), second = pattern(232, 8192);
    add_rom_catalog_entry(row_for(kSx64Kernal, "t/sx-first.bin", first));
    add_rom_catalog_entry(row_for(kSx64Kernal, "t/sx-second.bin", second));
    TempDir dir;
    write_file(dir.file("a.bin"), second);
    write_file(dir.file("z.bin"), first);
    EXPECT_EQ(resolve_validated_rom_image(kSx64Kernal, dir.path()).path,
              canonical(dir.file("z.bin")));

    // Through the search roots of an empty folder: the first root that holds
    // the image answers, whichever row it matches.
    TempDir root_a, root_b;
    write_file(root_a.file("roms/sx.bin"), second);
    write_file(root_b.file("sx.bin"), first);
    AssetRoots::instance().add_root(root_a.path());
    AssetRoots::instance().add_root(root_b.path());
    // With an empty folder the added roots are searched in the order they were added. root_a holds
    // only the later row's image, yet it answers before root_b's earlier-row match.
    const ResolvedRomImage r = resolve_validated_rom_image(kSx64Kernal, "");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.path, canonical(root_a.file("roms/sx.bin")));
}

TEST(RomResolve, PlainNameFallbackAndPathCheck) {
    const auto image = pattern(241, 16384);
    add_rom_catalog_entry(row_for(kC128Kernal, "t/c128-kernal.bin", image));
    TempDir base;
    write_file(base.file("plain.rom"), {1, 2, 3});
    write_file(base.file("k.bin"), image);

    // The catalogue is tried first, so k.bin wins over the plain name given.
    ResolvedRomImage r = resolve_rom_image(kC128Kernal, {"plain.rom"}, base.path());
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.path, canonical(base.file("k.bin")));  // the catalogue hit comes first
    // kDrive1581 has no catalogue match in base, so the plain name is used. The path is the folder
    // and name joined as given, not canonicalised, and offset 0 with image_size 0 stands for the
    // whole file.
    r = resolve_rom_image(kDrive1581, {"plain.rom"}, base.path());
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.path, base.path() + "/plain.rom");
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(r.image_size, 0u);
    // With no names to try, the fallback finds nothing.
    EXPECT_FALSE(resolve_rom_image(kDrive1581, {}, base.path()).found);

    // The check looks at the file's contents against the id's rows: k.bin fits the C128 kernal but
    // not the C64 one, and an unknown or missing file fits none.
    EXPECT_TRUE(validated_rom_path_matches(kC128Kernal, base.file("k.bin")));
    EXPECT_FALSE(validated_rom_path_matches(kC64Kernal, base.file("k.bin")));
    EXPECT_FALSE(validated_rom_path_matches(kC128Kernal, base.file("plain.rom")));
    EXPECT_FALSE(validated_rom_path_matches(kC128Kernal, base.file("missing")));
}

// Dumps the digests do not know are found by their file names, in any case
// and at any depth, when the size fits; a file whose contents a row knows is
// taken by its contents, whatever its name.
TEST(RomDiscovery, FileNamesFindDumpsAtTheirSize) {
    TempDir dir;
    write_file(dir.file("open/KERNAL_GENERIC.ROM"), pattern(251, 8192));
    write_file(dir.file("1541.bin"), pattern(252, 16384));
    write_file(dir.file("scpu/scpu-dos-2.04.bin"), pattern(253, 131072));
    // At 16384 bytes this name yields the C64 kernal as the upper 8192 bytes, at offset 8192.
    write_file(dir.file("stock/64c.251913-01.bin"), pattern(254, 16384));
    write_file(dir.file("kernal.bin"), std::vector<uint8_t>(8192, 0));  // the zero rows' BASIC

    const struct {
        RomImageId id;
        const char* file;
        uint64_t offset, size;
    } expected[] = {
        {kOpenKernal, "open/KERNAL_GENERIC.ROM", 0, 8192},
        {kDrive1541, "1541.bin", 0, 16384},
        {kSuperCpuFirmware, "scpu/scpu-dos-2.04.bin", 0, 131072},
        {kC64Kernal, "stock/64c.251913-01.bin", 8192, 8192},
    };
    for (const auto& e : expected) {
        const ResolvedRomImage r = resolve_validated_rom_image(e.id, dir.path());
        EXPECT_TRUE(r.found) << e.file;
        EXPECT_EQ(r.path, canonical(dir.file(e.file)));
        EXPECT_EQ(r.offset, e.offset) << e.file;
        EXPECT_EQ(r.image_size, e.size) << e.file;
    }
    // Every result was found by its name except kernal.bin, which its contents matched.
    for (const DiscoveredRomImage& image : cached_discovery_for_root(dir.path())) {
        EXPECT_EQ(image.by_name, image.found_path != canonical(dir.file("kernal.bin"))) << image.found_path;
    }
    // Every named file had the size its name calls for, so nothing was refused.
    EXPECT_TRUE(cached_refusals_for_root(dir.path()).empty());
    EXPECT_TRUE(validated_rom_path_matches(kDrive1541, dir.file("1541.bin")));
    // kernal.bin was taken by its contents as the zero rows' BASIC, so its name does not make it a
    // C64 kernal; 1541.bin above shows that a name match does count.
    EXPECT_FALSE(validated_rom_path_matches(kC64Kernal, dir.file("kernal.bin")));
}

TEST(RomDiscovery, AKnownNameAtAnotherSizeIsRefusedWithItsSize) {
    TempDir dir;
    write_file(dir.file("open/basic_generic.rom"), pattern(261, 8000));
    write_file(dir.file("drive/1541.bin"), pattern(262, 8192));  // an accepted size, not this name's
    write_file(dir.file("other.rom"), pattern(263, 100));

    // Both known names have the wrong size, so each is refused and the id stays unresolved;
    // other.rom bears no known name and is neither matched nor refused.
    EXPECT_FALSE(resolve_validated_rom_image(kOpenBasic, dir.path()).found);
    EXPECT_FALSE(resolve_validated_rom_image(kDrive1541, dir.path()).found);
    EXPECT_EQ(cached_refusals_for_root(dir.path()).size(), 2u);
    // A message is the canonical path, the file's size, the image's display name and, in brackets,
    // the size that name requires.
    EXPECT_EQ(rom_refusal_messages(kOpenBasic, dir.path()),
              std::vector<std::string>{canonical(dir.file("open/basic_generic.rom")) +
                                       ": 8000 bytes is not the size of the OpenROMs BASIC (8192 bytes)"});
    EXPECT_EQ(rom_refusal_messages(kDrive1541, dir.path()),
              std::vector<std::string>{canonical(dir.file("drive/1541.bin")) +
                                       ": 8192 bytes is not the size of the 1541 drive ROM (16384 bytes)"});
    // An id with no refused files gets an empty list.
    EXPECT_TRUE(rom_refusal_messages(kC64Kernal, dir.path()).empty());
}

TEST(RomCatalog, NamesOfAnImageStartWithTheCommonOnes) {
    const std::vector<std::string> open_kernal = {"kernal_generic.rom", "mega65-kernal.bin"};
    // Names come back with the most common first.
    EXPECT_EQ(rom_file_names(kOpenKernal), open_kernal);
    const std::vector<std::string> drive = rom_file_names(kDrive1541);
    EXPECT_EQ(drive.front(), "1541.bin");
    EXPECT_NE(std::find(drive.begin(), drive.end(), "1541C.251968-02.bin"), drive.end());
    // The rows of the digests of zero bytes have no names.
    const std::vector<std::string> basic = rom_file_names(kC64Basic);
    // No name starts with "dummy", so the zero rows add no names to kC64Basic's list.
    EXPECT_EQ(std::count_if(basic.begin(), basic.end(), [](const std::string& n) { return n.find("dummy") == 0; }), 0);
    EXPECT_EQ(rom_image_name(kSuperCpuFirmware), "SuperCPU firmware");
}
