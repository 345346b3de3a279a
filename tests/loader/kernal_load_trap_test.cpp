// The KERNAL LOAD trap on the soft KERNAL's machine with a high-level drive:
// which file a request finds, where it lands, VERIFY, the sources without a
// disk, the tape, and the file requests on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/drive/datasette.h"
#include "core/loader/loader_kernal_load.h"
#include "loader/kernal_load_rig.h"
#include "support/null_iec_device.h"
#include "support/tape_builder.h"

using loadertest::Bytes;
using loadertest::KernalLoadMachine;
using vantrel::test::DiskFile;
using vantrel::test::program_file;

namespace {

constexpr uint8_t kSeq = D64Image::kFileTypeSeq;
constexpr uint8_t kPrg = D64Image::kFileTypePrg;
// patch_entry writes this type byte to turn GONE into a closed deleted entry.
constexpr uint8_t kClosedDel = 0x80;

class KernalLoad : public KernalLoadMachine {
protected:
    // $2B/$2C hold the BASIC start, little-endian; the trap reads it when it relocates a program.
    void set_basic_start(uint16_t address) {
        ram()[0x2B] = uint8_t(address);
        ram()[0x2C] = uint8_t(address >> 8);
    }
};

}  // namespace

// "$0" is the directory of drive 0, as on a 1541; drive 1 is not there.
TEST_F(KernalLoad, DollarListsTheDiskOfDriveZero) {
    ASSERT_TRUE(attach(disk("games.d64", {{"GAME", program_file(0xC000, {1, 2, 3})}}, "my games")));
    for (const char* name : {"$", "$0"}) {
        // Clearing 64 bytes first keeps the second name from passing on the listing the first one
        // wrote.
        std::fill(ram() + 0x0801, ram() + 0x0841, uint8_t(0));
        // These tests read the trap's result as 1 for a load done, 2 for a failed load with a
        // status line, and 0 for a load left to the ROM.
        EXPECT_EQ(trap(name, 8, 0), 1) << name;
        EXPECT_EQ(word(0xC1), 0x0801);
        const std::string listing(reinterpret_cast<const char*>(ram() + 0x0801), 64);
        EXPECT_NE(listing.find("\"GAME\"             PRG"), std::string::npos) << name;
        EXPECT_TRUE(loader().boot_loaded);
        EXPECT_FALSE(loader().loader_busy);
    }

    // A "$" naming any drive other than 0 finds nothing.
    EXPECT_EQ(trap("$1", 8, 0), 2);
    EXPECT_EQ(last_status(), "FILE NOT FOUND ERROR");
    EXPECT_FALSE(loader().loader_busy);
}

TEST_F(KernalLoad, RequestsFindTheirEntries) {
    // Entry 1 is patched after the disk is written, so no request below may find GONE.
    const std::string path = patched_disk("mixed.d64",
                                          {
                                              {"NOTES", program_file(0x2000, {0x11}), kSeq},
                                              {"GONE", program_file(0x3000, {0x22}), kPrg},
                                              {"----------------", program_file(0x4000, {0x33}), kPrg},
                                              {"GAME", program_file(0xC000, {0x44}), kPrg},
                                              {"LEVEL?", program_file(0x5000, {0x55}), kPrg},
                                          },
                                          [](D64Image& image) { loadertest::patch_entry(image, 1, kClosedDel); });
    ASSERT_TRUE(attach(path));
    const struct {
        const char* request;
        uint16_t address;  // 0: not found
        uint8_t byte;
    } cases[] = {
        {"*", 0xC000, 0x44},      // past the SEQ file, the deleted one and the divider
        {"G*", 0xC000, 0x44},     {"N*", 0, 0},           // patterns answer programs only
        {"NOTES", 0x2000, 0x11},  // a plain name answers any kind
        {"GONE", 0, 0},           {"-*", 0, 0},           {"GAME", 0xC000, 0x44},
        {"LEVEL7", 0x5000, 0x55}, {"LEVELX", 0x5000, 0x55}, // a stored '?' answers any letter
        {"LEVEL", 0, 0},          {"GAMES", 0, 0},
    };
    for (const auto& c : cases) {
        // Clearing the expected byte keeps a match from passing on bytes left by an earlier load.
        ram()[c.address] = 0;
        const int result = trap(c.request);
        if (c.address == 0) {
            EXPECT_EQ(result, 2) << c.request;
            EXPECT_EQ(last_status(), "FILE NOT FOUND ERROR") << c.request;
        } else {
            EXPECT_EQ(result, 1) << c.request;
            EXPECT_EQ(ram()[c.address], c.byte) << c.request;
            // $C1/$C2 report the address the load started at.
            EXPECT_EQ(word(0xC1), c.address) << c.request;
        }
    }
}

