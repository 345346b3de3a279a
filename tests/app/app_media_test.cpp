// The screen's media over the real machine: a disk opened from the app
// starts its first program, and the mounted-disk run of Fresh Start and Run
// power-cycles the machine and starts that program again.
#include <gtest/gtest.h>

#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"
#include "tests/support/sid_file.h"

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
