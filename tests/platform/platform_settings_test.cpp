// The platform core's settings over the real machine: drive configurations
// and the model switch, the SID count and models, the video standard, the
// options and where they live, the SuperCPU, clock port and profile queries,
// the selection, the SID player's songs and the configuration file's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/chips/sid_new.h"
#include "core/drive/drive15xx.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"
#include "platform/apple/platform_core.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "support/sid_file.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

using Rig = vantrel::test::PlatformCoreRig;

// A made-up 16 KB drive ROM registered in the catalogue as a 1541 DOS.
std::string put_catalogued_1541_rom(const std::string& folder) {
    // The ROM is 16384 bytes, and the catalogue row below records that size as both its file size
    // and its image size.
    std::vector<uint8_t> rom(16384, 0xEA);
    rom[0x100] = 0x35;  // a dump of its own
    rom_profiles::ValidatedRomEntry row;
    row.id = rom_profiles::kDrive1541;
    row.path = "test/settings-1541.bin";
    // The hash is taken over the final bytes, after the one-byte change above, so the catalogue
    // row describes exactly the file written below.
    row.sha256 = rom_profiles::sha256_hex_data(rom.data(), rom.size());
    row.file_size = row.image_size = rom.size();
    rom_profiles::add_rom_catalog_entry(row);
    // The folder is created here because the caller passes a folder that does not exist yet, and
    // the write below needs it.
    fs::create_directories(folder);
    const std::string path = folder + "/settings-1541.bin";
    vantrel::test::write_file(path, rom);
    return path;
}

}  // namespace

// The rig is built with false, and initialize is called only at the end of the test, so every
// setter and getter before it runs on a core that has not been initialized.
TEST(PlatformSettings, BeforeStartUpSettersDoNothingAndGettersFallBack) {
    Rig rig(false);
    ApplePlatformCore& core = *rig.core;
    core.setSidCount(3, 0xD420, 0xD440);
    core.setDiskSoundsEnabled(true);
    core.setSimonsBasicEnabled(true);
    core.setHostSpeedEnabled(true);
    core.setFixBasicQuirksEnabled(true);
    core.setPatchMultiplyBugEnabled(true);
    core.setSidModel(0, 1);
    core.startSelection(1, 1);
    EXPECT_FALSE(core.setClockPortDevice("rtc"));
    EXPECT_FALSE(core.setUseNewSidEngine(true));
    EXPECT_FALSE(core.toggleSuperCpuSpeed());
    EXPECT_FALSE(core.insertDisk("any.d64", 8));
    EXPECT_FALSE(core.ejectDisk(8));
    EXPECT_FALSE(core.switchDriveModel("1541", "", 8));
    EXPECT_FALSE(core.sidNextSong());

    EXPECT_EQ(core.driveModelName(8), "");
    EXPECT_FALSE(core.isDriveOn(8));
    EXPECT_FALSE(core.hasDiskInserted(8));
    EXPECT_FALSE(core.hasForensicImage());
    EXPECT_EQ(core.forensicDiskLabel(8), "");
    EXPECT_EQ(core.getDiskName(), "");
    EXPECT_FALSE(core.areMetersEnabled());
    // Before start the count is 0; a started machine reports 1, as the SID count test shows.
    EXPECT_EQ(core.getActiveSidCount(), 0);
    EXPECT_EQ(core.getSidModel(0), 0);
    EXPECT_TRUE(core.isUsingNewSidEngine());
    EXPECT_FALSE(core.isNewSidSimpler());
    EXPECT_FALSE(core.isSelectingText());
    int range[4] = {0, 0, 0, 0};
    core.getSelectionRange(range[0], range[1], range[2], range[3]);
    // With no selection, every one of the four range values comes back as -1.
    EXPECT_EQ(std::vector<int>(range, range + 4), std::vector<int>(4, -1));
    EXPECT_EQ(core.getSelectionText(), "");
    EXPECT_FALSE(core.isDiskSoundsEnabled());
    EXPECT_FALSE(core.isSimonsBasicEnabled());
    EXPECT_FALSE(core.isHostSpeedEnabled());
    EXPECT_EQ(core.getSuperCpuFirmwareSelector(), "");
    EXPECT_FALSE(core.isSuperCpuFirmwareAvailable());
    EXPECT_EQ(core.getSuperCpuMhz(), 0);
    // This is the same rate a started machine reports with the SuperCPU off, so the fallback
    // matches the running default.
    EXPECT_DOUBLE_EQ(core.currentCpuMhz(), 0.985248);
    EXPECT_EQ(core.getClockPortDevice(), "none");
    // Before start the code is "ST"; the started rig in the SuperCPU test reports "SK".
    EXPECT_EQ(core.currentRomProfileCode(), "ST");
    EXPECT_FALSE(core.isSidPlayerActive());

    // The core keeps automatic warp and the video standard for the machine.
    core.setAutoWarpEnabled(false);
    // The standard takes effect before initialize: the frame height is already 248, the height the
    // NTSC test sees on a running machine.
    core.setVideoStandard(1);
    EXPECT_EQ(core.getFrameDimensions().height, 248);
    ASSERT_TRUE(core.initialize(CoreConfig{}));
    // The auto-warp choice made before initialize reaches both the core and the machine once it
    // starts.
    EXPECT_FALSE(core.isAutoWarpEnabled());
    EXPECT_FALSE(rig.machine().auto_warp_enabled);
}

