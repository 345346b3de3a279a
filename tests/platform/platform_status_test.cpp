// The platform core's status calls over the real machine: what they answer
// before start-up, joystick ports, drive 8 with a disk from the loader, the
// speed windows on a hand-moved clock, messages, tape and the SID meters.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "platform/apple/platform_core.h"
#include "support/disk_builder.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;

using Rig = vantrel::test::PlatformCoreRig;

// Rig(false) skips initialize, so every call here has no machine behind it. Drive index 0 still
// reports device 8, and a mapping of 0 is named "None".
TEST(PlatformStatus, BeforeStartUpEveryCallGivesItsFallback) {
    Rig rig(false);
    ApplePlatformCore& core = *rig.core;
    const DriveStatusInfo drive = core.getDriveStatus(0);
    EXPECT_FALSE(drive.present);
    EXPECT_EQ(drive.device, 8);
    EXPECT_TRUE(drive.no_disk);
    const JoystickStatusInfo joystick = core.getJoystickStatus(0);
    EXPECT_FALSE(joystick.active);
    EXPECT_EQ(joystick.mapping, 0);
    EXPECT_EQ(joystick.mapping_name, "None");
    EXPECT_EQ(core.getWarpSpeedPercent(), 100);
    EXPECT_FALSE(core.getTapeStatus().attached);
    EXPECT_FALSE(core.getTapecartStatus().loaded);
    EXPECT_FALSE(core.getCartridgeStatus().loaded);
    EXPECT_FALSE(core.isCpuJamHalted());
    EXPECT_EQ(core.cpuJamStatusText(), "");
    EXPECT_EQ(core.transientStatusMessage(), "");
    EXPECT_FALSE(core.transientStatusIsError());
    EXPECT_EQ(core.getAudioLatencyMs(), 0);
    EXPECT_FALSE(core.isWarpIndicatorActive());
    std::array<SidVoiceMeterInfo, kSidVoiceMeterCount> meters;
    // The entries start with a non-zero level and the gate on, so the check below proves that the
    // call cleared every one of the kSidVoiceMeterCount entries.
    meters.fill({0.5f, true});
    core.getSidVoiceMeters(meters.data(), 3);
    for (const SidVoiceMeterInfo& m : meters) EXPECT_FALSE(m.gate || m.level != 0.0f);
}

TEST(PlatformStatus, JoystickPortsFromTheCoresOwnFields) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    // Each true field sets one bit by its position, so {true, false, false, true, true} gives 1 +
    // 8 + 16 = 0x19; this call also sets port 1's mapping to 4.
    core.setJoystick(kJoystickPort1, {true, false, false, true, true});
    JoystickStatusInfo port1 = core.getJoystickStatus(0);
    EXPECT_TRUE(port1.active);
    EXPECT_EQ(port1.directions, 0x19);
    EXPECT_EQ(port1.mapping, 4);
    EXPECT_EQ(port1.mapping_name, "Gamepad");
    EXPECT_EQ(core.getJoystickStatus(1).mapping_name, "None");

    core.setControlPortMapping(1, 8);
    EXPECT_EQ(core.getJoystickStatus(1).mapping_name, "LightGun");
    // A mapping number with no name reads "Unknown", while index 2 reads "None".
    core.setControlPortMapping(1, 11);
    EXPECT_EQ(core.getJoystickStatus(1).mapping_name, "Unknown");
    EXPECT_EQ(core.getJoystickStatus(2).mapping_name, "None");
}

TEST(PlatformStatus, DriveEightShowsTheLoadersDiskUntilItIsEjected) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    // Drive indexes count up from device 8, so index 5 is device 13, which has no drive.
    EXPECT_EQ(core.getDriveStatus(5).device, 13);
    EXPECT_FALSE(core.getDriveStatus(5).present);

    // The disk carries this label and no files; the label comes back as the drive's label.
    const std::string disk = vantrel::test::write_disk(rig.dir / "game.d64", "GAME DISK", {});
    ASSERT_TRUE(core.insertDisk(disk, 8));
    DriveStatusInfo drive = core.getDriveStatus(0);
    EXPECT_TRUE(drive.present);
    EXPECT_TRUE(drive.has_disk);
    EXPECT_FALSE(drive.no_disk);
    EXPECT_FALSE(drive.write_protected);
    EXPECT_EQ(drive.label, "GAME DISK");

    EXPECT_TRUE(core.ejectDisk(8));
    EXPECT_FALSE(core.getDriveStatus(0).present);
    // A second eject fails because drive 8 no longer holds a disk.
    EXPECT_FALSE(core.ejectDisk(8));
}

