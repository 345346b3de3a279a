// What the app writes as it ends (the media's changes, the state for the
// next start, a recording's end) is written before the window goes: a write that fails keeps
// the app, paused, under an alert naming each file and its cause, whichever
// way the user quit; Try Again ends it once the writes get through, Quit
// Without Them ends it as it is. Messages name a file so that two of one
// name are told apart, and one message does not hide another just said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"
#include "tests/support/failing_writes_in_place.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/small_file_system.h"

namespace fs = std::filesystem;
using vantrel::test::MachineScreen;
using vantrel::test::ScratchDir;

namespace {

constexpr const char* kTree = "tree";
const std::string kNotWrittenTail =
    "\n\nMake room and choose Try Again, or Quit Without Them: changes not written are lost, unless a line above "
    "says where they are kept.";
const std::string kNoSessionTail = " The next start does not come back to this session.";

bool disk_holds(const std::string& path, const std::string& name) {
    D64Image image;
    return image.loadFromFile(path, nullptr) && image.has_file_named(name);
}

void at_ready(MachineScreen& m) {
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
}

std::string disk_with_hello(const std::string& path) {
    return vantrel::test::write_disk(path, "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
}

// A SAVE to the disk in the drive whose write-back is refused; true once it
// has been said.
bool save_not_written(MachineScreen& m, const std::string& name, const std::string& said) {
    m.port->typeString("SAVE\"" + name + "\",8\n");
    for (int i = 0; i < 500 && m.screen->transientStatusCenterMessage != said; ++i) m.tick();
    return m.screen->transientStatusCenterMessage == said;
}

}  // namespace

// Under a file size limit a SAVE's write-back fails, and so do the quit's:
// the disk's and the state's. Asked to end by Exit or by the scene (the
// window's close button and the quit command), the app stays, paused, under
// the alert; Try Again while there is still no room brings it back; once
// there is, Try Again writes both and ends the app. Quit Without Them ends
// it with the disk as it was.
TEST(AppQuit, AWriteThatFailsAtQuitKeepsTheAppUnderAnAlertUntilItIsAnswered) {
    for (const bool exitRow : {true, false}) {
        for (const bool tryAgain : {true, false}) {
            SCOPED_TRACE(std::string(exitRow ? "Exit" : "close") + (tryAgain ? ", Try Again" : ", Quit Without Them"));
            MachineScreen m({}, {}, {}, kTree);
            at_ready(m);
            const std::string disk = disk_with_hello(m.data / "tree/Disks/game.d64");
            BridgeError error;
            ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
            int exits = 0;
            m.screen->setExitHandler([&exits](int status) { exits += status == 0 ? 1 : 100; });
            const std::string diskSaid = "Changes to the disk not written to Disks/game.d64: File too large";
            std::optional<vantrel::test::FileSizeLimit> full(std::in_place, 64 * 1024);
            ASSERT_TRUE(save_not_written(m, "A", diskSaid));

            if (exitRow) {
                m.screen->showMenu();
                ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
            } else {
                EXPECT_FALSE(m.scene->applicationShouldTerminate());
            }
            EXPECT_EQ(exits, 0);
            EXPECT_TRUE(m.screen->isPaused);
            ASSERT_EQ(m.screen->alerts().size(), 1u);
            const vantrel::app::Alert alert = m.screen->alerts().back();
            EXPECT_EQ(alert.title, "Not Everything Was Written");
            EXPECT_EQ(alert.message, diskSaid + "\nState for the next start not kept in " +
                                         (m.data / "state/autosuspend.csf") + ": File too large" + kNotWrittenTail +
                                         kNoSessionTail);
            // Asked again meanwhile (a second click on close), the alert stays as it is.
            EXPECT_FALSE(m.scene->applicationShouldTerminate());
            EXPECT_EQ(m.screen->alerts().size(), 1u);

            if (tryAgain) {
                ASSERT_TRUE(m.screen->pressAlertAction("Try Again"));
                EXPECT_EQ(exits, 0);
                ASSERT_EQ(m.screen->alerts().size(), 1u);
                EXPECT_EQ(m.screen->alerts().back().message, alert.message);
                full.reset();  // room again
                ASSERT_TRUE(m.screen->pressAlertAction("Try Again"));
                EXPECT_EQ(exits, 1);
                EXPECT_TRUE(m.screen->alerts().empty());
                EXPECT_TRUE(disk_holds(disk, "A"));
                EXPECT_TRUE(fs::is_regular_file(m.data / "state/autosuspend.csf"));
            } else {
                ASSERT_TRUE(m.screen->pressAlertAction("Quit Without Them"));
                EXPECT_EQ(exits, 1);
                EXPECT_TRUE(m.screen->alerts().empty());
                full.reset();
                EXPECT_FALSE(disk_holds(disk, "A"));
            }
        }
    }
}

// The state for the next start on a file system with no room left (No
// space left on device): the scene's quit stays under the alert; once a
// file is removed to make room, Try Again writes the state and ends the app.
TEST(AppQuit, AStateWithNoRoomAtQuitIsWrittenByTryAgainOnceThereIsRoom) {
    MachineScreen m({}, {}, {}, kTree);
    at_ready(m);
    const std::string state = m.data / "state";
    fs::create_directories(state);
    int exits = 0;
    m.screen->setExitHandler([&exits](int) { ++exits; });
    constexpr size_t kRoom = 1 << 20;
    const auto seen = vantrel::test::in_small_file_system(state, kRoom, [&] {
        vantrel::test::write_file(state + "/filler", std::vector<uint8_t>(kRoom - 8192, 0));
        vantrel::test::Seen s;
        s.push_back(m.scene->applicationShouldTerminate() ? "ended" : "stays");
        s.push_back(m.screen->alerts().empty() ? "no alert" : m.screen->alerts().back().message);
        fs::remove(state + "/filler");
        s.push_back(m.screen->pressAlertAction("Try Again") ? "pressed" : "not pressed");
        s.push_back(std::to_string(exits) + " exit, " + std::to_string(m.screen->alerts().size()) + " alert");
        s.push_back(fs::is_regular_file(state + "/autosuspend.csf") ? "state written" : "no state");
        return s;
    });
    if (!seen) GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_EQ(*seen, (vantrel::test::Seen{"stays",
                                          "State for the next start not kept in " + state +
                                              "/autosuspend.csf: No space left on device" + kNotWrittenTail +
                                              kNoSessionTail,
                                          "pressed", "1 exit, 0 alert", "state written"}));
}

// A write-back message names a file inside the data folder by its path
// below it (one at its top by its name alone) and one outside by its full
// path, so that two disks of one name are told apart; changes kept in a
// file of their own say where, once.
TEST(AppMessages, AFileIsNamedSoThatTwoOfOneNameAreToldApart) {
    ScratchDir data, outside;
    const std::string cause = "No space left on device";
    const struct {
        const char* name;
        WriteBackFailure failure;
        std::string said;
    } cases[] = {
        {"in Disks", {"disk", data / "Disks/game.d64", cause, ""},
         "Changes to the disk not written to Disks/game.d64: " + cause},
        {"outside", {"disk", outside / "game.d64", cause, ""},
         "Changes to the disk not written to " + (outside / "game.d64") + ": " + cause},
        {"at the top", {"tapecart", data / "flash.tcrt", cause, ""},
         "Changes to the tapecart not written to flash.tcrt: " + cause},
        {"kept inside", {"disk", outside / "game.d64", cause, data / "Disks/game (kept).d64"},
         "Changes to the disk kept in Disks/game (kept).d64, not written to " + (outside / "game.d64") + ": " +
             cause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantrel::test::ScreenRig s;
        s.screen.assetsRootURL = data.path();
        s.bridge.write_back_failures = {c.failure};
        vantrel::test::UiLogCapture log;
        s.screen.updateStatusBar();
        EXPECT_EQ(s.screen.transientStatusCenterMessage, c.said);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "[Emulator] " + c.said), 1);
    }
}

