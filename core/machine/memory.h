#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/machine/machine_type.h"
#include "core/state/rom_profiles.h"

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
    uint8_t read_byte_c64_standard(uint16_t address);
    void write_byte_c64_standard(uint16_t address, uint8_t value);
    uint8_t read_byte_no_io(uint16_t address) const;
    uint16_t read_word_no_io(uint16_t address) const;
    void write_byte_no_io(uint16_t address, uint8_t value);
    void write_word_no_io(uint16_t address, uint16_t value);
    uint8_t vic_read_byte(uint16_t address, bool char_rom_allowed) const;
    bool cartridge_visible(uint16_t address) const;
    void update_memory_banks_from_port();
    void reset();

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

    MachineType machine_type = MachineType::C64;
    rom_profiles::C64RomProfile rom_profile = rom_profiles::StockKernal;

private:
    std::unique_ptr<uint8_t[]> ram_;
    std::unique_ptr<uint8_t[]> rom_;
    std::unique_ptr<uint8_t[]> color_ram_;
};