TEST_F(KernalLoad, SecondaryAddressZeroRelocatesToXYOrTheBasicStart) {
    ASSERT_TRUE(attach(disk("code.d64", {{"HIGH", program_file(0xC000, {0xA9, 0x01, 0x60})},
                                         {"STACK", program_file(0x0100, {0xEE})}})));
    const struct {
        // With secondary 0, X/Y give the address when they are non-zero ($1000), and the BASIC
        // start ($0801 or $1001) otherwise. A BASIC start of $0401 is not used; $0801 is taken
        // instead. Secondaries 1 and $FF keep the file's own $C000, while 2 follows X/Y. STACK,
        // made for $0100, stays there even with secondary 0.
        const char* name;
        uint8_t secondary;
        uint16_t registers;
        uint16_t basic_start;
        uint16_t lands_at;
    } cases[] = {
        {"HIGH", 0, 0x0000, 0x0801, 0x0801}, {"HIGH", 0, 0x1000, 0x0801, 0x1000},
        {"HIGH", 0, 0x0000, 0x1001, 0x1001}, {"HIGH", 0, 0x0000, 0x0401, 0x0801},
        {"HIGH", 1, 0x1000, 0x0801, 0xC000}, {"HIGH", 0xFF, 0x1000, 0x0801, 0xC000},
        {"HIGH", 2, 0x2000, 0x0801, 0x2000}, {"STACK", 0, 0x0000, 0x0801, 0x0100},
    };
    for (const auto& c : cases) {
        set_basic_start(c.basic_start);
        ASSERT_EQ(trap(c.name, 8, c.secondary, c.registers), 1) << c.name;
        const std::string where = std::string(c.name) + " at " + std::to_string(c.lands_at);
        EXPECT_EQ(word(0xC1), c.lands_at) << where;
        const bool high = std::string(c.name) == "HIGH";
        EXPECT_TRUE(holds(c.lands_at, high ? Bytes{0xA9, 0x01, 0x60} : Bytes{0xEE})) << where;
        // $AE/$AF point one past the last byte: three bytes loaded from $0801 end at $0804.
        EXPECT_EQ(word(0xAE), uint16_t(c.lands_at + (high ? 3 : 1))) << where;
        // A load to $0801 also sets the BASIC start and the three variable pointers to the end
        // address.
        if (c.lands_at == 0x0801) {
            EXPECT_EQ(word(0x2B), 0x0801) << where;
            for (uint16_t pointer : {0x2D, 0x2F, 0x31}) EXPECT_EQ(word(pointer), 0x0804) << where;
        }
    }
}

