// Saved states through the platform core and the bridge, on the real machine
// in a fresh documents root with no ROM image anywhere.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/snapshot.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"
#include "platform/apple/platform_log.h"
#include "support/sid_file.h"
#include "support/tape_builder.h"
#include "tests/platform/fake_platform_core.h"
#include "tests/platform/platform_test_support.h"

using vantrel::apple::ApplePlatformCore;
using vantrel::apple::PlatformOptions;
using vantrel::test::ScopedEnv;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'p', 'i', 'c'};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

size_t entries_in(const std::string& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::unique_ptr<ApplePlatformCore> make_core(const ScratchDir& dir) {
    PlatformOptions options;
    options.data_dir = dir / "data";
    options.resources_dir = dir / "no-resources";
    return std::make_unique<ApplePlatformCore>(std::move(options));
}

std::string made(const std::string& folder) {
    fs::create_directories(folder);
    return folder;
}

class LogCapture {
public:
    LogCapture() {
        vantrel::apple::set_system_log_sink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { vantrel::apple::set_system_log_sink(nullptr); }
    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
    std::vector<std::string> lines;
};

// A bridge over a real core, started, with its own temporary and state folders.
struct BridgeRig {
    ScratchDir dir;
    ScopedEnv tmp{"TMPDIR", made(dir / "tmp")};
    ScopedEnv state{"VANTREL_STATE_DIR", dir / "state"};
    ApplePlatformCore* core = nullptr;
    std::unique_ptr<EmulatorBridge> bridge;

    BridgeRig() {
        auto owned = make_core(dir);
        core = owned.get();
        bridge = std::make_unique<EmulatorBridge>(std::move(owned));
        BridgeError error;
        EXPECT_TRUE(bridge->initializeWithError(&error)) << error.message;
        bridge->setWarpMode(true);
        bridge->start();
    }
    ~BridgeRig() {
        Snapshot::csf_directory.clear();
        snapshot_media::set_documents_root("");
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) bridge->runFrameAtMost(1);
    }
    std::string screen() { return bridge->getScreenText(); }
    // Types the text and runs frames until it has all been typed.
    void type(const std::string& text) {
        bridge->typeString(text);
        frames(int(text.size()) * 8 + 30);
    }
};

}  // namespace

TEST(PlatformStates, TheCorePassesStatesInMemoryWithoutAnyFile) {
    BridgeRig rig;
    ApplePlatformCore& core = *rig.core;
    // No temporary folder at all: nothing is written for a state.
    ScopedEnv no_tmp("TMPDIR", rig.dir / "missing");
    const size_t private_entries = entries_in(rig.dir / "data/.private");
    Bytes first, second;
    ASSERT_TRUE(core.saveState(first, &kPng)) << core.lastOperationError();
    ASSERT_TRUE(core.saveState(second, nullptr));
    EXPECT_EQ(std::string(first.begin(), first.begin() + 8), "VANTREL1");
    EXPECT_GT(first.size(), second.size());  // the preview rides inside
    ASSERT_TRUE(core.loadState(second, false, ""));
    EXPECT_EQ(entries_in(rig.dir / "tmp"), 0u);
    EXPECT_EQ(entries_in(rig.dir / "data/.private"), private_entries);

    EXPECT_FALSE(core.loadState({}, false, ""));
    EXPECT_EQ(core.lastOperationError(), "invalid or empty snapshot state");
    EXPECT_FALSE(core.loadState(Bytes{'V', 'A', 'N', 'T', 'R', 'E', 'L', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, ""));
    EXPECT_EQ(core.lastOperationError(), "unsupported snapshot version");
    EXPECT_FALSE(core.lastOperationRequiresConfirmation());
}

TEST(PlatformStates, MediaOfAStateFromMemoryAreNotLookedForInTheTemporaryFolder) {
    BridgeRig rig;
    vantrel::test::KernalTapeBuilder tape;
    tape.leader(100).program(0x0801, {1, 2, 3});
    const Bytes tap = vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses));
    write_file(rig.dir / "tmp/x.tap", tap);
    Bytes state;
    ASSERT_TRUE(rig.core->saveState(state, nullptr));
    state.resize(66712);
    const Bytes med = {'M', 'E', 'D', '0', 26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                       1, 5, 0, 'x', '.', 't', 'a', 'p', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       'E', 'N', 'D', '0', 0, 0, 0, 0};
    state.insert(state.end(), med.begin(), med.end());
    EXPECT_FALSE(rig.bridge->quickRestoreStateData(&state));
    EXPECT_EQ(rig.core->lastOperationError(), "missing required media:\n- datasette tape: x.tap");
    // Beside the slots, the documents root vouches for it.
    write_file(Snapshot::csf_directory + "x.tap", tap);
    EXPECT_TRUE(rig.bridge->quickRestoreStateData(&state)) << rig.core->lastOperationError();
}

