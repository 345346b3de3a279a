#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

// One ROM or flash image of a cartridge, as a CHIP packet of a CRT file holds it.
struct CrtChip {
    uint16_t bank = 0;
    uint16_t load_address = 0;
    uint16_t size = 0;
    std::vector<uint8_t> data;
};

// True when data holds at least offset + 9 bytes and bytes offset + 4 to
// offset + 8 read "CBM80" with bit 7 ignored (the KERNAL's autostart mark).
bool cbm80_signature_present(const std::vector<uint8_t>& data, size_t offset);
// Two bytes, big-endian as in CRT files; false when fewer could be read.
bool read_u16_be(std::istream& stream, uint16_t& value);
// The name or path marks a SuperCPU image; never for an EasyFlash image.
bool detect_supercpu_hint(const std::string& name, const std::string& path, uint16_t hardware_type);

// The cartridge in the expansion port: what a CRT or raw ROM image put into
// it, its EXROM and GAME lines and its bank. The bus behaviour of the
// bank-switching hardware types is added per type on top of this.
class Cartridge {
public:
    // CRT hardware type ids this class knows by name.
    static constexpr uint16_t kNormal = 0;
    static constexpr uint16_t kActionReplay = 1;
    static constexpr uint16_t kKcsPower = 2;
    static constexpr uint16_t kOcean = 5;
    static constexpr uint16_t kFunplay = 7;
    static constexpr uint16_t kEpyxFastload = 10;
    static constexpr uint16_t kMagicDesk = 19;
    static constexpr uint16_t kActionReplay4 = 30;
    static constexpr uint16_t kEasyflash = 32;
    static constexpr uint16_t kActionReplay3 = 35;
    static constexpr uint16_t kRetroReplay = 36;
    static constexpr uint16_t kMmcReplay = 38;
    static constexpr uint16_t kRamcart = 76;
    static constexpr uint16_t kBeamracer = 77;
    static constexpr uint16_t kDigimax = 78;
    static constexpr uint16_t kMagicDesk16 = 85;

    // Real images stay below 16 MiB; anything past twice that is refused
    // before it is read.
    static constexpr uint64_t kMaxImageBytes = 32ull * 1024 * 1024;

    Cartridge() = default;
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    // Reads a CRT image (".crt") or a raw ROM dump (".bin", extension in any
    // letter case) into the cartridge. A refused file leaves the cartridge as
    // it was, loaded and running if it was.
    bool load(const std::string& path);
    // Empties the cartridge; the EasyFlash jumper is a setting of the port
    // and is kept by load.
    void clear();

    std::string name;
    // The file loaded last, set only by a successful load.
    std::string path;
    uint16_t image_version = 0;
    uint16_t hardware_type = kNormal;
    // Line levels, 1 = high (inactive).
    uint8_t exrom = 1;
    uint8_t game = 1;
    bool loaded = false;
    uint16_t bank = 0;
    std::vector<CrtChip> chips;
    // The first bank-0 ROML chip carries the autostart signature.
    bool cbm80_present = false;
    bool supercpu_hint = false;

    // The freezer types answer only while this is set.
    bool cartridge_enabled = true;
    // EasyFlash boot jumper: selects the upper half of its memory table.
    bool easyflash_jumper = false;
    // MAGIC_DESK_16: the last register value and the bank mask the image's
    // largest bank calls for.
    uint8_t magic_desk16_register = 0;
    uint8_t magic_desk16_bank_mask = 0x7F;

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
    void reset_state();

    // Bit 8 set: the cartridge drives the data bus with bits 0-7. A read may
    // switch banks, so it changes state behind its const face.
    uint16_t read(uint16_t address) const;
    void write(uint16_t address, uint8_t value);

    // Loaded, enabled, and the EXROM/GAME mode puts ROM at the address: 8K
    // $8000-$9FFF, 16K $8000-$BFFF, Ultimax $8000-$9FFF and $E000-$FFFF.
    bool maps_address(uint16_t address) const;
    // Freezer types can be switched off the bus; every other type always counts.
    bool is_enabled() const;

private:
    // What a file yields before it replaces the loaded cartridge.
    struct Image;
    static std::optional<Image> parse_crt(std::istream& in, const std::string& path);
    static std::optional<Image> parse_raw(std::istream& in, uint64_t size, const std::string& path);

    // The registers and lines a type has at power-on. at_load: the header's
    // lines are kept where the type's hardware reads them from the image.
    void apply_power_on_row(bool at_load);
    // Clears, takes the image and records the power-on state.
    void commit(Image&& image, const std::string& path, bool crt);
};
