// Cartridge hardware on the bus: what each type drives, what its registers
// do, and what a reset brings back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine/cartridge.h"
#include "tests/machine/cartridge_fixture.h"

using cart_test::banked_rom;
using cart_test::CartridgeTest;
using vantrel::test::CrtPacket;
using Mode = CartridgeMode;

namespace {

constexpr uint16_t kNotDriven = 0;
uint16_t drives(uint8_t v) { return uint16_t(0x100 | v); }

class CartridgeBus : public CartridgeTest {};

}  // namespace

TEST_F(CartridgeBus, ModeOffDrivesNoRomWhileIoRulesStillRun) {
    struct Case {
        uint16_t type;
        uint16_t io_address;
        uint16_t io_result;
    };
    const Case cases[] = {
        {Cartridge::kNormal, 0xDE00, kNotDriven},
        {Cartridge::kOcean, 0xDF00, kNotDriven},
        {Cartridge::kEasyflash, 0xDF03, drives(0xFF)},  // its RAM at I/O 2
        {Cartridge::kKcsPower, 0xDE10, drives(0x1E)},   // ROML's last pages
        {Cartridge::kExpert, 0xDF00, kNotDriven},
        {Cartridge::kMach5, 0xDF10, drives(0x1F)},
        {Cartridge::kMmc64, 0xDF13, drives(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        load(c.type, banked_rom(2));
        cart.exrom = 1;
        cart.game = 1;
        for (const uint16_t a : {0x8000, 0x9FFF, 0xA000, 0xE000, 0xFFFC}) EXPECT_EQ(cart.read(uint16_t(a)), kNotDriven) << a;
        EXPECT_EQ(cart.read(c.io_address), c.io_result);
    }
    // A rule that acts on an I/O read acts with the mode off too.
    load(Cartridge::kGs, banked_rom(6));
    cart.exrom = cart.game = 1;
    EXPECT_EQ(cart.read(0xDE05), kNotDriven);
    EXPECT_EQ(cart.bank, 5);
}

TEST_F(CartridgeBus, BankLookupDrivesOnlyWhatAChipHolds) {
    load(Cartridge::kNormal, {{std::vector<uint8_t>(0x100, 0x77), 0, 0xDE00}, {std::vector<uint8_t>(0x1000, 0x11)}},
         Mode::K16);
    EXPECT_EQ(cart.read(0xDE42), drives(0x77));  // a chip that covers I/O 1 is read there
    EXPECT_EQ(cart.read(0xDF00), kNotDriven);
    EXPECT_EQ(cart.read(0x8FFF), drives(0x11));
    EXPECT_EQ(cart.read(0x9000), kNotDriven);  // past the 4 KB chip
    EXPECT_EQ(cart.read(0xA000), kNotDriven);  // no ROMH
    cart.bank = 1;
    EXPECT_EQ(cart.read(0x8000), kNotDriven);
}

// Register writes of the bank-switching types without RAM, each from lines
// the write leads away from.
TEST_F(CartridgeBus, BankSwitchingWrites) {
    struct Case {
        const char* what;
        uint16_t type;
        Mode start;
        uint16_t address;
        uint8_t value;
        uint16_t bank;
        Mode mode;
    };
    const Case cases[] = {
        {"OCEAN I/O 1", Cartridge::kOcean, Mode::K8, 0xDE00, 0x85, 5, Mode::K8},
        {"OCEAN I/O 2", Cartridge::kOcean, Mode::K8, 0xDF00, 0x45, 5, Mode::K8},
        {"GMOD2", Cartridge::kGmod2, Mode::K8, 0xDE00, 0xFF, 0x3F, Mode::K8},
        {"MAGIC_DESK I/O 1", Cartridge::kMagicDesk, Mode::K8, 0xDE00, 0x43, 3, Mode::K8},
        {"MAGIC_DESK ignores I/O 2", Cartridge::kMagicDesk, Mode::K8, 0xDF00, 0x03, 0, Mode::K8},
        {"FUNPLAY off", Cartridge::kFunplay, Mode::K8, 0xDE00, 0x86, 0, Mode::Off},
        {"FUNPLAY bank 9", Cartridge::kFunplay, Mode::Off, 0xDE00, 0x09, 9, Mode::K8},
        {"GS takes the address", Cartridge::kGs, Mode::K8, 0xDE07, 0x00, 7, Mode::K8},
        {"DINAMIC ignores writes", Cartridge::kDinamic, Mode::K8, 0xDE07, 0x07, 0, Mode::K8},
        {"COMAL80 bank", Cartridge::kComal80, Mode::Off, 0xDE00, 0x0D, 5, Mode::K16},
        {"COMAL80 off", Cartridge::kComal80, Mode::K16, 0xDE00, 0x41, 1, Mode::Off},
        {"P64", Cartridge::kP64, Mode::K8, 0xDF00, 0x3F, 0x1F, Mode::Off},
        {"P64 ignores I/O 1", Cartridge::kP64, Mode::K8, 0xDE00, 0x23, 0, Mode::K8},
        {"SUPER_GAMES", Cartridge::kSuperGames, Mode::K16, 0xDF00, 0x06, 2, Mode::Off},
        {"SIMONS_BASIC", Cartridge::kSimonsBasic, Mode::K8, 0xDE00, 0, 0, Mode::K16},
        {"KINGSOFT", Cartridge::kKingsoft, Mode::K16, 0xDE00, 0, 0, Mode::Ultimax},
        {"WARPSPEED I/O 1", Cartridge::kWarpspeed, Mode::Off, 0xDE00, 0, 0, Mode::K16},
        {"WARPSPEED I/O 2", Cartridge::kWarpspeed, Mode::K16, 0xDF00, 0, 0, Mode::Off},
        {"MACH5 I/O 1", Cartridge::kMach5, Mode::Off, 0xDE00, 0, 0, Mode::K8},
        {"MACH5 I/O 2", Cartridge::kMach5, Mode::K8, 0xDF00, 0, 0, Mode::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.type, banked_rom(10, false));
        cart.exrom = cart_test::mode_exrom(c.start);
        cart.game = cart_test::mode_game(c.start);
        cart.write(c.address, c.value);
        EXPECT_EQ(cart.bank, c.bank);
        EXPECT_EQ(cart.mode(), c.mode) << cart_test::mode_name(cart.mode());
    }
    // FUNPLAY's bank 9 is the image's bank 9 in 8K mode.
    load(Cartridge::kFunplay, banked_rom(10, false));
    cart.write(0xDE00, 0x09);
    EXPECT_EQ(cart.read(0x8100), drives(0x49));
}

TEST_F(CartridgeBus, MagicDesk16AndSuperGamesRegisters) {
    std::vector<CrtPacket> rom = banked_rom(5);  // largest bank 4: mask 7
    load(Cartridge::kMagicDesk16, rom);
    cart.write(0xDE00, 0xFD);
    EXPECT_EQ(cart.magic_desk16_register, 0x85);
    EXPECT_EQ(cart.bank, 5);
    EXPECT_EQ(cart.mode(), Mode::Off);
    cart.write(0xDE00, 0x04);
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0xA000), drives(0x84));

    load(Cartridge::kSuperGames, banked_rom(4));
    cart.write(0xDF00, 0x0B);  // bank 3, locked
    EXPECT_EQ(cart.bank, 3);
    EXPECT_TRUE(cart.super_games.locked);
    cart.write(0xDF00, 0x04);
    EXPECT_EQ(cart.bank, 3);
    EXPECT_EQ(cart.mode(), Mode::K16);
    cart.reset_state();
    EXPECT_FALSE(cart.super_games.locked);
}

