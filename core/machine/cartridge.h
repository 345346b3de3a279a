#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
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

// The small device on a cartridge's clock port. Any other byte behaves as None.
enum class ClockPortDeviceType : uint8_t {
    None = 0,
    RrNetMk3 = 1,      // CS8900A Ethernet registers behind the RR-Net mapping
    Rtc = 2,           // MC146818-layout real-time clock
    SilverSurfer = 3,  // 16550-layout serial port
};

// "none", "rrnet_mk3", "rtc", "silversurfer".
std::string clockport_device_type_to_string(ClockPortDeviceType type);
// Exactly "rtc", "rrnet", "rrnet_mk3" or "silversurfer"; anything else is None.
ClockPortDeviceType clockport_device_type_from_string(const std::string& text);

// What the CS8900A's PacketPage answers at $DE0C-$DE0F on an RR-Net.
constexpr std::array<uint8_t, 4> kClockPortRrNetMk3Signature = {0xFB, 0xFF, 0x51, 0xE1};

// Cartridge mode by EXROM/GAME: index (control AND 7) + (jumper ? 8 : 0).
enum class CartridgeMode : uint8_t { K8 = 0, K16 = 1, Off = 2, Ultimax = 3 };
extern const std::array<CartridgeMode, 16> kEasyflashMemconfig;
// Sets the line levels of the memconfig entry for control and jumper.
void apply_easyflash_mode(uint8_t control, bool jumper, uint8_t& exrom, uint8_t& game);

// The cartridge in the expansion port: what a CRT or raw ROM image put into
// it, its EXROM and GAME lines, its bank, and the registers and RAM of every
// supported hardware type side by side; `hardware_type` selects which of them
// is in use.
class Cartridge {
public:
    // CRT hardware type ids with behaviour of their own.
    static constexpr uint16_t kNormal = 0;
    static constexpr uint16_t kActionReplay = 1;
    static constexpr uint16_t kKcsPower = 2;
    static constexpr uint16_t kFinal3 = 3;
    static constexpr uint16_t kSimonsBasic = 4;
    static constexpr uint16_t kOcean = 5;
    static constexpr uint16_t kExpert = 6;
    static constexpr uint16_t kFunplay = 7;
    static constexpr uint16_t kSuperGames = 8;
    static constexpr uint16_t kEpyxFastload = 10;
    static constexpr uint16_t kWestermann = 11;
    static constexpr uint16_t kFinal1 = 13;
    static constexpr uint16_t kGs = 15;
    static constexpr uint16_t kWarpspeed = 16;
    static constexpr uint16_t kDinamic = 17;
    static constexpr uint16_t kZaxxon = 18;
    static constexpr uint16_t kMagicDesk = 19;
    static constexpr uint16_t kSuperSnapshot5 = 20;
    static constexpr uint16_t kComal80 = 21;
    static constexpr uint16_t kRoss = 23;
    static constexpr uint16_t kMikroAssembler = 28;
    static constexpr uint16_t kActionReplay4 = 30;
    static constexpr uint16_t kStardos = 31;
    static constexpr uint16_t kEasyflash = 32;
    static constexpr uint16_t kEasyflashXbank = 33;
    static constexpr uint16_t kActionReplay3 = 35;
    static constexpr uint16_t kRetroReplay = 36;
    static constexpr uint16_t kMmc64 = 37;
    static constexpr uint16_t kMmcReplay = 38;
    static constexpr uint16_t kP64 = 43;
    static constexpr uint16_t kMach5 = 51;
    static constexpr uint16_t kPagefox = 53;
    static constexpr uint16_t kKingsoft = 54;
    static constexpr uint16_t kGmod2 = 60;
    static constexpr uint16_t kGmod3 = 62;
    static constexpr uint16_t kIsepic = 75;
    static constexpr uint16_t kRamcart = 76;
    static constexpr uint16_t kBeamracer = 77;
    static constexpr uint16_t kDigimax = 78;
    static constexpr uint16_t kMagicDesk16 = 85;

