// The bridge's media, SID-player, SuperCPU and ROM-profile, swapper, disk,
// tape and datasette families against a recording core.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_log.h"
#include "tests/platform/bridge_lock_probe.h"
#include "tests/platform/fake_platform_core.h"

using vantrel::test::FakePlatformCore;

namespace {

// Fixture over the fake core and its bridge that also captures, in order, every line the
// platform's system log receives. Each Rig installs its own sink, so a Rig built per case starts
// with an empty log.
struct Rig : vantrel::test::FakeCoreBridge {
    Rig() {
        // The sink holds this, so it writes into this Rig's log for as long as it stays installed.
        vantrel::apple::set_system_log_sink([this](const std::string& line) { log.push_back(line); });
    }
    // The sink is replaced by nullptr in the destructor body, which runs before log is destroyed,
    // so no later log line can reach a vector that is gone.
    ~Rig() { vantrel::apple::set_system_log_sink(nullptr); }
    std::vector<std::string> log;
};

}  // namespace

// Each command's log line comes first, then its one core call, made while
// the bridge's mutex is held.
TEST(EmulatorBridgeMedia, CommandsLogAndReachTheCore) {
    // One command under test: call drives the bridge, log is the first line it must write (null
    // when it must write none), and core is the single entry the fake records.
    struct Case {
        std::function<void(EmulatorBridge&)> call;
        const char* log;  // null: none
        const char* core;
    };
    // Shared by every case that takes an error out-parameter; its contents are not checked here,
    // only the log and the core call.
    BridgeError e;
    // Two methods share one core call: magicLoadFile and bootUpFile both log "Fresh Start and Run"
    // and record "magic". loadDisk's log names drive 9 while its core entry carries only the path,
    // and loadSID's entry ends in 0.
    const Case cases[] = {
        {[&](EmulatorBridge& b) { b.magicLoadFile("/g.d64", &e); }, "[EmulatorBridge] Fresh Start and Run file: /g.d64",
         "magic /g.d64"},
        {[&](EmulatorBridge& b) { b.bootUpFile("/g.d64", &e); }, "[EmulatorBridge] Fresh Start and Run file: /g.d64",
         "magic /g.d64"},
        {[&](EmulatorBridge& b) { b.loadDisk("/g.d64", 9, &e); }, "[EmulatorBridge] Loading disk: /g.d64 to drive 9",
         "disk /g.d64"},
        {[&](EmulatorBridge& b) { b.loadCartridge("/c.crt", &e); }, "[EmulatorBridge] Loading cartridge: /c.crt",
         "crt /c.crt"},
        {[&](EmulatorBridge& b) { b.loadTape("/t.zip", &e); }, "[EmulatorBridge] Loading tape: /t.zip", "tap /t.zip"},
        {[&](EmulatorBridge& b) { b.loadSID("/s.sid", &e); }, "[EmulatorBridge] Loading SID: /s.sid", "sid /s.sid 0"},
        {[&](EmulatorBridge& b) { b.loadTapecart("/t.tcrt", &e); }, "[EmulatorBridge] Loading tapecart: /t.tcrt",
         "tcrt /t.tcrt"},
        {[&](EmulatorBridge& b) { b.attachTape("/t.tap", &e); }, "[EmulatorBridge] Attaching tape: /t.tap",
         "attach /t.tap"},
        {[](EmulatorBridge& b) { b.detachTape(); }, "[EmulatorBridge] Detaching tape", "detach tape"},
        {[](EmulatorBridge& b) { b.datasettePlay(); }, "[EmulatorBridge] Datasette PLAY", "datasette play"},
        {[](EmulatorBridge& b) { b.datasetteStop(); }, "[EmulatorBridge] Datasette STOP", "datasette stop"},
        {[](EmulatorBridge& b) { b.datasetteRecord(); }, "[EmulatorBridge] Datasette RECORD", "datasette record"},
        {[](EmulatorBridge& b) { b.datasetteRewind(); }, "[EmulatorBridge] Datasette REWIND", "datasette rewind"},
        {[](EmulatorBridge& b) { b.datasetteFastForward(); }, "[EmulatorBridge] Datasette FAST FORWARD",
         "datasette fast forward"},
        {[](EmulatorBridge& b) { b.datasetteResetCounter(); }, "[EmulatorBridge] Datasette RESET COUNTER",
         "datasette reset counter"},
        {[](EmulatorBridge& b) { b.prepareMagicLoadAndRun(); },
         "[EmulatorBridge] Prepared clean state for Fresh Start and Run", "prepare"},
        {[](EmulatorBridge& b) { b.loadFromDiskFile("GAME", true); }, nullptr, "from disk GAME run"},
        {[](EmulatorBridge& b) { b.diskSwapperSelectSlot(3); }, nullptr, "swap 3"},
        {[](EmulatorBridge& b) { b.diskSwapperSelectNext(); }, nullptr, "swap next"},
        {[](EmulatorBridge& b) { b.diskSwapperSelectPrev(); }, nullptr, "swap previous"},
        {[](EmulatorBridge& b) { b.setDiskSwapperAutoDetection(false); }, nullptr, "auto detection off"},
        {[](EmulatorBridge& b) { b.sidNextSong(); }, nullptr, "next song"},
        {[](EmulatorBridge& b) { b.sidPreviousSong(); }, nullptr, "previous song"},
        {[](EmulatorBridge& b) { b.setRomProfileWithRebootCode("jd"); }, nullptr, "profile jd"},
        {[](EmulatorBridge& b) { b.selectMagicLoadRomProfileForMediaName("G.D64", true); }, nullptr,
         "select profile G.D64 keep"},
    };
    // A new Rig per case, so the fake's calls, the log and locks all start empty and nothing
    // carries over between commands.
    for (const Case& c : cases) {
        Rig rig;
        std::vector<bool> locks;
        // The fake runs probe from inside its calls; each run asks from a second thread whether
        // the bridge's mutex is held, so locks gets one entry per probed call.
        rig.core->probe = [&] { locks.push_back(BridgeLockProbe::held(*rig.bridge)); };
        c.call(*rig.bridge);
        // Labels any failure below with the expected core entry, since one loop covers all cases.
        SCOPED_TRACE(c.core);
        EXPECT_EQ(rig.core->calls, std::vector<std::string>{c.core});
        // Exactly one probe, and it found the mutex held: a command that called the core twice, or
        // without the lock, fails here.
        EXPECT_EQ(locks, std::vector<bool>{true});
        // Only the first log line is compared, so a command may log more after it; a null log
        // demands no line at all.
        if (c.log) {
            ASSERT_FALSE(rig.log.empty());
            EXPECT_EQ(rig.log.front(), c.log);
        } else {
            EXPECT_TRUE(rig.log.empty());
        }
    }
}

