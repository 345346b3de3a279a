/*
 * Puts the 64K processor-visible map together: banking from the processor port, cartridge and
 * expansion-port windows, the REU, main and extra SIDs, CIAs, colour RAM and the VIC-II's
 * registers, with SuperCPU and Direct-to-TV branches taken first in the entry points. Every port
 * write recomputes kernal_area_ram, basic_area_ram and io_area_mode, which the read and write
 * paths then consult, and it tells the datasette, tapecart and master clock of the change.
 * Host-side no-I/O accessors bypass the chips and see RAM. ROM profiles load their images and fall
 * back to the soft KERNAL when an image is missing. Zero-page writes and screen text let the map
 * recover the file name a KERNAL call asked for.
 */
#include "core/machine/memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "core/chips/cia.h"
#include "core/chips/sid.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/cpu/dtv_blitter.h"
#include "core/drive/datasette.h"
#include "core/common/image_file_io.h"
#include "core/drive/tapecart.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/chips/input_source.h"
#include "core/machine/master_clock.h"
#include "core/machine/reu.h"
#include "core/common/rom_catalog.h"
#include "core/common/rom_folders.h"

namespace {

// Processor port lines.
constexpr uint8_t kPortLoram = 0x01;
constexpr uint8_t kPortHiram = 0x02;
constexpr uint8_t kPortCharen = 0x04;
constexpr uint8_t kCassetteWrite = 0x08;
constexpr uint8_t kCassetteSense = 0x10;
constexpr uint8_t kCassetteMotor = 0x20;
constexpr uint8_t kPortDdrPowerOn = 0x2F;
// The power-on values give an effective port of $2F inverted OR $37 = $D0 | $37 = $F7. LORAM,
// HIRAM and CHAREN are all high, so BASIC, KERNAL and I/O are all visible.
constexpr uint8_t kPortDataPowerOn = 0x37;

// KERNAL variables the map looks at.
constexpr uint16_t kKernalStatus = 0x0090;
constexpr uint16_t kFileNameLength = 0x00B7;
constexpr uint16_t kCurrentDevice = 0x00BA;
constexpr uint16_t kFileNamePointerLo = 0x00BB;
constexpr uint16_t kFileNamePointerHi = 0x00BC;
constexpr uint16_t kPalNtscFlag = 0x02A6;

// CIA 1 port A bits 7-6 close the analogue switches in front of the SID's
// pot inputs: PA6 connects control port 1, PA7 control port 2.
constexpr uint8_t kPotSelectMask = 0xC0;
// pot_override picks control port 2 only when PA7 is set and PA6 is clear. $00, $40 and $C0 all
// leave port 1 selected.
constexpr uint8_t kPotSelectPort2 = 0x80;
constexpr uint8_t kSidPotX = 0x19;
constexpr uint8_t kSidPotY = 0x1A;
constexpr uint8_t kSidOsc3 = 0x1B;
constexpr uint8_t kSidEnv3 = 0x1C;

// The BASIC multiplication's branch at $BA8C and its patched form.
constexpr uint16_t kMultiplyPatchAddress = 0xBA8C;
// Only the first two bytes differ between the two forms. The last three are compared so that the
// patch touches only a ROM whose code here matches one of them.
constexpr uint8_t kMultiplyOriginal[5] = {0xF0, 0x1C, 0x4C, 0xAD, 0xBA};
constexpr uint8_t kMultiplyPatched[5] = {0xD0, 0x03, 0x4C, 0xAD, 0xBA};

// Both ends are inclusive.
bool in_range(uint16_t a, uint16_t first, uint16_t last) { return a >= first && a <= last; }

// RAM as the machine is switched on: 64 bytes $00, 64 bytes $FF, repeating.
void fill_switched_on_ram(uint8_t* ram) {
    for (uint32_t a = 0; a < 0x10000; ++a) ram[a] = (a & 0x40) ? 0xFF : 0x00;
}

// A write to any of these four zero-page variables re-reads the file name the KERNAL is being
// given.
bool is_file_name_variable(uint16_t a) {
    return a == kFileNameLength || a == kCurrentDevice || a == kFileNamePointerLo ||
           a == kFileNamePointerHi;
}

}  // namespace

// Zero-initialised: every hook stays null until something installs it, so each caller tests a hook
// before calling it.
constinit Memory::SoftKernalHooks Memory::soft_kernal_hooks_{};

// The switches choose a profile only when StockKernal is asked for. Open ROMs wins over JiffyDOS,
// JiffyDOS over MACC JiffyDOS, and that over DolphinDOS; load_rom_profile then resets all four
// flags from the profile chosen.
Memory::Memory(bool open_roms_switch, bool dolphin_dos_switch, bool jiffy_dos_switch,
               bool macc_jiffy_dos_switch, rom_profiles::C64RomProfile profile)
    : open_roms(open_roms_switch),
      dolphin_dos(dolphin_dos_switch),
      jiffy_dos(jiffy_dos_switch),
      macc_jiffy_dos(macc_jiffy_dos_switch),
      ram_(new uint8_t[0x10000]()),
      rom_(new uint8_t[0x10000]()),
      color_ram_(new uint8_t[0x400]()) {
    // The flash must be in place before a profile load can fill it.
    ensure_dtv_buffers();
    fill_switched_on_ram(ram_.get());
    if (profile == rom_profiles::StockKernal) {
        if (open_roms) profile = rom_profiles::OpenROMs;
        else if (jiffy_dos) profile = rom_profiles::JiffyDOS;
        else if (macc_jiffy_dos) profile = rom_profiles::MaccJiffyDOS;
        else if (dolphin_dos) profile = rom_profiles::DolphinDOS;
    }
    rom_profile = profile;
    load_rom_profile(profile);
    // The port takes its power-on values only after the profile load, and the banking flags are
    // derived from them last.
    port_ddr = kPortDdrPowerOn;
    port_data = kPortDataPowerOn;
    update_memory_banks_from_port();
}

Memory::~Memory() = default;

// ---------------------------------------------------------------------------
// Processor entry points

uint8_t Memory::read_byte(uint16_t address) {
    // A SuperCPU reads through its bank 0 except on a Direct-to-TV, which always takes its own
    // path. A keyboard location is noted with the value actually read.
    const bool dtv = is_dtv_machine(machine_type);
    if (supercpu_active && !dtv) [[unlikely]]
        return read_byte_bank(0, address);
    const uint8_t value = dtv ? read_byte_dtv(address) : read_byte_c64_standard(address);
    if (keyboard_location(address)) [[unlikely]]
        note_keyboard_read(address, value);
    return value;
}

