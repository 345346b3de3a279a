// The Direct-to-TV map: relocation, segments and kinds, the extra registers,
// the reset rules and the flash image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/chips/vic_dtv.h"
#include "core/cpu/cpu6510_dtv.h"
#include "core/cpu/dtv_blitter.h"
#include "core/loader/loader.h"
#include "memory_fixture.h"

namespace {

using memtest::pattern;
using memtest::TempDir;
using memtest::write_file;

// 2 MB is both the size of the Direct-to-TV RAM and flash and the length a larger flash file is
// cut to.
constexpr uint32_t kMb2 = 0x200000;

// The memory, processor and video chip are linked both ways, and the machine type is set, before
// both resets run.
class MemoryDtvTest : public ::testing::Test {
protected:
    void SetUp() override {
        Memory::set_rom_base_path(roms.path());
        // The ROM folder is a fresh empty folder, so the memory is built with the soft KERNAL
        // profile.
        mem = std::make_unique<Memory>(false, false, false, false, rom_profiles::SoftKernal);
        mem->machine_type = MachineType::C64Dtv;
        mem->cpu = &cpu;
        cpu.memory = mem.get();
        vic.memory = mem.get();
        vic.init_dtv_palette();
        mem->vic = &vic;
        mem->reset();
        cpu.reset();
    }
    // The memory is destroyed before the global ROM path is cleared, so later tests start from the
    // default path.
    void TearDown() override {
        mem.reset();
        Memory::set_rom_base_path("");
    }

    // Bit 0 of $D03F is the extension switch, tested on its own in ExtensionSwitchAndLock.
    void extensions_on() { mem->write_byte(0xD03F, 0x01); }