// Types that switch on reads of I/O; such reads drive nothing.
TEST_F(CartridgeBus, BankSwitchingReads) {
    struct Case {
        const char* what;
        uint16_t type;
        uint16_t address;
        uint16_t result;
        uint16_t bank;
        Mode mode;
    };
    const Case cases[] = {
        {"GS", Cartridge::kGs, 0xDE05, kNotDriven, 5, Mode::K8},
        {"DINAMIC", Cartridge::kDinamic, 0xDE1A, kNotDriven, 0x0A, Mode::K8},
        {"SIMONS_BASIC", Cartridge::kSimonsBasic, 0xDE00, kNotDriven, 0, Mode::K8},
        {"KINGSOFT", Cartridge::kKingsoft, 0xDE00, kNotDriven, 0, Mode::K16},
        {"WESTERMANN", Cartridge::kWestermann, 0xDF00, kNotDriven, 0, Mode::K8},
        {"ROSS I/O 1", Cartridge::kRoss, 0xDE00, kNotDriven, 1, Mode::K16},
        {"ROSS I/O 2", Cartridge::kRoss, 0xDF00, kNotDriven, 0, Mode::Off},
        {"WARPSPEED window", Cartridge::kWarpspeed, 0xDE10, drives(0x1E), 0, Mode::K16},
        {"MIKRO_ASSEMBLER window", Cartridge::kMikroAssembler, 0xDF10, drives(0x1F), 0, Mode::K8},
        {"FINAL_III window", Cartridge::kFinal3, 0xDFFF, drives(0x1F), 0, Mode::K16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.type, banked_rom(16));
        if (c.type == Cartridge::kKingsoft) cart.write(0xDE00, 0);  // Ultimax first
        EXPECT_EQ(cart.read(c.address), c.result);
        EXPECT_EQ(cart.bank, c.bank);
        EXPECT_EQ(cart.mode(), c.mode) << cart_test::mode_name(cart.mode());
    }
    // A window byte the image lacks reads 0, driven.
    load(Cartridge::kMach5, {{std::vector<uint8_t>(0x1000, 0x42)}});
    EXPECT_EQ(cart.read(0xDE00), drives(0));
    EXPECT_EQ(cart.read(0xDF00), drives(0));
    // ROSS with a single bank stays there.
    load(Cartridge::kRoss, banked_rom(1));
    cart.read(0xDE00);
    EXPECT_EQ(cart.bank, 0);
}

