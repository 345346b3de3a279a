#include <gtest/gtest.h>

#include <sstream>

#include "core/chips/cia.h"
#include "core/chips/sid_new.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/drive/tapecart.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/master_clock.h"
#include "core/machine/reu.h"
#include "memory_fixture.h"

using memtest::FakeInput;
using memtest::FakeSid;
using memtest::MemoryTest;

namespace {

// A plain ROM cartridge: ROML at $8000, ROMH at $A000 and $E000 (as 16K and
// Ultimax images place it), every byte naming its area.
void fill_cartridge(Cartridge& c, uint8_t exrom, uint8_t game) {
    c.chips.clear();
    for (uint16_t base : {uint16_t(0x8000), uint16_t(0xA000), uint16_t(0xE000)}) {
        CrtChip chip;
        chip.load_address = base;
        chip.size = 0x2000;
        chip.data.assign(0x2000, uint8_t(0xC0 | (base >> 12)));
        c.chips.push_back(std::move(chip));
    }
    c.exrom = exrom;
    c.game = game;
    c.loaded = true;
}

enum Area { kRam, kBasic, kKernal, kChar, kIo, kCart };

}  // namespace

TEST_F(MemoryTest, PowerOnAndResetStateOfPortAndRam) {
    EXPECT_EQ(mem->read_byte(0x0000), 0x2F);
    EXPECT_EQ(mem->read_byte(0x0001), 0xF7);  // $37 OR NOT $2F
    // Construction pattern: 64 bytes $00, 64 bytes $FF.
    EXPECT_EQ(mem->read_byte_no_io(0x0802), 0x00);
    EXPECT_EQ(mem->read_byte_no_io(0x0842), 0xFF);
    EXPECT_EQ(mem->read_byte_no_io(0x0882), 0x00);

    mem->write_byte(0x0001, 0x30);
    mem->write_byte(0x0000, 0xFF);
    mem->reset();
    EXPECT_EQ(mem->read_byte(0x0000), 0x2F);
    EXPECT_EQ(mem->read_byte(0x0001), 0xF7);
    // Reset pattern: 128 bytes $FF, 128 bytes $00.
    EXPECT_EQ(mem->read_byte_no_io(0x0842), 0xFF);
    EXPECT_EQ(mem->read_byte_no_io(0x0882), 0x00);
    EXPECT_EQ(mem->read_byte_no_io(0x0902), 0xFF);
    EXPECT_FALSE(mem->basic_area_ram);
    EXPECT_EQ(mem->io_area_mode, Memory::kIoVisible);
    EXPECT_FALSE(mem->kernal_area_ram);
}

TEST_F(MemoryTest, ResetWritesThePalFlagFromTheVic) {
    Vic ntsc(Vic::NTSC);
    mem->vic = &ntsc;
    mem->reset();
    EXPECT_EQ(mem->read_byte_no_io(0x02A6), 0);
    Vic pal(Vic::PAL);
    mem->vic = &pal;
    mem->reset();
    EXPECT_EQ(mem->read_byte_no_io(0x02A6), 1);
}

