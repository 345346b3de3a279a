// The screen's media and rows over the real machine: a disk opened from
// the app starts its first program, and the mounted-disk run of Fresh Start
// and Run power-cycles the machine and starts that program again; Exit
// keeps the session for the next start, a reset ends a tune's panel and its
// song keys, "Show Directory ($)" leaves the listing on the screen, a file
// opened while a program (or code its SYS started) runs is started as at
// READY instead of typed into it, the disk's name outlives a restart and a
// slot load, and a paused machine shows a power cycle at once and records
// nothing; a disk of machine code starts with a SYS, a program that would
// run past $FFFF is refused, and a restored session keeps its program's
// settings; settings made while a program runs stay its own, those saved
// with no program open are the user's own, and keys queued before a power
// cycle or reset are never typed after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings_view.h"
#include "tests/app/machine_screen.h"
#include "tests/app/sid_panel.h"
#include "tests/support/disk_builder.h"
#include "tests/support/paths.h"
#include "tests/support/sid_file.h"

using vantrel::app::KeyCode;
using vantrel::test::MachineScreen;

TEST(AppMedia, ADiskStartsItsFirstProgramAndTheMountedDiskRunStartsItAgain) {
    MachineScreen m;
    // Warp runs frames until the host clock moves, and the test's clock moves only per tick.
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300));
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES",
        {{"NOTES", {'H', 'I'}, D64Image::kFileTypeSeq},
         {"HELLO", vantrel::test::basic_program_file("PRINT \"FROM DISK\";6*7")},
         {"OTHER", vantrel::test::basic_program_file("PRINT \"WRONG\"")}});

    m.screen->loadFile(disk, false);
    EXPECT_EQ(m.screen->mountedDiskName, "games");
    ASSERT_TRUE(m.tick_until("FROM DISK 42", 500)) << m.bridge->getScreenText();

    m.screen->showLoadAndRunSourcePicker();
    ASSERT_TRUE(m.screen->pressAlertAction("Mounted Disk (games)"));
    ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
    // The power cycle clears the screen; the program then runs once more.
    ASSERT_TRUE(m.tick_until("READY.", 500));
    EXPECT_EQ(m.bridge->getScreenText().find("FROM DISK 42"), std::string::npos);
    ASSERT_TRUE(m.tick_until("FROM DISK 42", 1000)) << m.bridge->getScreenText();
    EXPECT_EQ(m.bridge->getScreenText().find("WRONG"), std::string::npos);
    EXPECT_TRUE(m.bridge->hasDiskMounted());
}

// A fresh start of a tune takes the disk out as it does for any other
// file: the strip names no disk and the source sheet offers none.
TEST(AppMedia, AFreshStartOfATuneLeavesNoDiskShownOrOffered) {
    MachineScreen m;
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300));
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT \"FROM DISK\"")}});
    m.screen->loadFile(disk, false);
    ASSERT_TRUE(m.tick_until("FROM DISK", 500)) << m.bridge->getScreenText();

    vantrel::test::SidFileSpec spec;
    spec.data = {0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0x60};
    const std::string tune = vantrel::test::write_sid_file(m.data / "tune.sid", spec);
    m.screen->performMagicLoadAndRun(tune);
    ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
    // Past the loading message, so that the strip shows the media again.
    for (int i = 0; i < 150; ++i) m.tick();
    ASSERT_TRUE(m.bridge->sidPlayerActive());
    EXPECT_FALSE(m.bridge->hasDiskMounted());
    const std::string centre = vantrel::app::runs_text(m.screen->statusCenterShown());
    EXPECT_NE(centre.find("8:"), std::string::npos) << centre;
    EXPECT_EQ(centre.find("games"), std::string::npos) << centre;

    m.screen->showLoadAndRunSourcePicker();
    ASSERT_FALSE(m.screen->alerts().empty());
    for (const vantrel::app::AlertAction& action : m.screen->alerts().back().actions) {
        EXPECT_EQ(action.title.find("Mounted Disk"), std::string::npos) << action.title;
    }
}