TEST_F(CartridgeBus, ZaxxonMirrorsItsFourKilobyteRomAndBanksRomhByA12) {
    std::vector<uint8_t> rom(0x1000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7);
    load(Cartridge::kZaxxon, {{rom}, {std::vector<uint8_t>(0x2000, 0xA0), 0, 0xA000},
                              {std::vector<uint8_t>(0x2000, 0xA1), 1, 0xA000}});
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0x8123), drives(rom[0x123]));
    EXPECT_EQ(cart.bank, 0);
    EXPECT_EQ(cart.read(0xA000), drives(0xA0));
    EXPECT_EQ(cart.read(0x9123), drives(rom[0x123]));
    EXPECT_EQ(cart.bank, 1);
    EXPECT_EQ(cart.read(0xA000), drives(0xA1));

    // An 8 KB ROM is read straight.
    std::vector<uint8_t> big(0x2000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i >> 8);
    load(Cartridge::kZaxxon, {{big}});
    EXPECT_EQ(cart.read(0x9123), drives(0x11));
}

TEST_F(CartridgeBus, KcsPowerStatusRamAndLines) {
    load(Cartridge::kKcsPower, banked_rom(1), Mode::K8);
    EXPECT_EQ(cart.mode(), Mode::K8) << "the header's lines stand at load";
    EXPECT_EQ(cart.read(0xDE02), drives(0x1E));
    EXPECT_EQ(cart.mode(), Mode::Off);
    EXPECT_EQ(cart.read(0xDF80), drives(0xC0));
    cart.write(0xDE00, 0x99);
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0xDFFF), drives(0x00));
    cart.write(0xDE02, 0);
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(cart.read(0xDF80), drives(0x80));
    cart.read(0xDE00);
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.read(0xDF80), drives(0x40));

    cart.write(0xDF7F, 0x5A);
    cart.write(0xDF80, 0x00);  // the status byte takes no writes
    EXPECT_EQ(cart.read(0xDF7F), drives(0x5A));
    EXPECT_EQ(cart.read(0xDF00), drives(0xFF));
    cart.reset_state();
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0xDF80), drives(0x00));
}

TEST_F(CartridgeBus, Final3RegisterLinesAndNmi) {
    load(Cartridge::kFinal3, banked_rom(4));
    EXPECT_EQ(cart.mode(), Mode::K16);
    cart.write(0xDFFE, 0x13);  // only $DFFF is the register
    EXPECT_EQ(cart.bank, 0);
    cart.write(0xDFFF, 0x12);  // bank 2, EXROM high, GAME low
    EXPECT_EQ(cart.bank, 2);
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(cart.read(0xDE10), drives(0x1E));
    cart.write(0xDFFF, 0xB1);  // bit 7 hides the register
    EXPECT_EQ(cart.bank, 1);
    EXPECT_EQ(cart.mode(), Mode::Off);
    cart.write(0xDFFF, 0x00);
    EXPECT_EQ(cart.bank, 1);
    cart.reset_state();
    EXPECT_TRUE(cart.final3.writable);
    EXPECT_EQ(cart.bank, 0);

    // A frozen board (from a saved state) holds NMI and Ultimax until bit 6 is written.
    cart.final3.freeze = true;
    cart.write(0xDFFF, 0x00);
    EXPECT_TRUE(cart.nmi_line);
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    cart.write(0xDFFF, 0x40);
    EXPECT_FALSE(cart.nmi_line);
    EXPECT_FALSE(cart.final3.freeze);
    EXPECT_EQ(cart.mode(), Mode::K16);
}

TEST_F(CartridgeBus, ActionReplayControlRamAndKill) {
    load(Cartridge::kActionReplay, banked_rom(4, false));
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.read(0xDE00), kNotDriven);
    EXPECT_EQ(cart.read(0xDF00), drives(0x1F));  // ROML's last page

    cart.write(0xDE00, 0x20 | 0x10 | 0x01);  // RAM, bank 2, 16K
    EXPECT_EQ(cart.bank, 2);
    EXPECT_EQ(cart.mode(), Mode::K16);
    cart.write(0x8001, 0x12);
    cart.write(0xDF02, 0x34);
    EXPECT_EQ(cart.read(0x8001), drives(0x12));
    EXPECT_EQ(cart.read(0xDF02), drives(0x34));
    EXPECT_EQ(cart.action_replay.ram[0x1F02], 0x34);

    cart.write(0xDE00, 0x03);  // Ultimax: ROML also at $E000
    EXPECT_EQ(cart.read(0xE010), drives(0x40));
    EXPECT_EQ(cart.read(0xFF00), drives(0x1F));

    cart.write(0xDE00, 0x04);  // bit 2 takes the board off the bus
    EXPECT_FALSE(cart.is_enabled());
    EXPECT_FALSE(cart.maps_address(0x8000));
    cart.write(0xDE00, 0x00);
    EXPECT_FALSE(cart.is_enabled());
    for (const uint16_t a : {0x8000, 0xDF00, 0xDE00}) EXPECT_EQ(cart.read(uint16_t(a)), kNotDriven) << a;
    cart.reset_state();
    EXPECT_TRUE(cart.is_enabled());
    EXPECT_EQ(cart.read(0x8010), drives(0x40));
}

