// The program directory of a Direct-to-TV flash image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/loader/dtv_flash_swapper.h"

namespace {

// Builds a flash image filled with 0xFF, as erased flash reads, and appends directory entries one
// after another from kDirectoryStart.
struct FlashDirectory {
    std::vector<uint8_t> image;
    size_t next = DtvFlashSwapper::kDirectoryStart;

    explicit FlashDirectory(size_t size = 0x20000) : image(size, 0xFF) {}

    // Each entry holds a zero-padded name of at most kNameSize bytes, a 24-bit little-endian flash
    // offset in bytes 24 to 26, and the load address, little-endian, in bytes 27 and 28. Every
    // other byte is zero.
    void add(const std::string& name, uint32_t offset, uint16_t load) {
        uint8_t* e = image.data() + next;
        std::memset(e, 0, DtvFlashSwapper::kEntrySize);
        std::memcpy(e, name.data(), std::min(name.size(), DtvFlashSwapper::kNameSize));
        e[24] = uint8_t(offset);
        e[25] = uint8_t(offset >> 8);
        e[26] = uint8_t(offset >> 16);
        e[27] = uint8_t(load);
        e[28] = uint8_t(load >> 8);
        next += DtvFlashSwapper::kEntrySize;
    }
    // A size of 0 means the whole image. Each call scans with a fresh swapper.
    std::vector<std::string> scan_names(size_t size = 0) {
        DtvFlashSwapper swapper;
        swapper.scan_flash(image.data(), size != 0 ? size : image.size());
        std::vector<std::string> names;
        for (const auto& e : swapper.entries()) names.push_back(e.name);
        return names;
    }
};

TEST(DtvFlashSwapper, UpperCase) {
    // Only ASCII letters change; the byte 0xE1 passes through unchanged.
    EXPECT_EQ(string_to_upper("abc-Xyz_09\xE1"), "ABC-XYZ_09\xE1");
}

TEST(DtvFlashSwapper, TitlesOffsetsAndStartAddresses) {
    FlashDirectory flash;
    // Wrestling and ALLEYKAT1 are expected to get a longer title and a start address of their own.
    // MYGAME, loading at $0801, starts at $080D, while demo starts where it loads, at $2000.
    flash.add("Wrestling", 0x123456, 0x2000);
    flash.add("MYGAME", 0x020000, 0x0801);
    flash.add("demo", 0x030000, 0x2000);
    flash.add("ALLEYKAT1", 0x040000, 0x0801);
    DtvFlashSwapper swapper;
    ASSERT_TRUE(swapper.scan_flash(flash.image.data(), flash.image.size()));
    const auto& e = swapper.entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "Wrestling");
    EXPECT_EQ(e[0].title, "Championship Wrestling");
    EXPECT_EQ(e[0].start_address, 0x080D);
    EXPECT_EQ(e[0].flash_offset, 0x123456u);
    EXPECT_EQ(e[0].load_address, 0x2000);
    EXPECT_TRUE(e[0].valid);
    EXPECT_EQ(e[1].title, "MYGAME");
    EXPECT_EQ(e[1].start_address, 0x080D);
    EXPECT_EQ(e[2].start_address, 0x2000);
    EXPECT_EQ(e[3].title, "Alleykat");
    EXPECT_EQ(e[3].start_address, 0xC0A0);
    EXPECT_EQ(swapper.current_index(), 0u);
}

TEST(DtvFlashSwapper, InternalFilesAreSkipped) {
    FlashDirectory flash;
    // These names are expected to be dropped: intro pictures, "$", ".dtv" files in any case, names
    // holding ';' or byte 0xA0, and short codes such as CG1, S5, SC1 and WG3. The same letters
    // followed by an X, a second digit or a longer number are kept, in directory order.
    for (const char* name : {"intro", "$", "SGDEFAU", "IntroPic", "1337.dtv", "DTVTEAM.DTV", "A;B", "CG1", "S5", "SC1",
                             "sgx", "WG3", "BAD\xA0NAME", "CGX", "CG12", "WGX", "S55", "1337"}) {
        flash.add(name, 0, 0x0801);
    }
    EXPECT_EQ(flash.scan_names(), (std::vector<std::string>{"CGX", "CG12", "WGX", "S55", "1337"}));
}

TEST(DtvFlashSwapper, SizesAndTheEndOfTheDirectory) {
    FlashDirectory flash;
    flash.add("ONE", 0, 0x0801);
    // 65569 bytes is the smallest image the scan accepts for one entry.
    EXPECT_TRUE(flash.scan_names(65568).empty()) << "one byte too small";
    EXPECT_EQ(flash.scan_names(65569).size(), 1u);
    DtvFlashSwapper swapper;
    EXPECT_FALSE(swapper.scan_flash(nullptr, 0x20000));

    // The first $00 or $FF name byte ends the list.
    flash.add("TWO", 0, 0x0801);
    // An empty name writes $00 as its first byte, so THREE, which follows it, is never reached.
    flash.add("", 0, 0x0801);
    flash.add("THREE", 0, 0x0801);
    EXPECT_EQ(flash.scan_names().size(), 2u);

    // Only $10000-$13FFF is scanned: 512 entries at most.
    FlashDirectory full(0x20000);
    for (int i = 0; i < 600; ++i) full.add("P" + std::to_string(i), 0, 0x0801);
    EXPECT_EQ(full.scan_names().size(), 512u);
    EXPECT_EQ(full.scan_names(0x13FF0).size(), 511u) << "an entry must lie inside the image whole";
}

TEST(DtvFlashSwapper, RescanClearsTheList) {
    FlashDirectory flash;
    flash.add("ONE", 0, 0x0801);
    DtvFlashSwapper swapper;
    ASSERT_TRUE(swapper.scan_flash(flash.image.data(), flash.image.size()));
    // The scan fails on 1000 bytes, and a failed scan leaves no entries from the earlier one.
    EXPECT_FALSE(swapper.scan_flash(flash.image.data(), 1000));
    EXPECT_TRUE(swapper.entries().empty());
}

}  // namespace
