// The SuperCPU's side of the memory map: SIMM memory, the firmware image, the
// hardware registers at $D071-$D07F and $D0B0-$D0BF, bank 0 with its double
// writes, and the state block.
#include <cstring>
#include <istream>
#include <ostream>

#include "core/cpu/cpu.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/machine/reu.h"

namespace {

// Each of the two windows a large firmware image gets copied into SIMM memory is 8 KB.
constexpr uint16_t kFirmwareWindowSize = 0x2000;
// A firmware image of at least one bank (64 KB) counts as large; its banks $F8 up are then served
// from the image, and writes to them are dropped.
constexpr uint32_t kBankSize = 0x10000;
constexpr uint8_t kFirstFirmwareBank = 0xF8;
// Banks $F6 and $F7 show SIMM banks 0 and 1.
constexpr uint8_t kSimmAliasBank0 = 0xF6;
// These two banks skip the usual bank-times-64 KB base: $F6 starts at offset 0 and $F7 at offset
// $10000.
constexpr uint8_t kSimmAliasBank1 = 0xF7;

// Where a firmware installation copies two windows of a large image: the
// firmware's code that bank 0 shows at $E000-$FFFF once the registers are on,
// and its KERNAL view.
constexpr uint32_t kImageWindowLow = 0x8000;
// The firmware image at $8000 lands in SIMM bank 1 at $6000. With the registers on,
// supercpu_firmware_read maps $E000-$FFFF through address & $7FFF, so $E000 reads bank 1 $6000,
// which is image $8000.
constexpr uint32_t kSimmWindowLow = 0x16000;
constexpr uint32_t kImageWindowHigh = 0xE000;
// The image's KERNAL view at $E000 lands in bank 1 at $E000. simm_peek(1, address) reads it when
// the registers are off and the KERNAL area is not RAM.
constexpr uint32_t kSimmWindowHigh = 0x1E000;

// Register bits.
constexpr uint8_t kEnableBit = 0x80;  // $D0B2 bit 7, read back as enabled
constexpr uint8_t kSlowBit = 0x40;    // $D0B2 bit 6: system 1 MHz
constexpr uint8_t kHighBit = 0x80;    // $D0B5, $D0B6 and $D0BC-$D0BF bit 7
// Bits 3-5 are masked out. Reads of $D0B3/$D0B4 return mirror_mode without them, and a $D0B3 write
// keeps them from the old mode.
constexpr uint8_t kMirrorReadMask = 0xC7;

// load_supercpu_state refuses a block with any other version number.
constexpr uint32_t kStateVersion = 1;
// The cap holds the column and page shifts in simm_unmasked_offset well inside 64 bits when a
// loaded block sets them.
constexpr uint32_t kMaxGeometryBits = 24;

bool in_range(uint16_t a, uint16_t first, uint16_t last) { return a >= first && a <= last; }

// Writes anywhere in these two ranges are recorded in the register shadow, whether or not they
// change any state.
bool is_register_address(uint16_t a) { return in_range(a, 0xD071, 0xD07F) || in_range(a, 0xD0B0, 0xD0BF); }

// The three values a $D078 write sets; simm_page_bits and simm_address_mask stay as they were.
struct SimmGeometry {
    uint32_t column_bits;
    uint32_t size;
    uint8_t top_bank;
};

// $D078: 1, 4, 8 or 16 MB; any other value the full 16 MB with 13 column bits.
SimmGeometry simm_geometry(uint8_t config) {
    // top_bank is the last 64 KB bank inside the size: 4 MB holds 64 banks, so it is 63.
    switch (config) {
        case 0: return {11, 1u << 20, 15};
        case 1: return {12, 4u << 20, 63};
        case 2: return {12, 8u << 20, 127};
        case 3: return {12, 16u << 20, 255};
        default: return {13, 16u << 20, 255};
    }
}

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
void put_u32(std::ostream& out, uint32_t v) {
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(bytes, 4);
}

// A short read returns false and leaves v untouched.
bool get_u32(std::istream& in, uint32_t& v) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
    v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Firmware and the register block

void Memory::update_supercpu_flags() {
    // Both firmware flags come from the vector's length alone, so this must run again whenever the
    // firmware vector changes.
    supercpu_active = cpu != nullptr && cpu->is_65816_backend();
    firmware_present = !supercpu_firmware.empty();
    firmware_large = supercpu_firmware.size() >= kBankSize;
}

// The firmware is cleared here too, so a caller installing an image has to reset first and assign
// afterwards.
void Memory::reset_supercpu_state() {
    supercpu_firmware.clear();
    update_supercpu_flags();
    supercpu_registers_enabled = false;
    system_slow = false;
    software_slow = false;
    // Config 4 takes the default geometry branch: 13 column bits, 16 MB and top bank $FF, matching
    // the values set below.
    mirror_mode = 0xC7;
    simm_config = 4;
    simm_top_bank = 0xFF;
    simm_column_bits = 13;
    simm_size = kSimmBytes;
    // Page bits equal to the column bits leave simm_unmasked_offset's linear offset unchanged.
    simm_page_bits = 13;
    simm_address_mask = 0xFFFFFF;
    firmware_high = true;
    bank1_low_ram = false;
    supercpu_register_shadow.fill(0);
    supercpu_reserved_block.assign(kSupercpuReservedBytes, 0);
}

// The reset runs before the move because it empties supercpu_firmware. The flags are refreshed
// after it so that firmware_large reflects the new image.
void Memory::set_supercpu_firmware(std::vector<uint8_t> image) {
    reset_supercpu_state();
    supercpu_firmware = std::move(image);
    update_supercpu_flags();
    uint8_t* simm = simm_memory();
    // A large image is at least $10000 bytes long, so both 8 KB source windows, the one at $E000
    // included, lie inside it.
    if (firmware_large) {
        std::memcpy(simm + kSimmWindowLow, supercpu_firmware.data() + kImageWindowLow, kFirmwareWindowSize);
        std::memcpy(simm + kSimmWindowHigh, supercpu_firmware.data() + kImageWindowHigh, kFirmwareWindowSize);
    }
}

// ---------------------------------------------------------------------------
// SIMM memory

uint8_t* Memory::simm_memory() {
    // SIMM memory is allocated on first use. simm_peek is const and never allocates, so the direct
    // read calls this first.
    if (supercpu_ram.empty()) [[unlikely]]
        supercpu_ram.assign(kSimmBytes, 0);
    return supercpu_ram.data();
}

// With 12 column bits and 13 page bits, base $12345 becomes ($12 << 13) | ($12345 & $1FFF) =
// $24000 | $0345 = $24345.
uint64_t Memory::simm_unmasked_offset(uint8_t bank, uint16_t address) const {
    uint64_t base;
    if (bank == kSimmAliasBank0) base = address;
    else if (bank == kSimmAliasBank1) base = kBankSize + address;
    else base = uint64_t(bank) * kBankSize + address;
    if (simm_page_bits == simm_column_bits) return base;
    // The row part moves up to the SIMM's page size.
    return ((base >> simm_column_bits) << simm_page_bits) | (base & ((uint64_t(1) << simm_page_bits) - 1));
}

int32_t Memory::supercpu_resolve_simm_physical_address(uint8_t bank, uint16_t address) const {
    // -1 marks addresses that are not SIMM memory: bank 0 and, for a large image, the firmware
    // banks. The returned offset is masked but not checked against simm_size.
    if (bank == 0 || (bank >= kFirstFirmwareBank && firmware_large)) return -1;
    return int32_t(simm_unmasked_offset(bank, address) & simm_address_mask);
}

uint8_t Memory::simm_peek(uint8_t bank, uint16_t address) const {
    const uint64_t unmasked = simm_unmasked_offset(bank, address);
    const uint64_t offset = unmasked & simm_address_mask;
    // Past the fitted memory the bus floats back the high address byte.
    if (offset >= simm_size) return uint8_t(unmasked >> 16);
    // This covers memory that is not yet allocated, such as after loading a block with no SIMM
    // data; such reads return 0.
    return offset < supercpu_ram.size() ? supercpu_ram[offset] : 0;
}

uint8_t Memory::read_supercpu_banked_ram_direct(uint8_t bank, uint16_t address) {
    simm_memory();
    return simm_peek(bank, address);
}

void Memory::write_supercpu_banked_ram_direct(uint8_t bank, uint16_t address, uint8_t value) {
    // Firmware banks and offsets past the fitted size take no store. Nothing is aliased back into
    // range.
    if (bank >= kFirstFirmwareBank && firmware_large) return;
    uint8_t* simm = simm_memory();
    const uint64_t offset = simm_unmasked_offset(bank, address) & simm_address_mask;
    if (offset < simm_size) simm[offset] = value;
}

// ---------------------------------------------------------------------------
// Firmware views

uint8_t Memory::firmware_bank_read(uint8_t bank, uint16_t address) const {
    const size_t length = supercpu_firmware.size();
    if (length == 0) return 0xFF;
    const size_t v = size_t(bank) * kBankSize + address;
    // A power-of-two length wraps by masking. A 128 KB image maps bank $F8 address $0010 (v =
    // $F80010) to offset $10. Other lengths wrap by remainder.
    const size_t offset = (length & (length - 1)) == 0 ? (v & (length - 1)) : v % length;
    return supercpu_firmware[offset];
}

uint8_t Memory::supercpu_firmware_read(uint16_t address) const {
    const size_t length = supercpu_firmware.size();
    if (length == 0) return 0xFF;
    // An image under 64 KB shows only at $E000-$FFFF and repeats when shorter than 8 KB: with 4
    // KB, $F123 reads offset $1123 % $1000 = $123.
    if (length < kBankSize) {
        if (address < 0xE000) return 0xFF;
        return supercpu_firmware[(address & 0x1FFF) % length];
    }
    // A large image is indexed directly by address here, which stays inside it because its length
    // is at least $10000.
    if (address >= 0x8000 && firmware_high) return supercpu_firmware[address];
    // Below $E000, or without the 65816 backend, the stock ROM shows through.
    if (address < 0xE000 || !supercpu_active) return rom_[address];
    // An installed large image has allocated SIMM memory already.
    if (supercpu_registers_enabled) return simm_peek(1, uint16_t(address & 0x7FFF));
    if (kernal_area_ram) return rom_[address];
    return simm_peek(1, address);
}

// ---------------------------------------------------------------------------
// Registers

void Memory::rebuild_cpu_dispatch() {
    // With no master clock attached, the speed flags change but no dispatch cache is rebuilt.
    if (master_clock) master_clock->update_cpu_dispatch_cache();
}

uint8_t Memory::supercpu_register_read(uint16_t address) const {
    // The low three bits of mirror_mode come back in most register reads. Addresses not listed,
    // $D071-$D077 among them, read $FF.
    const uint8_t m = mirror_mode & 0x07;
    const uint8_t system = system_slow ? kSlowBit : 0;
    switch (address) {
        case 0xD078: return simm_config;
        case 0xD0B0: return uint8_t(m | 0x40);
        case 0xD0B1: case 0xD0B7: case 0xD0BA: case 0xD0BB: return m;
        case 0xD0B2: return uint8_t((supercpu_registers_enabled ? kEnableBit : 0) | system | m);
        case 0xD0B3: case 0xD0B4: return uint8_t(mirror_mode & kMirrorReadMask);
        case 0xD0B5: return uint8_t(m | kHighBit);
        // Bit 7 is set only while a processor is attached and is outside native mode.
        case 0xD0B6: return cpu != nullptr && !cpu->supercpu_native_mode() ? uint8_t(m | kHighBit) : m;
        case 0xD0B8: case 0xD0B9: return software_slow ? uint8_t(0xC0 | m) : uint8_t(system | m);
        case 0xD0BC: case 0xD0BD: case 0xD0BE: case 0xD0BF: return uint8_t((bank1_low_ram ? kHighBit : 0) | m);
        default: return 0xFF;
    }
}

void Memory::supercpu_register_write(uint16_t address, uint8_t value) {
    if (is_register_address(address)) supercpu_register_shadow[address & 0xFF] = value;
    // The switch is sampled once, so every case, $D0B2 included, is tested against the enable
    // state from before this write.
    const bool enabled = supercpu_registers_enabled;
    switch (address) {
        // The two 1 MHz switches change the processor's speed at once, so
        // the clock's dispatch follows them.
        case 0xD072: system_slow = true; rebuild_cpu_dispatch(); break;
        case 0xD073: system_slow = false; rebuild_cpu_dispatch(); break;
        case 0xD074: if (enabled) mirror_mode = 0x00; break;
        case 0xD075: if (enabled) mirror_mode = 0x40; break;
        case 0xD076: if (enabled) mirror_mode = 0x80; break;
        case 0xD077: if (enabled) mirror_mode = 0xC0; break;
        case 0xD078:
            // Writing the current config again changes nothing; a new value resets the geometry
            // from the table.
            if (enabled && value != simm_config) {
                simm_config = value;
                const SimmGeometry g = simm_geometry(value);
                simm_column_bits = g.column_bits;
                simm_size = g.size;
                simm_top_bank = g.top_bank;
            }
            break;
        case 0xD079: case 0xD07B: software_slow = false; rebuild_cpu_dispatch(); break;
        case 0xD07A: software_slow = true; rebuild_cpu_dispatch(); break;
        case 0xD07D: case 0xD07F: supercpu_registers_enabled = false; break;
        case 0xD07E: supercpu_registers_enabled = true; break;
        case 0xD0B2:
            if (!enabled) break;
            // Clearing bit 7 disables the registers, but setting it does not enable them; only
            // $D07E does that.
            system_slow = value & kSlowBit;
            if (!(value & kEnableBit)) supercpu_registers_enabled = false;
            rebuild_cpu_dispatch();
            break;
        // From mode $C7, writing $01 gives ($C7 & $38) | ($01 & $C7) = $01.
        case 0xD0B3: if (enabled) mirror_mode = uint8_t((mirror_mode & 0x38) | (value & kMirrorReadMask)); break;
        // Only the top two bits come from the value; the low six bits of the old mode are kept.
        case 0xD0B4: if (enabled) mirror_mode = uint8_t((value & 0xC0) | (mirror_mode & 0x3F)); break;
        case 0xD0B6: if (enabled) firmware_high = false; break;
        case 0xD0B7: if (enabled) firmware_high = true; break;
        case 0xD0B8:
            if (!enabled) break;
            software_slow = value & kHighBit;
            rebuild_cpu_dispatch();
            break;
        case 0xD0BC: if (enabled) bank1_low_ram = value & kHighBit; break;
        case 0xD0BD: case 0xD0BF: if (enabled) bank1_low_ram = false; break;
        case 0xD0BE: if (enabled) bank1_low_ram = true; break;
        default: break;
    }
}

void Memory::supercpu_mirror_bank0_write(uint16_t a, uint8_t value) {
    if (!supercpu_active) return;
    // A write to visible I/O returns after the bank-1 copy, so it never reaches ram_.
    if ((a & 0xF000) == 0xD000 && io_visible()) {
        // The chips' registers are also kept in SIMM bank 1, where the I/O
        // area's bank-1 views read them; $D600-$D7FF and $DE00-$DFFF are not.
        const bool copied = in_range(a, 0xD000, 0xD1FF) || in_range(a, 0xD400, 0xD5FF) ||
                            in_range(a, 0xD800, 0xDDFF) || a == 0xD27E ||
                            (in_range(a, 0xD200, 0xD3FF) && supercpu_registers_enabled);
        if (copied) write_supercpu_banked_ram_direct(1, a, value);
        return;
    }
    // Mirrored bytes are copied into ram_. Page 0 and 1 follow bit 0 of mirror_mode; an area
    // mapped to ROM or to bank-1 RAM takes no copy.
    bool mirrored = (a < 0x0200 && (mirror_mode & 0x01)) || supercpu_address_is_mirrored(a);
    if (a >= 0xA000 && a < 0xC000) mirrored = mirrored && basic_area_ram;
    else if (a >= 0x1000 && a < 0x6000) mirrored = mirrored && !bank1_low_ram;
    else if (a >= 0xE000) mirrored = mirrored && kernal_area_ram;
    if (mirrored) ram_[a] = value;
}

// ---------------------------------------------------------------------------
// The 65816's map

std::optional<uint8_t> Memory::supercpu_cartridge_read(uint16_t a) {
    Cartridge* c = active_cartridge();
    if (!c || !cartridge_visible(a)) return std::nullopt;
    const uint16_t r = expansion_port ? expansion_port->read(a) : c->read(a);
    // Bit 8 of the port's result tells whether the cartridge drove the bus; without it the read
    // falls through to SIMM memory.
    if (r & 0x100) return uint8_t(r);
    return std::nullopt;
}

uint8_t Memory::read_byte_bank(uint8_t bank, uint16_t a) {
    if (bank != 0) {
        if (bank >= kFirstFirmwareBank && firmware_large) return firmware_bank_read(bank, a);
        return read_supercpu_banked_ram_direct(bank, a);
    }
    // Without the 65816 backend, bank 0 is the stock map.
    if (!supercpu_active) return read_byte_c64_standard(a);
    const bool image = firmware_high && firmware_large;
    if (a < 0x8000) {
        // $0000 and $0001 read the processor port, not RAM.
        if (a < 0x0002) [[unlikely]]
            return a == 0 ? port_ddr : effective_port_value();
        // With bank1_low_ram set, $1000-$5FFF are read from SIMM bank 1.
        const bool low_ram_bank1 = bank1_low_ram && a >= 0x1000 && a < 0x6000;
        return read_supercpu_banked_ram_direct(low_ram_bank1 ? 1 : 0, a);
    }
    if ((a & 0xF000) == 0xD000) {
        // The stock map routes the registers, SIMM bank 1 at $D200-$D3FF,
        // the chips, colour RAM and the expansion area.
        if (io_area_mode == kIoVisible) return read_byte_c64_standard(a);
        if (io_area_mode == kIoCharRom) return rom_[a];
        return image ? firmware_image_byte(a) : read_supercpu_banked_ram_direct(0, a);
    }
    // An image shown high covers every address from $8000 up outside the I/O page.
    if (image) return firmware_image_byte(a);
    if (a < 0xA000) {
        if (const auto c = supercpu_cartridge_read(a)) return *c;
        return read_supercpu_banked_ram_direct(0, a);
    }
    if (a < 0xC000) {
        // With the BASIC area not mapped to RAM, it reads from SIMM bank 1.
        if (!basic_area_ram) return read_supercpu_banked_ram_direct(1, a);
        if (const auto c = supercpu_cartridge_read(a)) return *c;
        return read_supercpu_banked_ram_direct(0, a);
    }
    if (a < 0xD000) return read_supercpu_banked_ram_direct(0, a);
    // With the registers on, the firmware wins over both the RAM and the KERNAL settings.
    if (supercpu_registers_enabled && firmware_present) return supercpu_firmware_read(a);
    if (kernal_area_ram) {
        if (const auto c = supercpu_cartridge_read(a)) return *c;
        return read_supercpu_banked_ram_direct(0, a);
    }
    if (firmware_present) return supercpu_firmware_read(a);
    // With no firmware loaded, the KERNAL area reads from SIMM bank 1.
    return read_supercpu_banked_ram_direct(1, a);
}

void Memory::write_byte_bank(uint8_t bank, uint16_t a, uint8_t value) {
    if (bank != 0) {
        // No bank 0 side effects, port or REU, apply to other banks.
        write_supercpu_banked_ram_direct(bank, a, value);
        return;
    }
    if (!supercpu_active) {
        write_byte_c64_standard(a, value);
        return;
    }
    // Visible I/O writes go only to the stock map; RAM and SIMM bank 0 keep what they held.
    if ((a & 0xF000) == 0xD000 && io_visible()) {
        write_byte_c64_standard(a, value);
        return;
    }
    // Unlike the 6510's, the 65816's stores to $0000 and $0001 also land in
    // the RAM beneath the port.
    ram_[a] = value;
    // Bank 0 writes land both in ram_ and in SIMM bank 0, where the reads below $8000 come from.
    write_supercpu_banked_ram_direct(0, a, value);
    // The port register is written after the RAM stores, so both the RAM and the port take the
    // byte.
    if (a < 0x0002) [[unlikely]] {
        write_port_register(a, value);
        return;
    }
    // A store to $FF00 starts a pending REU transfer that is not already running, clearing the
    // trigger first.
    if (a == 0xFF00 && reu && reu->trigger_pending && !reu->running) [[unlikely]] {
        reu->trigger_pending = false;
        reu->execute_dma();
    }
}

// ---------------------------------------------------------------------------
// State block

bool Memory::save_supercpu_state(std::ostream& out) const {
    // The order written here (version, six flag bytes, four geometry words, two bytes, shadow,
    // reserved block, SIMM length and bytes) must match the order load_supercpu_state reads.
    put_u32(out, kStateVersion);
    const char flags[6] = {char(supercpu_registers_enabled), char(system_slow), char(software_slow),
                           char(mirror_mode), char(simm_config), char(simm_top_bank)};
    out.write(flags, sizeof(flags));
    put_u32(out, simm_column_bits);
    put_u32(out, simm_size);
    put_u32(out, simm_page_bits);
    put_u32(out, simm_address_mask);
    const char tail[2] = {char(firmware_high), char(bank1_low_ram)};
    out.write(tail, sizeof(tail));
    out.write(reinterpret_cast<const char*>(supercpu_register_shadow.data()), kSupercpuShadowBytes);
    // The reserved block is saved zeroed when it was never allocated.
    if (supercpu_reserved_block.size() == kSupercpuReservedBytes) {
        out.write(reinterpret_cast<const char*>(supercpu_reserved_block.data()), kSupercpuReservedBytes);
    } else {
        const std::vector<char> zeros(kSupercpuReservedBytes, 0);
        out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    // An unallocated SIMM is saved as length 0 with no bytes after it.
    put_u32(out, uint32_t(supercpu_ram.size()));
    out.write(reinterpret_cast<const char*>(supercpu_ram.data()), std::streamsize(supercpu_ram.size()));
    return bool(out);
}

// Everything is read and checked into staging values first: a block with
// another SIMM length or a geometry that would index past the memory is
// refused and the memory stays as it was.
bool Memory::load_supercpu_state(std::istream& in) {
    uint32_t version = 0;
    if (!get_u32(in, version) || version != kStateVersion) return false;
    unsigned char flags[6];
    if (!in.read(reinterpret_cast<char*>(flags), sizeof(flags))) return false;
    uint32_t column_bits = 0, size = 0, page_bits = 0, mask = 0;
    if (!get_u32(in, column_bits) || !get_u32(in, size) || !get_u32(in, page_bits) || !get_u32(in, mask))
        return false;
    unsigned char tail[2];
    if (!in.read(reinterpret_cast<char*>(tail), sizeof(tail))) return false;
    std::array<uint8_t, kSupercpuShadowBytes> shadow{};
    if (!in.read(reinterpret_cast<char*>(shadow.data()), kSupercpuShadowBytes)) return false;
    std::vector<uint8_t> reserved(kSupercpuReservedBytes);
    if (!in.read(reinterpret_cast<char*>(reserved.data()), std::streamsize(reserved.size()))) return false;
    uint32_t n = 0;
    if (!get_u32(in, n)) return false;
    // Only a full SIMM or none is accepted.
    if (n != 0 && n != kSimmBytes) return false;
    // The size must fit the saved memory; with none saved, it must fit the memory that a later
    // allocation gives.
    if (size > n && !(n == 0 && size <= kSimmBytes)) return false;
    if (column_bits > kMaxGeometryBits || page_bits > kMaxGeometryBits || mask > 0xFFFFFF) return false;
    std::vector<uint8_t> simm(n);
    if (n != 0 && !in.read(reinterpret_cast<char*>(simm.data()), std::streamsize(n))) return false;

    // Nothing is committed until every read and check above has passed.
    supercpu_registers_enabled = flags[0] != 0;
    system_slow = flags[1] != 0;
    software_slow = flags[2] != 0;
    mirror_mode = flags[3];
    simm_config = flags[4];
    simm_top_bank = flags[5];
    simm_column_bits = column_bits;
    simm_size = size;
    simm_page_bits = page_bits;
    simm_address_mask = mask;
    firmware_high = tail[0] != 0;
    bank1_low_ram = tail[1] != 0;
    supercpu_register_shadow = shadow;
    supercpu_reserved_block = std::move(reserved);
    // An empty block leaves SIMM memory to be allocated again on first use.
    supercpu_ram = std::move(simm);
    // The speed flags may have changed, so the clock's dispatch is rebuilt.
    rebuild_cpu_dispatch();
    return true;
}
