// The cartridge's "CARTST10" state block: layout, round trip, older
// versions and refusals.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine/cartridge.h"
#include "tests/machine/cartridge_fixture.h"

using cart_test::banked_rom;
using cart_test::CartridgeTest;

namespace {

// Length of everything after the path in a version-12 block; the header before the path is 13
// bytes: 8 of magic, a 2-byte little-endian version, 1 loaded byte and a 2-byte little-endian path
// length.
constexpr size_t kFixed = 152047;

// The EXPECT only records a failed save; whatever the stream holds is still returned, so a later
// comparison also fails instead of crashing.
std::string save(const Cartridge& c) {
    std::ostringstream out;
    EXPECT_TRUE(c.save_state(out));
    return out.str();
}

// Returns load_state's verdict; callers compare a fresh save to see whether a refused load changed
// anything.
bool restore(Cartridge& c, const std::string& block) {
    std::istringstream in(block);
    return c.load_state(in);
}

// Ranges of the part after the path and the version that added them.
struct Range {
    // Half-open offsets counted from the first byte after the path; since is the first version
    // whose block holds the range.
    size_t begin, end;
    uint16_t since;
};
// The ranges follow block order and cover 0 to kFixed without gaps, which older() relies on when
// it joins them. Version 1 keeps 0-15, 16-18 and 64-8646, so 15 + 2 + 8582 = 8599 bytes; version
// 10 drops the 4121-byte version-11 range and the 2-byte version-12 range.
const Range kRanges[] = {
    {0, 15, 1},          {15, 16, 9},          {16, 18, 1},          {18, 23, 9},          {23, 44, 10},
    {44, 46, 4},         {46, 49, 5},          {49, 52, 6},          {52, 55, 7},          {55, 57, 8},
    {57, 60, 9},         {60, 62, 2},          {62, 64, 3},          {64, 8646, 1},        {8646, 41414, 9},
    {41414, 41428, 10},  {41428, 45549, 11},   {45549, 78317, 10},   {78317, 86509, 4},    {86509, 119277, 5},
    {119277, 152045, 6},  {152045, 152047, 12},
};
// Offsets after the path whose bytes read back as booleans.
const size_t kBooleans[] = {0,  1,  4,  14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31,
                            32, 33, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 47, 48, 49, 54, 56, 57, 58,
                            59, 63, 64, 65, 152046};

// A version-12 block cut down to what an older version held.
std::string older(const std::string& v12, size_t path_length, uint16_t version) {
    // The header and path are copied unchanged, so the path length field stays valid.
    const size_t head = 13 + path_length;
    std::string out = v12.substr(0, head);
    // The version is stored low byte first; zeroing the high byte limits this helper to versions
    // below 256.
    out[8] = char(version);
    out[9] = 0;
    // Keeping only ranges no newer than the target, in order, yields the shorter layout an older
    // writer would produce.
    for (const Range& r : kRanges) {
        if (r.since <= version) out += v12.substr(head + r.begin, r.end - r.begin);
    }
    return out;
}

class CartridgeState : public CartridgeTest {};

}  // namespace