TEST(PlatformSettings, SevenDriveConfigurationsWithTheRomsFound) {
    {
        std::string rom;
        // The callback puts the ROM into the scratch folder's roms directory before the core
        // starts, so the core finds it when it looks.
        Rig rig(true, [&](ScratchDir& dir) { rom = put_catalogued_1541_rom(dir / "roms"); });
        const std::vector<DriveOptionInfo> rows = rig.core->availableDriveConfigurations(9);
        const char* labels[] = {"1541 stock ROMs",      "1541 with JiffyDOS", "1541 with DolphinDOS",
                                "1571 stock ROMs",      "1571 with DolphinDOS", "1581 stock ROMs",
                                "Software emulation"};
        const char* models[] = {"1541", "1541", "1541", "1571", "1571", "1581", "soft"};
        ASSERT_EQ(rows.size(), 7u);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(labels[i]);
            EXPECT_EQ(rows[i].label, labels[i]);
            EXPECT_EQ(rows[i].modelName, models[i]);
            // Only the stock 1541 row, whose ROM was catalogued, and the software row are
            // available; rows for ROMs that were not found are still listed.
            EXPECT_EQ(rows[i].available, i == 0 || i == 6);
            // Only row 0 has a path; the software row needs no ROM file.
            EXPECT_EQ(rows[i].romPath.empty(), i != 0);
        }
        // Only the file names are compared, so the check holds however the core spells the folder.
        EXPECT_EQ(fs::path(rows[0].romPath).filename(), fs::path(rom).filename());
    }

    // With nothing in the ROM folders only the software drive is there.
    Rig bare;
    for (const DriveOptionInfo& row : bare.core->availableDriveConfigurations(8)) {
        EXPECT_EQ(row.available, row.modelName == "soft") << row.label;
        EXPECT_TRUE(row.romPath.empty()) << row.label;
    }
}