namespace {

// A screen ready at BASIC's prompt, warp off (warp runs frames until the
// host clock moves, and the test's clock moves only per tick).
void ready_machine_screen(MachineScreen& m) {
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
}

// Types a line and runs frames until its echo is on the screen and a
// second more, for its RETURN to be typed.
void type_and_see(MachineScreen& m, const std::string& line, const std::string& shown) {
    m.port->typeString(line + "\n");
    ASSERT_TRUE(m.tick_until(shown, 600)) << m.bridge->getScreenText();
    for (int i = 0; i < 50; ++i) m.tick();
}

// $C000: the screen codes of STARTED onto the top row, then RTS.
const std::vector<uint8_t> kStartedAtC000 = {0xA2, 0x00, 0xBD, 0x0E, 0xC0, 0xF0, 0x06, 0x9D, 0x00, 0x04, 0xE8,
                                             0xD0, 0xF5, 0x60, 19,   20,   1,    18,   20,   5,    4,    0};

bool machine_panel_shows(MachineScreen& m, const std::string& line) {
    const C64VideoFrame f = m.bridge->currentFrameBuffer();
    return vantrel::test::sid_panel_shows(reinterpret_cast<const uint32_t*>(f.pixels), f.width, f.height, line);
}

}  // namespace

// Exit writes the state that closing the window writes: the next start
// comes back with the program typed before.
TEST(AppSession, ExitKeepsTheProgramTypedBeforeForTheNextStart) {
    std::vector<uint8_t> state;
    {
        MachineScreen m;
        ready_machine_screen(m);
        type_and_see(m, "10 PRINT \"KEPT\";6*7", "10 PRINT \"KEPT\";6*7");
        int status = -1;
        m.screen->setExitHandler([&status](int s) { status = s; });
        m.screen->showMenu();
        ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
        EXPECT_EQ(status, 0);
        state = vantrel::test::read_file(m.data / "state/autosuspend.csf");
    }
    ASSERT_FALSE(state.empty());
    MachineScreen again(state);
    again.port->setAutoWarpEnabled(false);
    again.tick();
    again.port->typeString("RUN\n");
    EXPECT_TRUE(again.tick_until("\nKEPT 42", 600)) << again.bridge->getScreenText();
}

// After a tune, the reset button and a power cycle end it with its panel;
// the arrow keys then go to the machine and start no song.
TEST(AppSession, AResetEndsATunesPanelAndItsSongKeys) {
    for (const char* row : {"Press Reset Button", "Power Cycle"}) {
        SCOPED_TRACE(row);
        MachineScreen m;
        ready_machine_screen(m);
        vantrel::test::SidFileSpec spec;
        spec.data = {0x60, 0x60};  // init and play return at once
        spec.play_address = 0x1001;
        spec.songs = 3;
        spec.name = "THREE";
        m.screen->loadFile(vantrel::test::write_sid_file(m.data / "three.sid", spec), false);
        for (int i = 0; i < 5; ++i) m.tick();
        ASSERT_TRUE(m.bridge->sidPlayerActive());
        ASSERT_TRUE(machine_panel_shows(m, "SONG 1 / 3"));

        m.screen->showMenu();
        ASSERT_TRUE(m.screen->pressAlertAction(row));
        ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
        ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
        for (int i = 0; i < 5; ++i) m.tick();
        EXPECT_FALSE(m.bridge->sidPlayerActive());
        EXPECT_FALSE(machine_panel_shows(m, "SONG 1 / 3"));
        for (const KeyCode key : {KeyCode::RightArrow, KeyCode::DownArrow}) {
            m.screen->hardwareKeyChanged(key, true);
            for (int i = 0; i < 5; ++i) m.tick();
            m.screen->hardwareKeyChanged(key, false);
            for (int i = 0; i < 5; ++i) m.tick();
        }
        EXPECT_FALSE(m.bridge->sidPlayerActive());
        EXPECT_FALSE(machine_panel_shows(m, "SONG 2 / 3"));
        EXPECT_FALSE(machine_panel_shows(m, "SONG 1 / 3"));
    }
}

// The row loads the directory and lists it.
TEST(AppSession, ShowDirectoryLeavesTheListingOnTheScreen) {
    MachineScreen m;
    ready_machine_screen(m);
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    BridgeError error;
    ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
    vantrel::app::PrivateTempFolder temp(m.data.path());
    vantrel::app::SettingsView sheet(*m.port, temp);
    for (const vantrel::app::SettingsSection& section : sheet.sections()) {
        for (const vantrel::app::SettingsRow& r : section.rows) {
            if (r.label == "Show Directory ($)") r.action();
        }
    }
    ASSERT_TRUE(m.tick_until("BLOCKS FREE", 1000)) << m.bridge->getScreenText();
    const std::string text = m.bridge->getScreenText();
    EXPECT_NE(text.find("\"GAMES"), std::string::npos) << text;
    EXPECT_NE(text.find("\"HELLO\""), std::string::npos) << text;
}