TEST_F(KernalLoad, VerifyComparesDataAndPointersAndWritesNothing) {
    ASSERT_TRUE(attach(disk("verify.d64", {{"GAME", vantrel::test::basic_program_file("PRINT 1")}})));
    ASSERT_EQ(trap("GAME", 8, 1), 1);
    const Bytes loaded(ram() + 0x0801, ram() + 0x0810);
    // This flag, set before the loads below, makes them verify rather than load.
    ram()[0x0A] = 1;

    ram()[0x90] = 0;
    EXPECT_EQ(trap("GAME", 8, 1), 1);
    // Bit $10 of the status byte at $90 reports a mismatch.
    EXPECT_EQ(ram()[0x90] & 0x10, 0) << "the same bytes";

    ram()[0x0805] ^= 0xFF;
    EXPECT_EQ(trap("GAME", 8, 1), 1);
    EXPECT_EQ(ram()[0x90] & 0x10, 0x10) << "a changed byte";
    EXPECT_EQ(ram()[0x0805], uint8_t(loaded[4] ^ 0xFF)) << "RAM is left alone";
    ram()[0x0805] ^= 0xFF;

    // Pointers count as much as the data.
    for (uint16_t pointer : {0xC1, 0xAE, 0x2B, 0x2D, 0x2F, 0x31}) {
        ram()[0x90] = 0;
        // Flipping one bit of any pointer the load would set must count as a mismatch.
        ram()[pointer] ^= 0x01;
        EXPECT_EQ(trap("GAME", 8, 1), 1);
        EXPECT_EQ(ram()[0x90] & 0x10, 0x10) << pointer;
        ram()[pointer] ^= 0x01;
    }
    // After all the verifies, RAM still holds exactly what the first load wrote.
    EXPECT_EQ(Bytes(ram() + 0x0801, ram() + 0x0810), loaded);
}

TEST_F(KernalLoad, AnEmptyFileAndOneThatWrapsIntoTheProcessorPort) {
    ASSERT_TRUE(attach(disk("edges.d64", {{"EMPTY", program_file(0x2000, {})},
                                          {"WRAP", program_file(0xFFFE, {0xAA, 0xBB, 0x2F, 0x36})}})));
    ram()[0x2000] = 0x5A;
    // A file holding only its address writes nothing, so start and end both stay at $2000.
    EXPECT_EQ(trap("EMPTY"), 1);
    EXPECT_EQ(ram()[0x2000], 0x5A);
    EXPECT_EQ(word(0xC1), 0x2000);
    EXPECT_EQ(word(0xAE), 0x2000);

    // Four bytes from $FFFE fill $FFFE and $FFFF, then wrap to $0000 and $0001. These land in the
    // processor port's direction and data registers, and the end pointer wraps to $0002.
    EXPECT_EQ(trap("WRAP"), 1);
    EXPECT_EQ(ram()[0xFFFE], 0xAA);
    EXPECT_EQ(ram()[0xFFFF], 0xBB);
    EXPECT_EQ(memory().port_ddr, 0x2F);
    EXPECT_EQ(memory().port_data, 0x36);
    EXPECT_EQ(word(0xAE), 0x0002);
}

TEST_F(KernalLoad, AnEmptyDriveAndAMissingDrive) {
    // The soft KERNAL asks the drive's host channel, which finds no disk.
    ram()[0x0801] = 0x5A;
    EXPECT_EQ(trap("GAME", 8, 0), 2);
    EXPECT_EQ(last_status(), "FILE NOT FOUND ERROR");
    // Other KERNALs are told the device has nothing to serve.
    memory().rom_profile = rom_profiles::StockKernal;
    EXPECT_EQ(trap("GAME", 8, 0), 2);
    EXPECT_EQ(last_status(), "DEVICE NOT PRESENT ERROR");
    // No drive 9: the ROM's own bus code is left to run.
    const size_t reports = statuses.size();
    // A result of 0 means the trap did not serve the load: no status is added and RAM is left
    // untouched.
    EXPECT_EQ(trap("GAME", 9, 0), 0);
    EXPECT_EQ(statuses.size(), reports);
    EXPECT_EQ(ram()[0x0801], 0x5A);
}

namespace {

// Device 9 serving one file through its host channel 0.
class HostChannelDevice : public vantrel::test::NullIecDevice {
public:
    // Device 9 claims serial traps, and the loader is expected to read it through the two host
    // channel calls.
    int device_number() const override { return 9; }
    bool needs_serial_traps() const override { return true; }
    // Every open rewinds the file, and only channel 0 with the name PROG opens.
    bool open_host_file_channel_direct(uint8_t channel, const std::string& name) override {
        position = 0;
        return channel == 0 && name == "PROG";
    }
    bool read_host_file_channel_byte_direct(uint8_t, uint8_t* byte, bool* end) override {
        // Reading past the end fails. end is set together with the last byte.
        if (position >= file.size()) return false;
        *byte = file[position++];
        *end = position == file.size();
        return true;
    }
    // Two address bytes for $C000, then three data bytes.
    Bytes file = program_file(0xC000, {0x10, 0x20, 0x30});
    size_t position = 0;
};

}  // namespace

