#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/machine/cartridge.h"
#include "core/machine/expansion_port.h"
#include "core/machine/machine_type.h"
#include "core/common/rom_profiles.h"

class Vic;
class Cia1;
class Cia2;
class Sid;
class Cpu;
class Cartridge;
class ExpansionPort;
class Reu;
class Tapecart;
class Datasette;
class MasterClock;
class DtvBlitter;
namespace vantrel {
class IInputSource;
}

// The C64 address space: RAM, ROM images by address, colour RAM, the
// processor port's banking and dispatch of $D000-$DFFF to the chips.
class Memory {
public:
    Memory(bool open_roms, bool dolphin_dos, bool jiffy_dos, bool macc_jiffy_dos,
           rom_profiles::C64RomProfile profile);
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    uint8_t read_byte(uint16_t address);
    void write_byte(uint16_t address, uint8_t value);
    void write_word(uint16_t address, uint16_t value);
    // The stock map. Plain RAM below $8000 is answered inline; everything
    // else (ports, ROM, I/O, cartridges) takes the full path.
    uint8_t read_byte_c64_standard(uint16_t address) {
        if (address >= 0x0002 && address < 0x8000) [[likely]]
            return ram_[address];
        if (uint16_t(address - kSidOsc3Address) < 2) [[unlikely]]
            return read_voice3(address);
        return read_byte_c64_full(address);
    }
    void write_byte_c64_standard(uint16_t address, uint8_t value) {
        if (address >= 0x0200 && address < 0x8000 && !supercpu_active) [[likely]] {
            ram_[address] = value;
            return;
        }
        write_byte_c64_full(address, value);
    }
    uint8_t read_byte_no_io(uint16_t address) const;
    uint16_t read_word_no_io(uint16_t address) const;
    void write_byte_no_io(uint16_t address, uint8_t value);
    void write_word_no_io(uint16_t address, uint16_t value);
    // The VIC-II's view: 16 KB at the bank CIA 2's port A selects, the
    // character ROM at $1000-$1FFF of banks 0 and 2 for graphics fetches.
    // Inline for the VIC-II's fetch loop; a cartridge takes the full path.
    [[gnu::always_inline]] uint8_t vic_read_byte(uint16_t address, bool char_rom_allowed) const {
        if (cartridge_loaded()) [[unlikely]]
            return vic_read_with_cartridge(vic_bank_address(address), address, char_rom_allowed);
        return vic_read_without_cartridge(address, char_rom_allowed);
    }
    // vic_read_byte while no cartridge is loaded.
    [[gnu::always_inline]] uint8_t vic_read_without_cartridge(uint16_t address, bool char_rom_allowed) const {
        const uint16_t b = vic_bank_address(address);
        if (char_rom_allowed && (b & 0x7000) == 0x1000) return rom_[0xD000 + (address & 0x0FFF)];
        return ram_[b];
    }
    // The character ROM byte a graphics fetch of `address` reads, or null
    // where the fetch reads RAM or a cartridge: what the processor can change.
    const uint8_t* vic_char_rom(uint16_t address) const {
        if (cartridge_loaded() || (vic_bank_address(address) & 0x7000) != 0x1000) return nullptr;
        return rom_.get() + 0xD000 + (address & 0x0FFF);
    }
    bool cartridge_visible(uint16_t address) const;
    // The loaded cartridge the map answers with: expansion slot 2, else the
    // one given directly; null when neither is loaded.
    Cartridge* active_cartridge() const;
    void update_memory_banks_from_port();
    // The power-on state of a hard reset. RAM takes the reset pattern, or,
    // `switched_on`, the pattern of a machine just switched on: a file started
    // directly finds RAM around it as power-on and LOAD leave it.
    void reset(bool switched_on = false);

    // The port value the processor reads at $0001: inputs read 1, and the
    // cassette devices drive their lines. Asking the tapecart may advance it.
    uint8_t effective_port_value() const;

