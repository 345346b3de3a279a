// The cartridge on the bus: the bank lookup, the registers of the
// bank-switching, freezer and RAM types, their power-on rows and their names.
#include "core/machine/cartridge.h"

#include <algorithm>
#include <iterator>

#include "core/machine/cartridge_bus.h"

namespace {

using namespace cartridge_bus;
using Mode = CartridgeMode;

// Offset of ROML's second-to-last page, the page I/O 1 reads show; the I/O 2 page is kIo2Window.
constexpr uint16_t kIo1Window = 0x1E00;

// The inverse of mode(): the active-low EXROM/GAME levels for a mode, with 0 meaning pulled low.
// K8 gives 0/1, K16 0/0, Ultimax 1/0 and Off 1/1.
void lines_for(Mode m, uint8_t& exrom, uint8_t& game) {
    exrom = (m == Mode::K8 || m == Mode::K16) ? 0 : 1;
    game = (m == Mode::K16 || m == Mode::Ultimax) ? 0 : 1;
}

// Manufacturer and device id an AMD 29F040 answers in autoselect mode.
constexpr uint8_t kFlashAutoselect[3] = {0x01, 0xA4, 0x00};
// The values FlashChip::mode and return_mode take; write_flash moves between them and
// read_easyflash answers autoselect.
constexpr uint8_t kFlashModeRead = 0;
constexpr uint8_t kFlashModeAutoselect = 1;
constexpr uint8_t kFlashModeProgram = 2;

// Indexed by CRT hardware type id, so each entry's position is its id: EASYFLASH sits at 32 and
// MAGIC_DESK_16 at 85, matching the Cartridge constants.
const char* const kTypeNames[] = {
    "NORMAL", "ACTION_REPLAY", "KCS_POWER", "FINAL_III", "SIMONS_BASIC", "OCEAN", "EXPERT", "FUNPLAY",
    "SUPER_GAMES", "ATOMIC_POWER", "EPYX_FASTLOAD", "WESTERMANN", "REX", "FINAL_I", "MAGIC_FORMEL", "GS",
    "WARPSPEED", "DINAMIC", "ZAXXON", "MAGIC_DESK", "SUPER_SNAPSHOT_V5", "COMAL80", "STRUCTURED_BASIC", "ROSS",
    "DELA_EP64", "DELA_EP7X8", "DELA_EP256", "REX_EP256", "MIKRO_ASSEMBLER", "FINAL_PLUS", "ACTION_REPLAY4",
    "STARDOS", "EASYFLASH", "EASYFLASH_XBANK", "CAPTURE", "ACTION_REPLAY3", "RETRO_REPLAY", "MMC64", "MMC_REPLAY",
    "IDE64", "SUPER_SNAPSHOT", "IEEE488", "GAME_KILLER", "P64", "EXOS", "FREEZE_FRAME", "FREEZE_MACHINE",
    "SNAPSHOT64", "SUPER_EXPLODE_V5", "MAGIC_VOICE", "ACTION_REPLAY2", "MACH5", "DIASHOW_MAKER", "PAGEFOX",
    "KINGSOFT", "SILVERROCK_128", "FORMEL64", "RGCD", "RRNETMK3", "EASYCALC", "GMOD2", "MAX_BASIC", "GMOD3",
    "ZIPPCODE48", "BLACKBOX8", "BLACKBOX3", "BLACKBOX4", "REX_RAMFLOPPY", "BISPLUS", "SDBOX", "MULTIMAX",
    "BLACKBOX9", "LT_KERNAL", "RAMLINK", "HERO", "ISEPIC", "RAMCART", "BEAMRACER", "DIGIMAX", "UNKNOWN", "WIC64",
    "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "MAGIC_DESK_16",
};
// Keeps the table reaching id 85; type_name answers "UNKNOWN" for any id past the end rather than
// indexing out of range.
static_assert(std::size(kTypeNames) == 86);

// Serves both the std::array and the std::vector RAMs of the hardware blocks.
template <class Ram>
void fill_ram(Ram& ram, uint8_t value) {
    std::fill(ram.begin(), ram.end(), value);
}

}  // namespace

// Row 0-7 is used with the jumper off, row 8-15 with it on. For example, control 5 without the
// jumper gives index 5, Ultimax; control 0 gives Ultimax without the jumper but Off with it (index
// 8).
const std::array<CartridgeMode, 16> kEasyflashMemconfig = {
    Mode::Ultimax, Mode::Ultimax, Mode::K16, Mode::K16, Mode::Off, Mode::Ultimax, Mode::K8, Mode::K16,
    Mode::Off,     Mode::Ultimax, Mode::K8,  Mode::K16, Mode::Off, Mode::Ultimax, Mode::K8, Mode::K16,
};

void apply_easyflash_mode(uint8_t control, bool jumper, uint8_t& exrom, uint8_t& game) {
    // Masking with 7 keeps the index below 16 even when the caller passes a raw register byte with
    // its upper bits set, as write_easyflash does.
    lines_for(kEasyflashMemconfig[size_t((control & 7) + (jumper ? 8 : 0))], exrom, game);
}

// ---------------------------------------------------------------------------
// Lifecycle

