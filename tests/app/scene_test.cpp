// Opening files on the screen (pickers, the program's settings, Fresh Start
// and Run, copies into the assets tree), the system keyboard's field, the state
// actions' building blocks, and the scene's lifecycle and quick actions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/emulator_screen.h"
#include "app/preferences_store.h"
#include "app/scene_delegate.h"
#include "core/common/file_turn.h"
#include "platform/apple/image_audio_files.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/disk_builder.h"
#include "tests/support/file_readers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_files.h"
#include "tests/support/tape_builder.h"
#include "tests/support/test_places.h"

namespace fs = std::filesystem;
using namespace vantrel::app;
using vantrel::test::ScratchDir;
using vantrel::test::SystemLogCapture;
using vantrel::test::TimedScreen;
using vantrel::test::UiLogCapture;

namespace {

// A screen with an assets tree in a scratch folder and document pickers
// that open in `outside`.
struct FileScreen {
    FileScreen() {
        s.screen.assetsRootURL = root.path();
        s.screen.cfgManager.emplace(root.path());
        s.screen.setDocumentPickers(
            [this](std::weak_ptr<DocumentPickerDelegate> d) {
                auto p = std::make_unique<DocumentPicker>(std::vector<std::string>{"*"}, outside.path());
                p->delegate = std::move(d);
                return p;
            },
            [this](std::unique_ptr<DocumentPicker> p) { picker = std::move(p); }, [this] { ++dismissals; });
    }
    // Opens the picker and picks the file of that name in `outside`.
    void pick(const std::string& name) {
        s.screen.openFilePicker();
        s.queue.runPending();
        ASSERT_TRUE(picker);
        picker->setShowsAllFiles(true);
        for (size_t i = 0; i < picker->entries().size(); ++i) {
            if (picker->entries()[i].name == name) picker->activate(i);
        }
        picker->openTapped();
    }
    bool loaded(const std::string& path) const { return s.bridge.count("magic-load " + path) == 1; }
    bool opened(const std::string& call) const { return s.bridge.count(call) == 1; }

    ScratchDir root;
    ScratchDir outside;
    TimedScreen s;
    std::unique_ptr<DocumentPicker> picker;
    int dismissals = 0;
};

void write_config(const ScratchDir& root, const std::string& program, const std::string& json) {
    fs::create_directories(root / "cfg");
    std::ofstream(root / ("cfg/" + program + ".cfg")) << json;
}

}  // namespace

TEST(DocumentPicking, PickedFileIsCopiedAndOpenedThenTheMachineRunsOn) {
    FileScreen f;
    f.s.start();
    f.outside.write("game.prg", "\x01\x08");
    f.s.screen.pauseEmulation(false);
    f.pick("game.prg");
    EXPECT_EQ(f.dismissals, 1);
    const std::string copy = f.root / "Programs/game.prg";
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(f.opened("load-prg " + copy + " run"));
    EXPECT_EQ(f.s.screen.currentFileURL, copy);
    EXPECT_FALSE(f.s.screen.isPaused);

    // A cancel clears a pending fresh start and resumes; the next pick
    // opens normally.
    f.s.screen.pendingMagicLoadAndRun = true;
    f.s.screen.pauseEmulation(false);
    f.s.screen.openFilePicker();
    f.s.queue.runPending();
    f.picker->cancelTapped();
    EXPECT_FALSE(f.s.screen.pendingMagicLoadAndRun);
    EXPECT_FALSE(f.s.screen.isPaused);
    EXPECT_EQ(f.dismissals, 2);
    f.pick("game.prg");
    EXPECT_TRUE(f.s.screen.alerts().empty());
}

// A picked file whose copy cannot be kept in the tree (a link stands for
// its folder) still opens where it lies, and the strip says no copy was
// kept; the folder the link leads to gets nothing.
TEST(DocumentPicking, AFileWhoseCopyIsRefusedStillOpens) {
    FileScreen f;
    ScratchDir linked;
    f.s.start();
    fs::create_symlink(linked.path(), f.root / "Programs");
    f.outside.write("game.prg", "\x01\x08");
    f.pick("game.prg");
    EXPECT_TRUE(f.opened("load-prg " + (f.outside / "game.prg") + " run"));
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage,
              "game.prg opened, no copy kept: Programs: a symbolic link, never written through");
    EXPECT_EQ(std::distance(fs::directory_iterator(linked.path()), fs::directory_iterator()), 0);
}

TEST(DocumentPicking, FreshStartAndRunAsksFirst) {
    FileScreen f;
    f.s.start();
    // A disk of the right size: the loader would refuse to copy a smaller one.
    f.outside.write("demo.d64", std::string(174848, '\0'));
    f.s.screen.pendingMagicLoadAndRun = true;
    f.s.screen.pauseEmulation(false);
    f.pick("demo.d64");
    EXPECT_FALSE(f.s.screen.pendingMagicLoadAndRun);
    const std::string copy = f.root / "Disks/demo.d64";
    ASSERT_TRUE(f.s.alert());
    EXPECT_EQ(f.s.alert()->title, "Fresh Start and Run");
    EXPECT_EQ(f.s.alert()->message, "Fresh Start and Run switches the C64 off and on, then loads and runs the file. Continue?");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Loading demo.d64");
    // Cancel neither loads nor resumes, and the copy made for it goes.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(f.s.screen.pressAlertAction("Cancel"));
    EXPECT_FALSE(f.loaded(copy));
    EXPECT_TRUE(f.s.screen.isPaused);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(f.outside / "demo.d64"));

    f.s.screen.pendingMagicLoadAndRun = true;
    f.pick("demo.d64");
    EXPECT_TRUE(f.s.screen.pressAlertAction("Reboot"));
    EXPECT_TRUE(f.loaded(copy));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(f.s.screen.mountedDiskName, "demo");
    EXPECT_FALSE(f.s.screen.isPaused);

    // A file of the tree itself is never removed by a cancel.
    f.s.screen.loadFile(copy, true);
    EXPECT_TRUE(f.s.screen.pressAlertAction("Cancel"));
    EXPECT_TRUE(fs::exists(copy));

    // A refused file shows the reason in the status strip's centre for 3.5 s.
    f.s.bridge.magic_error = "Unsupported file";
    f.s.screen.loadFile(copy, true);
    f.s.screen.pressAlertAction("Reboot");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Unsupported file");
    EXPECT_EQ(f.s.screen.transientStatusCenterUntil, f.s.clock.now + 3'500'000'000);
    EXPECT_EQ(f.s.screen.mountedDiskName, "demo");
}