// All 8 port values against the four cartridge modes.
TEST_F(MemoryTest, BankingTableForEveryPortValueAndCartridgeMode) {
    struct PortRow {
        uint8_t bits;  // CHAREN, HIRAM, LORAM
        Area a000, d000, e000;
    };
    const PortRow rows[] = {
        {0b000, kRam, kRam, kRam},     {0b100, kRam, kRam, kRam},
        {0b001, kRam, kChar, kRam},    {0b101, kRam, kIo, kRam},
        {0b010, kRam, kChar, kKernal}, {0b110, kRam, kIo, kKernal},
        {0b011, kBasic, kChar, kKernal}, {0b111, kBasic, kIo, kKernal},
    };
    struct Lines {
        const char* name;
        uint8_t exrom, game;
    };
    const Lines modes[] = {{"off", 1, 1}, {"8K", 0, 1}, {"16K", 0, 0}, {"Ultimax", 1, 0}};

    Cartridge cart;
    mem->cartridge = &cart;
    mark_roms();
    mem->color_ram()[0] = 0x05;

    for (const Lines& m : modes) {
        fill_cartridge(cart, m.exrom, m.game);
        for (const PortRow& r : rows) {
            SCOPED_TRACE(std::string(m.name) + " port " + std::to_string(r.bits));
            mem->write_byte(0x0001, uint8_t(0x30 | r.bits));
            mem->update_memory_banks_from_port();  // the cartridge lines changed
            const bool loram = r.bits & 1, hiram = r.bits & 2;
            const bool ultimax = m.exrom == 1 && m.game == 0;

            Area a8000 = kRam, a000 = r.a000, d000 = r.d000, e000 = r.e000;
            if (ultimax) {
                a8000 = kCart;
                a000 = kRam;
                d000 = kIo;
                e000 = kCart;
            } else if (m.exrom == 0) {
                if (loram && hiram) a8000 = kCart;
                if (m.game == 0 && hiram) a000 = kCart;
            }
            auto expect = [&](uint16_t addr, Area area) {
                const uint8_t got = mem->read_byte(addr);
                switch (area) {
                case kRam: EXPECT_EQ(got, mem->ram()[addr]) << std::hex << addr; break;
                case kBasic:
                case kKernal:
                case kChar: EXPECT_EQ(got, mem->rom()[addr]) << std::hex << addr; break;
                case kIo: EXPECT_EQ(got, 0xF5) << std::hex << addr; break;
                case kCart: EXPECT_EQ(got, 0xC0 | (addr >> 12)) << std::hex << addr; break;
                }
            };
            expect(0x8000, a8000);
            expect(0xA000, a000);
            expect(0xD800, d000);
            expect(0xE000, e000);
            EXPECT_EQ(mem->kernal_area_ram, ultimax || !hiram);
            EXPECT_EQ(mem->basic_area_ram, ultimax || !(loram && hiram));
        }
    }
}

TEST_F(MemoryTest, UltimaxCartridgeThatDoesNotDriveLeavesRamNotKernal) {
    Cartridge cart;
    fill_cartridge(cart, 1, 0);
    cart.chips.pop_back();  // no ROMH at $E000
    mem->cartridge = &cart;
    mark_roms();
    mem->update_memory_banks_from_port();
    EXPECT_EQ(mem->read_byte(0xE000), mem->ram()[0xE000]);
    EXPECT_EQ(mem->read_byte(0x8000), 0xC8);
}

TEST_F(MemoryTest, DisabledFreezerCartridgeIsNotVisible) {
    Cartridge cart;
    fill_cartridge(cart, 0, 1);
    cart.hardware_type = Cartridge::kRetroReplay;
    cart.retro_replay.enabled = false;
    mem->cartridge = &cart;
    mark_roms();
    EXPECT_FALSE(mem->cartridge_visible(0x8000));
    EXPECT_EQ(mem->read_byte(0x8000), mem->ram()[0x8000]);
    cart.retro_replay.enabled = true;
    EXPECT_TRUE(mem->cartridge_visible(0x8000));
}

TEST_F(MemoryTest, MainSlotOfTheExpansionPortIsTheCartridge) {
    Cartridge own;  // given to the memory but not loaded
    Cartridge slot2;
    fill_cartridge(slot2, 0, 1);
    ExpansionPort port;
    port.attach(&slot2, ExpansionPort::kMainSlot);
    mem->cartridge = &own;
    mem->expansion_port = &port;
    EXPECT_EQ(mem->read_byte(0x8000), 0xC8);
    // I/O 1 reads go through the port; the chip at $8000 does not cover $DE00.
    mem->ram()[0xDE00] = 0x5A;
    EXPECT_EQ(mem->read_byte(0xDE00), 0x5A);
}