// A program waiting at INPUT gets nothing typed by an open: the machine is
// switched off and on, and the file starts as at READY. At READY the file
// starts at once, and the program in memory stays.
TEST(AppSession, AFileOpenedWhileAProgramRunsIsStartedNotTypedIntoIt) {
    // $C000: the screen codes of STARTED onto the top row, then RTS.
    const std::vector<uint8_t> code = {0xA2, 0x00, 0xBD, 0x0E, 0xC0, 0xF0, 0x06, 0x9D, 0x00, 0x04, 0xE8,
                                       0xD0, 0xF5, 0x60, 19,   20,   1,    18,   20,   5,    4,    0};
    const struct {
        const char* name;
        bool disk;
    } cases[] = {{"code.prg", false}, {"games.d64", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineScreen m;
        ready_machine_screen(m);
        const std::string path = m.data / c.name;
        if (c.disk) {
            // A disk's first program starts by a typed RUN.
            vantrel::test::write_disk(path, "GAMES",
                                      {{"HELLO", vantrel::test::basic_program_file("PRINT \"STARTED\"")}});
        } else {
            vantrel::test::write_file(path, vantrel::test::program_file(0xC000, code));
        }
        type_and_see(m, "10 INPUT A$:PRINT \"GAME GOT \";A$", "10 INPUT A$:PRINT \"GAME GOT \";A$");
        type_and_see(m, "RUN", "RUN\n?");
        m.screen->loadFile(path, false);
        ASSERT_TRUE(m.tick_until("STARTED", 1000)) << m.bridge->getScreenText();
        for (int i = 0; i < 50; ++i) m.tick();
        const std::string text = m.bridge->getScreenText();
        EXPECT_EQ(text.find("GAME GOT"), std::string::npos) << text;
        EXPECT_EQ(text.find("\"GAME GOT"), std::string::npos) << text;  // the listing went with the power cycle
    }

    MachineScreen m;
    ready_machine_screen(m);
    const std::string path = m.data / "code.prg";
    vantrel::test::write_file(path, vantrel::test::program_file(0xC000, code));
    type_and_see(m, "10 PRINT \"MINE\"", "10 PRINT \"MINE\"");
    m.screen->loadFile(path, false);
    ASSERT_TRUE(m.tick_until("STARTED", 300)) << m.bridge->getScreenText();
    type_and_see(m, "LIST", "LIST");
    EXPECT_TRUE(m.tick_until("\n10 PRINT \"MINE\"", 300)) << m.bridge->getScreenText();
}

// A game the app started with its typed SYS never returns to BASIC: whether
// it waits for keys through GETIN or spins, the next file starts after a
// power cycle instead of being typed into the game.
TEST(AppSession, AFileOpenedOverMachineCodeThatSysStartedStartsAfterAPowerCycle) {
    const struct {
        const char* name;
        std::vector<uint8_t> code;  // at $2000: a G on the top row, then its loop
    } games[] = {
        {"GETIN loop", {0xA9, 0x07, 0x8D, 0x00, 0x04, 0x20, 0xE4, 0xFF, 0x4C, 0x05, 0x20}},
        {"busy loop", {0xA9, 0x07, 0x8D, 0x00, 0x04, 0x4C, 0x05, 0x20}},
    };
    for (const auto& game : games) {
        SCOPED_TRACE(game.name);
        MachineScreen m;
        ready_machine_screen(m);
        vantrel::test::write_file(m.data / "game.prg", vantrel::test::program_file(0x2000, game.code));
        vantrel::test::write_file(m.data / "code.prg", vantrel::test::program_file(0xC000, kStartedAtC000));
        m.screen->loadFile(m.data / "game.prg", false);
        ASSERT_TRUE(m.tick_until("SYS8192", 300)) << m.bridge->getScreenText();
        for (int i = 0; i < 25; ++i) m.tick();
        ASSERT_EQ(m.bridge->getScreenText().substr(0, 1), "G") << m.bridge->getScreenText();

        m.screen->loadFile(m.data / "code.prg", false);
        ASSERT_TRUE(m.tick_until("STARTED", 1000)) << m.bridge->getScreenText();
        EXPECT_EQ(m.bridge->getScreenText().find("SYS8192"), std::string::npos) << m.bridge->getScreenText();
    }
}

// The disk in drive 8 is named in the strip whatever put it there: a state
// kept across a restart, or a saved slot loaded over another disk.
TEST(AppSession, TheDisksNameStaysInTheStripAfterARestartOrASlotLoad) {
    const std::vector<uint8_t> games = vantrel::test::read_file(vantrel::test::write_disk(
        vantrel::test::ScratchDir() / "games.d64", "GAMES",
        {{"HELLO", vantrel::test::basic_program_file("PRINT \"FROM DISK\"")}}));
    auto strip = [](MachineScreen& m) {
        m.screen->updateStatusBar();
        return vantrel::app::runs_text(m.screen->statusCenterShown());
    };
    std::vector<uint8_t> state;
    {
        MachineScreen m;
        ready_machine_screen(m);
        vantrel::test::write_file(m.data / "games.d64", games);
        m.screen->loadFile(m.data / "games.d64", false);
        ASSERT_TRUE(m.tick_until("FROM DISK", 500)) << m.bridge->getScreenText();
        EXPECT_NE(strip(m).find("8:games"), std::string::npos) << strip(m);
        ASSERT_TRUE(m.port->saveManualStateWithPreview(nullptr));
        const std::string slot = m.bridge->latestManualSnapshotURLIfAvailable();
        ASSERT_FALSE(slot.empty());
        // Another disk goes in; the slot brings the first back.
        const std::string other = vantrel::test::write_disk(
            m.data / "other.d64", "OTHER", {{"MORE", vantrel::test::basic_program_file("PRINT \"OTHER\"")}});
        m.screen->loadFile(other, false);
        ASSERT_TRUE(m.tick_until("OTHER\n", 500)) << m.bridge->getScreenText();
        EXPECT_NE(strip(m).find("8:other"), std::string::npos) << strip(m);
        m.screen->attemptSnapshotLoad(slot, false, nullptr);
        EXPECT_NE(strip(m).find("8:games"), std::string::npos) << strip(m);
        ASSERT_TRUE(m.bridge->diskDirectory());
        EXPECT_EQ(m.bridge->diskDirectory()->front().name, "HELLO");

        m.screen->setExitHandler([](int) {});
        m.screen->showMenu();
        ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
        state = vantrel::test::read_file(m.data / "state/autosuspend.csf");
    }
    ASSERT_FALSE(state.empty());
    // The next start finds the disk beside the state, where one that moved is looked for.
    MachineScreen again(state, {{"state/games.d64", games}});
    again.port->setAutoWarpEnabled(false);
    again.tick();
    EXPECT_NE(strip(again).find("8:games"), std::string::npos) << strip(again);
    again.port->typeString("LOAD\"$\",8\n");
    ASSERT_TRUE(again.tick_until("READY.\n", 1000));
    again.port->typeString("LIST\n");
    EXPECT_TRUE(again.tick_until("\"HELLO\"", 1000)) << again.bridge->getScreenText();
}

// A file opened while the machine stands paused power-cycles it: the
// window shows the machine switched off and on at once, the drive's light
// out, though the frame loop stands still until the user resumes.
TEST(AppSession, AFileOpenedWhilePausedShowsThePowerCycledMachineAtOnce) {
    MachineScreen m;
    vantrel::test::FakeRenderer renderer;
    m.screen->setRenderer(&renderer);
    ready_machine_screen(m);
    vantrel::test::write_file(m.data / "code.prg", vantrel::test::program_file(0xC000, kStartedAtC000));
    type_and_see(m, "10 INPUT A$", "10 INPUT A$");
    type_and_see(m, "RUN", "RUN\n?");
    // A disk goes in: the drive's light is on for a few frames.
    const std::string disk = vantrel::test::write_disk(
        m.data / "games.d64", "GAMES", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    BridgeError error;
    ASSERT_TRUE(m.port->loadDisk(disk, 8, &error)) << error.message;
    m.tick();
    m.screen->updateStatusBar();
    ASSERT_NE(vantrel::app::runs_text(m.screen->statusBar().center).find("\u25CF"), std::string::npos);
    const auto picture = [&renderer] {
        const auto* p = reinterpret_cast<const uint32_t*>(renderer.copied_pixels);
        return std::vector<uint32_t>(p, p + size_t(renderer.copied_width) * size_t(renderer.copied_height));
    };
    const std::vector<uint32_t> before = picture();
    m.screen->pauseEmulation(true);
    const int copies = renderer.copies;
    m.screen->loadFile(m.data / "code.prg", false);
    EXPECT_TRUE(m.screen->isPaused);
    EXPECT_GT(renderer.copies, copies);
    EXPECT_NE(picture(), before);
    EXPECT_EQ(vantrel::app::runs_text(m.screen->statusBar().center).find("\u25CF"), std::string::npos);
    m.screen->resumeEmulation(true);
    EXPECT_TRUE(m.tick_until("STARTED", 1000)) << m.bridge->getScreenText();
}

// A recording started and stopped while the machine stands still (the
// settings sheet pauses it) holds no picture: no file is left.
TEST(AppSession, ARecordingStartedAndStoppedWhilePausedLeavesNoFile) {
    MachineScreen m;
    ready_machine_screen(m);
    m.screen->pauseEmulation(true);
    const std::string avi = m.data / "still.avi";
    BridgeError error;
    ASSERT_TRUE(m.port->startAVRecording(avi, &error)) << error.message;
    EXPECT_TRUE(m.port->stopAVRecording());
    EXPECT_FALSE(m.port->isAVRecording());
    EXPECT_FALSE(std::filesystem::exists(avi));
    // With a frame run in between, the recording is kept.
    m.screen->resumeEmulation(true);
    ASSERT_TRUE(m.port->startAVRecording(avi, &error)) << error.message;
    for (int i = 0; i < 5; ++i) m.tick();
    EXPECT_TRUE(m.port->stopAVRecording());
    EXPECT_TRUE(std::filesystem::exists(avi));
}

// A disk whose start program is machine code, dropped on the window, starts
// it with a SYS as an opened program file does, not with a RUN that finds no
// BASIC; Fresh Start and Run of the mounted disk starts it the same way.
TEST(AppMedia, ADiskOfMachineCodeStartsWithASys) {
    MachineScreen m;
    ready_machine_screen(m);
    // $2000: a G on the top row, then a GETIN loop.
    const std::vector<uint8_t> game = {0xA9, 0x07, 0x8D, 0x00, 0x04, 0x20, 0xE4, 0xFF, 0x4C, 0x05, 0x20};
    const std::string disk = vantrel::test::write_disk(m.data / "gamedisk.d64", "gamedisk",
                                                       {{"GAME", vantrel::test::program_file(0x2000, game)}});
    m.screen->loadFile(disk, false);
    ASSERT_TRUE(m.tick_until("SYS8192", 300)) << m.bridge->getScreenText();
    for (int i = 0; i < 25; ++i) m.tick();
    EXPECT_EQ(m.bridge->getScreenText().substr(0, 1), "G") << m.bridge->getScreenText();

    m.screen->showLoadAndRunSourcePicker();
    ASSERT_TRUE(m.screen->pressAlertAction("Mounted Disk (gamedisk)"));
    ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
    ASSERT_TRUE(m.tick_until("READY.", 500));
    ASSERT_TRUE(m.tick_until("SYS8192", 1000)) << m.bridge->getScreenText();
    for (int i = 0; i < 25; ++i) m.tick();
    EXPECT_EQ(m.bridge->getScreenText().substr(0, 1), "G") << m.bridge->getScreenText();
}

// A program whose bytes would run past $FFFF is refused on both roads, with
// the reason in the strip: nothing is typed, the machine stays at READY, and
// the next file starts.
TEST(AppMedia, AProgramRunningPastFFFFIsRefusedAndTheNextFileStarts) {
    MachineScreen m;
    ready_machine_screen(m);
    vantrel::test::write_file(m.data / "wrap.prg",
                              vantrel::test::program_file(0xFFF0, std::vector<uint8_t>(200, 0xEA)));
    vantrel::test::write_file(m.data / "code.prg", vantrel::test::program_file(0xC000, kStartedAtC000));
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh start" : "plain open");
        m.screen->loadFile(m.data / "wrap.prg", fresh);
        if (fresh) {
            ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
        }
        EXPECT_EQ(m.screen->transientStatusCenterMessage,
                  "wrap.prg: 200 bytes from $FFF0 run past $FFFF (at most 16 fit)");
        for (int i = 0; i < 50; ++i) m.tick();
        EXPECT_EQ(m.bridge->getScreenText().find("SYS65520"), std::string::npos) << m.bridge->getScreenText();
        EXPECT_TRUE(m.bridge->basicWaitsAtReady());
    }
    m.screen->loadFile(m.data / "code.prg", false);
    EXPECT_TRUE(m.tick_until("STARTED", 300)) << m.bridge->getScreenText();
}

// The state kept across a restart brings the program's settings back with
// it: the touch stick on port 1 and NTSC from the machine, autofire and fire
// 2 from the program's file, which the session's changes and Save in CFG go
// on writing. A program without settings then gets the user's own back.
TEST(AppSession, ARestoredSessionKeepsTheProgramsSettings) {
    const std::string cfg = R"({"steps": [{"type": "controlPort", "port": 1, "mapping": "gamepad"},
                                          {"type": "videoMode", "mode": "ntsc"},
                                          {"type": "iosVirtualControls", "autofire": true,
                                           "fire2Mode": "disabled"}]})";
    const std::vector<uint8_t> cfg_bytes(cfg.begin(), cfg.end());
    std::vector<uint8_t> state;
    vantrel::app::MemoryPreferences prefs;
    {
        MachineScreen m({}, {{"assets/cfg/sum.prg.cfg", cfg_bytes}}, {}, "assets");
        ready_machine_screen(m);
        vantrel::test::write_file(m.data / "sum.prg", vantrel::test::basic_program_file("PRINT \"SUM\";1+2"));
        m.screen->loadFile(m.data / "sum.prg", false);
        ASSERT_TRUE(m.tick_until("SUM 3", 300)) << m.bridge->getScreenText();
        ASSERT_EQ(m.screen->touchPort(), 1);
        ASSERT_FALSE(m.bridge->isPAL());
        ASSERT_TRUE(m.screen->virtualAutofireEnabled);
        m.screen->setExitHandler([](int) {});
        m.screen->showMenu();
        ASSERT_TRUE(m.screen->pressAlertAction("Exit"));
        state = vantrel::test::read_file(m.data / "state/autosuspend.csf");
        prefs = m.prefs;
    }
    ASSERT_FALSE(state.empty());
    MachineScreen again(state, {{"assets/cfg/sum.prg.cfg", cfg_bytes}}, prefs, "assets");
    again.port->setAutoWarpEnabled(false);
    again.tick();
    EXPECT_EQ(again.screen->touchPort(), 1);
    EXPECT_FALSE(again.bridge->isPAL());
    EXPECT_DOUBLE_EQ(again.link.preferredFramesPerSecond(), 60.0);
    EXPECT_TRUE(again.screen->virtualAutofireEnabled);
    EXPECT_EQ(again.screen->virtualFire2Mode, vantrel::app::EmulatorScreen::VirtualFire2Mode::disabled);
    EXPECT_FALSE(again.screen->virtualControlsView().fire2Enabled());
    // The touch stick drives port 1, where the machine keeps the joystick.
    again.screen->virtualControlsJoystickMoved(again.screen->virtualControlsView(), 1.0f, 0.0f);
    again.tick();
    EXPECT_EQ(again.port->joystickStatusForPort(1).portMapping, 4);
    EXPECT_EQ(again.port->joystickStatusForPort(2).portMapping, 0);

    // A change goes to the program's file, as before the restart, and Save
    // in CFG writes and names it; the default file is not touched.
    again.screen->toggleAutofireFromOverlay();
    std::optional<vantrel::app::CFGManager::Config> kept = again.screen->cfgManager->loadConfig("sum.prg");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->virtualAutofire);
    EXPECT_EQ(kept->joystickPort, 1);
    EXPECT_EQ(kept->videoMode, "ntsc");
    EXPECT_EQ(kept->virtualFire2Mode, "disabled");
    again.bridge->setWarpMode(true);
    again.screen->saveProgramConfiguration();
    EXPECT_EQ(again.screen->transientStatusCenterMessage, "Settings saved for sum.prg");
    kept = again.screen->cfgManager->loadConfig("sum.prg");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->warpMode);
    again.bridge->setWarpMode(false);
    EXPECT_FALSE(std::filesystem::exists(again.data / "assets/cfg/default.cfg"));

    vantrel::test::write_file(again.data / "hello.prg", vantrel::test::basic_program_file("PRINT \"HELLO\""));
    again.screen->loadFile(again.data / "hello.prg", false);
    EXPECT_EQ(again.screen->touchPort(), 2);
    EXPECT_TRUE(again.bridge->isPAL());
    EXPECT_FALSE(again.screen->virtualAutofireEnabled);
    EXPECT_EQ(again.screen->virtualFire2Mode, vantrel::app::EmulatorScreen::VirtualFire2Mode::space);
}