TEST(FileLoading, TheProgramsSettingsApplyOnAPlainOpen) {
    FileScreen f;
    f.s.start();
    write_config(f.root, "game.prg",
                 R"({"steps": [{"type": "controlPort", "port": 1, "mapping": "Paddles"},
                               {"type": "warp", "enabled": true}, {"type": "videoMode", "mode": "NTSC"},
                               {"type": "iosVirtualControls", "autofire": true, "fire2Mode": "disabled"},
                               {"type": "romConfig"}]})");
    UiLogCapture log;
    f.s.screen.loadFile(f.root / "Programs/game.prg", false);
    EXPECT_EQ(log.lines.front(), "[Emulator] Loading file: game.prg");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] Loaded CFG: joystick port 1, video ntsc"),
              log.lines.end());
    const VirtualControlsView& v = f.s.screen.virtualControlsView();
    EXPECT_EQ(v.joystickPort, 0);
    EXPECT_EQ(f.s.bridge.mappings.back(), (std::pair<int64_t, int>{1, 6}));
    EXPECT_EQ(v.controlStyle(), ControlStyle::paddle);
    EXPECT_FALSE(f.s.bridge.pal);
    EXPECT_DOUBLE_EQ(f.s.link.preferredFramesPerSecond(), 60.0);
    EXPECT_TRUE(f.s.screen.virtualAutofireEnabled);
    EXPECT_FALSE(v.fire2Enabled());
    EXPECT_DOUBLE_EQ(v.fire2Button().alpha, 0.24);
    EXPECT_TRUE(f.s.screen.currentCfgLocksRomProfile);
    EXPECT_FALSE(f.s.bridge.warp);  // the stored warp is not applied

    // The next program starts from the defaults; a refused one keeps the disk name.
    f.s.screen.mountedDiskName = "before";
    f.s.bridge.open_error = "bad file";
    f.s.screen.loadFile(f.root / "Programs/other.prg", false);
    EXPECT_EQ(f.s.screen.currentControlPortMapping, "gamepad");
    EXPECT_FALSE(f.s.screen.currentCfgLocksRomProfile);
    EXPECT_EQ(log.lines.back(), "[Emulator] Load error: bad file");
    EXPECT_EQ(f.s.screen.mountedDiskName, "before");
    f.s.bridge.open_error.reset();
    f.s.screen.loadFile(f.root / "Disks/Game.D64", false);
    EXPECT_EQ(f.s.screen.mountedDiskName, "Game");
    // A program placed in memory leaves the disk in the drive, and its name;
    // an open that takes the disk out clears it.
    f.s.screen.loadFile(f.root / "Programs/other.prg", false);
    EXPECT_EQ(f.s.screen.mountedDiskName, "Game");
    EXPECT_EQ(f.s.screen.mountedDiskURL, f.root / "Disks/Game.D64");
    f.s.bridge.disk_file.reset();
    f.s.screen.loadFile(f.root / "Programs/other.prg", false);
    EXPECT_FALSE(f.s.screen.mountedDiskName);
}

// A disk the drive got some other way than by a disk open here (an archive's
// member, a fresh start of an archive) is named by its file in the drive:
// in the strip, the source sheet and the mounted-disk run.
TEST(FileLoading, ADiskFromAnArchiveGoesByItsMembersName) {
    FileScreen f;
    f.s.start();
    f.s.bridge.drive = {true, 8, false, true, false, false, false};
    f.s.bridge.disk_file = "Space Trial.d64";  // what the archive held
    f.s.screen.loadFile(f.root / "Programs/collection.zip", false);
    EXPECT_EQ(f.s.screen.mountedDiskName, "Space Trial");
    EXPECT_FALSE(f.s.screen.mountedDiskURL);  // no file of its own to open again
    EXPECT_NE(runs_text(f.s.screen.statusBar().center).find("8:Space Trial"), std::string::npos)
        << runs_text(f.s.screen.statusBar().center);
    f.s.bridge.disk_mounted = true;
    f.s.screen.showLoadAndRunSourcePicker();
    EXPECT_TRUE(f.s.screen.pressAlertAction("Mounted Disk (Space Trial)"));
    f.s.screen.pressAlertAction("Cancel");

    // A fresh start mounts the archive's disk once the machine has booted.
    f.s.bridge.disk_file.reset();
    f.s.screen.loadFile(f.root / "Programs/other.zip", true);
    ASSERT_TRUE(f.s.screen.pressAlertAction("Reboot"));
    EXPECT_FALSE(f.s.screen.mountedDiskName);
    f.s.bridge.disk_file = "Other Side.D81";
    f.s.screen.updateStatusBar();
    EXPECT_EQ(f.s.screen.mountedDiskName, "Other Side");
    // A file without a disk's extension keeps its whole name.
    f.s.bridge.disk_file = "image";
    f.s.screen.updateStatusBar();
    EXPECT_EQ(f.s.screen.mountedDiskName, "image");
}

