// The settings sheet and its subviews over a fake bridge, the private
// temporary folder its files go to, and the generic menu page's width rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/cfg_manager.h"
#include "app/private_temp_folder.h"
#include "app/settings_view.h"
#include "app/universal_menu.h"
#include "core/common/image_file_io.h"
#include "core/common/private_folder.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "support/avi_reader.h"
#include "support/file_size_limit.h"
#include "support/small_file_system.h"
#include "tests/app/app_test_support.h"
#include "tests/app/machine_screen.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;

namespace {

struct Sheet {
    vantrel::test::ScratchDir scratch;
    PrivateTempFolder temp{scratch.path()};
    FakeBridge bridge;
    std::unique_ptr<SettingsView> view = std::make_unique<SettingsView>(bridge, temp);

    Sheet() = default;
    // Its files in `folder`; empty for the run's folder in the data folder.
    explicit Sheet(const std::string& folder) : temp(folder) {}

    const SettingsRow* row(const std::string& label) {
        for (const SettingsSection& s : view->sections()) {
            for (const SettingsRow& r : s.rows) {
                if (r.label == label) return &r;
            }
        }
        return nullptr;
    }
    void tap(const std::string& label) {
        const SettingsRow* r = row(label);
        ASSERT_NE(r, nullptr) << label;
        ASSERT_TRUE(r->action) << label;
        r->action();
    }
};

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sheet as the app shows it over the real machine, its recordings
// going into the tree's Saves folder, named at a fixed time.
struct SheetOverMachine {
    vantrel::test::MachineScreen m;
    vantrel::test::ScratchDir root;
    std::unique_ptr<SettingsView> sheet;

    SheetOverMachine() {
        m.screen->assetsRootURL = root.path();
        const auto now = vantrel::test::local_time(2024, 3, 5, 14, 7, 9);
        m.screen->setWallClock([now] { return now; });
        m.screen->setSettingsPresenter([this](std::unique_ptr<SettingsView> v) {
            sheet = std::move(v);
            sheet->dismiss = [this] { m.screen->settingsSheetClosed(); };
        });
    }
    // Opens the sheet, taps the row and closes the sheet again.
    void tap(const std::string& label) {
        m.screen->showSettings();
        ASSERT_TRUE(sheet);
        for (const SettingsSection& section : sheet->sections()) {
            for (const SettingsRow& row : section.rows) {
                if (row.label != label) continue;
                ASSERT_TRUE(row.action) << label;
                row.action();
                sheet->close();
                m.screen->resumeEmulation(false);
                return;
            }
        }
        FAIL() << label;
    }
};

}  // namespace

TEST(SettingsSheet, SectionsInOrder) {
    Sheet s;
    std::vector<std::string> headers;
    for (const SettingsSection& section : s.view->sections()) headers.push_back(section.header);
    EXPECT_EQ(headers, (std::vector<std::string>{"Fresh Start and Run", "Disk Options", "Datasette Options",
                                                 "Control Ports", "Snapshots Management", "Emulator Reset",
                                                 "Audio/Video Recording", "Autoinput", "Save Configuration",
                                                 "Quick Actions", "BASIC Options", "ROM Profile & SuperCPU"}));
    EXPECT_STREQ(SettingsView::kTitle, "vantrel Settings \u2014 F10 Menu");
}

TEST(SettingsSheet, DiskRowsTypeTheirCommands) {
    Sheet s;
    s.tap("Show Directory ($)");
    s.tap("Load First File (*)");
    ASSERT_EQ(s.bridge.calls.size(), 2u);
    // The directory replaces the program: LIST shows it.
    EXPECT_EQ(s.bridge.calls[0], "type LOAD\"$\",8\nLIST\n");
    EXPECT_EQ(s.bridge.calls[1], "type LOAD\"*\",8,1\nRUN\n");
    EXPECT_EQ(s.bridge.calls[1].size() - 5, 16u);
}

TEST(SettingsSheet, BlankTapeIsWrittenAgainAndInserted) {
    Sheet s;
    s.tap("Create & Insert Blank TAP");
    s.tap("Create & Insert Blank TAP");
    const std::string path = s.temp.path() + "/blank.tap";
    const std::vector<uint8_t> expected = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R',
                                           'A', 'W', 0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(s.bridge.count("load-tape " + path), 2);
}

