// Drive ROMs of our own (tests/asm/drive1541_test.s, drive1581_test.s) run
// in lockstep against the job queue, the spinning surface and the WD1770.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu/cpu6502.h"
#include "core/drive/gcr.h"
#include "support/paths.h"
#include "true_drive_rig.h"

namespace {

using disktest::Format;
using disktest::sector_bytes;
using drivetest::TrueDriveRig;

// Entry points of drive1541_test.
constexpr uint16_t kJobEntry = 0xC003;
constexpr uint16_t kGcrEntry = 0xC006;
constexpr uint16_t kWriteEntry = 0xC009;
// More than two revolutions of the disk.
constexpr uint64_t kRevolutions = 450000;

// Loads the test ROM and mounts a formatted D64 as a 1541, then sets PC straight to the chosen
// entry, so the routine starts there without going through the ROM's reset path.
void start_1541_routine(TrueDriveRig& rig, uint16_t entry) {
    rig.load_rom(vantrel::test::asm_program("drive1541_test"));
    rig.mount(Format::D64, DriveModel::D1541, false, 0);
    rig.drive.cpu->PC = entry;
}

TEST(DriveRomPrograms, AJobPollerReadsASectorThroughTheQueue) {
    TrueDriveRig rig;
    start_1541_routine(rig, kJobEntry);
    // The routine leaves a nonzero status in $10 when its job ends; the step budget bounds the
    // wait, and 1 is the status this test expects.
    ASSERT_TRUE(rig.run_until([&] { return rig.drive.ram[0x10] != 0; }, 10000));
    EXPECT_EQ(rig.drive.ram[0x10], 1);
    const std::vector<uint8_t> buffer(rig.drive.ram.begin() + 0x0300, rig.drive.ram.begin() + 0x0400);
    // The job buffer at $0300–$03FF must match track 18, sector 1 of the image that was mounted.
    EXPECT_EQ(buffer, sector_bytes(rig.image, 18, 1));
}

TEST(DriveRomPrograms, AGcrReaderTakesAHeaderOffTheSpinningDisk) {
    TrueDriveRig rig;
    start_1541_routine(rig, kGcrEntry);
    // The predicate never holds, so the rig runs the whole budget and the return value is ignored.
    rig.run_until([] { return false; }, kRevolutions);
    ASSERT_TRUE(rig.drive.disk_spinning);
    const std::vector<uint8_t> read(rig.drive.ram.begin() + 0x20, rig.drive.ram.begin() + 0x28);
    EXPECT_EQ(read[0], 0x52);

    gcr::TrackData track;
    // The track is encoded again from the image, and the eight bytes the routine stored must
    // appear somewhere in that encoding.
    ASSERT_TRUE(gcr::EncodeTrack(rig.image, 18, &track, nullptr));
    EXPECT_NE(std::search(track.begin(), track.end(), read.begin(), read.end()), track.end())
        << "eight bytes of a header of track 18, as encoded";
}

TEST(DriveRomPrograms, AGcrWriterStoresTheJobsBufferWhenItStopsWriting) {
    TrueDriveRig rig;
    start_1541_routine(rig, kWriteEntry);
    std::vector<uint8_t> buffer(256);
    // XOR with $A5 gives each of the 256 bytes a distinct value, so a shifted, truncated or
    // unwritten buffer cannot match.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i ^ 0xA5);
    std::copy(buffer.begin(), buffer.end(), rig.drive.ram.begin() + 0x0300);
    bool wrote = false;
    rig.run_until(
        [&] {
            // Once write mode has been seen, the flag stays set; the run stops on the first step
            // after the drive leaves write mode, which is when the sector should be in the image.
            wrote = wrote || rig.drive.write_mode;
            return wrote && !rig.drive.write_mode;
        },
        kRevolutions);
    ASSERT_TRUE(wrote);
    EXPECT_FALSE(rig.drive.write_mode);
    // The check reads the drive's own mounted image, not the rig's copy, because the write lands
    // there.
    EXPECT_EQ(sector_bytes(*rig.drive.d64, 18, 3), buffer);
}

TEST(DriveRomPrograms, A1581RomReadsASectorThroughTheWd1770) {
    TrueDriveRig rig;
    rig.load_rom(vantrel::test::asm_program("drive1581_test"));
    rig.mount(Format::D81, DriveModel::D1581);
    // The 1581 model reports a clock multiplier of 2.
    ASSERT_EQ(rig.drive.iec_clock_multiplier(), 2);
    ASSERT_TRUE(rig.run_until([&] { return rig.drive.ram[0x12] == 1; }, 20000));
    const std::vector<uint8_t> buffer(rig.drive.ram.begin() + 0x0300, rig.drive.ram.begin() + 0x0400);
    EXPECT_EQ(buffer, sector_bytes(rig.image, 40, 0));
    EXPECT_EQ(rig.drive.ram[0x10], 0x80) << "motor on, the transfer over";
    EXPECT_TRUE(rig.drive.led_on);
}

}  // namespace