// A plain open hands each kind to its bridge operation; a disk then starts
// its first program file, not its first entry.
TEST(FileLoading, EachKindGoesToItsOwnOperation) {
    FileScreen f;
    f.s.start();
    UiLogCapture log;
    const struct {
        const char* name;
        const char* call;  // null: not opened
    } cases[] = {
        {"GAME.PRG", "load-prg %s run"}, {"x.p00", "load-prg %s run"}, {"c.crt", "load-crt %s"},
        {"c.bin", "load-crt %s"},        {"t.tap", "load-tape %s"},    {"t.T64", "load-tape %s"},
        {"a.zip", "load-tape %s"},       {"a.tar.gz", "load-tape %s"}, {"s.rsid", "load-sid %s"},
        {"s.sid", "load-sid %s"},        {"t.tcrt", "load-tcrt %s"},   {"d.x64", nullptr},
        {"d.g71", nullptr},              {"d.d2m", nullptr},           {"readme", nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = f.root / c.name;
        f.s.bridge.calls.clear();
        f.s.screen.mountedDiskName = "before";
        f.s.screen.loadFile(path, false);
        SCOPED_TRACE(c.name);
        if (c.call) {
            std::string call = c.call;
            call.replace(call.find("%s"), 2, path);
            EXPECT_EQ(f.s.bridge.count(call), 1);
        } else {
            const std::string extension = fs::path(c.name).has_extension() ? fs::path(c.name).extension().string().substr(1) : "";
            EXPECT_EQ(log.lines.back(), "[Emulator] Unknown file type: " + extension);
            EXPECT_EQ(f.s.bridge.count("magic-load " + path), 0);
        }
        EXPECT_FALSE(f.s.screen.mountedDiskName);
    }

    const std::string disk = f.root / "Disks/game.d64";
    f.s.bridge.directory = std::vector<DiskDirectoryRecord>{{"README", "SEQ"}, {"GAME", "PRG"}, {"MORE", "PRG"}};
    f.s.bridge.calls.clear();
    f.s.screen.loadFile(disk, false);
    EXPECT_EQ(f.s.bridge.count("load-disk " + disk + " 8"), 1);
    EXPECT_EQ(f.s.bridge.count("from-disk GAME run"), 1);
    EXPECT_EQ(f.s.bridge.count("from-disk MORE run"), 0);
    EXPECT_EQ(f.s.screen.mountedDiskName, "game");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] Loaded disk: game.d64"), log.lines.end());

    // No program on the disk, or no directory at all: mounted and named, nothing started.
    for (const auto& directory : {std::optional<std::vector<DiskDirectoryRecord>>(std::vector<DiskDirectoryRecord>{
                                      {"NOTES", "SEQ"}, {"prg", "prg"}}),
                                  std::optional<std::vector<DiskDirectoryRecord>>()}) {
        f.s.bridge.directory = directory;
        f.s.bridge.calls.clear();
        f.s.screen.mountedDiskName.reset();
        f.s.screen.loadFile(f.root / "Disks/data.D71", false);
        EXPECT_EQ(f.s.bridge.count("load-disk " + (f.root / "Disks/data.D71") + " 8"), 1);
        EXPECT_EQ(f.s.screen.mountedDiskName, "data");
        for (const std::string& call : f.s.bridge.calls) EXPECT_NE(call.rfind("from-disk", 0), 0u) << call;
    }
}

TEST(FileLoading, CopiesIntoTheAssetsTreeNeverReplaceAFile) {
    FileScreen f;
    f.s.start();
    f.s.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    f.outside.write("a.prg", "one");
    SystemLogCapture log;
    // Already inside the tree: opened where it lies.
    f.root.write("Programs/mine.prg");
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.root / "Programs/mine.prg"), f.root / "Programs/mine.prg");
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / "a.prg"), f.root / "Programs/a.prg");
    EXPECT_TRUE(log.has("[Emulator] Copied asset to iCloud: " + (f.root / "Programs/a.prg")));
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / "a.prg"), f.root / "Programs/a-1700000000.prg");
    // Only whole components count: a sibling whose name begins with the
    // root's, and a way out through "..", are outside.
    const std::string sibling = f.root.path() + "-x";
    fs::create_directories(sibling);
    std::ofstream(sibling + "/b.tap") << "tape";
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(sibling + "/b.tap"), f.root / "Tapes/b.tap");
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.root.path() + "/../" + fs::path(sibling).filename().string() +
                                                 "/b.tap"),
              f.root / "Tapes/b-1700000000.tap");
    fs::remove_all(sibling);
    // A file that cannot be copied is opened where it is.
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / "missing.zzz"), f.outside / "missing.zzz");
    EXPECT_EQ(log.lines.back().rfind("[Emulator] Failed to copy asset: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(f.root / "imports"));
    // Without an assets tree nothing is copied.
    f.s.screen.assetsRootURL.reset();
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / "a.prg"), f.outside / "a.prg");
}

// A disk that one of the user's runs is part-way through writing in place
// (it holds the disk's turn) is copied into the tree only once that write
// is done: one that ends within the wait is waited for, and the copy holds
// it whole. One held past the wait leaves the disk uncopied, to open where
// it lies, and the strip says it may be half-written. A program that only
// reads the disk, with a read lock on it, holds the copy up not at all.
TEST(FileLoading, ADiskPartWayThroughAWriteIsNeverCopied) {
    using image_file_io::FileTurn;
    enum class Other { Ends, Held, Reads };
    const std::string was(174848, '\1'), whole(174848, '\2');
    const auto write_part = [&whole](const std::string& path, size_t from, size_t to) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, whole.data() + from, to - from, off_t(from)), ssize_t(to - from));
        ::close(fd);
    };
    const struct {
        const char* what;
        Other other;
    } cases[] = {
        {"the write ends within the wait", Other::Ends},
        {"the write is held past the wait", Other::Held},
        {"a reader's lock", Other::Reads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileScreen f;
        f.s.start();
        f.outside.write("disk.d64", c.other == Other::Reads ? whole : was);
        const std::string disk = f.outside / "disk.d64";
        FileTurn run;
        std::optional<vantrel::test::ReadLock> reader;
        if (c.other == Other::Reads) {
            reader.emplace(disk, vantrel::test::ReadLock::Kind::OpenFileDescription);
            ASSERT_TRUE(reader->held());
        } else {
            ASSERT_EQ(run.take(AT_FDCWD, disk), FileTurn::Outcome::Had);
            write_part(disk, 0, whole.size() / 2);
        }
        std::thread finishing([&] {
            if (c.other != Other::Ends) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            write_part(disk, whole.size() / 2, whole.size());
            run.release();
        });
        SystemLogCapture log;
        const std::string opened = f.s.screen.ensureAssetCopyIfNeeded(disk);
        finishing.join();
        if (c.other != Other::Held) {
            EXPECT_EQ(opened, f.root / "Disks/disk.d64");
            const std::vector<uint8_t> copy = vantrel::test::read_file(opened);
            EXPECT_EQ(std::string(copy.begin(), copy.end()), whole) << "the copy holds the whole write";
            EXPECT_FALSE(f.s.screen.transientStatusCenterMessage);
        } else {
            const std::string said = "disk.d64 may be half-written: " + image_file_io::busy_reason() +
                                     "; opened where it lies, no copy kept";
            EXPECT_EQ(opened, disk);
            EXPECT_EQ(f.s.screen.transientStatusCenterMessage, said);
            EXPECT_TRUE(log.has("[Emulator] Not copying asset: " + said));
            EXPECT_FALSE(fs::exists(f.root / "Disks/disk.d64"));
        }
    }
}