TEST_F(KernalLoad, AHostChannelServesADeviceWithoutADisk) {
    HostChannelDevice device;
    bus.attach_device(&device);
    // With secondary 0 the program lands at $0801 rather than its own $C000, and it ends at $0804.
    EXPECT_EQ(trap("PROG", 9, 0), 1);
    EXPECT_TRUE(holds(0x0801, {0x10, 0x20, 0x30}));
    EXPECT_EQ(word(0xAE), 0x0804);
    EXPECT_EQ(trap("NONE", 9, 0), 2);
    EXPECT_EQ(last_status(), "FILE NOT FOUND ERROR");
    // One byte cannot hold a load address, so the load fails.
    device.file = {0x00};
    EXPECT_EQ(trap("PROG", 9, 0), 2);
    machine.reset();  // before the device the bus points at
}

TEST_F(KernalLoad, TapeProgramsStartThroughTheVectorTheyReplaced) {
    // Loaded over the vectors at $0300, with $0328 sent into the cassette buffer.
    Bytes block(0x60, 0xEA);
    // Bytes $28 and $29 of a block loaded at $0300 become the vector at $0328, here $0351.
    block[0x28] = 0x51;
    block[0x29] = 0x03;
    vantrel::test::KernalTapeBuilder tape;
    tape.program(0x0300, block);
    const std::string path = dir.file("boot.tap");
    vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));

    // With no tape attached, device 1 is not served.
    EXPECT_EQ(trap("", 1, 0), 0) << "no tape";
    ASSERT_TRUE(loader().attach_tap(path));
    set_basic_start(0x0801);
    ram()[0x2D] = 0x12;
    EXPECT_EQ(trap("", 1, 0), 1);
    EXPECT_TRUE(holds(0x0300, block));
    // The reported start is the vector's $0351. The end is $0300 + $60 = $0360.
    EXPECT_EQ(word(0xC1), 0x0351);
    EXPECT_EQ(word(0xAE), 0x0360);
    EXPECT_EQ(ram()[0x2D], 0x12) << "no BASIC pointers";
    // Play is left down and record up, as after a tape load.
    EXPECT_TRUE(machine->datasette->play_key);
    EXPECT_FALSE(machine->datasette->record_key);
    EXPECT_TRUE(loader().boot_loaded);
    EXPECT_TRUE(loader().tape_autostart.program_loaded) << "the autostart has something to start";
}

// Under the soft KERNAL no ROM routine could read the tape instead: a tape
// with nothing readable on it is a failed load, not an unserved one.
TEST_F(KernalLoad, ATapeWithoutAReadableProgramFailsTheLoad) {
    vantrel::test::KernalTapeBuilder tape;
    tape.leader(2000);
    const std::string path = dir.file("leader.tap");
    vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
    ASSERT_TRUE(loader().attach_tap(path));
    // The failed load also releases the play key and gives the autostart nothing.
    EXPECT_EQ(trap("", 1, 0), 2);
    EXPECT_FALSE(loader().tape_autostart.program_loaded);
    EXPECT_FALSE(machine->datasette->play_key);
}

TEST_F(KernalLoad, OnlyARelocatableTapeProgramFollowsTheSecondaryAddress) {
    // Eleven bytes, so a copy relocated to $0801 ends at $080C.
    const Bytes basic = {0x0B, 0x10, 0x0A, 0x00, 0x99, 0x22, 0x41, 0x22, 0x00, 0x00, 0x00};
    for (const uint8_t type : {1, 3}) {
        vantrel::test::KernalTapeBuilder tape;
        // The last argument is the header type: 1 makes the program relocatable, 3 absolute.
        tape.program(0x1001, basic, true, type);
        const std::string path = dir.file("basic" + std::to_string(type) + ".tap");
        vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
        ASSERT_TRUE(loader().attach_tap(path));
        set_basic_start(0x0801);
        EXPECT_EQ(trap("", 1, 0), 1);
        if (type == 1) {
            EXPECT_EQ(word(0xC1), 0x0801);
            EXPECT_TRUE(holds(0x0801, basic));
            // The BASIC pointers and the end pointer all sit at $0801 + 11 = $080C.
            for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), 0x080C) << pointer;
        } else {
            EXPECT_EQ(word(0xC1), 0x1001) << "saved as absolute";
            EXPECT_TRUE(holds(0x1001, basic));
        }
    }
}

