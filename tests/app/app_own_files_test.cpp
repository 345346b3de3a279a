// The files the app keeps by itself over the real machine (the state slots
// and their pictures, the state kept for the next start) are written and
// read only as files of the data folder's own: a link or a pipe at the file,
// or a link at its folder, is refused and said, nothing waits on a pipe, and
// the file a link names outside stays as it was byte for byte, as does what
// lies beside it when killed writes are cleaned up. What the user asked for
// goes on where it can: a state goes into the next free slot, and one whose
// picture file cannot be made again still loads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/machine_screen.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_files.h"

namespace fs = std::filesystem;
using vantrel::test::GuardedFifo;
using vantrel::test::MachineScreen;
using vantrel::test::ScratchDir;

namespace {

const std::string kNotes = "my notes, not a state\n";

std::vector<uint8_t> notes_bytes() { return {kNotes.begin(), kNotes.end()}; }

// The outside folder holds only its notes, as they were.
void expect_outside_untouched(const ScratchDir& outside) {
    EXPECT_EQ(vantrel::test::read_file(outside / "notes.txt"), notes_bytes());
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

void ready(MachineScreen& m) {
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
}

// An outside folder holding only its notes, and the app at READY.
struct NotesAndMachine {
    NotesAndMachine() {
        outside.write("notes.txt", kNotes);
        ready(m);
    }
    ScratchDir outside;
    MachineScreen m;
};

}  // namespace

// SAVE STATE with a link at the slot's picture or at the slot folder (a link
// at the slot itself is passed over: see below).
TEST(AppOwnFiles, SaveStateNeverWritesThroughALink) {
    const struct {
        const char* name;
        const char* link;    // in the data folder
        bool folder;         // the link stands for the slot folder, to the outside folder
        bool state_saved;
        const char* said;
    } cases[] = {
        {"its picture", "csf/vantrel000.png", false, true,
         "State saved without its picture: vantrel000.png: a symbolic link, never written through"},
        {"the slot folder", "csf", true, false, "State not saved: csf: a symbolic link, never written through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesAndMachine rig;
        auto& [outside, m] = rig;
        if (c.folder) fs::remove_all(m.data / c.link);
        fs::create_symlink(c.folder ? outside.path() : outside / "notes.txt", m.data / c.link);
        vantrel::test::UiLogCapture log;
        m.screen->saveStateTapped();
        EXPECT_EQ(m.screen->transientStatusCenterMessage, c.said);
        EXPECT_EQ(log.lines.back(), std::string("[Emulator] ") + c.said);
        expect_outside_untouched(outside);
        EXPECT_TRUE(fs::is_symlink(m.data / c.link));
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(m.data / "csf/vantrel000.csf")), c.state_saved);
        // Only a state that was saved flashes.
        EXPECT_EQ(m.screen->flashFrame().has_value(), c.state_saved);
    }
}

// SAVE STATE that cannot write its state (no room: a file size limit) saves
// nothing and gets no flash; one that cannot write its picture (a picture
// file made read-only) saves the state and flashes. Either way the strip
// and the log say what was not saved and why, and never that the save
// failed where the state was saved.
TEST(AppOwnFiles, SaveStateSaysWhatWasNotWrittenAndWhy) {
    const struct {
        const char* name;
        bool full;
        bool saved;
        std::string said;
    } cases[] = {
        {"no room for the state", true, false, std::string("State not saved: ") + std::strerror(EFBIG)},
        {"a read-only picture file", false, true,
         "State saved without its picture: vantrel000.png: not writable (permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineScreen m;
        ready(m);
        const std::string picture = m.data / "csf/vantrel000.png";
        if (!c.full) {
            vantrel::test::write_file(picture, notes_bytes());
            fs::permissions(picture, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        vantrel::test::UiLogCapture log;
        {
            std::optional<vantrel::test::FileSizeLimit> full;
            if (c.full) full.emplace(1000);
            m.screen->saveStateTapped();
        }
        EXPECT_EQ(m.screen->transientStatusCenterMessage, c.said);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "[Emulator] " + c.said);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "[Emulator] Manual state saved"), c.saved ? 1 : 0);
        for (const std::string& line : log.lines) EXPECT_EQ(line.find("save failed"), std::string::npos) << line;
        EXPECT_EQ(fs::is_regular_file(m.data / "csf/vantrel000.csf"), c.saved);
        EXPECT_EQ(m.screen->flashFrame().has_value(), c.saved);
        if (!c.full) {
            EXPECT_EQ(vantrel::test::read_file(picture), notes_bytes());
        }
        // Nothing half-written is left beside the slot.
        EXPECT_EQ(std::distance(fs::directory_iterator(m.data / "csf"), fs::directory_iterator()), c.full ? 0 : 2);
    }
}