// A blank tape that cannot be written is said with its cause, and no tape
// goes in.
TEST(SettingsSheet, ABlankTapeThatCannotBeWrittenSaysWhy) {
    SheetOverMachine rig;
    ASSERT_TRUE(rig.m.tick_until("READY.", 200));
    vantrel::test::UiLogCapture log;
    {
        vantrel::test::FileSizeLimit full(10);
        rig.tap("Create & Insert Blank TAP");
    }
    const std::string said = "Blank tape not made: File too large";
    EXPECT_EQ(rig.m.screen->transientStatusCenterMessage, said);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
    EXPECT_FALSE(rig.m.bridge->hasTapeAttached());
}

// With the data folder on a read-only file system there is no temporary
// folder for the blank tape: the cause is said, whether the data folder's
// private folder was made before or cannot be made now.
TEST(SettingsSheet, ABlankTapeWithAReadOnlyDataFolderSaysWhy) {
    vantrel::test::ScratchDir dir;
    const std::string data = dir / "data";
    std::filesystem::create_directory(data);
    const auto seen = vantrel::test::in_read_only_data_folder(data, [] {
        Sheet s("");
        std::string said;
        s.view->sayNotWritten = [&said](const std::string& text) { said += text; };
        const SettingsRow* row = s.row("Create & Insert Blank TAP");
        if (row == nullptr || !row->action) return std::string("no row");
        row->action();
        // Nothing goes in.
        for (const std::string& call : s.bridge.calls) said += " / " + call;
        return said;
    });
    if (!seen) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    const std::string said =
        std::string("Blank tape not made: no temporary folder (.private: ") + std::strerror(EROFS) + ")";
    EXPECT_EQ(*seen, vantrel::test::Seen(2, said));
}

// A recording is the user's: it goes into the recordings folder (made when
// missing), not the temporary folder dropped at exit, named by date and time
// as screenshots are. A running recording is closed before the next starts,
// and a name where anything stands is passed over.
TEST(SettingsSheet, EveryRecordingRowWritesANewAviNamedByDateAndTime) {
    Sheet s;
    s.view->recordingsFolder = s.scratch / "Saves";
    const auto now = vantrel::test::local_time(2024, 3, 5, 14, 7, 9);
    s.view->wallClock = [now] { return now; };
    const std::string path = s.scratch / "Saves/recording-20240305-140709.avi";
    for (const char* row : {"Start AVI Recording", "Start GIF Recording", "Start APNG Recording"}) s.tap(row);
    EXPECT_EQ(s.bridge.count("record " + path), 3) << "the fake bridge writes no file";
    EXPECT_EQ(s.bridge.count("stop-recording"), 2);
    EXPECT_TRUE(std::filesystem::is_directory(s.scratch / "Saves"));
    s.tap("Stop Recording");
    s.tap("Record Autoinput Script");
    EXPECT_EQ(s.bridge.count("stop-recording"), 3);
    EXPECT_EQ(s.bridge.count("autoinput " + s.temp.path() + "/rec.inp"), 1);

    vantrel::test::write_file(path, {'o', 'l', 'd'});
    std::filesystem::create_directory(s.scratch / "Saves/recording-20240305-140709-2.avi");
    s.tap("Start AVI Recording");
    EXPECT_EQ(s.bridge.calls.back(), "record " + (s.scratch / "Saves/recording-20240305-140709-3.avi"));
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// Recordings started and stopped from the sheet over the real machine, its
// sound pulled by the frame loop as the app does: a second one goes beside
// the first, which stays as it was closed, and each holds the sound of its
// frames, as long as its pictures.
TEST(SettingsSheet, TwoRecordingsInARowLeaveTwoFilesInStep) {
    SheetOverMachine rig;
    vantrel::test::MachineScreen& m = rig.m;
    const vantrel::test::ScratchDir& root = rig.root;
    ASSERT_TRUE(m.tick_until("READY.", 200));
    // A tone, so that the sound is no silence.
    for (const auto& [address, value] :
         {std::pair<uint16_t, uint8_t>{54296, 15}, {54278, 240}, {54273, 30}, {54276, 33}}) {
        m.core->machine()->memory->write_byte(address, value);
    }
    const std::string first = root / "Saves/recording-20240305-140709.avi";
    const std::string second = root / "Saves/recording-20240305-140709-2.avi";

    const auto whole = [](const std::string& path) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(image_file_io::read_whole(path, bytes), image_file_io::ReadResult::Ok) << path;
        return bytes;
    };
    rig.tap("Start AVI Recording");
    for (int i = 0; i < 50; ++i) m.tick();
    rig.tap("Start AVI Recording");  // closes the first
    ASSERT_TRUE(std::filesystem::is_regular_file(first));
    const std::vector<uint8_t> first_bytes = whole(first);
    for (int i = 0; i < 190; ++i) m.tick();
    rig.tap("Stop Recording");
    EXPECT_FALSE(m.bridge->isAVRecording());

    EXPECT_EQ(whole(first), first_bytes);
    ASSERT_TRUE(std::filesystem::is_regular_file(second));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "Saves"), {}), 2);
    for (const auto& [path, frames] : {std::pair{first, 50}, std::pair{second, 190}}) {
        SCOPED_TRACE(path);
        const vantrel::test::AviLengths l = vantrel::test::avi_lengths(path);
        EXPECT_NEAR(l.frames, frames, 2);
        EXPECT_NEAR(l.video_seconds(), l.sound_seconds(), 2 * l.frame_seconds());
        EXPECT_NEAR(l.frame_seconds(), 19656.0 / 985248.0, 1e-12);
    }
    const std::vector<int16_t> sound = vantrel::test::AviFile(second).samples();
    EXPECT_GT(*std::max_element(sound.begin(), sound.end()), 1000) << "the tone is heard";
}

