/*
 * Writes VICE and Frodo snapshot images byte by byte at fixed offsets for importer tests. vsf_file
 * lays out the file header and puts a 22-byte module header in front of each payload; callers
 * build those payloads with vsf_maincpu, vsf_c64mem, vsf_vic and vsf_cia. fss_file fills a
 * fixed-size Frodo image in one pass. put16 and put32 write into a buffer already large enough for
 * the field, little-endian unless told otherwise.
 */
#include "support/outside_snapshots.h"

#include <algorithm>
#include <cstring>

namespace vantrel::test {

namespace {

// With big set the high byte comes first: 0x1234 is written 34 12 little-endian and 12 34
// big-endian.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool big = false) {
    b[at] = uint8_t(big ? v >> 8 : v);
    b[at + 1] = uint8_t(big ? v : v >> 8);
}

// Byte i takes shift 8*i, or 8*(3-i) when big, so 0x01020304 comes out as 04 03 02 01 or 01 02 03
// 04.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool big = false) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * (big ? 3 - i : i)));
}

void append(std::vector<uint8_t>& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

}  // namespace

std::vector<uint8_t> vsf_file(const std::vector<VsfModuleSpec>& modules, bool version_block, size_t trailing) {
    std::vector<uint8_t> f;
    append(f, std::string("VICE Snapshot File\x1A", 19));
    f.push_back(2);  // format version 2.0
    f.push_back(0);
    std::string machine = "C64SC";
    machine.resize(16, '\0');
    // A 19-byte signature, a 2-byte version and a 16-byte zero-padded machine name put the modules
    // at 37, or at 58 after the 21-byte version block.
    append(f, machine);
    if (version_block) {
        append(f, std::string("VICE Version\x1A", 13));
        f.insert(f.end(), {3, 7, 0, 0, 0, 0, 0, 0});
    }
    for (const VsfModuleSpec& m : modules) {
        std::string name = m.name;
        name.resize(16, '\0');
        append(f, name);
        f.push_back(m.major);
        f.push_back(m.minor);
        const size_t at = f.size();
        f.resize(at + 4);
        // The length counts the module header too (16 name bytes, major, minor and this field), so
        // a 15-byte MAINCPU payload gives 37.
        put32(f, at, uint32_t(22 + m.data.size()));
        f.insert(f.end(), m.data.begin(), m.data.end());
    }
    f.insert(f.end(), trailing, 0);
    return f;
}

std::vector<uint8_t> vsf_maincpu(uint64_t cycles, uint8_t a, uint8_t x, uint8_t y, uint8_t sp, uint16_t pc,
                                 uint8_t status) {
    std::vector<uint8_t> d(15);
    for (size_t i = 0; i < 8; ++i) d[i] = uint8_t(cycles >> (8 * i));
    d[8] = a;
    d[9] = x;
    d[10] = y;
    d[11] = sp;
    put16(d, 12, pc);
    d[14] = status;
    return d;
}

std::vector<uint8_t> vsf_c64mem(uint8_t port_data, uint8_t port_ddr, const std::vector<uint8_t>& ram) {
    std::vector<uint8_t> d = {port_data, port_ddr, 0, 0};
    d.insert(d.end(), ram.begin(), ram.end());
    return d;
}

std::vector<uint8_t> vsf_vic(const std::vector<uint8_t>& color_ram, const std::array<uint8_t, 64>& registers) {
    std::vector<uint8_t> d(1183, 0);
    // At most 1,024 colour bytes land at 43-1,066, the registers fill the last 64 bytes, and
    // everything else stays zero.
    std::copy(color_ram.begin(), color_ram.begin() + std::min<size_t>(color_ram.size(), 1024), d.begin() + 43);
    std::copy(registers.begin(), registers.end(), d.begin() + 1119);
    return d;
}

std::vector<uint8_t> vsf_cia(const CiaFields& c, bool long_form) {
    std::vector<uint8_t> d(long_form ? 77 : 20, 0);
    d[0] = c.port_a;
    d[1] = c.port_b;
    d[2] = c.ddr_a;
    d[3] = c.ddr_b;
    put16(d, 4, c.timer_a_counter);
    put16(d, 6, c.timer_b_counter);
    std::copy(c.tod.begin(), c.tod.end(), d.begin() + 8);
    d[12] = c.serial;
    d[13] = c.mask;
    d[14] = c.control_a;
    d[15] = c.control_b;
    if (long_form) {
        put16(d, 16, c.timer_a_latch);
        put16(d, 18, c.timer_b_latch);
        std::copy(c.alarm.begin(), c.alarm.end(), d.begin() + 23);
        // Both forms keep the ports, counters, TOD and controls in the same places; only the long
        // form clears 13 and puts the mask at 47.
        d[13] = 0;  // the long form keeps its mask at 47
        d[47] = c.mask;
    }
    return d;
}

std::vector<uint8_t> fss_file(const FssContents& c, bool big) {
    std::vector<uint8_t> f(69286, 0);
    std::memcpy(f.data(), "FrodoSnapshot4\x01\x00", 16);
    std::copy(c.ram.begin(), c.ram.end(), f.begin() + 274);
    std::copy(c.color_ram.begin(), c.color_ram.end(), f.begin() + 65810);
    put32(f, 68882, c.cycles, big);
    f[68886] = c.a;
    f[68887] = c.x;
    f[68888] = c.y;
    f[68889] = c.status;
    put16(f, 68890, c.pc, big);
    put16(f, 68892, c.sp, big);
    f[68894] = c.port_ddr;
    f[68895] = c.port_data;
    // VIC bytes 30 and 31 are skipped: 0-29 go to 68,916 and 32-46 go to 68,948.
    std::copy(c.vic.begin(), c.vic.begin() + 30, f.begin() + 68916);
    std::copy(c.vic.begin() + 32, c.vic.end(), f.begin() + 68948);
    put16(f, 68964, c.raster, big);
    put16(f, 69018, c.horizontal, big);
    for (size_t n = 0; n < 2; ++n) {
        const CiaFields& cia = n == 0 ? c.cia1 : c.cia2;
        // The two CIA blocks sit 48 bytes apart. Unlike VSF, each DDR follows its own port, and
        // only the latches are written, not the counters.
        const size_t base = 69079 + 48 * n;
        f[base + 0] = cia.port_a;
        f[base + 1] = cia.ddr_a;
        f[base + 2] = cia.port_b;
        f[base + 3] = cia.ddr_b;
        std::copy(cia.tod.begin(), cia.tod.end(), f.begin() + std::ptrdiff_t(base + 8));
        f[base + 12] = cia.serial;
        f[base + 14] = cia.control_a;
        f[base + 15] = cia.control_b;
        put16(f, base + 16, cia.timer_a_latch, big);
        put16(f, base + 18, cia.timer_b_latch, big);
        std::copy(cia.alarm.begin(), cia.alarm.end(), f.begin() + std::ptrdiff_t(base + 26));
        f[base + 30] = cia.mask;
    }
    return f;
}

}  // namespace vantrel::test
