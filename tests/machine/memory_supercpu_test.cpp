// The SuperCPU's memory map: SIMM geometry, registers and their enabling,
// bank 0 with its double writes, the mirrors, the firmware views, the access
// classes and the state block.
#include <gtest/gtest.h>

#include <sstream>

#include "core/cpu/cpu65816.h"
#include "tests/machine/memory_fixture.h"

namespace memtest {
namespace {

// The fixture links the memory map and the 65816 both ways before each test, because register
// reads such as $D0B6 consult the processor's emulation flag through mem->cpu.
class SuperCpuMemory : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        mem->cpu = &cpu;
        cpu.memory = mem.get();
    }
    // Keeps the installed bytes in image, so tests compare every mapped read against the exact
    // image that was installed.
    void install(size_t size) { mem->set_supercpu_firmware(image = pattern(7, size)); }
    // A write to $D07E turns the SuperCPU registers on; until then writes to registers such as
    // $D078 and $D0B6 are refused, as the geometry and register tests check.
    void enable_registers() { mem->supercpu_register_write(0xD07E, 0); }
    // Reads SIMM memory by SIMM bank and address, past the bank 0 map, so tests see what the SIMM
    // holds rather than what the processor would read.
    uint8_t simm(uint8_t bank, uint16_t address) { return mem->read_supercpu_banked_ram_direct(bank, address); }

    Cpu65816 cpu;
    std::vector<uint8_t> image;
};

// A failed save is recorded as a test failure, but whatever was written is still returned, so size
// checks on the result still run.
std::string saved(const Memory& m) {
    std::ostringstream out;
    EXPECT_TRUE(m.save_supercpu_state(out));
    return out.str();
}

}  // namespace

TEST_F(SuperCpuMemory, FirmwareInstallSetsTheStartValues) {
    install(0x20000);
    EXPECT_TRUE(mem->supercpu_active);
    EXPECT_TRUE(mem->firmware_present);
    EXPECT_TRUE(mem->firmware_large);
    // The SIMM memory is sized to kSimmBytes at install, whatever the image size.
    EXPECT_EQ(mem->supercpu_ram.size(), Memory::kSimmBytes);
    EXPECT_EQ(mem->mirror_mode, 0xC7);
    EXPECT_TRUE(mem->firmware_high);
    // Bank 0 shows the image at the top: the processor's vectors come from it.
    EXPECT_EQ(mem->read_byte_bank(0, 0xFFFC), image[0xFFFC]);
    EXPECT_EQ(mem->read_byte_bank(0, 0xFFFD), image[0xFFFD]);
    // The two windows copied into SIMM bank 1.
    EXPECT_EQ(simm(1, 0x6000), image[0x8000]);
    EXPECT_EQ(simm(1, 0xFFFF), image[0xFFFF]);
}

TEST_F(SuperCpuMemory, SimmGeometryFollowsD078) {
    install(0x10000);
    struct Row {
        uint8_t value;
        uint32_t column_bits, size;
        uint8_t top_bank;
    };
    // Each row gives a $D078 value and the column bits, SIMM size and top bank it must produce;
    // the $9A row gives the same geometry as 4, yet the register still reads back $9A.
    const Row rows[] = {{0, 11, 1u << 20, 15}, {1, 12, 4u << 20, 63}, {2, 12, 8u << 20, 127},
                        {3, 12, 16u << 20, 255}, {4, 13, 16u << 20, 255}, {0x9A, 13, 16u << 20, 255}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.value));
        mem->supercpu_register_write(0xD078, 0xFF);  // refused: not enabled yet
        EXPECT_EQ(mem->simm_config, 4);
        enable_registers();
        mem->supercpu_register_write(0xD078, row.value);
        EXPECT_EQ(mem->simm_column_bits, row.column_bits);
        EXPECT_EQ(mem->simm_size, row.size);
        EXPECT_EQ(mem->simm_top_bank, row.top_bank);
        EXPECT_EQ(mem->supercpu_register_read(0xD078), row.value);
        // Reinstalling puts the registers back to disabled and simm_config back to 4, which the
        // next row's refused write depends on.
        mem->set_supercpu_firmware(image);
    }
}