TEST(PlatformSettings, DriveModelSwitch) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    const std::string rom = put_catalogued_1541_rom(rig.dir / "drive-roms");
    // A started machine has drive 8 on the software drive, which reports "SOFT" and is not on.
    EXPECT_EQ(core.driveModelName(8), "SOFT");
    EXPECT_FALSE(core.isDriveOn(8));

    ASSERT_TRUE(core.switchDriveModel("1541", rom, 8));
    EXPECT_EQ(core.driveModelName(8), "1541");
    EXPECT_TRUE(core.isDriveOn(8));
    // The token is kept so the next step can show that a switch with an empty path reuses this
    // ROM.
    const std::string token = core.drive()->rom_token;

    // An empty path keeps the ROM the drive has.
    ASSERT_TRUE(core.switchDriveModel("1571", "", 8));
    EXPECT_EQ(core.driveModelName(8), "1571");
    EXPECT_EQ(core.drive()->rom_token, token);

    // Unit 9 is refused and has no model name; drive 8 keeps the 1571.
    EXPECT_FALSE(core.switchDriveModel("1541", "", 9));
    EXPECT_EQ(core.driveModelName(8), "1571");
    EXPECT_EQ(core.driveModelName(9), "");

    EXPECT_FALSE(core.switchDriveModel("1541", rig.dir / "missing.bin", 8));
    // A missing ROM file fails the switch and leaves drive 8 on the software drive, not on the
    // 1571 it had.
    EXPECT_EQ(core.driveModelName(8), "SOFT");
    ASSERT_TRUE(core.switchDriveModel("1541", rom, 8));
    // "CMD HD" is accepted, but the drive ends up on the software drive.
    EXPECT_TRUE(core.switchDriveModel("CMD HD", rom, 8));
    EXPECT_EQ(core.driveModelName(8), "SOFT");
}

TEST(PlatformSettings, DisksOnTheSoftwareDrive) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    // The disk's name contains path separators, which the configuration file step below must
    // strip.
    const std::string disk = vantrel::test::write_disk(rig.dir / "x.d64", "../../X", {});
    EXPECT_FALSE(core.insertDisk("", 8));
    EXPECT_FALSE(core.insertDisk(disk, 9));
    ASSERT_TRUE(core.insertDisk(disk, 8));
    EXPECT_TRUE(core.hasDiskInserted(8));
    EXPECT_FALSE(core.hasDiskInserted(9));
    EXPECT_TRUE(core.hasForensicImage());
    // Unit 10 still returns the label, so the label does not depend on the unit number passed.
    EXPECT_EQ(core.forensicDiskLabel(10), "../../X");
    EXPECT_EQ(core.getDiskName(), "../../X");

    // The configuration file takes the disk's name, reduced to a file name.
    const std::string cfg = AssetRoots::instance().roots().front() + "cfg/";
    // The file is removed first so that the check below can only pass on a file written by this
    // save.
    fs::remove(cfg + "X.cfg");
    // With an empty name the save takes the disk name: "../../X" becomes "X.cfg" inside the cfg
    // folder, not a path two levels up.
    ASSERT_TRUE(core.saveConfiguration(""));
    EXPECT_TRUE(fs::is_regular_file(cfg + "X.cfg"));

    EXPECT_TRUE(core.ejectDisk(8));
    EXPECT_FALSE(core.hasDiskInserted(8));
    EXPECT_FALSE(core.hasForensicImage());
    // A second eject fails because nothing is left in the drive.
    EXPECT_FALSE(core.ejectDisk(8));
}