TEST(PlatformStates, BothPortsEmptyGiveThePrimaryPortTheGamepad) {
    BridgeRig rig;
    C64& machine = *rig.core->machine();
    machine.set_snapshot_control_port_mapping(0, 0);
    machine.set_snapshot_control_port_mapping(1, 0);
    machine.set_snapshot_primary_joystick_port(1);
    Bytes state;
    ASSERT_TRUE(rig.core->saveState(state, nullptr));
    rig.core->setControlPortMapping(1, 6);
    ASSERT_TRUE(rig.core->loadState(state, false, ""));
    EXPECT_EQ(rig.core->controlPortMapping(0), 0);
    EXPECT_EQ(rig.core->controlPortMapping(1), 4);
}

TEST(PlatformStates, SlotPathsNeedAMachine) {
    ScratchDir dir;
    auto core = make_core(dir);
    EXPECT_EQ(core->makeNextSnapshotPath(), "");
    EXPECT_EQ(core->findLatestSnapshotPath(), "");
    EXPECT_TRUE(core->listSnapshots(0).empty());
    EXPECT_FALSE(core->deleteSnapshot("x"));
    EXPECT_EQ(core->lastOperationError(), "emulator is not initialized");
}

TEST(PlatformStates, StateFilesWithTheirPreviews) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    const std::string path = rig.dir / "saves/one.csf";
    fs::create_directories(rig.dir / "saves");
    BridgeError error;
    ASSERT_TRUE(bridge.saveState(path, &kPng, &error)) << error.message;
    EXPECT_EQ(read_file(rig.dir / "saves/one.png"), kPng);
    const Bytes written = read_file(path);
    ASSERT_GT(written.size(), 8u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "VANTREL1");

    // An empty preview writes no picture and leaves an older one alone.
    const Bytes empty;
    ASSERT_TRUE(bridge.saveState(path, &empty, &error));
    EXPECT_EQ(read_file(rig.dir / "saves/one.png"), kPng);

    // A picture that cannot be written fails the call; the state stays.
    fs::remove(path);
    fs::create_directories(rig.dir / "saves/two.png");
    EXPECT_FALSE(bridge.saveState(rig.dir / "saves/two.csf", &kPng, &error));
    EXPECT_EQ(error.code, kBridgeErrorSaveFailed);
    EXPECT_EQ(error.message, "Failed to write state preview");
    EXPECT_TRUE(fs::exists(rig.dir / "saves/two.csf"));
    EXPECT_FALSE(bridge.saveState(rig.dir / "no-folder/x.csf", &error));
    EXPECT_EQ(error.message, "Failed to write state file");

    EXPECT_FALSE(bridge.loadStateAtURL(rig.dir / "saves/none.csf", false, &error));
    EXPECT_EQ(error.code, kBridgeErrorFileMissing);
    EXPECT_EQ(error.message, "State file not found");
    EXPECT_TRUE(bridge.loadState(rig.dir / "saves/two.csf", &error)) << error.message;
    EXPECT_FALSE(bridge.quickRestoreStateData(nullptr));
    const auto quick = bridge.quickSaveStateData();
    ASSERT_TRUE(quick.has_value());
    EXPECT_TRUE(bridge.quickRestoreStateData(&*quick));
    EXPECT_EQ(entries_in(rig.dir / "tmp"), 0u);
}