// A dump of the jam's RAM that cannot be written (no room) is said with its
// cause where the app shows the jam.
TEST(AppOwnFiles, AJamDumpThatCannotBeWrittenIsSaid) {
    MachineScreen m;
    ready(m);
    m.port->typeString("POKE 49152,2:SYS 49152\n");
    {
        vantrel::test::FileSizeLimit full(1000);
        for (int i = 0; i < 600 && !m.bridge->cpuJamHalted(); ++i) m.tick();
    }
    ASSERT_TRUE(m.bridge->cpuJamHalted()) << m.bridge->getScreenText();
    m.screen->updateStatusBar();
    EXPECT_EQ(m.screen->statusBar().pauseOverlayText,
              std::string("CPU JAM $02 @ $C000 (RAM not dumped: ") + std::strerror(EFBIG) + ")");
    EXPECT_FALSE(fs::exists(m.data / "c64_jam_ram.bin"));
}

// LOAD STATE makes a lost picture file again from the state; a link at its
// name is refused and said, and the state still loads.
TEST(AppOwnFiles, LoadStateNeverMakesAPictureThroughALink) {
    NotesAndMachine rig;
    auto& [outside, m] = rig;
    m.screen->setViewBounds({0, 0, 1048, 600}, {});
    m.port->typeString("A=1234\n");
    ASSERT_TRUE(m.tick_until("A=1234", 600));
    for (int i = 0; i < 50; ++i) m.tick();
    m.screen->saveStateTapped();
    ASSERT_TRUE(fs::is_regular_file(m.data / "csf/vantrel000.png"));
    fs::remove(m.data / "csf/vantrel000.png");
    fs::create_symlink(outside / "notes.txt", m.data / "csf/vantrel000.png");
    m.screen->resumeEmulation(true);
    m.port->typeString("A=999\n");
    ASSERT_TRUE(m.tick_until("A=999", 600));

    vantrel::test::UiLogCapture log;
    m.screen->loadStateTapped();
    ASSERT_TRUE(m.screen->snapshotCarouselVisible());
    const std::string said = "State picture not kept: vantrel000.png: a symbolic link, never written through";
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
    expect_outside_untouched(outside);
    EXPECT_TRUE(fs::is_symlink(m.data / "csf/vantrel000.png"));

    const vantrel::app::Rect preview = m.screen->snapshotCarouselPreviewRect();
    m.screen->snapshotCarouselTapped(preview.x + preview.width / 2, preview.y + preview.height / 2);
    EXPECT_FALSE(m.screen->snapshotCarouselVisible());
    m.screen->resumeEmulation(true);
    m.port->typeString("PRINT A\n");
    EXPECT_TRUE(m.tick_until(" 1234", 600)) << m.bridge->getScreenText();
    expect_outside_untouched(outside);
}

// The state kept for the next start (Exit, a suspension) is refused at a
// link too, and said; the next start then boots afresh.
TEST(AppOwnFiles, TheStateForTheNextStartNeverWritesThroughALink) {
    NotesAndMachine rig;
    auto& [outside, m] = rig;
    fs::create_directories(m.data / "state");
    fs::create_symlink(outside / "notes.txt", m.data / "state/autosuspend.csf");
    vantrel::test::UiLogCapture log;
    m.screen->setExitHandler([](int) {});
    m.screen->showMenu();
    ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
    const std::string said = "State for the next start not kept: autosuspend.csf: a symbolic link, never written through";
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    expect_outside_untouched(outside);
    EXPECT_TRUE(fs::is_symlink(m.data / "state/autosuspend.csf"));
}