// What the app found about the turns it takes at files is said in the
// status strip and the log, once: here a turns file refused for a link,
// found as the app copies a disk it opens in the disk's turn.
TEST(FileLoading, ARefusedTurnsFileIsSaidOnce) {
    ScratchDir home, temp;
    fs::create_directories(home / ".local/state/vantrel");
    fs::create_symlink(home / "elsewhere", home / ".local/state/vantrel/turns");
    std::optional<vantrel::test::TurnRootsScope> roots(std::in_place, home.path(), temp.path());
    FileScreen f;
    f.s.start();
    f.outside.write("disk.d64", std::string(174848, '\1'));
    UiLogCapture log;
    for (int open = 0; open < 2; ++open) {
        f.s.screen.ensureAssetCopyIfNeeded(f.outside / "disk.d64");
        f.s.screen.updateStatusBar();
    }
    roots.reset();
    const std::string said = (home / ".local/state/vantrel/turns") +
                             " is refused for the turns file: a symbolic link, never followed; runs take their turns "
                             "at " +
                             (temp / ("vantrel-" + std::to_string(::geteuid()) + "/turns")) + " instead";
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, said);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "[Emulator] " + said), 1);
    EXPECT_FALSE(fs::exists(home / "elsewhere"));
}

// A file the loader refuses by its type or size is never copied into the
// tree: a pipe would never end, 2 GB would fill it. The reason shows.
TEST(FileLoading, RefusedFilesAreNotCopiedIntoTheAssetsTree) {
    FileScreen f;
    f.s.start();
    SystemLogCapture log;
    using vantrel::test::kTwoGigabytes;
    vantrel::test::make_fifo(f.outside / "pipe.d64");
    vantrel::test::make_fifo(f.outside / "pipe.zzz");
    vantrel::test::make_sparse(f.outside / "huge.d64", kTwoGigabytes);
    vantrel::test::make_sparse(f.outside / "huge.prg", kTwoGigabytes);
    vantrel::test::make_sparse(f.outside / "huge.zip", kTwoGigabytes);
    const struct {
        const char* name;
        const char* reason;
    } rows[] = {
        {"pipe.d64", "pipe.d64: not a regular file (a pipe, device or socket)"},
        {"pipe.zzz", "pipe.zzz: not a regular file (a pipe, device or socket)"},
        {"huge.d64", "huge.d64: 2147483648 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
        {"huge.prg", "huge.prg: 2147483648 bytes is larger than any program file (at most 65538 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / row.name), f.outside / row.name);
        EXPECT_EQ(f.s.screen.transientStatusCenterMessage, row.reason);
        EXPECT_TRUE(log.has(std::string("[Emulator] Not copying asset: ") + row.reason));
    }
    // An archive of zeros holds nothing to open.
    EXPECT_EQ(f.s.screen.ensureAssetCopyIfNeeded(f.outside / "huge.zip"), f.outside / "huge.zip");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "huge.zip: not a ZIP archive");
    // Nothing arrived anywhere in the tree.
    for (const auto& entry : fs::recursive_directory_iterator(f.root.path())) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

// A program's settings go by the name the user opened: opened from outside
// again, the program is copied in under another name, and the settings
// saved for the first copy apply and are the ones written.
TEST(FileLoading, AProgramsSettingsComeBackWhenItIsOpenedAgainFromOutside) {
    FileScreen f;
    f.s.start();
    f.s.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1797233317));
    f.outside.write("sum.prg", std::string("\x01\x08", 2));
    f.pick("sum.prg");
    ASSERT_TRUE(f.opened("load-prg " + (f.root / "Programs/sum.prg") + " run"));
    // The player puts the joystick on port 1 and saves the settings.
    f.s.screen.virtualControlsView().joystickPort = 0;
    f.s.screen.saveProgramConfiguration();
    ASSERT_TRUE(fs::exists(f.root / "cfg/sum.prg.cfg"));

    f.s.screen.virtualControlsView().joystickPort = 1;
    f.pick("sum.prg");
    const std::string again = f.root / "Programs/sum-1797233317.prg";
    ASSERT_TRUE(f.opened("load-prg " + again + " run"));
    EXPECT_EQ(f.s.screen.virtualControlsView().joystickPort, 0);
    EXPECT_EQ(f.s.bridge.mappings.back(), (std::pair<int64_t, int>{1, 4}));
    // A change of a setting goes to the same file.
    f.s.screen.statusBarVideoTapped();
    EXPECT_FALSE(fs::exists(f.root / "cfg/sum-1797233317.prg.cfg"));
    EXPECT_EQ(CFGManager(f.root.path()).loadConfig("sum.prg")->videoMode, "ntsc");

    // Fresh Start and Run of the copy takes its ROM lock from the same file.
    write_config(f.root, "sum.prg", R"({"steps": [{"type": "romconfig"}]})");
    f.s.screen.loadFile(again, true);
    EXPECT_TRUE(f.s.screen.currentCfgLocksRomProfile);
}

// A file the app does not open says why in the status strip, and the copy
// made for it goes again; a file of the tree itself stays where it is.
TEST(FileLoading, ARefusedFileSaysWhyAndKeepsNoCopy) {
    FileScreen f;
    f.s.start();
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } rows[] = {
        {"empty.prg", "", "empty.prg: 0 bytes is too short for a program (its load address takes 2)"},
        {"one.prg", "\x01", "one.prg: 1 byte is too short for a program (its load address takes 2)"},
        {"game.d80", std::string(533248, '\0'), "game.d80: unknown file type (.d80)"},
        {"readme", "text", "readme: unknown file type (no extension)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        f.outside.write(row.name, row.bytes);
        f.s.bridge.calls.clear();
        f.pick(row.name);
        EXPECT_EQ(f.s.screen.transientStatusCenterMessage, row.reason);
        EXPECT_EQ(runs_text(f.s.screen.statusBar().center), row.reason);
        for (const std::string& call : f.s.bridge.calls) EXPECT_NE(call.rfind("load-", 0), 0u) << call;
        EXPECT_TRUE(fs::exists(f.outside / row.name));
    }
    // A refusal by the machine's loader goes the same way.
    f.outside.write("bad.crt", "not a cartridge");
    f.s.bridge.open_error = "bad.crt: no cartridge header";
    f.pick("bad.crt");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "bad.crt: no cartridge header");
    f.s.bridge.open_error.reset();
    // And so does a fresh start the machine refuses.
    f.s.bridge.magic_error = "nothing to start";
    f.s.screen.pendingMagicLoadAndRun = true;
    f.pick("bad.crt");
    ASSERT_TRUE(f.s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "nothing to start");
    for (const auto& entry : fs::recursive_directory_iterator(f.root.path())) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }

    f.root.write("Programs/empty.prg", "");
    f.s.screen.loadFile(f.root / "Programs/empty.prg", false);
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage,
              "empty.prg: 0 bytes is too short for a program (its load address takes 2)");
    EXPECT_TRUE(fs::exists(f.root / "Programs/empty.prg"));
}

