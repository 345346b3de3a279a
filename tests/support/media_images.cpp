/*
 * Builds in memory the byte images of cartridge (CRT), tapecart (TCRT) and Direct-to-TV flash
 * files for tests. Each builder starts from a zero or filler buffer and writes header fields at
 * fixed offsets: big-endian for CRT through put_be16 and put_be32, little-endian for TCRT and the
 * flash directory through set_le16. It then appends the payload. The flash image also loads the
 * assembled dtv_flash_kernal program through asm_program, so that program must have been assembled
 * first.
 */
#include "support/media_images.h"

#include "support/paths.h"

#include <algorithm>
#include <cstring>

namespace vantrel::test {

namespace {

void put_be16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, uint16_t(v >> 16));
    put_be16(out, uint16_t(v));
}

void set_le16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

}  // namespace

std::vector<uint8_t> crt_image(const CrtHeader& header, const std::vector<CrtPacket>& packets) {
    const char signature[] = "C64 CARTRIDGE   ";
    std::vector<uint8_t> out(signature, signature + 16);
    put_be32(out, header.header_length);
    put_be16(out, header.version);
    put_be16(out, header.hardware_type);
    out.push_back(header.exrom);
    out.push_back(header.game);
    // Six reserved zero bytes end the 32-byte fixed part: 16 signature, 4 length, 2 version, 2
    // hardware type, EXROM and GAME.
    out.resize(out.size() + 6, 0);
    std::vector<uint8_t> name(32, 0);
    std::copy_n(header.name.begin(), std::min<size_t>(header.name.size(), 32), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    // The 32-byte name brings the header to 64 bytes. A larger header_length pads zeros up to it,
    // while a smaller one still leaves 64 bytes written, so the field can disagree with where the
    // first CHIP starts.
    if (header.header_length > 64) out.resize(header.header_length, 0);
    for (const CrtPacket& p : packets) {
        // The size field takes declared_size when set, but all of data is written regardless, so a
        // test can make the field and the payload disagree.
        const uint16_t size = p.declared_size != 0 ? p.declared_size : uint16_t(p.data.size());
        out.insert(out.end(), {'C', 'H', 'I', 'P'});
        // Each CHIP header is 16 bytes; with no packet_length the field is 16 plus the size, e.g.
        // 0x2010 for an 8 KB bank.
        put_be32(out, p.packet_length != 0 ? p.packet_length : 16u + size);
        put_be16(out, p.chip_type);
        put_be16(out, p.bank);
        put_be16(out, p.load_address);
        put_be16(out, size);
        out.insert(out.end(), p.data.begin(), p.data.end());
        // A packet_length beyond the written bytes is filled with 0xEE: 0x2010 with 0x1000 data
        // bytes adds 0x1000 filler bytes, and a shorter one adds nothing.
        if (p.packet_length > 16u + p.data.size()) out.resize(out.size() + p.packet_length - 16 - p.data.size(), 0xEE);
    }
    return out;
}

std::vector<uint8_t> cbm80_rom(uint16_t cold_start, size_t size) {
    // Unwritten bytes stay 0xEA; the first nine hold the cold-start address twice, low byte first,
    // then the signature bytes.
    std::vector<uint8_t> rom(size, 0xEA);
    const uint8_t head[] = {uint8_t(cold_start), uint8_t(cold_start >> 8), uint8_t(cold_start),
                            uint8_t(cold_start >> 8), 0xC3, 0xC2, 0xCD, 0x38, 0x30};
    std::copy(std::begin(head), std::end(head), rom.begin());
    return rom;
}

std::vector<uint8_t> tcrt_image(const TcrtHeader& header, const std::vector<uint8_t>& flash) {
    std::vector<uint8_t> out(216, 0);
    std::memcpy(out.data(), "tapecartImage\r\n\x1A", 16);
    set_le16(out, 16, header.version);
    set_le16(out, 18, header.data_offset);
    set_le16(out, 20, header.data_length);
    set_le16(out, 22, header.call_address);
    // Names are cut at 16 characters, and shorter ones are padded with 0x20.
    for (size_t i = 0; i < 16; ++i) out[24 + i] = i < header.name.size() ? uint8_t(header.name[i]) : 0x20;
    if (!header.loader.empty()) {
        out[40] = 0x01;
        // The loader fills offsets 41-211, at most 171 bytes; a shorter one leaves zeros after it.
        std::copy_n(header.loader.begin(), std::min<size_t>(header.loader.size(), 171), out.begin() + 41);
    }
    const uint32_t flash_size = header.flash_size != 0 ? header.flash_size : uint32_t(flash.size());
    // Four bytes little-endian at 212-215, so 0x10000 is written as 00 00 01 00.
    for (int i = 0; i < 4; ++i) out[212 + size_t(i)] = uint8_t(flash_size >> (8 * i));
    out.insert(out.end(), flash.begin(), flash.end());
    return out;
}

std::vector<uint8_t> dtv_flash_image(const std::vector<DtvFlashEntry>& directory) {
    constexpr size_t kFlashSize = 0x200000;
    constexpr size_t kKernal = 0xE000;
    constexpr size_t kDirectory = 0x10000;
    constexpr size_t kEntrySize = 32;
    std::vector<uint8_t> flash(kFlashSize, 0x00);
    const std::vector<uint8_t> kernal = asm_program("dtv_flash_kernal");
    // Copied to 0xE000 and clipped to the end of the 2 MB image; an empty read copies nothing.
    std::copy_n(kernal.begin(), std::min(kernal.size(), kFlashSize - kKernal), flash.begin() + kKernal);
    size_t at = kDirectory;
    for (const DtvFlashEntry& e : directory) {
        // Each 32-byte entry holds up to 24 name bytes with zeros after a shorter name, a 24-bit
        // little-endian flash offset at 24-26, the load address at 27-28, and zeros in 29-31.
        std::copy_n(e.name.begin(), std::min<size_t>(e.name.size(), 24), flash.begin() + long(at));
        flash[at + 24] = uint8_t(e.flash_offset);
        flash[at + 25] = uint8_t(e.flash_offset >> 8);
        flash[at + 26] = uint8_t(e.flash_offset >> 16);
        set_le16(flash, at + 27, e.load_address);
        at += kEntrySize;
    }
    return flash;
}

}  // namespace vantrel::test