// The extended register at $DE01: the map that moves the board's memory
// from I/O 2 into I/O 1, the clock port's place there, the bank bits
// mirrored, and the bits that take one write after a reset.
TEST_F(CartridgeBus, RetroReplayExtendedRegister) {
    load(Cartridge::kRetroReplay, banked_rom(8, false));
    // Each bank's I/O windows name their bank.
    for (CrtChip& chip : cart.chips) {
        chip.data[0x1E20] = uint8_t(0xE0 + chip.bank);
        chip.data[0x1F20] = uint8_t(0xF0 + chip.bank);
    }
    const struct Step {
        uint16_t address;
        uint8_t value;
        uint16_t bank;
        uint16_t status, io1, io2, clock_port;  // reads of $DE00, $DE20, $DF20, $DE05
    } steps[] = {
        // Standard map: ROM in I/O 2 only.
        {0, 0, 0, drives(0x00), kNotDriven, drives(0xF0), kNotDriven},
        // REU-compatible map: ROM in I/O 1 past the registers, I/O 2 free.
        {0xDE01, 0x40, 0, drives(0x40), drives(0xE0), kNotDriven, drives(0x1E)},
        // Bank bits from $DE01 as from $DE00; the map stays, AllowBank is refused.
        {0xDE01, 0x8A, 5, drives(0xC8), drives(0xE5), kNotDriven, drives(0x1E)},
        {0xDE00, 0x10, 2, drives(0x50), drives(0xE2), kNotDriven, drives(0x1E)},
        // The clock port can still be switched: $DE02-$DE0F are its.
        {0xDE01, 0x01, 0, drives(0x40), drives(0xE0), kNotDriven, kNotDriven},
        {0xDE01, 0x00, 0, drives(0x40), drives(0xE0), kNotDriven, drives(0x1E)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.address << " " << int(s.value));
        if (s.address != 0) cart.write(s.address, s.value);
        EXPECT_EQ(cart.bank, s.bank);
        EXPECT_EQ(cart.read(0xDE00), s.status);
        EXPECT_EQ(cart.read(0xDE01), s.status);
        EXPECT_EQ(cart.read(0xDE20), s.io1);
        EXPECT_EQ(cart.read(0xDF20), s.io2);
        EXPECT_EQ(cart.read(0xDE05), s.clock_port);
    }
    EXPECT_EQ(cart.mode(), Mode::K8) << "$DE01 leaves the lines alone";

    // A reset forgets the register and takes a new first write.
    cart.reset_state();
    EXPECT_EQ(cart.read(0xDE00), drives(0x00));
    EXPECT_EQ(cart.read(0xDF20), drives(0xF0));
    cart.write(0xDE01, 0x42);  // REU map and AllowBank
    EXPECT_EQ(cart.read(0xDE00), drives(0x42));

    // RAM in I/O follows the bank with AllowBank, else stays in bank 0.
    cart.write(0xDE00, 0x20 | 0x08);  // RAM, bank 1
    cart.write(0xDE30, 0x77);
    EXPECT_EQ(cart.retro_replay.ram[1 * 0x2000 + 0x1E30], 0x77);
    EXPECT_EQ(cart.read(0xDE30), drives(0x77));
    cart.write(0xDF30, 0x55);  // I/O 2 is not the board's in this map
    EXPECT_EQ(cart.retro_replay.ram[1 * 0x2000 + 0x1F30], 0xFF);
    cart.reset_state();
    cart.write(0xDE01, 0x40);
    cart.write(0xDE00, 0x20 | 0x08);
    cart.write(0xDE30, 0x78);
    EXPECT_EQ(cart.retro_replay.ram[0x1E30], 0x78);
    EXPECT_EQ(cart.read(0xDE30), drives(0x78));
}

TEST_F(CartridgeBus, RetroReplayBanksItsRamAndKillsItselfLast) {
    load(Cartridge::kRetroReplay, banked_rom(8, false));
    cart.write(0xDE00, 0x80 | 0x20 | 0x08);  // bank 5, RAM
    EXPECT_EQ(cart.bank, 5);
    cart.write(0x9FFF, 0x66);
    cart.write(0xDF01, 0x67);
    EXPECT_EQ(cart.retro_replay.ram[1 * 0x2000 + 0x1FFF], 0x66);  // RAM bank = bank AND 3
    EXPECT_EQ(cart.retro_replay.ram[0x1F01], 0x67) << "I/O keeps RAM bank 0 until AllowBank";
    EXPECT_EQ(cart.read(0x9FFF), drives(0x66));
    EXPECT_EQ(cart.read(0xDF01), drives(0x67));
    cart.write(0xDE00, 0x00);
    EXPECT_EQ(cart.read(0x8100), drives(0x40));

    // The kill bit applies after the rest of the write: the lines still move.
    cart.write(0xDE00, 0x04 | 0x01);
    EXPECT_FALSE(cart.is_enabled());
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0x8100), kNotDriven);
    cart.reset_state();
    EXPECT_TRUE(cart.is_enabled());
    EXPECT_EQ(cart.mode(), Mode::K8);
}

