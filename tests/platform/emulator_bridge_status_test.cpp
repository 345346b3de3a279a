// The bridge's status, settings and tool methods against the recording fake
// core: which core call each makes, whether it holds the bridge's mutex
// meanwhile, how results are converted and what it answers without a core;
// and the processor jam over the real core.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_core.h"
#include "tests/platform/bridge_lock_probe.h"
#include "tests/platform/fake_platform_core.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::FakePlatformCore;

namespace {

// Fixture that initializes the bridge, then clears the fake's call list so that initialization's
// own calls never count. It also collects in locks whether the bridge's mutex was held at each
// probed core call.
struct Rig : vantrel::test::FakeCoreBridge {
    Rig() {
        // EXPECT rather than ASSERT, as a constructor cannot return early; a failed initialization
        // is still reported.
        EXPECT_TRUE(bridge->initializeWithError(nullptr));
        core->calls.clear();
        // Installed after the clear, so locks holds only probes from the method under test.
        core->probe = [this] { locks.push_back(BridgeLockProbe::held(*bridge)); };
    }
    std::vector<bool> locks;
};

}  // namespace

// One row per bridge method. An empty core_calls means the bridge answers or refuses on its own: a
// nullopt clock-port device, an empty disk path, a nullopt drive model, a zero time-travel budget,
// and starting autoinput recording or replay. Rows marked false (CPU clock, recording,
// configuration, drives, selection, rewind) reach the core without the mutex.
TEST(EmulatorBridgeStatus, EachMethodReachesItsCoreCallWithOrWithoutTheMutex) {
    using B = EmulatorBridge;
    // core_calls is compared whole, so an extra or missing call fails a row. Several getters share
    // one query: clockPortDeviceName uses "clock port", tapeFilename "tape status",
    // tapecartImageName "tapecart status", superCpuAvailable "supercpu firmware", and the four
    // cartridge getters "cartridge status".
    struct Row {
        std::vector<std::string> core_calls;
        bool locked;
        std::function<void(B&)> call;
    };
    // Nine meters hold three voices for each of up to three SIDs; range receives the four
    // selection out-parameters.
    C64SidVoiceMeter meters[9];
    int range[4];
    // Traced conversions: setSidCount(2) fills in 0xD420 and 0xD440, shown as 54304 and 54336, and
    // setSidCount(3, 0xD500, 0xD600) sends 54528 and 54784. setSidModel(5, 1) arrives as "set sid
    // model 1 1" and (0, 2) as "set sid model 2 0", with the second argument first and 5 turned
    // into 1. A budget of 128 is sent as 134217728, 128 × 1024 × 1024 bytes.
    // getSelectionRangeStartCol checks for an active selection before reading the range.
    const Row rows[] = {
        // Speed and jam.
        {{"speed"}, true, [](B& b) { b.warpSpeedPercent(); }},
        {{"latency"}, true, [](B& b) { b.audioLatencyMs(); }},
        {{"warp indicator"}, true, [](B& b) { b.warpIndicatorActive(); }},
        {{"reset speed"}, true, [](B& b) { b.resetSpeedTracking(); }},
        {{"jam halted"}, true, [](B& b) { b.cpuJamHalted(); }},
        {{"jam text"}, true, [](B& b) { b.cpuJamStatusText(); }},
        // Options; the clock port's display name goes through clockPortDevice.
        {{"clock port"}, true, [](B& b) { b.clockPortDevice(); }},
        {{"clock port"}, true, [](B& b) { b.clockPortDeviceName(); }},
        {{"set clock port rtc"}, true, [](B& b) { b.setClockPortDevice("rtc"); }},
        {{}, false, [](B& b) { b.setClockPortDevice(std::nullopt); }},
        {{"disk sounds"}, true, [](B& b) { b.diskSoundsEnabled(); }},
        {{"set disk sounds on"}, true, [](B& b) { b.setDiskSoundsEnabled(true); }},
        {{"auto warp"}, true, [](B& b) { b.autoWarpEnabled(); }},
        {{"set auto warp off"}, true, [](B& b) { b.setAutoWarpEnabled(false); }},
        {{"simons basic"}, true, [](B& b) { b.simonsBasicEnabled(); }},
        {{"set simons basic on"}, true, [](B& b) { b.setSimonsBasicEnabled(true); }},
        {{"host speed"}, true, [](B& b) { b.hostSpeedEnabled(); }},
        {{"set host speed on"}, true, [](B& b) { b.setHostSpeedEnabled(true); }},
        {{"basic quirks"}, true, [](B& b) { b.fixBasicQuirksEnabled(); }},
        {{"set basic quirks on"}, true, [](B& b) { b.setFixBasicQuirksEnabled(true); }},
        {{"multiply bug"}, true, [](B& b) { b.patchMultiplyBugEnabled(); }},
        {{"set multiply bug off"}, true, [](B& b) { b.setPatchMultiplyBugEnabled(false); }},
        {{"supercpu selector"}, true, [](B& b) { b.superCpuFirmwareSelector(); }},
        {{"supercpu firmware v2"}, true, [](B& b) { b.setSuperCpuFirmwareSelector("v2"); }},
        {{"supercpu firmware"}, true, [](B& b) { b.superCpuFirmwareAvailable(); }},
        {{"forensic image"}, true, [](B& b) { b.hasForensicImage(); }},
        {{"forensic label 9"}, true, [](B& b) { b.forensicDiskLabelForDevice(9); }},
        {{"meters shown"}, true, [](B& b) { b.showMeters(); }},
        {{"show meters on"}, true, [](B& b) { b.setShowMeters(true); }},
        // Status: port numbers become indices (1 is port 1, anything else port 2).
        {{"joystick status 0"}, true, [](B& b) { b.joystickStatusForPort(1); }},
        {{"joystick status 1"}, true, [](B& b) { b.joystickStatusForPort(0); }},
        {{"drive status 2"}, true, [](B& b) { b.driveStatusAtIndex(2); }},
        {{"drive status 1"}, true, [](B& b) { b.driveLabelAtIndex(1); }},
        {{"tape status"}, true, [](B& b) { b.tapeStatus(); }},
        {{"tape status"}, true, [](B& b) { b.tapeFilename(); }},
        {{"tapecart status"}, true, [](B& b) { b.tapecartStatus(); }},
        {{"tapecart status"}, true, [](B& b) { b.tapecartImageName(); }},
        {{"message"}, true, [](B& b) { b.loaderStatusMessage(); }},
        {{"message is error"}, true, [](B& b) { b.loaderStatusIsError(); }},
        // SIDs and the SID player.
        {{"sid count"}, true, [](B& b) { b.activeSidCount(); }},
        {{"resid"}, true, [](B& b) { b.canUseResidEngine(); }},
        {{"newsid"}, true, [](B& b) { b.usingNewSidEngine(); }},
        {{"newsid simpler"}, true, [](B& b) { b.usingNewSidSimpler(); }},
        {{"set sid count 2 54304 54336"}, true, [](B& b) { b.setSidCount(2); }},
        {{"set sid count 3 54528 54784"}, true, [](B& b) { b.setSidCount(3, 0xD500, 0xD600); }},
        {{"set sid model 1 1"}, true, [](B& b) { b.setSidModel(5, 1); }},
        {{"set sid model 2 0"}, true, [](B& b) { b.setSidModel(0, 2); }},
        {{"sid model 2"}, true, [](B& b) { b.sidModelForSid(2); }},
        {{"set newsid off"}, true, [](B& b) { b.setUsingNewSidEngine(false); }},
        {{"set newsid simpler on"}, true, [](B& b) { b.setUsingNewSidSimpler(true); }},
        {{"meters 2"}, true, [&](B& b) { b.getSidVoiceMeters(meters, 2); }},
        {{"sid player"}, true, [](B& b) { b.sidPlayerActive(); }},
        {{"previous song"}, true, [](B& b) { b.sidPreviousSong(); }},
        {{"next song"}, true, [](B& b) { b.sidNextSong(); }},
        // SuperCPU, clock and profile.
        {{"supercpu firmware"}, true, [](B& b) { b.superCpuAvailable(); }},
        {{"supercpu enabled"}, true, [](B& b) { b.superCpuEnabled(); }},
        {{"supercpu active"}, true, [](B& b) { b.superCpuActive(); }},
        {{"supercpu mhz"}, true, [](B& b) { b.superCpuMHz(); }},
        {{"toggle supercpu"}, true, [](B& b) { b.toggleSuperCpuSpeed(); }},
        {{"cpu mhz"}, false, [](B& b) { b.currentCpuMHz(); }},
        {{"profile code"}, true, [](B& b) { b.currentRomProfileCode(); }},
        // Cartridge.
        {{"cartridge status"}, true, [](B& b) { b.cartridgeLoaded(); }},
        {{"cartridge status"}, true, [](B& b) { b.cartridgeActive(); }},
        {{"cartridge status"}, true, [](B& b) { b.cartridgeTypeName(); }},
        {{"cartridge status"}, true, [](B& b) { b.cartridgeBank(); }},
        // Recording, autoinput, configuration file.
        {{"recording?"}, false, [](B& b) { b.isAVRecording(); }},
        {{"record /tmp/run.avi"}, false, [](B& b) { b.startAVRecording("/tmp/run.avi", nullptr); }},
        {{"stop recording"}, false, [](B& b) { b.stopAVRecording(); }},
        {{}, false, [](B& b) { b.startAutoinputRecording("/tmp/input.txt", nullptr); }},
        {{}, false, [](B& b) { b.startAutoinputReplay("/tmp/input.txt", nullptr); }},
        {{"cfg "}, false, [](B& b) { b.saveConfigurationInCFG(nullptr); }},
        // Drives.
        {{"drive model 8"}, false, [](B& b) { b.driveModelNameForDevice(8); }},
        {{"eject 8"}, false, [](B& b) { b.ejectDiskForDevice(8); }},
        {{"insert /d/game.d64 8"}, false, [](B& b) { b.insertDisk("/d/game.d64", 8); }},
        {{}, false, [](B& b) { b.insertDisk("", 8); }},
        {{"disk inserted 8"}, false, [](B& b) { b.hasDiskInsertedForDevice(8); }},
        {{"drive on 9"}, false, [](B& b) { b.isDriveOnForDevice(9); }},
        {{"drive options 8"}, false, [](B& b) { b.availableDriveConfigurationsForDevice(8); }},
        {{"switch drive 1571 [] 8"}, false, [](B& b) { b.switchDriveModel("1571", std::nullopt, 8); }},
        {{"switch drive 1541 [/r/1541.bin] 8"}, false, [](B& b) { b.switchDriveModel("1541", "/r/1541.bin", 8); }},
        {{}, false, [](B& b) { b.switchDriveModel(std::nullopt, "/r/1541.bin", 8); }},
        // Text selection.
        {{"selecting"}, false, [](B& b) { b.isSelectingText(); }},
        {{"active selection"}, false, [](B& b) { b.hasActiveSelection(); }},
        {{"start selection 1 2"}, false, [](B& b) { b.startSelectionAtCol(1, 2); }},
        {{"update selection 3 4"}, false, [](B& b) { b.updateSelectionAtCol(3, 4); }},
        {{"finish selection"}, false, [](B& b) { b.finishSelection(); }},
        {{"clear selection"}, false, [](B& b) { b.clearSelection(); }},
        {{"active selection", "selection range"}, false,
         [&](B& b) { b.getSelectionRangeStartCol(&range[0], &range[1], &range[2], &range[3]); }},
        {{"selection text"}, false, [](B& b) { b.getSelectionText(); }},
        // Rewind.
        {{"rewind after 0"}, false, [](B& b) { b.triggerTimeTravelRewind(); }},
        {{"forward"}, false, [](B& b) { b.triggerTimeTravelForward(); }},
        {{"travel 3 pause"}, false, [](B& b) { b.startAnimatedTimeTravelToOffsetIndex(3, true); }},
        {{"scrub -1.500000"}, false, [](B& b) { b.stepTimeTravelDelta(-1.5f); }},
        {{"animating"}, false, [](B& b) { b.isTimeTravelAnimating(); }},
        {{"budget?"}, false, [](B& b) { b.timeTravelMemoryBudgetMB(); }},
        {{"budget 134217728"}, false, [](B& b) { b.setTimeTravelMemoryBudgetMB(128); }},
        {{}, false, [](B& b) { b.setTimeTravelMemoryBudgetMB(0); }},
    };
    // A fresh Rig per row keeps each method's calls and probes apart.
    for (const Row& row : rows) {
        // Names the trace by the first expected call, or by a placeholder for rows that must not
        // reach the core.
        const std::string name = row.core_calls.empty() ? "(no core call)" : row.core_calls.front();
        SCOPED_TRACE(name);
        Rig rig;
        row.call(*rig.bridge);
        EXPECT_EQ(rig.core->calls, row.core_calls);
        // Every probe taken during the call must match the row's flag; a row with no core call
        // leaves locks empty, so nothing is checked here.
        for (const bool held : rig.locks) EXPECT_EQ(held, row.locked);
    }
}