    // Real images stay below 16 MiB; anything past twice that is refused
    // before it is read.
    static constexpr uint64_t kMaxImageBytes = 32ull * 1024 * 1024;

    // The "CARTST10" block: the version written, and its length after the
    // path (13 + path length + this).
    static constexpr uint16_t kStateVersion = 12;
    static constexpr size_t kStateBytesAfterPath = 152047;

    Cartridge() = default;
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    // Reads a CRT image (".crt") or a raw ROM dump (".bin", extension in any
    // letter case) into the cartridge. A refused file leaves the cartridge as
    // it was, loaded and running if it was; `error`, when given, says why.
    bool load(const std::string& path, std::string* error = nullptr);

    // The image in the cartridge (as flashed since it was loaded), held by
    // reference: rewind points keep it so that taking one back puts the
    // image in again without reading the file. The same object is handed
    // out until the image changes. Null without a loaded image.
    struct HeldImage;
    std::shared_ptr<const HeldImage> held_image() const;
    // The bytes of ROM and flash a held image keeps.
    static size_t held_image_size(const HeldImage& image);
    // Puts a held image in as a load of `file` would have; false for null.
    bool take_held_image(const std::shared_ptr<const HeldImage>& image, const std::string& file);
    // Empties the cartridge and returns every register to its cleared value;
    // load keeps the EasyFlash jumper across it.
    void clear();

    std::string name;
    // The file loaded last, set only by a successful load.
    std::string path;
    uint16_t image_version = 0;
    uint16_t hardware_type = kNormal;
    // Line levels, 1 = high (inactive). Reads of some types move them.
    mutable uint8_t exrom = 1;
    mutable uint8_t game = 1;
    bool loaded = false;
    mutable uint16_t bank = 0;
    std::vector<CrtChip> chips;
    // The first bank-0 ROML chip carries the autostart signature.
    bool cbm80_present = false;
    bool supercpu_hint = false;

    // Line levels and bank a reset returns to.
    uint8_t initial_exrom = 1;
    uint8_t initial_game = 1;
    uint16_t initial_bank = 0;
    // The cartridge's NMI output, and a one-shot request the machine consumes.
    bool nmi_line = false;
    bool nmi_request = false;

    // MAGIC_DESK_16: the last register value and the bank mask the image's
    // largest bank calls for.
    uint8_t magic_desk16_register = 0;
    uint8_t magic_desk16_bank_mask = 0x7F;

    // Command state of one of EasyFlash's two flash chips.
    struct FlashChip {
        uint32_t mode = 0;  // 0 read, 1 autoselect, 2 program the next byte
        uint32_t return_mode = 0;
        uint8_t step = 0;   // unlock cycles seen
    };
    struct EasyFlash {
        uint8_t bank_register = 0;
        uint8_t control = 0;
        // Boot jumper: selects the upper half of kEasyflashMemconfig.
        bool jumper = false;
        uint8_t power_on_bank = 0;
        uint8_t power_on_control = 0;
        std::array<uint8_t, 256> ram{};
        FlashChip roml;
        FlashChip romh;
    } easyflash;

    struct KcsPower {
        uint8_t mode = 1;  // bit 1: last I/O 1 address bit 1; bit 0: set by writes
        std::array<uint8_t, 128> ram{};
    };
    mutable KcsPower kcs;