TEST_F(MemoryTest, PortSwitchesFromTheEdgeCaseList) {
    mark_roms();
    mem->write_byte(0x0001, 0x00);
    for (uint16_t a : {0xA000, 0xD000, 0xD800, 0xE000, 0xFFFF})
        EXPECT_EQ(mem->read_byte(a), mem->ram()[a]) << std::hex << a;
    mem->write_byte(0x0001, 0x35);
    EXPECT_EQ(mem->read_byte(0xA000), mem->ram()[0xA000]);
    EXPECT_EQ(mem->read_byte(0xE000), mem->ram()[0xE000]);
    EXPECT_EQ(mem->io_area_mode, Memory::kIoVisible);
    mem->write_byte(0x0001, 0x33);
    EXPECT_EQ(mem->read_byte(0xD000), mem->rom()[0xD000]);
}

TEST_F(MemoryTest, WritingTheHeldPortValueDoesNotRebank) {
    mem->basic_area_ram = true;  // disagrees with the port on purpose
    mem->write_byte(0x0001, 0x37);
    mem->write_byte(0x0000, 0x2F);
    EXPECT_TRUE(mem->basic_area_ram);
    mem->write_byte(0x0001, 0x36);
    EXPECT_TRUE(mem->basic_area_ram);
    mem->write_byte(0x0001, 0x37);
    EXPECT_FALSE(mem->basic_area_ram);
}

TEST_F(MemoryTest, PortWritesNeverReachRam) {
    const uint8_t ram0 = mem->ram()[0], ram1 = mem->ram()[1];
    mem->write_byte(0x0000, 0x07);
    mem->write_byte(0x0001, 0x01);
    EXPECT_EQ(mem->ram()[0], ram0);
    EXPECT_EQ(mem->ram()[1], ram1);
    EXPECT_EQ(mem->read_byte(0x0000), 0x07);
    EXPECT_EQ(mem->read_byte(0x0001), 0xF9);  // $01 OR NOT $07
}

TEST_F(MemoryTest, WritesUnderRomReachRam) {
    mark_roms();
    mem->write_byte(0x0001, 0x33);  // BASIC, character ROM, KERNAL
    for (uint16_t a : {0xA123, 0xD020, 0xE456, 0xFFF0}) mem->write_byte(a, 0x99);
    for (uint16_t a : {0xA123, 0xD020, 0xE456, 0xFFF0}) {
        EXPECT_EQ(mem->ram()[a], 0x99) << std::hex << a;
        EXPECT_EQ(mem->read_byte(a), mem->rom()[a]) << std::hex << a;
    }
    mem->write_byte(0x0001, 0x34);
    EXPECT_EQ(mem->read_byte(0xA123), 0x99);
    EXPECT_EQ(mem->read_byte(0xD020), 0x99);
    EXPECT_EQ(mem->read_byte(0xE456), 0x99);
}

TEST_F(MemoryTest, VicRegistersRepeatEvery64BytesAndMissingVicMeansRam) {
    Vic vic(Vic::PAL);
    mem->vic = &vic;
    const uint8_t under = mem->ram()[0xD000];
    mem->write_byte(0xD000, 0x5A);
    EXPECT_EQ(mem->ram()[0xD000], under);  // the VIC-II took it
    EXPECT_EQ(mem->read_byte(0xD040), vic.read_register(0));
    EXPECT_EQ(mem->read_byte(0xD3C0), vic.read_register(0));

    mem->vic = nullptr;
    mem->write_byte(0xD021, 0x3C);
    EXPECT_EQ(mem->read_byte(0xD021), 0x3C);
    EXPECT_EQ(mem->ram()[0xD021], 0x3C);
}