    // Direct views for chips that read without going through the map.
    uint8_t* ram() { return ram_.get(); }
    const uint8_t* ram() const { return ram_.get(); }
    uint8_t* rom() { return rom_.get(); }
    const uint8_t* rom() const { return rom_.get(); }
    uint8_t* color_ram() { return color_ram_.get(); }
    const uint8_t* color_ram() const { return color_ram_.get(); }

    // Bank state derived from the port and the cartridge lines.
    bool basic_area_ram = false;
    uint8_t io_area_mode = 2;  // 0 character ROM, 1 RAM, 2 I/O
    bool kernal_area_ram = false;

    static constexpr uint8_t kIoCharRom = 0;
    static constexpr uint8_t kIoRam = 1;
    static constexpr uint8_t kIoVisible = 2;

    // Wiring, set by the machine (not owned).
    Vic* vic = nullptr;
    Cia1* cia1 = nullptr;
    Cia2* cia2 = nullptr;
    Sid* sid = nullptr;
    Cpu* cpu = nullptr;
    vantrel::IInputSource* input_source = nullptr;
    Cartridge* cartridge = nullptr;
    ExpansionPort* expansion_port = nullptr;
    Reu* reu = nullptr;
    Tapecart* tapecart = nullptr;
    Datasette* datasette = nullptr;
    const uint64_t* cycle_counter = nullptr;
    MasterClock* master_clock = nullptr;

    struct ExtraSidSlot {
        Sid* sid = nullptr;
        uint16_t base = 0;
    };
    std::array<ExtraSidSlot, 3> extra_sids{};

    uint8_t port_ddr = 0x2F;
    uint8_t port_data = 0x37;

    // Older per-ROM switches; after every profile load they equal
    // (profile = 1), (2), (3), (4).
    bool open_roms = false;
    bool dolphin_dos = false;
    bool jiffy_dos = false;
    bool macc_jiffy_dos = false;
    // Direction of the BASIC multiply patch; nothing in the system sets it.
    bool multiply_patch = false;
    // The KERNAL file name last captured from RAM.
    std::string captured_iec_filename;

    MachineType machine_type = MachineType::C64;
    rom_profiles::C64RomProfile rom_profile = rom_profiles::StockKernal;

    // The machine's waits for a key that found none: at READY or in a line
    // input, a GET or GETIN with the buffer empty, a SCNKEY the program
    // calls, and, while the keyboard's locations are watched, every read of
    // them by the program that finds no key (see note_keyboard_read). A
    // typist types when asked; the count only grows.
    static constexpr uint16_t kCurrentKey = 0x00C5;     // 197: 64 for none
    static constexpr uint16_t kKeyboardCount = 0x00C6;  // 198
    static constexpr uint16_t kLastKey = 0x00CB;        // 203: 64 for none
    static constexpr uint16_t kKeyboardBuffer = 0x0277;  // 631-640
    static constexpr uint16_t kKeyboardBufferEnd = 0x0281;
    static constexpr uint16_t kShiftFlags = 0x028D;  // 653: SHIFT, C= and CTRL
    static constexpr uint8_t kNoKey = 0x40;
    // One compare for the processor's loads above them, which are most.
    static constexpr bool keyboard_location(uint16_t address) {
        return address <= kShiftFlags &&
               (address == kCurrentKey || address == kKeyboardCount || address == kLastKey ||
                address == kShiftFlags || (address >= kKeyboardBuffer && address < kKeyboardBufferEnd));
    }
    uint64_t keyboard_waits = 0;
    // The program's reads of location 198 (watched) and its GET and GETIN
    // calls, whatever they find: it takes its keys from the buffer.
    uint64_t keyboard_buffer_reads = 0;
    // Watching the keyboard locations (keyboard_location) makes the
    // processor read pages 0 to 2 through the full map and follow the
    // program's calls of the KERNAL's keyboard input routines.
    void watch_keyboard_locations(bool on);
    // A read of a keyboard location (keyboard_location) that gave `value`.
    void note_keyboard_read(uint16_t address, uint8_t value);
    // The KERNAL's own code runs at `address` for `length` bytes: its ROM,
    // or a copy of it left unchanged in the RAM beneath while the ROM is
    // banked out (a program running the KERNAL from RAM). A cartridge's ROM
    // and whatever else the program put there are the program's.
    bool kernal_code_at(uint16_t address, unsigned length) const;