// A hard-linked disk in the data folder whose writes in place fail with an
// I/O error: its SAVE's write-back, and the quit's, are cut short and keep
// the whole new image beside it. The strip and the quit alert name that
// file as they name the disk, by its path below the data folder.
TEST(AppMessages, AWholeNewFileKeptInTheDataFolderIsNamedByItsPathBelowIt) {
    MachineScreen m({}, {}, {}, kTree);
    at_ready(m);
    const std::string disk = disk_with_hello(m.data / "tree/Disks/game.d64");
    ASSERT_EQ(::link(disk.c_str(), (m.data / "tree/Disks/same.d64").c_str()), 0);
    BridgeError error;
    ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
    int exits = 0;
    m.screen->setExitHandler([&exits](int) { ++exits; });
    // What the message says of the one whole new file beside the disk.
    const auto said = [&m] {
        std::string whole;
        for (const fs::directory_entry& e : fs::directory_iterator(m.data / "tree/Disks")) {
            if (e.path().filename().string().rfind("game.d64.new-", 0) == 0) whole = e.path().filename().string();
        }
        return "Changes to the disk not written to Disks/game.d64: Input/output error (the whole new file is kept "
               "as Disks/" + whole + ")";
    };
    vantrel::test::FailingWritesInPlace worn;
    m.port->typeString("SAVE\"A\",8\n");
    for (int i = 0; i < 500 && m.screen->transientStatusCenterMessage.value_or("").rfind("Changes", 0) != 0; ++i) {
        m.tick();
    }
    EXPECT_EQ(m.screen->transientStatusCenterMessage, said());

    EXPECT_FALSE(m.scene->applicationShouldTerminate());
    ASSERT_EQ(m.screen->alerts().size(), 1u);
    const std::string message = m.screen->alerts().back().message;
    EXPECT_EQ(message.substr(0, message.find('\n')), said());
    ASSERT_TRUE(m.screen->pressAlertAction("Quit Without Them"));
    EXPECT_EQ(exits, 1);
}