// A recording the sheet starts goes only into the tree's own Saves folder:
// a link standing for the folder is refused, and the strip says so though
// the sheet shows no message of its own; nothing is written where the link
// leads.
TEST(SettingsSheet, ARecordingRefusedAtALinkIsSaidInTheStrip) {
    const struct {
        const char* link;  // in the tree, to the outside folder or a name in it
        const char* to;
        const char* said;
    } cases[] = {
        {"Saves", "", "Recording not started: Saves: a symbolic link, never written through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        SheetOverMachine rig;
        vantrel::test::ScratchDir outside;
        std::filesystem::create_directories(std::filesystem::path(rig.root / c.link).parent_path());
        std::filesystem::create_symlink(outside / c.to, rig.root / c.link);
        ASSERT_TRUE(rig.m.tick_until("READY.", 200));
        rig.tap("Start AVI Recording");
        rig.m.tick();
        EXPECT_FALSE(rig.m.bridge->isAVRecording());
        EXPECT_EQ(vantrel::app::runs_text(rig.m.screen->statusBar().center), c.said);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(rig.root / c.link));
    }
}

// A recording whose disk fills up ends at once, without waiting for Stop:
// REC goes, and the strip and the log say why and what is left: the whole
// pictures that fit with their sound, as a file that plays, or nothing where
// not one fits. A Stop that finds it ended says so again.
TEST(SettingsSheet, ARecordingThatRunsOutOfRoomIsSaidAndLeavesAWholeFileOrNone) {
    const struct {
        rlim_t limit;
        bool kept;
    } cases[] = {{8 << 20, true}, {64 << 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        SheetOverMachine rig;
        ASSERT_TRUE(rig.m.tick_until("READY.", 200));
        const std::string path = rig.root / "Saves/recording-20240305-140709.avi";
        vantrel::test::SystemLogCapture log;
        {
            vantrel::test::FileSizeLimit full(c.limit);
            rig.tap("Start AVI Recording");
            ASSERT_TRUE(rig.m.bridge->isAVRecording());
            for (int i = 0; i < 200 && rig.m.bridge->isAVRecording(); ++i) rig.m.tick();
        }
        for (int i = 0; i < 30; ++i) rig.m.tick();  // the strip's next refresh
        EXPECT_FALSE(rig.m.bridge->isAVRecording());
        const std::string said = vantrel::app::runs_text(rig.m.screen->statusBar().center);
        EXPECT_TRUE(log.has("[ApplePlatformCore] " + said)) << said;
        if (c.kept) {
            const std::string head = "Recording stopped: File too large; its first ";
            const std::string tail = " s are kept in recording-20240305-140709.avi";
            EXPECT_EQ(said.substr(0, head.size()), head);
            EXPECT_GT(said.size(), head.size() + tail.size());
            EXPECT_EQ(said.substr(said.size() - std::min(said.size(), tail.size())), tail);
            ASSERT_TRUE(std::filesystem::is_regular_file(path));
            const vantrel::test::AviFile avi(path);
            ASSERT_GE(avi.bytes.size(), 332u);
            EXPECT_EQ(avi.u32(4), avi.bytes.size() - 8);
            EXPECT_LE(avi.bytes.size(), c.limit);
            ASSERT_EQ(avi.id(avi.idx1_at), "idx1");
            EXPECT_EQ(avi.idx1_at + 8 + 16 * avi.chunks.size(), avi.bytes.size());
            const vantrel::test::AviLengths l = vantrel::test::avi_lengths(path);
            EXPECT_GT(l.frames, 10u);
            EXPECT_EQ(avi.count("00db"), l.frames);
            EXPECT_NEAR(l.video_seconds(), l.sound_seconds(), 2 * l.frame_seconds());
        } else {
            EXPECT_EQ(said, "Recording not kept: File too large");
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.root / "Saves"), {}), c.kept ? 1 : 0);

        rig.tap("Stop Recording");
        EXPECT_EQ(vantrel::app::runs_text(rig.m.screen->statusBar().center), said);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "[ApplePlatformCore] " + said), 2);
    }
}

