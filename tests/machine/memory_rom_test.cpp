/*
 * Checks how Memory chooses a ROM profile from image files on disk and where it places their
 * bytes. A one-time suite setup adds made-up images to the ROM catalogue by SHA-256, so files
 * built from a seeded pattern count as known images. Each test writes some of those files into a
 * temporary folder and points Memory's static folder settings at it. It then builds a Memory from
 * four legacy switches and a requested profile, and checks the profile it settled on, its flags
 * and the bytes at $A000, $D000 and $E000. Further tests cover direct loads with load_rom_file,
 * the BASIC multiply patch and how folder paths are normalised.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/softkernal/soft_runtime_state.h"
#include "core/common/rom_catalog.h"
#include "memory_fixture.h"
#include "support/hostile_files.h"

using memtest::pattern;
using memtest::TempDir;
using memtest::write_file;
using rom_profiles::C64RomProfile;

namespace {

// Ties a catalogue id and file name to a seeded pattern; bytes() rebuilds the same content on each
// call, so the file written by put and the bytes checked by holds always agree.
struct Image {
    rom_profiles::RomImageId id;
    const char* file;
    uint32_t seed;
    size_t size;
    std::vector<uint8_t> bytes() const { return pattern(seed, size); }
};

// Made-up images, made known to the catalogue by their SHA-256.
const Image kBasic{rom_profiles::kC64Basic, "basic.bin", 101, 8192};
const Image kChargen{rom_profiles::kC64Chargen, "chargen.bin", 102, 4096};
const Image kKernal{rom_profiles::kC64Kernal, "kernal.bin", 103, 8192};
const Image kOpenBasic{rom_profiles::kOpenBasic, "open-basic.bin", 104, 8192};
const Image kOpenChargen{rom_profiles::kOpenChargen, "open-chargen.bin", 105, 4096};
const Image kOpenKernal{rom_profiles::kOpenKernal, "open-kernal.bin", 106, 8192};
const Image kJiffyKernal{rom_profiles::kJiffyDosKernal, "jiffy-kernal.bin", 107, 8192};
const Image kDolphinKernal{rom_profiles::kDolphinDosKernal, "dolphin-kernal.bin", 108, 8192};

class MemoryRomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The flag stops the same catalogue rows from being added twice if suite setup runs again
        // in this process.
        static bool injected = false;
        if (injected) return;
        injected = true;
        for (const Image* i : {&kBasic, &kChargen, &kKernal, &kOpenBasic, &kOpenChargen,
                               &kOpenKernal, &kJiffyKernal, &kDolphinKernal}) {
            const auto bytes = i->bytes();
            rom_profiles::ValidatedRomEntry row;
            row.id = i->id;
            row.path = std::string("synthetic/") + i->file;
            // The hash comes from exactly the bytes put() later writes, so a written file matches
            // its row.
            row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
            // File size equals image size, so the row describes a bare image.
            row.file_size = row.image_size = i->size;
            rom_profiles::add_rom_catalog_entry(row);
        }
    }
    // The folder settings are static on Memory, so each test clears them here; otherwise the next
    // test would start with this test's folders.
    void TearDown() override {
        Memory::set_rom_base_path("");
        Memory::set_jiffydos_rom_base_path("");
        Memory::set_dolphindos_rom_base_path("");
        Memory::set_maccjiffydos_rom_base_path("");
    }

    void put(const TempDir& dir, const Image& image) {
        write_file(dir.file(image.file), image.bytes());
    }
    // Compares the whole image length from the given address, e.g. an 8192-byte image at $E000
    // covers $E000 to $FFFF.
    static bool holds(const Memory& m, uint16_t address, const Image& image) {
        const auto bytes = image.bytes();
        return std::memcmp(m.rom() + address, bytes.data(), bytes.size()) == 0;
    }

    // A fresh empty folder for each test, shared by put() and the folder settings.
    TempDir roms;
};

}  // namespace

// Profiles 0 to 7 are tried; with no images, each one ends up as SoftKernal and only profile 7
// keeps the C64Dtv machine type.
TEST_F(MemoryRomTest, EmptyFolderFallsBackToSoftKernalForEveryProfile) {
    Memory::set_rom_base_path(roms.path());
    for (int p = 0; p <= 7; ++p) {
        SCOPED_TRACE(p);
        Memory m(false, false, false, false, C64RomProfile(p));
        EXPECT_EQ(m.rom_profile, rom_profiles::SoftKernal);
        EXPECT_FALSE(m.open_roms || m.dolphin_dos || m.jiffy_dos || m.macc_jiffy_dos);
        EXPECT_EQ(m.machine_type, p == 7 ? MachineType::C64Dtv : MachineType::C64);
        EXPECT_EQ(m.read_byte(0x0001), 0xF7);
    }
}

TEST_F(MemoryRomTest, StockImagesLandAtTheirAddresses) {
    put(roms, kBasic);
    put(roms, kChargen);
    put(roms, kKernal);
    Memory::set_rom_base_path(roms.path());
    Memory m(false, false, false, false, rom_profiles::StockKernal);
    EXPECT_EQ(m.rom_profile, rom_profiles::StockKernal);
    EXPECT_TRUE(holds(m, 0xA000, kBasic));
    EXPECT_TRUE(holds(m, 0xD000, kChargen));
    EXPECT_TRUE(holds(m, 0xE000, kKernal));
    // $E123 minus the $E000 base gives image offset 0x123, so read_byte here returns the KERNAL
    // file's byte.
    EXPECT_EQ(m.read_byte(0xE123), kKernal.bytes()[0x123]);
    EXPECT_EQ(m.read_byte(0xA123), kBasic.bytes()[0x123]);
}

TEST_F(MemoryRomTest, MissingStockKernalFallsBackToSoftKernal) {
    put(roms, kBasic);
    put(roms, kChargen);
    Memory::set_rom_base_path(roms.path());
    Memory m(false, false, false, false, rom_profiles::StockKernal);
    EXPECT_EQ(m.rom_profile, rom_profiles::SoftKernal);
    // The soft KERNAL runs on the BASIC it found but always generates its own character set.
    EXPECT_TRUE(holds(m, 0xA000, kBasic));
    // The generated character set replaces the file, even though chargen.bin was present.
    EXPECT_FALSE(holds(m, 0xD000, kChargen));
}

// An empty JiffyDOS folder still gives the JiffyDOS profile, with the stock KERNAL at $E000; once
// its own KERNAL is in the folder, a new Memory loads that file instead.
TEST_F(MemoryRomTest, JiffyDosStandsOnTheStockKernalWhenItsOwnIsMissing) {
    put(roms, kBasic);
    put(roms, kChargen);
    put(roms, kKernal);
    Memory::set_rom_base_path(roms.path());
    TempDir jiffy;
    Memory::set_jiffydos_rom_base_path(jiffy.path());
    {
        Memory m(false, false, false, false, rom_profiles::JiffyDOS);
        EXPECT_EQ(m.rom_profile, rom_profiles::JiffyDOS);
        EXPECT_TRUE(m.jiffy_dos);
        EXPECT_TRUE(holds(m, 0xE000, kKernal));
    }
    put(jiffy, kJiffyKernal);
    Memory::set_jiffydos_rom_base_path(jiffy.path());
    Memory m(false, false, false, false, rom_profiles::JiffyDOS);
    EXPECT_TRUE(holds(m, 0xE000, kJiffyKernal));
}

// With only two of the three Open images present, the request falls back to SoftKernal.
TEST_F(MemoryRomTest, OpenRomsNeedAllThreeImages) {
    put(roms, kOpenBasic);
    put(roms, kOpenKernal);
    Memory::set_rom_base_path(roms.path());
    {
        Memory m(false, false, false, false, rom_profiles::OpenROMs);
        EXPECT_EQ(m.rom_profile, rom_profiles::SoftKernal);
        EXPECT_FALSE(m.open_roms);
    }
    put(roms, kOpenChargen);
    Memory::set_rom_base_path(roms.path());
    Memory m(false, false, false, false, rom_profiles::OpenROMs);
    EXPECT_EQ(m.rom_profile, rom_profiles::OpenROMs);
    EXPECT_TRUE(m.open_roms);
    EXPECT_FALSE(m.dolphin_dos || m.jiffy_dos || m.macc_jiffy_dos);
    EXPECT_TRUE(holds(m, 0xA000, kOpenBasic));
    EXPECT_TRUE(holds(m, 0xD000, kOpenChargen));
    EXPECT_TRUE(holds(m, 0xE000, kOpenKernal));
}

// When several switches are set, the order is open, then jiffy, then macc, then dolphin, then
// stock. No JiffyDOS KERNAL is written here, so the JiffyDOS case stands on the stock one.
TEST_F(MemoryRomTest, LegacySwitchesChooseTheProfileInOrder) {
    for (const Image* i : {&kBasic, &kChargen, &kKernal, &kOpenBasic, &kOpenChargen,
                           &kOpenKernal, &kDolphinKernal})
        put(roms, *i);
    Memory::set_rom_base_path(roms.path());
    Memory::set_dolphindos_rom_base_path(roms.path());
    Memory::set_jiffydos_rom_base_path(roms.path());
    Memory::set_maccjiffydos_rom_base_path(roms.path());
    struct Case {
        bool open, dolphin, jiffy, macc;
        C64RomProfile expected;
    };
    const Case cases[] = {
        {true, true, true, true, rom_profiles::OpenROMs},
        {false, true, true, true, rom_profiles::JiffyDOS},
        {false, true, false, true, rom_profiles::MaccJiffyDOS},
        {false, true, false, false, rom_profiles::DolphinDOS},
        {false, false, false, false, rom_profiles::StockKernal},
    };
    for (const Case& c : cases) {
        Memory m(c.open, c.dolphin, c.jiffy, c.macc, rom_profiles::StockKernal);
        EXPECT_EQ(m.rom_profile, c.expected);
        // dolphin_dos is true only when DolphinDOS won, even when its switch was passed alongside
        // a stronger one.
        EXPECT_EQ(m.dolphin_dos, c.expected == rom_profiles::DolphinDOS);
    }
    Memory dolphin(false, true, false, false, rom_profiles::StockKernal);
    EXPECT_TRUE(holds(dolphin, 0xE000, kDolphinKernal));
}

// The first Memory fills the cached discovery; after the file is deleted, the next Memory must
// check that it can still read the file and not trust the cache.
TEST_F(MemoryRomTest, ReadableCatalogueHitThatVanishedDoesNotCount) {
    put(roms, kBasic);
    put(roms, kChargen);
    put(roms, kKernal);
    Memory::set_rom_base_path(roms.path());
    { Memory discovered(false, false, false, false, rom_profiles::StockKernal); }
    // The cached discovery still names the file, but it can no longer be read.
    std::filesystem::remove(roms.file(kKernal.file));
    Memory m(false, false, false, false, rom_profiles::StockKernal);
    EXPECT_EQ(m.rom_profile, rom_profiles::SoftKernal);
}

// No images are present, so this Memory runs on SoftKernal; only load_rom_file and the patch are
// under test.
TEST_F(MemoryRomTest, BasicMultiplyPatch) {
    Memory::set_rom_base_path(roms.path());
    Memory m(false, false, false, false, rom_profiles::StockKernal);
    runtime_state(m).patch_multiply_bug = true;
    struct Case {
        uint8_t in[5];
        uint8_t out[5];
    };
    // File offset 0x1A8C loaded at $A000 lands at $BA8C. The first case is patched to D0 03, the
    // second is already patched and stays, and the third differs in its last byte, so it is left
    // alone: all five bytes must match.
    const Case cases[] = {
        {{0xF0, 0x1C, 0x4C, 0xAD, 0xBA}, {0xD0, 0x03, 0x4C, 0xAD, 0xBA}},
        {{0xD0, 0x03, 0x4C, 0xAD, 0xBA}, {0xD0, 0x03, 0x4C, 0xAD, 0xBA}},
        {{0xF0, 0x1C, 0x4C, 0xAD, 0xBB}, {0xF0, 0x1C, 0x4C, 0xAD, 0xBB}},
    };
    for (const Case& c : cases) {
        auto basic = pattern(7, 8192);
        std::memcpy(basic.data() + 0x1A8C, c.in, 5);
        write_file(roms.file("b.bin"), basic);
        ASSERT_TRUE(m.load_rom_file(roms.file("b.bin"), 0xA000, 0, 8192));
        EXPECT_EQ(std::memcmp(m.rom() + 0xBA8C, c.out, 5), 0);
        // The patch touches only $BA8C onward, so the image's first byte is unchanged.
        EXPECT_EQ(m.rom()[0xA000], basic[0]);
    }
    // After the patched loads, the runtime flag reads false.
    EXPECT_FALSE(runtime_state(m).patch_multiply_bug);

    // The switch the other way round restores the original branch.
    auto basic = pattern(7, 8192);
    std::memcpy(basic.data() + 0x1A8C, cases[0].in, 5);
    write_file(roms.file("b.bin"), basic);
    ASSERT_TRUE(m.load_rom_file(roms.file("b.bin"), 0xA000, 0, 8192));
    ASSERT_EQ(m.rom()[0xBA8C], 0xD0);
    // With multiply_patch set, applying the patch puts back F0 1C and turns the runtime flag on.
    m.multiply_patch = true;
    m.apply_basic_multiply_bug_patch();
    const uint8_t original[5] = {0xF0, 0x1C, 0x4C, 0xAD, 0xBA};
    EXPECT_EQ(std::memcmp(m.rom() + 0xBA8C, original, 2), 0);
    EXPECT_TRUE(runtime_state(m).patch_multiply_bug);
}

// The bytes at $E000-$FFFF are first filled with 0x55, so any partial write by a failed load would
// show.
TEST_F(MemoryRomTest, LoadRomFileNeverReadsPastTheFile) {
    Memory::set_rom_base_path(roms.path());
    Memory m(false, false, false, false, rom_profiles::StockKernal);
    const auto bytes = pattern(9, 8192);
    write_file(roms.file("k.bin"), bytes);
    std::memset(m.rom() + 0xE000, 0x55, 0x2000);

    // The arguments are path, address, file offset and length; length 0 means the rest of the
    // file.
    EXPECT_FALSE(m.load_rom_file(roms.file("k.bin"), 0xE000, 9000, 0));     // offset past the end
    EXPECT_FALSE(m.load_rom_file(roms.file("k.bin"), 0xE000, 4096, 8192));  // too short
    EXPECT_FALSE(m.load_rom_file(roms.file("missing.bin"), 0xE000, 0, 8192));
    // A pipe is refused unopened: opening it would wait for a writer.
    vantrel::test::make_fifo(roms.file("pipe.bin"));
    EXPECT_FALSE(m.load_rom_file(roms.file("pipe.bin"), 0xE000, 0, 8192));
    EXPECT_FALSE(m.load_rom_file(roms.file("pipe.bin"), 0xE000, 0, 0));
    // All five refused loads leave the 0x55 fill untouched at both ends of the range.
    EXPECT_EQ(m.rom()[0xE000], 0x55);
    EXPECT_EQ(m.rom()[0xFFFF], 0x55);

    // An offset inside the file, and the rest of the file capped at $FFFF.
    ASSERT_TRUE(m.load_rom_file(roms.file("k.bin"), 0xE000, 4096, 4096));
    EXPECT_EQ(m.rom()[0xE000], bytes[4096]);
    EXPECT_EQ(m.rom()[0xF000], 0x55);
    // The rest of the file is 8192 bytes, but from $F000 only 4096 fit, so $FFFF gets byte 0x0FFF.
    ASSERT_TRUE(m.load_rom_file(roms.file("k.bin"), 0xF000, 0, 0));
    EXPECT_EQ(m.rom()[0xF000], bytes[0]);
    EXPECT_EQ(m.rom()[0xFFFF], bytes[0x0FFF]);
}

// A slash is added only when missing, and an empty path stays empty.
TEST_F(MemoryRomTest, FolderSettingsGetOneTrailingSlash) {
    Memory::set_rom_base_path("/a/b");
    EXPECT_EQ(Memory::rom_base_path(), "/a/b/");
    Memory::set_rom_base_path("/a/b/");
    EXPECT_EQ(Memory::rom_base_path(), "/a/b/");
    Memory::set_rom_base_path("");
    EXPECT_EQ(Memory::rom_base_path(), "");
    Memory::set_jiffydos_rom_base_path("j");
    EXPECT_EQ(Memory::jiffydos_rom_base_path(), "j/");
    Memory::set_secondary_rom_path("s");
    EXPECT_EQ(Memory::secondary_rom_base_path(), "s/");
    // TearDown does not reset the secondary path, so the test clears it itself.
    Memory::set_secondary_rom_path("");
}