// A program's settings are its own: a program opened after it without a
// settings file gets the user's own settings back, and the user's own stay
// the ones from before the first program with a file.
TEST(FileLoading, AProgramWithoutSettingsGetsTheUsersOwnBack) {
    FileScreen f;
    f.s.start();
    const VirtualControlsView& v = f.s.screen.virtualControlsView();
    ASSERT_EQ(v.joystickPort, 1);
    ASSERT_TRUE(f.s.bridge.pal);
    write_config(f.root, "sum.prg",
                 R"({"steps": [{"type": "controlPort", "port": 1, "mapping": "gamepad"},
                               {"type": "videoMode", "mode": "ntsc"},
                               {"type": "iosVirtualControls", "autofire": true, "fire2Mode": "disabled"}]})");
    write_config(f.root, "other.prg", R"({"steps": [{"type": "videoMode", "mode": "ntsc"}]})");
    UiLogCapture log;
    const std::vector<std::vector<std::string>> runs = {{"sum.prg"}, {"sum.prg", "other.prg"}};
    for (const std::vector<std::string>& programs : runs) {
        SCOPED_TRACE(programs.back());
        for (const std::string& program : programs) f.s.screen.loadFile(f.root / ("Programs/" + program), false);
        EXPECT_FALSE(f.s.bridge.pal);
        EXPECT_TRUE(f.s.prefs.boolean(kPrefProgramSettingsInForce).value_or(false));

        f.s.screen.loadFile(f.root / "Programs/hello.prg", false);
        EXPECT_EQ(v.joystickPort, 1);
        EXPECT_TRUE(f.s.bridge.pal);
        EXPECT_DOUBLE_EQ(f.s.link.preferredFramesPerSecond(), 50.0);
        EXPECT_FALSE(f.s.screen.virtualAutofireEnabled);
        EXPECT_EQ(f.s.screen.virtualFire2Mode, EmulatorScreen::VirtualFire2Mode::space);
        EXPECT_TRUE(v.fire2Enabled());
        EXPECT_EQ(f.s.bridge.mappings.back(), (std::pair<int64_t, int>{2, 4}));
        EXPECT_EQ(log.lines.back(), "[Emulator] No CFG: the user's own settings apply");
        EXPECT_FALSE(f.s.prefs.boolean(kPrefProgramSettingsInForce).value_or(true));
    }
    // A change while a program without a file runs makes that program's
    // file: the next such program gets the user's own back.
    f.s.screen.statusBarVideoTapped();
    f.s.screen.loadFile(f.root / "Programs/world.prg", false);
    EXPECT_TRUE(f.s.bridge.pal);
}

// A session restored where no program's settings ruled goes on with the
// user's own: so does one whose stored program name is a path or no name at
// all (a hand-edited or older preferences file). Nothing reads or writes
// that program's file; changes go nowhere, Save in CFG to the default file.
TEST(FileLoading, ARestoredSessionWithoutAProgramsSettingsKeepsTheUsersOwn) {
    struct Case {
        const char* name;
        bool inForce;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases = {{"not in force", false, "sum.prg"},
                                     {"older preferences without a name", true, std::nullopt},
                                     {"a name with a folder", true, "../sum.prg"},
                                     {"a name inside the settings folder", true, "cfg/sum.prg"},
                                     {"the folder above", true, ".."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileScreen f;
        const std::string cfg = R"({"steps": [{"type": "controlPort", "port": 1, "mapping": "gamepad"},
                                              {"type": "iosVirtualControls", "autofire": true,
                                               "fire2Mode": "disabled"}]})";
        write_config(f.root, "sum.prg", cfg);
        f.s.prefs.set_boolean(kPrefProgramSettingsInForce, c.inForce);
        if (c.program) f.s.prefs.set_text(kPrefProgramSettingsName, *c.program);
        f.s.bridge.autosuspend_restore_result = true;
        f.s.start();
        EXPECT_FALSE(f.s.screen.virtualAutofireEnabled);
        EXPECT_EQ(f.s.screen.virtualFire2Mode, EmulatorScreen::VirtualFire2Mode::space);

        f.s.screen.toggleAutofireFromOverlay();
        f.s.screen.saveProgramConfiguration();
        EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Settings saved as the default (no program open)");
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(f.root / "cfg")) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"default.cfg", "sum.prg.cfg"}));
        EXPECT_EQ(vantrel::test::read_file(f.root / "cfg/sum.prg.cfg"), std::vector<uint8_t>(cfg.begin(), cfg.end()));
    }
}

// The program named on the command line brings its settings as a dropped
// one does; Fresh Start and Run from the menu keeps to the ROM lock.
TEST(Scene, TheFileArgumentBringsItsSettings) {
    FileScreen f;
    SceneDelegate scene(f.s.bridge);
    scene.willConnect(f.s.screen, {});
    write_config(f.root, "sum.prg",
                 R"({"steps": [{"type": "controlPort", "port": 1, "mapping": "gamepad"},
                               {"type": "videoMode", "mode": "ntsc"}]})");
    f.outside.write("sum.prg", std::string("\x01\x08", 2));
    UiLogCapture log;
    f.s.screen.startFileAtLaunch(f.outside / "sum.prg");
    EXPECT_TRUE(f.loaded(f.outside / "sum.prg"));
    EXPECT_EQ(f.s.screen.virtualControlsView().joystickPort, 0);
    EXPECT_FALSE(f.s.bridge.pal);
    EXPECT_EQ(f.s.bridge.mappings.back(), (std::pair<int64_t, int>{1, 4}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] Loaded CFG: joystick port 1, video ntsc"),
              log.lines.end());

    // A fresh start of a program without a file changes no setting.
    f.s.screen.loadFile(f.root / "Programs/hello.prg", true);
    ASSERT_TRUE(f.s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(f.s.screen.virtualControlsView().joystickPort, 0);
    EXPECT_FALSE(f.s.bridge.pal);
    // At launch a program without one starts with the user's own.
    FileScreen plain;
    plain.s.start();
    plain.s.screen.startFileAtLaunch(plain.outside / "hello.prg");
    EXPECT_EQ(plain.s.screen.virtualControlsView().joystickPort, 1);
    EXPECT_TRUE(plain.s.bridge.pal);
}

