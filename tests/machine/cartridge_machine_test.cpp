// Cartridges in a whole machine: what the processor sees through the memory
// map, banking and mode changes from its own accesses, resets and the NMI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/machine/cartridge.h"
#include "tests/machine/cartridge_fixture.h"
#include "tests/machine/machine_fixture.h"

using cart_test::banked_rom;
using Mode = CartridgeMode;
using vantrel::test::CrtHeader;
using vantrel::test::CrtPacket;

namespace {

class CartridgeMachine : public machine_test::MachineTest {
protected:
    // Builds the machine around the cartridge, then loads the image into it
    // the way the media loader does: load, then a hard reset.
    void start(uint16_t type, Mode header, const std::vector<CrtPacket>& packets) {
        C64::Options o;
        o.cartridge = &cart;
        m = make(o);
        CrtHeader h;
        h.hardware_type = type;
        h.exrom = cart_test::mode_exrom(header);
        h.game = cart_test::mode_game(header);
        const std::string file = dir.file("cart.crt");
        vantrel::test::write_file(file, vantrel::test::crt_image(h, packets));
        ASSERT_TRUE(cart.load(file));
        m->hard_reset();
    }
    uint8_t peek(uint16_t a) { return m->memory->read_byte(a); }
    void poke(uint16_t a, uint8_t v) { m->memory->write_byte(a, v); }

    Cartridge cart;
    std::unique_ptr<C64> m;
    vantrel::test::TempDir dir;
};

}  // namespace

// Where ROML and ROMH appear for each mode, with the processor port's lines.
TEST_F(CartridgeMachine, RomAreasFollowTheModeAndThePort) {
    enum Area { kRoml, kRomh, kRam, kRom };
    struct Case {
        Mode mode;
        uint8_t port;
        Area at8000, atA000, atE000;
    };
    const Case cases[] = {
        {Mode::K8, 0x37, kRoml, kRom, kRom},       {Mode::K8, 0x36, kRam, kRam, kRom},
        {Mode::K16, 0x37, kRoml, kRomh, kRom},     {Mode::K16, 0x36, kRam, kRomh, kRom},
        {Mode::K16, 0x35, kRam, kRam, kRam},       {Mode::Ultimax, 0x37, kRoml, kRam, kRomh},
        {Mode::Ultimax, 0x30, kRoml, kRam, kRomh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cart_test::mode_name(c.mode)) + " port " + std::to_string(c.port));
        const uint16_t romh = c.mode == Mode::Ultimax ? 0xE000 : 0xA000;
        start(Cartridge::kNormal, c.mode, banked_rom(1, true, romh));
        poke(0x0001, c.port);
        for (uint32_t a = 0x8000; a < 0x10000; ++a) m->memory->ram()[a] = 0x5A;
        auto expect = [&](uint16_t a, Area area) {
            switch (area) {
            case kRoml: EXPECT_EQ(peek(a), 0x40) << std::hex << a; break;
            case kRomh: EXPECT_EQ(peek(a), 0x80) << std::hex << a; break;
            case kRam: EXPECT_EQ(peek(a), 0x5A) << std::hex << a; break;
            case kRom: EXPECT_EQ(peek(a), m->memory->rom()[a]) << std::hex << a; break;
            }
        };
        expect(0x8100, c.at8000);
        expect(0xA100, c.atA000);
        expect(0xE100, c.atE000);
    }
}

TEST_F(CartridgeMachine, ProgramAccessesSwitchBanksAndModes) {
    start(Cartridge::kOcean, Mode::K8, banked_rom(3, false));
    EXPECT_EQ(peek(0x8100), 0x40);
    poke(0xDE00, 0x02);
    EXPECT_EQ(peek(0x8100), 0x42);
    m->reset();
    EXPECT_EQ(peek(0x8100), 0x40);

    // Reads of I/O that move the lines move the map with them.
    start(Cartridge::kKingsoft, Mode::K16, banked_rom(1, true, 0xA000));
    EXPECT_FALSE(m->memory->kernal_area_ram);
    poke(0xDE00, 0);
    EXPECT_TRUE(m->memory->kernal_area_ram) << "Ultimax";
    peek(0xDE00);
    EXPECT_FALSE(m->memory->kernal_area_ram);
    EXPECT_EQ(peek(0xA100), 0x80);
}

TEST_F(CartridgeMachine, ResetBringsTheMapBackToTheCartridgesPowerOnLines) {
    start(Cartridge::kEasyflash, Mode::Ultimax, banked_rom(2, true));
    EXPECT_TRUE(m->memory->kernal_area_ram);
    poke(0xDE02, 0x07);  // 16K
    EXPECT_FALSE(m->memory->kernal_area_ram);
    m->reset();
    EXPECT_EQ(cart.mode(), Mode::Ultimax);
    EXPECT_TRUE(m->memory->kernal_area_ram);
    EXPECT_EQ(peek(0xE100), 0x80) << "ROMH through the Ultimax window";
}

TEST_F(CartridgeMachine, Final3NmiReachesTheProcessor) {
    start(Cartridge::kFinal3, Mode::K16, banked_rom(1));
    m->master_clock->step();
    EXPECT_FALSE(m->cpu->nmi_line);
    cart.final3.freeze = true;  // as a saved state of a frozen board leaves it
    poke(0xDFFF, 0x10);
    m->master_clock->step();
    EXPECT_TRUE(m->cpu->nmi_line);
    EXPECT_TRUE(m->memory->kernal_area_ram) << "frozen: Ultimax";
    poke(0xDFFF, 0x40);
    m->master_clock->step();
    EXPECT_FALSE(m->cpu->nmi_line);
    EXPECT_EQ(cart.mode(), Mode::K16);
}