// A link at the first dated recording name, to nothing or to a file, is
// passed over like any taken name: the recording goes under the next name
// and the link stays as it is.
TEST(SettingsSheet, ARecordingGoesOnPastALinkAtItsName) {
    for (const char* to : {"nothing-yet.avi", "notes.txt"}) {
        SCOPED_TRACE(to);
        SheetOverMachine rig;
        vantrel::test::ScratchDir outside;
        outside.write("notes.txt", "notes");
        std::filesystem::create_directories(rig.root / "Saves");
        std::filesystem::create_symlink(outside / to, rig.root / "Saves/recording-20240305-140709.avi");
        ASSERT_TRUE(rig.m.tick_until("READY.", 200));
        rig.tap("Start AVI Recording");
        for (int i = 0; i < 10; ++i) rig.m.tick();
        EXPECT_TRUE(rig.m.bridge->isAVRecording());
        rig.tap("Stop Recording");
        EXPECT_TRUE(std::filesystem::is_regular_file(rig.root / "Saves/recording-20240305-140709-2.avi"));
        EXPECT_TRUE(std::filesystem::is_symlink(rig.root / "Saves/recording-20240305-140709.avi"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
        EXPECT_EQ(read_file(outside / "notes.txt"), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));
    }
}

TEST(SettingsSheet, TogglesStartFromTheBridgeAndSendChangesAtOnce) {
    Sheet s;
    s.bridge.auto_warp = false;  // read only when the sheet is made
    const SettingsRow* auto_warp = s.row("Toggle Auto-Warp");
    ASSERT_NE(auto_warp, nullptr);
    EXPECT_TRUE(auto_warp->on);
    auto_warp->setOn(false);
    EXPECT_FALSE(s.view->autoWarp);
    EXPECT_EQ(s.bridge.count("auto-warp off"), 1);
    // A change builds the list again, with fresh status lines.
    const int builds = s.view->buildCount();
    s.bridge.forensic = true;
    EXPECT_NE(s.row("Forensic image: present"), nullptr);
    EXPECT_EQ(s.view->buildCount(), builds + 1);

    const SettingsRow* firmware = s.row("SuperCPU Firmware");
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->selected, 0);
    firmware->choose(3);
    EXPECT_EQ(s.bridge.count("firmware scpu64"), 1);
    EXPECT_NE(s.row("SuperCPU Firmware: scpu64 available=no"), nullptr);

    // The rewind history's budget, from the bridge's 64 MB.
    const SettingsRow* history = s.row("Rewind History Memory");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->choices, (std::vector<std::string>{"32 MB", "64 MB", "128 MB", "256 MB"}));
    EXPECT_EQ(history->selected, 1);
    history->choose(3);
    EXPECT_EQ(s.bridge.count("history 256 MB"), 1);
    EXPECT_EQ(s.row("Rewind History Memory")->selected, 3);
}

TEST(SettingsSheet, PauseRowFlipsTheBridgeState) {
    Sheet s;
    s.bridge.bridge_state = EmulatorBridge::kPaused;
    s.tap("Pause Emulation");
    EXPECT_EQ(s.bridge.bridge_state, EmulatorBridge::kRunning);
    s.tap("Pause Emulation");
    EXPECT_EQ(s.bridge.bridge_state, EmulatorBridge::kPaused);
}