TEST(EmulatorBridgeStatus, RecordsAndTextsAreConverted) {
    Rig rig;
    FakePlatformCore& core = *rig.core;
    EmulatorBridge& bridge = *rig.bridge;

    // Port 2 maps to index 1; active, directions 0x13 and mapping 6 come through unchanged.
    core.joystick_status = {true, 0x13, false, false, false, false, 6, "Paddles"};
    const C64JoystickStatus joystick = bridge.joystickStatusForPort(2);
    EXPECT_TRUE(joystick.active);
    EXPECT_EQ(joystick.directions, 0x13);
    EXPECT_EQ(joystick.portMapping, 6);

    // Drive index 0: present, hasDisk, writeProtected and busy pass through, noDisk stays false,
    // and the label comes from the same status record.
    core.drive_status = {true, 8, false, true, true, true, false, "DISK"};
    const C64DriveStatus drive = bridge.driveStatusAtIndex(0);
    EXPECT_TRUE(drive.present && drive.hasDisk && drive.writeProtected && drive.busy);
    EXPECT_FALSE(drive.noDisk);
    EXPECT_EQ(bridge.driveLabelAtIndex(0), "DISK");
    // An empty drive label becomes nullopt.
    core.drive_status.label.clear();
    EXPECT_EQ(bridge.driveLabelAtIndex(0), std::nullopt);

    // tapeFilename takes the name from the tape status, and tapecartImageName from the tapecart
    // status.
    core.tape_status = {true, true, false, 42, "side b.tap", true, false};
    const C64TapeStatus tape = bridge.tapeStatus();
    EXPECT_TRUE(tape.attached && tape.playing && tape.isWritable);
    EXPECT_EQ(tape.counter, 42);
    EXPECT_EQ(bridge.tapeFilename(), "side b.tap");
    core.tapecart_status = {true, true, false, "TCRT"};
    EXPECT_TRUE(bridge.tapecartStatus().active);
    EXPECT_EQ(bridge.tapecartImageName(), "TCRT");

    // Texts that may be missing are nullopt when empty.
    EXPECT_EQ(bridge.cpuJamStatusText(), std::nullopt);
    // Like the jam text, these stay nullopt while the fake hands back empty text.
    EXPECT_EQ(bridge.loaderStatusMessage(), std::nullopt);
    EXPECT_EQ(bridge.forensicDiskLabelForDevice(8), std::nullopt);
    EXPECT_EQ(bridge.driveModelNameForDevice(8), std::nullopt);
    // One fake text answers both the jam status and the selection text, so both see the same
    // string.
    core.text = "CPU JAM $02 @ $C000";
    EXPECT_EQ(bridge.cpuJamStatusText(), "CPU JAM $02 @ $C000");
    EXPECT_EQ(bridge.getSelectionText(), "CPU JAM $02 @ $C000");

    // The cartridge's type only while one is loaded; the bank widened.
    core.cartridge_status = {false, false, "EASYFLASH", -1};
    // Not loaded: no type name, even though the fake holds one.
    EXPECT_EQ(bridge.cartridgeTypeName(), std::nullopt);
    core.cartridge_status.loaded = true;
    EXPECT_EQ(bridge.cartridgeTypeName(), "EASYFLASH");
    // A bank of -1 widens to all ones in 64 bits, 0xFFFFFFFFFFFFFFFF.
    EXPECT_EQ(bridge.cartridgeBank(), 0xFFFFFFFFFFFFFFFFull);
    // Loaded but with an empty type name, the result is still nullopt.
    core.cartridge_status.type_name.clear();
    EXPECT_EQ(bridge.cartridgeTypeName(), std::nullopt);

    // Known clock-port codes map to display names; "rrnet", a code not in the list, falls back to
    // "None" just as "none" does.
    const struct {
        const char* code;
        const char* name;
    } ports[] = {{"rrnet_mk3", "RR-Net MK3"},
                 {"rtc", "RTC (Real-Time Clock)"},
                 {"silversurfer", "SilverSurfer (16550 UART)"},
                 {"none", "None"},
                 {"rrnet", "None"}};
    for (const auto& p : ports) {
        core.text = p.code;
        EXPECT_EQ(bridge.clockPortDeviceName(), p.name) << p.code;
    }

    // Model 1 is kept, while 7 comes back as 0.
    core.number = 1;
    EXPECT_EQ(bridge.sidModelForSid(0), 1);
    core.number = 7;
    EXPECT_EQ(bridge.sidModelForSid(0), 0);

    int range[4] = {0, 0, 0, 0};
    // A null out-parameter is skipped: range[1] keeps its 0, while the other three receive 1, 3
    // and 4 from the fake.
    EXPECT_TRUE(bridge.getSelectionRangeStartCol(&range[0], nullptr, &range[2], &range[3]));
    EXPECT_EQ(std::vector<int>(range, range + 4), std::vector<int>({1, 0, 3, 4}));
    // With the fake's flag cleared the call returns false, and range[1] is not written.
    core.flag = false;
    EXPECT_FALSE(bridge.getSelectionRangeStartCol(&range[0], &range[1], &range[2], &range[3]));
    EXPECT_EQ(range[1], 0);

    // Each drive option becomes a DriveConfigurationRecord with label, model name, availability
    // and ROM path kept as given.
    core.drive_options = {{"1541 stock ROMs", "1541", true, "/r/1541.bin"}, {"Software emulation", "soft", true, ""}};
    const std::vector<DriveConfigurationRecord> options = bridge.availableDriveConfigurationsForDevice(8);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "1541 stock ROMs");
    EXPECT_EQ(options[0].modelName, "1541");
    EXPECT_TRUE(options[0].available);
    EXPECT_EQ(options[0].romPath, "/r/1541.bin");
}