TEST(PlatformStatus, SpeedIsMeasuredInWindowsOfAtLeastAThirdOfASecond) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    core.setWarpMode(true);
    EXPECT_EQ(core.getWarpSpeedPercent(), 100);
    rig.run_frames(10);
    rig.clock.advance_ms(200);
    // After 200 ms the window is still under a third of a second, so the 10 frames stay counted
    // for the next window.
    EXPECT_EQ(core.getWarpSpeedPercent(), 100) << "too soon: the last value, the count kept";
    rig.run_frames(90);
    rig.clock.advance_ms(800);
    // 100 frames in 1000 ms reads as 200 %, so 100 % is 50 frames a second.
    EXPECT_EQ(core.getWarpSpeedPercent(), 200);

    // The warp indicator shares the window: 105 % is not yet warp, 106 % is.
    rig.run_frames(105);
    rig.clock.advance_ms(2000);
    // 105 frames in 2 s is 52.5 frames a second, which is 105 %; 106 frames gives 106 %.
    EXPECT_FALSE(core.isWarpIndicatorActive());
    rig.run_frames(106);
    rig.clock.advance_ms(2000);
    EXPECT_TRUE(core.isWarpIndicatorActive());
    core.setWarpMode(false);
    rig.run_frames(200);
    rig.clock.advance_ms(1000);
    // 200 frames in 1 s is 400 %, yet the indicator stays off once warp mode is off.
    EXPECT_FALSE(core.isWarpIndicatorActive());

    core.setWarpMode(true);
    rig.run_frames(30);
    core.resetSpeedTracking();
    rig.clock.advance_ms(1000);
    // With no frames after the reset, the whole second of the window counts as 0 %.
    EXPECT_EQ(core.getWarpSpeedPercent(), 0) << "frames before the reset do not count";
}

TEST(PlatformStatus, MessagesTapeAndMeters) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    // The core passes on the machine's own message and its error flag.
    rig.machine().set_status_message("Disk inserted", false);
    EXPECT_EQ(core.transientStatusMessage(), "Disk inserted");
    EXPECT_FALSE(core.transientStatusIsError());
    rig.machine().set_status_message("FILE NOT FOUND", true);
    EXPECT_TRUE(core.transientStatusIsError());

    Datasette& tape = *rig.machine().datasette;
    tape.mount_tap({500, 500});
    // Only the last path component is reported as the file name, spaces included.
    rig.machine().loader->tape_path = rig.dir / "Tapes/side a.tap";
    // This raw counter value is reported as 100.
    tape.tape_counter = 36'877'680;
    const TapeStatusInfo status = core.getTapeStatus();
    EXPECT_TRUE(status.attached);
    EXPECT_EQ(status.counter, 100);
    EXPECT_EQ(status.file_name, "side a.tap");

    // Two SIDs: a count of one copies SID 1's three voices only; a count
    // past three stops at the nine meters.
    core.setSidCount(2, 0xD420, 0xD440);
    rig.machine().enable_sid4(0xD460, Sid::MOS6581);
    // Writing 0x11 to each control register sets the gate bit of voice 1 on SID 1, SID 2 and SID
    // 4.
    for (const uint16_t control : {0xD404, 0xD424, 0xD464}) rig.machine().memory->write_byte(control, 0x11);
    std::array<SidVoiceMeterInfo, 12> meters{};
    meters.fill({0.25f, true});
    core.getSidVoiceMeters(meters.data(), 1);
    EXPECT_TRUE(meters[0].gate);
    for (size_t i = 1; i < kSidVoiceMeterCount; ++i) EXPECT_FALSE(meters[i].gate) << i;
    // Meter 3 is SID 2's voice 1. Meter 6 belongs to the unset third SID, and SID 4 lies past the
    // nine meters.
    core.getSidVoiceMeters(meters.data(), 5);
    EXPECT_TRUE(meters[3].gate);
    EXPECT_FALSE(meters[6].gate);
    // Entries beyond kSidVoiceMeterCount keep their fill value, so the call never writes past the
    // nine meters.
    for (size_t i = kSidVoiceMeterCount; i < meters.size(); ++i) EXPECT_FLOAT_EQ(meters[i].level, 0.25f) << i;
}
