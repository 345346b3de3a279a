/*
 * Checks how a Drive15xx writes its state to a stream and restores it. A block opens with an
 * eight-byte magic and a little-endian version word; version 2 then adds a length-prefixed ROM
 * token and a length-prefixed ROM path before a fixed-size body. StateRig gives a drive with
 * non-default CPU, RAM, VIA2 timer and mechanics state. The helpers save it, strip the header with
 * body_of and rebuild headers with v2_block, so one body can be paired with chosen tokens, paths,
 * versions or corrupted bytes. A load either restores the body, possibly after loading the ROM the
 * token names, or writes a message through the error pointer.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/temp_dir.h"

namespace {

using drivetest::rom16k;
using drivetest::write_rom;
using vantrel::test::TempDir;
using vantrel::test::write_file;

// Body length in bytes. The last two 29-byte stretches hold the VIA blocks: cutting 29 + 5 bytes
// off the end fails at VIA1, and cutting one byte fails at VIA2.
constexpr size_t kBodySize = 8242 + 2 * 29;
// Body offset of a status byte whose bits 4 and 5 the Soft case expects set.
constexpr size_t kStatusOffset = 8237;

// A failed save_state counts as a test failure, but whatever was written is still returned.
std::string save(const Drive15xx& drive) {
    std::ostringstream out;
    EXPECT_TRUE(drive.save_state(out));
    return out.str();
}

struct LoadResult {
    bool ok = false;
    std::string error;
};

// Returns both the result and the message, so a case can check either one; r.error stays empty
// when load_state writes none.
LoadResult load(Drive15xx& drive, const std::string& block, bool allow_missing_rom = false) {
    std::istringstream in(block);
    LoadResult r;
    r.ok = drive.load_state(in, allow_missing_rom, &r.error);
    return r;
}

// Little-endian word of the low 16 bits: u16(2) is the bytes 0x02, 0x00, and u16(300) is 0x2C,
// 0x01.
std::string u16(size_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// The body of a saved block (everything after the header).
std::string body_of(const std::string& block) {
    // Magic at 0..7, version at 8..9, token length here at 10..11, then the token, a path length
    // word and the path. With token "1541", t is 4, the path length sits at 16..17 and the body
    // starts at 18 + r.
    const size_t t = uint8_t(block[10]) | (uint8_t(block[11]) << 8);
    const size_t r = uint8_t(block[12 + t]) | (uint8_t(block[13 + t]) << 8);
    return block.substr(14 + t + r);
}

// Builds a version 2 header by hand around a body, so the token and path can name any ROM.
std::string v2_block(const std::string& token, const std::string& path, const std::string& body) {
    return std::string("DRV15XX1") + u16(2) + u16(token.size()) + token + u16(path.size()) + path + body;
}

// A 1541 with a ROM, run a little, with state worth keeping everywhere.
struct StateRig {
    TempDir dir;
    TempDir roms;
    // Makes roms the ROM folder that the token lookup and the path check below search.
    drivetest::RomBaseGuard base{roms.path()};
    std::string rom_file;
    Drive15xx drive;
    StateRig() {
        // The ROM file lies in dir, outside the ROM folder; load_rom_file takes it by its path.
        rom_file = write_rom(dir.file("1541.bin"), rom16k(drivetest::kCountingLoop));
        EXPECT_TRUE(drive.load_rom_file(rom_file));
        drive.reset();
        // Nine CPU steps move PC and the registers off their reset values, so the round trip
        // checks more than defaults.
        for (int i = 0; i < 9; ++i) drive.iec_step_cpu();
        // Timer 1 runs free with 0x1234 written, then 77 ticks leave the counter mid-count for the
        // restore to match.
        drive.via2.write(Via6522::kAcr, Via6522::kAcrT1FreeRun);
        drive.via2.write(Via6522::kT1CounterLow, 0x34);
        drive.via2.write(Via6522::kT1CounterHigh, 0x12);
        drive.via2.tick(77);
        drive.ram[0x700] = 0x99;
        drive.cpu->C = true;
        drive.stepper_position = 100;
        drive.current_track = 25;
        drive.atn_seen = true;
    }
};

TEST(DriveState, SaveLoadSaveIsIdentical) {
    StateRig rig;
    const std::string first = save(rig.drive);
    // The first ten bytes are the magic and version 2, whatever the token and path.
    EXPECT_EQ(first.substr(0, 10), std::string("DRV15XX1") + u16(2));
    EXPECT_EQ(body_of(first).size(), kBodySize);

    Drive15xx other;
    other.model = DriveModel::D1541;
    ASSERT_TRUE(other.load_rom_file(rig.rom_file));
    const LoadResult r = load(other, first);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(other.ram[0x10], rig.drive.ram[0x10]);
    EXPECT_EQ(other.cpu->PC, rig.drive.cpu->PC);
    EXPECT_EQ(other.stepper_position, 100);
    EXPECT_EQ(other.via2.t1_counter, rig.drive.via2.t1_counter);
    // The restored drive saves to the same bytes, so every saved field was read back.
    EXPECT_EQ(save(other), first);

    // The restored processor carries on exactly as the original.
    for (int i = 0; i < 5; ++i) {
        // Both drives are stepped in lockstep and their saves compared, showing the restored CPU
        // and VIAs go on identically rather than only matching once.
        rig.drive.iec_step_cpu();
        other.iec_step_cpu();
    }
    EXPECT_EQ(save(other), save(rig.drive));
}

TEST(DriveState, SoftHeaderHoldsNoRomName) {
    StateRig rig;
    rig.drive.model = DriveModel::Soft;
    const std::string block = save(rig.drive);
    // A Soft drive writes zero-length token and path words, so its body starts at byte 14.
    EXPECT_EQ(block.substr(0, 14), std::string("DRV15XX1") + u16(2) + u16(0) + u16(0));
    EXPECT_EQ(block.size(), 14 + kBodySize);
    EXPECT_EQ(uint8_t(block[14 + kStatusOffset]) & 0x30, 0x30) << "status bits 4 and 5 always written set";
}

TEST(DriveState, Version1BodyStartsAtTenAndKeepsTheRom) {
    StateRig rig;
    const std::string body = body_of(save(rig.drive));
    Drive15xx other;
    const std::string other_rom = write_rom(rig.dir.file("other.bin"), rom16k({0x4C, 0x00, 0xC0}));
    ASSERT_TRUE(other.load_rom_file(other_rom));
    const auto rom_before = other.rom;
    // Version 1 has no token or path words: the body follows the version at byte 10, and the drive
    // keeps the ROM it already holds.
    const LoadResult r = load(other, std::string("DRV15XX1") + u16(1) + body);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(other.rom, rom_before);
    EXPECT_EQ(other.ram[0x700], 0x99);
    // rom_path stays the normalised path of the ROM loaded before.
    EXPECT_EQ(other.rom_path, std::filesystem::path(other_rom).lexically_normal().string());
}

TEST(DriveState, TokenEqualToTheCurrentOneNeverReloads) {
    StateRig rig;
    const std::string body = body_of(save(rig.drive));
    const auto rom_before = rig.drive.rom;
    // The token equals that of the loaded ROM, so the path, which names a file that was never
    // written, is not opened and the ROM bytes stay.
    const LoadResult r = load(rig.drive, v2_block("1541", rig.dir.file("elsewhere.bin"), body));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rig.drive.rom, rom_before);
}

TEST(DriveState, TokenReloadsTheRomFromTheTable) {
    StateRig rig;
    const std::string body = body_of(save(rig.drive));
    // The ROM folder gets a file under the name the token table uses for "1541"; the empty path in
    // the block leaves that table as the only source.
    write_rom(rig.roms.file("1541-II.bin"), rom16k({0x42}));
    Drive15xx other;
    other.model = DriveModel::Soft;
    const LoadResult r = load(other, v2_block("1541", "", body));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(other.rom_size, 16384u);
    EXPECT_EQ(other.rom[0], 0x42);
    EXPECT_EQ(other.rom_token, "1541");
    // Loading through the token also sets rom_token and switches the model from Soft to D1541.
    EXPECT_EQ(other.model, DriveModel::D1541);
}

TEST(DriveState, MissingRomFailsUnlessAllowed) {
    StateRig rig;
    const std::string body = body_of(save(rig.drive));
    // An sd2iec token whose file does not exist gives the unavailable-ROM error.
    const std::string block = v2_block("sd2iec", rig.dir.file("nowhere.bin"), body);
    LoadResult r = load(rig.drive, block);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "snapshot requires unavailable drive ROM: sd2iec");
    // With allow_missing_rom set, the same block loads and the drive keeps the ROM and token it
    // had.
    r = load(rig.drive, block, true);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(rig.drive.rom_token, "1541") << "goes on with the ROM already loaded";
}

// A state names a ROM path of its own choosing: it is opened only inside a
// ROM folder or when the catalogue knows the file.
TEST(DriveState, SavedRomPathMustBeTrusted) {
    StateRig rig;
    const std::string body = body_of(save(rig.drive));
    const std::string outside = write_rom(rig.dir.file("foreign.bin"), rom16k({0x11}));
    Drive15xx drive;
    // The path lies outside the ROM folder and is not in the catalogue, so it counts as
    // unavailable and nothing is loaded into the empty drive.
    LoadResult r = load(drive, v2_block("jiffy1541", outside, body));
    EXPECT_EQ(r.error, "snapshot requires unavailable drive ROM: jiffy1541");
    EXPECT_EQ(drive.rom_size, 0u);

    // The same token with a file inside the ROM folder is opened and its bytes loaded.
    const std::string inside = write_rom(rig.roms.file("jd.bin"), rom16k({0x22}));
    r = load(drive, v2_block("jiffy1541", inside, body));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(drive.rom[0], 0x22);

    // A 100-byte file in the ROM folder is accepted as a path but fails to load as a ROM, which
    // gives a different message naming the path.
    write_file(rig.roms.file("broken.bin"), std::vector<uint8_t>(100, 0));
    r = load(drive, v2_block("dolphin1541", rig.roms.file("broken.bin"), body));
    EXPECT_EQ(r.error, "failed to load drive ROM for snapshot: " + rig.roms.file("broken.bin"));
}

TEST(DriveState, ExtensionOfTheClockWords) {
    StateRig rig;
    rig.drive.cycle_offset = -1;
    // Values at the 32-bit edge: -1 comes back as -1, 0xFFFFFFFF comes back whole, and 0x1FFFFFFFF
    // keeps only its low 32 bits, 0xFFFFFFFF.
    rig.drive.last_sync_cycle = 0xFFFFFFFFull;
    rig.drive.state_clock_word = 0x1FFFFFFFFull;
    const std::string block = save(rig.drive);
    ASSERT_TRUE(load(rig.drive, block).ok);
    EXPECT_EQ(rig.drive.cycle_offset, -1);
    EXPECT_EQ(rig.drive.last_sync_cycle, 4294967295ull);
    EXPECT_EQ(rig.drive.state_clock_word, 0xFFFFFFFFull);
}

TEST(DriveState, DiskMountedOnlyWithASectorImage) {
    StateRig rig;
    rig.drive.disk_mounted = true;
    const std::string block = save(rig.drive);
    ASSERT_TRUE(load(rig.drive, block).ok);
    // disk_mounted was saved as true, but no sector image is attached, so the load clears it.
    EXPECT_FALSE(rig.drive.disk_mounted);
    // With an empty D64Image attached, the same block restores disk_mounted as true.
    rig.drive.d64 = std::make_unique<D64Image>();
    ASSERT_TRUE(load(rig.drive, block).ok);
    EXPECT_TRUE(rig.drive.disk_mounted);
}

TEST(DriveState, Failures) {
    StateRig rig;
    const std::string good = save(rig.drive);
    const std::string body = body_of(good);
    // Header length, so the lambdas patch bytes by their body offset.
    const size_t header = good.size() - body.size();
    auto with_body_byte = [&](size_t offset, uint8_t value) {
        std::string b = good;
        b[header + offset] = char(value);
        return b;
    };
    // Writes a 32-bit little-endian value at a body offset.
    auto with_body_word = [&](size_t offset, uint32_t value) {
        std::string b = good;
        for (int i = 0; i < 4; ++i) b[header + offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return b;
    };
    // Each block is paired with the message load_state must write. The header cases fail on the
    // magic, on length or on the version; a token length of 40 with four bytes after it is corrupt
    // metadata; the body cases hit range checks at bytes 0, 7 and 8 and on the word at 18. The
    // empty message marks a body cut short at 100 bytes, which fails without writing any error.
    const std::pair<std::string, std::string> cases[] = {
        {"DRV15XX2" + good.substr(8), "invalid drive snapshot header"},
        {good.substr(0, 5), "invalid drive snapshot header"},
        {std::string("DRV15XX1") + u16(3) + good.substr(10), "unsupported drive snapshot version"},
        {good.substr(0, 9), "unsupported drive snapshot version"},
        {std::string("DRV15XX1") + u16(2) + u16(40) + "1541", "corrupt drive ROM snapshot metadata"},
        {good.substr(0, header + 100), ""},
        {good.substr(0, good.size() - 29 - 5), "failed to restore drive VIA1 state"},
        {good.substr(0, good.size() - 1), "failed to restore drive VIA2 state"},
        {with_body_byte(0, 7), "corrupt drive snapshot payload"},
        {with_body_byte(7, 0), "corrupt drive snapshot payload"},
        {with_body_byte(7, 72), "corrupt drive snapshot payload"},
        {with_body_byte(8, 2), "corrupt drive snapshot payload"},
        {with_body_word(18, 3), "corrupt drive snapshot payload"},
        {with_body_word(18, 285), "corrupt drive snapshot payload"},
    };
    for (const auto& [block, message] : cases) {
        // The sentinel shows whether load_state wrote to the error string at all.
        std::string error = "untouched";
        std::istringstream in(block);
        EXPECT_FALSE(rig.drive.load_state(in, false, &error)) << message;
        EXPECT_EQ(error, message.empty() ? "untouched" : message);
    }
    // Model 6 and the mechanics' limits are still accepted.
    EXPECT_TRUE(load(rig.drive, with_body_byte(0, 6)).ok);
    EXPECT_TRUE(load(rig.drive, with_body_word(18, 284)).ok);
    std::istringstream in(good);
    // A null error pointer is allowed.
    EXPECT_TRUE(rig.drive.load_state(in, false, nullptr));
}

}  // namespace