TEST(EmulatorBridgeStatus, VoiceMetersCopyThreePerSidForAtMostThree) {
    Rig rig;
    // Levels 0.1, 0.2 and so on by position, so each copied entry shows where it came from; the -1
    // sentinel marks entries left alone.
    for (size_t i = 0; i < rig.core->meters.size(); ++i) rig.core->meters[i] = {float(i + 1) / 10.0f, true};
    std::array<C64SidVoiceMeter, 12> meters;
    const C64SidVoiceMeter untouched{-1.0f, false};
    // Traced: counts 0 and -2 copy nothing, 1 copies 3 entries, and 3 and 5 copy 9, leaving
    // entries 9 to 11 untouched. The core is asked with the count capped at 3 but a negative count
    // passed unchanged, so 5 becomes "meters 3" and -2 stays "meters -2".
    for (const int count : {0, -2, 1, 3, 5}) {
        SCOPED_TRACE(count);
        meters.fill(untouched);
        rig.core->calls.clear();
        rig.bridge->getSidVoiceMeters(meters.data(), count);
        // Three voices per SID, for between zero and three SIDs.
        const int copied = 3 * std::clamp(count, 0, 3);
        EXPECT_EQ(rig.core->calls, std::vector<std::string>{"meters " + std::to_string(std::clamp(count, -2, 3))});
        for (int i = 0; i < 12; ++i) {
            EXPECT_FLOAT_EQ(meters[size_t(i)].level, i < copied ? float(i + 1) / 10.0f : -1.0f) << i;
        }
    }
}