TEST_F(SuperCpuMemory, SimmOffsetsTakeTheRowShiftTheMaskAndTheAliases) {
    install(0x10000);
    enable_registers();
    mem->supercpu_register_write(0xD078, 0);  // 1 MB, 11 column bits, 13-bit pages
    // Under this geometry bank 1 $0800 resolves to 0x42800 rather than 0x10800, so the bank number
    // is not simply placed above the 16-bit address.
    EXPECT_EQ(mem->supercpu_resolve_simm_physical_address(1, 0x0800), 0x42800);
    // Beyond the fitted megabyte: the high address byte floats back; writes vanish.
    EXPECT_EQ(mem->supercpu_resolve_simm_physical_address(0x20, 0x0000), 0x800000);
    mem->write_supercpu_banked_ram_direct(0x20, 0x0000, 0x12);
    // The read gives 0x80, not the 0x12 just written.
    EXPECT_EQ(simm(0x20, 0x0000), 0x80);
    // -1 marks an address that resolves to no SIMM offset; bank 0 and firmware bank $F8 both give
    // it here.
    EXPECT_EQ(mem->supercpu_resolve_simm_physical_address(0, 0x0800), -1);
    EXPECT_EQ(mem->supercpu_resolve_simm_physical_address(0xF8, 0x0800), -1);  // firmware bank

    // Reinstalling restores the default geometry before the $F6/$F7 aliases are tried.
    mem->set_supercpu_firmware(image);
    // $F6 and $F7 are SIMM banks 0 and 1.
    mem->write_supercpu_banked_ram_direct(0xF6, 0x1234, 0x56);
    mem->write_supercpu_banked_ram_direct(0xF7, 0x4321, 0x65);
    EXPECT_EQ(simm(0, 0x1234), 0x56);
    EXPECT_EQ(simm(1, 0x4321), 0x65);
    // Setting the mask field directly, without a register write, shows the mask applied to the
    // resolved offset: bank $12 $0034 now resolves to 0x020034.
    mem->simm_address_mask = 0x0FFFFF;
    EXPECT_EQ(mem->supercpu_resolve_simm_physical_address(0x12, 0x0034), 0x020034);
}

TEST_F(SuperCpuMemory, RegistersNeedEnablingAndReadBackTheirState) {
    install(0x20000);
    // $D0B6 before the registers are on changes nothing.
    mem->supercpu_register_write(0xD0B6, 0);
    EXPECT_TRUE(mem->firmware_high);
    EXPECT_EQ(mem->read_byte_bank(0, 0x8000), image[0x8000]);
    EXPECT_EQ(mem->supercpu_register_read(0xD0B2), 0x07);
    EXPECT_EQ(mem->supercpu_register_read(0xD071), 0xFF);
    EXPECT_EQ(mem->supercpu_register_read(0xD0B0), 0x47);
    // The reads before enabling differ from those after: $D0B2 reads 0x07 here and 0x87 once the
    // registers are on.
    EXPECT_EQ(mem->supercpu_register_read(0xD0B6), 0x87);  // emulation mode
    cpu.debug_set_emulation_mode(false);
    // Leaving emulation mode clears only bit 7 of the $D0B6 read, which is why the fixture must
    // set mem->cpu.
    EXPECT_EQ(mem->supercpu_register_read(0xD0B6), 0x07);

    // A write to $D27E through the I/O area turns them on as $D07E does.
    mem->write_byte_bank(0, 0xD27E, 0);
    EXPECT_TRUE(mem->supercpu_registers_enabled);
    EXPECT_EQ(mem->supercpu_register_read(0xD0B2), 0x87);
    mem->supercpu_register_write(0xD0B6, 0);
    // The $D0B6 write now takes effect and clears firmware_high, so the image no longer covers
    // bank 0 $8000.
    EXPECT_FALSE(mem->firmware_high);
    // Bank 0 $8000 follows the C64 map again: SIMM bank 0.
    mem->write_supercpu_banked_ram_direct(0, 0x8000, 0x3C);
    EXPECT_EQ(mem->read_byte_bank(0, 0x8000), 0x3C);
    // The shadow is indexed by the register address's low byte and keeps the written value.
    EXPECT_EQ(mem->supercpu_register_shadow[0xB6], 0);

    mem->supercpu_register_write(0xD0B2, 0x40);  // system 1 MHz; bit 7 clear switches them off
    EXPECT_TRUE(mem->system_slow);
    EXPECT_FALSE(mem->supercpu_registers_enabled);
    // These $D07A, $D073 and $D07B writes act even though the $D0B2 write has just switched the
    // registers off, unlike the refused $D078 write.
    EXPECT_EQ(mem->supercpu_register_read(0xD0B8), 0x47);
    mem->supercpu_register_write(0xD07A, 0);
    // The $D07A write sets software_slow, seen here as bit 7 of the $D0B8 read going from 0x47 to
    // 0xC7.
    EXPECT_EQ(mem->supercpu_register_read(0xD0B8), 0xC7);
    mem->supercpu_register_write(0xD073, 0);
    mem->supercpu_register_write(0xD07B, 0);
    EXPECT_FALSE(mem->system_slow || mem->software_slow);
}