TEST_F(MemoryTest, SidMirrorsSyncAndExtraSlots) {
    FakeSid sid1, sid2, sid3;
    uint64_t cycle = 1234;
    mem->sid = &sid1;
    mem->cycle_counter = &cycle;
    mem->extra_sids[0] = {&sid2, 0xD420};
    mem->extra_sids[1] = {&sid3, 0xDE00};
    sid1.regs[0x05] = 0x11;
    sid2.regs[0x05] = 0x22;
    sid3.regs[0x05] = 0x33;

    EXPECT_EQ(mem->read_byte(0xD405), 0x11);
    EXPECT_EQ(mem->read_byte(0xD425), 0x22);  // the slot claims $D420-$D43F
    EXPECT_EQ(mem->read_byte(0xD445), 0x11);  // SID 1 answers the rest
    EXPECT_EQ(mem->read_byte(0xD7E5), 0x11);
    EXPECT_EQ(mem->read_byte(0xDE05), 0x33);
    EXPECT_TRUE(sid1.executed_until.empty());  // no sync for plain registers

    mem->read_byte(0xD41B);  // oscillator 3: brought up to date first
    ASSERT_EQ(sid1.executed_until.size(), 1u);
    EXPECT_EQ(sid1.executed_until[0], 1234u);

    mem->write_byte(0xD7FF, 0x0F);
    ASSERT_EQ(sid1.writes.size(), 1u);
    EXPECT_EQ(sid1.writes[0].first & 0x1F, 0x1F);
    EXPECT_EQ(sid1.executed_until.size(), 2u);  // every write syncs

    mem->cycle_counter = nullptr;
    mem->read_byte(0xD41C);
    EXPECT_EQ(sid1.updates, 1);

    // Without SID 1 the area reads RAM and drops writes.
    mem->sid = nullptr;
    const uint8_t under = mem->ram()[0xD500];
    mem->write_byte(0xD500, 0x77);
    EXPECT_EQ(mem->ram()[0xD500], under);
    EXPECT_EQ(mem->read_byte(0xD500), under);
}

// A program reading $D41B/$D41C in a loop: each read gives voice 3 as it
// stands in that cycle, as a chip caught up to it reads, and the banking
// still decides what lies there.
TEST_F(MemoryTest, Voice3ReadsFollowTheChipAndTheBanking) {
    SidNew sid(985248.0, 44100.0, Sid::MOS6581), caught(985248.0, 44100.0, Sid::MOS6581);
    MasterClock clock;
    uint64_t cycle = 0;
    mem->sid = &sid;
    mem->cycle_counter = &cycle;
    mem->master_clock = &clock;
    // Voice 3: triangle, attack 0, sustain 15; then a sawtooth, a pulse and noise.
    const std::pair<uint16_t, uint8_t> setup[] = {{0xD40F, 0x1A}, {0xD410, 0x00}, {0xD411, 0x08},
                                                  {0xD413, 0x02}, {0xD414, 0xF8}, {0xD412, 0x11}};
    for (const auto& [reg, value] : setup) {
        sid.write_register(reg, value);
        caught.write_register(reg, value);
    }
    for (const uint8_t control : {0x11, 0x21, 0x41, 0x81}) {
        for (SidNew* s : {&sid, &caught}) {
            s->execute_until(cycle);
            s->write_register(0xD412, control);
        }
        for (const uint64_t end = cycle + 6000; cycle < end; cycle += 7) {
            caught.execute_until(cycle);
            for (const uint16_t a : {uint16_t(0xD41B), uint16_t(0xD41C)})
                ASSERT_EQ(mem->read_byte(a), caught.read_register(a)) << "control " << int(control) << " cycle " << cycle;
        }
    }
    clock.io_access = false;
    mem->read_byte(0xD41B);
    EXPECT_TRUE(clock.io_access);

    mem->ram()[0xD41B] = 0x5A;
    mem->write_byte(0x0001, 0x34);  // all RAM
    EXPECT_EQ(mem->read_byte(0xD41B), 0x5A);
    mem->write_byte(0x0001, 0x33);  // the character ROM
    EXPECT_EQ(mem->read_byte(0xD41B), mem->rom()[0xD41B]);
    mem->sid = nullptr;
}

