// Saved states with a disk drive on the serial bus and a tapecart.
#include <filesystem>
#include <fstream>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "support/media_images.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;
namespace fs = std::filesystem;

namespace {

// The machine with a high-level drive in slot 0, as start-up builds it.
struct DriveMachine {
    // The bus and drive are values beside the machine, which is handed the bus's address, so they
    // have to outlive it.
    IecBus bus;
    Drive15xx drive;
    std::unique_ptr<C64> machine;

    // The drive is made the high-level model and put on the bus, and then the bus is handed to the
    // machine, so that saves carry a DRV0 chunk for slot 0.
    explicit DriveMachine(std::unique_ptr<C64> m) : machine(std::move(m)) {
        drive.model = DriveModel::Soft;
        bus.attach_device(&drive);
        machine->set_iec_bus(&bus);
    }
    // The machine is destroyed before the bus and drive whose addresses it holds.
    ~DriveMachine() { machine.reset(); }
    C64& operator*() { return *machine; }
};

// Creates the parent folders, writes an empty D64 disk at the path and returns the path; a failure
// is a non-fatal test failure, so the caller still receives the path.
std::string disk_image(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    D64Image image;
    std::string error;
    EXPECT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "saved disk", "ab", &error)) << error;
    EXPECT_TRUE(image.save_to_file(path, &error)) << error;
    return path;
}

// A "DRV0" payload of one entry for slot 0.
Bytes drive_payload(const Bytes& block) {
    // The six bytes before the block's 32-bit length mark a single entry for slot 0. With the
    // length after them, slot 0's block starts at byte 6 + 4 = 10 of the payload.
    Bytes b = {1, 0, 1, 0, 0, 0};
    put32(b, uint32_t(block.size()));
    return b + block;
}

// The version follows the tag as a little-endian u16. Only from version 2 on do a ROM token and a
// ROM path follow as length-prefixed strings, and rest is appended unchanged.
Bytes drive_block(uint16_t version, const std::string& token, const std::string& path, const Bytes& rest = {}) {
    Bytes b = text_bytes("DRV15XX1");
    put16(b, version);
    if (version >= 2) b = b + str(token) + str(path);
    return b + rest;
}

}  // namespace

class SnapshotDevices : public SnapshotTest {
protected:
    DriveMachine with_drive() { return DriveMachine(make()); }
};

TEST_F(SnapshotDevices, TheDriveAndItsDiskComeBack) {
    const std::string disk = disk_image(documents_.file("Disks/game.d64"));
    DriveMachine a = with_drive();
    ASSERT_TRUE(a.drive.mount_image(disk, false));
    const Bytes state = save(*a);
    const Bytes drv = chunk_payload(state, "DRV0");
    ASSERT_GT(drv.size(), 14u);
    EXPECT_EQ(std::string(drv.begin() + 10, drv.begin() + 18), "DRV15XX1");  // slot 0's block
    // The second machine loads with the record of opened media files cleared, as it is at the
    // start of each test.
    snapshot_media::forget_opened_files();

    DriveMachine b = with_drive();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_TRUE(b.drive.disk_mounted);
    // Both paths are made canonical before they are compared, so a different spelling of the same
    // file still matches.
    EXPECT_EQ(fs::weakly_canonical(b.drive.image_path), fs::weakly_canonical(disk));
    // Saving the loaded machine gives back exactly the bytes it loaded.
    EXPECT_EQ(save(*b), state);

    // A state with no disk in any drive takes the disk out.
    DriveMachine empty = with_drive();
    ASSERT_EQ(load(*b, save(*empty)), "");
    EXPECT_FALSE(b.drive.disk_mounted);
}

// Behind an otherwise complete fixed block, a first-version drive block with a stray trailing byte
// loads without error. The same block at version 2 fails the load as corrupt.
TEST_F(SnapshotDevices, AFirstVersionDriveBlockTheDriveRefusesResetsIt) {
    DriveMachine m = with_drive();
    const Bytes fixed = [&] {
        Bytes s = save(*m);
        // Only the fixed block is kept, so the DRV0 and END0 chunks that follow are the test's
        // own.
        s.resize(kChunksOffset);
        return s;
    }();
    EXPECT_EQ(load(*m, fixed + chunk("DRV0", drive_payload(drive_block(1, "", "", {0xFF}))) + chunk("END0", {})), "");
    EXPECT_EQ(load(*m, fixed + chunk("DRV0", drive_payload(drive_block(2, "", "", {0xFF}))) + chunk("END0", {})),
              "corrupt drive snapshot payload");
}

TEST_F(SnapshotDevices, DriveRomWarnings) {
    DriveMachine m = with_drive();
    // The drive is marked as running the 1541 ROM, so a block that asks for that token gives no
    // warning.
    m.drive.rom_token = "1541";
    vantrel::test::TempDir elsewhere;
    const std::string outside = elsewhere.file("jiffy.bin");
    const std::string inside = roms_.file("jiffy.bin");
    // The same ROM file is written both outside and inside the fixture's ROM folder, so only its
    // location decides whether a stored path counts.
    for (const std::string& p : {outside, inside}) std::ofstream(p) << "rom";

    struct Case {
        Bytes block;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {drive_block(2, "1541ii", ""), {"Drive 8 ROM 1541-II"}},
        {drive_block(2, "jiffy1541", "/no/such/file.bin"), {"Drive 8 ROM JiffyDOS 1541"}},
        {drive_block(2, "JIFFY1541", ""), {"Drive 8 ROM JIFFY1541"}},
        // A stored ROM counts only inside a ROM folder.
        {drive_block(2, "jiffy1541", outside), {"Drive 8 ROM JiffyDOS 1541"}},
        {drive_block(2, "jiffy1541", inside), {}},
        {drive_block(2, "1541", ""), {}},  // the ROM the drive runs already
        {drive_block(2, "", ""), {}},
        {drive_block(1, "", ""), {}},  // no token in a first-version block
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        // True means the payload could be parsed. Each case starts with a fresh list, which is
        // compared as a whole to the expected warnings.
        ASSERT_TRUE(collect_drive_rom_fallback_warnings(m.machine.get(), drive_payload(c.block), &warnings));
        EXPECT_EQ(warnings, c.warnings);
    }
    // A token string cut short cannot be inspected.
    std::vector<std::string> warnings;
    // Version 2 is followed by a token length of 9 and no token bytes at all.
    EXPECT_FALSE(collect_drive_rom_fallback_warnings(m.machine.get(),
                                                     drive_payload(text_bytes("DRV15XX1") + Bytes{2, 0, 9, 0}),
                                                     &warnings));
}

TEST_F(SnapshotDevices, TheTapecartComesBackAndGoesIdleWithoutOne) {
    const std::string tcrt = documents_.file("game.tcrt");
    // The image is built from 4096 bytes of 0xEA and written into the documents folder.
    const Bytes image = vantrel::test::tcrt_image({}, Bytes(4096, 0xEA));
    std::ofstream(tcrt, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    auto a = make();
    std::string error;
    ASSERT_TRUE(a->tapecart->load_tcrt(tcrt, &error)) << error;
    const Bytes state = save(*a);

    auto b = make();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_TRUE(b->tapecart->present);
    EXPECT_EQ(fs::weakly_canonical(b->tapecart->image_path), fs::weakly_canonical(tcrt));

    // Loading a state from a fresh machine without a tapecart clears b's tapecart and leaves it in
    // idle mode.
    ASSERT_EQ(load(*b, save(*make())), "");
    EXPECT_FALSE(b->tapecart->present);
    EXPECT_EQ(b->tapecart->mode, Tapecart::kModeIdle);
}