TEST(SettingsSheet, StatusLinesBeforeTheCoreExists) {
    EmulatorBridge bridge(nullptr);
    BridgeAdapter adapter(bridge);
    vantrel::test::ScratchDir scratch;
    PrivateTempFolder temp(scratch.path());
    SettingsView view(adapter, temp);
    const SettingsSection& status = view.sections().back();
    ASSERT_EQ(status.rows.size(), 3u);
    EXPECT_EQ(status.rows[0].label, "SuperCPU Firmware: auto available=no");
    EXPECT_EQ(status.rows[1].label, "Forensic image: none");
    // Toggles the bridge cannot apply still switch in the sheet.
    view.sections()[1].rows[7].setOn(true);
    EXPECT_TRUE(view.diskSounds);
}

TEST(SettingsSheet, Subviews) {
    Sheet s;
    for (const int count : {0, 1, 2, 3}) {
        SCOPED_TRACE(count);
        s.bridge.sid_count = count;
        // Any change builds the list again, and the link reads the count then.
        s.row("Toggle Disk Sounds")->setOn(count % 2 == 1);
        s.view->sections();
        s.view->open(SettingsRow::Link::sidSettings);
        ASSERT_NE(s.view->topSubview(), nullptr);
        EXPECT_EQ(s.view->topSubview()->title(), "SID Settings");
        const SettingsRow& picker = s.view->subviewSections()[0].rows[0];
        EXPECT_EQ(picker.selected, count == 0 ? -1 : count - 1);
        // The choice stays in the page and goes with it.
        picker.choose(2);
        EXPECT_EQ(s.view->subviewSections()[0].rows[0].selected, 2);
        EXPECT_EQ(s.bridge.count("sid-count 3"), 0);
        s.view->back();
        EXPECT_EQ(s.view->topSubview(), nullptr);
    }

    s.bridge.simons = true;
    s.view->open(SettingsRow::Link::basicOptions);
    const std::vector<SettingsRow>& basic = s.view->subviewSections()[0].rows;
    ASSERT_EQ(basic.size(), 4u);
    EXPECT_EQ(basic[0].label, "Enable Simons' BASIC");
    EXPECT_TRUE(basic[0].on);
    EXPECT_FALSE(basic[0].setOn);  // shown, not switched
    s.view->back();
    s.view->open(SettingsRow::Link::about);
    EXPECT_EQ(s.view->subviewSections()[0].rows[1].label,
              "High Scores cloud, APNG/GIF recording, and full F10 menu parity.");
}

// ---- the private temporary folder ----

