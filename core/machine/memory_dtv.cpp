// The C64 Direct-to-TV map: the processor's 64 KB placed in 2 MB of RAM and
// 2 MB of flash by the register file of its processor, its extra registers,
// and the flash image.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/chips/vic.h"
#include "core/chips/vic_dtv.h"
#include "core/cpu/cpu.h"
#include "core/cpu/dtv_blitter.h"
#include "core/common/core_log.h"
#include "core/machine/memory.h"
#include "core/common/rom_catalog.h"

namespace {

constexpr uint32_t kLowSize = 0x10000;
constexpr uint32_t kSegmentShift = 14;
constexpr uint32_t kSegmentMask = 0x3FFF;
constexpr uint32_t kBankMask = 0x7F;

// Processor registers that steer the map.
constexpr uint8_t kRegKinds = 8;  // two bits per segment: 0 flash, else RAM
constexpr uint8_t kRegZeroPage = 10;
constexpr uint8_t kRegStack = 11;
constexpr uint8_t kRegFirstBank = 12;

constexpr uint16_t kD100 = 0xD100;
constexpr uint16_t kD101 = 0xD101;
constexpr uint16_t kVicExtensionFirst = 0xD036;
constexpr uint16_t kVicExtensionStored = 0xD040;
constexpr uint16_t kVicExtensionLast = 0xD04F;
constexpr uint16_t kPaletteFirst = 0xD200;
constexpr uint16_t kPaletteLast = 0xD20F;
constexpr uint16_t kBlitterFirst = 0xD300;
constexpr uint16_t kBlitterLast = 0xD33F;
constexpr uint16_t kBorder = 0xD020;
constexpr uint16_t kBackgroundFirst = 0xD021;
constexpr uint16_t kBackgroundLast = 0xD024;
constexpr uint16_t kD41E = 0xD41E;
constexpr uint16_t kD41F = 0xD41F;

// Flash areas that the flash KERNAL, BASIC and character set occupy.
struct RomArea {
    uint16_t address;
    uint16_t length;
};
constexpr RomArea kFlashRomAreas[] = {{0xE000, 0x2000}, {0xA000, 0x2000}, {0xD000, 0x1000}};

bool in_range(uint16_t a, uint16_t first, uint16_t last) { return a >= first && a <= last; }

VicDtv* as_dtv_vic(Vic* vic) { return dynamic_cast<VicDtv*>(vic); }

}  // namespace

void Memory::ensure_dtv_buffers() {
    if (dtv_ram.size() < kDtvMemorySize) dtv_ram.resize(kDtvMemorySize, 0);
    if (dtv_flash.size() < kDtvMemorySize) dtv_flash.resize(kDtvMemorySize, 0);
    if (!dtv_blitter) {
        dtv_blitter = std::make_unique<DtvBlitter>(dtv_ram.data(), dtv_ram.size(), dtv_flash.data(),
                                                   dtv_flash.size(), ram_.get(), kLowSize);
        dtv_palette_store = VicDtv::kDefaultPaletteRegisters;
        return;
    }
    dtv_blitter->dtv_ram = dtv_ram.data();
    dtv_blitter->dtv_ram_size = dtv_ram.size();
    dtv_blitter->set_flash(dtv_flash.data(), dtv_flash.size());
}

// Zero page and the stack move by R10 and R11; each 16 KB segment takes any
// physical bank (R12-R15) of RAM or flash (R8). Without a Direct-to-TV
// processor the map is the identity onto the low 64 KB.
Memory::DtvTarget Memory::dtv_target(uint16_t a) const {
    const bool dtv = cpu != nullptr && cpu->dtv_mode();
    uint16_t c = a;
    if (dtv && a < 0x0200) {
        c = a < 0x0100 ? uint16_t(cpu->dtv_register(kRegZeroPage) * 256 + a)
                       : uint16_t(cpu->dtv_register(kRegStack) * 256 + (a & 0xFF));
    }
    const uint32_t segment = uint32_t(c) >> kSegmentShift;
    const uint32_t bank = dtv ? cpu->dtv_register(uint8_t(kRegFirstBank + segment)) : segment;
    const uint32_t physical = ((bank & kBankMask) << kSegmentShift) | (c & kSegmentMask);
    const bool flash = dtv && ((cpu->dtv_register(kRegKinds) >> (2 * segment)) & 3) == 0;
    return {c, physical, flash};
}

uint8_t Memory::read_byte_dtv(uint16_t address) {
    if (dtv_ram.size() < kDtvMemorySize || dtv_flash.size() < kDtvMemorySize) [[unlikely]]
        ensure_dtv_buffers();
    const DtvTarget t = dtv_target(address);
    if (t.flash) return dtv_flash[t.physical];
    if (t.physical >= kLowSize) return dtv_ram[t.physical];
    if ((t.physical & 0xF000) == 0xD000) {
        if (const std::optional<uint8_t> v = read_dtv_register(t.relocated)) return *v;
    }
    return read_byte_c64_standard(uint16_t(t.physical));
}

void Memory::write_byte_dtv(uint16_t address, uint8_t value) {
    if (dtv_ram.size() < kDtvMemorySize || dtv_flash.size() < kDtvMemorySize) [[unlikely]]
        ensure_dtv_buffers();
    const DtvTarget t = dtv_target(address);
    if (t.flash) {
        // The flash takes plain stores; there is no programming sequence.
        dtv_flash[t.physical] = value;
        return;
    }
    if (t.physical >= kLowSize) {
        dtv_ram[t.physical] = value;
        return;
    }
    if ((t.physical & 0xF000) == 0xD000 && write_dtv_register(t.relocated, value)) return;
    write_byte_c64_standard(uint16_t(t.physical), value);
    dtv_ram[t.physical] = value;
}