    // ROM folders, shared by every machine of the process (rom_folders.h):
    // these forward to them.
    static void set_rom_base_path(const std::string& path);
    static void set_secondary_rom_path(const std::string& path);
    static void set_dolphindos_rom_base_path(const std::string& path);
    static void set_jiffydos_rom_base_path(const std::string& path);
    static void set_maccjiffydos_rom_base_path(const std::string& path);
    static const std::string& rom_base_path();
    static const std::string& secondary_rom_base_path();
    static const std::string& dolphindos_rom_base_path();
    static const std::string& jiffydos_rom_base_path();
    static const std::string& maccjiffydos_rom_base_path();

    // Fills the ROM image array for a profile, falling back to the soft
    // KERNAL (profile 5) when images are missing. Always true.
    bool load_rom_profile(rom_profiles::C64RomProfile profile);
    // Copies one image into the ROM image array at address; length 0 takes
    // the rest of the file. False (array untouched) when the file cannot be
    // read or holds fewer than offset + length bytes.
    bool load_rom_file(const std::string& path, uint16_t address, uint64_t offset,
                       uint64_t length);
    void apply_basic_multiply_bug_patch();

    // KERNAL file-name capture at writes of $B7 and $BA-$BC: address and the
    // value about to be stored ($FFFF after a no-I/O store).
    void capture_kernal_file_name(uint16_t address, uint8_t value);
    // Diagnostic trace of processor writes to CIA 2's port A and its direction.
    void trace_cia2_port_write(uint16_t address, uint8_t value);
    // The name of the file the KERNAL is requesting now: the name its file
    // variables hold; only without one the input buffer or the screen, with
    // the captured name as the last resort.
    std::string current_iec_filename_request() const;
    // The text screen as 25 lines of 40 ASCII characters, each followed by a
    // line feed; codes without a plain character read ".".
    std::string screen_text_ascii() const;

    // ---- SuperCPU: the 65816's 24-bit map (memory_supercpu.cpp) --------
    // Bank 0 is the C64 map with the SuperCPU's fast RAM behind it: every
    // store reaches both the C64 RAM (the VIC-II's view) and SIMM bank 0,
    // and the processor reads SIMM bank 0 back.
    static constexpr uint32_t kSimmBytes = 16 * 1024 * 1024;
    static constexpr size_t kSupercpuShadowBytes = 512;
    static constexpr size_t kSupercpuReservedBytes = 128 * 1024;
    // Access classes of the SuperCPU's wait-state rules.
    enum SupercpuAccessClass : uint8_t {
        kScpuPlain = 0,
        kScpuMirroredWrite = 1,
        kScpuIo = 2,
        kScpuCiaWrite = 3,
        kScpuFf00Write = 4,
        kScpuFirmware = 5,
        kScpuSimm = 6,
    };

