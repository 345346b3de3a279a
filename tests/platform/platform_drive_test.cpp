/*
 * Checks how the platform core sets up the emulated disk drive at start-up. DriveCoreRig writes an
 * optional drive ROM and extra files into the scratch data folder from the before_machine hook, so
 * they are in place when initialize builds the machine. Tests then inspect the drive, its bus
 * slot, its cycle count against the machine's, and the list of drive configurations. When a ROM is
 * found the drive runs its own CPU in lockstep; without one a soft drive using serial traps stands
 * on the bus.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "platform/apple/platform_core.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;

namespace {

// A platform core started in a fresh data folder, optionally with a drive
// ROM placed in its "roms/" folder before the machine is built.
struct DriveCoreRig {
    explicit DriveCoreRig(const std::vector<uint8_t>& drive_rom = {},
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& more = {}) {
        PlatformOptions options;
        options.data_dir = dir.path();
        options.resources_dir = dir / "no-resources";
        options.clock = &clock;
        // The ROM and extra files are captured by value so the stored hook owns its copies. this
        // gives it the data folder, which is built before the constructor body runs.
        options.before_machine = [this, drive_rom, more] {
            if (!drive_rom.empty()) vantrel::test::write_file(dir / "roms/1541.bin", drive_rom);
            for (const auto& [name, bytes] : more) vantrel::test::write_file(dir / name, bytes);
        };
        core = std::make_unique<ApplePlatformCore>(std::move(options));
        started = core->initialize(CoreConfig{});
    }
    void run_frames(int frames) {
        // Unlike CoreRig, every call primes again, so each run_frames call adds one call that runs
        // no frame.
        core->runFrame();  // the first call only takes the time
        for (int i = 0; i < frames; ++i) {
            clock.advance_ms(20.0);
            core->runFrame();
        }
    }
    vantrel::test::ScratchDir dir;
    vantrel::test::ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
    bool started = false;
};

TEST(PlatformDrive, StartUpRunsADriveRomFoundInTheDataFolderInLockstep) {
    DriveCoreRig rig(vantrel::test::asm_program("drive_counter"));
    ASSERT_TRUE(rig.started);
    Drive15xx* drive = rig.core->drive();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(rig.core->driveModel(), 1);
    EXPECT_EQ(drive->rom_size, 16384u);
    EXPECT_EQ(drive->rom_token, "1541");
    EXPECT_TRUE(drive->auto_rom_select);
    ASSERT_NE(drive->bus, nullptr);
    // The drive is registered in the bus slot it records.
    EXPECT_EQ(drive->bus->devices.at(size_t(drive->bus_slot)), drive);
    EXPECT_TRUE(drive->iec_uses_lockstep());

    // Both counters are taken before running, so only the cycles of these three frames are
    // compared.
    const uint64_t start = rig.core->machine()->master_clock->cycle;
    const uint32_t drive_start = drive->cpu->cycle_count;
    rig.run_frames(3);
    const uint64_t machine_cycles = rig.core->machine()->master_clock->cycle - start;
    const uint32_t drive_cycles = drive->cpu->cycle_count - drive_start;
    // One drive cycle per machine cycle; an instruction may still be owed.
    EXPECT_NEAR(double(drive_cycles), double(machine_cycles), 8.0);
    // The test program keeps a little-endian 16-bit counter at drive RAM 0x10..0x11. It must
    // average more than one step per nine machine cycles.
    const unsigned counter = drive->ram[0x10] | (drive->ram[0x11] << 8);
    EXPECT_GT(counter, machine_cycles / 9);
    // The PC must lie in 0xC000..0xFFFF.
    EXPECT_EQ(drive->cpu->PC & 0xC000, 0xC000) << "running the ROM";
}

TEST(PlatformDrive, WithoutADriveRomTheSoftDriveStandsOnTheBus) {
    DriveCoreRig rig;
    ASSERT_TRUE(rig.started);
    Drive15xx* drive = rig.core->drive();
    ASSERT_NE(drive, nullptr);
    // With no ROM the drive is the soft model, runs no CPU in lockstep and needs serial traps, yet
    // frames still run normally.
    EXPECT_EQ(drive->model, DriveModel::Soft);
    EXPECT_EQ(drive->rom_size, 0u);
    EXPECT_NE(drive->bus, nullptr);
    EXPECT_FALSE(drive->iec_uses_lockstep());
    EXPECT_TRUE(drive->needs_serial_traps());
    rig.run_frames(2);
    EXPECT_EQ(rig.core->emulatedFrameCount(), 2u);
}

// The drive list finds ROMs by the rule start-up and mounting use: by name
// at the right size; a file of another size under a ROM's name is no drive.
TEST(PlatformDrive, TheDriveListShowsTheRomsFoundByName) {
    DriveCoreRig rig(vantrel::test::asm_program("drive_counter"),
                     {{"roms/drive/1571.bin", std::vector<uint8_t>(100, 0xEA)}});
    ASSERT_TRUE(rig.started);
    // Device 8 lists seven rows. The 100-byte file under the 1571 name has the wrong size, so row
    // 3 is unavailable, while row 0 gives the absolute, normalized path of the 1541 ROM.
    const auto rows = rig.core->availableDriveConfigurations(8);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].label, "1541 stock ROMs");
    EXPECT_TRUE(rows[0].available);
    EXPECT_EQ(rows[0].romPath, std::filesystem::absolute(rig.dir / "roms/1541.bin").lexically_normal().string());
    EXPECT_EQ(rows[3].label, "1571 stock ROMs");
    EXPECT_FALSE(rows[3].available);
    EXPECT_TRUE(rows[6].available);
    // Listing the configurations leaves the selected drive model unchanged.
    EXPECT_EQ(rig.core->driveModel(), 1);
}

}  // namespace