// Autoinput state is fixed: nothing records or replays, and stopping either one reports false.
TEST(EmulatorBridgeStatus, FixedAnswersAndErrorCodes) {
    Rig rig;
    EmulatorBridge& bridge = *rig.bridge;
    EXPECT_FALSE(bridge.isAutoinputRecording());
    EXPECT_FALSE(bridge.stopAutoinputRecording());
    EXPECT_FALSE(bridge.isReplaying());
    EXPECT_FALSE(bridge.stopAutoinputReplay());

    struct Case {
        std::function<bool(BridgeError*)> call;
        int64_t code;
        const char* message;
    };
    // Each failure has its own code and message. An empty URL gives 3 for recordings but 2 for
    // replay; a failed recording start, A/V start or save gives 5, and a failed replay load gives
    // 4. Setting tool_result to false makes the fake refuse the A/V start and the save.
    const Case cases[] = {
        {[&](BridgeError* e) { return bridge.startAutoinputRecording("", e); }, 3, "Invalid autoinput URL"},
        {[&](BridgeError* e) { return bridge.startAutoinputRecording("/in.txt", e); }, 5,
         "Failed to start autoinput recording"},
        {[&](BridgeError* e) { return bridge.startAutoinputReplay("", e); }, 2, "Invalid autoinput URL"},
        {[&](BridgeError* e) { return bridge.startAutoinputReplay("/in.txt", e); }, 4,
         "Failed to load autoinput script"},
        {[&](BridgeError* e) { return bridge.startAVRecording("", e); }, 3, "Invalid recording URL"},
        {[&](BridgeError* e) {
             rig.core->tool_result = false;
             return bridge.startAVRecording("/run.avi", e);
         },
         5, "Failed to start A/V recording"},
        {[&](BridgeError* e) {
             rig.core->tool_result = false;
             return bridge.saveConfigurationInCFG(e);
         },
         5, "Failed to save configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        BridgeError error;
        // Set so that a message taken from the core would show; every expected message is the
        // bridge's own.
        rig.core->error_text = "the core's own text";
        EXPECT_FALSE(c.call(&error));
        // The domain is the bridge's error domain in every case.
        EXPECT_EQ(error.domain, EmulatorBridgeErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        // A null error pointer is allowed, and the call still fails.
        EXPECT_FALSE(c.call(nullptr));
    }
    // Once the fake accepts, A/V recording starts, reads as running and stops, and the save
    // succeeds.
    rig.core->tool_result = true;
    EXPECT_TRUE(bridge.startAVRecording("/run.avi", nullptr));
    EXPECT_TRUE(bridge.isAVRecording());
    EXPECT_TRUE(bridge.stopAVRecording());
    EXPECT_TRUE(bridge.saveConfigurationInCFG(nullptr));
}

TEST(EmulatorBridgeStatus, WithoutACoreEveryMethodFallsBack) {
    EmulatorBridge bridge(nullptr);
    // With no core each method returns a fixed default: speed 100, clock port "none" shown as
    // "None", firmware selector "auto", profile "ST", and a CPU clock of 0.985248 MHz.
    EXPECT_EQ(bridge.warpSpeedPercent(), 100);
    EXPECT_FALSE(bridge.cpuJamHalted());
    EXPECT_EQ(bridge.clockPortDevice(), "none");
    EXPECT_EQ(bridge.clockPortDeviceName(), "None");
    EXPECT_EQ(bridge.superCpuFirmwareSelector(), "auto");
    EXPECT_EQ(bridge.currentRomProfileCode(), "ST");
    EXPECT_DOUBLE_EQ(bridge.currentCpuMHz(), 0.985248);
    // Index 2 still yields a status, for device 10, with noDisk set.
    EXPECT_EQ(bridge.driveStatusAtIndex(2).device, 10);
    EXPECT_TRUE(bridge.driveStatusAtIndex(2).noDisk);
    EXPECT_EQ(bridge.tapeFilename(), std::nullopt);
    EXPECT_FALSE(bridge.isAVRecording());
    EXPECT_FALSE(bridge.stopAVRecording());
    EXPECT_TRUE(bridge.availableDriveConfigurationsForDevice(8).empty());
    EXPECT_FALSE(bridge.switchDriveModel("1541", "", 8));
    int range[4] = {5, 5, 5, 5};
    // Returns false, since there is no selection to report.
    EXPECT_FALSE(bridge.getSelectionRangeStartCol(&range[0], &range[1], &range[2], &range[3]));
    EXPECT_FALSE(bridge.triggerTimeTravelRewind());
    C64SidVoiceMeter meters[3] = {{0.5f, true}, {0.5f, true}, {0.5f, true}};
    // The meters stay as they were, gate still true, since there is nothing to copy from.
    bridge.getSidVoiceMeters(meters, 1);
    EXPECT_TRUE(meters[0].gate);

    BridgeError error;
    // Without a core the A/V start fails with 3, the same code an empty URL gets; the save fails
    // with 5 and "Core not initialized", and replay with 2.
    EXPECT_FALSE(bridge.startAVRecording("/run.avi", &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_FALSE(bridge.saveConfigurationInCFG(&error));
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.message, "Core not initialized");
    EXPECT_FALSE(bridge.startAutoinputReplay("/in.txt", &error));
    EXPECT_EQ(error.code, 2);
}

// A program at $C000 that is a JAM opcode stops the machine for good: the
// bridge reports it, with the opcode and the address, until a reset.
TEST(EmulatorBridgeStatus, AJamOnTheRealCoreIsReportedUntilAReset) {
    vantrel::test::ScratchDir dir;
    vantrel::test::ManualClock clock;
    // The real platform core, on a scratch directory and a manual clock, so the jam comes from
    // actual emulation rather than from the fake.
    auto owned = std::make_unique<vantrel::apple::ApplePlatformCore>(vantrel::test::scratch_platform_options(dir, clock));
    // A raw pointer is kept before ownership moves into the bridge, so the test can still reach
    // the machine.
    vantrel::apple::ApplePlatformCore* core = owned.get();
    EmulatorBridge bridge(std::move(owned));
    ASSERT_TRUE(bridge.initializeWithError(nullptr));
    bridge.start();
    // Before the program runs, the machine is not jammed and there is no text.
    EXPECT_FALSE(bridge.cpuJamHalted());
    EXPECT_EQ(bridge.cpuJamStatusText(), std::nullopt);

    // Placed as a program file for $C000 would be, and started there.
    C64& machine = *core->machine();
    // One byte at $C000 with the program counter pointed at it; nothing else of a program load is
    // needed.
    machine.memory->write_byte_no_io(0xC000, 0x02);
    machine.cpu->PC = 0xC000;
    // Warp on, then at most one frame, which the checks below require to be enough to hit the JAM.
    bridge.setWarpMode(true);
    bridge.runFrameAtMost(1);
    EXPECT_TRUE(bridge.cpuJamHalted());
    // The text gives the opcode and address in hex; the loader status carries the same text and is
    // flagged as an error.
    EXPECT_EQ(bridge.cpuJamStatusText(), "CPU JAM $02 @ $C000");
    EXPECT_EQ(bridge.loaderStatusMessage(), "CPU JAM $02 @ $C000");
    EXPECT_TRUE(bridge.loaderStatusIsError());

    // A soft reset clears the jam and the loader message.
    bridge.softReset();
    EXPECT_FALSE(bridge.cpuJamHalted());
    EXPECT_EQ(bridge.loaderStatusMessage(), std::nullopt);
}