// The processor is told as well, so the map and the processor agree on whether keyboard reads are
// counted.
void Memory::watch_keyboard_locations(bool on) {
    keyboard_locations_watched_ = on;
    if (cpu != nullptr) cpu->watch_keyboard_reads(on);
}

// Counts reads that find no key waiting in keyboard_waits, unless the processor reports the read
// as system keyboard work. Reads of the buffer itself count as a wait when the buffer count in RAM
// is zero.
void Memory::note_keyboard_read(uint16_t address, uint8_t value) {
    if (!keyboard_locations_watched_) return;
    if (cpu != nullptr && cpu->system_keyboard_work(address == kShiftFlags)) return;
    if (address == kKeyboardCount) ++keyboard_buffer_reads;
    bool none = false;
    switch (address) {
    case kKeyboardCount: none = value == 0; break;
    case kCurrentKey:
    case kLastKey: none = value == kNoKey; break;
    case kShiftFlags: none = value == 0; break;
    default: none = ram_[kKeyboardCount] == 0; break;  // the buffer, holding nothing
    }
    if (none) ++keyboard_waits;
}

// True when the `length` bytes from `address` are KERNAL code: at $E000 or above and not under a
// visible cartridge. With ROM mapped in that is enough; with RAM mapped in, every RAM byte must
// equal the ROM byte beneath it. Wrapping past $FFFF gives an address below $E000, so $FFFE with
// length 4 is false.
bool Memory::kernal_code_at(uint16_t address, unsigned length) const {
    if (address < 0xE000 || (cartridge_loaded() && cartridge_visible(address))) return false;
    if (!kernal_area_ram) return true;
    for (unsigned i = 0; i < length; ++i) {
        const uint16_t at = uint16_t(address + i);
        if (at < 0xE000 || ram_[at] != rom_[at]) return false;
    }
    return true;
}

// Unlike read_byte, a Direct-to-TV is checked before the SuperCPU.
void Memory::write_byte(uint16_t address, uint8_t value) {
    if (is_dtv_machine(machine_type)) [[unlikely]] {
        write_byte_dtv(address, value);
        return;
    }
    if (supercpu_active) [[unlikely]] {
        write_byte_bank(0, address, value);
        return;
    }
    write_byte_c64_standard(address, value);
}

// Low byte first, and the high byte of a word at $FFFF goes to $0000.
void Memory::write_word(uint16_t address, uint16_t value) {
    write_byte(address, uint8_t(value));
    write_byte(uint16_t(address + 1), uint8_t(value >> 8));
}

// ---------------------------------------------------------------------------
// Port and banking

uint8_t Memory::effective_port_value() const {
    // A line set as input reads high, so base is data OR the inverted direction. With direction
    // $2F and data $37, base is $F7.
    const uint8_t base = uint8_t(port_data | uint8_t(~port_ddr));
    if (datasette && datasette->loopback) [[unlikely]] {
        // A loopback plug ties the write line to the motor line.
        uint8_t v = base;
        // The write line, when it is an input, follows the motor line if that is an output, else
        // it floats high; the motor line mirrors this the other way.
        if (!(port_ddr & kCassetteWrite)) {
            const bool level = (port_ddr & kCassetteMotor) ? (port_data & kCassetteMotor) : true;
            v = uint8_t(level ? (v | kCassetteWrite) : (v & ~kCassetteWrite));
        }
        if (!(port_ddr & kCassetteMotor)) {
            const bool level = (port_ddr & kCassetteWrite) ? (port_data & kCassetteWrite) : true;
            v = uint8_t(level ? (v | kCassetteMotor) : (v & ~kCassetteMotor));
        }
        if (!(port_ddr & kCassetteSense)) v |= kCassetteSense;
        return v;
    }
    // A datasette driving the sense line overrides it whatever the direction register says.
    if (datasette && datasette->drives_sense_line()) {
        // The sense switch is closed while a key is down; a tape whose keys
        // are not honoured reads as pressed.
        return uint8_t(datasette->sense_key_down() ? (base & ~kCassetteSense) : (base | kCassetteSense));
    }
    // The tapecart gets the final say only when no datasette drives the sense line.
    if (tapecart) return tapecart->read_cpu_port(port_ddr, port_data, base);
    return base;
}

// Both LORAM and HIRAM low gives all RAM, I/O included, whatever CHAREN is. Otherwise BASIC is ROM
// only with both high, the KERNAL is ROM whenever HIRAM is high, and CHAREN picks I/O or character
// ROM. Example: $F6 (LORAM 0, HIRAM 1, CHAREN 1) gives RAM at $A000, the KERNAL ROM and visible
// I/O.
void Memory::update_memory_banks_from_port() {
    const uint8_t v = effective_port_value();
    const bool loram = v & kPortLoram;
    const bool hiram = v & kPortHiram;
    const bool charen = v & kPortCharen;
    kernal_area_ram = !hiram;
    if (!loram && !hiram) {
        io_area_mode = kIoRam;
        basic_area_ram = true;
    } else {
        basic_area_ram = !(loram && hiram);
        io_area_mode = charen ? kIoVisible : kIoCharRom;
    }
    // The Ultimax override comes after the port decode, so it wins over whatever the port chose.
    if (const Cartridge* c = active_cartridge(); c && cartridge_mode(*c) == CartMode::Ultimax) {
        // Ultimax: the cartridge supplies $E000-$FFFF where it drives the bus.
        basic_area_ram = true;
        io_area_mode = kIoVisible;
        kernal_area_ram = true;
    }
}

// Address 0 is the direction register and any other address is the data register. Rewriting the
// same value returns early, so peripherals and the clock see only real changes. Banking is
// recomputed last, because effective_port_value reads datasette and tapecart state the two calls
// just updated.
void Memory::write_port_register(uint16_t address, uint8_t value) {
    uint8_t& reg = address == 0 ? port_ddr : port_data;
    if (value == reg) return;
    reg = value;
    if (tapecart) tapecart->on_cpu_port_change(port_ddr, port_data);
    if (datasette) datasette->on_cpu_port_change(port_ddr, port_data);
    if (master_clock) master_clock->port_changed = true;
    update_memory_banks_from_port();
}

