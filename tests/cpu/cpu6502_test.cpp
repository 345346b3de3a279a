// The drive processor: its memory windows, SO input, reset and stepping.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/cpu/cpu6502.h"

namespace {

struct DriveRig {
    Cpu6502 cpu;
    std::array<uint8_t, 0x0800> ram{};
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x4000, 0xEA);
    std::vector<uint16_t> io_reads, io_writes;

    DriveRig() {
        cpu.read_override = [this](uint16_t address) {
            io_reads.push_back(address);
            return uint8_t(0x5A);
        };
        cpu.write_override = [this](uint16_t address, uint8_t) { io_writes.push_back(address); };
        cpu.ram = ram.data();
        cpu.ram_mask = 0x07FF;
        cpu.rom = rom.data();
        cpu.rom_size = rom.size();
        cpu.rom_base = 0xC000;
        rom[0x3FFC] = 0x00;  // reset vector $C000
        rom[0x3FFD] = 0xC0;
    }
};

TEST(Cpu6502, ConstructionState) {
    Cpu6502 cpu;
    EXPECT_EQ(cpu.PC, 0xFFFF);
    EXPECT_EQ(cpu.SP, 0xFD);
    EXPECT_EQ(cpu.flags(), 0x34);
    EXPECT_EQ(cpu.cycle_count, 6u);
    EXPECT_STREQ(cpu.backend_name(), "6502");
    EXPECT_FALSE(cpu.dtv_mode());
}

TEST(Cpu6502, Windows) {
    DriveRig rig;
    rig.ram[0x0005] = 0x11;
    EXPECT_EQ(rig.cpu.load_byte(0x0805), 0x11) << "RAM mirrors through the mask";
    rig.cpu.store_byte(0x17FF, 0x22);
    EXPECT_EQ(rig.ram[0x07FF], 0x22);

    // $0000-$0004 go to the I/O callbacks while they are installed.
    rig.ram[0x0001] = 0x33;
    EXPECT_EQ(rig.cpu.load_byte(0x0001), 0x5A);
    rig.cpu.store_byte(0x0004, 0x44);
    EXPECT_EQ(rig.io_reads, std::vector<uint16_t>{0x0001});
    EXPECT_EQ(rig.io_writes, std::vector<uint16_t>{0x0004});

    // ROM is served without the callback; writes there vanish.
    rig.rom[0x0010] = 0x77;
    EXPECT_EQ(rig.cpu.load_byte(0xC010), 0x77);
    rig.cpu.store_byte(0xC010, 0x00);
    EXPECT_EQ(rig.rom[0x0010], 0x77);
    EXPECT_EQ(rig.io_reads.size(), 1u);
    EXPECT_EQ(rig.io_writes.size(), 1u);

    // Everything else is I/O.
    EXPECT_EQ(rig.cpu.load_byte(0x1C00), 0x5A);
    EXPECT_EQ(rig.io_reads.back(), 0x1C00);

    // Past the end of a short ROM reads $FF.
    rig.cpu.rom_size = 0x100;
    EXPECT_EQ(rig.cpu.load_byte(0xD000), 0xFF);

    // Without callbacks the low addresses are RAM, the rest $FF.
    rig.cpu.read_override = nullptr;
    rig.cpu.write_override = nullptr;
    rig.cpu.store_byte(0x0001, 0x66);
    EXPECT_EQ(rig.cpu.load_byte(0x0001), 0x66);
    EXPECT_EQ(rig.cpu.load_byte(0x1C00), 0xFF);
}

TEST(Cpu6502, ResetTakesTheRomVector) {
    DriveRig rig;
    rig.cpu.set_so_line(true);
    rig.cpu.reset();
    EXPECT_EQ(rig.cpu.PC, 0xC000);
    EXPECT_EQ(rig.cpu.SP, 0xFD);
    EXPECT_EQ(rig.cpu.cycle_count, 6u);
    EXPECT_FALSE(rig.cpu.so_line);
    EXPECT_FALSE(rig.cpu.so_edge_pending);
}

// The byte-ready loop of a drive ROM: BVC * ; CLV. Each rising SO edge sets
// V before the next cycle; holding SO high sets it only once.
TEST(Cpu6502, SoEdgeSetsOverflowBeforeTheNextCycle) {
    DriveRig rig;
    rig.rom[0x0000] = 0x50;  // $C000 BVC $C000
    rig.rom[0x0001] = 0xFE;
    rig.rom[0x0002] = 0xB8;  // CLV
    rig.rom[0x0003] = 0x50;  // $C003 BVC $C003
    rig.rom[0x0004] = 0xFE;
    rig.cpu.reset();

    rig.cpu.set_so_line(true);
    EXPECT_FALSE(rig.cpu.V) << "set_so_line alone does not touch V";
    rig.cpu.bus_ready = false;
    rig.cpu.execute_cycle();
    EXPECT_TRUE(rig.cpu.V);
    EXPECT_TRUE(rig.cpu.bus_ready) << "nothing holds the drive's bus";
    while (!rig.cpu.execute_cycle()) {}
    EXPECT_EQ(rig.cpu.PC, 0xC002) << "the branch fell through";
    rig.cpu.step();  // CLV
    for (int i = 0; i < 10; ++i) rig.cpu.step();
    EXPECT_EQ(rig.cpu.PC, 0xC003) << "SO still high: no second edge";
    rig.cpu.set_so_line(false);
    rig.cpu.set_so_line(true);
    rig.cpu.step();
    EXPECT_EQ(rig.cpu.PC, 0xC005);
}

TEST(Cpu6502, StepFeedsTheDriveClock) {
    DriveRig rig;
    rig.rom[0x0000] = 0xAD;  // LDA $0805
    rig.rom[0x0001] = 0x05;
    rig.rom[0x0002] = 0x08;
    rig.ram[0x0005] = 0x42;
    rig.cpu.reset();
    uint32_t ticks = 0;
    rig.cpu.retire_hook = [&](uint32_t cycles) { ticks += cycles; };
    EXPECT_EQ(rig.cpu.step(), 4u);
    EXPECT_EQ(ticks, 4u);
    EXPECT_EQ(rig.cpu.A, 0x42);
    EXPECT_EQ(rig.cpu.cycle_count, 10u);
}

}  // namespace