// The app's temporary folder is the run's own folder in the data folder's
// ".private", never the system's: the platform core's start-up names the
// data folder and removes what a killed run left there.
TEST(PrivateTempFolder, LiesInTheDataFolderAndAKilledRunsGoesAtStartUp) {
    std::string killed;
    vantrel::test::PlatformCoreRig rig(true, [&killed](vantrel::test::ScratchDir& dir) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        killed = dir / (".private/run-" + std::to_string(pid) + "-abc123");
        dir.write(".private/run-" + std::to_string(pid) + "-abc123/game.d64", "left");
    });
    EXPECT_FALSE(std::filesystem::exists(killed));

    PrivateTempFolder temp;
    const std::string folder = temp.path();
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), rig.dir / ".private");
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("run-" + std::to_string(::getpid()) + "-", 0),
              0u);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string error;
    EXPECT_EQ(temp.writeFile("a.bin", {1}, false, &error), folder + "/a.bin");
    EXPECT_EQ(temp.writeFile("a.bin", {2}, false, &error), folder + "/a-2.bin");
    EXPECT_EQ(temp.writeFile("a.bin", {3}, true, &error), folder + "/a.bin");
    EXPECT_EQ(read_file(folder + "/a.bin"), std::vector<uint8_t>{3});
    ASSERT_EQ(::stat((folder + "/a-2.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the name is refused, and its target untouched.
    rig.dir.write("target", "keep");
    ASSERT_EQ(::symlink((rig.dir / "target").c_str(), (folder + "/link.tap").c_str()), 0);
    EXPECT_TRUE(temp.writeFile("link.tap", {9}, true, &error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(rig.dir / "target"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    private_folder::set_data_folder("");
}

TEST(PrivateTempFolder, SafeDownloadNames) {
    const struct {
        const char* given;
        const char* saved;
    } cases[] = {
        {"game.prg", "game.prg"},       {"a/b/game.d64", "game.d64"}, {"a\\b\\game.d64", "game.d64"},
        {"../../etc/passwd", "passwd"}, {"", "download.bin"},         {"dir/", "download.bin"},
        {".", "download.bin"},          {"x/..", "download.bin"},     {"bad\nname", "download.bin"},
        {"tab\tname", "download.bin"},  {"caf\xC3\xA9.sid", "caf\xC3\xA9.sid"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeDownloadName(c.given), c.saved) << c.given;
}

// ---- the generic menu page ----

TEST(UniversalMenu, LabelsAndDescriptionsFollowTheWidthClass) {
    EXPECT_EQ(horizontalSizeClass(699.0), SizeClass::compact);
    EXPECT_EQ(horizontalSizeClass(700.0), SizeClass::regular);
    EXPECT_EQ(horizontalSizeClass(0.0), std::nullopt);

    int taps = 0;
    const UniversalMenuItem both("a", "Short", "Extended", "More", "star", true, "page2", [&taps] { ++taps; });
    const UniversalMenuItem short_only("b", "Only", "", "", "star", false, "", nullptr);
    EXPECT_EQ(both.label(SizeClass::compact), "Short");
    EXPECT_FALSE(both.showsDescription(SizeClass::compact));
    EXPECT_EQ(both.label(SizeClass::regular), "Extended");
    EXPECT_TRUE(both.showsDescription(SizeClass::regular));
    EXPECT_EQ(both.label(std::nullopt), "Short");
    EXPECT_FALSE(both.showsDescription(std::nullopt));
    EXPECT_EQ(short_only.label(SizeClass::regular), "Only");
    EXPECT_FALSE(short_only.showsDescription(SizeClass::regular));
    both.action();
    EXPECT_EQ(taps, 1);

    const UniversalMenuGroup g1("One", {both}), g2("Two", {});
    EXPECT_NE(g1.id, g2.id);
    EXPECT_EQ(g1.id.size(), 36u);
}

// The sheet opened by the screen: rows the bridge cannot serve act through
// the screen once the sheet has gone, and a row that has nothing to
// act with is disabled.
TEST(SettingsSheet, RowsActThroughTheScreenOnceTheSheetHasGone) {
    vantrel::test::ScratchDir root;
    vantrel::test::TimedScreen s;
    std::unique_ptr<SettingsView> shown;
    s.screen.setSettingsPresenter([&](std::unique_ptr<SettingsView> v) {
        shown = std::move(v);
        shown->dismiss = [&] { s.screen.settingsSheetClosed(); };
    });
    std::unique_ptr<DocumentPicker> picker;
    s.screen.setDocumentPickers([](std::weak_ptr<DocumentPickerDelegate>) { return nullptr; },
                                [&](std::unique_ptr<DocumentPicker> p) { picker = std::move(p); }, [] {});
    std::string clipboard = "10 PRINT\n";
    s.screen.setClipboard([&] { return clipboard; }, [&](const std::string& t) { clipboard = t; });
    s.start();
    s.screen.assetsRootURL = root.path();
    std::filesystem::create_directories(root / "Disks");
    auto called = [&](const std::string& call) {
        return std::find(s.bridge.calls.begin(), s.bridge.calls.end(), call) != s.bridge.calls.end();
    };
    auto row = [&](const std::string& label) -> const SettingsRow* {
        for (const SettingsSection& section : shown->sections()) {
            for (const SettingsRow& r : section.rows) {
                if (r.label == label) return &r;
            }
        }
        return nullptr;
    };
    auto tap = [&](const std::string& label) {
        s.screen.showSettings();
        ASSERT_TRUE(shown);
        const SettingsRow* r = row(label);
        ASSERT_TRUE(r && r->action) << label;
        r->action();
    };

    // Attach Disk Image: a picker of disks, whose pick is attached and not started.
    tap("Attach Disk Image");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->directoryURL(), root / "Disks");
    EXPECT_NE(std::find(picker->contentTypes().begin(), picker->contentTypes().end(), "d64"),
              picker->contentTypes().end());
    picker->delegate.lock()->documentPicker(*picker, {"/disks/game.d64"});
    EXPECT_TRUE(called("load-disk /disks/game.d64 8"));
    EXPECT_EQ(std::count_if(s.bridge.calls.begin(), s.bridge.calls.end(),
                            [](const std::string& c) { return c.rfind("from-disk", 0) == 0; }),
              0);
    EXPECT_EQ(s.screen.mountedDiskName, "game");
    EXPECT_FALSE(s.screen.isPaused);

    // Attach TAP: the tape goes into the datasette, nothing plays.
    tap("Attach TAP (Cassette)");
    picker->delegate.lock()->documentPicker(*picker, {"/tapes/game.tap"});
    EXPECT_TRUE(called("attach-tape /tapes/game.tap"));

    // Browse Disk Content: the directory; a program starts from it.
    s.bridge.disk_mounted = true;
    s.bridge.directory = std::vector<DiskDirectoryRecord>{{"GAME", "PRG"}, {"NOTES", "SEQ"}};
    tap("Browse Disk Content");
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Disk Content");
    ASSERT_EQ(s.alert()->actions.size(), 3u);
    EXPECT_FALSE(s.alert()->actions[1].enabled);
    EXPECT_TRUE(s.screen.pressAlertAction("GAME  PRG"));
    EXPECT_TRUE(called("from-disk GAME run"));

    // Paste and copy through the clipboard; the keyboard comes up.
    tap("Paste Text (Auto-Type)");
    EXPECT_TRUE(called("type 10 PRINT\n"));
    s.bridge.screen_text = "READY.";
    tap("Copy Screen Text");
    EXPECT_EQ(clipboard, "READY.");
    tap("Virtual C64 Keyboard");
    EXPECT_TRUE(s.screen.keyboardVisible);

    // Load Snapshot opens the carousel, the Fresh Start and Run row its sources.
    s.bridge.snapshots = {{"/s/a.csf", "", 5, {}}};
    tap("Load Snapshot");
    EXPECT_TRUE(s.screen.snapshotCarouselVisible());
    s.screen.hideSnapshotCarousel();
    tap("Fresh Start and Run...");
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Fresh Start and Run");
    s.screen.pressAlertAction("Cancel");

    // Nothing to act with: disabled.
    s.screen.showSettings();
    for (const char* label : {"Map Host Directory", "Forensic & BAM Hex Editor", "Swap Tape in Archive",
                              "CRT Scanlines", "Cloud High Scores >"}) {
        const SettingsRow* r = row(label);
        ASSERT_TRUE(r) << label;
        EXPECT_FALSE(r->action) << label;
    }
}

// The ROM section says where ROM files go and under which names.
TEST(SettingsSheet, RomSectionListsTheRomFileNames) {
    Sheet s;
    const SettingsSection& rom = s.view->sections().back();
    ASSERT_EQ(rom.header, "ROM Profile & SuperCPU");
    const std::string& names = rom.rows.back().label;
    EXPECT_NE(names.find("roms/"), std::string::npos);
    EXPECT_NE(names.find("kernal_generic.rom"), std::string::npos);
    EXPECT_NE(names.find("1541.bin"), std::string::npos);
    EXPECT_NE(names.find("scpu-dos-2.04.bin"), std::string::npos);
}

// "Save in CFG" writes what its caption says: the program's control port
// and mapping, warp, video standard and touch options, over the steps of
// the same kinds (other steps and members stay); the next start of the
// program applies them.
TEST(SettingsSheet, SaveInCfgWritesTheCurrentSettingsAndTheProgramStartsWithThem) {
    vantrel::test::ScratchDir root;
    const std::string program = root / "Programs/game.prg";
    root.write("cfg/game.prg.cfg",
               R"({"version": "0.9", "note": "mine", "steps": [{"type": "romconfig"}, {"type": "warp", "enabled": false}]})");
    {
        vantrel::test::TimedScreen s;
        std::unique_ptr<SettingsView> shown;
        s.screen.setSettingsPresenter([&](std::unique_ptr<SettingsView> v) { shown = std::move(v); });
        s.start();
        s.screen.cfgManager.emplace(root.path());
        s.screen.loadFile(program, false);
        s.screen.virtualControlsView().joystickPort = 0;
        s.screen.currentControlPortMapping = "Paddles";
        s.screen.virtualAutofireEnabled = true;
        s.screen.virtualFire2Mode = EmulatorScreen::VirtualFire2Mode::disabled;
        s.bridge.setPALMode(false);
        s.bridge.setWarpMode(true);
        s.screen.showSettings();
        ASSERT_TRUE(shown);
        const SettingsRow* save = nullptr;
        for (const SettingsSection& section : shown->sections()) {
            for (const SettingsRow& r : section.rows) {
                if (r.label == "Save in CFG") save = &r;
            }
        }
        ASSERT_TRUE(save && save->action);
        save->action();
        EXPECT_EQ(s.bridge.count("save-cfg"), 0);
    }
    std::ifstream in(root / "cfg/game.prg.cfg");
    const nlohmann::json file = nlohmann::json::parse(in);
    EXPECT_EQ(file["version"], "0.9");
    EXPECT_EQ(file["note"], "mine");
    EXPECT_EQ(file["steps"], nlohmann::json::parse(R"([
        {"type": "controlPort", "port": 1, "mapping": "paddles"},
        {"type": "warp", "enabled": true},
        {"type": "videoMode", "mode": "ntsc"},
        {"type": "iosVirtualControls", "autofire": true, "fire2Mode": "disabled"},
        {"type": "romconfig"}])"));

    vantrel::test::TimedScreen again;
    again.start();
    again.screen.cfgManager.emplace(root.path());
    again.screen.loadFile(program, false);
    EXPECT_EQ(again.screen.virtualControlsView().joystickPort, 0);
    EXPECT_EQ(again.screen.currentControlPortMapping, "paddles");
    EXPECT_TRUE(again.screen.virtualAutofireEnabled);
    EXPECT_EQ(again.screen.virtualFire2Mode, EmulatorScreen::VirtualFire2Mode::disabled);
    EXPECT_FALSE(again.bridge.isPAL());
    EXPECT_TRUE(again.screen.currentCfgLocksRomProfile);
}

// What the sheet changed while the machine stands paused is on the strip
// as soon as the sheet has gone: the machine may stay paused a long while.
TEST(SettingsSheet, AChangeWhilePausedShowsInTheStripOnceTheSheetHasGone) {
    vantrel::test::TimedScreen s;
    std::unique_ptr<SettingsView> shown;
    s.screen.setSettingsPresenter([&](std::unique_ptr<SettingsView> v) {
        shown = std::move(v);
        shown->dismiss = [&] { s.screen.settingsSheetClosed(); };
    });
    s.start();
    s.bridge.recording = true;
    s.screen.pauseEmulation(true);
    auto speed = [&] { return runs_text(s.screen.statusBar().speed); };
    EXPECT_NE(speed().find("REC"), std::string::npos) << speed();
    s.screen.showSettings();
    ASSERT_TRUE(shown);
    for (const SettingsSection& section : shown->sections()) {
        for (const SettingsRow& r : section.rows) {
            if (r.label == "Stop Recording") r.action();
        }
    }
    for (const SettingsSection& section : shown->sections()) {
        for (const SettingsRow& r : section.rows) {
            if (r.label == "WARP Mode") r.setOn(true);
        }
    }
    shown->close();
    EXPECT_TRUE(s.screen.isPaused);
    EXPECT_EQ(speed().find("REC"), std::string::npos) << speed();
    EXPECT_NE(speed().find("\u26A1"), std::string::npos) << speed();
}

// What Save in CFG did is said in the strip, which the sheet would cover:
// the sheet goes at once, the message shows for its whole time, and the
// machine runs on.
TEST(SettingsSheet, SaveInCfgClosesTheSheetSoItsMessageShows) {
    vantrel::test::ScratchDir root;
    vantrel::test::TimedScreen s;
    std::unique_ptr<SettingsView> shown;
    int closed = 0;
    s.screen.setSettingsPresenter([&](std::unique_ptr<SettingsView> v) {
        shown = std::move(v);
        shown->dismiss = [&] {
            ++closed;
            s.screen.settingsSheetClosed();
        };
    });
    s.start();
    s.screen.cfgManager.emplace(root.path());
    s.screen.showSettings();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(s.screen.isPaused);
    for (const SettingsSection& section : shown->sections()) {
        for (const SettingsRow& r : section.rows) {
            if (r.label == "Save in CFG") r.action();
        }
    }
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(s.screen.isPaused);
    EXPECT_EQ(runs_text(s.screen.statusBar().center), "Settings saved as the default (no program open)");
    EXPECT_EQ(s.screen.transientStatusCenterUntil, s.clock.now + 2'500'000'000);
}