    TempDir roms;
    Cpu6510Dtv cpu;
    VicDtv vic{Vic::PAL};
    std::unique_ptr<Memory> mem;
};

TEST_F(MemoryDtvTest, AfterResetEveryAddressMapsToItself) {
    EXPECT_EQ(mem->dtv_ram.size(), kMb2);
    EXPECT_EQ(mem->dtv_flash.size(), kMb2);
    EXPECT_EQ(mem->read_byte(0xA000), mem->read_byte_c64_standard(0xA000));
    mem->write_byte(0x1234, 0x42);
    EXPECT_EQ(mem->ram()[0x1234], 0x42);
    EXPECT_EQ(mem->dtv_ram[0x1234], 0x42);
    // Without a Direct-to-TV processor the map is the identity as well.
    mem->cpu = nullptr;
    mem->write_byte(0x0005, 0x17);
    EXPECT_EQ(mem->ram()[0x0005], 0x17);
}

TEST_F(MemoryDtvTest, RelocationSegmentsAndKinds) {
    // Zero page moved by R10.
    cpu.set_dtv_register(10, 0x20);
    mem->write_byte(0x0005, 0x99);
    EXPECT_EQ(mem->ram()[0x2005], 0x99);
    EXPECT_EQ(mem->dtv_ram[0x2005], 0x99);
    EXPECT_NE(mem->ram()[0x0005], 0x99);
    cpu.set_dtv_register(10, 0x00);

    // The stack moved by R11.
    cpu.set_dtv_register(11, 0x12);
    mem->write_byte(0x01FF, 0x5A);
    EXPECT_EQ(mem->ram()[0x12FF], 0x5A);
    cpu.set_dtv_register(11, 0x01);

    // Segment 0 onto bank $40 of the Direct-to-TV RAM.
    cpu.set_dtv_register(12, 0x40);
    mem->dtv_ram[0x100123] = 0x3C;
    EXPECT_EQ(mem->read_byte(0x0123), 0x3C);
    mem->write_byte(0x0456, 0x3D);
    EXPECT_EQ(mem->dtv_ram[0x100456], 0x3D);
    cpu.set_dtv_register(12, 0x00);

    // Segment 0 as flash: reads and plain stores.
    cpu.set_dtv_register(8, 0x54);
    mem->dtv_flash[0x0123] = 0xF1;
    EXPECT_EQ(mem->read_byte(0x0123), 0xF1);
    mem->write_byte(0x0123, 0xF2);
    EXPECT_EQ(mem->dtv_flash[0x0123], 0xF2);
    cpu.set_dtv_register(8, 0x55);
}

TEST_F(MemoryDtvTest, RegistersCompareTheProcessorAddress) {
    extensions_on();
    vic.sprite_x[0] = 0x77;
    // Segment 1 onto $C000-$FFFF: $5000 is physical $D000, the stock VIC-II.
    cpu.set_dtv_register(13, 3);
    EXPECT_EQ(mem->read_byte(0x5000), 0x77);
    // The write reaches physical $D03F, yet the switch is left alone, since the extension
    // registers answer to the processor address $503F.
    mem->write_byte(0x503F, 0x02);
    EXPECT_TRUE(mem->dtv_extensions_enabled) << "$503F is not the extension switch";
    EXPECT_FALSE(mem->dtv_extensions_locked);
}

TEST_F(MemoryDtvTest, ExtensionSwitchAndLock) {
    EXPECT_EQ(mem->read_byte(0xD03F), 0x00);
    mem->write_byte(0xD03F, 0x01);
    EXPECT_TRUE(mem->dtv_extensions_enabled);
    // Bit 1 locks the switch: the later write of 0 is ignored and $D03F keeps reading $03 until
    // the reset clears both flags.
    mem->write_byte(0xD03F, 0x03);
    EXPECT_TRUE(mem->dtv_extensions_locked);
    mem->write_byte(0xD03F, 0x00);
    EXPECT_TRUE(mem->dtv_extensions_enabled);
    EXPECT_EQ(mem->read_byte(0xD03F), 0x03);

    mem->reset();
    EXPECT_FALSE(mem->dtv_extensions_enabled);
    EXPECT_FALSE(mem->dtv_extensions_locked);
    EXPECT_EQ(mem->read_byte(0xD03F), 0x00);
}

TEST_F(MemoryDtvTest, WithTheExtensionsOffTheStockMapAnswers) {
    // With the extensions off, $D300 is a mirror of VIC register 0 and a write to $D200 goes to
    // the VIC-II and the RAM, not the palette.
    vic.sprite_x[0] = 0x66;
    EXPECT_EQ(mem->read_byte(0xD300), 0x66) << "the VIC-II's mirror";
    mem->write_byte(0xD200, 0x05);
    EXPECT_EQ(vic.sprite_x[0], 0x05);
    EXPECT_EQ(mem->dtv_ram[0xD200], 0x05);
    EXPECT_EQ(vic.dtv_palette_regs[0], 0x00);
}

TEST_F(MemoryDtvTest, ExtraRegistersWithTheDirectToTvVic) {
    extensions_on();
    // With the extensions on, the colour register keeps all 8 bits in the Direct-to-TV copy and
    // only the low nibble in the stock one, and the RAM gets the value as well.
    mem->write_byte(0xD020, 0x37);
    EXPECT_EQ(vic.dtv_border_color, 0x37);
    EXPECT_EQ(vic.border_color & 0x0F, 0x07);
    EXPECT_EQ(mem->dtv_ram[0xD020], 0x37);
    mem->write_byte(0xD023, 0x9C);
    EXPECT_EQ(vic.dtv_background_color[2], 0x9C);
    EXPECT_EQ(vic.background_color[2] & 0x0F, 0x0C);

    mem->write_byte(0xD03C, 0x44);
    EXPECT_EQ(vic.dtv_registers[VicDtv::kD03C], 0x44);
    EXPECT_EQ(mem->read_byte(0xD03C), 0x44);
    mem->write_byte(0xD04F, 0x12);
    EXPECT_EQ(vic.dtv_registers[25], 0x12);

    mem->write_byte(0xD207, 0x07);
    EXPECT_EQ(vic.dtv_palette_regs[7], 0x07);
    EXPECT_EQ(mem->read_byte(0xD207), 0x07);
    EXPECT_EQ(mem->dtv_palette_store[7], 0x07);
    EXPECT_EQ(vic.get_color(7), 0xFF777777u);

    // $D100 is stored in its own field and also reaches the stock map's VIC mirror, but not the
    // Direct-to-TV RAM.
    mem->write_byte(0xD100, 0x21);
    EXPECT_EQ(mem->dtv_d100_value, 0x21);
    EXPECT_EQ(mem->read_byte(0xD100), 0x21);
    EXPECT_EQ(vic.sprite_x[0], 0x21) << "the stock map takes it too";
    EXPECT_NE(mem->dtv_ram[0xD100], 0x21) << "but the Direct-to-TV RAM does not";

    mem->write_byte(0xD41E, 0x1E);
    mem->write_byte(0xD41F, 0x1F);
    EXPECT_EQ(mem->read_byte(0xD41E), 0x1E);
    EXPECT_EQ(mem->read_byte(0xD41F), 0x1F);

    // With the extensions on, $D300 upwards belongs to the blitter's DMA registers and reads back
    // from them.
    mem->write_byte(0xD300 + 6, 0x03);
    EXPECT_EQ(mem->dtv_blitter->dma_registers[6], 0x03);
    EXPECT_EQ(mem->read_byte(0xD300 + 6), 0x03);
}

TEST_F(MemoryDtvTest, ExtraRegistersWithoutTheDirectToTvVic) {
    // A plain VIC-II in place of the Direct-to-TV one: $D036 reads $FF and ignores writes, while
    // $D045 is kept in the memory's own store.
    Vic plain(Vic::PAL);
    mem->vic = &plain;
    extensions_on();
    EXPECT_EQ(mem->read_byte(0xD036), 0xFF);
    mem->write_byte(0xD036, 0x11);
    EXPECT_EQ(mem->read_byte(0xD036), 0xFF);
    mem->write_byte(0xD045, 0x45);
    EXPECT_EQ(mem->read_byte(0xD045), 0x45);
    EXPECT_EQ(mem->dtv_vic_extension_store[5], 0x45);
    mem->write_byte(0xD203, 0x33);
    EXPECT_EQ(mem->read_byte(0xD203), 0x00) << "a plain VIC-II has no palette";
    // With no video chip at all, the palette store answers the read.
    mem->vic = nullptr;
    EXPECT_EQ(mem->read_byte(0xD203), 0x33);
}

TEST_F(MemoryDtvTest, ResetCopiesRamAndRestoresTheBlitter) {
    // Each register written here holds a value that differs from its reset value, so the checks
    // below show what the reset keeps and what it restores.
    extensions_on();
    mem->write_byte(0xD300 + 6, 0x09);
    mem->write_byte(0xD207, 0x07);
    mem->write_byte(0xD41E, 0x1E);
    mem->dtv_ram[0x123456] = 0xAB;
    mem->reset();
    // The copy is of the power-on pattern (the soft KERNAL fills its own cells after it).
    EXPECT_EQ(0, std::memcmp(mem->dtv_ram.data() + 0x0800, mem->ram() + 0x0800, 0x9800));
    // $1000 falls in an $FF half of the reset fill and $1080 in a $00 half, the 128-byte halves
    // shown in the memory map tests.
    EXPECT_EQ(mem->dtv_ram[0x1000], 0xFF);
    EXPECT_EQ(mem->dtv_ram[0x1080], 0x00);
    // The DMA register goes back to 1, while RAM above 64 KB, the palette store and the $D41E
    // value keep what was written.
    EXPECT_EQ(mem->dtv_blitter->dma_registers[6], 1);
    EXPECT_EQ(mem->dtv_ram[0x123456], 0xAB);
    EXPECT_EQ(mem->dtv_palette_store[7], 0x07);
    EXPECT_EQ(mem->dtv_d41e_value, 0x1E);
}

TEST_F(MemoryDtvTest, DmaFromTheProcessorSideReachesVisibleRam) {
    mem->dtv_flash[0x4000] = 'H';
    mem->dtv_flash[0x4001] = 'I';
    extensions_on();
    // Flash $004000 to RAM $000400, two bytes upwards.
    const uint8_t regs[] = {0x00, 0x40, 0x00, 0x00, 0x04, 0x40};
    for (uint8_t i = 0; i < 6; ++i) mem->write_byte(uint16_t(0xD300 + i), regs[i]);
    mem->write_byte(0xD30A, 2);
    mem->write_byte(0xD31F, 0x0D);
    EXPECT_EQ(mem->read_byte(0x0400), 'H');
    EXPECT_EQ(mem->read_byte(0x0401), 'I');
}

TEST_F(MemoryDtvTest, ResetVectorIsReadThroughTheResetMap) {
    mem->ram()[0xFFFC] = 0x00;
    // Segment 3 on bank $45 starts at $45 × $4000 = $114000, so $FFFC, at $3FFC into the segment,
    // is $117FFC.
    cpu.set_dtv_register(15, 0x45);  // segment 3 onto the Direct-to-TV RAM
    mem->dtv_ram[0x117FFC] = 0x34;
    mem->dtv_ram[0x117FFD] = 0x12;
    const uint16_t vector = uint16_t(mem->read_byte(0xFFFC) | (mem->read_byte(0xFFFD) << 8));
    EXPECT_EQ(vector, 0x1234);
    // The reset reads its vector through the stock map, not the relocated one, and puts R15 back
    // to 3.
    cpu.reset();
    EXPECT_EQ(cpu.PC, uint16_t(mem->read_byte_c64_standard(0xFFFC) | (mem->read_byte_c64_standard(0xFFFD) << 8)));
    EXPECT_EQ(cpu.dtv_register(15), 0x03);
}

// ---- the flash image ------------------------------------------------------

class DtvFlashFileTest : public MemoryDtvTest {
protected:
    // LargeImageIsCutAndLogged redirects the global log, so every test in this group restores the
    // level and the log file before the memory goes.
    void TearDown() override {
        g_log_level = 0;
        g_c64_log_file = nullptr;
        MemoryDtvTest::TearDown();
    }
};

// The file at dtv/flash.u2 in the ROM folder holds only 100 bytes: they replace the start of the
// flash, the rest keeps its bytes, and the ROM areas take the flash bytes at the same offsets.
TEST_F(DtvFlashFileTest, ShortImageKeepsTheRestAndFillsTheRomAreas) {
    mem->dtv_flash[100] = 0x5A;
    mem->dtv_flash[0xE000] = 0x4C;
    mem->dtv_flash[0xA000] = 0x94;
    mem->dtv_flash[0xD008] = 0x3C;
    const auto bytes = pattern(7, 100);
    write_file(roms.file("dtv/flash.u2"), bytes);
    EXPECT_TRUE(mem->load_dtv_flash_image());
    EXPECT_TRUE(mem->dtv_flash_loaded);
    EXPECT_EQ(mem->dtv_flash_path, roms.file("dtv/flash.u2"));
    EXPECT_EQ(std::vector<uint8_t>(mem->dtv_flash.begin(), mem->dtv_flash.begin() + 100), bytes);
    EXPECT_EQ(mem->dtv_flash[100], 0x5A);
    EXPECT_EQ(mem->rom()[0xE000], 0x4C);
    EXPECT_EQ(mem->rom()[0xA000], 0x94);
    EXPECT_EQ(mem->rom()[0xD008], 0x3C);
}

TEST_F(DtvFlashFileTest, LargeImageIsCutAndLogged) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    g_c64_log_file = log;
    g_log_level = 1;
    // The file is 3 MB; the byte at 2 MB − 1 must survive and the one at 2 MB must be cut off.
    std::vector<uint8_t> bytes(3 * 1024 * 1024, 0x11);
    bytes[kMb2 - 1] = 0x22;
    bytes[kMb2] = 0x33;
    const std::string path = roms.file("dtvrom.bin");
    write_file(path, bytes);
    EXPECT_TRUE(mem->load_dtv_rom(path));
    EXPECT_EQ(mem->dtv_flash.size(), kMb2);
    EXPECT_EQ(mem->dtv_flash[kMb2 - 1], 0x22);