// A loaded state shows the picture it was saved with at once, before any
// frame runs (the machine may stand paused); one without a picture leaves
// the picture as it was.
TEST(PlatformStates, ALoadedStateShowsItsPictureAtOnce) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    auto picture = [&] {
        const C64VideoFrame f = bridge.currentFrameBuffer();
        const auto* p = reinterpret_cast<const uint32_t*>(f.pixels);
        return std::vector<uint32_t>(p, p + size_t(f.width) * size_t(f.height));
    };
    rig.frames(5);
    rig.type("A=1234\n");
    const std::vector<uint32_t> saved = picture();
    Bytes png;
    ASSERT_TRUE(vantrel::apple::encode_png_rgba(saved.data(), 384, 272, 384 * 4, png, nullptr));
    const std::string with = rig.dir / "with.csf";
    const std::string without = rig.dir / "without.csf";
    BridgeError error;
    ASSERT_TRUE(bridge.saveState(with, &png, &error)) << error.message;
    ASSERT_TRUE(bridge.saveState(without, nullptr, &error)) << error.message;
    rig.type("A=999\n");
    const std::vector<uint32_t> changed = picture();
    ASSERT_NE(changed, saved);

    bridge.pause();
    ASSERT_TRUE(bridge.loadStateAtURL(without, false, &error)) << error.message;
    EXPECT_EQ(picture(), changed);
    ASSERT_TRUE(bridge.loadStateAtURL(with, false, &error)) << error.message;
    EXPECT_EQ(picture(), saved);
    bridge.runFrame();  // paused: no frame runs
    EXPECT_EQ(picture(), saved);
}

// A state whose picture's compressed data is damaged still loads (the
// machine is whole without it); the picture is refused, the one shown stays,
// and the cause reaches the strip and the caller.
TEST(PlatformStates, AStateWithADamagedPictureLoadsWithoutItAndSaysWhy) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    rig.frames(5);
    rig.type("A=1234\n");
    const C64VideoFrame frame = bridge.currentFrameBuffer();
    Bytes png;
    ASSERT_TRUE(vantrel::apple::encode_png_rgba(reinterpret_cast<const uint32_t*>(frame.pixels), frame.width,
                                                frame.height, frame.bytesPerRow, png, nullptr));
    const std::string path = rig.dir / "damaged.csf";
    BridgeError error;
    ASSERT_TRUE(bridge.saveState(path, &png, &error)) << error.message;
    // One byte of the picture's compressed rows flipped, inside the state.
    Bytes state = read_file(path);
    const auto idat = std::search(state.begin(), state.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, state.end());
    idat[4 + 40] ^= 0xFF;
    write_file(path, state);
    rig.type("A=999\n");
    const C64VideoFrame now = bridge.currentFrameBuffer();
    const auto* shown = reinterpret_cast<const uint32_t*>(now.pixels);
    const std::vector<uint32_t> before(shown, shown + size_t(now.width) * size_t(now.height));

    ASSERT_TRUE(bridge.loadStateAtURL(path, false, &error)) << error.message;
    EXPECT_EQ(std::vector<uint32_t>(shown, shown + before.size()), before);
    // zlib's words for the damage follow.
    const std::string cause = "cannot read picture: IDAT: ";
    EXPECT_EQ(rig.core->lastOperationNotice().rfind("its picture is not shown: " + cause, 0), 0u)
        << rig.core->lastOperationNotice();
    EXPECT_EQ(rig.core->transientStatusMessage().rfind("State loaded without its picture: " + cause, 0), 0u)
        << rig.core->transientStatusMessage();
    EXPECT_TRUE(rig.core->transientStatusIsError());
    rig.type("PRINT A\n");
    EXPECT_NE(rig.screen().find(" 1234"), std::string::npos) << rig.screen();
    // The next load that has nothing to refuse leaves no notice behind.
    ASSERT_TRUE(bridge.saveState(rig.dir / "plain.csf", nullptr, &error)) << error.message;
    ASSERT_TRUE(bridge.loadStateAtURL(rig.dir / "plain.csf", false, &error)) << error.message;
    EXPECT_EQ(rig.core->lastOperationNotice(), "");
}