// One ROM answers ROML and ROMH: ROMH shows the selected bank's 8 KB at
// $A000 in 16K mode and at $E000 in Ultimax, the processor's vectors with
// it; the RAM bit replaces ROML only.
TEST_F(CartridgeBus, RetroReplayRomhShowsTheSelectedBank) {
    load(Cartridge::kRetroReplay, banked_rom(2, false));
    for (CrtChip& chip : cart.chips) {
        chip.data[0x1FF0] = uint8_t(0xB0 + chip.bank);
        chip.data[0x1FFC] = uint8_t(0xC0 + chip.bank);
    }
    const struct Case {
        uint8_t control;
        uint16_t address;
        uint16_t result;
    } cases[] = {
        {0x03, 0xFFF0, drives(0xB0)},       // Ultimax, bank 0
        {0x03, 0xFFFC, drives(0xC0)},       // the reset vector from the bank
        {0x03, 0x9FF0, drives(0xB0)},       // ROML is the same 8 KB
        {0x0B, 0xFFF0, drives(0xB1)},       // Ultimax, bank 1
        {0x0B, 0xFFFC, drives(0xC1)},
        {0x01, 0xBFF0, drives(0xB0)},       // 16K, bank 0
        {0x09, 0xBFF0, drives(0xB1)},       // 16K, bank 1
        {0x09, 0xFFF0, kNotDriven},         // 16K leaves the top to the KERNAL
        {0x08, 0xBFF0, kNotDriven},         // 8K has no ROMH
        {0x23, 0xFFF0, drives(0xB0)},       // RAM on: ROMH stays ROM
        {0x23, 0x9FF0, drives(0x5A)},       // and ROML is the RAM
        {0x29, 0xBFF0, drives(0xB1)},
        {0x29, 0x9FF0, drives(0x5B)},       // RAM bank 1
    };
    cart.retro_replay.ram[0x1FF0] = 0x5A;
    cart.retro_replay.ram[0x2000 + 0x1FF0] = 0x5B;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.control) << " " << c.address);
        cart.write(0xDE00, c.control);
        EXPECT_EQ(cart.read(c.address), c.result);
    }
    // Taken off the bus, it answers nowhere.
    cart.write(0xDE00, 0x04 | 0x03);
    EXPECT_EQ(cart.read(0xFFF0), kNotDriven);
}

TEST_F(CartridgeBus, ExpertTogglesOnEveryIo1Access) {
    load(Cartridge::kExpert, banked_rom(1, false));
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(cart.read(0x8004), drives(0xC3)) << "power-on copies the ROM into the RAM";
    EXPECT_EQ(cart.read(0xE010), drives(0x40));
    cart.write(0x8100, 0x99);
    EXPECT_EQ(cart.read(0x8100), drives(0x99));

    EXPECT_EQ(cart.read(0xDE00), kNotDriven);  // toggle: $E000 hidden, RAM protected
    EXPECT_EQ(cart.read(0xE010), kNotDriven);
    cart.write(0x8100, 0x11);
    EXPECT_EQ(cart.read(0x8100), drives(0x99));
    cart.write(0xDE7F, 0);  // a write toggles as well
    EXPECT_EQ(cart.read(0xE100), drives(0x99));
    cart.write(0x8100, 0x11);
    EXPECT_EQ(cart.read(0x8100), drives(0x99));

    cart.reset_state();
    EXPECT_EQ(cart.read(0x8100), drives(0x40)) << "the reset copies the ROM again";
    cart.write(0x8100, 0x22);
    EXPECT_EQ(cart.read(0x8100), drives(0x22));
}