// "Save in CFG" says in the strip whose settings it wrote: the program the
// user opened, by the name they know it by, or the default file.
TEST(FileLoading, SaveInCfgSaysWhoseSettingsItSaved) {
    FileScreen f;
    f.s.start();
    f.s.screen.saveProgramConfiguration();
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Settings saved as the default (no program open)");
    EXPECT_TRUE(fs::exists(f.root / "cfg/default.cfg"));

    f.s.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1797233317));
    f.outside.write("sum.prg", std::string("\x01\x08", 2));
    f.pick("sum.prg");
    f.pick("sum.prg");  // the second copy is sum-1797233317.prg
    ASSERT_EQ(f.s.screen.currentFileURL, f.root / "Programs/sum-1797233317.prg");
    f.s.screen.saveProgramConfiguration();
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Settings saved for sum.prg");
    EXPECT_EQ(runs_text(f.s.screen.statusBar().center), "Settings saved for sum.prg");
    EXPECT_TRUE(fs::exists(f.root / "cfg/sum.prg.cfg"));

    // A file where the folder should be: nothing is written, and the strip says so, and why.
    fs::remove_all(f.root / "cfg");
    f.root.write("cfg", "not a folder");
    f.s.screen.saveProgramConfiguration();
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Settings for sum.prg not saved: cfg: not a folder");
}

// Settings go only into files of the data folder's own. A link at a
// program's settings file or at the settings folder is refused on every
// road that writes it (a change of a control, Save in CFG with or without a
// program), and the strip says why; so is a link at the preferences file,
// which the start writes. The outside file stays as it was.
TEST(FileLoading, SettingsAreNeverWrittenThroughALink) {
    const std::string notes = "my notes, not settings\n";
    const struct {
        const char* name;
        const char* link;    // in the assets tree, to the outside folder or its file
        const char* target;  // "": the outside folder itself
        bool program;        // sum.prg open
        const char* said;
    } cases[] = {
        {"a program's file", "cfg/sum.prg.cfg", "notes.txt", true,
         "Settings for sum.prg not saved: sum.prg.cfg: a symbolic link, never written through"},
        {"the folder, a program open", "cfg", "", true,
         "Settings for sum.prg not saved: cfg: a symbolic link, never written through"},
        {"the folder, no program open", "cfg", "", false,
         "Default settings not saved: cfg: a symbolic link, never written through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileScreen f;
        f.outside.write("notes.txt", notes);
        fs::create_directories(fs::path(f.root / c.link).parent_path());
        fs::create_symlink(*c.target ? f.outside / c.target : f.outside.path(), f.root / c.link);
        f.s.start();
        if (c.program) f.s.screen.loadFile(f.root / "Programs/sum.prg", false);
        f.s.screen.saveProgramConfiguration();
        EXPECT_EQ(runs_text(f.s.screen.statusBar().center), c.said);
        if (c.program) {
            f.s.screen.transientStatusCenterMessage.reset();
            f.s.screen.statusBarLeftTapped();
            EXPECT_EQ(f.s.screen.transientStatusCenterMessage, c.said);
        }
        EXPECT_EQ(vantrel::test::read_file(f.outside / "notes.txt"), std::vector<uint8_t>(notes.begin(), notes.end()));
        EXPECT_EQ(std::distance(fs::directory_iterator(f.outside.path()), fs::directory_iterator()), 1);
    }

    ScratchDir data;
    ScratchDir outside;
    outside.write("notes.txt", notes);
    fs::create_symlink(outside / "notes.txt", data / "preferences.json");
    FilePreferences prefs(data / "preferences.json");
    vantrel::test::ScreenRig rig;
    EmulatorScreen screen(rig.bridge, rig.audio, rig.link, prefs);
    screen.setClock(rig.clock);
    screen.viewDidLoad();
    EXPECT_EQ(screen.transientStatusCenterMessage,
              "Preferences not saved: preferences.json: a symbolic link, never written through");
    EXPECT_EQ(vantrel::test::read_file(outside / "notes.txt"), std::vector<uint8_t>(notes.begin(), notes.end()));
}

// A write the disk has no room for (a file size limit) says its cause in
// the strip on every road the user asked for it: a screenshot, Save in CFG
// (with a program open) and the copy of a picked file, which still opens
// where it lies. Nothing half-written is left in the tree.
TEST(FileLoading, AWriteWithoutRoomSaysItsCause) {
    const std::string cause = std::strerror(EFBIG);
    const struct {
        const char* name;
        std::function<void(FileScreen&)> act;
        std::string said;
        const char* folder;  // of the tree, that stays empty
    } cases[] = {
        {"a screenshot", [](FileScreen& f) { f.s.screen.takeScreenshot(); }, "Screenshot not saved: " + cause, "Saves"},
        {"Save in CFG", [](FileScreen& f) { f.s.screen.saveProgramConfiguration(); },
         "Settings for sum.prg not saved: " + cause, "cfg"},
        {"the copy of a picked file", [](FileScreen& f) { f.pick("game.prg"); },
         "game.prg opened, no copy kept: " + cause, "Programs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileScreen f;
        vantrel::test::FakeRenderer renderer;
        f.s.screen.setRenderer(&renderer);
        f.outside.write("game.prg", "\x01\x08" + std::string(200, 'x'));
        f.s.start();
        f.s.screen.updateEmulatorFrame();
        f.s.screen.loadFile(f.root / "Programs/sum.prg", false);
        fs::create_directories(f.root / c.folder);
        {
            vantrel::test::FileSizeLimit full(16);
            c.act(f);
        }
        EXPECT_EQ(f.s.screen.transientStatusCenterMessage, c.said);
        EXPECT_EQ(runs_text(f.s.screen.statusBar().center), c.said);
        EXPECT_TRUE(fs::is_empty(f.root / c.folder));
    }
    FileScreen f;
    f.outside.write("game.prg", "\x01\x08" + std::string(200, 'x'));
    f.s.start();
    {
        vantrel::test::FileSizeLimit full(16);
        f.pick("game.prg");
    }
    EXPECT_TRUE(f.opened("load-prg " + (f.outside / "game.prg") + " run"));
}

// A change of a setting that cannot be kept later on (no room for the
// preferences) is said in the strip, not only in the log: once while changes
// keep failing alike, and again when one fails after another was kept.
TEST(FileLoading, APreferenceChangeThatCannotBeKeptIsSaid) {
    ScratchDir data;
    FilePreferences prefs(data / "preferences.json");
    vantrel::test::ScreenRig rig;
    EmulatorScreen screen(rig.bridge, rig.audio, rig.link, prefs);
    screen.setClock(rig.clock);
    screen.viewDidLoad();
    ASSERT_FALSE(screen.transientStatusCenterMessage);
    const std::string said = std::string("Preferences not saved: ") + std::strerror(EFBIG);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            vantrel::test::FileSizeLimit full(16);
            screen.toggleAutofireFromOverlay();
            EXPECT_EQ(screen.transientStatusCenterMessage, said);
            screen.transientStatusCenterMessage.reset();
            screen.toggleAutofireFromOverlay();
            EXPECT_FALSE(screen.transientStatusCenterMessage);
        }
        screen.toggleAutofireFromOverlay();
        EXPECT_FALSE(screen.transientStatusCenterMessage);
        EXPECT_EQ(FilePreferences(data / "preferences.json").boolean("vantrel.virtualAutofire"), round == 0);
    }
}