TEST(PlatformStates, TheRomQuestionIsCodeSixThenTheFallbackLoads) {
    BridgeRig rig;
    auto quick = rig.bridge->quickSaveStateData();
    ASSERT_TRUE(quick.has_value());
    Bytes state = *quick;
    state[66712 + 8 + 13] = 0;  // CFG0 names the stock profile; its ROMs are missing
    const std::string path = rig.dir / "stock.csf";
    write_file(path, state);

    BridgeError error;
    EXPECT_FALSE(rig.bridge->loadStateAtURL(path, false, &error));
    EXPECT_EQ(error.code, kBridgeErrorNeedsRomFallback);
    EXPECT_EQ(error.message,
              "Snapshot requires unavailable ROMs:\n- C64 ROM profile stock\n\nLoad anyway with the current ROMs?");
    EXPECT_TRUE(rig.bridge->loadStateAtURL(path, true, &error)) << error.message;

    write_file(path, Bytes{'V', 'A', 'N', 'T', 'R', 'E', 'L', '1', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(rig.bridge->loadStateAtURL(path, true, &error));
    EXPECT_EQ(error.code, kBridgeErrorLoadRefused);
    EXPECT_EQ(error.message, "stock.csf: unsupported snapshot version");
}

TEST(PlatformStates, TheAutosuspendStateLoadsUpToThreeHundredSecondsOld) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    LogCapture log;
    EXPECT_FALSE(bridge.restoreAutosuspendStateIfAvailable());
    EXPECT_TRUE(log.lines.empty());

    ASSERT_TRUE(bridge.saveAutosuspendState());
    const std::string path = state_file_url("autosuspend.csf");
    EXPECT_EQ(path, (fs::path(rig.dir / "state") / "autosuspend.csf").string());
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(path, now - std::chrono::seconds(300));
    EXPECT_TRUE(bridge.restoreAutosuspendStateIfAvailable());
    EXPECT_TRUE(bridge.restoreAutosuspendStateIfAvailable());  // never deleted
    fs::last_write_time(path, now - std::chrono::seconds(301));
    log.lines.clear();
    EXPECT_FALSE(bridge.restoreAutosuspendStateIfAvailable());
    EXPECT_EQ(log.count("[EmulatorBridge] Autosuspend state too old (301s), booting fresh"), 1);
    EXPECT_TRUE(fs::exists(path));
}

// Where the state folder cannot be written at the start (a read-only file
// system), no note of a failed write could be left there either: the state
// restored is said not to be the last session's. Run in a child with a
// mount namespace of its own; skipped where the mount is refused.
TEST(PlatformStates, AStateFolderThatCannotBeWrittenIsSaidAtTheStart) {
    BridgeRig rig;
    ASSERT_TRUE(rig.bridge->saveAutosuspendState());
    const std::string folder = rig.dir / "state";
    constexpr int kNoMount = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::_exit(kNoMount);
        }
        const bool restored = rig.bridge->restoreAutosuspendStateIfAvailable();
        const bool said = rig.bridge->lastSessionNotKept() == "the state folder cannot be written (Read-only file system)";
        ::_exit(restored && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Where it can, nothing is said.
    EXPECT_TRUE(rig.bridge->restoreAutosuspendStateIfAvailable());
    EXPECT_EQ(rig.bridge->lastSessionNotKept(), "");
}

// A state holds the machine, not the tune player driving it: restored, it
// would sit in the player's loop, deaf to keys. While a tune plays no
// autosuspend state is kept (an older one goes, so the next start boots
// afresh) nor a manual one taken, and a state loaded over a tune ends the
// player: the loaded machine answers the keyboard.
TEST(PlatformStates, NoStateIsKeptOfAPlayingTune) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    rig.type("A=7\n");
    const std::optional<std::vector<uint8_t>> basic = bridge.quickSaveStateData();
    ASSERT_TRUE(basic);
    ASSERT_TRUE(bridge.saveAutosuspendState());
    const std::string path = state_file_url("autosuspend.csf");
    ASSERT_TRUE(fs::exists(path));

    vantrel::test::SidFileSpec tune;
    tune.data = {0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x20, 0xD0, 0x60};
    tune.play_address = 0x1006;
    ASSERT_TRUE(bridge.loadSID(vantrel::test::write_sid_file(rig.dir / "t.sid", tune), nullptr));
    rig.frames(10);
    ASSERT_TRUE(bridge.sidPlayerActive());
    LogCapture log;
    EXPECT_FALSE(bridge.saveAutosuspendState());
    EXPECT_EQ(log.count("[EmulatorBridge] A SID tune plays: no autosuspend state kept"), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(bridge.restoreAutosuspendStateIfAvailable());
    // Nor is a manual one taken.
    EXPECT_FALSE(bridge.saveManualState());
    EXPECT_EQ(log.count("[EmulatorBridge] A SID tune plays: no manual state taken"), 1);
    EXPECT_EQ(bridge.latestManualSnapshotURLIfAvailable(), "");

    ASSERT_TRUE(bridge.quickRestoreStateData(&*basic));
    EXPECT_FALSE(bridge.sidPlayerActive());
    rig.type("PRINT A\n");
    EXPECT_NE(rig.screen().find("PRINT A\n 7\n"), std::string::npos) << rig.screen();
}

TEST(PlatformStates, ManualSnapshotsAreNumberedListedAndDeleted) {
    BridgeRig rig;
    EmulatorBridge& bridge = *rig.bridge;
    EXPECT_EQ(bridge.latestManualSnapshotURLIfAvailable(), "");
    EXPECT_FALSE(bridge.restoreManualStateIfAvailable());
    ASSERT_TRUE(bridge.saveManualStateWithPreview(&kPng));
    ASSERT_TRUE(bridge.saveManualState());
    const std::string slots = Snapshot::csf_directory;
    EXPECT_EQ(slots, (fs::path(rig.dir / "data") / "csf").string() + "/");
    EXPECT_TRUE(fs::exists(slots + "vantrel000.csf"));
    EXPECT_TRUE(fs::exists(slots + "vantrel000.png"));
    EXPECT_TRUE(fs::exists(slots + "vantrel001.csf"));

    const std::vector<SnapshotListRecord> list = bridge.manualSnapshotList();
    ASSERT_EQ(list.size(), 2u);
    for (const SnapshotListRecord& r : list) {
        if (r.path == slots + "vantrel000.csf") EXPECT_EQ(r.previewPath, slots + "vantrel000.png");
        else EXPECT_EQ(r.previewPath, "");
        EXPECT_GT(r.modifiedMs, 0);
    }
    EXPECT_FALSE(bridge.latestManualSnapshotURLIfAvailable().empty());
    EXPECT_TRUE(bridge.restoreManualStateIfAvailable());

    BridgeError error;
    EXPECT_FALSE(bridge.deleteManualStateAtURL("", &error));
    EXPECT_EQ(error.code, kBridgeErrorFileMissing);
    EXPECT_EQ(error.message, "State file not found");
    // Only slot files of the slot folder: a path leading elsewhere is refused.
    const std::string outside = rig.dir / "victim.csf";
    write_file(outside, {1});
    const std::string traversal = slots + "../../victim.csf";
    EXPECT_FALSE(bridge.deleteManualStateAtURL(traversal, &error));
    EXPECT_EQ(error.code, kBridgeErrorLoadRefused);
    EXPECT_EQ(error.message, "failed to delete snapshot: " + traversal);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(bridge.deleteManualStateAtURL(slots + "vantrel000.csf", &error));
    EXPECT_FALSE(fs::exists(slots + "vantrel000.csf"));
    EXPECT_FALSE(fs::exists(slots + "vantrel000.png"));
}

TEST(PlatformStates, TheLegacyManualStateIsTheFallback) {
    ScratchDir dir;
    ScopedEnv state("VANTREL_STATE_DIR", dir / "state");
    auto owned = std::make_unique<vantrel::test::FakePlatformCore>();
    vantrel::test::FakePlatformCore* core = owned.get();
    EmulatorBridge bridge(std::move(owned));
    EXPECT_EQ(bridge.latestManualSnapshotURLIfAvailable(), "");
    const std::string legacy = state_file_url("manual_state.csf");
    write_file(legacy, {1});
    EXPECT_EQ(bridge.latestManualSnapshotURLIfAvailable(), legacy);
    core->latest_snapshot_path = "/somewhere/vantrel003.csf";
    EXPECT_EQ(bridge.latestManualSnapshotURLIfAvailable(), "/somewhere/vantrel003.csf");
    core->snapshot_entries = {{"n", "/a/vantrel000.csf", "", 5, {}}};
    const auto list = bridge.manualSnapshotList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].previewPath, "");
    EXPECT_EQ(list[0].modifiedMs, 5);
}