namespace {

// Exit as the user leaves the app: the state kept across a restart, and
// the preferences with it.
std::vector<uint8_t> exit_app(MachineScreen& m, vantrel::app::MemoryPreferences& prefs) {
    m.screen->setExitHandler([](int) {});
    m.screen->showMenu();
    EXPECT_TRUE(m.screen->pressAlertAction("Exit"));
    prefs = m.prefs;
    return vantrel::test::read_file(m.data / "state/autosuspend.csf");
}

// The touch stick on port 1 through the Control Ports sheet, and NTSC by the strip.
void choose_port_1_and_ntsc(MachineScreen& m) {
    m.screen->showJoystickPortSelector();
    ASSERT_TRUE(m.screen->pressAlertAction("Port 1"));
    m.screen->statusBarVideoTapped();
    ASSERT_EQ(m.screen->touchPort(), 1);
    ASSERT_FALSE(m.bridge->isPAL());
}

}  // namespace

// Settings changed while a program without a settings file runs make that
// file, and are that program's: the next program without one gets the
// user's own back (port 2, PAL), and so does the session a restart restores.
TEST(AppSession, SettingsMadeWhileAProgramRunsStayItsOwn) {
    std::vector<uint8_t> state;
    vantrel::app::MemoryPreferences prefs;
    {
        MachineScreen m({}, {}, {}, "assets");
        ready_machine_screen(m);
        vantrel::test::write_file(m.data / "sum.prg", vantrel::test::basic_program_file("PRINT \"SUM\";1+2"));
        vantrel::test::write_file(m.data / "hello.prg", vantrel::test::basic_program_file("PRINT \"HELLO\""));
        m.screen->loadFile(m.data / "sum.prg", false);
        ASSERT_TRUE(m.tick_until("SUM 3", 300)) << m.bridge->getScreenText();
        choose_port_1_and_ntsc(m);
        const std::optional<vantrel::app::CFGManager::Config> sum = m.screen->cfgManager->loadConfig("sum.prg");
        ASSERT_TRUE(sum);
        EXPECT_EQ(sum->joystickPort, 1);
        EXPECT_EQ(sum->videoMode, "ntsc");

        m.screen->loadFile(m.data / "hello.prg", false);
        ASSERT_TRUE(m.tick_until("HELLO", 300)) << m.bridge->getScreenText();
        EXPECT_EQ(m.screen->touchPort(), 2);
        EXPECT_TRUE(m.bridge->isPAL());
        EXPECT_FALSE(std::filesystem::exists(m.data / "assets/cfg/hello.prg.cfg"));
        state = exit_app(m, prefs);
    }
    MachineScreen again(state, {}, prefs, "assets");
    again.port->setAutoWarpEnabled(false);
    again.tick();
    EXPECT_EQ(again.screen->touchPort(), 2);
    EXPECT_TRUE(again.bridge->isPAL());
}

