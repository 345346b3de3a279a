/*
 * Exercises how Drive15xx loads ROM files: refused sizes, missing files and pipes leave the loaded
 * image as it was; a 16 KB image has any recognised patch sites turned into jumps to trampolines
 * near its top, with its checksums recomputed; site-less and 32 KB images stay byte for byte.
 * Split 8 KB halves load as a pair only when both are catalogued and sit side by side, tokens
 * follow the model, the file name and catalogued contents, and ROM discovery under a RomBaseGuard
 * folder needs clear_rom_discovery_cache after files change.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

namespace {

using drivetest::catalogue;
using drivetest::rom16k;
using drivetest::write_rom;
using vantrel::test::TempDir;

// Sums bytes with end-around carry: each addition's carry feeds the next, and the last carry is
// added at the end; for bytes $FF, $02 the steps give $FF, then $101 (sum $01, carry 1), and the
// result is $02.
uint8_t checksum(const uint8_t* bytes, size_t count) {
    unsigned s = 0, c = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned t = s + bytes[i] + c;
        s = t & 0xFF;
        c = t > 0xFF;
    }
    return uint8_t((s + c) & 0xFF);
}

// A 16 KB image holding the expected bytes at the five patch sites, with
// the checksum bytes marked $AA.
std::vector<uint8_t> patchable_image() {
    std::vector<uint8_t> image = disktest::pattern(77, 16384);
    const std::pair<size_t, std::vector<uint8_t>> sites[] = {
        {0x01B3, {0xA9, 0x12, 0x95, 0xFF}},
        {0x0661, {0x98, 0x95, 0xFF}},
        {0x066B, {0xB5, 0xFF, 0x60}},
        {0x1071, {0x95, 0x1C, 0x95, 0xFF}},
        {0x3017, {0xA6, 0x7F, 0xB5, 0xFF}},
    };
    for (const auto& [offset, bytes] : sites) std::copy(bytes.begin(), bytes.end(), image.begin() + long(offset));
    // The test later requires $0001 to differ from $AA, so loading must overwrite at least that
    // mark.
    image[0x0001] = 0xAA;
    image[0x3F10] = 0xAA;
    return image;
}

TEST(DriveRom, RejectedSizeLeavesTheLoadedImage) {
    TempDir dir;
    Drive15xx drive;
    const std::string good = write_rom(dir.file("1541.bin"), rom16k({0x42}));
    ASSERT_TRUE(drive.load_rom_file(good));
    const auto before = drive.rom;
    const std::string path = drive.rom_path;
    // One byte too many, a short file and an empty file are each refused, and the rom, size, path
    // and token of the earlier load stay as they were.
    for (size_t size : {size_t(16385), size_t(100), size_t(0)}) {
        EXPECT_FALSE(drive.load_rom_file(write_rom(dir.file("odd.bin"), std::vector<uint8_t>(size, 0x33)))) << size;
        EXPECT_EQ(drive.rom, before) << size;
        EXPECT_EQ(drive.rom_size, 16384u);
        EXPECT_EQ(drive.rom_path, path);
        EXPECT_EQ(drive.rom_token, "1541");
    }
    EXPECT_FALSE(drive.load_rom_file(dir.file("missing.bin")));
    EXPECT_EQ(drive.rom, before);
    // A pipe is refused unopened: opening it would wait for a writer.
    vantrel::test::make_fifo(dir.file("pipe.bin"));
    EXPECT_FALSE(drive.load_rom_file(dir.file("pipe.bin")));
    EXPECT_EQ(drive.rom, before);
}

TEST(DriveRom, PatchesSitesTrampolinesAndChecksums) {
    TempDir dir;
    Drive15xx drive;
    ASSERT_TRUE(drive.load_rom_file(write_rom(dir.file("1541.bin"), patchable_image())));
    const uint8_t* rom = drive.rom.data();
    // Offsets map to $C000 plus the offset; each site becomes a JMP into the $FF56 area, with a
    // NOP filling the fourth byte of four-byte sites.
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x01B3, rom + 0x01B7), (std::vector<uint8_t>{0x4C, 0x62, 0xFF, 0xEA}));
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x0661, rom + 0x0664), (std::vector<uint8_t>{0x4C, 0x6A, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x066B, rom + 0x066E), (std::vector<uint8_t>{0x4C, 0x56, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x1071, rom + 0x1075), (std::vector<uint8_t>{0x4C, 0x71, 0xFF, 0xEA}));
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x3017, rom + 0x301B), (std::vector<uint8_t>{0x4C, 0x5A, 0xFF, 0xEA}));
    const std::vector<uint8_t> trampolines = {0xBD, 0xFF, 0x00, 0x60, 0xA6, 0x7F, 0xBD, 0xFF, 0x00, 0x4C, 0x1B, 0xF0,
                                              0xA9, 0x00, 0x9D, 0xFF, 0x00, 0x4C, 0xB7, 0xC1, 0x98, 0x9D, 0xFF, 0x00,
                                              0x4C, 0x64, 0xC6, 0x95, 0x1C, 0x9D, 0xFF, 0x00, 0x4C, 0x75, 0xD0};
    // Each trampoline redoes its site's $FF,X access with absolute $00FF,X addressing, then jumps
    // back just past the site; for example, the one at $FF6A ends with JMP $C664, right after the
    // three-byte site at $C661.
    EXPECT_EQ(std::vector<uint8_t>(rom + 0x3F56, rom + 0x3F79), trampolines);
    // The two 8 KB halves sum to fixed values only if the marked checksum bytes were recomputed
    // after patching.
    EXPECT_EQ(checksum(rom, 0x2000), 0xC0);
    EXPECT_EQ(checksum(rom + 0x2000, 0x2000), 0xE0);
    EXPECT_NE(rom[0x0001], 0xAA);

    // One site alone is enough for the trampolines.
    std::vector<uint8_t> one = rom16k({}, 0x00);
    // On a zero-filled image only the site at $066B matches, so the test can check that a single
    // site is enough to write the trampolines.
    one[0x066B] = 0xB5;
    one[0x066C] = 0xFF;
    one[0x066D] = 0x60;
    ASSERT_TRUE(drive.load_rom_file(write_rom(dir.file("one.bin"), one)));
    EXPECT_EQ(drive.rom[0x066B], 0x4C);
    EXPECT_EQ(drive.rom[0x3F56], 0xBD);
    EXPECT_EQ(drive.rom[0x0661], 0x00) << "the other sites stay";
}

TEST(DriveRom, ImagesWithoutSitesAnd32kImagesStayAsRead) {
    TempDir dir;
    Drive15xx drive;
    std::vector<uint8_t> plain = disktest::pattern(5, 16384);
    plain[0x0001] = 0xAA;
    // Zeroing the first byte of every site stops them all from matching, and the image must then
    // come back unchanged, the $AA mark included.
    plain[0x01B3] = 0x00;
    plain[0x0661] = 0x00;
    plain[0x066B] = 0x00;
    plain[0x1071] = 0x00;
    plain[0x3017] = 0x00;
    ASSERT_TRUE(drive.load_rom_file(write_rom(dir.file("plain.bin"), plain)));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), drive.rom.begin()));

    // The sites are $C000 addresses; a 32 KB image is mapped from $8000.
    std::vector<uint8_t> big = patchable_image();
    // The first half holds every site, but with the image mapped from $8000 those offsets do not
    // fall at the site addresses, so nothing is patched.
    big.insert(big.end(), 16384, 0xEA);
    ASSERT_TRUE(drive.load_rom_file(write_rom(dir.file("big.bin"), big)));
    EXPECT_EQ(drive.rom_size, 32768u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), drive.rom.begin()));
}

TEST(DriveRom, SplitHalvesLoadAsAPairThroughTheCatalogue) {
    TempDir dir;
    const std::vector<uint8_t> low = disktest::pattern(1541, 8192);
    const std::vector<uint8_t> high = disktest::pattern(1542, 8192);
    // Both halves are catalogued as a 1541 pair; loading either file then looks for its partner in
    // the same folder.
    catalogue(rom_profiles::kDrive1541, "drive/1541-c000.test-pair.bin", low);
    catalogue(rom_profiles::kDrive1541, "drive/1541-e000.test-pair.bin", high);
    write_rom(dir.file("pair/lower.bin"), low);
    const std::string upper = write_rom(dir.file("pair/upper.bin"), high);

    Drive15xx drive;
    ASSERT_TRUE(drive.load_rom_file(upper));
    EXPECT_EQ(drive.rom_size, 16384u);
    EXPECT_TRUE(std::equal(low.begin(), low.end(), drive.rom.begin())) << "the $C000 half first";
    EXPECT_TRUE(std::equal(high.begin(), high.end(), drive.rom.begin() + 8192));
    // The recorded path is the normalised path of the file that was asked for, even though the
    // lower half comes first in memory.
    EXPECT_EQ(drive.rom_path, std::filesystem::path(upper).lexically_normal().string());

    Drive15xx alone;
    // Without its partner beside it, the upper half alone is refused, and an unloaded drive keeps
    // a size of zero.
    EXPECT_FALSE(alone.load_rom_file(write_rom(dir.file("alone/upper.bin"), high)));
    EXPECT_EQ(alone.rom_size, 0u);
}

TEST(DriveRom, Tokens) {
    TempDir dir;
    const std::vector<uint8_t> jiffy = rom16k({0x4A, 0x49, 0x46});
    catalogue(rom_profiles::kJiffyDos1541, "jiffy-test.bin", jiffy);
    const std::vector<uint8_t> dolphin = rom16k({0x44, 0x4F, 0x4C});
    catalogue(rom_profiles::kDolphinDos1541, "dolphin-test.bin", dolphin);
    const std::string plain = write_rom(dir.file("1541.bin"), rom16k({}));
    const std::string two = write_rom(dir.file("1541-II.bin"), rom16k({}));
    const std::string two_b = write_rom(dir.file("my1541ii.rom"), rom16k({}));
    const std::string jd = write_rom(dir.file("some.bin"), jiffy);
    const std::string dd = write_rom(dir.file("other.bin"), dolphin);
    struct Case {
        DriveModel model;
        std::string path;
        const char* token;
    };
    // Names containing "II" in either case give the 1541 a "1541ii" token; the 1571 and 1581
    // models take their own token; Soft, Sd2iec and Fd2000 get none; catalogued JiffyDOS contents
    // win over the model except on Soft.
    const Case cases[] = {
        {DriveModel::D1541, plain, "1541"},  {DriveModel::D1541, two, "1541ii"},  {DriveModel::D1541, two_b, "1541ii"},
        {DriveModel::D1571, plain, "1571"},  {DriveModel::D1581, two, "1581"},    {DriveModel::Soft, two, ""},
        {DriveModel::Sd2iec, jd, ""},        {DriveModel::Fd2000, plain, ""},     {DriveModel::D1541, jd, "jiffy1541"},
        {DriveModel::D1581, jd, "jiffy1541"}, {DriveModel::Soft, jd, ""},          {DriveModel::D1541, dd, "dolphin1541"},
    };
    for (const Case& c : cases) {
        Drive15xx drive;
        drive.model = c.model;
        ASSERT_TRUE(drive.load_rom_file(c.path)) << c.path;
        EXPECT_EQ(drive.rom_token, c.token) << int(c.model) << " " << c.path;
        EXPECT_EQ(drive.dolphin_rom, c.path == dd);
    }
    Drive15xx failed;
    // A catalogued image one byte short is refused, and the Dolphin flag stays off.
    EXPECT_FALSE(failed.load_rom_file(write_rom(dir.file("cut.bin"), std::vector<uint8_t>(dolphin.begin(), dolphin.end() - 1))));
    EXPECT_FALSE(failed.dolphin_rom);
}

// Mounting and start-up find a model's ROM by one rule: the catalogue, by
// contents or by file name at the right size; start-up takes the first of
// the 1541, 1571 and 1581.
TEST(DriveRom, OneRuleFindsTheRomOfEachModelAndTheStartUpRom) {
    TempDir dir;
    drivetest::RomBaseGuard base(dir.path());
    Drive15xx drive;
    // With an empty ROM folder, no model resolves a path and start-up falls back to the Soft
    // model.
    EXPECT_EQ(drive.resolve_rom_path(DriveModel::D1581), "");
    EXPECT_EQ(drive_rom::find_startup_rom().model, DriveModel::Soft);

    write_rom(dir.file("1581.bin"), drivetest::rom32k(rom16k({})));
    // A 16 KB file under a 1571 name is not taken; instead it is listed with the reason it was
    // refused.
    write_rom(dir.file("roms/1571.bin"), rom16k({}));  // a 1571 ROM is 32 KB
    write_rom(dir.file("drive/1541-II.355640-01.bin"), rom16k({}));
    // Discovery results are cached, so the cache is cleared here for the new files to be seen.
    rom_profiles::clear_rom_discovery_cache();
    EXPECT_EQ(std::filesystem::path(drive.resolve_rom_path(DriveModel::D1581)).filename(), "1581.bin");
    EXPECT_EQ(drive.resolve_rom_path(DriveModel::D1571), "");
    const std::vector<std::string> refused = drive_rom::refused_rom_files(DriveModel::D1571);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("roms/1571.bin: 16384 bytes is not the size of the 1571 drive ROM (32768 bytes)"),
              std::string::npos)
        << refused[0];
    // The Soft model resolves to the 1541 ROM here, and start-up picks the same file.
    const std::string rom1541 = drive.resolve_rom_path(DriveModel::Soft);
    EXPECT_EQ(std::filesystem::path(rom1541).filename(), "1541-II.355640-01.bin");
    drive_rom::StartupRom startup = drive_rom::find_startup_rom();
    EXPECT_EQ(startup.model, DriveModel::D1541);
    EXPECT_EQ(startup.path, rom1541);

    // Once the 1541 ROM is gone and the 1571 file is still refused, start-up moves on to the 1581.
    std::filesystem::remove(rom1541);
    rom_profiles::clear_rom_discovery_cache();
    startup = drive_rom::find_startup_rom();
    EXPECT_EQ(startup.model, DriveModel::D1581);
    EXPECT_EQ(std::filesystem::path(startup.path).filename(), "1581.bin");
}

}  // namespace