    std::vector<uint8_t> supercpu_firmware;
    bool supercpu_active = false;  // the processor is the 65816
    bool firmware_present = false;
    bool firmware_large = false;  // 64 KB or more: banks $F8-$FF show it
    // SIMM memory, 16 MB once allocated (on first need).
    std::vector<uint8_t> supercpu_ram;
    // The register block, in its saved order. The memory starts with the
    // values a firmware installation gives, so that SIMM accesses map
    // sensibly even before firmware is installed.
    bool supercpu_registers_enabled = false;
    bool system_slow = false;    // 1 MHz through $D072 and $D0B2
    bool software_slow = false;  // 1 MHz through $D07A and $D0B8
    uint8_t mirror_mode = 0xC7;
    uint8_t simm_config = 4;
    uint8_t simm_top_bank = 0xFF;
    uint32_t simm_column_bits = 13;
    uint32_t simm_size = kSimmBytes;
    uint32_t simm_page_bits = 13;
    uint32_t simm_address_mask = 0xFFFFFF;
    bool firmware_high = true;  // bank 0 $8000-$FFFF read the image
    bool bank1_low_ram = false;  // bank 0 $1000-$5FFF read SIMM bank 1
    std::array<uint8_t, kSupercpuShadowBytes> supercpu_register_shadow{};
    // Not used by the emulation; kept only for the state block.
    std::vector<uint8_t> supercpu_reserved_block = std::vector<uint8_t>(kSupercpuReservedBytes);

    // supercpu_active, firmware_present and firmware_large from the processor
    // and the installed image.
    void update_supercpu_flags();
    // Installs an image and puts the register block to its start values;
    // SIMM memory that exists keeps its contents.
    void set_supercpu_firmware(std::vector<uint8_t> image);
    // The register block to its start values, without an image; SIMM memory
    // is kept. The derived flags follow the processor and the empty image.
    void reset_supercpu_state();
    uint8_t read_byte_bank(uint8_t bank, uint16_t address);
    void write_byte_bank(uint8_t bank, uint16_t address, uint8_t value);
    uint8_t read_supercpu_banked_ram_direct(uint8_t bank, uint16_t address);
    void write_supercpu_banked_ram_direct(uint8_t bank, uint16_t address, uint8_t value);
    uint8_t supercpu_firmware_read(uint16_t address) const;
    uint8_t supercpu_register_read(uint16_t address) const;
    void supercpu_register_write(uint16_t address, uint8_t value);
    void supercpu_mirror_bank0_write(uint16_t address, uint8_t value);
    // SIMM offset of a bank address; -1 for bank 0 and the firmware banks.
    int32_t supercpu_resolve_simm_physical_address(uint8_t bank, uint16_t address) const;
    // The page-range test of the mirror mode; asked for every 65816 write,
    // so it stays inline.
    bool supercpu_address_is_mirrored(uint16_t address) const {
        const uint16_t range = kMirrorPageRanges[mirror_page_range_index()];
        const uint8_t page = uint8_t(address >> 8);
        return range != 0 && page >= (range >> 8) && page <= (range & 0xFF);
    }
    // The access class that decides a 65816 access's wait cycles; asked for
    // every access at 20 MHz.
    uint8_t classify_supercpu_fast_access(uint8_t bank, uint16_t address, bool is_write) const {
        if (!supercpu_active) return kScpuPlain;
        if (bank != 0) return bank >= 0xF8 && firmware_large ? kScpuFirmware : kScpuSimm;
        if ((address & 0xF000) == 0xD000 && io_visible()) {
            return is_write && address >= 0xDC00 && address < 0xDE00 ? kScpuCiaWrite : kScpuIo;
        }
        if (is_write) {
            if (address == 0xFF00) return kScpuFf00Write;
            if ((address < 0x0200 && (mirror_mode & 0x01)) || supercpu_address_is_mirrored(address))
                return kScpuMirroredWrite;
        }
        if (firmware_present &&
            ((firmware_high && firmware_large && address >= 0x8000) || (address >= 0xE000 && !kernal_area_ram)))
            return kScpuFirmware;
        return kScpuPlain;
    }
    // The SuperCPU state block of saved states (little-endian). Loading
    // checks every size before it changes anything.
    bool save_supercpu_state(std::ostream& out) const;
    bool load_supercpu_state(std::istream& in);

