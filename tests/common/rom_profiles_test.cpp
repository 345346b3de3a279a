/*
 * Tests the C64 ROM profile helpers: the names, short codes and parsed tokens of each profile, and
 * whether a profile's images can be found in a set of folders. The fixture registers nine catalog
 * rows once per suite. Each row is built from a seeded byte pattern with its SHA-256 and size, so
 * files later written with the same seed and size match the catalog. Tests write images into four
 * fresh temporary folders, passed to every availability call in the order r, d, j, m. The tests
 * put stock and SuperCPU images in r, DolphinDOS in d, JiffyDOS in j and MaccJiffyDOS in m.
 * Because the availability mask is cached, every write must be followed by an invalidation before
 * the next query.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/machine/memory.h"
#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"
#include "core/common/rom_profiles.h"
#include "machine/memory_fixture.h"

using memtest::pattern;
using memtest::TempDir;
using memtest::write_file;
using namespace rom_profiles;

namespace {

// One synthetic ROM image: its catalog id, the bare file name it is written under, and the seed
// and size that together fix its bytes and so its hash.
struct Image {
    RomImageId id;
    const char* file;
    uint32_t seed;
    size_t size;
};

// Every image has its own seed, so no two rows share a hash, and each size is the one registered
// as both file and image size.
const Image kBasic{kC64Basic, "basic.bin", 301, 8192};
const Image kChargen{kC64Chargen, "chargen.bin", 302, 4096};
const Image kKernal{kC64Kernal, "kernal.bin", 303, 8192};
const Image kDolphinKernal{kDolphinDosKernal, "dd-kernal.bin", 304, 8192};
const Image kDolphin1571{kDolphinDos1571, "dd-1571.bin", 305, 32768};
const Image kJiffyKernal{kJiffyDosKernal, "jd-kernal.bin", 306, 8192};
const Image kJiffy1541{kJiffyDos1541, "jd-1541.bin", 307, 16384};
const Image kMaccKernal{kMaccJiffyDosKernal, "mj-kernal.bin", 308, 8192};
const Image kFirmware{kSuperCpuFirmware, "scpu.bin", 309, 65536};

class RomProfilesTest : public ::testing::Test {
protected:
    // The static flag keeps the global catalog from getting the same nine rows twice if suite
    // setup runs again in one process, for example on repeated runs.
    static void SetUpTestSuite() {
        static bool injected = false;
        if (injected) return;
        injected = true;
        for (const Image* i : {&kBasic, &kChargen, &kKernal, &kDolphinKernal, &kDolphin1571,
                               &kJiffyKernal, &kJiffy1541, &kMaccKernal, &kFirmware}) {
            const auto bytes = pattern(i->seed, i->size);
            ValidatedRomEntry row;
            row.id = i->id;
            row.path = std::string("profiles/") + i->file;
            // The hash is taken over exactly the bytes put() writes later, which is what lets a
            // written file match this row.
            row.sha256 = sha256_hex_data(bytes.data(), bytes.size());
            row.file_size = row.image_size = i->size;
            add_rom_catalog_entry(row);
        }
    }
    // The secondary ROM folder is global state set by SuperCpuNeedsTheStockImagesToo; clearing it
    // keeps that folder from leaking into later tests.
    void TearDown() override { Memory::set_secondary_rom_path(""); }

    // Without the invalidation, a query after the write could return the mask cached before these
    // files existed.
    static void put(const TempDir& dir, std::initializer_list<const Image*> images) {
        for (const Image* i : images) write_file(dir.file(i->file), pattern(i->seed, i->size));
        invalidate_rom_profile_assets_available_mask_cache();
    }
    // Asks about one profile with the fixture's folders in the fixed order r, d, j, m.
    bool available(C64RomProfile p) {
        return rom_profile_assets_available(p, r.path(), d.path(), j.path(), m.path());
    }

    // The fixture is built anew for each test, so every test starts with four empty folders.
    TempDir r, d, j, m;
};

}  // namespace

// Profiles 0 to 7 are checked against the three name tables in enum order, and each short code
// must parse back to its own profile.
TEST(RomProfileNames, CodesNamesAndFallbacks) {
    const char* codes[] = {"ST", "OR", "DP", "JD", "MJ", "SK", "SC", "DTV"};
    const char* startup[] = {"stock",        "openrom",    "dolphin",  "jiffydos",
                             "maccjiffydos", "softkernal", "supercpu", "dtv"};
    const char* display[] = {"Stock Kernal", "OpenROMs",   "DolphinDOS", "JiffyDOS",
                             "MaccJiffyDOS", "SoftKernal", "SuperCPU",   "C64 Direct-to-TV"};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(rom_profile_short_code(C64RomProfile(p)), codes[p]);
        EXPECT_EQ(startup_rom_profile_name(C64RomProfile(p)), startup[p]);
        EXPECT_EQ(rom_profile_display_name(C64RomProfile(p)), display[p]);
        EXPECT_EQ(parse_rom_profile_token(codes[p]), p);  // every short code parses back
    }
    // Out-of-range values fall back to the stock code and startup name but show "Unknown" as the
    // display name.
    for (int p : {8, -1}) {
        EXPECT_EQ(rom_profile_short_code(C64RomProfile(p)), "ST");
        EXPECT_EQ(startup_rom_profile_name(C64RomProfile(p)), "stock");
        EXPECT_EQ(rom_profile_display_name(C64RomProfile(p)), "Unknown");
    }
    // Menu order differs from enum order: SuperCPU comes before SoftKernal. Availability masks are
    // laid out in this menu order.
    const auto& order = all_c64_rom_profiles();
    const C64RomProfile menu[] = {StockKernal, OpenROMs, DolphinDOS, JiffyDOS,
                                  MaccJiffyDOS, SuperCPU, SoftKernal, C64DirectToTV};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(order[i], menu[i]);
}

TEST(RomProfileNames, ParseTokens) {
    // Short codes match regardless of case, and some long names and prefixes are accepted.
    // Anything else, including the empty token, "openrom" and "jiffy" with a trailing space,
    // parses as StockKernal.
    const std::pair<const char*, C64RomProfile> cases[] = {
        {"OR", OpenROMs},      {"Or", OpenROMs},      {"open", OpenROMs},
        {"openrom", StockKernal}, {"", StockKernal},  {"original", StockKernal},
        {"c64dt", C64DirectToTV}, {"C64DTV", C64DirectToTV}, {"maccjiffydos", MaccJiffyDOS},
        {"Macc", MaccJiffyDOS}, {"jiffy", JiffyDOS},  {"DolphinDOS", DolphinDOS},
        {"software", SoftKernal}, {"SW", SoftKernal}, {"scpu", SuperCPU},
        {"jiffy ", StockKernal},
    };
    for (const auto& [token, profile] : cases) EXPECT_EQ(parse_rom_profile_token(token), profile) << token;
    // Only a token that names a profile is found; the rest are told apart from "stock".
    EXPECT_EQ(find_rom_profile_token("Stock"), StockKernal);
    EXPECT_EQ(find_rom_profile_token("DTV"), C64DirectToTV);
    // Unlike parse_rom_profile_token, which falls back to StockKernal, an unrecognised token
    // yields nullopt here.
    EXPECT_EQ(find_rom_profile_token("openrom"), std::nullopt);
    EXPECT_EQ(find_rom_profile_token(""), std::nullopt);
}

TEST_F(RomProfilesTest, NothingFoundLeavesOnlyTheSoftKernal) {
    const auto mask = rom_profile_assets_available_mask(r.path(), d.path(), j.path(), m.path());
    // With no images anywhere, only SoftKernal (menu index 6) is available, because it needs no
    // image file.
    const RomProfileAvailability expected = {0, 0, 0, 0, 0, 0, 1, 0};  // menu order
    EXPECT_EQ(mask, expected);
}

// BASIC, chargen and KERNAL in r satisfy both Stock and Direct-to-TV. SuperCPU also needs its
// firmware.
TEST_F(RomProfilesTest, StockImagesMakeStockAndDirectToTvAvailable) {
    put(r, {&kBasic, &kChargen, &kKernal});
    EXPECT_TRUE(available(StockKernal));
    EXPECT_TRUE(available(C64DirectToTV));
    EXPECT_FALSE(available(SuperCPU));
    put(r, {&kFirmware});
    EXPECT_TRUE(available(SuperCPU));
}

// The flash is looked up as the machine loads it: a dump known only by one
// of its file names counts, in the ROM folder or under a registered root's
// roms/ folder.
TEST_F(RomProfilesTest, DirectToTvFlashByNameMakesItAvailable) {
    EXPECT_FALSE(available(C64DirectToTV));
    // Three arbitrary bytes are enough: a flash dump counts by its file name, not by a catalog
    // hash or size.
    write_file(r.file("dtv/dtvrom.bin"), {1, 2, 3});
    invalidate_rom_profile_assets_available_mask_cache();
    EXPECT_TRUE(available(C64DirectToTV));
    EXPECT_EQ(resolve_dtv_flash_image(r.path()).path, r.file("dtv/dtvrom.bin"));

    TempDir user;
    write_file(user.file("roms/flash.u2"), {4});
    // The root is registered with the global AssetRoots. Querying with the empty folder d as the
    // ROM folder then falls back to that root's roms/ folder.
    AssetRoots::instance().add_root(user.path());
    EXPECT_EQ(resolve_dtv_flash_image(d.path()).path, user.path() + "/roms/flash.u2");
    EXPECT_TRUE(rom_profile_assets_available(C64DirectToTV, d.path(), d.path(), j.path(), m.path()));
}

TEST_F(RomProfilesTest, SuperCpuNeedsTheStockImagesToo) {
    // The firmware alone, without the three stock images, leaves SuperCPU unavailable.
    put(r, {&kFirmware});
    EXPECT_FALSE(available(SuperCPU));
    // The second ROM folder can hold the firmware, not the stock images.
    TempDir second;
    put(second, {&kFirmware});
    put(r, {&kBasic, &kChargen, &kKernal});
    // After this removal the firmware exists only in the second folder, and the cache must be
    // dropped because r changed.
    std::filesystem::remove(r.file(kFirmware.file));
    invalidate_rom_profile_assets_available_mask_cache();
    EXPECT_FALSE(available(SuperCPU));
    // No explicit invalidation comes between setting the secondary folder and this check, yet the
    // firmware found there is counted.
    Memory::set_secondary_rom_path(second.path());
    EXPECT_TRUE(available(SuperCPU));
}

TEST_F(RomProfilesTest, ReplacementSetsNeedTheirDriveRoms) {
    // Basic and chargen come from r, while the DolphinDOS KERNAL alone in d is not enough without
    // a drive ROM.
    put(r, {&kBasic, &kChargen});
    put(d, {&kDolphinKernal});
    EXPECT_FALSE(available(DolphinDOS));
    put(d, {&kDolphin1571});  // the 1571 drive ROM is enough
    EXPECT_TRUE(available(DolphinDOS));

    put(m, {&kMaccKernal});
    put(j, {&kJiffyKernal});
    EXPECT_FALSE(available(JiffyDOS));
    EXPECT_FALSE(available(MaccJiffyDOS));
    put(j, {&kJiffy1541});  // MaccJiffyDOS takes the drive ROM from the JiffyDOS folder
    EXPECT_TRUE(available(JiffyDOS));
    EXPECT_TRUE(available(MaccJiffyDOS));
    // Stock stays unavailable because r never received the stock KERNAL image.
    EXPECT_FALSE(available(StockKernal));
}

TEST_F(RomProfilesTest, MaskIsCachedUntilAFolderIsSetAgain) {
    // The first query caches an all-empty mask for these folders.
    const auto before = rom_profile_assets_available_mask(r.path(), d.path(), j.path(), m.path());
    write_file(r.file(kBasic.file), pattern(kBasic.seed, kBasic.size));
    write_file(r.file(kChargen.file), pattern(kChargen.seed, kChargen.size));
    write_file(r.file(kKernal.file), pattern(kKernal.seed, kKernal.size));
    // The images now exist, but r with a trailing slash still hits the cached mask, so the cache
    // treats the two spellings as the same folders.
    EXPECT_EQ(rom_profile_assets_available_mask(r.path() + "/", d.path(), j.path(), m.path()),
              before);
    Memory::set_secondary_rom_path(r.path());  // not part of the cache
    EXPECT_EQ(rom_profile_assets_available_mask(r.path(), d.path(), j.path(), m.path()), before);
    // Setting the ROM base path does drop the cache, so index 0 (StockKernal in menu order) now
    // shows the written images. The base path is global, so it is reset before the test ends.
    Memory::set_rom_base_path(r.path());
    const auto after = rom_profile_assets_available_mask(r.path(), d.path(), j.path(), m.path());
    EXPECT_EQ(after[0], 1);
    Memory::set_rom_base_path("");
}

TEST_F(RomProfilesTest, ProfileForOneTouchLoads) {
    // SoftKernal is passed as the fallback profile returned when nothing better suits the file.
    auto pick = [&](const std::string& path) {
        return preferred_magic_load_rom_profile(path, SoftKernal, r.path(), d.path(), j.path(),
                                                m.path());
    };
    EXPECT_EQ(pick("GAME.D81"), SoftKernal);
    put(r, {&kBasic, &kChargen, &kKernal});
    // Once the stock images exist, .D81 and .tap prefer StockKernal while .prg keeps the fallback.
    // The extension is matched without regard to case.
    EXPECT_EQ(pick("GAME.D81"), StockKernal);
    EXPECT_EQ(pick("game.tap"), StockKernal);
    EXPECT_EQ(pick("game.prg"), SoftKernal);
    EXPECT_EQ(pick("/games.d64/readme"), SoftKernal);  // the last "." is in a folder name
    EXPECT_EQ(pick("noext"), SoftKernal);
    put(j, {&kJiffyKernal, &kJiffy1541});
    // With a full JiffyDOS set, disk images such as .D81 and .g71 prefer JiffyDOS, while a .T64
    // tape image stays on StockKernal.
    EXPECT_EQ(pick("GAME.D81"), JiffyDOS);
    EXPECT_EQ(pick("x.g71"), JiffyDOS);
    EXPECT_EQ(pick("x.T64"), StockKernal);
}

TEST_F(RomProfilesTest, ProfileFolderPrefersTheBaseWhenTheSetLiesBelowIt) {
    const std::string base = r.path();
    // No JiffyDOS set lies below the base yet, so the profile's own subfolder is returned.
    EXPECT_EQ(resolve_profile_rom_path(base, "JiffyDOS", "JiffyDOS_C64_Kernal_6.01.rom",
                                       "JiffyDOS_1541_5.0.rom"),
              base + "/JiffyDOS/");
    // A file matching the JiffyDOS KERNAL's hash, under another name two folders deep, is enough
    // for the base itself to be chosen.
    write_file(r.file("deep/down/jd.bin"), pattern(kJiffyKernal.seed, kJiffyKernal.size));
    invalidate_rom_profile_assets_available_mask_cache();
    EXPECT_EQ(resolve_profile_rom_path(base, "JiffyDOS", "JiffyDOS_C64_Kernal_6.01.rom",
                                       "JiffyDOS_1541_5.0.rom"),
              base + "/");
    // Other names: a file of that name directly in the base.
    EXPECT_EQ(resolve_profile_rom_path(base + "//", "Other", "", "x.rom"), base + "/Other/");
    write_file(r.file("x.rom"), {1});
    EXPECT_EQ(resolve_profile_rom_path(base + "//", "Other", "", "x.rom"), base + "/");
}

// A profile that cannot be chosen says which images it lacks: the files
// refused for their size, else the names the image is looked for under.
TEST_F(RomProfilesTest, AMissingProfileSaysWhichImagesAndWhy) {
    // An 8000-byte BASIC is refused for its size and reported by its absolute normalised path. The
    // 4096-byte chargen is accepted, so it is not reported.
    write_file(r.file("open/basic_generic.rom"), pattern(310, 8000));
    write_file(r.file("open/chargen_openroms.rom"), pattern(311, 4096));
    invalidate_rom_profile_assets_available_mask_cache();
    const std::string basic = std::filesystem::absolute(r.file("open/basic_generic.rom")).lexically_normal().string();
    const std::vector<std::string> expected = {
        basic + ": 8000 bytes is not the size of the OpenROMs BASIC (8192 bytes)",
        "no OpenROMs KERNAL (kernal_generic.rom, mega65-kernal.bin)"};
    EXPECT_EQ(rom_profile_missing_images(OpenROMs, r.path(), d.path(), j.path(), m.path()), expected);

    // Rewritten at 8192 bytes from a seed with no catalog row, the BASIC is now accepted, by name
    // and size alone.
    write_file(r.file("open/basic_generic.rom"), pattern(310, 8192));
    write_file(r.file("open/kernal_generic.rom"), pattern(312, 8192));
    invalidate_rom_profile_assets_available_mask_cache();
    EXPECT_TRUE(available(OpenROMs));
    EXPECT_TRUE(rom_profile_missing_images(OpenROMs, r.path(), d.path(), j.path(), m.path()).empty());
    // Only the last entry is checked: DolphinDOS lacks a drive ROM, and either the 1541 or the
    // 1571 image names would satisfy it.
    EXPECT_EQ(rom_profile_missing_images(DolphinDOS, r.path(), d.path(), j.path(), m.path()).back(),
              "no DolphinDOS 1541 drive ROM or DolphinDOS 1571 drive ROM (2dosa_c.bin, c1541-20-6.rom, c1541-20-8.rom, "
              "c1541-20-x.rom, c1541-30.rom, 1571-dolphin-dos-3.bin)");
}