TEST_F(KernalLoad, RawDiskBootChainsAnswerWildcardsAndAreNeverRelocated) {
    ASSERT_TRUE(attach(disk("raw.d64", {})));
    // Track 1, sector 0 is written as the last sector of a chain holding the load address $C000
    // and two code bytes.
    put_decoded_sector(1, 0, loadertest::last_sector({0x00, 0xC0, 0xA9, 0x07}));
    // Secondary 0 relocates a listed file, but a boot chain keeps its own $C000.
    EXPECT_EQ(trap("*", 8, 0), 1);
    EXPECT_EQ(word(0xC1), 0xC000);
    EXPECT_EQ(ram()[0xC000], 0xA9);
    EXPECT_EQ(trap("BOOT", 8, 0), 2) << "only wildcards find boot chains";

    // A directory entry comes before the chain.
    ASSERT_TRUE(attach(disk("listed.d64", {{"GAME", program_file(0x2000, {0x42})}})));
    put_decoded_sector(1, 0, loadertest::last_sector({0x00, 0xC0, 0xA9, 0x07}));
    // Once a program is listed, its directory entry wins over the chain.
    EXPECT_EQ(trap("*", 8, 1), 1);
    EXPECT_EQ(word(0xC1), 0x2000);
}

TEST_F(KernalLoad, ResolutionIsLoggedAtLevelOne) {
    ASSERT_TRUE(attach(disk("log.d64", {{"GAME", program_file(0x2000, {1})}})));
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // Logging goes to a temporary file through the two globals. They are reset straight after, so
    // no later test writes to the closed file.
    g_c64_log_file = log;
    g_log_level = 1;
    trap("GAME");
    trap("NONE");
    g_log_level = 0;
    g_c64_log_file = nullptr;
    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(char(c));
    std::fclose(log);
    // The expected lines are the exact texts written for a found request and for one that finds
    // nothing.
    EXPECT_NE(text.find("[KERNAL] loader_resolve_file_request: request='GAME', num_entries=1\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[KERNAL]   checking entry 'GAME' (len=4), matches=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[KERNAL] loader_resolve_file_request: no match found\n"), std::string::npos) << text;
}

TEST(LoaderFileRequest, DirectoryChainFilesAndMalformedEntries) {
    D64Image image;
    std::string error;
    ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "chain", "ab", &error)) << error;
    for (const char* name : {"BROKEN", "BOOT", "GAME"}) {
        ASSERT_TRUE(image.save_prg_file(name, program_file(0x2000, {0x42}), &error)) << error;
    }
    // BROKEN points nowhere; BOOT starts on the directory chain.
    loadertest::patch_entry(image, 0, std::nullopt, std::pair<uint8_t, uint8_t>{99, 0});
    loadertest::hide_file_in_directory_chain(image, 1);
    ASSERT_EQ(image.entries.size(), 3u);

    // on_chain starts true, so the later checks prove that each call sets it.
    bool on_chain = true;
    const auto broken = loader_resolve_file_request(image, "B*", &on_chain);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(on_chain) << "BROKEN is skipped for BOOT";
    // The first two bytes returned are the load address, little-endian: $0800, taken from the
    // hidden sector.
    EXPECT_EQ((*broken)[0], 0x00);
    EXPECT_EQ((*broken)[1], 0x08);

    const auto game = loader_resolve_file_request(image, "GAME", &on_chain);
    ASSERT_TRUE(game);
    EXPECT_FALSE(on_chain);
    // Asked for by name, BROKEN yields no file and clears on_chain.
    EXPECT_FALSE(loader_resolve_file_request(image, "BROKEN", &on_chain));
    EXPECT_FALSE(on_chain);
}