    struct ActionReplay {
        bool enabled = true;
        bool freeze = false;
        uint8_t control = 0;
        bool ram_enabled = false;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000);
    } action_replay;

    struct RetroReplay {
        bool enabled = true;
        bool freeze = false;
        bool ram_enabled = false;
        std::array<uint8_t, 2> reserved{};
        // The extended control register at $DE01: clock port, AllowBank,
        // NoFreeze and the REU-compatible map (its bank bits go to `bank`).
        uint8_t extended = 0;
        // AllowBank, NoFreeze and the map take one write after a reset.
        bool extended_written = false;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x8000);
    } retro_replay;

    struct Expert {
        bool ram_write_enabled = false;
        bool high_ram_visible = false;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000);
    };
    mutable Expert expert;

    struct SuperSnapshot5 {
        uint8_t control = 2;
        bool locked = false;
        bool ram_enabled = false;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x8000);
    } super_snapshot5;

    struct Pagefox {
        bool enabled = true;
        uint8_t ram_bank = 0;
        uint8_t chip_select = 0;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x8000);
    } pagefox;

    struct Stardos {
        uint16_t counter = 0;
        bool rom_enabled = false;
    };
    mutable Stardos stardos;

    struct Final3 {
        uint8_t control = 0;
        bool writable = true;
        bool freeze = false;
    } final3;

    struct SuperGames {
        uint8_t control = 0;
        bool locked = false;
    } super_games;

    struct Isepic {
        bool enabled = false;
        uint8_t page = 0;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x800);
    } isepic;

    struct Ramcart {
        uint8_t page = 0;
        uint8_t high = 0;
        bool write_protect = false;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000);
    } ramcart;

    std::array<uint8_t, 4> digimax{};
    std::array<uint8_t, 4> beamracer{};

    // The 16-byte window of the clock-port device (MMC64, MMC_REPLAY).
    struct ClockPort {
        ClockPortDeviceType device_type = ClockPortDeviceType::None;
        bool enabled = false;
        bool base_select = false;  // window at $DE00 (false) or $DF20
        // Last values written to window offsets 0-13, whatever the device.
        std::array<uint8_t, 14> registers{};
        uint16_t packet_page_pointer = 0;
        std::array<uint8_t, 4096> packet_page{};
        std::array<uint8_t, 14> clock{};
        uint8_t ier = 0x00, iir = 0x01, lcr = 0x03, mcr = 0x00;
        uint8_t lsr = 0x60, msr = 0xB0, scr = 0x00, dll = 0x0C, dlm = 0x00;
        // Bytes the serial port has received and not yet handed out.
        std::deque<uint8_t> receive_queue;
    };
    mutable ClockPort clockport;
    // The host's local time the clock shows; tests put a fixed one here.
    std::function<std::tm()> local_time;

    // MMC64 registers at $DF10-$DF13, also shown by MMC_REPLAY.
    struct Mmc64 {
        uint8_t spi_data = 0xFF;
        uint8_t control = 0x02;  // bits 0, 1, 2, 4, 5, 6 of the last $DF11 write
        bool disabled = false;
        bool unlocked = false;
        uint8_t previous_sequence = 0;
        uint8_t last_sequence = 0;
        // $DF12 bits 0, 3 and 4 as the card slot reports them.
        bool status0 = false;
        bool status3 = true;
        bool status4 = true;
        // MMC_REPLAY only.
        bool replay_enabled = true;
        bool freeze = false;
        bool ram_enabled = false;
        bool extended_bit2 = false;
        bool registers_visible = true;
        std::vector<uint8_t> ram = std::vector<uint8_t>(0x8000);
    } mmc64;

    // Reads and clears the one-shot NMI request.
    bool take_nmi_request() {
        const bool r = nmi_request;
        nmi_request = false;
        return r;
    }
    // Machine reset: the power-on row of the loaded type.
    void reset_state();
    // The hardware type's name for the status display.
    std::string type_name() const;

    // Bit 8 set: the cartridge drives the data bus with bits 0-7. Reads of
    // some types switch banks or count accesses, through mutable state.
    uint16_t read(uint16_t address) const;
    void write(uint16_t address, uint8_t value);

    // Loaded, enabled, and the EXROM/GAME mode puts ROM at the address: 8K
    // $8000-$9FFF, 16K $8000-$BFFF, Ultimax $8000-$9FFF and $E000-$FFFF.
    bool maps_address(uint16_t address) const;
    // Freezer types can be switched off the bus; every other type always counts.
    bool is_enabled() const;
    CartridgeMode mode() const;

    // Clock port: the device and its power-on registers.
    void set_clockport_device_type(ClockPortDeviceType type);
    void reset_clockport_device_state();
    uint16_t read_clockport_data_register(uint16_t address) const;
    void write_clockport_data_register(uint16_t address, uint8_t value);

    // The "CARTST10" block: every line, bank, register and RAM, no ROM.
    // save_state fails for a path of 65,536 bytes or more and on a failing
    // stream. load_state takes versions 1-12 and applies nothing unless the
    // whole block was read and fits the loaded cartridge.
    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);

