#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One ROM or flash image of a cartridge, as a CHIP packet of a CRT file holds it.
struct CrtChip {
    uint16_t bank = 0;
    uint16_t load_address = 0;
    uint16_t size = 0;
    std::vector<uint8_t> data;
};

// The cartridge in the expansion port. This declares what the memory map
// uses; the hardware types and the CRT reader fill in the rest.
class Cartridge {
public:
    // Hardware types that a control write can switch off the bus.
    static constexpr uint16_t kActionReplay = 1;
    static constexpr uint16_t kRetroReplay = 36;
    static constexpr uint16_t kMmcReplay = 38;

    Cartridge() = default;
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    std::string name;
    std::string path;
    uint16_t hardware_type = 0;
    // Line levels, 1 = high (inactive).
    uint8_t exrom = 1;
    uint8_t game = 1;
    bool loaded = false;
    uint16_t bank = 0;
    std::vector<CrtChip> chips;

    // The freezer types answer only while this is set.
    bool cartridge_enabled = true;

    // Line levels and bank a reset returns to.
    uint8_t initial_exrom = 1;
    uint8_t initial_game = 1;
    uint16_t initial_bank = 0;
    // The cartridge's NMI output, and a one-shot request the machine consumes.
    bool nmi_line = false;
    bool nmi_request = false;

    // Reads and clears the one-shot NMI request.
    bool take_nmi_request() {
        const bool r = nmi_request;
        nmi_request = false;
        return r;
    }
    // Machine reset: the power-on banking of a loaded image.
    void reset_state() {
        if (!loaded) return;
        exrom = initial_exrom;
        game = initial_game;
        bank = initial_bank;
        nmi_line = false;
        nmi_request = false;
    }

    // Bit 8 set: the cartridge drives the data bus with bits 0-7. A read may
    // switch banks, so it changes state behind its const face.
    uint16_t read(uint16_t address) const;
    void write(uint16_t address, uint8_t value);

    // Freezer types can be switched off the bus; every other type always counts.
    bool is_enabled() const;
};