// Only an empty slot lets a frame take the loop that never asks the
// cartridge: a loaded one's NMI, raised between frames, is heard in the
// frame's first cycle with the fast loops on as with them off.
TEST_F(CartridgeMachine, AFrameHearsALoadedCartridgesNmiWithTheFastLoops) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast loops" : "full loop");
        start(Cartridge::kFinal3, Mode::K16, banked_rom(1));
        m->master_clock->wired_loop = fast;
        cart.final3.freeze = true;
        poke(0xDFFF, 0x10);
        // The KERNAL's NMI entry, through the vector at $FFFA.
        constexpr uint16_t kNmiEntry = 0xFE43;
        int retired = 0;
        int nmi_entry = -1;
        m->cpu->instruction_hook = [&](uint16_t pc) {
            if (pc == kNmiEntry && nmi_entry < 0) nmi_entry = retired;
            ++retired;
        };
        m->run_frame();
        m->cpu->instruction_hook = nullptr;
        EXPECT_TRUE(m->cpu->nmi_line);
        EXPECT_EQ(nmi_entry, 1) << "the NMI entry follows the instruction under way";
    }
}

// A Retro Replay image whose start maps its ROM into I/O 1 with $DE01 and
// jumps there: the routine at bank 0's $1E10 runs from $DE10.
TEST_F(CartridgeMachine, RetroReplayRunsCodeFromIo1) {
    std::vector<uint8_t> roml = vantrel::test::cbm80_rom(0x8009);
    const uint8_t entry[] = {
        0x78,              // SEI
        0xA9, 0x40,        // LDA #$40: the REU-compatible map
        0x8D, 0x01, 0xDE,  // STA $DE01
        0x4C, 0x10, 0xDE,  // JMP $DE10
    };
    std::copy(std::begin(entry), std::end(entry), roml.begin() + 9);
    const uint8_t routine[] = {
        0xA9, 0x2A,        // LDA #$2A
        0x8D, 0x00, 0xC0,  // STA $C000
        0x4C, 0x15, 0xDE,  // JMP $DE15
    };
    std::copy(std::begin(routine), std::end(routine), roml.begin() + 0x1E10);
    start(Cartridge::kRetroReplay, Mode::K8, {{roml, 0}});
    for (int frame = 0; frame < 10 && m->memory->ram()[0xC000] != 0x2A; ++frame) m->run_frame();
    EXPECT_EQ(m->memory->ram()[0xC000], 0x2A);
    EXPECT_GE(m->cpu->PC, 0xDE10);
    EXPECT_LT(m->cpu->PC, 0xDE18);
}

// A Retro Replay starts as its firmware does (tests/asm/cart_retro_replay.s):
// it runs on in ROMH at $E000 in Ultimax mode, copies its bank-switching
// routine from $FE00 into the cartridge RAM and reads each bank's marker
// through ROMH from there.
TEST_F(CartridgeMachine, RetroReplayFirmwareRunsItsBankSwitchingFromRam) {
    const std::vector<uint8_t> bank0 = vantrel::test::asm_program("cart_retro_replay");
    ASSERT_EQ(bank0.size(), 0x2000u);
    std::vector<uint8_t> bank1 = bank0;
    bank1[0x1FF0] = 0xB1;
    start(Cartridge::kRetroReplay, Mode::K8, {{bank0, 0}, {bank1, 1}});
    const uint8_t* ram = m->memory->ram();
    for (int frame = 0; frame < 10 && ram[0x05] != 0x2A; ++frame) m->run_frame();
    EXPECT_EQ(ram[0x05], 0x2A);
    EXPECT_EQ(ram[0x02], 0xB0) << "bank 0 at $FFF0";
    EXPECT_EQ(ram[0x03], 0xB1) << "bank 1 at $FFF0";
    EXPECT_EQ(ram[0x04], 0xB0) << "bank 0 at $BFF0 in 16K mode";
    EXPECT_FALSE(m->cpu->jammed);
    EXPECT_GE(m->cpu->PC, 0x9E00);
    EXPECT_LT(m->cpu->PC, 0x9F00);
}

// The VIC-II sees in Ultimax mode what the processor sees at $E000-$FFFF:
// the selected bank through ROMH, in the VIC-II's bank 3 at $2000-$3FFF.
TEST_F(CartridgeMachine, RetroReplayUltimaxRomhReachesTheVic) {
    std::vector<CrtPacket> packets = banked_rom(2, false);
    for (CrtPacket& p : packets) p.data[0x1FF0] = uint8_t(0xB0 + p.bank);
    start(Cartridge::kRetroReplay, Mode::K8, packets);
    poke(0xDD02, 0x03);
    poke(0xDD00, 0x00);  // VIC-II bank 3: $C000-$FFFF
    m->memory->ram()[0xFFF0] = 0x5A;
    EXPECT_EQ(m->memory->vic_read_byte(0x3FF0, true), 0x5A) << "8K: RAM";
    poke(0xDE00, 0x03);
    EXPECT_EQ(peek(0xFFF0), 0xB0);
    EXPECT_EQ(m->memory->vic_read_byte(0x3FF0, true), 0xB0);
    poke(0xDE00, 0x0B);
    EXPECT_EQ(peek(0xFFF0), 0xB1);
    EXPECT_EQ(m->memory->vic_read_byte(0x3FF0, true), 0xB1);
}