// ---------------------------------------------------------------------------
// Cartridge

Cartridge* Memory::active_cartridge() const {
    // A loaded cartridge in the expansion port's main slot takes precedence over the directly
    // attached one; an unloaded one counts as none.
    if (expansion_port) {
        Cartridge* main = expansion_port->slot(ExpansionPort::kMainSlot);
        if (main && main->loaded) return main;
    }
    if (cartridge && cartridge->loaded) return cartridge;
    return nullptr;
}

bool Memory::cartridge_in_main_slot(const Cartridge* c) const {
    return expansion_port && expansion_port->slot(ExpansionPort::kMainSlot) == c;
}

// EXROM 0 and GAME 0 give 16K, EXROM 0 and GAME 1 give 8K, EXROM 1 and GAME 0 give Ultimax, and
// both at 1 give no cartridge ROM.
Memory::CartMode Memory::cartridge_mode(const Cartridge& c) {
    if (c.exrom == 0) return c.game == 0 ? CartMode::K16 : CartMode::K8;
    return c.game == 0 ? CartMode::Ultimax : CartMode::Off;
}

// Ultimax ignores the port. In 8K and 16K modes $8000-$9FFF needs both LORAM and HIRAM, while
// $A000-$BFFF needs HIRAM only. Example: 16K with port $F6 hides $8000 but shows $A000.
bool Memory::cartridge_visible(uint16_t address) const {
    const Cartridge* c = active_cartridge();
    if (!c || !c->is_enabled()) return false;
    const CartMode mode = cartridge_mode(*c);
    switch (mode) {
    case CartMode::Off:
        return false;
    case CartMode::Ultimax:
        return in_range(address, 0x8000, 0x9FFF) || address >= 0xE000;
    case CartMode::K8:
        if (!in_range(address, 0x8000, 0x9FFF)) return false;
        break;
    case CartMode::K16:
        if (!in_range(address, 0x8000, 0xBFFF)) return false;
        break;
    }
    const uint8_t v = effective_port_value();
    if (address < 0xA000) return (v & kPortLoram) && (v & kPortHiram);
    return v & kPortHiram;
}

// Bit 8 of the result says the cartridge drove the bus. An I/O access can switch the cartridge's
// lines, so banking is recomputed when its mode changed.
uint16_t Memory::cartridge_io_read(Cartridge* c, uint16_t address) {
    const CartMode before = cartridge_mode(*c);
    const uint16_t r = cartridge_in_main_slot(c) ? expansion_port->read(address) : c->read(address);
    if (cartridge_mode(*c) != before) update_memory_banks_from_port();
    return r;
}

void Memory::cartridge_io_write(Cartridge* c, uint16_t address, uint8_t value) {
    const CartMode before = cartridge_mode(*c);
    if (cartridge_in_main_slot(c)) expansion_port->write(address, value);
    else c->write(address, value);
    if (cartridge_mode(*c) != before) update_memory_banks_from_port();
}

// ---------------------------------------------------------------------------
// SIDs

Sid* Memory::sid_for_io_address(uint16_t address) const {
    // Only slots based in $D400-$D7FF are searched here. Each slot covers its base through
    // base+31, and the first match wins.
    if (!extra_sids_fitted()) [[likely]]
        return nullptr;
    for (const ExtraSidSlot& slot : extra_sids) {
        if (!slot.sid || (slot.base & 0xFC00) != 0xD400) continue;
        if (address >= slot.base && address <= slot.base + 31u) return slot.sid;
    }
    return nullptr;
}

// Brings the SID up to the current cycle before a register access; without a cycle counter it is
// only updated.
void Memory::sync_sid(Sid* s) const {
    if (cycle_counter) s->execute_until(*cycle_counter);
    else s->update();
}

// Paddle overrides apply only when the caller asks, which the map does for the main SID alone.
uint8_t Memory::read_io_sid(Sid* s, uint16_t address, bool paddles) {
    const uint8_t reg = address & 0x1F;
    // OSC3 and ENV3 of this very cycle: the chip decides how far it must
    // catch up for them.
    if ((reg == kSidOsc3 || reg == kSidEnv3) && cycle_counter) return s->read_register_at(address, *cycle_counter);
    // Registers $19-$1C change on their own, so they need the chip caught up first. OSC3 and ENV3
    // reach this point only when there is no cycle counter.
    if (reg >= kSidPotX && reg <= kSidEnv3) sync_sid(s);
    const uint8_t value = s->read_register(address);
    if (paddles && (reg == kSidPotX || reg == kSidPotY)) return pot_override(reg, value);
    return value;
}

// A pot device on the selected port answers first, then one on the other port; with neither, the
// SID's own value stands.
uint8_t Memory::pot_override(uint8_t reg, uint8_t value) const {
    if (!input_source) return value;
    int selected = 0;
    if (cia1 && (cia1->read_register(0) & kPotSelectMask) == kPotSelectPort2) selected = 1;
    const int other = 1 - selected;
    const bool x = reg == kSidPotX;
    if (input_source->pot_device_active_on_port(selected))
        return input_source->pot_value(selected, x);
    if (input_source->pot_device_active_on_port(other)) return input_source->pot_value(other, x);
    return value;
}

// ---------------------------------------------------------------------------
// REU

bool Memory::reu_claims(uint16_t address) const {
    // Called only for $DE00-$DFFF. In window mode the REU takes $DE00-$DEFF and $DF80-$DFFF and
    // leaves $DF00-$DF7F to others; otherwise it takes $DF00-$DFFF.
    if (reu->uses_window()) return address < 0xDF00 || address >= 0xDF80;
    return address >= 0xDF00;
}