// The same worn disk after two SAVEs, each cut short, in the drive or taken
// out for another (its changes held): once the user quits without them,
// nothing more is written through the app's end as the window's front end
// runs it (the bridge shut down, then the scene, the screen and the bridge
// gone). The whole new file the alert named stays, holding both SAVEs, and
// no write-back is tried or said.
TEST(AppQuit, NothingIsWrittenOnceTheUserQuitsWithoutTheChanges) {
    for (const bool takenOut : {false, true}) {
        SCOPED_TRACE(takenOut ? "taken out" : "in the drive");
        MachineScreen m({}, {}, {}, kTree);
        at_ready(m);
        const fs::path disks = m.data / "tree/Disks";
        const std::string disk = disk_with_hello(disks / "game.d64");
        ASSERT_EQ(::link(disk.c_str(), (disks / "same.d64").c_str()), 0);
        BridgeError error;
        ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
        int exits = 0;
        m.screen->setExitHandler([&exits](int) { ++exits; });
        const auto kept_copies = [&disks] {
            std::vector<std::string> names;
            for (const fs::directory_entry& e : fs::directory_iterator(disks)) {
                const std::string name = e.path().filename();
                if (name.rfind("game.d64.new-", 0) == 0) names.push_back(name);
            }
            return names;
        };
        vantrel::test::FailingWritesInPlace worn;
        for (const char* name : {"A", "B"}) {
            // Each write-back keeps a whole new file, named anew in the strip.
            const std::optional<std::string> before = m.screen->transientStatusCenterMessage;
            m.port->typeString(std::string("SAVE\"") + name + "\",8\n");
            for (int i = 0; i < 1000 && m.screen->transientStatusCenterMessage == before; ++i) m.tick();
            ASSERT_NE(m.screen->transientStatusCenterMessage, before) << name;
        }
        if (takenOut) {
            ASSERT_TRUE(m.port->loadDisk(disk_with_hello(disks / "other.d64"), 8, &error)) << error.message;
        }

        EXPECT_FALSE(m.scene->applicationShouldTerminate());
        ASSERT_EQ(m.screen->alerts().size(), 1u);
        const std::string message = m.screen->alerts().back().message;
        const std::string words = "kept as Disks/";
        const size_t at = message.find(words);
        ASSERT_NE(at, std::string::npos) << message;
        const std::string named = message.substr(at + words.size(), message.find(')', at) - at - words.size());
        ASSERT_EQ(kept_copies(), std::vector<std::string>{named});

        testing::internal::CaptureStderr();
        EXPECT_TRUE(m.screen->pressAlertAction("Quit Without Them"));
        EXPECT_EQ(exits, 1);
        m.bridge->shutdown();
        m.scene.reset();
        m.screen.reset();
        m.port.reset();
        m.bridge.reset();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("[DRIVE]"), std::string::npos) << said;
        EXPECT_EQ(kept_copies(), std::vector<std::string>{named});
        EXPECT_TRUE(disk_holds(disks / named, "A"));
        EXPECT_TRUE(disk_holds(disks / named, "B"));
    }
}