TEST_F(MemoryTest, ColourRamKeepsTheLowNibble) {
    mem->write_byte(0xD800, 0xFF);
    EXPECT_EQ(mem->color_ram()[0], 0x0F);
    EXPECT_EQ(mem->read_byte(0xD800), 0xFF);
    mem->write_byte(0xDBE7, 0x25);
    EXPECT_EQ(mem->read_byte(0xDBE7), 0xF5);
    // Without I/O the same addresses are RAM.
    mem->write_byte(0x0001, 0x34);
    mem->write_byte(0xD800, 0x42);
    EXPECT_EQ(mem->color_ram()[0], 0x0F);
    EXPECT_EQ(mem->read_byte(0xD800), 0x42);
}

TEST_F(MemoryTest, UnclaimedExpansionAreaIsRam) {
    mem->write_byte(0xDE00, 0x12);
    mem->write_byte(0xDFFF, 0x34);
    EXPECT_EQ(mem->ram()[0xDE00], 0x12);
    EXPECT_EQ(mem->read_byte(0xDE00), 0x12);
    EXPECT_EQ(mem->read_byte(0xDFFF), 0x34);
}

TEST_F(MemoryTest, IoAccessFlagFollowsVisibleIo) {
    MasterClock clock;
    mem->master_clock = &clock;
    mem->read_byte(0xC000);
    EXPECT_FALSE(clock.io_access);
    mem->read_byte(0xD800);
    EXPECT_TRUE(clock.io_access);
    clock.io_access = false;
    mem->write_byte(0xDC0E, 0);
    EXPECT_TRUE(clock.io_access);
    clock.io_access = false;
    mem->write_byte(0x0001, 0x33);
    mem->read_byte(0xD000);
    EXPECT_FALSE(clock.io_access);
}

TEST_F(MemoryTest, ReuWindowAndRegisters) {
    Reu reu(mem.get(), nullptr, 512, Reu::GeoRam);
    mem->reu = &reu;
    mem->write_byte(0xDFFF, 37);    // odd: block, modulo the 32 blocks
    mem->write_byte(0xDFFE, 0x45);  // even: page, 6 bits
    EXPECT_EQ(reu.window_block, 5u);
    EXPECT_EQ(reu.window_page, 0x05);
    mem->write_byte(0xDE10, 0xAB);
    EXPECT_EQ(reu.ram[5 * 16384 + 5 * 256 + 0x10], 0xAB);
    EXPECT_EQ(mem->read_byte(0xDE10), 0xAB);
    // $DF00-$DF7F is not the window's.
    mem->write_byte(0xDF10, 0x66);
    EXPECT_EQ(mem->ram()[0xDF10], 0x66);

    // Without visible I/O the window is RAM.
    mem->write_byte(0x0001, 0x33);
    mem->write_byte(0xDE10, 0x01);
    EXPECT_EQ(reu.ram[5 * 16384 + 5 * 256 + 0x10], 0xAB);
}

TEST_F(MemoryTest, FF00StartsAWaitingTransferOnce) {
    Reu reu(mem.get(), nullptr, 128, Reu::Dma);
    mem->reu = &reu;
    reu.trigger_pending = true;
    reu.running = true;  // a running transfer is not restarted
    mem->write_byte(0xFF00, 0x01);
    EXPECT_TRUE(reu.trigger_pending);
    reu.running = false;
    mem->write_byte(0xFF00, 0x02);
    EXPECT_FALSE(reu.trigger_pending);
    EXPECT_EQ(mem->ram()[0xFF00], 0x02);
    // Other addresses never trigger.
    reu.trigger_pending = true;
    mem->write_byte(0xFF01, 0x03);
    EXPECT_TRUE(reu.trigger_pending);
}