TEST_F(CartridgeBus, SuperSnapshot5ControlAndLock) {
    load(Cartridge::kSuperSnapshot5, banked_rom(8));
    EXPECT_EQ(cart.read(0xDE20), drives(0x1E));
    cart.write(0xDE00, 0x30 | 0x04 | 0x01);  // bank 7, RAM on (bit 1 clear), EXROM high, GAME high
    EXPECT_EQ(cart.bank, 7);
    EXPECT_EQ(cart.super_snapshot5.control, 0x35);
    EXPECT_TRUE(cart.super_snapshot5.ram_enabled);
    EXPECT_EQ(cart.mode(), Mode::Off);
    cart.write(0xDE00, 0x02 | 0x00);  // bank 0, ROM, EXROM low, GAME low
    EXPECT_EQ(cart.mode(), Mode::K16);
    EXPECT_EQ(cart.read(0xA000), drives(0x80));

    cart.write(0xDE00, 0x00);  // RAM on, Ultimax
    cart.write(0x8003, 0x3C);
    EXPECT_EQ(cart.read(0x8003), drives(0x3C));
    cart.write(0xDE00, 0x08 | 0x02);  // locked, ROM
    EXPECT_TRUE(cart.super_snapshot5.locked);
    for (const uint16_t a : {0xDE20, 0x8003, 0xA000}) EXPECT_EQ(cart.read(uint16_t(a)), kNotDriven) << a;
    cart.write(0xDE00, 0x01);
    EXPECT_TRUE(cart.super_snapshot5.locked);
    cart.reset_state();
    EXPECT_FALSE(cart.super_snapshot5.locked);
    EXPECT_EQ(cart.super_snapshot5.control, 2);
}

TEST_F(CartridgeBus, StardosCountsIoAccesses) {
    load(Cartridge::kStardos, banked_rom(1, true, 0xE000));
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(cart.read(0xE000), drives(0x80));
    for (int i = 0; i < 255; ++i) EXPECT_EQ(cart.read(0xDE00), kNotDriven);
    EXPECT_EQ(cart.read(0x8100), kNotDriven);
    cart.read(0xDE00);
    EXPECT_EQ(cart.read(0x8100), drives(0x40));
    for (int i = 0; i < 10; ++i) cart.write(0xDE00, 0);  // the counter stops at 256
    EXPECT_EQ(cart.stardos.counter, 256);
    EXPECT_EQ(cart.read(0xDF00), kNotDriven);
    EXPECT_EQ(cart.read(0x8100), kNotDriven);
    cart.write(0xDE00, 0);
    EXPECT_EQ(cart.read(0x8100), drives(0x40));
}

TEST_F(CartridgeBus, PagefoxChipSelectsAndRam) {
    load(Cartridge::kPagefox, banked_rom(8));
    EXPECT_EQ(cart.read(0xA000), drives(0x80));
    cart.write(0xDE7F, 0x08);  // below $DE80: nothing
    EXPECT_EQ(cart.pagefox.chip_select, 0);
    cart.write(0xDE80, 0x0A);  // RAM bank 1, chip select 2
    EXPECT_EQ(cart.bank, 5);
    cart.write(0x8001, 0x71);
    cart.write(0xA001, 0x72);
    EXPECT_EQ(cart.pagefox.ram[0x4001], 0x71);
    EXPECT_EQ(cart.pagefox.ram[0x6001], 0x72);
    EXPECT_EQ(cart.read(0xA001), drives(0x72));
    cart.write(0xDE80, 0x0C);  // chip select 3: nothing answers
    EXPECT_EQ(cart.read(0x8001), kNotDriven);
    cart.write(0xDE80, 0x18);  // off
    EXPECT_EQ(cart.mode(), Mode::Off);
    EXPECT_FALSE(cart.pagefox.enabled);
    cart.reset_state();
    EXPECT_EQ(cart.read(0x8100), drives(0x40));
}

TEST_F(CartridgeBus, EasyflashRegistersRamAndMemconfig) {
    load(Cartridge::kEasyflash, banked_rom(4), Mode::K16);
    EXPECT_EQ(cart.mode(), Mode::K16) << "the header's lines stand at load";
    EXPECT_EQ(cart.read(0xDF00), drives(0xFF));
    EXPECT_EQ(cart.read(0xDF01), drives(0x00));
    cart.write(0xDF42, 0x24);
    EXPECT_EQ(cart.read(0xDF42), drives(0x24));

    cart.write(0xDE00, 0xC3);
    EXPECT_EQ(cart.bank, 3);
    EXPECT_EQ(cart.read(0xDE00), drives(0x03));
    cart.write(0xDE02, 0xFE);  // control: only bits 0-2 and 7 exist
    EXPECT_EQ(cart.read(0xDE02), drives(0x86));
    EXPECT_EQ(cart.mode(), Mode::K8);
    EXPECT_EQ(cart.read(0x8000), drives(0x43));

    // The boot jumper's two halves of the memory configuration table.
    const Mode table[2][8] = {
        {Mode::Ultimax, Mode::Ultimax, Mode::K16, Mode::K16, Mode::Off, Mode::Ultimax, Mode::K8, Mode::K16},
        {Mode::Off, Mode::Ultimax, Mode::K8, Mode::K16, Mode::Off, Mode::Ultimax, Mode::K8, Mode::K16},
    };
    for (const bool jumper : {false, true}) {
        for (uint8_t control = 0; control < 8; ++control) {
            uint8_t exrom = 9, game = 9;
            apply_easyflash_mode(uint8_t(control | 0xF8), jumper, exrom, game);
            const Mode m = table[jumper][control];
            EXPECT_EQ(exrom, cart_test::mode_exrom(m)) << jumper << control;
            EXPECT_EQ(game, cart_test::mode_game(m)) << jumper << control;
        }
    }
    cart.reset_state();
    EXPECT_EQ(cart.mode(), Mode::Ultimax) << "jumper false, control 0";
    EXPECT_EQ(cart.bank, 0);
    EXPECT_EQ(cart.read(0xDE02), drives(0));
    cart.easyflash.jumper = true;
    cart.reset_state();
    EXPECT_EQ(cart.mode(), Mode::Off);
}