private:
    // What a file yields before it replaces the loaded cartridge.
    struct Image;
    // Nothing, with the reason in `why`, for a file that is no image.
    static std::optional<Image> parse_crt(std::istream& in, const std::string& path, std::string& why);
    static std::optional<Image> parse_raw(std::istream& in, uint64_t size, const std::string& path, std::string& why);

    // The registers and lines a type has at power-on. at_load: the header's
    // lines are kept where the type's hardware reads them from the image.
    void apply_power_on_row(bool at_load);
    // Clears, takes the image and records the power-on state.
    void commit(Image&& image, const std::string& path, bool crt);

    void set_mode(CartridgeMode m) const;
    // The byte of the first chip of the bank that covers the address.
    uint16_t chip_byte(uint16_t chip_bank, uint16_t address) const;
    // The common read rules' bank lookup.
    uint16_t bank_lookup(uint16_t address) const;
    // ROML's last two pages seen in I/O 1 ($1E00) or I/O 2 ($1F00).
    uint16_t io_window(uint16_t offset, uint16_t address) const;
    // The byte at `offset` of the bank's first chip loaded at $8000.
    uint16_t roml_chip_byte(size_t offset) const;

    uint16_t read_zaxxon(uint16_t address) const;
    uint16_t read_kcs(uint16_t address) const;
    uint16_t read_action_replay(uint16_t address) const;
    uint16_t read_retro_replay(uint16_t address) const;
    // Where the Retro Replay's memory shows in I/O: the offset into its 8 KB
    // bank, or -1 where the address is not in the window its map opens.
    int32_t retro_replay_io_offset(uint16_t address) const;
    uint16_t read_expert(uint16_t address) const;
    uint16_t read_super_snapshot5(uint16_t address) const;
    uint16_t read_stardos(uint16_t address) const;
    uint16_t read_pagefox(uint16_t address) const;
    uint16_t read_easyflash(uint16_t address) const;
    uint16_t read_mmc64(uint16_t address) const;
    uint16_t read_mmc_replay(uint16_t address) const;
    uint8_t mmc64_register(uint16_t address, bool replay) const;

    void write_final3(uint16_t address, uint8_t value);
    void write_action_replay(uint16_t address, uint8_t value);
    void write_retro_replay(uint16_t address, uint8_t value);
    void write_super_snapshot5(uint16_t address, uint8_t value);
    void write_pagefox(uint16_t address, uint8_t value);
    void write_easyflash(uint16_t address, uint8_t value);
    void write_flash(FlashChip& flash, uint16_t adjusted, uint8_t value);
    void write_mmc64(uint16_t address, uint8_t value);
    void write_mmc_replay(uint16_t address, uint8_t value);
    // $DF10, $DF11 and $DF13; MMC_REPLAY leaves the lines and base alone.
    void write_mmc64_register(uint16_t address, uint8_t value, bool replay);

    // Clock-port devices by window offset.
    uint8_t read_rrnet(uint8_t offset) const;
    void write_rrnet(uint8_t offset, uint8_t value);
    uint8_t read_rtc(uint8_t offset) const;
    uint8_t read_serial(uint8_t offset) const;
    void write_serial(uint8_t offset, uint8_t value);

    // The power-on registers of the MMC64 block and its clock port.
    void mmc64_power_on();
    // The block's fields in order, for saving, measuring and loading alike.
    template <class Self, class Io>
    static void state_fields(Self& self, Io& io);

    // What held_image hands out, made on first ask after each change of the
    // image; the header's lines and the file kind a load took.
    mutable std::shared_ptr<const HeldImage> held_;
    uint8_t image_exrom_ = 1;
    uint8_t image_game_ = 1;
    bool image_crt_ = false;
};