// These answers come from the bridge alone. Next-disk attach, its check and drive activity all
// report false for device 8. The profile display name is looked up by code: nullopt gives
// "Unknown" and "JD" gives "JiffyDOS". The fake's call list stays empty.
TEST(EmulatorBridgeMedia, FixedAnswersNeedNoCore) {
    Rig rig;
    EXPECT_FALSE(rig.bridge->attachNextDiskImageForDevice(8));
    EXPECT_FALSE(rig.bridge->canAttachNextDiskForDevice(8));
    EXPECT_FALSE(rig.bridge->isDriveActive());
    EXPECT_EQ(rig.bridge->romProfileDisplayNameForCode(std::nullopt), "Unknown");
    EXPECT_EQ(rig.bridge->romProfileDisplayNameForCode("JD"), "JiffyDOS");
    EXPECT_TRUE(rig.core->calls.empty());
}

// Text getters turn the fake's empty strings into nullopt, and diskDirectory gives nullopt rather
// than an empty list while the fake has no directory.
TEST(EmulatorBridgeMedia, TextsAreNoneWhenEmpty) {
    Rig rig;
    EXPECT_EQ(rig.bridge->sidTuneName(), std::nullopt);
    EXPECT_EQ(rig.bridge->diskName(), std::nullopt);
    EXPECT_EQ(rig.bridge->diskFileName(), std::nullopt);
    EXPECT_EQ(rig.bridge->diskDirectory(), std::nullopt) << "no disk: none, not an empty list";
    // With a tune set, the strings and song numbers pass through as they are; sidTuneReleased
    // stays nullopt because the fake is given no release text.
    rig.core->tune_name = "TUNE";
    rig.core->tune_author = "ME";
    rig.core->tune_song = 2;
    rig.core->tune_songs = 5;
    EXPECT_EQ(rig.bridge->sidTuneName(), "TUNE");
    EXPECT_EQ(rig.bridge->sidTuneAuthor(), "ME");
    EXPECT_EQ(rig.bridge->sidTuneReleased(), std::nullopt);
    EXPECT_EQ(rig.bridge->sidCurrentSong(), 2);
    EXPECT_EQ(rig.bridge->sidTotalSongs(), 5);

    // diskName and diskFileName both read the fake's single text field, so both come back as "MY
    // DISK".
    rig.core->text = "MY DISK";
    rig.core->directory = {{"GAME", "PRG", 0}, {"NOTES", "SEQ", 0}};
    EXPECT_EQ(rig.bridge->diskName(), "MY DISK");
    EXPECT_EQ(rig.bridge->diskFileName(), "MY DISK");
    const auto entries = rig.bridge->diskDirectory();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].name, "NOTES");
    EXPECT_EQ((*entries)[1].type, "SEQ");
}