// Distinctive values go into many fields so that each one can be found at a fixed offset in the
// saved block.
TEST_F(CartridgeState, BlockLayout) {
    load(Cartridge::kMmc64, banked_rom(2));
    // 0x0102 is stored little-endian, so offsets 2 and 3 hold 0x02 and 0x01.
    cart.bank = 0x0102;
    cart.easyflash.jumper = true;
    cart.easyflash.ram[0] = 0xE1;
    cart.action_replay.ram[0x1FFF] = 0xA1;
    cart.retro_replay.ram[0] = 0xB1;
    cart.mmc64.ram[0] = 0xC1;
    cart.expert.ram[0] = 0xD1;
    cart.super_snapshot5.ram[0] = 0xD2;
    cart.pagefox.ram[0x7FFF] = 0xD3;
    cart.stardos.counter = 0x0123;
    cart.clockport.registers[13] = 0x5C;
    cart.clockport.packet_page_pointer = 0x0ABC;
    cart.retro_replay.extended = 0x43;
    cart.retro_replay.extended_written = true;
    const std::string b = save(cart);
    const size_t p = cart.path.size();
    ASSERT_EQ(b.size(), 13 + p + kFixed);
    EXPECT_EQ(b.substr(0, 8), "CARTST10");
    EXPECT_EQ(b[8], 12);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[10], 1);
    EXPECT_EQ(size_t(uint8_t(b[11]) | (uint8_t(b[12]) << 8)), p);
    EXPECT_EQ(b.substr(13, p), cart.path);

    // at(n) reads the nth byte after the path.
    auto at = [&](size_t n) { return uint8_t(b[13 + p + n]); };
    // Each RAM is checked at an edge of its range: RETRO_REPLAY at 8646, MMC64 at 45549, EXPERT at
    // 78317 and SUPER_SNAPSHOT5 at 86509 are range starts, while 8645 and 152044 (119277 + 0x7FFF)
    // are range ends. Register 13 lands at 41414 + 13, and the pointer 0x0ABC is written
    // little-endian at 41429-41430.
    const std::pair<size_t, uint8_t> bytes[] = {
        {0, 0},        {1, 1},        {2, 0x02},     {3, 0x01},   {4, 1},      // lines, bank, jumper
        {25, 0xFF},    {27, 1},       {36, 1},       {37, 1},     {38, 0},     // SPI, control bit 1, status 3, 4, 0
        {43, 1},       {46, 2},       {49, 1},       {52, 0x23},  {53, 0x01},  // MMC64 visible, SS5, PAGEFOX, STARDOS
        {56, 1},       {61, 0x7F},    {64, 0},       {65, 1},     {70, 0xE1},  // FINAL_III, MD16 mask, initial lines
        {71, 0x00},    {73, 0xFF},    {326, 0xFF},   {8645, 0xA1}, {8646, 0xB1},
        {41427, 0x5C}, {41428, 1},    {41429, 0xBC}, {41430, 0x0A},              // register file, RR-Net, pointer
        {41431, 0x0E}, {41432, 0x63}, {45537, 0x00},                               // PacketPage, clock reg 10
        {45541, 0x00}, {45542, 0x03}, {45544, 0x60}, {45545, 0xB0}, {45547, 0x0C}, // serial IER LCR LSR MSR DLL
        {45549, 0xC1}, {78317, 0xD1}, {86509, 0xD2}, {152044, 0xD3},
        {152045, 0x43}, {152046, 1},                                               // RETRO_REPLAY $DE01
    };
    // Streaming the offset makes a failure name the byte that differs.
    for (const auto& [n, v] : bytes) EXPECT_EQ(at(n), v) << n;
}

// Every byte of a version-12 block lands in a field of its own and comes back.
TEST_F(CartridgeState, RoundTripRestoresEveryField) {
    load(Cartridge::kNormal, banked_rom(1));
    const size_t p = cart.path.size();
    std::string block = save(cart);
    // A fixed seed keeps the random block the same on every run.
    std::mt19937 random(37);
    for (size_t n = 0; n < kFixed; ++n) block[13 + p + n] = char(random());
    // Offsets that read back as booleans are saved again as 0 or 1, so they get 0 or 1 here;
    // otherwise a random non-zero byte would not survive the round trip.
    for (const size_t n : kBooleans) block[13 + p + n] = char(random() & 1);

    // iir and the receive queue are not part of the block, so a restore must leave these values in
    // place.
    cart.clockport.iir = 0xC1;
    cart.clockport.receive_queue = {7, 8};
    ASSERT_TRUE(restore(cart, block));
    // Byte-for-byte equality shows that every byte reaches a field that is written back at the
    // same offset.
    EXPECT_EQ(save(cart), block);
    EXPECT_EQ(cart.clockport.iir, 0xC1);
    EXPECT_EQ(cart.clockport.receive_queue.size(), 2u);

    // A second cartridge, in a different state, ends up the same.
    Cartridge other;
    ASSERT_TRUE(other.load(cart.path));
    // Writing $DE00 and filling the EXPERT RAM put this cartridge in a different state, so the
    // equal save afterwards proves the block overwrote all of it.
    other.write(0xDE00, 0x12);
    other.expert.ram.assign(other.expert.ram.size(), 0x5A);
    ASSERT_TRUE(restore(other, block));
    EXPECT_EQ(save(other), block);

    // Booleans are taken as any non-zero byte.
    block[13 + p + 14] = char(0x80);
    ASSERT_TRUE(restore(cart, block));
    EXPECT_TRUE(cart.action_replay.enabled);
}

