// The cartridge's "CARTST10" state block: one field list serves the writer,
// the length of each version and the reader.
#include "core/machine/cartridge.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/common/state_stream.h"

namespace {

// load_state compares all eight bytes before it reads the version, so a block with any other tag
// is refused before anything else is read.
constexpr char kMagic[8] = {'C', 'A', 'R', 'T', 'S', 'T', '1', '0'};
// 65535 bytes, the largest path save_state accepts.
constexpr size_t kMaxPathBytes = 0xFFFF;
// Version 10 kept the RR-Net's PacketPage pointer in register-file bytes 0-1
// and the next four PacketPage bytes in 2-5.
constexpr uint16_t kPacketPageMigrationVersion = 10;

// Writes the newest version: every field.
class Writer {
public:
    // Bytes are appended in call order, the order Reader later consumes them in.
    std::vector<uint8_t> bytes;

    // The version and default arguments are ignored because the writer always emits the newest
    // layout, where every field is present.
    void flag(bool v, uint16_t, bool = false) { bytes.push_back(v ? 1 : 0); }
    // A line level or other byte kept as 0 or 1.
    void level(uint8_t v, uint16_t, std::optional<uint8_t> = std::nullopt) { bytes.push_back(v != 0 ? 1 : 0); }
    // Only the low eight bits are stored, so this suits fields that fit in a byte; a value of
    // 0x1234 would be written as 0x34.
    template <class T>
    void raw(T v, uint16_t, std::optional<uint8_t> = std::nullopt) {
        bytes.push_back(uint8_t(v));
    }
    // Writes 1 when any bit under the mask is set; a control of 0x22 gives 1 for mask 0x02 and 0
    // for mask 0x04.
    void bit(uint8_t v, uint8_t mask, uint16_t, bool = false) { bytes.push_back((v & mask) ? 1 : 0); }
    // Little-endian: 0x1234 is written as 0x34 then 0x12.
    void word(uint16_t v, uint16_t, uint16_t = 0) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // Elements are copied in order, one byte each, with no length prefix; the length comes from
    // the range's own size.
    template <class Range>
    void block(const Range& r, uint16_t, std::optional<uint8_t> = std::nullopt) {
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
};

// Counts the bytes a version holds.
class Sizer {
public:
    explicit Sizer(uint16_t v) : version(v) {}
    uint16_t version;
    size_t size = 0;

    // A field counts only if its first version is at or below the block's version; for a version 9
    // block the retro_replay fields count, but the clockport fields do not.
    void add(uint16_t since, size_t n) {
        if (version >= since) size += n;
    }
    void flag(bool, uint16_t since, bool = false) { add(since, 1); }
    void level(uint8_t, uint16_t since, std::optional<uint8_t> = std::nullopt) { add(since, 1); }
    template <class T>
    void raw(T, uint16_t since, std::optional<uint8_t> = std::nullopt) {
        add(since, 1);
    }
    void bit(uint8_t, uint8_t, uint16_t since, bool = false) { add(since, 1); }
    void word(uint16_t, uint16_t since, uint16_t = 0) { add(since, 2); }
    template <class Range>
    void block(const Range& r, uint16_t since, std::optional<uint8_t> = std::nullopt) {
        // A block's length is taken from the live cartridge's array size, so reading an old block
        // relies on those sizes not having changed.
        add(since, size_t(r.size()));
    }
};

// Reads a version's fields from bytes already known to be complete; a field
// the version lacks takes its default, or keeps its value when it has none.
class Reader {
public:
    // The reader only refers to the vector, which must outlive it; at is the read cursor.
    Reader(uint16_t v, const std::vector<uint8_t>& b) : version(v), bytes(b) {}
    uint16_t version;
    const std::vector<uint8_t>& bytes;
    size_t at = 0;

    void flag(bool& v, uint16_t since, bool absent = false) { v = version >= since ? next() != 0 : absent; }
    // Without a default, a field the version lacks keeps its current value.
    void level(uint8_t& v, uint16_t since, std::optional<uint8_t> absent = std::nullopt) {
        if (version >= since) v = next() != 0 ? 1 : 0;
        else if (absent) v = *absent;
    }
    template <class T>
    void raw(T& v, uint16_t since, std::optional<uint8_t> absent = std::nullopt) {
        if (version >= since) v = T(next());
        else if (absent) v = T(*absent);
    }
    // Only the bits under the mask are set or cleared, so the separate calls on one byte rebuild
    // it bit by bit and leave the other bits untouched.
    void bit(uint8_t& v, uint8_t mask, uint16_t since, bool absent = false) {
        const bool set = version >= since ? next() != 0 : absent;
        v = uint8_t(set ? (v | mask) : (v & ~mask));
    }
    // Unlike raw and level, a missing word is always assigned, and its default is 0.
    void word(uint16_t& v, uint16_t since, uint16_t absent = 0) {
        if (version < since) {
            v = absent;
            return;
        }
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order, and the low byte must come first.
        const uint8_t low = next();
        v = uint16_t(low | (next() << 8));
    }
    template <class Range>
    void block(Range& r, uint16_t since, std::optional<uint8_t> absent = std::nullopt) {
        if (version >= since) {
            // There is no bounds check here; load_state sized the vector with Sizer for the same
            // version, so every read stays inside it.
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), r.size(), r.begin());
            at += r.size();
        } else if (absent) {
            std::fill(r.begin(), r.end(), *absent);
        }
    }

private:
    // Unchecked indexing, covered by the same sizing.
    uint8_t next() { return bytes[at++]; }
};

}  // namespace