void Memory::reu_write(uint16_t address, uint8_t value) {
    // Writes are ignored while a Dma-type REU is running.
    if (reu->type == Reu::Dma && reu->running) return;
    if (!reu->uses_window()) {
        reu->write_reg(uint8_t(address & 0xFF), value);
        return;
    }
    if (address < 0xDF00) {
        if (reu->ram.empty()) return;
        // Blocks are 16K and pages 256 bytes. Example: block 2, page 3, address $DE10 gives 32768
        // + 768 + 16 = 33552, then masked and bounds-checked.
        const uint64_t block = reu->window_blocks ? reu->window_block % reu->window_blocks : 0;
        const uint64_t index =
            (block * 16384 + uint64_t(reu->window_page) * 256 + (address & 0xFF)) &
            reu->address_mask;
        if (index < reu->ram.size()) reu->ram[index] = value;
        return;
    }
    // Odd addresses in $DF80-$DFFF pick the block, reduced modulo the block count, and even ones
    // the page, 0-63, so one block holds 64 pages.
    if (address & 1) reu->window_block = reu->window_blocks ? value % reu->window_blocks : 0;
    else reu->window_page = value & 0x3F;
}

// ---------------------------------------------------------------------------
// The stock map

uint8_t Memory::soft_kernal_read(uint16_t address) const {
    // Vectors: NMI $FE43, reset $FCE2, IRQ $FF48 (the stock entry, which the
    // generated ROM holds as code).
    switch (address) {
    case 0xFFFA: return 0x43;
    case 0xFFFB: return 0xFE;
    case 0xFFFC: return 0xE2;
    case 0xFFFD: return 0xFC;
    case 0xFFFE: return 0x48;
    case 0xFFFF: return 0xFF;
    default: break;
    }
    // Entry stubs, seen only as code, so that an entry the soft KERNAL did
    // not take lands in a harmless loop or return.
    if (cpu && cpu->PC == address) {
        static constexpr uint8_t kLoop[6] = {0x4C, 0x03, 0xE0, 0x4C, 0x03, 0xE0};
        static constexpr uint8_t kNmi[3] = {0x4C, 0x09, 0xE0};
        static constexpr uint8_t kReset[3] = {0x4C, 0x00, 0xE0};
        constexpr uint8_t kRti = 0x40;
        if (address <= 0xE005) return kLoop[address - 0xE000];
        if (address == 0xE006 || address == 0xE009) return kRti;
        if (in_range(address, 0xFE43, 0xFE45)) return kNmi[address - 0xFE43];
        if (in_range(address, 0xFCE2, 0xFCE4)) return kReset[address - 0xFCE2];
    }
    return rom_[address];
}

// The fast voice-3 read needs visible I/O, the main SID, a cycle counter and no extra SIDs. When
// any is missing, or the SID declines, the full map answers instead.
[[gnu::noinline]] uint8_t Memory::read_voice3(uint16_t a) {
    uint8_t value;
    if (io_visible() && sid && cycle_counter && !extra_sids_fitted() &&
        sid->read_voice3_now(uint8_t(a & 0x1F), *cycle_counter, value)) {
        if (master_clock) master_clock->io_access = true;
        return value;
    }
    return read_byte_c64_full(a);
}

// The order below matters: port, low RAM, the SID area, the expansion I/O area, SuperCPU firmware,
// cartridge ROM, then the banked areas. The first source that answers wins.
uint8_t Memory::read_byte_c64_full(uint16_t a) {
    const bool io = io_visible();
    // Flags any $Dxxx read while I/O is visible, even one a cartridge or firmware answers later.
    if ((a & 0xF000) == 0xD000 && io && master_clock) master_clock->io_access = true;
    if (a < 0x0002) [[unlikely]]
        return a == 0 ? port_ddr : effective_port_value();
    if (a < 0x8000) [[likely]]
        return ram_[a];
    // The SID's area: no cartridge, firmware or SuperCPU register answers
    // there, so a program reading OSC3 or ENV3 in its loop goes straight on.
    if ((a & 0xFC00) == 0xD400 && io) {
        // Most machines have the one SID: no slot to look through.
        if (Sid* s = extra_sids_fitted() ? sid_for_io_address(a) : nullptr) [[unlikely]]
            return read_io_sid(s, a, false);
        return sid ? read_io_sid(sid, a, true) : ram_[a];
    }

    // The REU comes first, then extra SIDs based in $DE00-$DFFF, then the cartridge. When none
    // drives the bus, the read falls through to RAM further down.
    if (io && a >= 0xDE00 && a < 0xE000) [[unlikely]] {
        if (reu && reu_claims(a)) return reu->read(a);
        for (const ExtraSidSlot& slot : extra_sids) {
            if (slot.sid && (slot.base & 0xFE00) == 0xDE00 && a >= slot.base &&
                a <= slot.base + 31u)
                return read_io_sid(slot.sid, a, false);
        }
        if (Cartridge* c = active_cartridge()) {
            const uint16_t r = cartridge_io_read(c, a);
            if (r & 0x100) return uint8_t(r);
        }
    }
    // Large firmware mapped high covers the whole map except visible I/O. Bytes past the end of
    // the image read $FF.
    if (firmware_present && firmware_high && firmware_large) [[unlikely]] {
        if (!(io && (a & 0xF000) == 0xD000))
            return a < supercpu_firmware.size() ? supercpu_firmware[a] : 0xFF;
    }
    if (cartridge_loaded() && cartridge_visible(a)) [[unlikely]] {
        const uint16_t r = expansion_port ? expansion_port->read(a) : active_cartridge()->read(a);
        if (r & 0x100) return uint8_t(r);
    }
    if (a >= 0xE000 && supercpu_active && supercpu_registers_enabled && firmware_present &&
        !firmware_high) [[unlikely]]
        return supercpu_firmware_read(a);

    if ((a & 0xF000) == 0xD000) {
        if (io_area_mode == kIoCharRom) return rom_[a];
        if (!io) return ram_[a];
        if (a < 0xD400) {
            if (supercpu_active) [[unlikely]] {
                if (in_range(a, 0xD071, 0xD07F) || in_range(a, 0xD0B0, 0xD0BF))
                    return supercpu_register_read(a);
                if (a >= 0xD200) return read_supercpu_banked_ram_direct(1, a);
            }
            return vic ? vic->read_register(uint8_t(a & 0x3F)) : ram_[a];
        }
        // Colour RAM holds four bits, and the upper nibble reads as ones: $05 stored reads $F5.
        if (a < 0xDC00) return uint8_t(color_ram_[a - 0xD800] | 0xF0);
        // The CIAs repeat every 16 bytes and the VIC-II every 64.
        if (a < 0xDD00) return cia1 ? cia1->read_register(uint8_t(a & 0x0F)) : ram_[a];
        if (a < 0xDE00) return cia2 ? cia2->read_register(uint8_t(a & 0x0F)) : ram_[a];
        // Nothing claimed the expansion area: no open bus, the RAM beneath.
        return ram_[a];
    }
    if (a >= 0xA000 && a < 0xC000) return basic_area_ram ? ram_[a] : rom_[a];
    if (a >= 0xE000) {
        if (kernal_area_ram) return ram_[a];
        if (rom_profile == rom_profiles::SoftKernal) return soft_kernal_read(a);
        if (firmware_present) [[unlikely]]
            return supercpu_firmware_read(a);
        return rom_[a];
    }
    return ram_[a];
}