TEST_F(CartridgeState, VersionOneLeavesTheLaterFieldsAtTheirDefaults) {
    load(Cartridge::kNormal, banked_rom(1));
    cart.bank = 3;
    cart.kcs.mode = 2;
    cart.action_replay.control = 0x44;
    cart.easyflash.ram[9] = 0x99;
    cart.action_replay.ram[5] = 0x55;
    // This field lies in a version-10 range, so after the restore below it must come out as 0, not
    // 0x77.
    cart.clockport.registers[0] = 0x77;  // version 10: not in a version-1 block
    const std::string v1 = older(save(cart), cart.path.size(), 1);
    ASSERT_EQ(v1.size(), 13 + cart.path.size() + 8599);

    // This cartridge gets non-default values in fields a version-1 block lacks, so the checks show
    // the restore resets them to defaults rather than keeping them.
    Cartridge c;
    ASSERT_TRUE(c.load(cart.path));
    c.magic_desk16_register = 5;
    c.magic_desk16_bank_mask = 3;
    c.super_games = {9, true};
    c.expert.ram_write_enabled = true;
    c.expert.ram[0] = 0;
    c.super_snapshot5.locked = true;
    c.pagefox.enabled = false;
    c.stardos.counter = 7;
    c.final3 = {3, false, true};
    c.nmi_line = c.nmi_request = true;
    c.action_replay.freeze = true;
    c.retro_replay.enabled = false;
    c.retro_replay.ram[0] = 0;
    c.retro_replay.extended = 0x42;
    c.retro_replay.extended_written = true;
    c.clockport.enabled = true;
    c.clockport.packet_page[0] = 0x0E;
    c.set_clockport_device_type(ClockPortDeviceType::Rtc);
    c.clockport.lcr = 0x1B;
    c.mmc64.spi_data = 0;
    c.mmc64.control = 0x75;
    c.mmc64.status0 = true;
    c.mmc64.ram[0] = 0;
    ASSERT_TRUE(restore(c, v1));

    // These fields lie in version-1 ranges and come from the block.
    EXPECT_EQ(c.bank, 3);
    EXPECT_EQ(c.kcs.mode, 2);
    EXPECT_EQ(c.action_replay.control, 0x44);
    EXPECT_EQ(c.easyflash.ram[9], 0x99);
    EXPECT_EQ(c.action_replay.ram[5], 0x55);

    EXPECT_EQ(c.magic_desk16_register, 0);
    EXPECT_EQ(c.magic_desk16_bank_mask, 0x7F);
    EXPECT_EQ(c.super_games.control, 0);
    EXPECT_FALSE(c.super_games.locked);
    EXPECT_FALSE(c.expert.ram_write_enabled);
    EXPECT_EQ(c.expert.ram[0], 0xFF);
    EXPECT_FALSE(c.super_snapshot5.locked);
    EXPECT_EQ(c.super_snapshot5.control, 2);
    EXPECT_EQ(c.super_snapshot5.ram[0], 0xFF);
    EXPECT_TRUE(c.pagefox.enabled);
    EXPECT_EQ(c.pagefox.ram[0], 0xFF);
    EXPECT_EQ(c.stardos.counter, 0);
    EXPECT_EQ(c.final3.control, 0);
    EXPECT_TRUE(c.final3.writable);
    EXPECT_FALSE(c.final3.freeze);
    EXPECT_FALSE(c.nmi_line);
    EXPECT_FALSE(c.nmi_request);
    EXPECT_FALSE(c.action_replay.freeze);
    EXPECT_TRUE(c.retro_replay.enabled);
    EXPECT_EQ(c.retro_replay.ram[0], 0xFF);
    EXPECT_EQ(c.retro_replay.extended, 0);
    EXPECT_FALSE(c.retro_replay.extended_written);
    EXPECT_FALSE(c.clockport.enabled);
    EXPECT_EQ(c.clockport.device_type, ClockPortDeviceType::None);
    EXPECT_EQ(c.clockport.registers[0], 0);
    EXPECT_EQ(c.clockport.packet_page[0], 0);
    EXPECT_EQ(c.mmc64.spi_data, 0xFF);
    EXPECT_EQ(c.mmc64.control, 0x02);
    EXPECT_FALSE(c.mmc64.status0);
    EXPECT_TRUE(c.mmc64.status3);
    EXPECT_EQ(c.mmc64.ram[0], 0xFF);
    // The clock and the serial port keep what they had.
    EXPECT_EQ(c.clockport.clock[10], 0x26);
    EXPECT_EQ(c.clockport.lcr, 0x1B);
}