// What stands at a slot's name and is no file of the folder's own (a link,
// a pipe) is passed over: SAVE STATE takes the next free slot, leaves the
// name as it is and says why; a pipe at the picture's name is refused and
// said, and the state is saved. Nothing waits on a pipe.
TEST(AppOwnFiles, SaveStateGoesOnPastWhatIsNoFile) {
    const std::string pipe = "not a regular file (a pipe, device or socket)";
    const struct {
        const char* name;
        const char* at;  // in the slot folder
        bool pipe;       // else a link to the outside notes
        const char* saved;
        std::string said;
    } cases[] = {
        {"a link at the slot", "vantrel000.csf", false, "vantrel001.csf",
         "State saved in the next free slot, passed over vantrel000.csf: a symbolic link, never written through"},
        {"a pipe at the slot", "vantrel000.csf", true, "vantrel001.csf",
         "State saved in the next free slot, passed over vantrel000.csf: " + pipe},
        {"a pipe at its picture", "vantrel000.png", true, "vantrel000.csf",
         "State saved without its picture: vantrel000.png: " + pipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesAndMachine rig;
        auto& [outside, m] = rig;
        const std::string at = m.data / (std::string("csf/") + c.at);
        std::optional<GuardedFifo> fifo;
        if (c.pipe) fifo.emplace(at);
        else fs::create_symlink(outside / "notes.txt", at);
        vantrel::test::UiLogCapture log;
        m.screen->saveStateTapped();
        EXPECT_EQ(m.screen->transientStatusCenterMessage, c.said);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + c.said), log.lines.end());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m.data / (std::string("csf/") + c.saved))));
        EXPECT_TRUE(m.screen->flashFrame().has_value());
        EXPECT_EQ(fs::symlink_status(at).type(), c.pipe ? fs::file_type::fifo : fs::file_type::symlink);
        expect_outside_untouched(outside);
        if (fifo) {
            EXPECT_FALSE(fifo->waited());
        }
    }
}

// LOAD STATE with a pipe at a slot's picture returns at once: the slot is
// listed without its picture, the cause is said, and the state loads.
TEST(AppOwnFiles, LoadStateListsASlotWhosePictureIsAPipe) {
    MachineScreen m;
    ready(m);
    m.screen->setViewBounds({0, 0, 1048, 600}, {});
    m.screen->saveStateTapped();
    ASSERT_TRUE(fs::is_regular_file(m.data / "csf/vantrel000.png"));
    fs::remove(m.data / "csf/vantrel000.png");
    GuardedFifo fifo(m.data / "csf/vantrel000.png");
    m.screen->resumeEmulation(true);

    vantrel::test::UiLogCapture log;
    m.screen->loadStateTapped();
    EXPECT_FALSE(fifo.waited());
    ASSERT_TRUE(m.screen->snapshotCarouselVisible());
    const std::string said = "State picture not kept: vantrel000.png: not a regular file (a pipe, device or socket)";
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
    const vantrel::app::Rect preview = m.screen->snapshotCarouselPreviewRect();
    m.screen->snapshotCarouselTapped(preview.x + preview.width / 2, preview.y + preview.height / 2);
    EXPECT_FALSE(m.screen->snapshotCarouselVisible());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] Manual state restored"), log.lines.end());
    EXPECT_EQ(fs::symlink_status(m.data / "csf/vantrel000.png").type(), fs::file_type::fifo);
}

// The state for the next start refused at a pipe is said too.
TEST(AppOwnFiles, TheStateForTheNextStartRefusedAtAPipeIsSaid) {
    MachineScreen m;
    ready(m);
    fs::create_directories(m.data / "state");
    GuardedFifo fifo(m.data / "state/autosuspend.csf");
    vantrel::test::UiLogCapture log;
    m.screen->setExitHandler([](int) {});
    m.screen->showMenu();
    ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
    const std::string said =
        "State for the next start not kept: autosuspend.csf: not a regular file (a pipe, device or socket)";
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
    EXPECT_FALSE(fifo.waited());
}