// Save in CFG with no program open keeps the settings as the user's own:
// a fresh start begins with them, a program without a settings file keeps
// them, and a restart within the kept session's age keeps them too.
TEST(AppSession, SettingsSavedWithNoProgramOpenAreTheUsersOwnFromThenOn) {
    vantrel::app::MemoryPreferences prefs;
    std::vector<uint8_t> cfg;
    {
        MachineScreen m({}, {}, {}, "assets");
        ready_machine_screen(m);
        choose_port_1_and_ntsc(m);
        m.screen->saveProgramConfiguration();
        EXPECT_EQ(m.screen->transientStatusCenterMessage, "Settings saved as the default (no program open)");
        cfg = vantrel::test::read_file(m.data / "assets/cfg/default.cfg");
        prefs = m.prefs;
    }
    ASSERT_FALSE(cfg.empty());
    std::vector<uint8_t> state;
    {
        // A fresh start: no session kept.
        MachineScreen m({}, {{"assets/cfg/default.cfg", cfg}}, prefs, "assets");
        ready_machine_screen(m);
        EXPECT_EQ(m.screen->touchPort(), 1);
        EXPECT_FALSE(m.bridge->isPAL());
        EXPECT_DOUBLE_EQ(m.link.preferredFramesPerSecond(), 60.0);
        EXPECT_EQ(m.port->joystickStatusForPort(1).portMapping, 4);
        vantrel::test::write_file(m.data / "hello.prg", vantrel::test::basic_program_file("PRINT \"HELLO\""));
        m.screen->loadFile(m.data / "hello.prg", false);
        ASSERT_TRUE(m.tick_until("HELLO", 300)) << m.bridge->getScreenText();
        EXPECT_EQ(m.screen->touchPort(), 1);
        EXPECT_FALSE(m.bridge->isPAL());
        state = exit_app(m, prefs);
    }
    MachineScreen again(state, {{"assets/cfg/default.cfg", cfg}}, prefs, "assets");
    again.port->setAutoWarpEnabled(false);
    again.tick();
    EXPECT_EQ(again.screen->touchPort(), 1);
    EXPECT_FALSE(again.bridge->isPAL());
    EXPECT_EQ(again.port->joystickStatusForPort(1).portMapping, 4);
}