void Cartridge::clear() {
    // Every field is reset here, including the EasyFlash jumper, which goes back to false with the
    // rest of the EasyFlash block.
    name.clear();
    path.clear();
    image_version = 0;
    hardware_type = kNormal;
    exrom = 1;
    game = 1;
    loaded = false;
    bank = 0;
    chips.clear();
    // Dropping the cached handout makes the next held_image call build a new object for whatever
    // is loaded next.
    held_.reset();
    cbm80_present = false;
    supercpu_hint = false;
    initial_exrom = 1;
    initial_game = 1;
    initial_bank = 0;
    nmi_line = false;
    nmi_request = false;
    magic_desk16_register = 0;
    magic_desk16_bank_mask = 0x7F;

    easyflash = EasyFlash{};
    // The power-on RAM pattern repeats every four bytes: bytes 0 and 3 of each group are $FF and
    // bytes 1 and 2 are $00, so ram[0..7] reads FF 00 00 FF FF 00 00 FF.
    for (size_t i = 0; i < easyflash.ram.size(); ++i) easyflash.ram[i] = (i % 4 == 0 || i % 4 == 3) ? 0xFF : 0x00;
    fill_ram(kcs.ram, 0xFF);  // the mode flag stays
    action_replay = ActionReplay{};
    fill_ram(action_replay.ram, 0xFF);
    retro_replay = RetroReplay{};
    fill_ram(retro_replay.ram, 0xFF);
    expert = Expert{};
    fill_ram(expert.ram, 0xFF);
    super_snapshot5 = SuperSnapshot5{};
    fill_ram(super_snapshot5.ram, 0xFF);
    pagefox = Pagefox{};
    fill_ram(pagefox.ram, 0xFF);
    stardos = Stardos{};
    final3 = Final3{};
    super_games = SuperGames{};
    // The ISEPIC and RAMCART memories are battery-less RAM left as it is.
    isepic.enabled = false;
    isepic.page = 0;
    ramcart.page = 0;
    ramcart.high = 0;
    ramcart.write_protect = false;
    digimax.fill(0);
    beamracer.fill(0);

    // The clock and the serial port keep their registers.
    clockport.device_type = ClockPortDeviceType::None;
    clockport.enabled = false;
    clockport.base_select = false;
    clockport.registers.fill(0);
    clockport.packet_page_pointer = 0;
    clockport.packet_page.fill(0);
    // Assigning a fresh Mmc64 replaces its 32 KB RAM vector too, which is then filled with $FF
    // like the other freezer RAMs.
    mmc64 = Mmc64{};
    fill_ram(mmc64.ram, 0xFF);
}

// With nothing loaded a reset changes nothing. Otherwise the saved lines and bank are restored
// first, so types without a power-on row keep them, and the row then overrides them for the types
// that have one.
void Cartridge::reset_state() {
    if (!loaded) return;
    exrom = initial_exrom;
    game = initial_game;
    bank = initial_bank;
    // at_load is false here, so KCS and EasyFlash take their register-driven lines instead of the
    // header's.
    apply_power_on_row(false);
    nmi_line = false;
    nmi_request = false;
}

// Each case sets the lines and bank the board starts with and clears its registers; only the KCS
// and EasyFlash cases look at at_load.
void Cartridge::apply_power_on_row(bool at_load) {
    switch (hardware_type) {
    case kActionReplay:
        set_mode(Mode::K8);
        bank = 0;
        action_replay.enabled = true;
        action_replay.freeze = false;
        action_replay.control = 0;
        action_replay.ram_enabled = false;
        break;
    case kKcsPower:
        // At load the board's lines are the header's.
        if (at_load) break;
        // Sets 16K and the mode flag with bit 0 set; read_kcs then reports status bit 6 clear
        // until an I/O 1 read clears bit 0.
        set_mode(Mode::K16);
        kcs.mode = 1;
        break;
    case kFinal3:
        set_mode(Mode::K16);
        bank = 0;
        final3 = Final3{};
        break;
    case kSimonsBasic:
    case kWestermann:
        set_mode(Mode::K16);
        break;
    // The Expert's 8 KB RAM is filled with $FF and then loaded from the image's first bank-0 ROML
    // chip holding at least a full bank. A shorter chip leaves the RAM all $FF. From then on
    // read_expert shows only this RAM, never the chip.
    case kExpert: {
        set_mode(Mode::Ultimax);
        bank = 0;
        // Writing to the RAM is possible only until the first I/O 1 access, which clears this
        // flag; in this file only the power-on row sets it again.
        expert.ram_write_enabled = true;
        expert.high_ram_visible = true;
        fill_ram(expert.ram, 0xFF);
        const auto rom = std::find_if(chips.begin(), chips.end(), [](const CrtChip& c) {
            return c.bank == 0 && c.load_address == kRoml && c.data.size() >= kBankBytes;
        });
        if (rom != chips.end()) std::copy_n(rom->data.begin(), kBankBytes, expert.ram.begin());
        break;
    }
    case kFunplay:
    case kMikroAssembler:
    case kP64:
    case kMach5:
    case kGs:
    case kDinamic:
        set_mode(Mode::K8);
        bank = 0;
        break;
    case kSuperGames:
        set_mode(Mode::K16);
        bank = 0;
        super_games = SuperGames{};
        break;
    case kWarpspeed:
    case kComal80:
    case kRoss:
    case kZaxxon:
    case kKingsoft:
        set_mode(Mode::K16);
        bank = 0;
        break;
    case kSuperSnapshot5:
        set_mode(Mode::K16);
        bank = 0;
        super_snapshot5.control = 2;
        super_snapshot5.locked = false;
        super_snapshot5.ram_enabled = false;
        break;
    case kStardos:
        set_mode(Mode::Ultimax);
        bank = 0;
        stardos = Stardos{};
        break;
    // Bank and control come back from the power-on copies; both flash chips leave any half-entered
    // command and autoselect.
    case kEasyflash:
    case kEasyflashXbank:
        easyflash.bank_register = easyflash.power_on_bank;
        easyflash.control = easyflash.power_on_control;
        bank = easyflash.power_on_bank;
        easyflash.roml = FlashChip{};
        easyflash.romh = FlashChip{};
        // At load the header's lines stand; the jumper decides from then on.
        if (!at_load) apply_easyflash_mode(easyflash.control, easyflash.jumper, exrom, game);
        break;
    case kRetroReplay:
        set_mode(Mode::K8);
        bank = 0;
        retro_replay.enabled = true;
        retro_replay.freeze = false;
        retro_replay.ram_enabled = false;
        retro_replay.extended = 0;
        retro_replay.extended_written = false;
        break;
    case kMmc64:
    case kMmcReplay:
        set_mode(Mode::K8);
        bank = 0;
        mmc64_power_on();
        break;
    case kPagefox:
        set_mode(Mode::K16);
        bank = 0;
        pagefox.enabled = true;
        pagefox.ram_bank = 0;
        pagefox.chip_select = 0;
        break;
    case kMagicDesk16:
        set_mode(Mode::K16);
        bank = 0;
        magic_desk16_register = 0;
        break;
    default:
        // Plain ROM types keep the lines and bank they were loaded with.
        break;
    }
}

