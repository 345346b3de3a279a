// Finding and loading the SuperCPU firmware from a selector: the automatic
// search with its environment variable, the aliases served from the ROM
// catalogue, and file paths tried as given and under the ROM folders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/supercpu_firmware.h"
#include "core/machine/memory.h"
#include "core/common/rom_catalog.h"
#include "support/hostile_files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantrel::test::TempDir;
using vantrel::test::write_file;

std::vector<uint8_t> image_bytes(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// Registers a made-up dump as a known SuperCPU firmware.
void catalogue(const std::string& catalog_path, const std::vector<uint8_t>& bytes) {
    rom_profiles::ValidatedRomEntry row;
    row.id = rom_profiles::kSuperCpuFirmware;
    row.path = catalog_path;
    row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
    row.file_size = row.image_size = bytes.size();
    rom_profiles::add_rom_catalog_entry(row);
}

class SuperCpuFirmwareSearch : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv(kVariable)) saved_ = std::string(v);
        ::unsetenv(kVariable);
        Memory::set_rom_base_path(first_.path());
        Memory::set_secondary_rom_path(second_.path());
    }
    void TearDown() override {
        if (saved_) ::setenv(kVariable, saved_->c_str(), 1);
        else ::unsetenv(kVariable);
        Memory::set_rom_base_path("");
        Memory::set_secondary_rom_path("");
    }

    static constexpr const char* kVariable = "VANTREL_SUPERCPU_ROM";
    TempDir first_, second_, elsewhere_;
    std::optional<std::string> saved_;
    SuperCpuFirmware firmware;
};

}  // namespace

TEST(SuperCpuFirmwareFile, SizesFromOneByteToOneMegabyte) {
    TempDir dir;
    struct Row {
        size_t size;
        bool loads;
    };
    const Row rows[] = {{0, false}, {1, true}, {0x100000, true}, {0x100001, false}};
    for (const Row& row : rows) {
        SuperCpuFirmware firmware;
        firmware.image = {1, 2, 3};
        const std::string path = dir.file("fw-" + std::to_string(row.size));
        write_file(path, image_bytes(uint32_t(row.size), row.size));
        EXPECT_EQ(firmware.load_file(path), row.loads) << row.size;
        if (row.loads) {
            EXPECT_EQ(firmware.image, image_bytes(uint32_t(row.size), row.size));
            EXPECT_EQ(firmware.path, path);
        } else {
            EXPECT_EQ(firmware.image.size(), 3u);  // unchanged
        }
    }
    SuperCpuFirmware firmware;
    firmware.image = {1, 2, 3};
    EXPECT_FALSE(firmware.load_file(dir.file("missing")));
    // A pipe is refused unopened (opening it would wait for a writer), and a
    // 2 GB file by its size, neither read.
    vantrel::test::make_fifo(dir.file("pipe.bin"));
    EXPECT_FALSE(firmware.load_file(dir.file("pipe.bin")));
    vantrel::test::make_sparse(dir.file("huge.bin"), vantrel::test::kTwoGigabytes);
    EXPECT_FALSE(firmware.load_file(dir.file("huge.bin")));
    EXPECT_EQ(firmware.image.size(), 3u);
}

TEST(SuperCpuFirmwareFile, TrimsCLocaleWhiteSpace) {
    EXPECT_EQ(supercpu::trim_ascii(" \t\n\v\f\rauto \r\n"), "auto");
    EXPECT_EQ(supercpu::trim_ascii(" \t "), "");
    EXPECT_EQ(supercpu::trim_ascii("a b"), "a b");
}

TEST_F(SuperCpuFirmwareSearch, RootsAreTheRomFoldersWithoutRepeats) {
    const std::vector<std::string> roots = supercpu::supercpu_rom_roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], Memory::rom_base_path());
    EXPECT_EQ(roots[1], Memory::secondary_rom_base_path());
    Memory::set_secondary_rom_path(first_.path());
    EXPECT_EQ(supercpu::supercpu_rom_roots().size(), 1u);
}