// A program whose bytes would run past $FFFF is refused like any file the
// app cannot open: the reason in the strip, no copy in the tree, nothing
// opened; the next file opens as ever.
TEST(FileLoading, AProgramRunningPastFFFFIsRefusedWithoutACopy) {
    FileScreen f;
    f.s.start();
    f.outside.write("wrap.prg", std::string("\xF0\xFF", 2) + std::string(200, '\xEA'));
    f.outside.write("game.prg", std::string("\x00\xC0\x60", 3));
    f.pick("wrap.prg");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage,
              "wrap.prg: 200 bytes from $FFF0 run past $FFFF (at most 16 fit)");
    EXPECT_EQ(runs_text(f.s.screen.statusBar().center), *f.s.screen.transientStatusCenterMessage);
    EXPECT_FALSE(fs::exists(f.root / "Programs/wrap.prg"));
    for (const std::string& call : f.s.bridge.calls) EXPECT_NE(call.rfind("load-", 0), 0u) << call;
    f.pick("game.prg");
    EXPECT_TRUE(f.opened("load-prg " + (f.root / "Programs/game.prg") + " run"));

    // A disk whose start program does so is refused the same way.
    D64Image disk;
    std::string error;
    ASSERT_TRUE(disk.create_empty(D64Image::DiskFormat::D64, "wrap", "wr", &error)) << error;
    ASSERT_TRUE(disk.save_prg_file("BIG", vantrel::test::program_file(0xFFF0, std::vector<uint8_t>(200, 0xEA)), &error));
    f.outside.write("wrap.d64", std::string(disk.data.begin(), disk.data.end()));
    const size_t calls = f.s.bridge.calls.size();
    f.pick("wrap.d64");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage,
              "wrap.d64: \"BIG\": 200 bytes from $FFF0 run past $FFFF (at most 16 fit)");
    EXPECT_FALSE(fs::exists(f.root / "Disks/wrap.d64"));
    for (size_t i = calls; i < f.s.bridge.calls.size(); ++i) EXPECT_NE(f.s.bridge.calls[i].rfind("load-", 0), 0u);
}

// So is a T64 whose only entry runs past $FFFF (its 16-bit end field lies
// before its start), with the words a PRG of those bytes gets.
TEST(FileLoading, AT64EntryRunningPastFFFFIsRefusedWithoutACopy) {
    FileScreen f;
    f.s.start();
    const std::vector<uint8_t> t64 = vantrel::test::t64_one_entry(0xF000, std::vector<uint8_t>(8192, 0xEA));
    f.outside.write("wrap.t64", std::string(t64.begin(), t64.end()));
    f.pick("wrap.t64");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage,
              "wrap.t64: 8192 bytes from $F000 run past $FFFF (at most 4096 fit)");
    EXPECT_FALSE(fs::exists(f.root / "Tapes/wrap.t64"));
    for (const std::string& call : f.s.bridge.calls) EXPECT_NE(call.rfind("load-", 0), 0u) << call;
}

TEST(ScreenBasics, SystemKeyboardPreviewQuickSaveAndStateLoads) {
    TimedScreen s;
    s.start();
    s.screen.showSystemKeyboard();
    s.screen.textFieldDidChange("a");
    s.screen.textFieldDidChange("");
    EXPECT_TRUE(s.screen.textFieldShouldReturn());
    EXPECT_EQ(s.bridge.calls.back(), "type \n");
    EXPECT_EQ(s.bridge.count("type a"), 1);
    EXPECT_FALSE(s.screen.systemKeyboardActive);

    // The preview is a PNG of the whole frame.
    const auto preview = s.screen.captureSnapshotPreview();
    ASSERT_TRUE(preview);
    ScratchDir dir;
    std::ofstream(dir / "p.png", std::ios::binary).write(reinterpret_cast<const char*>(preview->png.data()),
                                                         std::streamsize(preview->png.size()));
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(dir / "p.png", pixels, w, h, &error)) << error;
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 272);
    EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0x123456u);
    s.bridge.null_pixels = true;
    EXPECT_FALSE(s.screen.captureSnapshotPreview());

    {
        UiLogCapture log;
        s.screen.saveQuickState();
        s.bridge.autosuspend_save_result = false;
        s.screen.saveQuickState();
        EXPECT_EQ(log.lines, (std::vector<std::string>{"[Emulator] Quick state saved",
                                                       "[Emulator] Quick state save failed"}));
    }

    // ROM warning, then a second failure with the fallback: "Load Failed";
    // the completion runs only after a load that worked.
    const std::string domain(EmulatorBridgeErrorDomain);
    s.bridge.load_results = {{domain, kBridgeErrorNeedsRomFallback, "Snapshot requires unavailable ROMs:\n- KERNAL"},
                             {domain, kBridgeErrorLoadRefused, "Failed to load state"}};
    int done = 0;
    s.screen.attemptSnapshotLoad("/s/x.csf", false, [&] { ++done; });
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "ROM Warning");
    EXPECT_TRUE(s.screen.pressAlertAction("Load Anyway"));
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Load Failed");
    EXPECT_EQ(s.alert()->message, "Failed to load state");
    s.screen.pressAlertAction("OK");
    s.bridge.load_results = {{domain, 4, "State file not found"}};
    s.screen.attemptSnapshotLoad("/s/gone.csf", false, [&] { ++done; });
    EXPECT_EQ(s.alert()->title, "Load Failed");
    EXPECT_EQ(s.alert()->message, "State file not found");
    s.screen.pressAlertAction("OK");
    EXPECT_EQ(done, 0);
    s.screen.attemptSnapshotLoad("/s/ok.csf", false, [&] { ++done; });
    EXPECT_EQ(done, 1);

    EXPECT_EQ(formattedSnapshotTimestamp(0), "Saved time unavailable");
    EXPECT_EQ(formattedSnapshotTimestamp(1700000000000).rfind("Saved ", 0), 0u);
    EXPECT_NE(formattedSnapshotTimestamp(1700000000000), "Saved time unavailable");
}