// Keys queued to be typed were meant for the machine before a power cycle
// or reset, and go with it: a second open 0.2 s after the first, while the
// first's RUN is being typed, starts its program with nothing of that RUN
// typed after the power cycle.
TEST(AppSession, TwoOpensAFifthOfASecondApartStartTheSecondCleanly) {
    MachineScreen m;
    ready_machine_screen(m);
    // $2000: a G on the top row, then a busy loop, as a game that never returns.
    vantrel::test::write_file(m.data / "game.prg",
                              vantrel::test::program_file(0x2000, {0xA9, 0x07, 0x8D, 0x00, 0x04, 0x4C, 0x05, 0x20}));
    vantrel::test::write_file(m.data / "sum.prg", vantrel::test::basic_program_file("PRINT \"SUM\";1+2"));
    vantrel::test::write_file(m.data / "hello.prg", vantrel::test::basic_program_file("PRINT \"HELLO\""));
    for (const int ticks : {6, 10, 14}) {
        SCOPED_TRACE(ticks);
        m.screen->loadFile(m.data / "game.prg", false);
        ASSERT_TRUE(m.tick_until("SYS8192", 1000)) << m.bridge->getScreenText();
        for (int i = 0; i < 25; ++i) m.tick();
        m.screen->loadFile(m.data / "sum.prg", false);
        for (int i = 0; i < ticks; ++i) m.tick();
        m.screen->loadFile(m.data / "hello.prg", false);
        ASSERT_TRUE(m.tick_until("HELLO\n", 1000)) << m.bridge->getScreenText();
        for (int i = 0; i < 50; ++i) m.tick();
        const std::string text = m.bridge->getScreenText();
        EXPECT_EQ(text.find("?SYNTAX"), std::string::npos) << text;
        EXPECT_EQ(text.find("SUM"), std::string::npos) << text;
        // Only the second program's own RUN was typed.
        EXPECT_EQ(text.find("\nRUN\n"), text.rfind("\nRUN\n")) << text;
    }
}