// The disk opened from outside whose copy into the data folder fails, while
// a held disk's changes cannot be written either: the open's message stays
// its time, and the held disk's follows it instead of hiding it.
TEST(AppMessages, AMessageWaitsForTheOneJustSaid) {
    MachineScreen m({}, {}, {}, kTree);
    at_ready(m);
    const std::string held = disk_with_hello(m.data / "tree/Disks/held.d64");
    ScratchDir outside;
    const std::string game = disk_with_hello(outside / "game.d64");
    BridgeError error;
    ASSERT_TRUE(m.port->loadDisk(held, 8, &error)) << error.message;
    vantrel::test::FileSizeLimit full(64 * 1024);
    const std::string heldSaid = "Changes to the disk not written to Disks/held.d64: File too large";
    ASSERT_TRUE(save_not_written(m, "A", heldSaid));
    for (int i = 0; i < 250; ++i) m.tick();  // that message has had its time

    vantrel::test::UiLogCapture log;
    m.screen->loadFile(m.screen->ensureAssetCopyIfNeeded(game), false);
    const std::string opened = "game.d64 opened, no copy kept: File too large";
    EXPECT_EQ(m.screen->transientStatusCenterMessage, opened);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] " + heldSaid), log.lines.end());
    for (int i = 0; i < 150; ++i) m.tick();  // 3 s: still the open's
    EXPECT_EQ(m.screen->transientStatusCenterMessage, opened);
    for (int i = 0; i < 50; ++i) m.tick();
    EXPECT_EQ(m.screen->transientStatusCenterMessage, heldSaid);
}

// A recording the quit ends whose last writes find no room is named with
// what it keeps; nothing is left to try again, so the alert only quits.
TEST(AppQuit, ARecordingTheQuitCannotFinishIsNamedWithWhatItKeeps) {
    MachineScreen m({}, {}, {}, kTree);
    at_ready(m);
    const std::string saves = m.data / "tree/Saves";
    BridgeError error;
    ASSERT_TRUE(m.port->startOwnAVRecording(m.data / "tree", saves + "/rec.avi", &error)) << error.message;
    for (int i = 0; i < 50; ++i) m.tick();
    uintmax_t written = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(saves)) written += e.file_size();
    int exits = 0;
    m.screen->setExitHandler([&exits](int) { ++exits; });
    vantrel::test::FileSizeLimit full(written);  // no room for the recording's end
    EXPECT_FALSE(m.scene->applicationShouldTerminate());
    ASSERT_EQ(m.screen->alerts().size(), 1u);
    // Its seconds go by what the host delivered meanwhile.
    const std::string message = m.screen->alerts().back().message;
    const std::string head = "Recording stopped: File too large; its first ", tail = " s are kept in rec.avi";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_TRUE(message.size() > head.size() + tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        << message;
    ASSERT_EQ(m.screen->alerts().back().actions.size(), 1u);
    EXPECT_EQ(exits, 0);
    ASSERT_TRUE(m.screen->pressAlertAction("Quit"));
    EXPECT_EQ(exits, 1);
}

// The alert's advice fits the causes it lists: room is asked for only
// where a write failed for want of it; another cause (an I/O error) is only
// offered another try.
TEST(AppQuit, TheAlertAsksForRoomOnlyWhereACauseIsRoom) {
    ScratchDir data;
    const struct {
        const char* cause;
        std::string advice;
    } cases[] = {
        {"Input/output error",
         "\n\nChoose Try Again, or Quit Without Them: changes not written are lost, unless a line above says where "
         "they are kept."},
        {"No space left on device", kNotWrittenTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        vantrel::test::ScreenRig s;
        s.screen.assetsRootURL = data.path();
        s.bridge.failing_write_backs = {{"disk", data / "Disks/game.d64", c.cause}};
        s.screen.exitApp();
        ASSERT_EQ(s.screen.alerts().size(), 1u);
        EXPECT_EQ(s.screen.alerts().back().message,
                  std::string("Changes to the disk not written to Disks/game.d64: ") + c.cause + c.advice);
    }
}