TEST_F(SuperCpuMemory, Bank0StoresReachBothCopiesAndReadsComeFromSimm) {
    install(0x10000);
    mem->write_byte_bank(0, 0x0400, 0x5A);
    EXPECT_EQ(mem->ram()[0x0400], 0x5A);  // the VIC-II's view
    EXPECT_EQ(simm(0, 0x0400), 0x5A);
    mem->write_supercpu_banked_ram_direct(0xF6, 0x0400, 0xA5);
    // Only the SIMM copy was changed, so the bank 0 read comes from SIMM and not from the C64 RAM
    // that the VIC-II sees.
    EXPECT_EQ(mem->read_byte_bank(0, 0x0400), 0xA5);

    // $0001: port, RAM and SIMM; the read is still the port.
    mem->write_byte_bank(0, 0x0001, 0x35);
    EXPECT_EQ(mem->port_data, 0x35);
    EXPECT_EQ(mem->ram()[0x0001], 0x35);
    EXPECT_EQ(simm(0, 0x0001), 0x35);
    EXPECT_TRUE(mem->kernal_area_ram);
    mem->write_supercpu_banked_ram_direct(0xF6, 0x0001, 0x00);
    // Changing SIMM $0001 has no effect on the read, which still comes from the processor port.
    EXPECT_EQ(mem->read_byte_bank(0, 0x0001), mem->effective_port_value());

    // Host writes through the no-I/O path reach the 65816 too.
    mem->write_byte_no_io(0x1000, 0x77);
    EXPECT_EQ(mem->read_byte_bank(0, 0x1000), 0x77);
    // $1000-$5FFF read SIMM bank 1 while bank1_low_ram is set.
    enable_registers();
    // This register write sets bank1_low_ram, and the $1000 read then comes from SIMM bank 1.
    mem->supercpu_register_write(0xD0BE, 0);
    mem->write_supercpu_banked_ram_direct(1, 0x1000, 0x88);
    EXPECT_EQ(mem->read_byte_bank(0, 0x1000), 0x88);
    EXPECT_EQ(mem->supercpu_register_read(0xD0BD), 0x87);
}

TEST_F(SuperCpuMemory, FirmwareBanksWrapAndDropWrites) {
    install(0x18000);  // 96 KB: not a power of two
    const uint32_t v = 0xF90010;
    // The full 24-bit address indexes the image modulo its size: $F90010 mod $18000 = $10, so a 96
    // KB image still maps a defined byte.
    EXPECT_EQ(mem->read_byte_bank(0xF9, 0x0010), image[v % image.size()]);
    mem->write_byte_bank(0xF9, 0x0010, uint8_t(~image[v % image.size()]));
    // The complemented write is dropped; the read returns the image byte unchanged.
    EXPECT_EQ(mem->read_byte_bank(0xF9, 0x0010), image[v % image.size()]);
    install(0x20000);
    EXPECT_EQ(mem->read_byte_bank(0xFF, 0xFFFF), image[0x1FFFF]);
    // With a 128 KB image, $F80000 mod $20000 is 0, so bank $F8 starts at image offset 0 and
    // $FF:FFFF lands on the image's last byte.
    EXPECT_EQ(mem->read_byte_bank(0xF8, 0x1234), image[0x01234]);
}