TEST_F(MemoryTest, KernalStatusBecomesEndOfFileForDevice8) {
    struct Case {
        bool dolphin;
        uint8_t device, value, name_length, name_char, stored;
    };
    const Case cases[] = {
        {true, 8, 0x80, 1, 'A', 0x40},  {true, 8, 0xC3, 1, 'A', 0x40},
        {true, 8, 0x42, 1, 'A', 0x42},  {true, 9, 0x80, 1, 'A', 0x80},
        {false, 8, 0x80, 1, '$', 0x80}, {false, 8, 0xC0, 1, '$', 0x40},
        {false, 8, 0xC0, 1, '*', 0x40}, {false, 8, 0xC0, 1, 'A', 0xC0},
        {false, 8, 0xC0, 2, '$', 0xC0}, {false, 9, 0xC0, 1, '$', 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dolphin " << c.dolphin << " value " << int(c.value));
        mem->dolphin_dos = c.dolphin;
        mem->write_byte_no_io(0x00BA, c.device);
        mem->write_byte_no_io(0x00B7, c.name_length);
        mem->write_byte_no_io(0x00BB, 0x00);
        mem->write_byte_no_io(0x00BC, 0x03);
        mem->write_byte_no_io(0x0300, c.name_char);
        mem->write_byte(0x0090, c.value);
        EXPECT_EQ(mem->ram()[0x90], c.stored);
        mem->write_byte_no_io(0x0090, c.value);
        EXPECT_EQ(mem->ram()[0x90], c.stored);
    }
}

TEST_F(MemoryTest, VicViewOfBanksAndCharacterRom) {
    mem->rom()[0xD000] = 0xE1;
    mem->ram()[0x1000] = 0x10;
    mem->ram()[0xD000] = 0xD0;
    // Without CIA 2 the VIC-II sees bank 3.
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xD0);
    Cia2 cia2;
    mem->cia2 = &cia2;
    // A CIA 2 at power-on selects bank 0.
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xE1);
    EXPECT_EQ(mem->vic_read_byte(0x1000, false), 0x10);
    EXPECT_EQ(mem->vic_read_byte(0x5000, true), 0xE1);  // the VIC's address wraps at 16 KB
    // The processor port plays no part.
    mem->write_byte(0x0001, 0x34);
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xE1);
}

TEST_F(MemoryTest, VicViewFollowsCia2PortA) {
    Cia2 cia2;
    mem->cia2 = &cia2;
    cia2.write_register(2, 0x03);
    ASSERT_EQ(cia2.port_a_ddr(), 0x03);
    mem->rom()[0xD000] = 0xE1;
    mem->ram()[0x9000] = 0x90;
    mem->ram()[0x5000] = 0x50;
    cia2.write_register(0, 0x01);  // bank 2: $8000-$BFFF
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xE1);
    EXPECT_EQ(mem->vic_read_byte(0x1000, false), 0x90);
    cia2.write_register(0, 0x02);  // bank 1: no character ROM there
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0x50);
    // A restored state brings its port's bank along, and a reset the inputs' one.
    std::stringstream saved;
    ASSERT_TRUE(cia2.save_state(saved));
    cia2.write_register(0, 0x01);
    ASSERT_TRUE(cia2.load_state(saved));
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0x50);
    cia2.reset();
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xE1);
}

TEST_F(MemoryTest, VicViewInUltimaxSeesCartridgeNotCharacterRom) {
    Cartridge cart;
    fill_cartridge(cart, 1, 0);
    mem->cartridge = &cart;
    mem->ram()[0xD000] = 0xD0;
    mem->ram()[0xF000] = 0xF0;
    // Bank 3 without CIA 2.
    EXPECT_EQ(mem->vic_read_byte(0x1000, true), 0xD0);
    EXPECT_EQ(mem->vic_read_byte(0x2000, true), 0xCE);  // $E000: ROMH
    cart.chips.pop_back();
    EXPECT_EQ(mem->vic_read_byte(0x3000, true), 0xF0);  // not driven: RAM
}