// The block after the path, in order. The second argument of each field is
// the first version that holds it; the third, where given, is the value a
// block from before that version leaves.
template <class Self, class Io>
void Cartridge::state_fields(Self& c, Io& io) {
    // Self is const for saving and non-const for loading. A saved block of version V matches the
    // current order of the fields whose first version is at most V, so existing fields must keep
    // their order; a new field needs a new first version.
    io.level(c.exrom, 1);
    io.level(c.game, 1);
    io.word(c.bank, 1);
    io.flag(c.easyflash.jumper, 1);
    io.raw(c.easyflash.bank_register, 1);
    io.raw(c.easyflash.control, 1);
    io.raw(c.easyflash.roml.mode, 1);
    io.raw(c.easyflash.roml.return_mode, 1);
    io.raw(c.easyflash.roml.step, 1);
    io.raw(c.easyflash.romh.mode, 1);
    io.raw(c.easyflash.romh.return_mode, 1);
    io.raw(c.easyflash.romh.step, 1);
    io.raw(c.kcs.mode, 1);
    io.flag(c.action_replay.enabled, 1);
    io.flag(c.action_replay.freeze, 9, false);
    io.raw(c.action_replay.control, 1);
    io.flag(c.action_replay.ram_enabled, 1);
    // Blocks before version 9 come back with the Retro Replay enabled but not frozen.
    io.flag(c.retro_replay.enabled, 9, true);
    io.flag(c.retro_replay.freeze, 9, false);
    io.flag(c.retro_replay.ram_enabled, 9, false);
    io.level(c.retro_replay.reserved[0], 9, 0);
    io.level(c.retro_replay.reserved[1], 9, 0);
    io.flag(c.clockport.enabled, 10, false);
    io.flag(c.clockport.base_select, 10, false);
    io.raw(c.mmc64.spi_data, 10, 0xFF);
    // For blocks before version 10, mask 0x02 is set and masks 0x01, 0x04, 0x10, 0x20 and 0x40 are
    // cleared; bits 0x08 and 0x80 keep their value.
    io.bit(c.mmc64.control, 0x01, 10, false);
    io.bit(c.mmc64.control, 0x02, 10, true);
    io.bit(c.mmc64.control, 0x04, 10, false);
    io.bit(c.mmc64.control, 0x10, 10, false);
    io.bit(c.mmc64.control, 0x20, 10, false);
    io.bit(c.mmc64.control, 0x40, 10, false);
    io.flag(c.mmc64.disabled, 10, false);
    io.flag(c.mmc64.unlocked, 10, false);
    io.raw(c.mmc64.previous_sequence, 10, 0);
    io.raw(c.mmc64.last_sequence, 10, 0);
    io.flag(c.mmc64.status3, 10, true);
    io.flag(c.mmc64.status4, 10, true);
    io.flag(c.mmc64.status0, 10, false);
    io.flag(c.mmc64.replay_enabled, 10, true);
    io.flag(c.mmc64.freeze, 10, false);
    io.flag(c.mmc64.ram_enabled, 10, false);
    io.flag(c.mmc64.extended_bit2, 10, false);
    io.flag(c.mmc64.registers_visible, 10, true);
    // A field's position is independent of its version: these version 4 fields sit between version
    // 10 fields.
    io.flag(c.expert.ram_write_enabled, 4, false);
    io.flag(c.expert.high_ram_visible, 4, false);
    io.raw(c.super_snapshot5.control, 5, 2);
    io.flag(c.super_snapshot5.locked, 5, false);
    io.flag(c.super_snapshot5.ram_enabled, 5, false);
    io.flag(c.pagefox.enabled, 6, true);
    io.raw(c.pagefox.ram_bank, 6, 0);
    io.raw(c.pagefox.chip_select, 6, 0);
    io.word(c.stardos.counter, 7, 0);
    io.flag(c.stardos.rom_enabled, 7, false);
    io.raw(c.final3.control, 8, 0);
    io.flag(c.final3.writable, 8, true);
    io.flag(c.final3.freeze, 9, false);
    io.flag(c.nmi_line, 9, false);
    io.flag(c.nmi_request, 9, false);
    io.raw(c.magic_desk16_register, 2, 0);
    // Blocks before version 2 get a bank mask of 0x7F.
    io.raw(c.magic_desk16_bank_mask, 2, 0x7F);
    io.raw(c.super_games.control, 3, 0);
    io.flag(c.super_games.locked, 3, false);
    io.level(c.initial_exrom, 1);
    io.level(c.initial_game, 1);
    io.word(c.initial_bank, 1);
    io.raw(c.easyflash.power_on_bank, 1);
    io.raw(c.easyflash.power_on_control, 1);
    // These version 1 blocks have no default, so every readable block holds them.
    io.block(c.easyflash.ram, 1);
    io.block(c.kcs.ram, 1);
    io.block(c.action_replay.ram, 1);
    io.block(c.retro_replay.ram, 9, 0xFF);
    // For a version 10 block, load_state reinterprets these bytes as RR-Net PacketPage data after
    // reading.
    io.block(c.clockport.registers, 10, 0);
    io.raw(c.clockport.device_type, 11, 0);
    io.word(c.clockport.packet_page_pointer, 11, 0);
    io.block(c.clockport.packet_page, 11, 0);
    // Blocks before version 11 leave the clock and serial registers as they are.
    io.block(c.clockport.clock, 11);
    io.raw(c.clockport.ier, 11);
    io.raw(c.clockport.lcr, 11);
    io.raw(c.clockport.mcr, 11);
    io.raw(c.clockport.lsr, 11);
    io.raw(c.clockport.msr, 11);
    io.raw(c.clockport.scr, 11);
    io.raw(c.clockport.dll, 11);
    io.raw(c.clockport.dlm, 11);
    io.block(c.mmc64.ram, 10, 0xFF);
    io.block(c.expert.ram, 4, 0xFF);
    io.block(c.super_snapshot5.ram, 5, 0xFF);
    io.block(c.pagefox.ram, 6, 0xFF);
    io.raw(c.retro_replay.extended, 12, 0);
    io.flag(c.retro_replay.extended_written, 12, false);
}