TEST_F(CartridgeState, VersionTenMovesTheRrNetPointerOutOfTheRegisterFile) {
    load(Cartridge::kMmc64, banked_rom(1));
    const uint8_t file[6] = {0x34, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
    std::copy(std::begin(file), std::end(file), cart.clockport.registers.begin());
    const std::string v10 = older(save(cart), cart.path.size(), 10);
    // The version-10 block lacks the 4121-byte version-11 range and the 2-byte version-12 range.
    ASSERT_EQ(v10.size(), 13 + cart.path.size() + kFixed - 4121 - 2);

    // The type and scr are set beforehand so the checks show the restore picks the device from the
    // cartridge type while scr is left alone.
    cart.set_clockport_device_type(ClockPortDeviceType::SilverSurfer);
    cart.clockport.scr = 0x5C;
    ASSERT_TRUE(restore(cart, v10));
    EXPECT_EQ(cart.clockport.device_type, ClockPortDeviceType::RrNetMk3);
    // Bytes 0 and 1 of the old register file, 0x34 and 0x01, form the pointer little-endian; bytes
    // 2 to 5 are copied into the PacketPage starting at that pointer.
    EXPECT_EQ(cart.clockport.packet_page_pointer, 0x0134);
    const uint8_t moved[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cart.clockport.packet_page[0x134 + i], moved[i]);
    EXPECT_EQ(cart.clockport.packet_page[0], 0) << "the rest of the PacketPage is 0";
    EXPECT_EQ(cart.clockport.scr, 0x5C);

    // The pointer near the top: only the bytes inside the PacketPage.
    cart.clockport.registers[0] = 0xFE;
    cart.clockport.registers[1] = 0x0F;
    ASSERT_TRUE(restore(cart, older(save(cart), cart.path.size(), 10)));
    EXPECT_EQ(cart.clockport.packet_page[0xFFE], 0xAA);
    EXPECT_EQ(cart.clockport.packet_page[0xFFF], 0xBB);

    // Other types get no device.
    load(Cartridge::kNormal, banked_rom(1));
    std::copy(std::begin(file), std::end(file), cart.clockport.registers.begin());
    ASSERT_TRUE(restore(cart, older(save(cart), cart.path.size(), 10)));
    EXPECT_EQ(cart.clockport.device_type, ClockPortDeviceType::None);
    EXPECT_EQ(cart.clockport.packet_page_pointer, 0);
    EXPECT_EQ(cart.clockport.packet_page[0x134], 0);
}

TEST_F(CartridgeState, RefusedBlocksChangeNothing) {
    load(Cartridge::kNormal, banked_rom(1));
    // The block holds bank 2 while the live state has bank 1, so a load that was wrongly accepted
    // would show up as a changed save.
    cart.bank = 2;
    const std::string good = save(cart);
    cart.bank = 1;
    const std::string before = save(cart);

    // Version 0, version 13 (one past the newest) and 0x100 (high byte set) are all refused.
    for (const uint16_t version : {0, 13, 0x100}) {
        SCOPED_TRACE(version);
        std::string bad = good;
        bad[8] = char(version);
        bad[9] = char(version >> 8);
        std::istringstream in(bad);
        EXPECT_FALSE(cart.load_state(in));
        // A position of 10 means reading stopped right after the magic and the version, before the
        // loaded byte.
        EXPECT_EQ(in.tellg(), 10) << "refused after the version";
        EXPECT_EQ(save(cart), before);
    }
    std::string magic = good;
    // Only the last magic character changes, making it "CARTST11".
    magic[7] = '1';
    EXPECT_FALSE(restore(cart, magic));
    // The cuts end inside the magic, inside the path length, a little later, 100 bytes into the
    // fixed part, and one byte short. Every one is refused with the state untouched.
    for (const size_t cut : {size_t(5), size_t(11), size_t(20), good.size() - kFixed + 100, good.size() - 1}) {
        EXPECT_FALSE(restore(cart, good.substr(0, cut))) << cut;
        EXPECT_EQ(save(cart), before) << cut;
    }

    // A loaded cartridge's block needs a loaded cartridge.
    Cartridge empty;
    const std::string empty_before = save(empty);
    EXPECT_FALSE(restore(empty, good));
    EXPECT_EQ(save(empty), empty_before);
    EXPECT_TRUE(empty.path.empty());
    // The other way round is fine.
    EXPECT_TRUE(restore(cart, empty_before));
    EXPECT_TRUE(cart.loaded);
    EXPECT_TRUE(cart.path.empty()) << "the saved path is taken";
    EXPECT_TRUE(restore(cart, good));
    EXPECT_EQ(cart.bank, 2);
}

TEST_F(CartridgeState, WriterRefusesPathsTooLongForTheLengthField) {
    // 65535 is the largest value the 16-bit length field holds.
    cart.path.assign(65535, 'p');
    std::ostringstream fits;
    EXPECT_TRUE(cart.save_state(fits));
    EXPECT_EQ(fits.str().size(), 13 + 65535 + kFixed);

    cart.path.push_back('p');
    std::ostringstream too_long;
    EXPECT_FALSE(cart.save_state(too_long));
    // The 11 bytes are written before the path length is checked and refused.
    EXPECT_EQ(too_long.str().size(), 11u) << "magic, version and the loaded byte only";

    cart.path = "x.crt";
    std::ostringstream failing;
    // A stream already in a failed state makes the save report failure.
    failing.setstate(std::ios::badbit);
    EXPECT_FALSE(cart.save_state(failing));
}