TEST_F(MemoryTest, NoIoAccessors) {
    mark_roms();
    Datasette tape;
    tape.mount_tap({100, 200});
    mem->datasette = &tape;  // holds the sense line down
    EXPECT_EQ(mem->read_byte(0x0001) & 0x10, 0);
    EXPECT_EQ(mem->read_byte_no_io(0x0001), 0x37);
    EXPECT_EQ(mem->read_byte_no_io(0xE000), mem->ram()[0xE000]);
    mem->ram()[0xFFFF] = 0xAB;
    EXPECT_EQ(mem->read_word_no_io(0xFFFF), 0x2FAB);

    // Writes store RAM under I/O and ROM; colour RAM is not touched.
    mem->write_byte_no_io(0xD800, 0x77);
    EXPECT_EQ(mem->ram()[0xD800], 0x77);
    EXPECT_EQ(mem->color_ram()[0], 0);
    mem->write_word_no_io(0xFFFF, 0x3412);
    EXPECT_EQ(mem->ram()[0xFFFF], 0x12);
    EXPECT_EQ(mem->port_ddr, 0x34);  // $0000 is the port, also here
    // A port write rebanks.
    mem->write_byte_no_io(0x0000, 0x2F);
    mem->write_byte_no_io(0x0001, 0x30);
    EXPECT_TRUE(mem->kernal_area_ram);
}

TEST_F(MemoryTest, DatasetteAndLoopbackDriveTheCassetteLines) {
    Datasette tape;
    mem->datasette = &tape;
    tape.mount_tap({10});
    struct Case {
        bool keys_honoured, play, record;
        uint8_t sense;
    };
    const Case cases[] = {{false, false, false, 0x00}, {true, false, false, 0x10},
                          {true, true, false, 0x00},   {true, false, true, 0x00}};
    for (const Case& c : cases) {
        tape.keys_honoured = c.keys_honoured;
        tape.play_key = c.play;
        tape.record_key = c.record;
        EXPECT_EQ(mem->read_byte(0x0001) & 0x10, c.sense);
        EXPECT_EQ(mem->read_byte(0x0001) & 0xEF, 0xE7);  // the other bits are the base value
    }

    // A blank tape is a tape too; with no tape the line is left to the
    // tapecart, which without an image leaves the input pulled up.
    tape.mount_blank_tape();
    EXPECT_EQ(mem->read_byte(0x0001) & 0x10, 0x00);
    tape.eject();
    Tapecart tapecart;
    mem->tapecart = &tapecart;
    EXPECT_EQ(mem->read_byte(0x0001) & 0x10, 0x10);
    mem->tapecart = nullptr;

    // A loopback plug with the write line as input: it reads the motor output.
    tape.loopback = true;
    mem->write_byte(0x0000, 0x27);  // write line (bit 3) input, motor (bit 5) output
    mem->write_byte(0x0001, 0x17);  // motor low, sense written high
    EXPECT_EQ(mem->read_byte(0x0001) & 0x38, 0x10);
    mem->write_byte(0x0001, 0x37);
    EXPECT_EQ(mem->read_byte(0x0001) & 0x38, 0x38);
    mem->write_byte(0x0000, 0x0F);  // motor input, write line output (low)
    mem->write_byte(0x0001, 0x07);
    EXPECT_EQ(mem->read_byte(0x0001) & 0x38, 0x10);
}

TEST_F(MemoryTest, TapecartWithoutImageLeavesThePortAlone) {
    Tapecart tapecart;
    mem->tapecart = &tapecart;
    EXPECT_EQ(mem->read_byte(0x0001), 0xF7);
}