// What killed writes left is cleaned up only inside the data folder: a link
// at a recording's name (looked at by the start) or at a screenshot's name
// is never followed, so the file it names outside, and what lies beside
// that file, stay as they were byte for byte.
TEST(AppOwnFiles, KilledWritesAreCleanedUpOnlyInsideTheDataFolder) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string pid = std::to_string(dead);
    for (const char* name : {"recording-20240305-140709.avi", "screenshot-20240305-140709.png"}) {
        SCOPED_TRACE(name);
        const bool screenshot = std::string(name).rfind("screenshot", 0) == 0;
        ScratchDir data;
        ScratchDir outside;
        const std::map<std::string, std::string> before = {
            {"v.avi", "mine"}, {"v.avi.new-" + pid + "-1", "new"}, {"v.avi.tmp-" + pid + "-2", "part"}};
        for (const auto& [file, text] : before) outside.write(file, text);
        // Left by a killed write of ours, beside the link: it goes.
        const std::string link = data / (std::string("Saves/") + name);
        data.write(std::string("Saves/") + name + ".tmp-" + pid + "-3", "left");
        fs::create_symlink(outside / "v.avi", link);

        vantrel::test::TimedScreen s;
        vantrel::test::FakeRenderer renderer;
        s.screen.setRenderer(&renderer);
        s.wall = vantrel::test::local_time(2024, 3, 5, 14, 7, 9);
        vantrel::app::UnavailableICloudContainer none;
        const vantrel::app::ICloudAssets assets(none, data.path(), "");
        s.screen.setAssets(&assets);
        s.start();
        if (screenshot) {
            s.screen.updateEmulatorFrame();
            s.screen.takeScreenshot();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "Saves/screenshot-20240305-140709-2.png")));
        }
        std::map<std::string, std::string> after;
        for (const fs::directory_entry& e : fs::directory_iterator(outside.path())) {
            const std::vector<uint8_t> bytes = vantrel::test::read_file(e.path().string());
            after[e.path().filename().string()] = std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(link + ".tmp-" + pid + "-3"));
    }
}

// Every write a killed run left in Saves goes at the next start, each of up
// to 2 GiB: three recordings and a screenshot, and the whole new file of a
// recording cut short (put in place, as its writer would); what a running
// process writes, and the user's own files, stay.
TEST(AppOwnFiles, EveryKilledWriteInSavesGoesAtTheStart) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string pid = std::to_string(dead);
    const std::string live = std::to_string(::getpid());
    ScratchDir data;
    for (const std::string& name :
         {"recording-20240305-140709.avi.tmp-" + pid + "-1", "recording-20240305-140710.avi.tmp-" + pid + "-2",
          "recording-20240305-140711.avi.tmp-" + pid + "-3", "screenshot-20240305-140712.png.tmp-" + pid + "-4",
          "recording-20240305-140713.avi.new-" + pid + "-5"}) {
        data.write("Saves/" + name, "left");
    }
    const std::vector<std::string> kept = {"recording-20240305-140714.avi.tmp-" + live + "-6", "mine.avi",
                                           "recording-20240305-140713.avi"};
    for (const std::string& name : {kept[0], kept[1]}) data.write("Saves/" + name, "kept");

    vantrel::test::TimedScreen s;
    vantrel::app::UnavailableICloudContainer none;
    const vantrel::app::ICloudAssets assets(none, data.path(), "");
    s.screen.setAssets(&assets);
    s.start();
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(data / "Saves")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(vantrel::test::read_file(data / "Saves/recording-20240305-140713.avi"),
              (std::vector<uint8_t>{'l', 'e', 'f', 't'}));
}