TEST_F(CartridgeBus, EasyflashProgramsAndIdentifiesItsFlash) {
    load(Cartridge::kEasyflash, banked_rom(2), Mode::K16);
    cart.write(0xDE00, 1);
    auto program = [&](uint16_t address, uint8_t value) {
        cart.write(0x8555, 0xAA);
        cart.write(0x82AA, 0x55);
        cart.write(0x8555, 0xA0);
        cart.write(address, value);
    };
    program(0x8100, 0x0F);  // $41 AND $0F
    EXPECT_EQ(cart.read(0x8100), drives(0x01));
    EXPECT_EQ(cart.chips[2].data[0x100], 0x01) << "bank 1's ROML";
    cart.write(0x8100, 0x00);  // no command: nothing changes
    EXPECT_EQ(cart.read(0x8100), drives(0x01));
    program(0x8100, 0xFF);  // bits come back only by erasing, which the flash does not do
    EXPECT_EQ(cart.read(0x8100), drives(0x01));

    // A broken sequence starts over.
    cart.write(0x8555, 0xAA);
    cart.write(0x82AB, 0x55);
    cart.write(0x8555, 0xA0);
    cart.write(0x8200, 0x00);
    EXPECT_EQ(cart.read(0x8200), drives(0x41));

    // Autoselect on ROML, ROMH reads on.
    cart.write(0x8555, 0xAA);
    cart.write(0x82AA, 0x55);
    cart.write(0x8555, 0x90);
    for (const uint16_t page : {0x8000, 0x9300}) {
        EXPECT_EQ(cart.read(page), drives(0x01));
        EXPECT_EQ(cart.read(uint16_t(page + 1)), drives(0xA4));
        EXPECT_EQ(cart.read(uint16_t(page + 2)), drives(0x00));
        EXPECT_EQ(cart.read(uint16_t(page + 3)), drives(0x41));
    }
    EXPECT_EQ(cart.read(0xA000), drives(0x81));
    cart.write(0x9300, 0xF0);
    EXPECT_EQ(cart.read(0x8001), drives(0x41));

    // In Ultimax the ROMH flash answers at $E000 as at $A000.
    cart.write(0xDE02, 0x05);
    ASSERT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_EQ(cart.read(0xE010), drives(0x81));
    cart.write(0xF555, 0xAA);
    cart.write(0xE2AA, 0x55);
    cart.write(0xF555, 0xA0);
    cart.write(0xE010, 0x0F);
    EXPECT_EQ(cart.read(0xE010), drives(0x01));
    EXPECT_EQ(cart.chips[3].data[0x10], 0x01);
}

TEST_F(CartridgeBus, RamOnlyTypesAndSoundRegisters) {
    load(Cartridge::kIsepic, banked_rom(1, false));
    EXPECT_EQ(cart.read(0xDF00), kNotDriven);
    cart.write(0xDE00, 0x07);  // on, page 3
    cart.write(0xDF10, 0x5C);
    EXPECT_EQ(cart.isepic.ram[3 * 256 + 0x10], 0x5C);
    EXPECT_EQ(cart.read(0xDF10), drives(0x5C));
    cart.write(0xDE01, 0x00);  // only $DE00 is the register
    EXPECT_TRUE(cart.isepic.enabled);

    load(Cartridge::kRamcart, {});
    cart.write(0xDE00, 0x12);
    cart.write(0xDE01, 0x01);
    cart.write(0xDF34, 0xAB);
    EXPECT_EQ(cart.ramcart.ram[0x11234], 0xAB);
    EXPECT_EQ(cart.read(0xDF34), drives(0xAB));
    EXPECT_EQ(cart.read(0xDE00), kNotDriven) << "the registers do not read back";
    cart.write(0xDE01, 0x03);  // write protect
    cart.write(0xDF34, 0x00);
    EXPECT_EQ(cart.read(0xDF34), drives(0xAB));

    for (const auto& [type, base] : {std::pair{Cartridge::kDigimax, 0xDE00}, std::pair{Cartridge::kBeamracer, 0xDF00}}) {
        load(type, {});
        cart.write(uint16_t(base + 3), 0x9A);
        cart.write(uint16_t(base + 4), 0x9B);
        EXPECT_EQ(cart.read(uint16_t(base + 3)), drives(0x9A));
        EXPECT_EQ(cart.read(uint16_t(base + 4)), kNotDriven);
    }
}