TEST_F(SuperCpuMemory, FirmwareViewOfSmallAndLargeImages) {
    install(0x2000);
    EXPECT_FALSE(mem->firmware_large);
    EXPECT_EQ(mem->supercpu_firmware_read(0xE123), image[0x0123]);
    // An 8 KB image covers only $E000-$FFFF: $E123 reads image $0123 and $D123 outside it reads
    // 0xFF.
    EXPECT_EQ(mem->supercpu_firmware_read(0xD123), 0xFF);
    // Bank 0's KERNAL area shows it while the KERNAL ROM is banked in.
    EXPECT_EQ(mem->read_byte_bank(0, 0xFFFC), image[0x1FFC]);
    mem->set_supercpu_firmware({});
    // An empty image leaves nothing mapped, so firmware reads give 0xFF.
    EXPECT_EQ(mem->supercpu_firmware_read(0xE000), 0xFF);

    install(0x10000);
    EXPECT_EQ(mem->supercpu_firmware_read(0x9000), image[0x9000]);
    enable_registers();
    mem->supercpu_register_write(0xD0B6, 0);
    // With the registers on, $E000-$FFFF show SIMM bank 1 at the address AND $7FFF.
    EXPECT_EQ(mem->supercpu_firmware_read(0xE000), image[0x8000]);
    EXPECT_EQ(mem->read_byte_bank(0, 0xE000), image[0x8000]);
    mem->supercpu_register_write(0xD07F, 0);
    // After the $D07F write the AND is no longer applied: $E000 reads bank 1 $E000, which holds
    // image $E000.
    EXPECT_EQ(mem->supercpu_firmware_read(0xE000), image[0xE000]);  // SIMM offset $1E000
}

TEST_F(SuperCpuMemory, MirrorCopiesChipWritesToBank1AndRamToTheC64) {
    install(0x10000);
    mem->supercpu_mirror_bank0_write(0xD020, 0x07);
    EXPECT_EQ(simm(1, 0xD020), 0x07);
    // Without the registers enabled the write is not copied at $D600, $DE00 or $D280; once they
    // are on, $D280 is copied.
    for (const uint16_t a : {0xD600, 0xDE00, 0xD280}) {
        mem->supercpu_mirror_bank0_write(a, 0x09);
        EXPECT_NE(simm(1, a), 0x09) << std::hex << a;
    }
    enable_registers();
    mem->supercpu_mirror_bank0_write(0xD280, 0x09);
    EXPECT_EQ(simm(1, 0xD280), 0x09);

    // The RAM copy follows the mirrored page range and its exceptions.
    mem->supercpu_mirror_bank0_write(0x1000, 0x11);
    EXPECT_EQ(mem->ram()[0x1000], 0x11);
    mem->bank1_low_ram = true;
    mem->supercpu_mirror_bank0_write(0x1000, 0x22);
    // With bank1_low_ram set the RAM copy at $1000 is skipped, so the earlier 0x11 stays.
    EXPECT_EQ(mem->ram()[0x1000], 0x11);

    struct Row {
        uint8_t mode;
        uint16_t address;
        bool mirrored;
    };
    // Pairs differing in one bit isolate it: going from $C7 to $C6 makes $0100 mirrored, and going
    // from $84 to $80 makes $0400 mirrored.
    const Row rows[] = {{0x00, 0x8000, true},  {0x00, 0x4000, false}, {0x40, 0x7FFF, true},
                        {0xC7, 0x0100, false}, {0xC6, 0x0100, true},  {0x84, 0x0400, false},
                        {0x80, 0x0400, true},  {0x44, 0xC000, true},  {0x05, 0x0100, false}};
    for (const Row& row : rows) {
        mem->mirror_mode = row.mode;
        EXPECT_EQ(mem->supercpu_address_is_mirrored(row.address), row.mirrored)
            << std::hex << int(row.mode) << " " << row.address;
    }
}