    // ---- The Direct-to-TV map (machine types 4 and 5) -------------------
    // The processor's 64 KB placed in 2 MB of RAM and 2 MB of flash by the
    // Direct-to-TV processor's register file; the low 64 KB of that space
    // are the stock map, whose writes are also copied into dtv_ram.
    static constexpr uint32_t kDtvMemorySize = 0x200000;
    static constexpr uint16_t kDtvExtensionSwitch = 0xD03F;
    static constexpr uint8_t kDtvExtensionsOn = 0x01;
    static constexpr uint8_t kDtvExtensionsLock = 0x02;

    uint8_t read_byte_dtv(uint16_t address);
    void write_byte_dtv(uint16_t address, uint8_t value);
    // Finds the flash image (catalogue or one of its six names), loads it and
    // copies its KERNAL, BASIC and character areas into the ROM image array.
    bool load_dtv_flash_image();
    // Reads one flash image file into dtv_flash (at most 2 MB).
    bool load_dtv_rom(const std::string& path);
    void reset_dtv_state();
    void set_dtv_blitter_revision(int revision);

    std::vector<uint8_t> dtv_ram;
    std::vector<uint8_t> dtv_flash;
    bool dtv_flash_loaded = false;
    std::string dtv_flash_path;
    bool dtv_extensions_enabled = false;
    bool dtv_extensions_locked = false;
    uint8_t dtv_d03f_value = 0;
    uint8_t dtv_d100_value = 0;
    uint8_t dtv_d101_value = 0;
    // $D040-$D04F while the VIC-II is not a Direct-to-TV one.
    std::array<uint8_t, 16> dtv_vic_extension_store{};
    // The last values written to $D200-$D20F; the VIC-II's defaults at first.
    std::array<uint8_t, 16> dtv_palette_store{};
    uint8_t dtv_d41e_value = 0;
    uint8_t dtv_d41f_value = 0;
    std::unique_ptr<DtvBlitter> dtv_blitter;

    // ---- The soft KERNAL ------------------------------------------------
    // What the map asks of the soft KERNAL when ROM images are loaded and at
    // reset; set once at start-up by the soft KERNAL, so the map includes
    // none of it. Unset entries do nothing.
    struct SoftKernalHooks {
        // Generates the ROM areas no image was loaded for.
        void (*install_rom_image)(Memory& memory, bool basic_loaded, bool chargen_loaded,
                                  bool kernal_loaded) = nullptr;
        // BASIC's multiply fix was switched (multiply_patch).
        void (*multiply_patch_set)(Memory& memory, bool patched) = nullptr;
    };
    static void set_soft_kernal_hooks(const SoftKernalHooks& hooks) { soft_kernal_hooks_ = hooks; }
    // The soft KERNAL's state of this machine, null until it first needs one.
    // The map owns it and releases it through `release`; setting another (or
    // null) releases the one held.
    void* soft_kernal_state() const { return soft_kernal_state_.get(); }
    void set_soft_kernal_state(void* state, void (*release)(void*)) {
        soft_kernal_state_ = std::unique_ptr<void, void (*)(void*)>(state, release);
    }

private:
    enum class CartMode : uint8_t { Off, K8, K16, Ultimax };

    uint8_t read_byte_c64_full(uint16_t address);
    bool keyboard_locations_watched_ = false;
    // $D41B/$D41C, as a program reads them in a loop: straight from the
    // SID's voice 3 when it can answer.
    static constexpr uint16_t kSidOsc3Address = 0xD41B;
    uint8_t read_voice3(uint16_t address);
    void write_byte_c64_full(uint16_t address, uint8_t value);