// The layout is the tag, a 16-bit version, a byte for loaded, the path string, then the fields.
bool Cartridge::save_state(std::ostream& out) const {
    out.write(kMagic, sizeof kMagic);
    write_u16(out, kStateVersion);
    write_u8(out, loaded ? 1 : 0);
    // The length field has 16 bits.
    if (path.size() > kMaxPathBytes) return false;
    write_string(out, path);
    // The stream is checked before the fields are built and written in a single write.
    if (!out.good()) return false;
    Writer writer;
    writer.bytes.reserve(kStateBytesAfterPath);
    state_fields(*this, writer);
    out.write(reinterpret_cast<const char*>(writer.bytes.data()), std::streamsize(writer.bytes.size()));
    return out.good();
}

bool Cartridge::load_state(std::istream& in) {
    char magic[sizeof kMagic];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    uint16_t version = 0;
    // Versions from 1 to kStateVersion are accepted; 0 and anything newer are refused.
    if (!read_u16(in, version) || version < 1 || version > kStateVersion) return false;
    uint8_t saved_loaded = 0;
    std::string saved_path;
    if (!read_u8(in, saved_loaded) || !load_string(in, saved_path)) return false;
    Sizer sizer(version);
    // The Sizer is run for the block's own version, which gives the exact byte count to read.
    state_fields(*this, sizer);
    std::vector<uint8_t> fields(sizer.size);
    // All the bytes are read before anything changes, so a short stream fails with the cartridge
    // untouched.
    if (!read_bytes(in, fields.data(), fields.size())) return false;
    // A block of a loaded cartridge needs that cartridge loaded again first.
    if (saved_loaded != 0 && !loaded) return false;

    // Complete and fitting: only now does anything change.
    path = std::move(saved_path);
    Reader reader(version, fields);
    state_fields(*this, reader);
    // Applies only to exactly version 10 and the two MMC hardware types. For those, the reader
    // left the version 11 fields device_type, packet_page_pointer and packet_page at their
    // defaults, and they are overwritten here.
    if (version == kPacketPageMigrationVersion && (hardware_type == kMmc64 || hardware_type == kMmcReplay)) {
        ClockPort& cp = clockport;
        cp.device_type = ClockPortDeviceType::RrNetMk3;
        // registers[0] = 0x34 and registers[1] = 0x12 give a pointer of 0x1234; registers 2 to 5
        // then go to packet_page[0x1234] through packet_page[0x1237].
        cp.packet_page_pointer = uint16_t(cp.registers[0] | (cp.registers[1] << 8));
        for (size_t i = 0; i < 4; ++i) {
            const size_t index = size_t(cp.packet_page_pointer) + i;
            // Bytes that would land past the end of packet_page are dropped.
            if (index < cp.packet_page.size()) cp.packet_page[index] = cp.registers[2 + i];
        }
    }
    return true;
}