TEST_F(SuperCpuMemory, AccessClasses) {
    install(0x10000);
    struct Row {
        uint8_t bank;
        uint16_t address;
        bool write;
        uint8_t cls;
    };
    // Reads and writes to the same address can take different classes: $DC0D reads as I/O but
    // writes as a CIA write, and $1000 reads plain but writes mirrored.
    const Row rows[] = {
        {0x00, 0xD020, false, Memory::kScpuIo},     {0x00, 0xDC0D, false, Memory::kScpuIo},
        {0x00, 0xDC0D, true, Memory::kScpuCiaWrite}, {0x00, 0xFF00, true, Memory::kScpuFf00Write},
        {0x00, 0x0100, true, Memory::kScpuMirroredWrite}, {0x00, 0x1000, true, Memory::kScpuMirroredWrite},
        {0x00, 0x1000, false, Memory::kScpuPlain},  {0x00, 0x8000, false, Memory::kScpuFirmware},
        {0x02, 0x1000, false, Memory::kScpuSimm},   {0xF8, 0x0000, false, Memory::kScpuFirmware},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mem->classify_supercpu_fast_access(row.bank, row.address, row.write), row.cls)
            << std::hex << int(row.bank) << ":" << row.address;
    }
    mem->supercpu_active = false;
    // With the SuperCPU inactive every access classifies as plain, even an I/O address.
    EXPECT_EQ(mem->classify_supercpu_fast_access(0, 0xD020, false), Memory::kScpuPlain);
}

TEST_F(SuperCpuMemory, StateBlockRoundTripsByteForByte) {
    install(0x10000);
    enable_registers();
    mem->supercpu_register_write(0xD078, 1);
    mem->supercpu_register_write(0xD0B4, 0x40);
    mem->supercpu_register_write(0xD07A, 0);
    mem->supercpu_reserved_block[12345] = 0x42;
    // Spreads 4096 writes over SIMM banks 0 to 199 at addresses stepping by 37, so the saved SIMM
    // contents are not all zero.
    for (uint32_t i = 0; i < 4096; ++i) mem->write_supercpu_banked_ram_direct(uint8_t(i % 200), uint16_t(i * 37), uint8_t(i));
    const std::string first = saved(*mem);
    // 16,908,832 = 16,777,216 bytes of SIMM plus the 131,616-byte block saved with no SIMM memory.
    ASSERT_EQ(first.size(), 16'908'832u);

    // A fresh memory with no firmware installed must accept the block and save back the identical
    // bytes.
    Memory other(false, false, false, false, rom_profiles::StockKernal);
    std::istringstream in(first);
    ASSERT_TRUE(other.load_supercpu_state(in));
    EXPECT_EQ(saved(other), first);
    EXPECT_EQ(other.mirror_mode, mem->mirror_mode);
    EXPECT_TRUE(other.software_slow);
}

TEST_F(SuperCpuMemory, StateBlockWithBadSizesIsRefusedWhole) {
    const std::string good = saved(*mem);  // no SIMM memory yet: n = 0
    ASSERT_EQ(good.size(), 131'616u);
    // Patches a little-endian 32-bit value into a copy of the good block at the given byte offset.
    auto with_u32 = [&good](size_t at, uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
        return s;
    };
    const std::string cases[] = {
        with_u32(0, 2),                      // version
        with_u32(131'612, 1000),             // SIMM length neither 0 nor 16 MB
        with_u32(14, Memory::kSimmBytes + 1),  // simm_size past the memory
        with_u32(10, 25),                    // column bits
        with_u32(18, 25),                    // page bits
        with_u32(22, 0x1000000),             // address mask
        good.substr(0, 600),                 // cut short
    };
    // A marker value that each refused load must leave in place, along with simm_size, so no part
    // of a bad block is applied.
    mem->mirror_mode = 0x12;
    for (const std::string& bytes : cases) {
        std::istringstream in(bytes);
        EXPECT_FALSE(mem->load_supercpu_state(in));
        EXPECT_EQ(mem->mirror_mode, 0x12);
        EXPECT_EQ(mem->simm_size, Memory::kSimmBytes);
    }
    std::istringstream in(good);
    EXPECT_TRUE(mem->load_supercpu_state(in));
    // The good block brings back the 0xC7 it was saved with.
    EXPECT_EQ(mem->mirror_mode, 0xC7);
}

}  // namespace memtest
