// Cartridge images read by the cartridge alone: CRT files of every hardware
// type and raw ROM dumps (whose names tell their type); then the bank and
// mode registers are written, the cartridge's windows read, and it is reset
// to its power-on state. The first byte picks the file's name.
#include <algorithm>

#include "core/machine/cartridge.h"
#include "fuzz/fuzz_support.h"
#include "support/media_images.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;
using Bytes = std::vector<uint8_t>;

constexpr const char* kNames[] = {"cart.crt", "cart.bin", "epyx.bin", "retro.bin",
                                  "kcs.bin",  "magic desk.bin", "ocean.bin"};
constexpr uint8_t kCrt = 0, kBin = 1, kOceanBin = 6;
constexpr uint8_t kRegisterValues[] = {0x00, 0x01, 0x02, 0x05, 0x07, 0x20, 0x22, 0x40, 0x80, 0x87, 0xFF};
constexpr uint16_t kWindowAddresses[] = {0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xDE00, 0xDE80, 0xDF00, 0xDFFF, 0xE000, 0xFFFF};

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string path = Scratch::instance().input(kNames[in.selector % std::size(kNames)], in.data, in.size);
    // One cartridge for the process, as a machine has one port, emptied
    // before each input (its battery-less RAM too, which emptying keeps). A
    // new one per input would allocate its 128 KB RAM afresh every time,
    // which costs more than the reader under AddressSanitizer.
    static Cartridge cartridge;
    cartridge.clear();
    std::fill(cartridge.isepic.ram.begin(), cartridge.isepic.ram.end(), 0);
    std::fill(cartridge.ramcart.ram.begin(), cartridge.ramcart.ram.end(), 0);
    if (!cartridge.load(path) || !cartridge.loaded) return false;
    for (int pass = 0; pass < 2; ++pass) {
        for (const uint8_t value : kRegisterValues) {
            for (const uint16_t address : {0xDE00, 0xDE02, 0xDF00, 0xDFFF}) cartridge.write(uint16_t(address), value);
            for (const uint16_t address : kWindowAddresses) cartridge.read(address);
        }
        cartridge.reset_state();
    }
    return true;
}

// An 8 KB bank: the autostart signature, then an endless loop at $8009.
Bytes rom_bank(uint8_t fill) {
    Bytes rom = cbm80_rom(0x8009);
    std::fill(rom.begin() + 9, rom.end(), fill);
    rom[9] = 0x4C;
    rom[10] = 0x09;
    rom[11] = 0x80;
    return rom;
}

std::vector<Seed> seeds() {
    static constexpr uint16_t kTypes[] = {
        Cartridge::kNormal,        Cartridge::kActionReplay,  Cartridge::kKcsPower,       Cartridge::kFinal3,
        Cartridge::kSimonsBasic,   Cartridge::kOcean,         Cartridge::kExpert,         Cartridge::kFunplay,
        Cartridge::kSuperGames,    Cartridge::kEpyxFastload,  Cartridge::kWestermann,     Cartridge::kFinal1,
        Cartridge::kGs,            Cartridge::kWarpspeed,     Cartridge::kDinamic,        Cartridge::kZaxxon,
        Cartridge::kMagicDesk,     Cartridge::kSuperSnapshot5, Cartridge::kComal80,       Cartridge::kRoss,
        Cartridge::kMikroAssembler, Cartridge::kActionReplay4, Cartridge::kStardos,       Cartridge::kEasyflash,
        Cartridge::kEasyflashXbank, Cartridge::kActionReplay3, Cartridge::kRetroReplay,   Cartridge::kMmc64,
        Cartridge::kMmcReplay,     Cartridge::kP64,           Cartridge::kMach5,          Cartridge::kPagefox,
        Cartridge::kKingsoft,      Cartridge::kGmod2,         Cartridge::kGmod3,          Cartridge::kIsepic,
        Cartridge::kMagicDesk16,
    };
    const std::vector<CrtPacket> banks = {{rom_bank(0xEA), 0, 0x8000},
                                          {rom_bank(0x60), 0, 0xA000},
                                          {rom_bank(0x00), 1, 0x8000},
                                          {rom_bank(0xFF), 1, 0xE000, 2}};
    std::vector<Seed> out;
    for (const uint16_t type : kTypes) {
        CrtHeader header;
        header.hardware_type = type;
        out.push_back({"crt-type-" + std::to_string(type), with_selector(kCrt, crt_image(header, banks))});
    }
    for (const uint16_t type : {Cartridge::kRamcart, Cartridge::kBeamracer, Cartridge::kDigimax}) {
        CrtHeader header;
        header.hardware_type = type;
        out.push_back({"crt-type-" + std::to_string(type) + "-no-rom", with_selector(kCrt, crt_image(header, {}))});
    }

    // Ultimax lines, a long header, a packet of padding and one of another chip type.
    CrtHeader ultimax;
    ultimax.exrom = 1;
    ultimax.game = 0;
    ultimax.header_length = 0x80;
    CrtPacket padded{rom_bank(0xEA), 0, 0xE000};
    padded.packet_length = 16 + 0x2000 + 0x100;
    CrtPacket ram{Bytes(0x800, 0), 0, 0x8000, 1};
    out.push_back({"crt-ultimax", with_selector(kCrt, crt_image(ultimax, {padded, ram}))});

    Bytes raw16 = rom_bank(0xEA);
    const Bytes high = rom_bank(0x60);
    raw16.insert(raw16.end(), high.begin(), high.end());
    out.push_back({"bin-8k", with_selector(kBin, rom_bank(0xEA))});
    out.push_back({"bin-16k", with_selector(kBin, raw16)});
    raw16.insert(raw16.end(), raw16.begin(), raw16.end());
    out.push_back({"bin-32k-ocean", with_selector(kOceanBin, raw16)});

    // Refused: no signature, no chip at all, a freezer without its autostart
    // signature, a chip whose data the file cuts short, a raw size of no bank.
    Bytes unsigned_crt = crt_image({}, {banks[0]});
    unsigned_crt[0] = 'X';
    out.push_back({"crt-bad-signature", with_selector(kCrt, unsigned_crt), false});
    out.push_back({"crt-no-chips", with_selector(kCrt, crt_image({}, {})), false});
    CrtHeader freezer;
    freezer.hardware_type = Cartridge::kActionReplay;
    out.push_back({"crt-freezer-without-cbm80", with_selector(kCrt, crt_image(freezer, {{Bytes(0x2000, 0xEA)}})),
                   false});
    CrtPacket cut{Bytes(0x100, 0xEA)};
    cut.declared_size = 0x2000;
    out.push_back({"crt-chip-past-the-end", with_selector(kCrt, crt_image({}, {cut})), false});
    out.push_back({"bin-20k", with_selector(kBin, Bytes(0x5000, 0xEA)), false});
    return out;
}

}  // namespace

VANTREL_FUZZ_TARGET(cartridge, run, seeds);