    std::rewind(log);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    const std::string text(line);
    EXPECT_NE(text.find("[LOAD] C64DTV Flash ROM loaded: " + path + " (2097152 bytes)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text[4], '-') << "the line starts with the time stamp";
}

TEST_F(DtvFlashFileTest, EmptyOrMissingImage) {
    const std::string path = roms.file("flash.u2");
    write_file(path, {1, 2, 3});
    ASSERT_TRUE(mem->load_dtv_rom(path));
    write_file(path, {});
    // An empty file fails and clears the loaded flag, but the bytes from the earlier three-byte
    // load stay.
    EXPECT_FALSE(mem->load_dtv_rom(path));
    EXPECT_FALSE(mem->dtv_flash_loaded);
    EXPECT_EQ(mem->dtv_flash[0], 1) << "the flash keeps its bytes";
    EXPECT_FALSE(mem->load_dtv_rom(roms.file("missing.bin")));
    EXPECT_FALSE(mem->load_dtv_flash_image()) << "an empty file is no flash";
}

TEST_F(DtvFlashFileTest, ProfileSevenWithAndWithoutFlash) {
    // A memory of its own, built with the empty ROM folder, so the first profile load finds no
    // flash.
    Memory stock(false, false, false, false, rom_profiles::SoftKernal);
    // Without a flash file the machine type still changes and the blitter gets revision 3, but the
    // profile stays on the soft KERNAL.
    EXPECT_TRUE(stock.load_rom_profile(rom_profiles::C64DirectToTV));
    EXPECT_EQ(stock.machine_type, MachineType::C64Dtv);
    EXPECT_EQ(stock.rom_profile, rom_profiles::SoftKernal) << "no flash: the soft KERNAL stands in";
    EXPECT_EQ(stock.dtv_blitter->revision, 3u);

    // With a 64 KB flash file in the ROM folder the profile takes effect and the ROM shows the
    // flash bytes.
    write_file(roms.file("dtv/dtvrom_vantrel.bin"), pattern(3, 0x10000));
    EXPECT_TRUE(stock.load_rom_profile(rom_profiles::C64DirectToTV));
    EXPECT_EQ(stock.rom_profile, rom_profiles::C64DirectToTV);
    EXPECT_TRUE(stock.dtv_flash_loaded);
    EXPECT_EQ(stock.rom()[0xE123], pattern(3, 0x10000)[0xE123]);
}

}  // namespace