TEST_F(SuperCpuFirmwareSearch, AutoTakesTheEnvironmentVariableAlone) {
    const std::vector<uint8_t> known = image_bytes(1801, 0x10000);
    catalogue("scpu/scpu64.rom", known);
    write_file(second_.file("scpu/any-name.rom"), known);
    // Without the variable the catalogue's image in a ROM folder is found.
    ASSERT_TRUE(firmware.load_from_candidates(" Auto "));
    EXPECT_EQ(firmware.image, known);

    const std::vector<uint8_t> mine = image_bytes(1802, 5000);
    write_file(elsewhere_.file("mine.bin"), mine);
    ::setenv(kVariable, elsewhere_.file("mine.bin").c_str(), 1);
    ASSERT_TRUE(firmware.load_from_candidates(""));
    EXPECT_EQ(firmware.image, mine);
    // A variable naming a missing file ends the search, whatever the folders hold.
    ::setenv(kVariable, elsewhere_.file("missing.bin").c_str(), 1);
    EXPECT_FALSE(firmware.load_from_candidates("AUTO"));
    EXPECT_TRUE(firmware.image.empty());
    EXPECT_TRUE(firmware.path.empty());
}

// An alias takes a firmware the catalogue knows, by its contents or by its
// file name at its size, from the first ROM folder that holds one; a file
// under a firmware's name at another size is refused and said so.
TEST_F(SuperCpuFirmwareSearch, AliasesTakeTheFirmwareByContentsOrByName) {
    const std::vector<uint8_t> known = image_bytes(1803, 0x20000), named = image_bytes(1804, 0x20000);
    catalogue("scpu/scpu-dos-2.04.bin", known);
    write_file(second_.file("supercpu/SCPU-DOS-2.04.BIN"), named);
    for (const std::string selector : {" DOS2.04 ", "2.04", "scpu-dos-2.04", "C:\\roms\\scpu-dos-2.04.bin", "auto"}) {
        SuperCpuFirmware f;
        ASSERT_TRUE(f.load_from_candidates(selector)) << selector;
        EXPECT_EQ(f.image, named) << selector;
    }
    write_file(first_.file("v204.bin"), known);  // the first folder wins
    rom_profiles::clear_rom_discovery_cache();
    ASSERT_TRUE(firmware.load_from_candidates("2.04"));
    EXPECT_EQ(firmware.image, known);

    write_file(second_.file("scpu64.rom"), image_bytes(1807, 1000));
    rom_profiles::clear_rom_discovery_cache();
    EXPECT_FALSE(firmware.load_from_candidates("base"));
    const std::vector<std::string> refused = supercpu::refused_firmware_files();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], fs::absolute(second_.file("scpu64.rom")).lexically_normal().string() +
                              ": 1000 bytes is not the size of the SuperCPU firmware (65536 bytes)");
    // C:\roms\scpu64.rom is the base alias, never a path.
    write_file(elsewhere_.file("C:\\roms\\scpu64.rom"), known);
    EXPECT_FALSE(firmware.load_from_candidates("C:\\roms\\scpu64.rom"));
}

TEST_F(SuperCpuFirmwareSearch, PathsAreTriedAsGivenThenUnderEachRomFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere_.path());
    const std::vector<uint8_t> here = image_bytes(1805, 100), under = image_bytes(1806, 200);
    write_file(second_.file("my/scpu.bin"), under);
    EXPECT_TRUE(firmware.load_from_candidates("my/scpu.bin"));
    EXPECT_EQ(firmware.image, under);
    write_file(elsewhere_.file("my/scpu.bin"), here);
    EXPECT_TRUE(firmware.load_from_candidates("my/scpu.bin"));
    EXPECT_EQ(firmware.image, here);
    fs::current_path(before);
    // An absolute path is tried once, as given.
    EXPECT_FALSE(firmware.load_from_candidates("/my/scpu.bin"));
}