// Example: device 8, a one-byte name holding '*', and status $C0 give $40. With DolphinDOS only
// the six listed statuses are changed, and any file name is accepted.
uint8_t Memory::kernal_status_adjust(uint8_t value) const {
    // A time-out or device-not-present status of a request to device 8
    // becomes end-of-file.
    constexpr uint8_t kEndOfFile = 0x40;
    if (ram_[kCurrentDevice] != 8) return value;
    if (dolphin_dos) {
        switch (value) {
        case 0x03: case 0x43: case 0x80: case 0x83: case 0xC0: case 0xC3:
            return kEndOfFile;
        default:
            return value;
        }
    }
    if (value == 0xC0 && ram_[kFileNameLength] == 1) {
        const uint16_t name = uint16_t(ram_[kFileNamePointerLo] | (ram_[kFileNamePointerHi] << 8));
        if (ram_[name] == '$' || ram_[name] == '*') return kEndOfFile;
    }
    return value;
}

// With a SuperCPU the byte also goes to bank 0's mirror and its banked copy, so the 65816 reads
// what the 6510 side wrote.
void Memory::store_ram(uint16_t address, uint8_t value) {
    ram_[address] = value;
    if (supercpu_active) [[unlikely]] {
        supercpu_mirror_bank0_write(address, value);
        write_supercpu_banked_ram_direct(0, address, value);
    }
}

// Stores to $0200-$7FFF return at once. The KERNAL status adjustment is skipped while a SuperCPU
// is active.
void Memory::write_byte_c64_full(uint16_t a, uint8_t v) {
    const bool io = io_visible();
    if ((a & 0xF000) == 0xD000 && io && master_clock) master_clock->io_access = true;
    if (supercpu_active) [[unlikely]] {
        if (a >= 0x0200 && a < 0x8000) {
            ram_[a] = v;
            write_supercpu_banked_ram_direct(0, a, v);
            return;
        }
    } else {
        if (a == kKernalStatus) [[unlikely]]
            v = kernal_status_adjust(v);
        if (a >= 0x0200 && a < 0x8000) [[likely]] {
            ram_[a] = v;
            return;
        }
    }
    if (a < 0x0100) [[unlikely]] {
        // The name is captured before the store, with the value passed in, because RAM does not
        // hold it yet.
        if (is_file_name_variable(a)) capture_kernal_file_name(a, v);
        if (a < 0x0002) {
            // The two port registers never reach RAM.
            write_port_register(a, v);
            return;
        }
    }

    if (io && a >= 0xDE00 && a < 0xE000) [[unlikely]] {
        if (reu && reu_claims(a)) {
            reu_write(a, v);
            return;
        }
        for (const ExtraSidSlot& slot : extra_sids) {
            if (slot.sid && (slot.base & 0xFE00) == 0xDE00 && a >= slot.base &&
                a <= slot.base + 31u) {
                sync_sid(slot.sid);
                slot.sid->write_register(a, v);
                return;
            }
        }
        if (Cartridge* c = active_cartridge()) {
            cartridge_io_write(c, a, v);
            return;
        }
    }
    // The cartridge sees the write, and the code below still stores the byte in RAM beneath its
    // ROM.
    if (a >= 0x8000) {
        // The cartridge sees the write and so does the RAM beneath its ROM.
        if (Cartridge* c = active_cartridge(); c && cartridge_visible(a)) [[unlikely]] {
            if (expansion_port) expansion_port->write(a, v);
            else c->write(a, v);
        }
    }
    if (a < 0x0100) {
        store_ram(a, v);
        return;
    }

    if (io && (a & 0xF000) == 0xD000 && a < 0xDE00) {
        if (a < 0xD400) {
            if (supercpu_active) [[unlikely]] {
                supercpu_mirror_bank0_write(a, v);
                if (in_range(a, 0xD071, 0xD07F) || in_range(a, 0xD0B0, 0xD0BF)) {
                    supercpu_register_write(a, v);
                    return;
                }
                if (a == 0xD27E) {
                    supercpu_registers_enabled = true;
                    return;
                }
                // $D200-$D3FF writes are dropped once $D27E has been checked.
                if (a >= 0xD200) return;
                if (vic) vic->write_register(uint8_t(a & 0x3F), v, true);
                else ram_[a] = v;
                return;
            }
            if (vic) vic->write_register(uint8_t(a & 0x3F), v, true);
            else store_ram(a, v);
            return;
        }
        if (a < 0xD800) {
            Sid* s = sid_for_io_address(a);
            // A write to an extra SID's range goes to it, otherwise to the main SID. With no SID
            // at all the write is dropped.
            if (!s) s = sid;
            if (!s) return;
            sync_sid(s);
            s->write_register(a, v);
        } else if (a < 0xDC00) {
            // Only the low four bits are kept.
            color_ram_[a - 0xD800] = v & 0x0F;
        } else if (a < 0xDD00) {
            if (!cia1) {
                store_ram(a, v);
                return;
            }
            cia1->write_register(uint8_t(a & 0x0F), v);
        } else {
            if (!cia2) {
                store_ram(a, v);
                return;
            }
            if (a == 0xDD00 || a == 0xDD02) trace_cia2_port_write(a, v);
            // Port A and its direction pick the VIC-II's bank.
            if (vic && (a & 0x0D) == 0x00) vic->catch_up();
            cia2->write_register(uint8_t(a & 0x0F), v);
        }
        if (supercpu_active) [[unlikely]]
            supercpu_mirror_bank0_write(a, v);
        return;
    }

    // Writes under BASIC, character and KERNAL ROM reach the RAM beneath.
    store_ram(a, v);
    // After the store, a pending REU trigger runs its transfer on a write to $FF00 when no
    // transfer is running.
    if (a == 0xFF00 && reu && reu->trigger_pending && !reu->running) [[unlikely]] {
        reu->trigger_pending = false;
        reu->execute_dma();
    }
}