TEST(PlatformStates, ARunningProgramKeepsItsVariablesAcrossAState) {
    Bytes state;
    {
        BridgeRig rig;
        rig.frames(5);
        rig.type("10 A=A+1:GOTO 10\nRUN\n");
        rig.frames(250);  // five seconds
        auto quick = rig.bridge->quickSaveStateData();
        ASSERT_TRUE(quick.has_value());
        state = *quick;
    }
    BridgeRig rig;
    rig.frames(5);
    ASSERT_TRUE(rig.bridge->quickRestoreStateData(&state));
    rig.frames(5);
    rig.bridge->pressKeyRow(7, 7);  // RUN/STOP
    rig.frames(10);
    rig.bridge->releaseKeyRow(7, 7);
    rig.frames(10);
    ASSERT_NE(rig.screen().find("BREAK IN 10"), std::string::npos) << rig.screen();
    rig.type("PRINT A\n");
    const std::string screen = rig.screen();
    const size_t at = screen.rfind("PRINT A");
    ASSERT_NE(at, std::string::npos) << screen;
    const double a = std::stod(screen.substr(screen.find('\n', at) + 1, 12));
    EXPECT_GT(a, 0) << screen;
}

namespace {

// Voice 1 at full volume, attack 0, sustain 15, gate on.
void start_tone(C64& m) {
    for (const auto& [address, value] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0xD418, 15}, {0xD405, 0}, {0xD406, 0xF0}, {0xD401, 30}, {0xD404, 0x11}})
        m.memory->write_byte(address, value);
}