// A long Paste Text cut by Power Cycle or Reset: nothing more of it is typed
// into the machine that comes up.
TEST(AppSession, APasteCutByAPowerCycleAResetOrALoadedStateTypesNoMore) {
    // A loaded state is another machine too: the paste was meant for the
    // one it replaced.
    for (const char* row : {"Power Cycle", "Press Reset Button", "Load State"}) {
        SCOPED_TRACE(row);
        MachineScreen m;
        ready_machine_screen(m);
        const bool load_state = std::string(row) == "Load State";
        if (load_state) {
            ASSERT_TRUE(m.port->saveManualStateWithPreview(nullptr));
        }
        std::string paste;
        for (int line = 10; line < 200; line += 10) paste += std::to_string(line) + " PRINT \"PASTED\"\n";
        m.port->typeString(paste);
        for (int i = 0; i < 60; ++i) m.tick();
        ASSERT_TRUE(m.port->typeAheadPending());
        if (load_state) {
            const std::string path = m.port->latestManualSnapshotURLIfAvailable();
            ASSERT_FALSE(path.empty());
            BridgeError error;
            ASSERT_TRUE(m.port->loadStateAtURL(path, false, &error)) << error.message;
        } else {
            m.screen->showMenu();
            ASSERT_TRUE(m.screen->pressAlertAction(row));
            ASSERT_TRUE(m.screen->pressAlertAction("Reboot"));
        }
        EXPECT_FALSE(m.port->typeAheadPending());
        ASSERT_TRUE(m.tick_until("READY.", 500)) << m.bridge->getScreenText();
        for (int i = 0; i < 200; ++i) m.tick();
        const std::string text = m.bridge->getScreenText();
        EXPECT_EQ(text.find("PRINT"), std::string::npos) << text;
        EXPECT_TRUE(m.bridge->basicWaitsAtReady());
    }
}