// Every row of the power-on table, reached by a reset after registers and
// lines were moved.
TEST_F(CartridgeBus, ResetRestoresEveryPowerOnRow) {
    struct Case {
        uint16_t type;
        Mode mode;
    };
    const Case cases[] = {
        {Cartridge::kActionReplay, Mode::K8},     {Cartridge::kKcsPower, Mode::K16},
        {Cartridge::kFinal3, Mode::K16},          {Cartridge::kSimonsBasic, Mode::K16},
        {Cartridge::kWestermann, Mode::K16},      {Cartridge::kExpert, Mode::Ultimax},
        {Cartridge::kFunplay, Mode::K8},          {Cartridge::kMikroAssembler, Mode::K8},
        {Cartridge::kP64, Mode::K8},              {Cartridge::kMach5, Mode::K8},
        {Cartridge::kGs, Mode::K8},               {Cartridge::kDinamic, Mode::K8},
        {Cartridge::kSuperGames, Mode::K16},      {Cartridge::kWarpspeed, Mode::K16},
        {Cartridge::kComal80, Mode::K16},         {Cartridge::kRoss, Mode::K16},
        {Cartridge::kZaxxon, Mode::K16},          {Cartridge::kKingsoft, Mode::K16},
        {Cartridge::kSuperSnapshot5, Mode::K16},  {Cartridge::kStardos, Mode::Ultimax},
        {Cartridge::kEasyflash, Mode::Ultimax},   {Cartridge::kEasyflashXbank, Mode::Ultimax},
        {Cartridge::kRetroReplay, Mode::K8},      {Cartridge::kMmc64, Mode::K8},
        {Cartridge::kMmcReplay, Mode::K8},        {Cartridge::kPagefox, Mode::K16},
        {Cartridge::kMagicDesk16, Mode::K16},
        // Types without a row of their own return to the header's lines.
        {Cartridge::kOcean, Mode::Off},           {Cartridge::kNormal, Mode::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        load(c.type, banked_rom(4), Mode::Off);
        cart.write(0xDE00, 0x13);
        cart.write(0xDFFF, 0x13);
        cart.bank = 3;
        cart.exrom = 0;
        cart.game = 1;
        cart.nmi_line = cart.nmi_request = true;
        cart.reset_state();
        EXPECT_EQ(cart.mode(), c.mode) << cart_test::mode_name(cart.mode());
        EXPECT_EQ(cart.bank, 0);
        EXPECT_FALSE(cart.nmi_line);
        EXPECT_FALSE(cart.nmi_request);
    }
    // A cartridge not loaded ignores the reset.
    cart.clear();
    cart.exrom = 0;
    cart.reset_state();
    EXPECT_EQ(cart.exrom, 0);
}

TEST_F(CartridgeBus, TypeNames) {
    struct Case {
        uint16_t type;
        const char* name;
    };
    const Case cases[] = {
        {0, "NORMAL"},          {3, "FINAL_III"},      {20, "SUPER_SNAPSHOT_V5"}, {33, "EASYFLASH_XBANK"},
        {38, "MMC_REPLAY"},     {58, "RRNETMK3"},      {75, "ISEPIC"},            {79, "UNKNOWN"},
        {80, "WIC64"},          {84, "UNKNOWN"},       {85, "MAGIC_DESK_16"},     {86, "UNKNOWN"},
        {0xFFFF, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        cart.hardware_type = c.type;
        EXPECT_EQ(cart.type_name(), c.name) << c.type;
    }
    cart.supercpu_hint = true;
    EXPECT_EQ(cart.type_name(), "SUPERCPU64");
}

TEST_F(CartridgeBus, ClearReturnsRegistersAndRamToTheirClearedValues) {
    load(Cartridge::kKcsPower, banked_rom(1));
    cart.write(0xDE02, 0);  // mode flag 3
    cart.isepic.ram[5] = 0x12;
    cart.ramcart.ram[5] = 0x34;
    cart.action_replay.ram[0] = 0;
    cart.clear();
    EXPECT_EQ(cart.kcs.mode, 3) << "the mode flag stays";
    EXPECT_EQ(cart.isepic.ram[5], 0x12);
    EXPECT_EQ(cart.ramcart.ram[5], 0x34);
    EXPECT_EQ(cart.action_replay.ram[0], 0xFF);
    EXPECT_EQ(cart.kcs.ram[0], 0xFF);
    const uint8_t easyflash_ram[8] = {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(cart.easyflash.ram[i], easyflash_ram[i]) << i;
    EXPECT_EQ(cart.super_snapshot5.control, 2);
    EXPECT_EQ(cart.mmc64.spi_data, 0xFF);
    EXPECT_EQ(cart.mmc64.ram[0x7FFF], 0xFF);

    Cartridge fresh;  // a new cartridge's RAM is 0
    EXPECT_EQ(fresh.retro_replay.ram[0], 0);
    EXPECT_EQ(fresh.kcs.mode, 1);
}