// The loudest sample the host pulls over `frames` frames.
float loudest(BridgeRig& rig, int frames) {
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
        rig.frames(1);
        const C64AudioBuffer audio = rig.bridge->getAudioSamples();
        for (int s = 0; s < audio.frameCount * audio.channels; ++s) peak = std::max(peak, std::fabs(audio.samples[s]));
    }
    return peak;
}

}  // namespace

// A state saved in warp without sound, loaded by a host that asked for sound
// in warp (to record it): the note the state holds plays on, and one
// started after the load sounds too. The state's own flag does not silence
// the host.
TEST(PlatformStates, SoundAskedForInWarpPlaysOnAfterALoad) {
    Bytes state;
    {
        BridgeRig saving;
        saving.frames(5);
        start_tone(*saving.core->machine());
        saving.frames(5);
        auto quick = saving.bridge->quickSaveStateData();
        ASSERT_TRUE(quick.has_value());
        state = *quick;
    }
    BridgeRig rig;
    rig.bridge->setWarpAudioEnabled(true);
    rig.frames(5);
    ASSERT_TRUE(rig.bridge->quickRestoreStateData(&state));
    EXPECT_GT(loudest(rig, 10), 0.05f);

    C64& m = *rig.core->machine();
    m.memory->write_byte(0xD404, 0x10);  // gate off: the release of 0 ends it at once
    loudest(rig, 5);  // what was queued before
    EXPECT_LT(loudest(rig, 10), 0.01f);
    start_tone(m);
    EXPECT_GT(loudest(rig, 10), 0.05f);
}