TEST(Scene, QuickActions) {
    const struct {
        const char* type;
        bool handled;
        bool menu;
        bool picker;
    } cases[] = {{"vantrel.app.bootmenu", true, true, false},
                 {"vantrel.app.setup", true, true, false},
                 {"vantrel.app.loadfile", true, false, true},
                 {"vantrel.app.other", false, false, false},
                 {"app.setup", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FileScreen f;
        SceneDelegate scene(f.s.bridge);
        UiLogCapture log;
        scene.willConnect(f.s.screen, {c.type, {}});
        EXPECT_EQ(log.lines.front(), std::string("[SceneDelegate] Handling quick action shortcut item: ") + c.type);
        EXPECT_EQ(scene.performActionFor(c.type), c.handled);
        // The sheets come up once the current event has been handled.
        EXPECT_TRUE(f.s.screen.alerts().empty());
        EXPECT_FALSE(f.picker);
        f.s.queue.runPending();
        EXPECT_EQ(!f.s.screen.alerts().empty(), c.menu);
        EXPECT_EQ(f.picker != nullptr, c.picker);
        if (c.picker) {
            EXPECT_FALSE(f.picker->delegate.expired());
        }
    }
}

TEST(Scene, OpeningAFileAtLaunchSkipsTheSuspendedState) {
    FileScreen f;
    SceneDelegate scene(f.s.bridge);
    f.outside.write("tune.sid", "PSID");
    UiLogCapture log;
    scene.willConnect(f.s.screen, {std::nullopt, {f.outside / "tune.sid", f.outside / "other.prg"}});
    EXPECT_EQ(log.lines.front(), "[SceneDelegate] Opening URL: " + (f.outside / "tune.sid"));
    EXPECT_TRUE(f.opened("load-sid " + (f.root / "Music/tune.sid")));
    f.s.screen.viewDidAppear();
    scene.sceneDidBecomeActive();
    EXPECT_EQ(f.s.bridge.count("autosuspend-restore"), 0);
    EXPECT_TRUE(f.s.screen.didAttemptAutosuspendRestore);

    // A file dropped while running: the first of them, copied, opened plainly.
    f.outside.write("disk.d64", std::string(174848, '\0'));
    scene.openURLContexts({f.outside / "disk.d64", f.outside / "tune.sid"});
    EXPECT_TRUE(f.opened("load-disk " + (f.root / "Disks/disk.d64") + " 8"));
    EXPECT_TRUE(f.s.screen.alerts().empty());
    scene.openURLContexts({});
}

// The app's FILE argument starts like the runner's: at once, where it lies,
// with no question; the suspended state is not offered over it.
TEST(Scene, TheFileArgumentStartsWithoutAQuestionOrACopy) {
    FileScreen f;
    SceneDelegate scene(f.s.bridge);
    scene.willConnect(f.s.screen, {});
    f.outside.write("game.x64", "disk");
    UiLogCapture log;
    f.s.screen.startFileAtLaunch(f.outside / "game.x64");
    EXPECT_EQ(log.lines.front(), "[Emulator] Loading file: game.x64");
    EXPECT_TRUE(f.loaded(f.outside / "game.x64"));
    EXPECT_TRUE(f.s.screen.alerts().empty());
    EXPECT_FALSE(fs::exists(f.root / "Disks/game.x64"));
    EXPECT_EQ(f.s.screen.mountedDiskName, "game");
    EXPECT_EQ(f.s.screen.mountedDiskURL, f.outside / "game.x64");
    f.s.screen.viewDidAppear();
    scene.sceneDidBecomeActive();
    EXPECT_EQ(f.s.bridge.count("autosuspend-restore"), 0);

    // A refusal shows in the status strip's centre.
    f.s.bridge.magic_error = "Unsupported file";
    f.s.screen.startFileAtLaunch(f.outside / "bad.prg");
    EXPECT_EQ(f.s.screen.transientStatusCenterMessage, "Unsupported file");
}

TEST(Scene, SuspensionPausesSavesAndRestoresOnce) {
    for (const bool activeFirst : {false, true}) {
        SCOPED_TRACE(activeFirst ? "active first" : "screen first");
        TimedScreen s;
        SceneDelegate scene(s.bridge);
        s.bridge.autosuspend_restore_result = true;
        UiLogCapture log;
        scene.willConnect(s.screen, {});
        if (activeFirst) scene.sceneDidBecomeActive();
        s.screen.viewDidAppear();
        scene.sceneDidBecomeActive();
        EXPECT_EQ(s.bridge.count("autosuspend-restore"), 1);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "[Emulator] Autosuspend state restored"), 1);
    }

    TimedScreen s;
    SceneDelegate scene(s.bridge);
    scene.willConnect(s.screen, {});
    s.screen.viewDidAppear();
    // Minimised: paused for a manual resume, saved; hidden: saved again.
    scene.sceneWillResignActive();
    EXPECT_TRUE(s.screen.isPaused);
    EXPECT_TRUE(s.screen.pauseRequiresManualResume);
    EXPECT_EQ(s.bridge.count("autosuspend-save"), 1);
    scene.sceneDidEnterBackground();
    EXPECT_EQ(s.bridge.count("autosuspend-save"), 2);
    // Showing the window again does not resume.
    scene.sceneWillEnterForeground();
    scene.sceneDidBecomeActive();
    s.screen.resumeEmulation(false);
    EXPECT_TRUE(s.screen.isPaused);
    scene.sceneDidDisconnect();
    EXPECT_EQ(s.bridge.count("autosuspend-save"), 3);

    // Closing saves twice more, then closes a running recording.
    s.bridge.recording = true;
    s.bridge.calls.clear();
    scene.applicationWillTerminate();
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"autosuspend-save", "autosuspend-save", "stop-recording"}));
}