TEST(PlatformSettings, SidCountAddsAndRemovesSixFiveEightyOnes) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    C64& m = rig.machine();
    EXPECT_EQ(core.getActiveSidCount(), 1);
    struct Step {
        int count;
        int active;
        uint16_t sid2;
        uint16_t sid3;
    };
    // The steps cover repeating a count, going down from 3 to 2, which clears the third base
    // address, and count 0, which leaves one SID active. Slot 0 holds SID 2's base and slot 1
    // holds SID 3's.
    const Step steps[] = {{2, 2, 0xD420, 0}, {2, 2, 0xD420, 0}, {3, 3, 0xD420, 0xD440}, {2, 2, 0xD420, 0},
                          {1, 1, 0, 0},      {3, 3, 0xD420, 0xD440}, {0, 1, 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        core.setSidCount(s.count, 0xD420, 0xD440);
        EXPECT_EQ(core.getActiveSidCount(), s.active);
        EXPECT_EQ(m.sid_base_addresses[0], s.sid2);
        EXPECT_EQ(m.sid_base_addresses[1], s.sid3);
        // Each added SID starts with model 0.
        for (int i = 1; i < s.active; ++i) EXPECT_EQ(core.getSidModel(i), 0);
    }

    // A SID already there keeps its model.
    core.setSidCount(2, 0xD420, 0xD440);
    core.setSidModel(1, 1);
    core.setSidCount(3, 0xD420, 0xD440);
    EXPECT_EQ(core.getSidModel(1), 1);
    EXPECT_EQ(core.getSidModel(2), 0);
    // A model of 7 reads back as 1.
    core.setSidModel(0, 7);
    EXPECT_EQ(core.getSidModel(0), 1);
    core.setSidModel(3, 1);  // SID 4 is out of reach
    EXPECT_EQ(core.getSidModel(3), 0);

    EXPECT_TRUE(core.isUsingNewSidEngine());
    EXPECT_FALSE(core.canUseResidEngine());
    // Asking for the other engine fails because the new engine is the only one; asking for it
    // again succeeds.
    EXPECT_FALSE(core.setUseNewSidEngine(false)) << "the only engine there is";
    EXPECT_TRUE(core.setUseNewSidEngine(true));
    core.setNewSidSimpler(true);
    EXPECT_TRUE(core.isNewSidSimpler());
}

TEST(PlatformSettings, NtscSwitchesTheFrameTheSpeedAndTheSidClock) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    core.setWarpMode(true);
    // Twenty warp frames are run first, so that a speed figure exists before the switch.
    for (int i = 0; i < 20; ++i) core.runFrameAtMost(1);
    core.getWarpSpeedPercent();
    core.setVideoStandard(1);
    EXPECT_FALSE(core.isPAL());
    EXPECT_EQ(core.getFrameDimensions().width, 384);
    EXPECT_EQ(core.getFrameDimensions().height, 248);
    EXPECT_EQ(rig.machine().vic->standard, Vic::NTSC);
    // One second passes on the rig's clock with no frames run, so a window that began at the
    // switch measures 0.
    rig.clock.advance_ms(1000);
    EXPECT_EQ(core.getWarpSpeedPercent(), 0) << "a new window began at the switch";
    const auto* sid = dynamic_cast<const SidNew*>(rig.machine().sid_slots[0].get());
    ASSERT_NE(sid, nullptr);
    // The SID clock follows the standard, and the reported CPU rate is this value divided by one
    // million: 1022727 gives 1.022727.
    EXPECT_DOUBLE_EQ(sid->clock_hz(), 1022727.0);
    EXPECT_DOUBLE_EQ(core.currentCpuMhz(), 1.022727);
}

TEST(PlatformSettings, OptionsLiveInTheMachineAndTheSoftKernal) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    C64& m = rig.machine();
    // The soft KERNAL's options live in state attached to the machine's memory, read here
    // directly.
    SoftRuntimeState& soft = runtime_state(*m.memory);

    core.setDiskSoundsEnabled(true);
    EXPECT_TRUE(m.disk_sounds_enabled());
    EXPECT_TRUE(core.isDiskSoundsEnabled());
    core.setShowMeters(true);
    EXPECT_TRUE(core.areMetersEnabled());
    core.setAutoWarpEnabled(false);
    EXPECT_FALSE(core.isAutoWarpEnabled());
    EXPECT_FALSE(m.auto_warp_enabled);

    core.setHostSpeedEnabled(true);
    core.setFixBasicQuirksEnabled(true);
    core.setPatchMultiplyBugEnabled(true);
    EXPECT_TRUE(soft.host_speed && soft.fix_basic_quirks && soft.patch_multiply_bug);
    EXPECT_TRUE(core.isHostSpeedEnabled() && core.isFixBasicQuirksEnabled() && core.isPatchMultiplyBugEnabled());

    // Simons' BASIC is the machine's flag; the cold start takes it, and
    // clears the soft KERNAL's options.
    core.setSimonsBasicEnabled(true);
    EXPECT_TRUE(core.isSimonsBasicEnabled());
    // The flag is not in the soft KERNAL state yet; only the cold start below copies it there.
    EXPECT_FALSE(runtime_state(*m.memory).simons_basic);
    core.hardReset();
    EXPECT_TRUE(runtime_state(*m.memory).simons_basic);
    // The same cold start resets the host-speed and multiply-patch options to off.
    EXPECT_FALSE(core.isHostSpeedEnabled());
    EXPECT_FALSE(core.isPatchMultiplyBugEnabled());
}