TEST(EmulatorBridgeMedia, SwapperSlotsLeaveOutSlotsWithoutInfo) {
    Rig rig;
    // The middle slot has an empty label and path and is dropped; the survivors keep their core
    // indices 0 and 2 rather than being renumbered 0 and 1.
    rig.core->swapper_slots = {{"Disk 1", "/a.d64", false}, {"", "", false}, {"Disk 3", "/c.d64", true}};
    rig.core->swapper_active = 2;
    const std::vector<DiskSwapperSlotRecord> slots = rig.bridge->diskSwapperSlots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].index, 0);
    EXPECT_EQ(slots[1].index, 2);
    EXPECT_EQ(slots[1].label, "Disk 3");
    EXPECT_EQ(slots[1].path, "/c.d64");
    EXPECT_TRUE(slots[1].writeProtected);
    EXPECT_EQ(rig.bridge->diskSwapperActiveSlot(), 2);
    // A slot of -1 is refused with false before the core is called, as the empty call list then
    // confirms.
    EXPECT_FALSE(rig.bridge->diskSwapperSelectSlot(-1));
    EXPECT_TRUE(rig.core->calls.empty()) << "a negative slot never reaches the core";
}

TEST(EmulatorBridgeMedia, RomProfilesPassThrough) {
    Rig rig;
    // Each profile is copied field by field into a RomProfileRecord (code, name, available), and
    // the list of available codes passes through unchanged.
    rig.core->profiles = {{"ST", "Stock Kernal", false}, {"SK", "SoftKernal", true}};
    rig.core->profile_codes = {"SK"};
    const std::vector<RomProfileRecord> all = rig.bridge->allRomProfiles();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].code, "SK");
    EXPECT_EQ(all[1].name, "SoftKernal");
    EXPECT_TRUE(all[1].available);
    EXPECT_EQ(rig.bridge->availableRomProfileCodes(), std::vector<std::string>{"SK"});

    // A bridge built with no core answers with defaults: no profiles, and auto-detection reported
    // as on.
    EmulatorBridge coreless(nullptr);
    EXPECT_TRUE(coreless.allRomProfiles().empty());
    EXPECT_TRUE(coreless.diskSwapperAutoDetection());
}

// A tune or a start may switch the machine's video standard; the frame
// record follows the core after every frame and media load.
TEST(EmulatorBridgeMedia, FrameSizeFollowsTheCore) {
    Rig rig;
    ASSERT_TRUE(rig.bridge->initializeWithError(nullptr));
    rig.bridge->start();
    // Traced: after a frame the fake reports height 248, the returned frame carries 248, and
    // videoStandard becomes 1.
    rig.core->dims.height = 248;
    const C64VideoFrame frame = rig.bridge->runFrame();
    EXPECT_EQ(frame.height, 248);
    EXPECT_EQ(rig.bridge->videoStandard(), 1);

    // media_result makes the fake accept the load. The new height 272 must show in frameHeight
    // right after loadSID, with no frame run, and videoStandard turns to 0.
    rig.core->media_result = true;
    rig.core->dims.height = 272;
    ASSERT_TRUE(rig.bridge->loadSID("/pal.sid", nullptr));
    EXPECT_EQ(rig.bridge->frameHeight(), 272);
    EXPECT_EQ(rig.bridge->videoStandard(), 0);
}

// A program file holds at most 65,538 bytes: a longer file is not read
// whole, and the core refuses what it is handed.
TEST(EmulatorBridgeMedia, LoadPrgReadsNoMoreThanAProgramHolds) {
    Rig rig;
    // The file lands in gtest's temporary directory and is removed at the end.
    const std::string path = testing::TempDir() + "bridge_media_huge.prg";
    {
        std::ofstream out(path, std::ios::binary);
        // 100,000 bytes, well past the 65,538 a program may hold; the core's record below shows
        // only the length handed over, not the bytes.
        const std::string block(100000, '\xEA');
        out.write(block.data(), std::streamsize(block.size()));
    }
    BridgeError error;
    EXPECT_FALSE(rig.bridge->loadPRG(path, false, &error));
    // The fake records the byte count it was handed: 65,539, one past the largest program. The
    // bridge stops reading there instead of loading all 100,000 bytes, and the core can still tell
    // the file is too long.
    EXPECT_EQ(rig.core->calls, std::vector<std::string>{"prg 65539"});
    // The refusal surfaces as false with error code 4.
    EXPECT_EQ(error.code, 4);
    std::remove(path.c_str());
}

TEST(EmulatorBridgeMedia, StartStatusComesFromTheCore) {
    Rig rig;
    rig.core->start_status = {false, true, "failed to load disk image: /x.d64"};
    // finished, failed and the error text are copied from the fake's start status.
    const vantrel::apple::MediaStartStatus status = rig.bridge->mediaStartStatus();
    EXPECT_FALSE(status.finished);
    EXPECT_TRUE(status.failed);
    EXPECT_EQ(status.error, "failed to load disk image: /x.d64");
    // A bridge without a core reports its start as finished.
    EXPECT_TRUE(EmulatorBridge(nullptr).mediaStartStatus().finished);
}