TEST_F(MemoryTest, SoftKernalVectorsAndEntryStubs) {
    ASSERT_EQ(mem->rom_profile, rom_profiles::SoftKernal);  // the ROM folder is empty
    Cpu6510 cpu;
    mem->cpu = &cpu;
    cpu.PC = 0x0800;
    const uint8_t vectors[6] = {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mem->read_byte(uint16_t(0xFFFA + i)), vectors[i]);

    struct Stub {
        uint16_t address;
        uint8_t code;
    };
    const Stub stubs[] = {{0xFE43, 0x4C}, {0xFE44, 0x09}, {0xFE45, 0xE0}, {0xFCE2, 0x4C},
                          {0xFCE4, 0xE0}, {0xE000, 0x4C}, {0xE004, 0x03}, {0xE006, 0x40},
                          {0xE009, 0x40}};
    for (const Stub& s : stubs) {
        mem->rom()[s.address] = 0xEE;
        cpu.PC = 0x0800;
        EXPECT_EQ(mem->read_byte(s.address), 0xEE) << std::hex << s.address;
        cpu.PC = s.address;
        EXPECT_EQ(mem->read_byte(s.address), s.code) << std::hex << s.address;
    }
    // The IRQ vector's target is the ROM's own code (the stock entry).
    mem->rom()[0xFF48] = 0x48;
    cpu.PC = 0xFF48;
    EXPECT_EQ(mem->read_byte(0xFF48), 0x48);
    // With the KERNAL banked out the vectors are RAM.
    mem->write_byte(0x0001, 0x35);
    EXPECT_EQ(mem->read_byte(0xFFFC), mem->ram()[0xFFFC]);
}

TEST_F(MemoryTest, PaddleReadsTakeThePotDevice) {
    FakeSid sid;
    FakeInput input;
    sid.regs[0x19] = 0xFF;
    sid.regs[0x1A] = 0xFF;
    mem->sid = &sid;
    input.pot_x[0] = 0x10;
    input.pot_y[0] = 0x11;
    input.pot_x[1] = 0x20;
    input.pot_y[1] = 0x21;

    EXPECT_EQ(mem->read_byte(0xD419), 0xFF);  // no input source: the SID's value
    mem->input_source = &input;
    EXPECT_EQ(mem->read_byte(0xD419), 0xFF);  // no pot device anywhere
    input.pot_device[1] = true;
    EXPECT_EQ(mem->read_byte(0xD419), 0x20);  // port 1 selected, port 2 answers instead
    EXPECT_EQ(mem->read_byte(0xD41A), 0x21);
    input.pot_device[0] = true;
    EXPECT_EQ(mem->read_byte(0xD419), 0x10);
    EXPECT_EQ(mem->read_byte(0xD439), 0x10);  // mirrors of SID 1 count too

    // A SID in an extra slot is not a paddle SID.
    FakeSid sid2;
    sid2.regs[0x19] = 0x99;
    mem->extra_sids[0] = {&sid2, 0xD420};
    EXPECT_EQ(mem->read_byte(0xD439), 0x99);
}

TEST_F(MemoryTest, PaddleSelectFollowsCia1PortA) {
    Cia1 cia1;
    FakeSid sid;
    FakeInput input;
    mem->cia1 = &cia1;
    mem->sid = &sid;
    mem->input_source = &input;
    cia1.input_source = &input;
    input.pot_device[0] = input.pot_device[1] = true;
    input.pot_x[0] = 0x10;
    input.pot_x[1] = 0x20;
    cia1.write_register(2, 0xFF);
    cia1.write_register(0, 0x80);
    ASSERT_EQ(cia1.read_register(0) & 0xC0, 0x80);
    EXPECT_EQ(mem->read_byte(0xD419), 0x20);  // PA7: control port 2
    cia1.write_register(0, 0x40);
    EXPECT_EQ(mem->read_byte(0xD419), 0x10);  // PA6: control port 1
    input.pot_device[0] = false;
    EXPECT_EQ(mem->read_byte(0xD419), 0x20);  // only port 2 has one
}

TEST_F(MemoryTest, WordWritesDispatchEachByteAndWrap) {
    mem->write_word(0xFFFF, 0x3412);
    EXPECT_EQ(mem->ram()[0xFFFF], 0x12);
    EXPECT_EQ(mem->port_ddr, 0x34);
}