// ---------------------------------------------------------------------------
// No-I/O accessors

uint8_t Memory::read_byte_no_io(uint16_t address) const {
    // The host view: raw port registers, not the effective port value, and never BASIC, character
    // or KERNAL ROM. Reading $A000 gives the RAM beneath. SuperCPU firmware is the only exception,
    // at $E000 or above while the KERNAL is mapped in.
    if (address == 0) return port_ddr;
    if (address == 1) return port_data;
    if (address >= 0xE000 && firmware_present && !kernal_area_ram) [[unlikely]]
        return supercpu_firmware_read(address);
    return ram_[address];
}

uint16_t Memory::read_word_no_io(uint16_t address) const {
    return uint16_t(read_byte_no_io(address) | (read_byte_no_io(uint16_t(address + 1)) << 8));
}

void Memory::write_byte_no_io(uint16_t address, uint8_t value) {
    // The capture runs after the store with a dummy address, so it reads every variable from RAM.
    if (address == kKernalStatus && !supercpu_active) value = kernal_status_adjust(value);
    if (address < 0x0002) {
        write_port_register(address, value);
        return;
    }
    ram_[address] = value;
    // What the host writes (traps, the loader, the soft KERNAL) must also
    // reach the 65816, which reads bank 0 from its own copy.
    if (supercpu_active) [[unlikely]] {
        supercpu_mirror_bank0_write(address, value);
        write_supercpu_banked_ram_direct(0, address, value);
    }
    if (is_file_name_variable(address)) capture_kernal_file_name(0xFFFF, 0);
}

// Low byte first, through the no-I/O path for both bytes.
void Memory::write_word_no_io(uint16_t address, uint16_t value) {
    write_byte_no_io(address, uint8_t(value));
    write_byte_no_io(uint16_t(address + 1), uint8_t(value >> 8));
}

// ---------------------------------------------------------------------------
// The VIC-II's view

uint8_t Memory::vic_read_with_cartridge(uint16_t b, uint16_t address, bool char_rom_allowed) const {
    // Ultimax never shows the character ROM. The cartridge answers at $8000-$9FFF and $E000-$FFFF
    // when it drives the bus, and RAM answers otherwise.
    if (const Cartridge* c = active_cartridge(); c && cartridge_mode(*c) == CartMode::Ultimax) {
        // Ultimax hides the character ROM; the cartridge shows through where it drives.
        if (c->is_enabled() && (in_range(b, 0x8000, 0x9FFF) || b >= 0xE000)) {
            const uint16_t r = c->read(b);
            if (r & 0x100) return uint8_t(r);
        }
        return ram_[b];
    }
    // (b & $7000) == $1000 matches $1000-$1FFF and $9000-$9FFF. Example: b = $9400 reads
    // rom_[$D000 + (address & $FFF)].
    if (char_rom_allowed && (b & 0x7000) == 0x1000) return rom_[0xD000 + (address & 0x0FFF)];
    return ram_[b];
}

// ---------------------------------------------------------------------------
// Lifecycle

void Memory::reset(bool switched_on) {
    // Example of the reset pattern: $0000-$007F hold $FF and $0080-$00FF hold $00.
    if (switched_on) {
        fill_switched_on_ram(ram_.get());
    } else {
        // The reset pattern: 128 bytes $FF, 128 bytes $00, repeating.
        for (uint32_t a = 0; a < 0x10000; ++a) ram_[a] = (a & 0x80) ? 0x00 : 0xFF;
    }
    std::memset(color_ram_.get(), 0, 0x400);
    captured_iec_filename.clear();
    // The PAL/NTSC flag is written after the fill so the pattern does not overwrite it.
    if (vic) ram_[kPalNtscFlag] = vic->standard == Vic::PAL ? 1 : 0;
    port_ddr = kPortDdrPowerOn;
    port_data = kPortDataPowerOn;
    // Peripherals see the power-on port before banking is derived from it.
    if (tapecart) tapecart->on_cpu_port_change(port_ddr, port_data);
    if (datasette) datasette->on_cpu_port_change(port_ddr, port_data);
    update_memory_banks_from_port();
    if (is_dtv_machine(machine_type)) reset_dtv_state();
    if (rom_profile == rom_profiles::SoftKernal && soft_kernal_hooks_.install_rom_image)
        soft_kernal_hooks_.install_rom_image(*this, false, false, false);
}

// ---------------------------------------------------------------------------
// ROM folders, profiles and images

void Memory::set_rom_base_path(const std::string& path) { rom_folders::set_rom_base_path(path); }
void Memory::set_secondary_rom_path(const std::string& path) { rom_folders::set_secondary_rom_path(path); }
void Memory::set_dolphindos_rom_base_path(const std::string& path) { rom_folders::set_dolphindos_rom_base_path(path); }
void Memory::set_jiffydos_rom_base_path(const std::string& path) { rom_folders::set_jiffydos_rom_base_path(path); }
void Memory::set_maccjiffydos_rom_base_path(const std::string& path) {
    rom_folders::set_maccjiffydos_rom_base_path(path);
}

const std::string& Memory::rom_base_path() { return rom_folders::rom_base_path(); }
const std::string& Memory::secondary_rom_base_path() { return rom_folders::secondary_rom_base_path(); }
const std::string& Memory::dolphindos_rom_base_path() { return rom_folders::dolphindos_rom_base_path(); }
const std::string& Memory::jiffydos_rom_base_path() { return rom_folders::jiffydos_rom_base_path(); }
const std::string& Memory::maccjiffydos_rom_base_path() { return rom_folders::maccjiffydos_rom_base_path(); }

bool Memory::load_image(rom_profiles::RomImageId id, const std::string& folder,
                        uint16_t address) {
    // False when the image is not found or cannot be loaded.
    const rom_profiles::ResolvedRomImage image = rom_profiles::resolve_validated_rom_image(id, folder);
    return image.found && load_rom_file(image.path, address, image.offset, image.image_size);
}