TEST(PlatformSettings, SuperCpuClockPortAndProfileQueries) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    // The firmware selector can be set while the SuperCPU is off, and it reads back unchanged.
    EXPECT_TRUE(core.setSuperCpuFirmwareSelector("v2"));
    EXPECT_EQ(core.getSuperCpuFirmwareSelector(), "v2");
    EXPECT_FALSE(core.isSuperCpuEnabled());
    EXPECT_FALSE(core.isSuperCpuActive());
    EXPECT_EQ(core.getSuperCpuMhz(), 0);
    EXPECT_FALSE(core.toggleSuperCpuSpeed());
    EXPECT_DOUBLE_EQ(core.currentCpuMhz(), 0.985248);
    EXPECT_EQ(core.currentRomProfileCode(), "SK");

    EXPECT_EQ(core.getClockPortDevice(), "none");
    const struct {
        const char* name;
        const char* reported;
    } devices[] = {{"rrnet", "rrnet_mk3"}, {"rtc", "rtc"}, {"silversurfer", "silversurfer"}, {"modem", "none"}};
    for (const auto& d : devices) {
        EXPECT_TRUE(core.setClockPortDevice(d.name));
        EXPECT_EQ(core.getClockPortDevice(), d.reported) << d.name;
    }
}

TEST(PlatformSettings, SelectionAndSongs) {
    Rig rig;
    ApplePlatformCore& core = *rig.core;
    core.startSelection(2, 3);
    EXPECT_TRUE(core.isSelectingText());
    // Column 50 lies past the screen's edge; the range below reports it as 39.
    core.updateSelection(50, 4);
    core.finishSelection();
    EXPECT_FALSE(core.isSelectingText());
    EXPECT_TRUE(core.hasActiveSelection());
    int sc = 0, sr = 0, ec = 0, er = 0;
    core.getSelectionRange(sc, sr, ec, er);
    EXPECT_EQ(std::vector<int>({sc, sr, ec, er}), std::vector<int>({2, 3, 39, 4}));
    core.clearSelection();
    EXPECT_FALSE(core.hasActiveSelection());

    vantrel::test::SidFileSpec spec;
    spec.songs = 3;
    spec.data = {0x60, 0x00, 0x00, 0x60};  // init: RTS; play: RTS
    const std::string tune = vantrel::test::write_sid_file(rig.dir / "three.sid", spec);
    SidPlayer& player = *rig.machine().sid_player;
    std::string error;
    // The tune starts at song 0, the first of three.
    ASSERT_TRUE(player.load_and_init(&rig.machine(), tune, 0, error)) << error;
    EXPECT_TRUE(core.isSidPlayerActive());
    // At the first song, previous still succeeds and replays song 0.
    EXPECT_TRUE(core.sidPreviousSong());
    EXPECT_EQ(player.current_song, 0) << "the first song, replayed";
    EXPECT_TRUE(core.sidNextSong());
    // Going from 0, three calls to next reach 1, then 2, then stay at 2, the last song.
    EXPECT_TRUE(core.sidNextSong());
    EXPECT_TRUE(core.sidNextSong());
    EXPECT_EQ(player.current_song, 2) << "the last song, replayed";
    EXPECT_TRUE(core.sidPreviousSong());
    EXPECT_EQ(player.current_song, 1);

    spec.songs = 1;
    ASSERT_TRUE(player.load_and_init(&rig.machine(), vantrel::test::write_sid_file(rig.dir / "one.sid", spec), 0,
                                     error));
    // With one song, next fails.
    EXPECT_FALSE(core.sidNextSong());
}