// The state for the next start that cannot be written (a full disk) is said
// with its cause as the app closes, and again at the next start: the earlier
// session found there is restored, nothing lost, and said not to be the
// last one. Where even the cause finds no room, that much is still said.
TEST(AppOwnFiles, AStateForTheNextStartNotWrittenIsSaidThenAndAtTheNextStart) {
    const struct {
        rlim_t limit;
        const char* cause;
    } cases[] = {{1024, "File too large"}, {0, "its cause could not be noted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::map<std::string, std::vector<uint8_t>> state_folder;
        {
            MachineScreen m;
            ready(m);
            m.port->typeString("A=1:PRINT \"ONE\"\n");
            ASSERT_TRUE(m.tick_until("\nONE\n", 600));
            m.screen->saveQuickState();  // the window minimised: the earlier session
            m.screen->resumeEmulation(true);
            m.port->typeString("A=2:PRINT \"TWO\"\n");
            ASSERT_TRUE(m.tick_until("\nTWO\n", 600));
            vantrel::test::UiLogCapture log;
            vantrel::test::SystemLogCapture system;
            m.screen->setExitHandler([](int) {});
            {
                vantrel::test::FileSizeLimit full(c.limit);
                m.screen->showMenu();
                ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
            }
            const std::string said = "State for the next start not kept: File too large";
            EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
            EXPECT_TRUE(system.has("[EmulatorBridge] Autosuspend state not written: File too large"));
            for (const fs::directory_entry& e : fs::directory_iterator(m.data / "state")) {
                state_folder["state/" + e.path().filename().string()] = vantrel::test::read_file(e.path().string());
            }
        }
        vantrel::test::UiLogCapture log;
        MachineScreen next({}, state_folder);
        const std::string said = std::string("Earlier session restored, the last one was not kept: ") + c.cause;
        EXPECT_EQ(next.screen->transientStatusCenterMessage, said);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
        next.screen->resumeEmulation(true);
        next.port->typeString("PRINT A\n");
        EXPECT_TRUE(next.tick_until("PRINT A\n 1\n", 600)) << next.bridge->getScreenText();
        EXPECT_EQ(std::distance(fs::directory_iterator(next.data / "state"), {}), 1) << "said once";
    }
}

// At the start, what stands at the state for the next start and is no file
// of the folder's own is refused and said, and the machine starts afresh:
// a link, even to a state, is never followed, and a pipe never waited on.
TEST(AppOwnFiles, TheStateForTheNextStartIsReadOnlyFromAFileOfItsOwn) {
    std::vector<uint8_t> state;
    {
        MachineScreen m;
        ready(m);
        m.port->typeString("A=1:PRINT \"ONE\"\n");
        ASSERT_TRUE(m.tick_until("\nONE\n", 600));
        ASSERT_TRUE(m.bridge->saveAutosuspendState());
        state = vantrel::test::read_file(m.data / "state/autosuspend.csf");
    }
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a link");
        ScratchDir outside;
        vantrel::test::write_file(outside / "autosuspend.csf", state);
        MachineScreen m;
        ready(m);
        const std::string at = m.data / "state/autosuspend.csf";
        std::optional<GuardedFifo> fifo;
        if (pipe) fifo.emplace(at);
        else fs::create_symlink(outside / "autosuspend.csf", at);
        vantrel::test::UiLogCapture log;
        vantrel::test::SystemLogCapture system;
        EXPECT_FALSE(m.screen->restoreSuspendedSession());
        const std::string refusal = pipe ? "autosuspend.csf: not a regular file (a pipe, device or socket)"
                                         : "autosuspend.csf: a symbolic link, never followed";
        const std::string said = "Last session not restored: " + refusal;
        EXPECT_EQ(m.screen->transientStatusCenterMessage, said);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + said), log.lines.end());
        EXPECT_TRUE(system.has("[EmulatorBridge] Autosuspend state not read: " + refusal));
        m.screen->resumeEmulation(true);
        m.port->typeString("PRINT A\n");
        EXPECT_TRUE(m.tick_until("PRINT A\n 0\n", 600)) << m.bridge->getScreenText();
        EXPECT_EQ(fs::symlink_status(at).type(), pipe ? fs::file_type::fifo : fs::file_type::symlink);
        if (fifo) {
            EXPECT_FALSE(fifo->waited());
        }
    }
}