bool Memory::load_rom_profile(rom_profiles::C64RomProfile p) {
    using namespace rom_profiles;
    // The flags and rom_profile follow the profile asked for. A fallback recurses into SoftKernal,
    // which always returns true, so it ends after one level.
    open_roms = p == OpenROMs;
    dolphin_dos = p == DolphinDOS;
    jiffy_dos = p == JiffyDOS;
    macc_jiffy_dos = p == MaccJiffyDOS;
    rom_profile = p;

    switch (p) {
    case OpenROMs: {
        const bool basic = load_image(kOpenBasic, rom_base_path(), 0xA000);
        const bool chargen = load_image(kOpenChargen, rom_base_path(), 0xD000);
        const bool kernal = load_image(kOpenKernal, rom_base_path(), 0xE000);
        apply_rom_component_overrides();
        // All three Open ROMs images are needed. Whatever did load stays in rom_ until the soft
        // KERNAL's loads write over it.
        if (basic && chargen && kernal) return true;
        return load_rom_profile(SoftKernal);
    }
    case SoftKernal: {
        const bool basic = load_image(kC64Basic, rom_base_path(), 0xA000);
        const bool kernal = load_image(kC64Kernal, rom_base_path(), 0xE000);
        if (soft_kernal_hooks_.install_rom_image)
            soft_kernal_hooks_.install_rom_image(*this, basic, false, kernal);
        apply_rom_component_overrides();
        return true;
    }
    case C64DirectToTV:
        // Asking for this profile turns a non-DTV machine into a Direct-to-TV with blitter
        // revision 3.
        if (!is_dtv_machine(machine_type)) {
            machine_type = MachineType::C64Dtv;
            set_dtv_blitter_revision(3);
        }
        if (load_dtv_flash_image()) {
            apply_rom_component_overrides();
            return true;
        }
        // The machine stays a Direct-to-TV; the soft KERNAL stands in for its ROMs.
        return load_rom_profile(SoftKernal);
    default:
        break;
    }

    // Failures to load BASIC or the character ROM are not checked; only the KERNAL decides the
    // fallback.
    load_image(kC64Basic, rom_base_path(), 0xA000);
    load_image(kC64Chargen, rom_base_path(), 0xD000);
    bool kernal = false;
    // Each variant tries its own KERNAL first, then the stock one.
    if (jiffy_dos) {
        kernal = load_image(kJiffyDosKernal, jiffydos_rom_base_path(), 0xE000) ||
                 load_image(kC64Kernal, rom_base_path(), 0xE000);
    } else if (macc_jiffy_dos) {
        kernal = load_image(kMaccJiffyDosKernal, maccjiffydos_rom_base_path(), 0xE000) ||
                 load_image(kC64Kernal, rom_base_path(), 0xE000);
    } else if (dolphin_dos) {
        kernal = load_image(kDolphinDosKernal, dolphindos_rom_base_path(), 0xE000) ||
                 load_image(kC64Kernal, rom_base_path(), 0xE000);
    } else {
        if (is_dtv_machine(machine_type) && load_dtv_flash_image()) {
            apply_rom_component_overrides();
            return true;
        }
        kernal = load_image(kC64Kernal, rom_base_path(), 0xE000);
        apply_rom_component_overrides();
        if (!kernal) return load_rom_profile(SoftKernal);
        // Applying the patch again is harmless: after the first swap the bytes match the other
        // form, so a second call changes nothing.
        apply_basic_multiply_bug_patch();
        return true;
    }
    if (!kernal) return load_rom_profile(SoftKernal);
    apply_rom_component_overrides();
    return true;
}

bool Memory::load_rom_file(const std::string& path, uint16_t address, uint64_t offset,
                           uint64_t length) {
    // Only a regular file is opened, so a pipe named as a ROM never blocks.
    const image_file_io::FileProbe found = image_file_io::probe(path);
    // Example: a file of 100 bytes with offset 200 is refused.
    if (!found.regular() || found.size < offset) return false;
    const uint64_t available = found.size - offset;
    // A file too short for the image it should hold is refused whole.
    if (length != 0 && available < length) return false;
    // The image is cut at $FFFF. A 16K file loaded at $E000 with no length given copies 8192
    // bytes.
    const uint64_t room = 0x10000u - address;
    const uint64_t count = std::min(length != 0 ? length : available, room);
    if (count == 0) return false;
    std::vector<uint8_t> bytes;
    if (image_file_io::read_at(path, offset, size_t(count), bytes) != image_file_io::ReadResult::Ok ||
        bytes.size() != count) {
        return false;
    }
    std::memcpy(rom_.get() + address, bytes.data(), bytes.size());
    // A BASIC image gets the multiply patch as soon as it is loaded.
    if (address == 0xA000) apply_basic_multiply_bug_patch();
    return true;
}

void Memory::apply_basic_multiply_bug_patch() {
    // The hook learns the chosen setting first; the ROM is then switched in whichever direction
    // multiply_patch asks.
    if (soft_kernal_hooks_.multiply_patch_set) soft_kernal_hooks_.multiply_patch_set(*this, multiply_patch);
    uint8_t* at = rom_.get() + kMultiplyPatchAddress;
    const uint8_t* from = multiply_patch ? kMultiplyPatched : kMultiplyOriginal;
    const uint8_t* to = multiply_patch ? kMultiplyOriginal : kMultiplyPatched;
    if (std::memcmp(at, from, 5) == 0) std::memcpy(at, to, 2);
}

// ---------------------------------------------------------------------------
// KERNAL file names, screen text and the CIA 2 trace

namespace {

constexpr uint32_t kMaxFileNameLength = 64;
constexpr uint16_t kBasicInputBuffer = 0x0200;
// Where the name starts when the buffer holds a tokenised LOAD and a quote.
constexpr uint16_t kBasicInputAfterToken = 0x0202;

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The name RAM describes, as if `address` held `value`; empty unless the
// length is 1-64, the name stays below $10000 and every byte is printable.
std::string snapshot_iec_filename_request(const uint8_t* ram, uint16_t address, uint8_t value) {
    if (!ram) return std::string();
    const uint32_t length = address == kFileNameLength ? value : ram[kFileNameLength];
    const uint32_t lo = address == kFileNamePointerLo ? value : ram[kFileNamePointerLo];
    const uint32_t hi = address == kFileNamePointerHi ? value : ram[kFileNamePointerHi];
    const uint32_t pointer = lo | (hi << 8);
    if (length == 0 || length > kMaxFileNameLength || pointer > 0x10000u - length) return std::string();
    std::string name;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t b = ram[pointer + i];
        if (!printable(b)) return std::string();
        name.push_back(char(b));
    }
    return name;
}