std::optional<uint8_t> Memory::read_dtv_register(uint16_t c) {
    if (c == kDtvExtensionSwitch) return dtv_d03f_value;
    if (!dtv_extensions_enabled) return std::nullopt;
    if (c == kD101) return dtv_d101_value;
    if (c == kD100) return dtv_d100_value;
    if (in_range(c, kVicExtensionFirst, kVicExtensionLast)) {
        if (VicDtv* v = as_dtv_vic(vic)) return v->dtv_registers[(c & 0x7F) - VicDtv::kFirstRegister];
        // No chip behind $D036-$D03F without the Direct-to-TV VIC-II.
        if (c < kVicExtensionStored) return uint8_t(0xFF);
        return dtv_vic_extension_store[c & 0x0F];
    }
    if (in_range(c, kPaletteFirst, kPaletteLast)) {
        if (vic) return vic->dtv_palette_reg(uint8_t(c));
        return dtv_palette_store[c & 0x0F];
    }
    if (in_range(c, kBlitterFirst, kBlitterLast)) {
        return dtv_blitter ? dtv_blitter->read_register(uint8_t(c)) : uint8_t(0xFF);
    }
    if (c == kD41F) return dtv_d41f_value;
    if (c == kD41E) return dtv_d41e_value;
    return std::nullopt;
}

bool Memory::write_dtv_register(uint16_t c, uint8_t v) {
    if (c == kDtvExtensionSwitch) {
        // Once locked, the switch keeps its value until the next reset.
        if (!dtv_extensions_locked) {
            dtv_extensions_enabled = (v & kDtvExtensionsOn) != 0;
            dtv_extensions_locked = (v & kDtvExtensionsLock) != 0;
            dtv_d03f_value = v;
        }
        return true;
    }
    if (!dtv_extensions_enabled) return false;
    if (c == kD101 || c == kD100) {
        (c == kD101 ? dtv_d101_value : dtv_d100_value) = v;
        write_byte_c64_standard(c, v);
        return true;
    }
    if (in_range(c, kVicExtensionFirst, kVicExtensionLast)) {
        if (VicDtv* vd = as_dtv_vic(vic)) {
            vd->dtv_registers[(c & 0x7F) - VicDtv::kFirstRegister] = v;
        } else if (c >= kVicExtensionStored) {
            dtv_vic_extension_store[c & 0x0F] = v;
        }
        return true;
    }
    if (in_range(c, kPaletteFirst, kPaletteLast)) {
        dtv_palette_store[c & 0x0F] = v;
        if (vic) vic->set_dtv_palette_reg(uint8_t(c), v);
        return true;
    }
    if (in_range(c, kBlitterFirst, kBlitterLast)) {
        // A transfer this starts runs to its end inside the call.
        if (dtv_blitter) dtv_blitter->write_register(uint8_t(c), v);
        return true;
    }
    if (c == kD41F || c == kD41E) {
        (c == kD41F ? dtv_d41f_value : dtv_d41e_value) = v;
        return true;
    }
    // The colour registers keep their whole byte for the 256-colour border
    // and go on to the stock chip.
    if (c == kBorder) {
        if (VicDtv* vd = as_dtv_vic(vic)) vd->dtv_border_color = v;
    } else if (in_range(c, kBackgroundFirst, kBackgroundLast)) {
        if (VicDtv* vd = as_dtv_vic(vic)) vd->dtv_background_color[c - kBackgroundFirst] = v;
    }
    return false;
}

void Memory::reset_dtv_state() {
    ensure_dtv_buffers();
    std::memcpy(dtv_ram.data(), ram_.get(), kLowSize);
    dtv_extensions_enabled = false;
    dtv_extensions_locked = false;
    dtv_d03f_value = 0;
    dtv_d100_value = 0;
    dtv_d101_value = 0;
    dtv_blitter->reset();
}

void Memory::set_dtv_blitter_revision(int revision) {
    ensure_dtv_buffers();
    dtv_blitter->revision = uint32_t(revision);
}

bool Memory::load_dtv_flash_image() {
    const rom_profiles::ResolvedRomImage image = rom_profiles::resolve_dtv_flash_image(rom_base_path());
    if (!image.found || !load_dtv_rom(image.path)) return false;
    // The top of the flash holds the KERNAL, BASIC and the character set.
    for (const RomArea& area : kFlashRomAreas)
        std::memcpy(rom_.get() + area.address, dtv_flash.data() + area.address, area.length);
    return true;
}

bool Memory::load_dtv_rom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    // Read whole before anything changes: a read that falls short leaves
    // the flash as it was.
    const size_t n = size_t(std::min<uint64_t>(uint64_t(end), kDtvMemorySize));
    std::vector<uint8_t> bytes(n);
    in.seekg(0);
    if (n != 0) in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
    if (size_t(in.gcount()) != n) return false;

    ensure_dtv_buffers();
    dtv_flash_loaded = n != 0;
    if (!dtv_flash_loaded) return false;
    // A shorter image leaves the flash beyond it as it was.
    std::copy(bytes.begin(), bytes.end(), dtv_flash.begin());
    dtv_flash_path = path;
    if (g_log_level > 0) {
        std::FILE* out = begin_core_log_line("[LOAD] ");
        std::fprintf(out, "C64DTV Flash ROM loaded: %s (%zu bytes)\n", path.c_str(), n);
        std::fflush(out);
    }
    dtv_blitter->set_flash(dtv_flash.data(), dtv_flash.size());
    return true;
}