    // active_cartridge() != nullptr, inline: the VIC-II asks at every fetch.
    [[gnu::always_inline]] bool cartridge_loaded() const {
        if (expansion_port) {
            const Cartridge* main = expansion_port->slot(ExpansionPort::kMainSlot);
            if (main && main->loaded) return true;
        }
        return cartridge && cartridge->loaded;
    }
    uint8_t vic_read_with_cartridge(uint16_t banked, uint16_t address, bool char_rom_allowed) const;
    [[gnu::always_inline]] uint16_t vic_bank_address(uint16_t address) const {
        const uint32_t base = cia2 ? cia2->vic_bank_base() : 0xC000;
        return uint16_t(base + (address & 0x3FFF));
    }
    bool cartridge_in_main_slot(const Cartridge* c) const;
    static CartMode cartridge_mode(const Cartridge& c);
    uint16_t cartridge_io_read(Cartridge* c, uint16_t address);
    void cartridge_io_write(Cartridge* c, uint16_t address, uint8_t value);
    Sid* sid_for_io_address(uint16_t address) const;
    // Most machines have the one SID, and its reads need no slot search.
    bool extra_sids_fitted() const { return extra_sids[0].sid || extra_sids[1].sid || extra_sids[2].sid; }
    void sync_sid(Sid* s) const;
    uint8_t read_io_sid(Sid* s, uint16_t address, bool paddles);
    uint8_t pot_override(uint8_t reg, uint8_t value) const;
    uint8_t soft_kernal_read(uint16_t address) const;
    bool reu_claims(uint16_t address) const;
    void reu_write(uint16_t address, uint8_t value);
    uint8_t kernal_status_adjust(uint8_t value) const;
    void write_port_register(uint16_t address, uint8_t value);
    void store_ram(uint16_t address, uint8_t value);
    bool load_image(rom_profiles::RomImageId id, const std::string& folder, uint16_t address);
    void apply_rom_component_overrides() {}
    // Where a Direct-to-TV access lands: the relocated processor address,
    // the physical offset (21 bits) and whether it is flash.
    struct DtvTarget {
        uint16_t relocated;
        uint32_t physical;
        bool flash;
    };
    DtvTarget dtv_target(uint16_t address) const;
    void ensure_dtv_buffers();
    // The Direct-to-TV's own registers, decoded by the relocated address;
    // nothing when the stock map answers.
    std::optional<uint8_t> read_dtv_register(uint16_t relocated);
    // True when the write ends there; false when the stock map takes it too.
    bool write_dtv_register(uint16_t relocated, uint8_t value);

    bool io_visible() const { return io_area_mode == kIoVisible; }

    // Entries of the mirrored page ranges: first page x 256 + last page, 0
    // for none; indexed by mode bit 0, bit 2 and bits 7-6.
    static constexpr std::array<uint16_t, 16> kMirrorPageRanges = {
        0x80BF, 0x80BF, 0x003F, 0x023F, 0x407F, 0x407F, 0xC0FF, 0xC0FF,
        0x0407, 0x0407, 0x0000, 0x0000, 0x00FF, 0x02FF, 0x00FF, 0x02FF};
    size_t mirror_page_range_index() const {
        return size_t((mirror_mode & 0x01) | ((mirror_mode >> 1) & 0x02) | ((mirror_mode >> 4) & 0x0C));
    }
    uint8_t* simm_memory();
    // SIMM offset before the mask, from the bank aliases and the geometry.
    uint64_t simm_unmasked_offset(uint8_t bank, uint16_t address) const;
    uint8_t firmware_bank_read(uint8_t bank, uint16_t address) const;
    uint8_t firmware_image_byte(uint16_t address) const {
        return address < supercpu_firmware.size() ? supercpu_firmware[address] : 0xFF;
    }
    // The cartridge's byte where it drives the bus at a bank-0 address.
    std::optional<uint8_t> supercpu_cartridge_read(uint16_t address);
    // A SIMM byte without allocating (0 while there is no SIMM memory).
    uint8_t simm_peek(uint8_t bank, uint16_t address) const;
    void rebuild_cpu_dispatch();

    std::unique_ptr<uint8_t[]> ram_;
    std::unique_ptr<uint8_t[]> rom_;
    std::unique_ptr<uint8_t[]> color_ram_;

    static SoftKernalHooks soft_kernal_hooks_;
    // Last, so it goes before the rest of the map.
    std::unique_ptr<void, void (*)(void*)> soft_kernal_state_{nullptr, nullptr};
};