// A name counts unless it is empty or the directory's "$".
bool name_counts(const std::string& name) { return !name.empty() && name != "$"; }

// The string must be strictly longer than the prefix, so "$" does not start with "$".
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The text between the quote at `open` and the next quote; the screen's line
// breaks inside it are dropped, the logical line runs on.
std::string quoted_from(const std::string& text, size_t open) {
    if (open == std::string::npos) return std::string();
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return std::string();
    std::string name;
    for (size_t i = open + 1; i < close; ++i) {
        if (text[i] != '\n') name.push_back(text[i]);
    }
    return name;
}

// The name the screen shows: SEARCHING FOR, else LOAD", else OPEN.
std::string screen_file_name(const std::string& screen) {
    static const std::string kSearching = "SEARCHING FOR ";
    if (const size_t at = screen.rfind(kSearching); at != std::string::npos) {
        const size_t from = at + kSearching.size();
        const size_t end = screen.find('\n', from);
        std::string name = screen.substr(from, end == std::string::npos ? std::string::npos : end - from);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    if (const size_t at = screen.rfind("LOAD\""); at != std::string::npos) {
        std::string name = quoted_from(screen, at + 4);
        if (!name.empty()) return name;
    }
    if (const size_t at = screen.rfind("OPEN"); at != std::string::npos)
        return quoted_from(screen, screen.find('"', at));
    return std::string();
}

// The name in a line of the BASIC input buffer: quoted, else before a quote,
// else up to the first comma.
std::string input_buffer_name(const std::string& b) {
    const size_t open = b.find('"');
    if (open != std::string::npos) {
        std::string quoted = quoted_from(b, open);
        if (!quoted.empty()) return quoted;
        if (open > 0) return b.substr(0, open);
    }
    return b.substr(0, b.find(','));
}

void write_log_time_stamp(std::FILE* out) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the second, printed after the local time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r is the reentrant POSIX form.
    localtime_r(&seconds, &local);
    std::fprintf(out, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ms));
}

// Read at every traced write, so the trace can be switched while running.
bool seam_trace_enabled() {
    // Tracing is on when the variable is set, non-empty and not "0".
    const char* v = std::getenv("VANTREL_EOB_TRACE");
    return v && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

void Memory::capture_kernal_file_name(uint16_t address, uint8_t value) {
    std::string name = snapshot_iec_filename_request(ram_.get(), address, value);
    // An empty result keeps the name captured earlier.
    if (!name.empty()) captured_iec_filename = std::move(name);
}

std::string Memory::current_iec_filename_request() const {
    // The name the KERNAL call set up is the name: "$" included. Text on the
    // screen is only a guess at it, and a program printing or listing OPEN
    // lines would otherwise open another file than it asked for.
    const uint32_t length = ram_[kFileNameLength];
    // An invalid length falls back to the screen, then to the last captured name.
    if (length == 0 || length > kMaxFileNameLength) {
        const std::string screen = screen_file_name(screen_text_ascii());
        return screen.empty() ? captured_iec_filename : screen;
    }
    std::string from_ram;
    const uint16_t pointer = uint16_t(ram_[kFileNamePointerLo] | (ram_[kFileNamePointerHi] << 8));
    for (uint32_t i = 0; i < length; ++i) {
        // The name is read through the no-I/O view, so a name under ROM comes from RAM.
        // Unprintable bytes are dropped and the rest kept.
        const uint8_t b = read_byte_no_io(uint16_t(pointer + i));
        if (printable(b)) from_ram.push_back(char(b));
    }
    if (!from_ram.empty()) return from_ram;

    // A name of no printable byte: what the user typed, else the screen.
    const std::string screen = screen_file_name(screen_text_ascii());
    // The typed line is tried from $0200, then from after a token and quote. The screen's name
    // wins when it extends the typed one: typed GA with SEARCHING FOR GAME gives GAME.
    for (const uint16_t start : {kBasicInputBuffer, kBasicInputAfterToken}) {
        std::string line;
        for (uint32_t i = 0; i < kMaxFileNameLength; ++i) {
            const uint8_t b = read_byte_no_io(uint16_t(start + i));
            if (!printable(b)) break;
            line.push_back(char(b));
        }
        const std::string name = input_buffer_name(line);
        if (name_counts(screen) && starts_with(screen, name)) return screen;
        if (name_counts(name)) return name;
    }
    if (!screen.empty()) return screen;
    return captured_iec_filename;
}

std::string Memory::screen_text_ascii() const {
    uint32_t base = 0x0400;
    // Bits 7-4 of $D018 pick the 1K screen within the VIC-II's 16K: $15 times 64 is $0540, masked
    // to $0400; $25 gives $0800. Without the VIC-II or CIA 2, $0400 is used.
    if (vic && cia2) base = (uint32_t(vic->read_register(0x18)) * 64) & 0x3C00;
    std::string text;
    text.reserve(25 * 41);
    for (uint32_t row = 0; row < 25; ++row) {
        for (uint32_t column = 0; column < 40; ++column) {
            const uint8_t c = vic_read_byte(uint16_t((base + 40 * row + column) & 0x3FFF), false);
            char ch = '.';
            // Screen codes 1-26 become A-Z (1 | $40 is 'A'), $20-$3F stay as they are, and every
            // other code prints as '.'.
            if (c == 0) ch = '@';
            else if (c <= 26) ch = char(c | 0x40);
            else if (c >= 0x20 && c <= 0x3F) ch = char(c);
            text.push_back(ch);
        }
        text.push_back('\n');
    }
    return text;
}

void Memory::trace_cia2_port_write(uint16_t address, uint8_t value) {
    // The check comes first, so tracing costs nothing while the variable is unset.
    if (!seam_trace_enabled()) return;
    const unsigned frame = vic ? vic->frame_counter : 0;
    const int cycle = vic ? int(vic->cycle) : -1;
    const unsigned pc = cpu ? cpu->PC : 0xFFFF;
    write_log_time_stamp(stderr);
    std::fprintf(stderr, "[MAIN] SEAMIO frame=%u cyc=%d addr=%04X val=%02X pc=%04X\n", frame, cycle,
                 unsigned(address), unsigned(value), pc);
    std::fflush(stderr);
}