// The SuperCPU hint wins over the CRT id; ids past the table read "UNKNOWN".
std::string Cartridge::type_name() const {
    if (supercpu_hint) return "SUPERCPU64";
    if (hardware_type < std::size(kTypeNames)) return kTypeNames[hardware_type];
    return "UNKNOWN";
}

// ---------------------------------------------------------------------------
// Lines and the bank lookup

CartridgeMode Cartridge::mode() const {
    // Any nonzero level counts as high, so only 0 selects a line.
    if (exrom == 0) return game == 0 ? Mode::K16 : Mode::K8;
    return game == 0 ? Mode::Ultimax : Mode::Off;
}

// Const because exrom and game are mutable; read paths of Simons' BASIC, Kingsoft, Westermann and
// Ross switch modes through it.
void Cartridge::set_mode(CartridgeMode m) const { lines_for(m, exrom, game); }

// A disabled freezer maps nothing whatever its lines say; Ultimax covers ROML plus everything from
// $E000 up.
bool Cartridge::maps_address(uint16_t address) const {
    if (!loaded || !is_enabled()) return false;
    switch (mode()) {
    case Mode::K8: return in_roml(address);
    case Mode::K16: return in_roml(address) || in_romh(address);
    case Mode::Ultimax: return in_roml(address) || address >= kUltimaxRomh;
    case Mode::Off: break;
    }
    return false;
}

bool Cartridge::is_enabled() const {
    switch (hardware_type) {
    case kActionReplay: return action_replay.enabled;
    case kRetroReplay: return retro_replay.enabled;
    case kMmcReplay: return mmc64.replay_enabled;
    default: return true;
    }
}

// The first chip of the bank whose range holds the address answers. The end is computed in int, so
// a chip at $E000 of size $2000 still matches $FFFF. A declared size longer than the data yields
// 0, which leaves the bus undriven.
uint16_t Cartridge::chip_byte(uint16_t chip_bank, uint16_t address) const {
    for (const CrtChip& chip : chips) {
        if (chip.bank != chip_bank) continue;
        if (address < chip.load_address || address >= chip.load_address + chip.size) continue;
        const size_t index = size_t(address - chip.load_address);
        return index < chip.data.size() ? driven(chip.data[index]) : 0;
    }
    return 0;
}

// I/O addresses skip the mapping check, so a chip loaded in I/O answers whatever the lines are.
// Every other address needs maps_address, so Off or a disabled freezer reads 0.
uint16_t Cartridge::bank_lookup(uint16_t address) const {
    if (!in_io(address) && !maps_address(address)) return 0;
    return chip_byte(bank, address);
}

// Takes the first chip of the current bank loaded at ROML whatever its size; an offset past its
// data reads 0.
uint16_t Cartridge::roml_chip_byte(size_t offset) const {
    const auto roml = std::find_if(chips.begin(), chips.end(),
                                   [&](const CrtChip& c) { return c.bank == bank && c.load_address == kRoml; });
    if (roml == chips.end()) return 0;
    return offset < roml->data.size() ? driven(roml->data[offset]) : 0;
}

