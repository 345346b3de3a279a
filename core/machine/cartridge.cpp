// Cartridge images: CRT files and raw ROM dumps.
#include "core/machine/cartridge.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "core/common/image_file_io.h"

// The description one cartridge file yields, built by parse_crt or parse_raw and handed whole to
// commit; exrom and game start at 1 and are overwritten by both parsers, and the bank mask default
// of 0x7F equals magic_desk16_mask's largest result, 127.
struct Cartridge::Image {
    std::string name;
    uint16_t image_version = 0;
    uint16_t hardware_type = kNormal;
    uint8_t exrom = 1;
    uint8_t game = 1;
    bool cbm80_present = false;
    bool supercpu_hint = false;
    uint8_t magic_desk16_bank_mask = 0x7F;
    std::vector<CrtChip> chips;
};

// An image kept in a shared pointer together with whether it came from a CRT file, since commit
// applies the power-on row only for CRT images.
struct Cartridge::HeldImage {
    Image image;
    bool crt = false;
};

namespace {

constexpr char kCrtSignature[] = "C64 CARTRIDGE   ";
constexpr size_t kCrtSignatureSize = 16;
// 16 signature bytes, 4 for the header length, 2 each for version and hardware type, then the
// 40-byte tail: 16 + 4 + 2 + 2 + 40 = 64, the least distance from the file's start to the first
// CHIP packet.
constexpr uint32_t kMinHeaderLength = 64;
constexpr size_t kHeaderTailSize = 40;  // EXROM, GAME, 6 reserved, 32-byte name
constexpr size_t kHeaderNameOffset = 8;
constexpr size_t kHeaderNameSize = 32;
// Tag (4), packet length (4), chip type (2), bank (2), load address (2) and size (2): 16 bytes
// before a chip's data.
constexpr uint16_t kChipHeaderSize = 16;
constexpr uint16_t kChipRom = 0;
constexpr uint16_t kChipFlash = 2;
constexpr uint16_t kRoml = 0x8000;
constexpr uint16_t kRomh = 0xA000;
constexpr uint16_t kBankSize = 0x2000;
// One past the nine bytes $8000-$8008 that cbm80_signature_present reads.
constexpr uint16_t kCbm80End = 0x8009;

std::string lower(std::string text) {
    // Each byte goes through uint8_t so that bytes above 127 reach tolower as non-negative values.
    for (char& c : text) c = char(std::tolower(uint8_t(c)));
    return text;
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool read_u32_be(std::istream& in, uint32_t& value) {
    uint16_t high = 0;
    uint16_t low = 0;
    if (!read_u16_be(in, high) || !read_u16_be(in, low)) return false;
    // The first half read is the high one, so the bytes 00 00 00 40 give 64.
    value = (uint32_t(high) << 16) | low;
    return true;
}

// The file opened for reading, or nothing (with the reason) when it is no
// regular file or is larger than any cartridge image: a pipe is never opened.
std::optional<std::ifstream> open_image(const std::string& path, uint64_t& size, std::string& why) {
    // The path is checked for its kind and size before it is opened, so an unsuitable path is
    // refused without being read.
    why = image_file_io::refusal(path, Cartridge::kMaxImageBytes, "cartridge image");
    if (!why.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // The size is measured by seeking to the end; a failed seek, a negative position or more than
    // kMaxImageBytes refuses the file.
    if (!in || end < 0 || uint64_t(end) > Cartridge::kMaxImageBytes) {
        why = "cannot be read";
        return std::nullopt;
    }
    // The stream goes back to the start so that the parsers read from the first byte; the measured
    // size is what parse_raw checks.
    in.seekg(0, std::ios::beg);
    size = uint64_t(end);
    return in;
}

// FUNPLAY boards wire the bank register's bits in a different order.
uint16_t funplay_bank(uint16_t bank) { return uint16_t(((bank & 1) << 3) | ((bank >> 3) & 7)); }

// The smallest all-ones mask that covers the highest bank: largest bank 5 gives 7, 32 gives 63,
// anything above 63 gives 127.
uint8_t magic_desk16_mask(uint16_t largest_bank) {
    for (uint8_t mask : {1, 3, 7, 15, 31, 63}) {
        if (largest_bank <= mask) return mask;
    }
    return 127;
}

// The first bank-0 chip that covers $8000-$8008 decides.
bool image_has_cbm80(const std::vector<CrtChip>& chips) {
    // Only bank-0 chips loaded at or below $8000 can hold $8000; a ROMH chip at $A000 is skipped.
    for (const CrtChip& chip : chips) {
        if (chip.bank != 0 || chip.load_address > kRoml) continue;
        const uint32_t needed = uint32_t(kCbm80End - chip.load_address);
        // A chip at $8000 of 8192 bytes needs 9 data bytes and ends at $A000, past $8009, so it is
        // checked at offset 0; the first chip that passes decides, even when its signature is
        // absent.
        if (uint32_t(chip.load_address) + chip.size <= kCbm80End || chip.data.size() < needed) continue;
        return cbm80_signature_present(chip.data, size_t(kRoml - chip.load_address));
    }
    return false;
}

// Freezers whose image cannot start without its autostart signature.
bool needs_cbm80(uint16_t type) {
    switch (type) {
    case Cartridge::kActionReplay:
    case Cartridge::kEpyxFastload:
    case Cartridge::kActionReplay4:
    case Cartridge::kActionReplay3:
    case Cartridge::kRetroReplay:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool cbm80_signature_present(const std::vector<uint8_t>& data, size_t offset) {
    static constexpr char kCbm80[] = "CBM80";
    // Nine bytes are needed from the offset, and only bytes 4-8 are compared, with bit 7 ignored
    // on both sides; bytes 0-3 are not checked.
    if (offset > data.size() || data.size() - offset < 9) return false;
    for (size_t i = 0; i < 5; ++i) {
        if ((data[offset + 4 + i] & 0x7F) != (uint8_t(kCbm80[i]) & 0x7F)) return false;
    }
    return true;
}

bool read_u16_be(std::istream& stream, uint16_t& value) {
    uint8_t bytes[2];
    if (!stream.read(reinterpret_cast<char*>(bytes), 2)) return false;
    // Big-endian: the bytes 12 34 give 0x1234.
    value = uint16_t((bytes[0] << 8) | bytes[1]);
    return true;
}

bool detect_supercpu_hint(const std::string& name, const std::string& path, uint16_t hardware_type) {
    // An EasyFlash image never gets the hint. The name may hold "supercpu" or "scpu" anywhere, but
    // in the path "scpu" counts only right after a slash or an underscore; both are compared in
    // lower case.
    if (hardware_type == Cartridge::kEasyflash) return false;
    const std::string n = lower(name);
    const std::string p = lower(path);
    return contains(n, "supercpu") || contains(n, "scpu") || contains(p, "supercpu") || contains(p, "/scpu") ||
           contains(p, "_scpu");
}

std::optional<Cartridge::Image> Cartridge::parse_crt(std::istream& in, const std::string& path, std::string& why) {
    Image image;
    char signature[kCrtSignatureSize];
    // The 16-byte signature must match exactly, trailing spaces included.
    if (!in.read(signature, kCrtSignatureSize) || std::memcmp(signature, kCrtSignature, kCrtSignatureSize) != 0) {
        why = "bad CRT signature";
        return std::nullopt;
    }
    uint32_t header_length = 0;
    if (!read_u32_be(in, header_length) || !read_u16_be(in, image.image_version) ||
        !read_u16_be(in, image.hardware_type)) {
        why = "CRT header cut short";
        return std::nullopt;
    }

    // A header cut short leaves zero bytes; such a file has no chips anyway.
    uint8_t tail[kHeaderTailSize] = {};
    // A short read here is allowed; gcount says how much of the name arrived, and the bytes not
    // read stay zero.
    in.read(reinterpret_cast<char*>(tail), kHeaderTailSize);
    const size_t tail_read = size_t(in.gcount());
    image.exrom = tail[0] != 0 ? 1 : 0;
    image.game = tail[1] != 0 ? 1 : 0;
    const size_t name_read = tail_read > kHeaderNameOffset ? tail_read - kHeaderNameOffset : 0;
    // Trailing NULs and spaces are stripped, so a name padded to 32 bytes keeps only its text.
    image.name.assign(reinterpret_cast<const char*>(tail + kHeaderNameOffset), std::min(name_read, kHeaderNameSize));
    while (!image.name.empty() && (image.name.back() == '\0' || image.name.back() == ' ')) image.name.pop_back();
    image.supercpu_hint = detect_supercpu_hint(image.name, path, image.hardware_type);

    // The short tail read may have set eof or fail, and seekg does nothing on a failed stream, so
    // the state is cleared first.
    in.clear();
    // A header length below 64 is taken as 64, so the chip packets are never looked for inside the
    // fixed header.
    in.seekg(std::streamoff(std::max(header_length, kMinHeaderLength)), std::ios::beg);
    while (in && in.peek() != std::char_traits<char>::eof()) {
        char tag[4];
        // A tag other than CHIP, or a packet header cut short, ends the scan; the chips read so
        // far are kept.
        if (!in.read(tag, 4) || std::memcmp(tag, "CHIP", 4) != 0) break;
        uint32_t packet_length = 0;
        uint16_t type = 0;
        CrtChip chip;
        if (!read_u32_be(in, packet_length) || !read_u16_be(in, type) || !read_u16_be(in, chip.bank) ||
            !read_u16_be(in, chip.load_address) || !read_u16_be(in, chip.size))
            break;
        // The packet's own length may be larger than its header and data; the excess is skipped
        // below, and a smaller stated length changes nothing.
        const uint32_t used = uint32_t(chip.size) + kChipHeaderSize;
        if (type == kChipRom || type == kChipFlash) {
            // A chip the end of the file cuts short is a damaged image: it is
            // refused rather than run with zeros in place of its code.
            chip.data.assign(chip.size, 0);
            if (!in.read(reinterpret_cast<char*>(chip.data.data()), chip.size)) {
                why = "a CHIP packet runs past the end of the file";
                return std::nullopt;
            }
            image.chips.push_back(std::move(chip));
        } else {
            // Chip types other than ROM (0) and flash (2) are passed over by seeking past their
            // data.
            in.seekg(chip.size, std::ios::cur);
        }
        if (packet_length > used) in.seekg(std::streamoff(packet_length - used), std::ios::cur);
    }

    if (image.hardware_type == kFunplay) {
        // Bank 1 becomes 8 and bank 8 becomes 1: bit 0 moves to bit 3, and bits 3-5 move down to
        // bits 0-2.
        for (CrtChip& chip : image.chips) chip.bank = funplay_bank(chip.bank);
    }
    // These types need no ROM, so an image without chips is accepted for them.
    const bool romless = image.hardware_type == kRamcart ||
                         image.hardware_type == kBeamracer || image.hardware_type == Cartridge::kDigimax;
    if (image.chips.empty() && !romless) {
        why = "no ROM or flash CHIP packet";
        return std::nullopt;
    }
    if (image.hardware_type == Cartridge::kMagicDesk16) {
        uint16_t largest = 0;
        for (const CrtChip& chip : image.chips) largest = std::max(largest, chip.bank);
        image.magic_desk16_bank_mask = magic_desk16_mask(largest);
        // Whatever the header says, Magic Desk 16 images start with both lines low.
        image.exrom = 0;
        image.game = 0;
    }
    image.cbm80_present = image_has_cbm80(image.chips);
    return image;
}

std::optional<Cartridge::Image> Cartridge::parse_raw(std::istream& in, uint64_t size, const std::string& path,
                                                     std::string& why) {
    // An empty file is refused before its name is looked at.
    if (size == 0) {
        why = "empty file";
        return std::nullopt;
    }
    Image image;
    const size_t slash = path.find_last_of("/\\");
    image.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string n = lower(image.name);
    const std::string p = lower(path);
    // Drive ROM dumps share the extension.
    if (contains(n, "dolphin") || contains(n, "1571") || contains(p, "dolphin") || contains(p, "1571")) {
        why = "named like a drive ROM image";
        return std::nullopt;
    }
    image.supercpu_hint = detect_supercpu_hint(image.name, path, 0);

    // The first word found wins, in this order; a file named kcs_rr.bin becomes Retro Replay, and
    // a name without any of these words keeps kNormal.
    auto either = [&](const char* word) { return contains(n, word) || contains(p, word); };
    if (either("epyx") || either("fastload")) {
        image.hardware_type = Cartridge::kEpyxFastload;
    } else if (either("retro") || either("rr")) {
        image.hardware_type = Cartridge::kRetroReplay;
    } else if (either("kcs")) {
        image.hardware_type = Cartridge::kKcsPower;
    } else if ((contains(n, "magic") && contains(n, "desk")) || (contains(p, "magic") && contains(p, "desk"))) {
        image.hardware_type = Cartridge::kMagicDesk;
    } else if (either("ocean")) {
        image.hardware_type = Cartridge::kOcean;
    }

    // A multiple of 16384 is read as 16K banks (ROML plus ROMH, GAME low); else it must be a
    // multiple of 8192 for 8K ROML banks with GAME high. The size is checked before any byte is
    // read.
    const bool blocks16 = size % (2 * kBankSize) == 0;
    if (!blocks16 && size % kBankSize != 0) {
        why = std::to_string(size) + " bytes is no raw cartridge size (a multiple of 8192)";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        why = "cannot be read";
        return std::nullopt;
    }
    image.exrom = 0;
    image.game = blocks16 ? 0 : 1;
    // 32768 bytes gives 2 banks of two chips each (bank 0 at $8000 and $A000, bank 1 at $8000 and
    // $A000); 24576 bytes is not a multiple of 16384 and gives 3 ROML chips.
    const size_t banks = size_t(size) / (blocks16 ? 2 * kBankSize : kBankSize);
    for (size_t i = 0; i < banks; ++i) {
        const size_t parts = blocks16 ? 2 : 1;
        for (size_t part = 0; part < parts; ++part) {
            const auto first = bytes.begin() + std::ptrdiff_t((i * parts + part) * kBankSize);
            image.chips.push_back(CrtChip{uint16_t(i), part == 0 ? kRoml : kRomh, kBankSize,
                                          std::vector<uint8_t>(first, first + kBankSize)});
        }
    }
    image.cbm80_present = image_has_cbm80(image.chips);
    return image;
}

bool Cartridge::load(const std::string& file, std::string* error) {
    std::string why;
    const auto refuse = [&] {
        if (error) *error = why;
        return false;
    };
    // The extension is compared in lower case, so .CRT is also read as CRT; a name without a dot
    // is refused.
    const size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : lower(file.substr(dot + 1));
    const bool crt = extension == "crt";
    if (!crt && extension != "bin") {
        why = "not a cartridge file (.crt or .bin)";
        return refuse();
    }

    uint64_t size = 0;
    std::optional<std::ifstream> in = open_image(file, size, why);
    if (!in) return refuse();
    // The extension alone chooses the parser: the content of a .bin file is never checked for a
    // CRT signature.
    std::optional<Image> image = crt ? parse_crt(*in, file, why) : parse_raw(*in, size, file, why);
    if (!image) return refuse();
    // A freezer image without its signature would start nothing: refused,
    // so the user learns it, and the cartridge in the port stays.
    if (needs_cbm80(image->hardware_type) && !image->cbm80_present) {
        why = "freezer image without its CBM80 signature";
        return refuse();
    }
    commit(std::move(*image), file, crt);
    return true;
}

// The image as it was loaded, built once and kept in held_; exrom and game come from the load, not
// from the lines' current state. Null until a cartridge is loaded.
std::shared_ptr<const Cartridge::HeldImage> Cartridge::held_image() const {
    if (!loaded) return nullptr;
    if (!held_) {
        Image image{name, image_version, hardware_type, image_exrom_, image_game_,
                    cbm80_present, supercpu_hint, magic_desk16_bank_mask, chips};
        held_ = std::make_shared<const HeldImage>(HeldImage{std::move(image), image_crt_});
    }
    return held_;
}

size_t Cartridge::held_image_size(const HeldImage& held) {
    size_t total = 0;
    // Counts chip data bytes only; names and headers are not included.
    for (const CrtChip& chip : held.image.chips) total += chip.data.size();
    return total;
}

bool Cartridge::take_held_image(const std::shared_ptr<const HeldImage>& held, const std::string& file) {
    if (!held) return false;
    // The held image is copied, since commit consumes the image it is given.
    commit(Image(held->image), file, held->crt);
    // The image is the held one, byte for byte.
    held_ = held;
    return true;
}

void Cartridge::commit(Image&& image, const std::string& file, bool crt) {
    // The EasyFlash jumper survives clear(), so loading an image keeps it as it was set.
    const bool jumper = easyflash.jumper;
    clear();
    easyflash.jumper = jumper;
    // The file's own EXROM and GAME are kept apart from the live lines, which the power-on row and
    // the cartridge itself can change.
    image_exrom_ = image.exrom;
    image_game_ = image.game;
    image_crt_ = crt;
    name = std::move(image.name);
    image_version = image.image_version;
    hardware_type = image.hardware_type;
    exrom = image.exrom;
    game = image.game;
    chips = std::move(image.chips);
    cbm80_present = image.cbm80_present;
    supercpu_hint = image.supercpu_hint;
    magic_desk16_bank_mask = image.magic_desk16_bank_mask;
    loaded = true;
    // Raw dumps carry no hardware description beyond the size rule.
    if (crt) apply_power_on_row(true);
    // The bank is set to 0 after the power-on row has run, and the lines, bank and EasyFlash
    // registers as they now stand are recorded as the initial state.
    bank = 0;
    initial_exrom = exrom;
    initial_game = game;
    initial_bank = bank;
    easyflash.power_on_bank = easyflash.bank_register;
    easyflash.power_on_control = easyflash.control;
    path = file;
}