// Chips too small to reach the window are skipped, so a later chip of the bank can answer. For
// example, an I/O 2 read at $DF42 with offset $1F00 returns data[$1F42].
uint16_t Cartridge::io_window(uint16_t offset, uint16_t address) const {
    for (const CrtChip& chip : chips) {
        if (chip.bank != bank || chip.load_address != kRoml || chip.size <= offset) continue;
        const size_t index = size_t(offset + (address & 0xFF));
        return index < chip.data.size() ? driven(chip.data[index]) : 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reads

uint16_t Cartridge::read(uint16_t address) const {
    // Outside I/O nothing answers while the lines are Off, before any type is asked. A Ross board
    // turned off by an I/O 2 read, for example, stays silent until reset.
    if (!loaded) return 0;
    if (!in_io(address) && mode() == Mode::Off) return 0;
    switch (hardware_type) {
    // The access itself selects the bank and the read leaves the bus undriven: reading $DE05
    // selects bank 5. GS keeps the low 6 address bits, Dinamic the low 4.
    case kGs:
        if (!in_io1(address)) break;
        bank = address & 0x3F;
        return 0;
    case kDinamic:
        if (!in_io1(address)) break;
        bank = address & 0x0F;
        return 0;
    // Reading I/O 1 drops ROMH (8K), and writing I/O 1 brings it back (16K). Kingsoft is the
    // reverse pair: reads give 16K, writes give Ultimax.
    case kSimonsBasic:
        if (!in_io1(address)) break;
        set_mode(Mode::K8);
        return 0;
    case kKingsoft:
        if (!in_io1(address)) break;
        set_mode(Mode::K16);
        return 0;
    case kWestermann:
        if (!in_io2(address)) break;
        set_mode(Mode::K8);
        return 0;
    // I/O 1 moves to bank 1 only when the image has a bank-1 chip, and nothing here returns to
    // bank 0 except the power-on row. I/O 2 turns the cartridge off.
    case kRoss:
        if (in_io1(address)) {
            if (std::any_of(chips.begin(), chips.end(), [](const CrtChip& c) { return c.bank == 1; })) bank = 1;
            return 0;
        }
        if (in_io2(address)) {
            set_mode(Mode::Off);
            return 0;
        }
        break;
    case kWarpspeed:
    case kMach5:
    case kMikroAssembler:
    case kFinal3:
        // These boards answer every I/O access with ROM, 0 where the image has none.
        if (!in_io(address)) break;
        // A byte io_window finds has bit 8 set even when its value is 0, so only a missing chip
        // falls through to driven(0).
        if (const uint16_t r = io_window(in_io1(address) ? kIo1Window : kIo2Window, address)) return r;
        return driven(0);
    case kZaxxon: return read_zaxxon(address);
    case kKcsPower: return read_kcs(address);
    case kActionReplay: return read_action_replay(address);
    case kRetroReplay: return read_retro_replay(address);
    case kExpert: return read_expert(address);
    case kSuperSnapshot5: return read_super_snapshot5(address);
    case kStardos: return read_stardos(address);
    case kPagefox: return read_pagefox(address);
    case kEasyflash:
    case kEasyflashXbank: return read_easyflash(address);
    case kIsepic:
        // page & 7 picks one of eight 256-byte pages, covering the 2 KB RAM exactly.
        if (isepic.enabled && in_io2(address)) return driven(isepic.ram[size_t(isepic.page & 7) * 256 + (address & 0xFF)]);
        break;
    case kRamcart:
        if (in_io2(address))
            return driven(ramcart.ram[(size_t(ramcart.high & 1) << 16) + size_t(ramcart.page) * 256 + (address & 0xFF)]);
        break;
    case kDigimax:
        // Reads hand back the last values written to the first four I/O 1 addresses; Beamracer
        // does the same with the first four in I/O 2.
        if (address >= kIo1 && address < kIo1 + 4) return driven(digimax[address - kIo1]);
        break;
    case kBeamracer:
        if (address >= kIo2 && address < kIo2 + 4) return driven(beamracer[address - kIo2]);
        break;
    case kMmc64: return read_mmc64(address);
    case kMmcReplay: return read_mmc_replay(address);
    default: break;
    }
    // Types without I/O behaviour, and accesses the cases above leave alone, fall to the plain
    // bank lookup.
    return bank_lookup(address);
}

uint16_t Cartridge::read_zaxxon(uint16_t address) const {
    if (!in_roml(address)) return bank_lookup(address);
    // A12 of the ROML access also selects the ROMH bank.
    bank = (address >> 12) & 1;
    for (const CrtChip& chip : chips) {
        if (chip.bank != 0 || chip.load_address != kRoml) continue;
        // The 4 KB ROM is decoded twice over the 8 KB area.
        if (chip.size == 0x1000) return chip.data.size() == 0x1000 ? driven(chip.data[address & 0xFFF]) : 0;
        // A full-size chip is read directly; an index past its size or data reads 0.
        const size_t index = size_t(address - kRoml);
        if (index < chip.size && index < chip.data.size()) return driven(chip.data[index]);
    }
    return 0;
}

uint16_t Cartridge::read_kcs(uint16_t address) const {
    if (in_io1(address)) {
        // A read clears mode bit 0, copies address bit 1 into mode bit 1 and into EXROM, and
        // raises GAME. $DE00 gives 8K and $DE02 Off; the matching writes lower GAME instead,
        // giving 16K or Ultimax.
        kcs.mode = address & 2;
        exrom = (address >> 1) & 1;
        game = 1;
        // The first ROML chip larger than the window answers, from any bank; the current bank is
        // not checked.
        for (const CrtChip& chip : chips) {
            if (chip.load_address != kRoml || chip.size <= kIo1Window) continue;
            const size_t index = size_t(kIo1Window + (address & 0xFF));
            return driven(index < chip.data.size() ? chip.data[index] : 0);
        }
        return driven(0);
    }
    if (in_io2(address)) {
        // Only the lower 128 bytes of I/O 2 are RAM, and the upper half is a status byte. After a
        // read of $DE02 (mode 2) it reads $C0; after a write to $DE00 (mode 1) it reads $00.
        if (address < kIo2 + 0x80) return driven(kcs.ram[address & 0x7F]);
        return driven(uint8_t(((kcs.mode & 2) ? 0x80 : 0) | ((kcs.mode & 1) ? 0 : 0x40)));
    }
    return bank_lookup(address);
}

uint16_t Cartridge::read_action_replay(uint16_t address) const {
    const ActionReplay& ar = action_replay;
    // Switched off, the board answers nothing anywhere, ROM included. The I/O 1 control register
    // cannot be read back.
    if (!ar.enabled || in_io1(address)) return 0;
    if (in_io2(address)) {
        // The I/O 2 RAM page lands at the same offset write_action_replay computes with address &
        // $1FFF, so the bytes are shared with the top page of the ROML RAM.
        if (ar.ram_enabled) return driven(ar.ram[kIo2Window + (address & 0xFF)]);
        return io_window(kIo2Window, address);
    }
    if (in_roml(address) && ar.ram_enabled) return driven(ar.ram[address & 0x1FFF]);
    // Freezing shows ROML at the top of memory too.
    if (address >= kUltimaxRomh && mode() == Mode::Ultimax) return roml_chip_byte(address - kUltimaxRomh);
    return bank_lookup(address);
}

int32_t Cartridge::retro_replay_io_offset(uint16_t address) const {
    const uint8_t extended = retro_replay.extended;
    // Under the REU map only I/O 1 past the extended register can show memory, and the clock-port
    // range is skipped while the clock port is on. Without the map only I/O 2 shows memory.
    if (extended & kReplayReuMap) {
        // The REU keeps I/O 2; the registers and an enabled clock port keep
        // their places in I/O 1.
        if (!in_io1(address) || address <= kReplayExtended) return -1;
        if ((extended & kReplayClockPort) && address < kReplayClockPortEnd) return -1;
        return int32_t(kIo1Window + (address & 0xFF));
    }
    return in_io2(address) ? int32_t(kIo2Window + (address & 0xFF)) : -1;
}

uint16_t Cartridge::read_retro_replay(uint16_t address) const {
    const RetroReplay& rr = retro_replay;
    if (!rr.enabled) return 0;
    // Both register addresses read the same status: the AllowBank and REU map flags, bank bits 0-1
    // at bits 3-4 and bank bit 2 at bit 7. For example, bank 5 sets bits 3 and 7 ($88) besides the
    // flags.
    if (address == kReplayControl || address == kReplayExtended) {
        const uint8_t status = uint8_t((rr.extended & (kReplayAllowBank | kReplayReuMap)) | ((bank & 3) << 3) |
                                       ((bank & 4) << 5));
        return driven(status);
    }
    if (in_io(address)) {
        const int32_t offset = retro_replay_io_offset(address);
        if (offset < 0) return 0;
        // offset & $1F00 picks the ROM page and io_window adds the low byte again. An offset of
        // $1E42, for example, reads index $1E42 of the bank's ROML chip.
        if (!rr.ram_enabled) return io_window(uint16_t(offset & 0x1F00), address);
        // I/O RAM follows the bank only when AllowBank is set, otherwise bank 0; ROML RAM below
        // always follows bank & 3.
        const size_t ram_bank = (rr.extended & kReplayAllowBank) ? size_t(bank & 3) : 0;
        return driven(rr.ram[ram_bank * kBankBytes + size_t(offset)]);
    }
    if (rr.ram_enabled && in_roml(address)) return driven(rr.ram[size_t(bank & 3) * kBankBytes + (address & 0x1FFF)]);
    // One ROM answers ROML and ROMH, the bank on its upper address lines:
    // ROMH ($A000 in 16K, $E000 in Ultimax) reads the same 8 KB as ROML,
    // and the RAM bit does not reach it. The firmware runs its bank
    // switching from there and takes the processor's vectors from it.
    if ((in_romh(address) || address >= kUltimaxRomh) && maps_address(address))
        return roml_chip_byte(address & 0x1FFF);
    return bank_lookup(address);
}

uint16_t Cartridge::read_expert(uint16_t address) const {
    if (in_io1(address)) {
        // A read and a write of I/O 1 act alike: each one flips whether the RAM also shows from
        // $E000 and ends RAM writing.
        expert.high_ram_visible = !expert.high_ram_visible;
        expert.ram_write_enabled = false;
        return 0;
    }
    // ROML always shows the RAM, never the ROM chip; its ROM bytes arrive only through the
    // power-on copy.
    if (in_roml(address)) return driven(expert.ram[address & 0x1FFF]);
    if (address >= kUltimaxRomh) return expert.high_ram_visible ? driven(expert.ram[address & 0x1FFF]) : 0;
    return bank_lookup(address);
}

uint16_t Cartridge::read_super_snapshot5(uint16_t address) const {
    const SuperSnapshot5& ss = super_snapshot5;
    // A lock hides the I/O 1 ROM, ROML ROM and ROMH. RAM enabled in ROML still answers while
    // locked, since it is checked first.
    if (in_io1(address)) return ss.locked ? 0 : io_window(kIo1Window, address);
    if (in_roml(address)) {
        if (ss.ram_enabled) return driven(ss.ram[size_t(bank & 3) * kBankBytes + (address & 0x1FFF)]);
        if (ss.locked) return 0;
    }
    if (in_romh(address) && ss.locked) return 0;
    return bank_lookup(address);
}

uint16_t Cartridge::read_stardos(uint16_t address) const {
    // The board charges a capacitor on I/O 1 accesses and drains it on I/O 2.
    if (in_io1(address)) {
        // The counter rises to at most 256 and ROM in ROML appears only at 256. That takes 256 I/O
        // 1 accesses, net of I/O 2 ones, and a single I/O 2 access then hides the ROM again. ROMH
        // is not gated.
        if (stardos.counter <= 255) ++stardos.counter;
        stardos.rom_enabled = stardos.counter >= 256;
        return 0;
    }
    if (in_io2(address)) {
        if (stardos.counter != 0) --stardos.counter;
        stardos.rom_enabled = stardos.counter >= 256;
        return 0;
    }
    if (in_roml(address) && !stardos.rom_enabled) return 0;
    return bank_lookup(address);
}

uint16_t Cartridge::read_pagefox(uint16_t address) const {
    if (!in_roml(address) && !in_romh(address)) return bank_lookup(address);
    // Chip select 3 leaves ROML and ROMH empty, 2 shows the RAM, and other values show ROM of the
    // bank the register chose. For example, ram_bank 1 and $A010 read RAM index $4000 + $2000 +
    // $10 = $6010.
    if (!pagefox.enabled || pagefox.chip_select == 3) return 0;
    if (pagefox.chip_select == 2) {
        const size_t offset = size_t(address & 0x1FFF) + (in_romh(address) ? kBankBytes : 0);
        return driven(pagefox.ram[size_t(pagefox.ram_bank & 1) * 0x4000 + offset]);
    }
    return bank_lookup(address);
}

uint16_t Cartridge::read_easyflash(uint16_t address) const {
    // Address bit 1 picks control (such as $DE02) over the bank register (such as $DE00); all of
    // I/O 1 mirrors the two. I/O 2 is the 256-byte RAM.
    if (in_io1(address)) return driven((address & 2) ? easyflash.control : easyflash.bank_register);
    if (in_io2(address)) return driven(easyflash.ram[address & 0xFF]);
    if (!maps_address(address)) return 0;
    // Ultimax puts ROMH at $E000; the flash sees the same lines as at $A000.
    const uint16_t adjusted = (mode() == Mode::Ultimax && address >= kUltimaxRomh) ? uint16_t(address - 0x4000) : address;
    const FlashChip& flash = in_roml(adjusted) ? easyflash.roml : easyflash.romh;
    // In autoselect the first three bytes of every page answer manufacturer, device and a zero
    // instead of flash contents.
    if (flash.mode == kFlashModeAutoselect && (adjusted & 0xFF) <= 2) return driven(kFlashAutoselect[adjusted & 0xFF]);
    return chip_byte(bank, adjusted);
}

// ---------------------------------------------------------------------------
// Writes

void Cartridge::write(uint16_t address, uint8_t value) {
    if (!loaded) return;
    switch (hardware_type) {
    // These types take the bank from the low 6 bits of any I/O write; Magic Desk listens to I/O 1
    // only.
    case kOcean:
    case kFinal1:
    case kActionReplay4:
    case kActionReplay3:
    case kGmod2:
    case kGmod3:
        if (in_io(address)) bank = value & 0x3F;
        break;
    case kMagicDesk:
        if (in_io1(address)) bank = value & 0x3F;
        break;
    case kFunplay:
        if (!in_io1(address)) break;
        // Value bit 0 becomes bank bit 3 and bits 3-5 become bank bits 0-2: $09 selects bank 9.
        // The board turns off when bits 7 and 2 are set and bits 6 and 1 clear.
        bank = uint16_t(((value & 1) << 3) | ((value >> 3) & 7));
        set_mode((value & 0xC6) == 0x86 ? Mode::Off : Mode::K8);
        break;
    case kGs:
        if (in_io1(address)) bank = address & 0x3F;
        break;
    case kComal80:
        if (!in_io1(address)) break;
        bank = value & 7;
        set_mode((value & 0x40) ? Mode::Off : Mode::K16);
        break;
    case kP64:
        if (!in_io2(address)) break;
        bank = value & 0x1F;
        set_mode((value & 0x20) ? Mode::Off : Mode::K8);
        break;
    case kMagicDesk16:
        if (!in_io1(address)) break;
        // The mask comes from the image's largest bank. With mask $7F, a value of $85 selects bank
        // 5, turns the cartridge off and keeps $85 in the register.
        magic_desk16_register = value & (magic_desk16_bank_mask | 0x80);
        bank = value & magic_desk16_bank_mask;
        set_mode((value & 0x80) ? Mode::Off : Mode::K16);
        break;
    case kSuperGames:
        // Once bit 3 is written, the register ignores writes until the power-on row clears the
        // lock.
        if (!in_io2(address) || super_games.locked) break;
        super_games.control = value;
        bank = value & 3;
        super_games.locked = (value & 0x08) != 0;
        set_mode((value & 0x04) ? Mode::Off : Mode::K16);
        break;
    case kSimonsBasic:
        if (in_io1(address)) set_mode(Mode::K16);
        break;
    case kKingsoft:
        if (in_io1(address)) set_mode(Mode::Ultimax);
        break;
    case kWarpspeed:
        if (in_io1(address)) set_mode(Mode::K16);
        if (in_io2(address)) set_mode(Mode::Off);
        break;
    case kMach5:
        if (in_io1(address)) set_mode(Mode::K8);
        if (in_io2(address)) set_mode(Mode::Off);
        break;
    case kKcsPower:
        if (in_io1(address)) {
            // Unlike reads, writes set mode bit 0 and pull GAME low, so status bit 6 reads clear
            // again.
            kcs.mode = uint8_t((address & 2) | 1);
            exrom = (address >> 1) & 1;
            game = 0;
        } else if (in_io2(address) && address < kIo2 + 0x80) {
            kcs.ram[address & 0x7F] = value;
        }
        break;
    case kFinal3: write_final3(address, value); break;
    case kActionReplay: write_action_replay(address, value); break;
    case kRetroReplay: write_retro_replay(address, value); break;
    case kExpert:
        if (in_io1(address)) {
            expert.high_ram_visible = !expert.high_ram_visible;
            expert.ram_write_enabled = false;
        } else if (in_roml(address) && expert.ram_write_enabled) {
            expert.ram[address & 0x1FFF] = value;
        }
        break;
    case kSuperSnapshot5: write_super_snapshot5(address, value); break;
    case kStardos:
        if (in_io(address)) read_stardos(address);  // writes count as reads do
        break;
    case kPagefox: write_pagefox(address, value); break;
    case kEasyflash:
    case kEasyflashXbank: write_easyflash(address, value); break;
    case kIsepic:
        // Only the first I/O 1 address is the register: bit 0 enables the RAM window and bits 1-3
        // pick the page.
        if (address == kIo1) {
            isepic.enabled = (value & 1) != 0;
            isepic.page = (value >> 1) & 7;
        } else if (isepic.enabled && in_io2(address)) {
            isepic.ram[size_t(isepic.page & 7) * 256 + (address & 0xFF)] = value;
        }
        break;
    case kRamcart:
        // $DE00 holds the page, and $DE01 holds the 64 KB half in bit 0 and write protection in
        // bit 1. Protection blocks only writes.
        if (address == kIo1) {
            ramcart.page = value;
        } else if (address == kIo1 + 1) {
            ramcart.high = value;
            ramcart.write_protect = (value & 2) != 0;
        } else if (in_io2(address) && !ramcart.write_protect) {
            ramcart.ram[(size_t(ramcart.high & 1) << 16) + size_t(ramcart.page) * 256 + (address & 0xFF)] = value;
        }
        break;
    case kDigimax:
        if (address >= kIo1 && address < kIo1 + 4) digimax[address - kIo1] = value;
        break;
    case kBeamracer:
        if (address >= kIo2 && address < kIo2 + 4) beamracer[address - kIo2] = value;
        break;
    case kMmc64: write_mmc64(address, value); break;
    case kMmcReplay: write_mmc_replay(address, value); break;
    default: break;
    }
}

void Cartridge::write_final3(uint16_t address, uint8_t value) {
    // The register is at $DFFF only and takes nothing once a value with bit 7 has been written.
    if (address != 0xDFFF || !final3.writable) return;
    final3.control = value;
    // Bit 7 hides the register until the next reset.
    final3.writable = (value & 0x80) == 0;
    bank = value & 3;
    // Bit 6 ends freezing and releases NMI. Otherwise NMI follows the freeze flag, and while
    // frozen the board stays in Ultimax, ignoring the line bits.
    if (value & 0x40) {
        final3.freeze = false;
        nmi_line = false;
    } else {
        nmi_line = final3.freeze;
        if (final3.freeze) {
            set_mode(Mode::Ultimax);
            return;
        }
    }
    // The lines follow bits 4 and 5: $00 gives 16K, $10 Ultimax, $30 Off.
    exrom = (value >> 4) & 1;
    game = (value >> 5) & 1;
}

void Cartridge::write_action_replay(uint16_t address, uint8_t value) {
    ActionReplay& ar = action_replay;
    if (!ar.enabled) return;
    if (in_io1(address)) {
        ar.control = value;
        if (value & kFreezerUnfreeze) ar.freeze = false;
        // Kill leaves the board off the bus, ignoring every access, until the power-on row enables
        // it again.
        if (value & kFreezerKill) ar.enabled = false;
        ar.ram_enabled = (value & kFreezerRam) != 0;
        bank = (value >> 3) & 3;
        // Unfreeze is applied first, so the same write that unfreezes also picks the lines from
        // its low two bits.
        set_mode(ar.freeze ? Mode::Ultimax : kFreezerLines[value & 3]);
        return;
    }
    if (ar.ram_enabled && (in_io2(address) || in_roml(address))) ar.ram[address & 0x1FFF] = value;
}

void Cartridge::write_retro_replay(uint16_t address, uint8_t value) {
    RetroReplay& rr = retro_replay;
    if (!rr.enabled) return;
    if (address == kReplayControl) {
        // Order matters: unfreeze before the mode so a single write leaves the freeze, and kill
        // last so the write still sets bank, RAM and lines.
        bank = replay_bank(value);
        rr.ram_enabled = (value & kFreezerRam) != 0;
        if (value & kFreezerUnfreeze) rr.freeze = false;
        set_mode(rr.freeze ? Mode::Ultimax : kFreezerLines[value & 3]);
        if (value & kFreezerKill) rr.enabled = false;
        return;
    }
    if (address == kReplayExtended) {
        // The bank bits are the control register's, mirrored.
        bank = replay_bank(value);
        // The write-once bits come from the first write after the power-on row; later writes
        // change only the clock-port bit and the bank.
        const uint8_t kept = rr.extended_written ? uint8_t(rr.extended & kReplayWriteOnce)
                                                 : uint8_t(value & kReplayWriteOnce);
        rr.extended = uint8_t(kept | (value & kReplayClockPort));
        rr.extended_written = true;
        return;
    }
    if (!rr.ram_enabled) return;
    if (in_roml(address)) {
        // ROML RAM writes follow the bank whether or not AllowBank is set; I/O writes below honour
        // it as reads do.
        rr.ram[size_t(bank & 3) * kBankBytes + (address & 0x1FFF)] = value;
        return;
    }
    const int32_t offset = in_io(address) ? retro_replay_io_offset(address) : -1;
    if (offset < 0) return;
    const size_t ram_bank = (rr.extended & kReplayAllowBank) ? size_t(bank & 3) : 0;
    rr.ram[ram_bank * kBankBytes + size_t(offset)] = value;
}

void Cartridge::write_super_snapshot5(uint16_t address, uint8_t value) {
    SuperSnapshot5& ss = super_snapshot5;
    if (in_io1(address)) {
        if (ss.locked) return;
        ss.control = value & 0x3F;
        // Value bit 2 becomes bank bit 0, and bits 4 and 5 become bank bits 1 and 2: $14 selects
        // bank 3. RAM indexing uses only bank & 3.
        bank = uint16_t(((value >> 2) & 1) | ((value >> 3) & 6));
        ss.locked = (value & 0x08) != 0;
        ss.ram_enabled = (value & 0x02) == 0;
        // Bit 1 set pulls EXROM low and disables RAM; bit 0 is the GAME level itself.
        exrom = (value & 0x02) ? 0 : 1;
        game = value & 1;
        return;
    }
    if (in_roml(address) && ss.ram_enabled) ss.ram[size_t(bank & 3) * kBankBytes + (address & 0x1FFF)] = value;
}

void Cartridge::write_pagefox(uint16_t address, uint8_t value) {
    // The register answers the upper half of I/O 1, $DE80-$DEFF. Bit 4 turns the board off, and
    // bits 1-3 give the ROM bank, with bit 1 also picking the RAM half.
    if (address >= kIo1 + 0x80 && address < kIo2) {
        pagefox.ram_bank = (value >> 1) & 1;
        pagefox.chip_select = (value >> 2) & 3;
        pagefox.enabled = (value & 0x10) == 0;
        bank = (value >> 1) & 7;
        set_mode((value & 0x10) ? Mode::Off : Mode::K16);
        return;
    }
    if ((in_roml(address) || in_romh(address)) && pagefox.chip_select == 2) {
        const size_t offset = size_t(address & 0x1FFF) + (in_romh(address) ? kBankBytes : 0);
        pagefox.ram[size_t(pagefox.ram_bank & 1) * 0x4000 + offset] = value;
    }
}

void Cartridge::write_easyflash(uint16_t address, uint8_t value) {
    if (in_io1(address)) {
        if (address & 2) {
            // The control register keeps bits 0-2 and 7, and the lines change at once; the raw
            // value is safe to pass because apply_easyflash_mode masks it.
            easyflash.control = value & 0x87;
            apply_easyflash_mode(value, easyflash.jumper, exrom, game);
        } else {
            easyflash.bank_register = value & 0x3F;
            bank = easyflash.bank_register;
        }
        return;
    }
    if (in_io2(address)) {
        easyflash.ram[address & 0xFF] = value;
        return;
    }
    // The same $E000-to-$A000 shift as in reads, so commands to Ultimax ROMH reach the ROMH chip.
    const uint16_t adjusted = (mode() == Mode::Ultimax && address >= kUltimaxRomh) ? uint16_t(address - 0x4000) : address;
    if (in_roml(adjusted)) write_flash(easyflash.roml, adjusted, value);
    else if (in_romh(adjusted)) write_flash(easyflash.romh, adjusted, value);
}

// The flash chips' command sequences; erasing is not emulated, so a
// programmed byte can only lose bits.
void Cartridge::write_flash(FlashChip& flash, uint16_t adjusted, uint8_t value) {
    // The write after a program command ANDs into the byte of the current bank and returns to the
    // mode the command came from, so programming from autoselect goes back to autoselect.
    if (flash.mode == kFlashModeProgram) {
        flash.mode = flash.return_mode;
        flash.step = 0;
        for (CrtChip& chip : chips) {
            if (chip.bank != bank || adjusted < chip.load_address || adjusted >= chip.load_address + chip.size) continue;
            const size_t index = size_t(adjusted - chip.load_address);
            if (index < chip.data.size() && (chip.data[index] & value) != chip.data[index]) {
                chip.data[index] &= value;
                // Only a write that clears a bit drops the cached handout, so rewriting equal
                // bytes keeps the same held image.
                held_.reset();  // the image differs from what was handed out
            }
            break;
        }
        return;
    }
    // Reset commands end any mode at any step. Because programming is checked first, a programmed
    // $FF is stored, not taken as a reset.
    if (value == 0xFF || value == 0xF0) {
        flash.mode = kFlashModeRead;
        flash.return_mode = kFlashModeRead;
        flash.step = 0;
        return;
    }
    // Only the low 11 address bits are decoded: $8555 and $AAAA give $555 and $2AA.
    const uint16_t command_address = adjusted & 0x7FF;
    switch (flash.step) {
    case 0:
        // The unlock is $AA at $555, then $55 at $2AA. A wrong second cycle starts over, and a
        // wrong first cycle simply leaves step 0.
        if (value == 0xAA && command_address == 0x555) flash.step = 1;
        break;
    case 1:
        flash.step = (value == 0x55 && command_address == 0x2AA) ? 2 : 0;
        break;
    default:
        // After the unlock, $A0 arms programming of one byte and $90 enters autoselect; any other
        // command is ignored and the sequence starts over.
        if (command_address == 0x555 && flash.step == 2) {
            if (value == 0xA0) {
                flash.mode = kFlashModeProgram;
            } else if (value == 0x90) {
                flash.mode = kFlashModeAutoselect;
                flash.return_mode = kFlashModeAutoselect;
            }
        }
        flash.step = 0;
        break;
    }
}
